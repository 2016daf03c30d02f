// Writes a configuration as a file the reader reads back, and prints the
// console listing. The file is composed in memory first, so a value that
// cannot be written leaves the file untouched.
#include "config/config_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <string>
#include <string_view>

#include "config/config_codes.h"
#include "config/config_text.h"

namespace {

using configtext::kMaxLineLength;

// Turns the records into configuration text or into a listing for people. writeConfig passes a
// FileComposer through the transport, program, video and audio functions; each names its section,
// then adds lines to the composer's text. The first line that cannot be written sets a lasting
// failure state, later lines are dropped, and the text reaches the file only if that state was
// never entered. listConfig uses none of this: it prints straight to its stream as it walks the
// same records, and shows defaults and derived values that the written file leaves out.
constexpr const char* kWriteHeading = "Error writing configuration file:\n";

// Meant for short numeric pieces. A result over 127 characters is cut, so names and descriptor
// lists are joined as strings instead.
std::string format(const char* fmt, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what was stored, so it is
    // limited to the buffer before use; a negative result gives an empty string.
    return std::string(buffer, n < 0 ? 0
                               : static_cast<std::size_t>(n) < sizeof buffer
                                   ? static_cast<std::size_t>(n)
                                   : sizeof buffer - 1);
}

// "0x%x" that keeps its sign: a negative value printed as its two's
// complement would read back saturated instead of as itself.
std::string hex(int value, int width = 0)
{
    // Subtracting in unsigned arithmetic avoids the overflow that negating INT_MIN as an int would
    // cause. A value of -1 gives magnitude 1 and prints as "-0x1".
    const unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // The width counts the digits after "0x" and pads with zeros: 48 with width 4 becomes
    // "0x0030", with width 0 "0x30".
    return format("%s0x%0*x", value < 0 ? "-" : "", width, magnitude);
}

// "%.3f" in every locale.
std::string fixed3(double value)
{
    // The largest double needs 309 digits, a sign, a point and three decimals, 314 characters in
    // all, so it fits.
    std::array<char, 400> buffer{};
    // printf would use the decimal separator of the current locale, possibly a comma, whereas the
    // reader's real numbers are independent of the locale. 3750000 becomes "3750000.000".
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, 3);
    if (ec != std::errc())
        return format("%.3f", value);
    return std::string(buffer.data(), end);
}

// Collects the file text and remembers whether it is still writable. Callers need not test each
// call: after a failure further lines are ignored, and ok() is asked once at the end.
class FileComposer {
public:
    FileComposer(ConfigSink sink, void* sinkContext) : sink_(sink), sinkContext_(sinkContext) {}

    bool ok() const { return ok_; }
    const std::string& text() const { return text_; }

    // Sets the name used in error messages and writes nothing; the header line is a separate call.
    // It must come first, or a failure would be blamed on the previous section.
    void section(std::string_view header) { section_ = std::string(header); }

    // Works even after a failure, which does no harm because the text is then discarded. The
    // reader drops empty lines, so this is spacing for people.
    void blankLine() { text_ += '\n'; }

    // One line, terminator added. Lines the reader would take for the end of the file are refused.
    void line(std::string_view content, std::string_view key)
    {
        if (!ok_)
            return;
        // The terminator is not counted: 510 characters pass, 511 are refused.
        if (content.size() > kMaxLineLength) {
            fail(WriterError::LineTooLong,
                 "Configuration line too long to write: " + std::string(key) + " of " + section_ +
                     " (" + std::to_string(content.size()) + " characters, at most " +
                     std::to_string(kMaxLineLength) + ")");
            return;
        }
        text_.append(content);
        text_ += '\n';
    }

    // A line of a fixed key, named by its first word.
    void line(const std::string& content)
    {
        // "PATvsn = 0x1" is reported as PATvsn. A header such as "Transport*" has no blank, so
        // find returns npos and the whole line serves as the name.
        line(content, std::string_view(content).substr(0, content.find(' ')));
    }

