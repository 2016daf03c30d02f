/*
 * Turns the stored identification result into a flat list that reads as a tree, and puts probe
 * results into words. listIdentification picks a walker by container code. The walkers query
 * numbered items by index until one comes back negative, appending each parent before its
 * children, with depth giving the nesting. The entries are copies, so listedProbe goes back to the
 * stored result and finds a stream's probe by its id. That lookup and the item queries depend on
 * the last identification, so a listing should be used before another file is identified.
 */
#include "probe/demux_listing.h"

#include <cstdio>
#include <string>

#include "probe/identify.h"

namespace {

// Fills the fields both walkers share; kind stays Stream by default, and the caller adds id, bit
// rate and substream. The layer is zeroed for anything but MPEG audio before the name is made from
// it.
ListedEntry streamEntry(int depth, int t, int layer, int streamId, int streamType)
{
    ListedEntry e;
    e.depth = depth;
    e.contentType = t;
    e.layer = t == kContentMpegAudio ? layer : 0;
    e.streamType = streamType;
    e.text = streamTypeName(t, e.layer, streamId, streamType);
    return e;
}

// Video and audio keep their rates under different items, so the content type picks the query;
// other types get 0. An unknown rate of -1 also becomes 0, the listing's value for none.
int probedBitRate(int t, int program, int stream)
{
    int rate = 0;
    if (identifiesVideo(t))
        rate = identificationInfo(kInfoStreamVideoBase + kInfoVideoBitRate, program, stream);
    else if (identifiesAudio(t))
        rate = identificationInfo(kInfoStreamBitRate, program, stream);
    return rate > 0 ? rate : 0;
}

void listTransport(DemuxListing& l)
{
    ListedEntry root;
    root.kind = ListedEntry::Kind::Root;
    root.text = streamTypeName(kIdentMpeg2Transport, 0, 0, 0);
    l.entries.push_back(root);
    // The program count is not asked for: the first index without a program number ends the walk.
    for (int p = 0;; ++p) {
        const int number = identificationInfo(kInfoProgramNumber, p, 0);
        if (number < 0)
            break;
        ListedEntry program;
        program.kind = ListedEntry::Kind::Program;
        program.depth = 1;
        program.number = number;
        char text[48];
        std::snprintf(text, sizeof text, "Program Number %d", number);
        program.text = text;
        l.entries.push_back(program);
        for (int s = 0;; ++s) {
            const int streamType = identificationInfo(kInfoStreamType, p, s);
            if (streamType < 0)
                break;
            const int streamId = identificationInfo(kInfoStreamId, p, s);
            int t = identificationInfo(kInfoContentType, p, s);
            const int layer = t == kContentMpegAudio ? identificationInfo(kInfoStreamLayer, p, s) : 0;
            // When the probe recognised nothing, stream types 1 and 2 from the program's tables
            // stand in as the content type, so the entry is still named and queried by that type.
            if (t == 0 && (streamType == 1 || streamType == 2))
                t = streamType;
            ListedEntry e = streamEntry(2, t, layer, streamId, streamType);
            if (t == kContentSmpte302m) {
                e.text = streamTypeName(kContentSmpte302m, 0, 0, 0);
                // Computed from the sample format at 48 kHz: 2 channels of 16 bits give 1536000
                // bit/s. Working in double avoids integer overflow, and the range check must come
                // before the cast to int.
                const double rate = double(identificationInfo(kInfoStreamBitsPerSample, p, s)) *
                                    identificationInfo(kInfoStreamChannels, p, s) * 48000.0;
                e.bitRate = rate > 0 && rate < 2147483648.0 ? static_cast<int>(rate) : 0;
            } else {
                e.bitRate = probedBitRate(t, p, s);
            }
            e.id = identificationInfo(kInfoStreamPid, p, s);
            l.entries.push_back(e);
        }
    }
}

void listPacketStreams(DemuxListing& l, int code)
{
    ListedEntry root;
    root.kind = ListedEntry::Kind::Root;
    root.text = streamTypeName(code, 0, 0, 0);
    l.entries.push_back(root);
    // Here the stream index goes in the first position, where a transport stream has its program,
    // and the second is 0. Content type 0 is still listed; only a negative one ends the walk.
    for (int s = 0;; ++s) {
        const int t = identificationInfo(kInfoContentType, s, 0);
        if (t < 0)
            break;
        const int layer = t == kContentMpegAudio ? identificationInfo(kInfoStreamLayer, s, 0) : 0;
        const int streamType = identificationInfo(kInfoPsStreamType, s, 0);
        const int substream = identificationInfo(kInfoPsSubstreamId, s, 0);
        const int streamId = identificationInfo(kInfoPsStreamId, s, 0);
        if (substream >= 0)
            l.substreams = true;
        ListedEntry e = streamEntry(1, t, layer, streamId, streamType);
        e.bitRate = probedBitRate(t, s, 0);
        e.id = streamId;
        e.substreamId = substream;
        l.entries.push_back(e);
    }
}

}  // namespace

