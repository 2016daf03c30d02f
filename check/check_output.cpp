// The check's report as text for people and as JSON for scripts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check/ts_check.h"

namespace {

// A negative pid stands for the stream as a whole. Other values are padded to four hex digits, so
// 256 becomes "PID 0x0100".
std::string pidText(int pid)
{
    if (pid < 0)
        return "stream";
    char text[16];
    std::snprintf(text, sizeof text, "PID 0x%04X", pid);
    return text;
}

std::string timeText(double seconds)
{
    if (seconds < 0.0)
        return "";
    char text[48];
    std::snprintf(text, sizeof text, " (%.6f s)", seconds);
    return text;
}

// Writes the text with its quotes. Bytes from 0x80 up pass through unchanged, so the output is
// valid JSON only when the text is UTF-8.
void jsonString(std::FILE* out, std::string_view s)
{
    std::fputc('"', out);
    for (const char c : s) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
        // control characters below; the unsigned copy keeps it out.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': std::fputs("\\\"", out); break;
        case '\\': std::fputs("\\\\", out); break;
        case '\n': std::fputs("\\n", out); break;
        case '\r': std::fputs("\\r", out); break;
        case '\t': std::fputs("\\t", out); break;
        default:
            if (u < 0x20)
                std::fprintf(out, "\\u%04x", u);
            else
                std::fputc(c, out);
        }
    }
    std::fputc('"', out);
}

// JSON has no NaN or infinity: unknown values are null.
void jsonNumber(std::FILE* out, double v)
{
    // Nine significant digits bring back each float of a TimeSeries exactly; a double may be
    // rounded.
    if (std::isfinite(v))
        std::fprintf(out, "%.9g", v);
    else
        std::fputs("null", out);
}

// Writes one object with the start and width in seconds and two arrays. Bucket i begins at start +
// i * width: with start 0 and width 0.01, entry 250 begins at 2.5 s. An empty series gives two
// empty arrays.
void jsonSeries(std::FILE* out, const TimeSeries& s)
{
    std::fputs("{\"start\":", out);
    jsonNumber(out, s.start);
    std::fputs(",\"width\":", out);
    jsonNumber(out, s.width);
    for (const auto* name : {"low", "high"}) {
        // Compares the text, because two equal string literals need not share an address.
        const auto& v = std::strcmp(name, "low") == 0 ? s.low : s.high;
        std::fprintf(out, ",\"%s\":[", name);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i)
                std::fputc(',', out);
            // A bucket without a sample holds NaN and becomes null. It must still be written,
            // since a reader finds the time of a value by its place in the array.
            jsonNumber(out, v[i]);
        }
        std::fputc(']', out);
    }
    std::fputc('}', out);
}

// Serves faults and notes alike. A line reads, for example, "PID 0x0100 buffer overflow TB: 3
// times, first at packet 42 (1.500000 s): " and then the detail; the buffer name and its space
// appear only when there is one.
void printFault(std::FILE* out, const Fault& f)
{
    std::fprintf(out, "  %s %s%s%s: %lld time%s", pidText(f.pid).c_str(), faultKindName(f.kind),
                 f.buffer.empty() ? "" : " ", f.buffer.c_str(), static_cast<long long>(f.count),
                 f.count == 1 ? "" : "s");
    // With firstPacket at -1 no packet shows the fault, so the time is left out together with the
    // place.
    if (f.firstPacket >= 0)
        std::fprintf(out, ", first at packet %lld%s", static_cast<long long>(f.firstPacket),
                     timeText(f.firstTime).c_str());
    std::fprintf(out, ": %s\n", f.detail.c_str());
}

// Writes only the elements and the commas between them; the caller supplies the brackets, so an
// empty list gives a valid empty array.
void jsonFaults(std::FILE* out, const std::vector<Fault>& faults)
{
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const Fault& f = faults[i];
        if (i)
            std::fputc(',', out);
        std::fputs("{\"kind\":", out);
        jsonString(out, faultKindName(f.kind));
        std::fprintf(out, ",\"pid\":%d,\"buffer\":", f.pid);
        jsonString(out, f.buffer);
        std::fprintf(out, ",\"count\":%lld,\"firstPacket\":%lld,\"firstTime\":",
                     static_cast<long long>(f.count), static_cast<long long>(f.firstPacket));
        // The mark for an unknown time, -1, is turned into NAN so that jsonNumber writes null. pid
        // and firstPacket keep their -1 as a number.
        jsonNumber(out, f.firstTime >= 0.0 ? f.firstTime : NAN);
        std::fputs(",\"detail\":", out);
        jsonString(out, f.detail);
        std::fputc('}', out);
    }
}

}  // namespace