    // Every line of the text gets its "#"; a line too long for the reader is
    // continued on further comment lines.
    void comments(const CommentText& text)
    {
        // An empty text writes nothing, and a last line without a terminator is still written.
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find_first_of("\r\n", start);
            // CR LF must be taken as one break; counting the two characters separately would add
            // an empty comment line after each line.
            const std::size_t next = end == std::string::npos            ? text.size()
                                     : text.compare(end, 2, "\r\n") == 0 ? end + 2
                                                                         : end + 1;
            if (end == std::string::npos)
                end = text.size();
            std::string_view rest = std::string_view(text).substr(start, end - start);
            // The body runs at least once, so that an empty line inside the comments is kept as a
            // bare "#".
            do {
                // One character is reserved for the "#". A comment of 1000 characters becomes
                // pieces of 509 and 491.
                const std::string_view piece = rest.substr(0, kMaxLineLength - 1);
                rest.remove_prefix(piece.size());
                line("#" + std::string(piece), "comment");
            } while (!rest.empty());
            start = next;
        }
    }

    // Names are written as they are where the reader takes them back as they
    // are; a name with one double quote goes right after the "=" (the reader
    // then takes the value whole), one with leading blanks between quotes.
    // Trailing blanks, two quotes or a line break cannot come back: refused.
    void files(const ByteStringList& names)
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A single name uses the plain key; two or more are numbered from File1.
            const std::string key = names.size() == 1 ? "File" : "File" + std::to_string(i + 1);
            const std::string& name = names[i];
            const auto quotes = std::count(name.begin(), name.end(), '"');
            const bool leadingBlank = !name.empty() && (name.front() == ' ' || name.front() == '\t');
            const bool trailingBlank = !name.empty() && (name.back() == ' ' || name.back() == '\t');
            // Tested before the quoting rules, since no form of quoting can hold a line break. The
            // first refused name ends the loop.
            if (name.find_first_of("\r\n") != std::string::npos) {
                fail(WriterError::LineBreakInValue,
                     "Configuration value cannot be written on one line: " + key + " of " +
                         section_ + " holds a line break");
                return;
            }
            if (quotes > 1 || trailingBlank) {
                fail(WriterError::UnwritableName,
                     "File name cannot be written so that it reads back: " + key + " of " +
                         section_ +
                         (trailingBlank ? " ends with a blank" : " holds more than one double quote"));
                return;
            }
            // No blank follows the "=" here, unlike in the other forms: the name a"b is written as
            // File =a"b. Adding one for looks would change how the reader treats the quote.
            if (quotes == 1)
                line(key + " =" + name, key);
            else if (leadingBlank)
                line(key + " = \"" + name + "\"", key);
            else
                line(key + " = " + name, key);
        }
    }

    // The spaced form " 05 04 41" unless it is too long for a line; the
    // reader takes the compact form "050441" as well.
    void descriptors(const ByteStringList& list, std::string_view name)
    {
        // Counts only the descriptors written, so skipping an empty one leaves no gap in the key
        // numbers.
        int number = 0;
        for (const ByteString& d : list) {
            if (d.empty())
                continue;
            const std::string key = std::string(name) + std::to_string(++number);
            std::string spaced = key + " =";
            std::string compact = key + " = ";
            for (char c : d) {
                // Without the cast, a byte from 0x80 up would be negative where char is signed and
                // print as eight digits instead of two.
                const std::string byte = format("%02x", static_cast<unsigned char>(c));
                spaced += ' ';
                spaced += byte;
                compact += byte;
            }
            // The spaced form takes three characters a byte, the compact one two. After
            // "Descriptor1 =" 165 bytes make 508 characters and stay spaced; 166 would make 511
            // and go compact. From 249 bytes on, the compact form also exceeds 510 and line
            // refuses it.
            line(spaced.size() <= kMaxLineLength ? spaced : compact, key);
        }
    }