DemuxListing listIdentification(int code)
{
    DemuxListing l;
    l.code = code;
    if (code == kIdentMpeg2Transport)
        listTransport(l);
    else if (code == kIdentMpeg1System || code == kIdentMpeg2Program)
        listPacketStreams(l, code);
    return l;
}

namespace {

std::string bitRateText(int rate)
{
    return rate > 0 ? std::to_string(rate) + " bit/s" : "unknown";
}

}  // namespace

std::string probeDetails(const StreamProbe& p)
{
    std::string s;
    switch (p.contentType) {
    case kContentMpeg1Video:
    case kContentMpeg2Video: {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%dx%d, %.2f frames/s, aspect code %d", p.horizontalSize,
                      p.verticalSize, p.frameRate, p.aspectRatio);
        s = buf;
        if (p.contentType == kContentMpeg2Video)
            s += ", profile " + std::to_string(p.profile) + " level " + std::to_string(p.level);
        break;
    }
    case kContentH264Video: {
        static const char* const kChroma[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
        char buf[160];
        std::snprintf(buf, sizeof buf, "%dx%d, ", p.horizontalSize, p.verticalSize);
        s = buf;
        if (p.frameRate > 0) {
            std::snprintf(buf, sizeof buf, "%.2f frames/s, ", p.frameRate);
            s += buf;
        } else {
            s += "frame rate unknown, ";
        }
        s += p.interlaced ? "interlaced, " : "progressive, ";
        s += p.chromaFormat >= 0 && p.chromaFormat <= 3 ? kChroma[p.chromaFormat] : "chroma ?";
        s += " " + std::to_string(p.bitDepth) + " bits";
        if (p.bitDepthChroma != p.bitDepth)
            s += " (chroma " + std::to_string(p.bitDepthChroma) + ")";
        s += ", " + h264ProfileName(p.profile) + " profile level " + h264LevelName(p.level);
        // The origin of the rate is added only when there is one: 4000000 from a measurement reads
        // "4000000 bit/s measured", while -1 reads just "unknown".
        s += ", bit rate " + bitRateText(p.bitRate) +
             (p.bitRate > 0 ? (p.bitRateMeasured ? " measured" : " from the HRD") : "");
        // Returns early because the bit rate is already in the text; breaking would append it a
        // second time below.
        return s;
    }
    case kContentMpegAudio:
    case kContentAc3:
    case kContentAac:
    case kContentEac3:
    case kContentDts:
        s = p.samplingRate > 0 ? std::to_string(p.samplingRate) + " Hz" : "sampling rate unknown";
        break;
    case kContentSmpte302m:
        s = std::to_string(p.channels) + " channels, " + std::to_string(p.bitsPerSample) +
            " bits per sample";
        break;
    default:
        return {};
    }
    if (p.contentType != kContentSmpte302m)
        s += ", bit rate " + bitRateText(p.bitRate);
    return s;
}

// The entry's kind is not consulted: roots and programs are told apart only by their default id 0
// and substream -1. The pointer leads into the stored result, not to a copy.
const StreamProbe* listedProbe(const ListedEntry& e)
{
    const IdentifyResult& r = identifyResult();
    if (r.type == kIdentMpeg2Transport) {
        for (const auto& program : r.programs)
            for (const auto& s : program->streams)
                if (s->pid == e.id)
                    return &s->probe;
        return nullptr;
    }
    for (const auto& s : r.packetStreams)
        if (s->streamId == e.id && s->substreamId == e.substreamId)
            return &s->probe;
    return nullptr;
}