// Goes from the stream to its PIDs, then to the indicators, notes and faults, and ends with the
// verdict. It only formats: the indicators must already be in the report, since checkIndicators is
// not called here.
void printCheckReport(const CheckReport& r, std::FILE* out)
{
    std::fprintf(out, "Transport stream check: %s\n", r.file.c_str());
    // An unreadable file has no measurements to show, so the text ends after the error and carries
    // no verdict line.
    if (r.status == CheckStatus::Unreadable) {
        std::fprintf(out, "  cannot be checked: %s\n", r.error.c_str());
        return;
    }
    std::fprintf(out, "  %lld packets, %lld bytes", static_cast<long long>(r.packets),
                 static_cast<long long>(r.bytes));
    if (r.packetSize != 188)
        std::fprintf(out, " in %d-byte packets", r.packetSize);
    // A negative duration means unknown; the bit rate is then left out with it.
    if (r.duration >= 0.0)
        std::fprintf(out, ", %.3f s, %.0f bit/s", r.duration, r.transportRate);
    std::fprintf(out, "\n");
    if (r.startOffset > 0)
        std::fprintf(out, "  the first packet begins at byte %lld\n",
                     static_cast<long long>(r.startOffset));
    if (!r.ac3BufferRule.empty())
        std::fprintf(out, "  AC-3 buffer sizes: %s\n", r.ac3BufferRule.c_str());
    for (const PidReport& p : r.pids) {
        std::fprintf(out, "\n%s  %s", pidText(p.pid).c_str(), p.kind.c_str());
        if (!p.format.empty())
            std::fprintf(out, " (%s)", p.format.c_str());
        if (p.streamType >= 0)
            std::fprintf(out, "  stream_type 0x%02X", p.streamType);
        std::fprintf(out, "  %lld packets\n", static_cast<long long>(p.packets));
        if (p.kind == "PAT" || p.kind == "PMT")
            std::fprintf(out, "  repetition: largest interval %.1f ms (limit 500 ms)\n",
                         p.largestSectionInterval * 1000.0);
        if (p.pesPackets > 0)
            std::fprintf(out, "  PES: %lld packets, %lld access units\n",
                         static_cast<long long>(p.pesPackets), static_cast<long long>(p.accessUnits));
        if (p.hasPcr) {
            // The remark about 40 ms is made whether or not DVB's rules count: an interval of
            // 0.0452 s prints as 45.2 ms with ": exceeded", while the verdict depends on the fault
            // list alone.
            std::fprintf(out, "  PCR: %lld, largest interval %.1f ms (limit 100 ms; DVB practice 40 ms%s), ",
                         static_cast<long long>(p.pcr.count), p.pcr.largestInterval * 1000.0,
                         p.pcr.largestInterval > 0.040 ? ": exceeded" : "");
            // PcrTrack fits no line when the rate varies, so the stored deviation is still its
            // initial 0 and would read as a perfect result.
            if (p.pcr.variableRate)
                std::fprintf(out, "accuracy not applicable (variable rate)");
            else
                std::fprintf(out, "largest deviation %.0f ns (limit 500 ns)", p.pcr.largestDeviationNs);
            std::fprintf(out, ", %lld discontinuities\n", static_cast<long long>(p.pcr.discontinuities));
        }
        if (!p.bufferRule.empty())
            std::fprintf(out, "  AC-3 buffer sizes: %s\n", p.bufferRule.c_str());
        if (p.duplicatePackets > 0)
            std::fprintf(out, "  %lld duplicate packets passed over\n",
                         static_cast<long long>(p.duplicatePackets));
        if (p.scrambledPackets > 0)
            std::fprintf(out, "  %lld scrambled packets\n", static_cast<long long>(p.scrambledPackets));
        if (p.endsInsidePes)
            std::fprintf(out, "  the file ends inside a PES packet: the end of the recording\n");
        for (const BufferReport& b : p.buffers) {
            std::fprintf(out, "  %-2s %9.0f bytes", b.name.c_str(), b.size);
            // The rate is held in bytes per second, so 150000 prints as 1200000 bit/s. A rate of 0
            // marks a buffer emptied at decoding times, which has no drain to state.
            if (b.rate > 0.0)
                std::fprintf(out, " drained at %.0f bit/s", b.rate * 8.0);
            std::fprintf(out, ", highest %.0f bytes, %lld overflows, %lld underflows\n", b.highest,
                         static_cast<long long>(b.overflows), static_cast<long long>(b.underflows));
        }
    }
    std::string group;
    for (const Indicator& i : r.indicators) {
        // Compares with the previous indicator only, so a group whose indicators were not adjacent
        // would get its heading twice.
        if (i.group != group) {
            group = i.group;
            std::fprintf(out, "\n%s:\n", group.c_str());
        }
        // Indicators of the second group have no number; without this test their names would begin
        // with a stray space.
        std::string name = i.number.empty() ? i.name : i.number + " " + i.name;
        std::fprintf(out, "  %-32s %s%s%s\n", name.c_str(), indicatorStateName(i.state),
                     i.note.empty() ? "" : ": ", i.note.c_str());
    }
    if (!r.notes.empty()) {
        // Without DVB's rules the heading adds that these findings are no fault "without --dvb",
        // since some of them may count once that option is set.
        std::fprintf(out, "\nNotes (no fault%s):\n", r.dvb ? "" : " without --dvb");
        for (const Fault& f : r.notes)
            printFault(out, f);
    }
    std::fprintf(out, "\n");
    if (r.faults.empty()) {
        std::fprintf(out, "Verdict: no fault found\n");
        return;
    }
    std::fprintf(out, "Faults:\n");
    for (const Fault& f : r.faults)
        printFault(out, f);
    // Counts the entries of the list, not their occurrences: a single entry with a count of 40
    // gives "1 fault kind found".
    std::fprintf(out, "Verdict: %zu fault kind%s found\n", r.faults.size(),
                 r.faults.size() == 1 ? "" : "s");
}