private:
    // Only the first reason is reported: nothing is written anyway.
    void fail(WriterError code, const std::string& message)
    {
        if (!ok_)
            return;
        // Set whether or not there is a sink, so that writeConfig fails without one too.
        ok_ = false;
        // The text is a temporary string that ends with this call, so a sink that wants to keep it
        // must copy it.
        if (sink_)
            sink_(sinkContext_, 1, configCode(code), (kWriteHeading + message).c_str());
    }

    ConfigSink sink_;
    void* sinkContext_;
    std::string section_;
    std::string text_;
    bool ok_ = true;
};

// Apart from the duration, a value is written only when it differs from its initial value in
// TransportParams. The constants tested here must follow any change there, or a setting would be
// lost on reading back. Run-time fields are not written.
void composeTransport(FileComposer& w, const TransportParams& t)
{
    w.section("Transport");
    w.line("Transport*");
    w.comments(t.comments);
    w.files(t.outputFiles);
    // Decided by the set flag and not by the numbers, so a duration given as zero is still
    // written. The separator is kept because "." makes the frames count real pictures.
    if (t.Duration.set)
        w.line(format("Duration = %d:%d:%d%c%d", t.Duration.hours, t.Duration.minutes,
                      t.Duration.seconds, t.Duration.dotSeparator ? '.' : ':', t.Duration.frames));
    if (t.Rate != 0)
        w.line("Rate = " + fixed3(t.Rate));
    if (t.PATtsid != 1)
        w.line("PATtsid = " + hex(t.PATtsid));
    if (t.PATvsn != 0)
        w.line("PATvsn = " + hex(t.PATvsn));
    if (t.PSIPATrep != 10)
        w.line("PSIPATrep = " + fixed3(t.PSIPATrep));
    if (t.PSIPMTrep != 10)
        w.line("PSIPMTrep = " + fixed3(t.PSIPMTrep));
    if (t.Leader != 0)
        w.line(format("Leader = %d", t.Leader));
    if (t.FileSize != 0)
        w.line(format("FileSize = %" PRId64, t.FileSize));
    if (t.NoEmptyAF)
        w.line("NoEmptyAF = yes");
    if (t.NITPID != 0)
        w.line(format("NITPID = %d", t.NITPID));
    if (t.DIT)
        w.line("DIT = yes");
    if (t.DITtransition != 0)
        w.line("DITtransition = 1");
    if (t.SIT)
        w.line("SIT = yes");
    if (t.SITperiod != 0)
        w.line(format("SITperiod = %i", t.SITperiod));
    if (t.SITversion != 0)
        w.line(format("SITversion = %i", t.SITversion));
    w.descriptors(t.SITtransDescr, "SITtransDescr");
    if (t.SITserviceID != 2)
        w.line(format("SITserviceID = %i", t.SITserviceID));
    // The key is spelled with a small s in "status", unlike the field.
    if (t.SITrunningStatus != 0)
        w.line(format("SITrunningstatus = %i", t.SITrunningStatus));
    w.descriptors(t.SITsvcDescr, "SITsvcDescr");
    if (t.HDVModeHD2)
        w.line("HDVModeHD2 = yes");
    if (t.HDVDropFrame)
        w.line("HDVDropFrame = yes");
    if (t.AUXApid != 0)
        w.line("AUXApid = " + hex(t.AUXApid, 4));
    if (t.AUXVpid != 0)
        w.line("AUXVpid = " + hex(t.AUXVpid, 4));
}

