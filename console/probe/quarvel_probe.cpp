// quarvel-probe: the identification and the elementary-stream extraction of
// the window program's Demux window, for scripts.
//
//   quarvel-probe FILE                  identification and stream listing
//   quarvel-probe FILE --extract ID OUT write one stream's elementary stream
//   quarvel-probe --check FILE ...      the transport stream compliance check
#include <cstdio>
#include <string>

#include "check/plot/check_plot_writer.h"
#include "console/probe/check_command.h"
#include "mux/packets.h"
#include "probe/demux_extract.h"
#include "probe/demux_listing.h"
#include "probe/identify.h"

namespace {

// Exit statuses.
constexpr int kExitOk = 0;
// Also returned for a malformed stream ID, which is noticed only after the input has been
// identified. The --check path does not use these numbers: it returns 2 for its usage errors.
constexpr int kExitUsage = 1;
constexpr int kExitNotIdentified = 2;  // cannot be opened, empty or not recognised
constexpr int kExitUnknownStream = 3;  // no such stream, or nothing to extract from
constexpr int kExitOutput = 4;         // the output cannot be created or written, or is the input
constexpr int kExitRead = 5;           // the input failed while being read

constexpr const char* kUsage =
    "usage: quarvel-probe FILE\n"
    "       quarvel-probe FILE --extract ID OUT\n"
    "       quarvel-probe --check FILE [--json] [--plot DIR] [--ac3-buffer atsc|dvb] [--dvb]\n"
    "ID is a PID (0x100) in a transport stream, or a stream_id with an optional\n"
    "private_stream_1 substream (0xe0, 0xbd:0x80) in a program or system stream.\n"
    "See quarvel-probe(1).\n";

void usage()
{
    std::fputs(kUsage, stderr);
}

// Gives the form the --extract selector is documented with: 256 becomes "0x100". The longest
// result, "0x" and eight digits, fits the buffer.
std::string hex(int value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

// Zero counts as unknown here, since no stream runs at 0 bit/s.
std::string rateText(int rate)
{
    return rate > 0 ? std::to_string(rate) + " bit/s" : "unknown";
}

// Unlike a rate, zero is a real value: a very short stream prints "0 s", and only a negative
// number means unknown.
std::string durationText(int seconds)
{
    return seconds >= 0 ? std::to_string(seconds) + " s" : "unknown";
}


// Reads the shared identification result, so identifyFile must have run first and code must be the
// value it returned. The code decides between the transport header with its PAT notes and the
// plain mux rate, and later between PID and stream_id labels.
void printListing(int code)
{
    const IdentifyResult& r = identifyResult();
    if (code == kIdentMpeg2Transport) {
        std::printf("Packet size: %d\n", r.packetSize);
        std::printf("Transport stream id: %d\n", r.transportStreamId);
        std::printf("Transport rate: %s\n", rateText(r.transportRate).c_str());
        // The code stays 7 when the tables were incomplete; say why the
        // listing may be short.
        if (r.transportParseStatus == kIdentPatTooLarge)
            std::printf("Note: the PAT has more than one section; only the first was read\n");
        else if (r.transportParseStatus == kIdentNoPat)
            std::printf("Note: no complete PAT was found in the first %zu bytes\n", kDemuxBlockSize);
        else if (r.transportParseStatus == kIdentNoMemory)
            std::printf("Note: out of memory; the listing is incomplete\n");
    } else {
        std::printf("Mux rate: %s\n", rateText(r.muxRate).c_str());
    }
    std::printf("Duration: %s\n", durationText(r.duration).c_str());
    const DemuxListing listing = listIdentification(code);
    for (const ListedEntry& e : listing.entries) {
        // The root must be skipped before the indent is worked out: a depth of 0 would make the
        // length below negative and, as a size, enormous.
        if (e.kind == ListedEntry::Kind::Root)
            continue;
        // Depth 1 starts at the margin and each further level adds two spaces, so depth 3 is
        // indented by four.
        const std::string indent(2 * e.depth - 2, ' ');
        if (e.kind == ListedEntry::Kind::Program) {
            std::printf("%s%s\n", indent.c_str(), e.text.c_str());
            continue;
        }
        std::string line = indent;
        // Outside a transport stream a negative substreamId means there is none. Stream 0xbd with
        // substream 0x80 prints as 0xbd:0x80, which is also how --extract wants it written.
        if (code == kIdentMpeg2Transport)
            line += "PID " + hex(e.id);
        else
            line += "stream_id " + hex(e.id) + (e.substreamId >= 0 ? ":" + hex(e.substreamId) : "");
        line += "  stream_type " + hex(e.streamType) + "  " +
                (e.text.empty() ? std::string("unknown") : e.text);
        // An entry may have no probe, and a probe may yield no details; either way the parentheses
        // are left out.
        const StreamProbe* probe = listedProbe(e);
        const std::string details = probe ? probeDetails(*probe) : std::string();
        if (!details.empty())
            line += "  (" + details + ")";
        std::printf("%s\n", line.c_str());
    }
}

// Checks the selector, the kind of input and the presence of the stream in that order, and hands
// the output path to extractToFile only once all three have passed. It relies on the
// identification main has just made and does not identify the input again.
int extract(const std::string& input, const std::string& idText, const std::string& output)
{
    int id = 0;
    // Stays -1 when the selector names no substream, the same convention as in the listing.
    int substream = -1;
    if (!parseStreamSelector(idText, id, substream)) {
        std::fprintf(stderr, "quarvel-probe: %s is not a stream ID\n", idText.c_str());
        return kExitUsage;
    }
    const int type = identifyResult().type;
    if (!identifiesMultiplexed(type)) {
        std::fprintf(stderr, "quarvel-probe: %s is an elementary stream; there is nothing to demux\n",
                     input.c_str());
        return kExitUnknownStream;
    }
    ExtractSelection selection;
    if (!selectIdentifiedStream(id, substream, selection)) {
        std::fprintf(stderr, "quarvel-probe: %s has no stream %s\n", input.c_str(), idText.c_str());
        return kExitUnknownStream;
    }
    const ExtractResult result = extractToFile(input, output, selection, nullptr);
    // Built before the switch because success and failure both print it; only the destination and
    // the exit status differ.
    const std::string summary = extractSummary(selection, input, output, result);
    switch (result.status) {
    case ExtractStatus::Done:
        std::printf("%s\n", summary.c_str());
        return kExitOk;
    case ExtractStatus::CreateError:
    case ExtractStatus::WriteError:
    case ExtractStatus::SameFile:
        std::fprintf(stderr, "quarvel-probe: %s\n", summary.c_str());
        return kExitOutput;
    // Every status not named above counts as a read failure, so a new ExtractStatus value needs
    // its own case if it means something else.
    default:
        std::fprintf(stderr, "quarvel-probe: %s\n", summary.c_str());
        return kExitRead;
    }
}

}  // namespace

// The options that stand alone are tried first, then the two file forms by argument count. An
// input whose name equals one of these options has to be given with a path, such as ./--check.
int main(int argc, char** argv)
{
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("quarvel-probe %s\n", kVersionText);
        return kExitOk;
    }
    // Shifting by one makes "--check" the callee's argv[0], which its scan skips.
    if (first == "--check")
        return runCheckCommand(argc - 1, argv + 1, stdout, stderr, checkPlotWriter());
    const bool listOnly = argc == 2;
    // The extraction form has exactly five arguments, the program name included: quarvel-probe
    // a.ts --extract 0x100 out.es.
    const bool extracting = argc == 5 && std::string(argv[2]) == "--extract";
    if (!listOnly && !extracting) {
        usage();
        return kExitUsage;
    }
    const std::string input = argv[1];
    std::string sizeText;
    noteFileSize(input, &sizeText);
    // Fills the shared result that extract, printListing and the code below read through
    // identifyResult, so nothing may ask for that result earlier.
    const int code = identifyFile(input, kDemuxBlockSize);
    // Codes from 1 up name a recognised type and lower ones a failure; identificationText has
    // words for both.
    if (code < 1) {
        std::fprintf(stderr, "quarvel-probe: %s: %s\n", identificationText(code).c_str(),
                     input.c_str());
        return kExitNotIdentified;
    }
    if (extracting)
        return extract(input, argv[3], argv[4]);

    std::printf("File: %s\n", input.c_str());
    std::printf("Size: %s\n", sizeText.c_str());
    std::printf("Type: %s\n", identificationText(code).c_str());
    const IdentifyResult& r = identifyResult();
    if (identifiesMultiplexed(code)) {
        printListing(code);
    } else {
        // An elementary stream has no listing, just one probe, and the code tells which of the two
        // to read.
        const StreamProbe& p = identifiesVideo(code) ? r.video : r.audio;
        const std::string name = streamTypeName(p.contentType, p.layer, 0, 0);
        std::printf("Stream: %s (%s)\n", name.c_str(), probeDetails(p).c_str());
        std::printf("Duration: %s\n", durationText(r.duration).c_str());
    }
    return kExitOk;
}