// Lets printCheckReport write into memory, so the string and the console text cannot drift apart.
// The result is empty when the stream cannot be opened.
std::string checkReportText(const CheckReport& report)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    if (!out)
        return {};
    printCheckReport(report, out);
    // The stream must be closed before data and size are read: open_memstream brings them up to
    // date only on a flush or close. The buffer then belongs to the caller and is released with
    // free().
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// Writes one object on one line. Unlike printCheckReport it does not stop at an unreadable file,
// so scripts find the same top-level keys in either case and tell them apart by "status", the
// number of the CheckStatus.
void writeCheckJson(const CheckReport& r, std::FILE* out)
{
    std::fputs("{\"file\":", out);
    jsonString(out, r.file);
    std::fprintf(out, ",\"status\":%d,\"error\":", static_cast<int>(r.status));
    jsonString(out, r.error);
    std::fprintf(out, ",\"packetSize\":%d", r.packetSize);
    std::fprintf(out, ",\"packets\":%lld,\"bytes\":%lld,\"duration\":", static_cast<long long>(r.packets),
                 static_cast<long long>(r.bytes));
    // An unknown duration is -1 and an unknown rate is 0 in the report; both become null, so a
    // script cannot take them for measurements.
    jsonNumber(out, r.duration >= 0.0 ? r.duration : NAN);
    std::fputs(",\"transportRate\":", out);
    jsonNumber(out, r.transportRate > 0.0 ? r.transportRate : NAN);
    std::fputs(",\"ac3Buffer\":", out);
    jsonString(out, r.ac3Buffer);
    std::fputs(",\"ac3BufferRule\":", out);
    jsonString(out, r.ac3BufferRule);
    std::fprintf(out, ",\"startOffset\":%lld,\"dvb\":%s", static_cast<long long>(r.startOffset),
                 r.dvb ? "true" : "false");
    std::fputs(",\"pids\":[", out);
    for (std::size_t i = 0; i < r.pids.size(); ++i) {
        const PidReport& p = r.pids[i];
        if (i)
            std::fputc(',', out);
        std::fprintf(out, "{\"pid\":%d,\"kind\":", p.pid);
        jsonString(out, p.kind);
        std::fputs(",\"format\":", out);
        jsonString(out, p.format);
        std::fprintf(out, ",\"streamType\":%d,\"packets\":%lld,\"pesPackets\":%lld,\"accessUnits\":%lld",
                     p.streamType, static_cast<long long>(p.packets),
                     static_cast<long long>(p.pesPackets), static_cast<long long>(p.accessUnits));
        // This key is present only for PAT and PMT, as "pcr" below is only for PIDs with a PCR; a
        // reader must allow for their absence.
        if (p.kind == "PAT" || p.kind == "PMT") {
            std::fputs(",\"largestInterval\":", out);
            jsonNumber(out, p.largestSectionInterval);
        }
        if (p.hasPcr) {
            std::fprintf(out, ",\"pcr\":{\"count\":%lld,\"largestInterval\":",
                         static_cast<long long>(p.pcr.count));
            jsonNumber(out, p.pcr.largestInterval);
            std::fputs(",\"largestDeviationNs\":", out);
            // With "variableRate" true this is 0 because no line was fitted, so the two values
            // have to be read together.
            jsonNumber(out, p.pcr.largestDeviationNs);
            std::fprintf(out, ",\"discontinuities\":%lld,\"variableRate\":%s,\"deviationNs\":",
                         static_cast<long long>(p.pcr.discontinuities),
                         p.pcr.variableRate ? "true" : "false");
            jsonSeries(out, p.pcr.deviationNs);
            std::fputc('}', out);
        }
        std::fputs(",\"bufferRule\":", out);
        jsonString(out, p.bufferRule);
        std::fprintf(out, ",\"scrambledPackets\":%lld,\"duplicatePackets\":%lld,\"endsInsidePes\":%s",
                     static_cast<long long>(p.scrambledPackets),
                     static_cast<long long>(p.duplicatePackets), p.endsInsidePes ? "true" : "false");
        std::fputs(",\"buffers\":[", out);
        for (std::size_t k = 0; k < p.buffers.size(); ++k) {
            const BufferReport& b = p.buffers[k];
            if (k)
                std::fputc(',', out);
            std::fputs("{\"name\":", out);
            jsonString(out, b.name);
            std::fputs(",\"size\":", out);
            jsonNumber(out, b.size);
            std::fputs(",\"rate\":", out);
            // In bit/s like the text report, while "size" and "highest" stay in bytes. The 0 of a
            // buffer without a steady drain is written as it is.
            jsonNumber(out, b.rate * 8.0);
            std::fputs(",\"highest\":", out);
            jsonNumber(out, b.highest);
            std::fprintf(out, ",\"overflows\":%lld,\"underflows\":%lld,\"fill\":",
                         static_cast<long long>(b.overflows), static_cast<long long>(b.underflows));
            jsonSeries(out, b.fill);
            std::fputc('}', out);
        }
        std::fputs("]}", out);
    }
    std::fputs("],\"faults\":[", out);
    jsonFaults(out, r.faults);
    std::fputs("],\"notes\":[", out);
    jsonFaults(out, r.notes);
    std::fputs("],\"indicators\":[", out);
    for (std::size_t i = 0; i < r.indicators.size(); ++i) {
        const Indicator& ind = r.indicators[i];
        if (i)
            std::fputc(',', out);
        std::fputs("{\"group\":", out);
        jsonString(out, ind.group);
        std::fputs(",\"number\":", out);
        jsonString(out, ind.number);
        std::fputs(",\"name\":", out);
        jsonString(out, ind.name);
        std::fputs(",\"state\":", out);
        // The state goes out as its name, for example "not applicable", so its JSON value does not
        // depend on the order of the enum, unlike "status".
        jsonString(out, indicatorStateName(ind.state));
        std::fputs(",\"note\":", out);
        jsonString(out, ind.note);
        std::fputc('}', out);
    }
    std::fputs("]}\n", out);
}