// The number comes from the caller and is the position among the streams written, not the slot.
void composeVideo(FileComposer& w, const VideoParams& v, int number)
{
    const std::string name = "Video" + std::to_string(number);
    w.blankLine();
    w.section(name);
    w.line(name + "$");
    w.comments(v.comments);
    w.files(v.inputFiles);
    w.descriptors(v.descriptors, "Descriptor");
    // A PID of 0 stands for an automatic one and is left out; validation is what fills it in.
    if (v.PID != 0)
        w.line("PID = " + hex(v.PID));
    if (v.StreamType != 0)
        w.line("StreamType = " + hex(v.StreamType));
    if (v.Rate != 0)
        w.line("Rate = " + fixed3(v.Rate));
    if (v.InitDI)
        w.line("InitDI = yes");
    if (v.PESalign)
        w.line("PESalign = yes");
    if (v.PEScopyrt)
        w.line("PEScopyrt = yes");
    if (v.RAI)
        w.line("RAI = yes");
    // The default for video is 1 and for audio 2, so the two tests must not be merged.
    if (v.PESnau != 1)
        w.line(format("PESnau = %d", v.PESnau));
    if (v.PESid != 0)
        w.line("PESid = " + hex(v.PESid));
    if (v.Delay != 0)
        w.line(format("Delay = %d", v.Delay));
    if (v.StreamDelay != 0)
        w.line(format("StreamDelay = %d", v.StreamDelay));
    if (v.QuadByte)
        w.line("QuadByte = yes");
    // A denominator of 0 records that none was written, so 25 comes back as "25" and not as
    // "25/0"; 30000/1001 keeps both parts.
    if (v.FrameRate.set())
        w.line(v.FrameRate.denominator != 0
                   ? format("FrameRate = %d/%d", v.FrameRate.numerator, v.FrameRate.denominator)
                   : format("FrameRate = %d", v.FrameRate.numerator));
}

// Follows the order of composeVideo, with the audio keys ATSCbuf, DVBbuf and SkipFrames at the end
// in place of Rate, QuadByte and FrameRate.
void composeAudio(FileComposer& w, const AudioParams& a, int number)
{
    const std::string name = "Audio" + std::to_string(number);
    w.blankLine();
    w.section(name);
    w.line(name + "$");
    w.comments(a.comments);
    w.files(a.inputFiles);
    w.descriptors(a.descriptors, "Descriptor");
    if (a.PID != 0)
        w.line("PID = " + hex(a.PID));
    if (a.StreamType != 0)
        w.line("StreamType = " + hex(a.StreamType));
    if (a.InitDI)
        w.line("InitDI = yes");
    if (a.PESalign)
        w.line("PESalign = yes");
    if (a.PEScopyrt)
        w.line("PEScopyrt = yes");
    if (a.RAI)
        w.line("RAI = yes");
    if (a.PESnau != 2)
        w.line(format("PESnau = %d", a.PESnau));
    if (a.PESid != 0)
        w.line("PESid = " + hex(a.PESid));
    if (a.Delay != 0)
        w.line(format("Delay = %d", a.Delay));
    if (a.StreamDelay != 0)
        w.line(format("StreamDelay = %d", a.StreamDelay));
    if (a.ATSCbuf)
        w.line("ATSCbuf = yes");
    if (a.DVBbuf)
        w.line("DVBbuf = yes");
    if (a.SkipFrames != 0)
        w.line(format("SkipFrames = %d", a.SkipFrames));
}

// The header is fixed at Program1 because a transport holds at most one program.
void composeProgram(FileComposer& w, const ProgramParams& p)
{
    w.blankLine();
    w.section("Program1");
    w.line("Program1*");
    w.comments(p.comments);
    // Written even at its default of 2. PMTPID below is likewise written at its default, as 0x20,
    // and is omitted only when it is 0.
    w.line("ProgramNumber = " + hex(p.ProgramNumber));
    if (p.PMTPID != 0)
        w.line("PMTPID = " + hex(p.PMTPID));
    if (p.PMTvsn != 0)
        w.line("PMTvsn = " + hex(p.PMTvsn));
    if (p.PCRper != 90)
        w.line(format("PCRper = %d", p.PCRper));
    if (p.PCRPES)
        w.line("PCRPES = yes");
    // Only the automatic value -1 is omitted; 8191, meaning no PCR, is written as 0x1fff.
    if (p.PCRPID != -1)
        w.line("PCRPID = " + hex(p.PCRPID));
    w.descriptors(p.descriptors, "Descriptor");
    // Streams are numbered over the written ones, so a lone second slot becomes the first.
    int number = 0;
    for (const auto& v : p.videos)
        if (v)
            composeVideo(w, *v, ++number);
    // Audio numbering starts again at 1, independent of how many videos were written.
    number = 0;
    for (const auto& a : p.audios)
        if (a)
            composeAudio(w, *a, ++number);
}

// Listing helpers.

void put(std::FILE* out, std::string_view text)
{
    // Writes by length, so a file name containing a NUL or a percent sign comes out unchanged.
    std::fwrite(text.data(), 1, text.size(), out);
}

void listDescriptors(std::FILE* out, const ByteStringList& list, const char* prefix)
{
    // The heading ends without a line break: an empty list continues with "None" on the same line,
    // a filled one starts its entries on the next.
    std::fprintf(out, "%sDescriptors: ", prefix);
    if (list.empty()) {
        std::fputs("None\n", out);
        return;
    }
    std::fputs("\n", out);
    int number = 0;
    for (const ByteString& d : list) {
        if (d.empty())
            break;
        std::fprintf(out, "%s  %i) ", prefix, ++number);
        for (char c : d)
            std::fprintf(out, "%02X ", static_cast<unsigned char>(c));
        std::fputs("\n", out);
    }
}

const char* yesNo(int flag)
{
    return flag ? "Yes" : "No";
}

// An empty input list is possible only for a stream the multiplexer will refuse.
void listFirstFile(std::FILE* out, const ByteStringList& files)
{
    std::fputs("        File = ", out);
    put(out, files.empty() ? std::string_view("(none)") : std::string_view(files.front()));
    std::fputs("\n", out);
}

void listVideo(std::FILE* out, const VideoParams& v, int number)
{
    std::fprintf(out, "      Video %i: PID = 0x%04X, PES every %ith AU\n", number,
                 static_cast<unsigned>(v.PID), v.PESnau);
    // A PESid of 0 is shown as 0xE0, the stream id it stands for. The audio listing cannot do
    // this, because its 0 is settled by the elementary stream.
    std::fprintf(out, "        stream_type = 0x%02X, stream_id = 0x%02X\n",
                 static_cast<unsigned>(v.StreamType),
                 static_cast<unsigned>(v.PESid ? v.PESid : 0xE0));
    if (v.StreamType == 0)
        std::fputs("        (PMT stream_type to be determined from ES)\n", out);
    std::fprintf(out, "        PES: align=%s, copyright=%s\n", yesNo(v.PESalign),
                 yesNo(v.PEScopyrt));
    if (v.InitDI)
        std::fputs("        Video starts with discontinuity_indicator set\n", out);
    if (v.RAI)
        std::fputs("        Set Random Access Indicator\n", out);
    if (v.QuadByte)
        std::fputs("        Force Quad Byte alignment\n", out);
    if (v.FrameRate.set()) {
        if (v.FrameRate.denominator != 0)
            std::fprintf(out, "        Frame rate = %i/%i (H.264 video)\n", v.FrameRate.numerator,
                         v.FrameRate.denominator);
        else
            std::fprintf(out, "        Frame rate = %i (H.264 video)\n", v.FrameRate.numerator);
    }
    listDescriptors(out, v.descriptors, "        ");
    if (v.StreamDelay != 0)
        std::fprintf(out, "        Delay Stream by %i 90KHz ticks relative to program\n",
                     v.StreamDelay);
    // Rate and delay share one line, so the indent and the line break are printed once, and the
    // comma only when both are present.
    if (v.Rate != 0 || v.Delay != 0) {
        std::fputs("        ", out);
        if (v.Rate != 0)
            std::fprintf(out, "Rate = %lf", v.Rate);
        if (v.Rate != 0 && v.Delay != 0)
            std::fputs(", ", out);
        if (v.Delay != 0)
            std::fprintf(out, "Delay = %i", v.Delay);
        std::fputs("\n", out);
    }
    listFirstFile(out, v.inputFiles);
}

void listAudio(std::FILE* out, const AudioParams& a, int number)
{
    std::fprintf(out, "      Audio %i: PID = 0x%04X, PES every %ith AU\n", number,
                 static_cast<unsigned>(a.PID), a.PESnau);
    std::fprintf(out, "        stream_type = 0x%02X, stream_id = 0x%02X\n",
                 static_cast<unsigned>(a.StreamType), static_cast<unsigned>(a.PESid));
    // The sentence is put together from the unknown parts: with both at 0 it reads "PMT
    // stream_type and PES stream_id", with one at 0 only that part remains and the "and" vanishes.
    if (a.StreamType == 0 || a.PESid == 0)
        std::fprintf(out, "        (%s%s%s to be determined from ES)\n",
                     a.StreamType == 0 ? "PMT stream_type" : "",
                     a.StreamType == 0 && a.PESid == 0 ? " and " : "",
                     a.PESid == 0 ? "PES stream_id" : "");
    std::fprintf(out, "        PES: align=%s, copyright=%s\n", yesNo(a.PESalign),
                 yesNo(a.PEScopyrt));
    if (a.InitDI)
        std::fputs("        Audio starts with discontinuity_indicator set\n", out);
    if (a.RAI)
        std::fputs("        Set Random Access Indicator\n", out);
    listDescriptors(out, a.descriptors, "        ");
    if (a.StreamDelay != 0)
        std::fprintf(out, "        Delay Stream by %i 90KHz ticks relative to program\n",
                     a.StreamDelay);
    if (a.SkipFrames != 0)
        std::fprintf(out, "        Skip the first %i frames\n", a.SkipFrames);
    // ATSCbuf takes precedence: with both flags set, only ATSC is listed.
    if (a.ATSCbuf)
        std::fprintf(out, "        Use %s T-STD buffer size for AC-3\n", "ATSC");
    else if (a.DVBbuf)
        std::fprintf(out, "        Use %s T-STD buffer size for AC-3\n", "DVB");
    if (a.Delay != 0)
        std::fprintf(out, "        Delay = %i\n", a.Delay);
    listFirstFile(out, a.inputFiles);
}

void listProgram(std::FILE* out, const ProgramParams& p)
{
    std::fputs("\n", out);
    // The automatic value -1 needs its own wording, since the hexadecimal form would show it as
    // 0xFFFFFFFF.
    if (p.PCRPID == -1)
        std::fprintf(out, "  Program %i: PCR PID = auto, PCR period = %u ms\n", 1,
                     static_cast<unsigned>(p.PCRper));
    else
        std::fprintf(out, "  Program %i: PCR PID = 0x%04X, PCR period = %u ms\n", 1,
                     static_cast<unsigned>(p.PCRPID), static_cast<unsigned>(p.PCRper));
    if (p.PCRPES)
        std::fputs("    PCRs on every PES header\n", out);
    std::fprintf(out, "    Program Number = %i, PMT PID = 0x%04X, PMT version = %i\n",
                 p.ProgramNumber, static_cast<unsigned>(p.PMTPID), p.PMTvsn);
    listDescriptors(out, p.descriptors, "    ");
    // The streams are listed from the first slot while the slots are occupied.
    std::fputs("    Video: ", out);
    if (!p.videos[0]) {
        std::fputs("None\n", out);
    } else {
        std::fputs("\n", out);
        // The slot test belongs to the loop condition, so an empty slot ends the listing before it
        // is dereferenced.
        for (std::size_t k = 0; k < p.videos.size() && p.videos[k]; ++k)
            listVideo(out, *p.videos[k], static_cast<int>(k) + 1);
    }
    std::fputs("    Audio: ", out);
    if (!p.audios[0]) {
        std::fputs("None\n", out);
    } else {
        std::fputs("\n", out);
        for (std::size_t k = 0; k < p.audios.size() && p.audios[k]; ++k)
            listAudio(out, *p.audios[k], static_cast<int>(k) + 1);
    }
}

}  // namespace

bool writeConfig(const TransportParams& transport, std::FILE* file, ConfigSink sink,
                 void* sinkContext)
{
    // Composing grows strings, which may throw. The exception ends here as a false result, without
    // a message to the sink.
    try {
        FileComposer w(sink, sinkContext);
        composeTransport(w, transport);
        if (transport.program)
            composeProgram(w, *transport.program);
        // Tested after composing, so the sink hears of an unwritable value even when file is null.
        // The file stays open, as closing it is left to the caller.
        if (!w.ok() || !file)
            return false;
        put(file, w.text());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void listConfig(const TransportParams& transport, std::FILE* out)
{
    if (!out)
        out = stdout;
    const TransportParams& t = transport;
    std::fputs("\nConfiguration:\n", out);
    if (t.Rate != 0)
        std::fprintf(out, "Transport Rate = %10lf\n", t.Rate);
    const TimeCode& d = t.Duration;
    // Looks at the numbers and not at the set flag, unlike the writer: a duration given as zero is
    // written to a file but not listed.
    if (d.hours != 0 || d.minutes != 0 || d.seconds != 0 || d.frames != 0)
        std::fprintf(out, "Transport Stream Duration = %02d:%02d:%02d%1c%02d\n", d.hours, d.minutes,
                     d.seconds, d.dotSeparator ? '.' : ':', d.frames);
    if (t.FileSize != 0)
        std::fprintf(out, "Multiple output files.  Size = %" PRId64 "\n", t.FileSize);
    if (t.Leader != 0)
        std::fprintf(out, "Leader length = %i 90KHz ticks\n", t.Leader);
    if (t.NoEmptyAF)
        std::fputs("  Prevent Adaptation Fields with zero length in video\n", out);
    std::fprintf(out, "  PAT repetition rate = %lf, PMT repetition rate = %lf\n", t.PSIPATrep,
                 t.PSIPMTrep);
    std::fprintf(out, "  PAT transport stream ID = 0x%04X, version number = %i\n",
                 static_cast<unsigned>(t.PATtsid), t.PATvsn);
    if (t.NITPID != 0)
        std::fprintf(out, "  PAT includes NIT PID 0x%04X\n", static_cast<unsigned>(t.NITPID));
    if (t.DIT)
        std::fprintf(out, "  Insert DIT at beginning, transition = %i\n", t.DITtransition);
    // The period, the service data and both descriptor lists appear only when the SIT is switched
    // on, even if they hold values.
    if (t.SIT) {
        std::fprintf(out, "  Insert SIT, period = %i ms, version = %i\n", t.SITperiod,
                     t.SITversion);
        listDescriptors(out, t.SITtransDescr, "  ");
        std::fprintf(out, "  Services: service_id = %i, running status = %i\n", t.SITserviceID,
                     t.SITrunningStatus);
        listDescriptors(out, t.SITsvcDescr, "    ");
    }
    if (t.HDVModeHD2)
        std::fprintf(out, "  Insert HDV AUX-A (0x%04X) and AUX-V (0x%04X) streams (%sDropFrame)\n",
                     static_cast<unsigned>(t.AUXApid), static_cast<unsigned>(t.AUXVpid),
                     t.HDVDropFrame ? "" : "Non");
    std::fputs("Programs: ", out);
    if (!t.program) {
        std::fputs("None\n", out);
        return;
    }
    listProgram(out, *t.program);
}
