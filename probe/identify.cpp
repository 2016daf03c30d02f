// The identification entry points: the process-wide result, the file read,
// the order of the probes and the item read-out.
#include "probe/identify.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <new>

#include "probe/identify_probes.h"

namespace {

// Reads one block, offers it to the container probes before the elementary stream probes, and
// answers item queries from the single result they fill. identifyFile loads the block and hands it
// to identifyBlock; both clear gResult before they start, and identificationInfo, identifyResult
// and mutableIdentifyResult all look at that same object. gFileSize is separate state that neither
// of them touches, so noteFileSize or setNotedFileSize has to run first for a duration to match
// the input. Both globals are used without a lock, so calls must not overlap between threads.
IdentifyResult gResult;
std::int64_t gFileSize = 0;

const char* const kNotRecognised =
    "The format of the input file was not recognized.\n\nSorvane supports the following "
    "formats:\n\n"
    "    MPEG-1 Video Elementary Streams\n"
    "    MPEG-2 Video Elementary Streams\n"
    "    MPEG Audio Elementary Streams\n"
    "    AC-3 Audio Elementary Streams\n"
    "    AAC Elementary Streams\n"
    "    MPEG-1 System Streams\n"
    "    MPEG-2 Program Streams\n"
    "    MPEG-2 Transport Streams\n\nInput File";

void clearResult()
{
    // Assigning a fresh value destroys the programs and streams of the previous run. Pointers to
    // them end here, while a reference to gResult itself stays valid and shows the new contents.
    gResult = IdentifyResult{};
}

int videoItem(const StreamProbe& p, int field)
{
    switch (field) {
    case 1: return p.bitRate;
    case 2: return p.profile;
    case 3: return p.level;
    // The fraction is cut off, not rounded: 29.97 reads as 29.
    case 4: return static_cast<int>(p.frameRate);
    case 5: return p.horizontalSize;
    case 6: return p.verticalSize;
    case 7: return p.aspectRatio;
    case 8: return p.interlaced;
    case 9: return p.chromaFormat;
    case 10: return p.bitDepth;
    }
    return -1;
}

int audioItem(const StreamProbe& p, int item)
{
    switch (item) {
    case kInfoAudioLayer: return p.layer;
    case kInfoAudioSamplingRate: return p.samplingRate;
    case kInfoAudioBitRate: return p.bitRate;
    case kInfoAudioVariableRate: return p.variableRate;
    case kInfoAudioChannels: return p.channels;
    case kInfoAudioChannelId: return p.channelId;
    case kInfoAudioBitsPerSample: return p.bitsPerSample;
    }
    return -1;
}

const StreamInfo* selectedStream(int program, int stream)
{
    const IdentifyResult& r = gResult;
    // System and program streams keep one flat list, so program is the index into it and stream is
    // ignored. A transport stream needs both: the program first, then the stream within that
    // program.
    if (r.type == kIdentMpeg1System || r.type == kIdentMpeg2Program) {
        if (program < 0 || static_cast<std::size_t>(program) >= r.packetStreams.size())
            return nullptr;
        return r.packetStreams[program].get();
    }
    if (r.type == kIdentMpeg2Transport) {
        if (program < 0 || static_cast<std::size_t>(program) >= r.programs.size())
            return nullptr;
        const auto& streams = r.programs[program]->streams;
        if (stream < 0 || static_cast<std::size_t>(stream) >= streams.size())
            return nullptr;
        return streams[stream].get();
    }
    return nullptr;
}

}  // namespace

bool identifiesVideo(int code)
{
    return code == kIdentMpeg1Video || code == kIdentMpeg2Video || code == kIdentH264Video;
}

bool identifiesAudio(int code)
{
    return code == kIdentMpegAudio || code == kIdentAc3Audio || code == kIdentAacAudio ||
           code == kIdentEac3Audio || code == kIdentDtsAudio;
}

bool identifiesMultiplexed(int code)
{
    return code == kIdentMpeg1System || code == kIdentMpeg2Program ||
           code == kIdentMpeg2Transport;
}

IdentifyResult& mutableIdentifyResult()
{
    return gResult;
}

const IdentifyResult& identifyResult()
{
    return gResult;
}

std::int32_t fitInt32(double value)
{
    // The test is written as a negated range so that NaN, which fails every comparison, also ends
    // in -1. The upper bound is exclusive at 2 to the 31st: 2147483647.5 still passes and is cut
    // to 2147483647. Converting a double outside the range would be undefined behaviour, so the
    // check must come before the cast.
    if (!(value >= std::numeric_limits<std::int32_t>::min() &&
          value < 2147483648.0))
        return -1;
    return static_cast<std::int32_t>(value);
}

int noteFileSize(const std::string& path, std::string* text)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    gFileSize = static_cast<std::int64_t>(st.st_size);
    if (text) {
        // Half a unit is added before each division to round to the nearest. 99999 stays in bytes,
        // 100000 becomes 100512 / 1024 = 98 KB, and 100000000 becomes 100524288 / 1048576 = 95 MB.
        const long long size = gFileSize;
        char buf[64];
        if (size < 100000)
            std::snprintf(buf, sizeof buf, "%lld bytes", size);
        else if (size < 100000000)
            std::snprintf(buf, sizeof buf, "%lld KB", (size + 512) / 1024);
        else
            std::snprintf(buf, sizeof buf, "%lld MB", (size + 524288) / 1048576);
        *text = buf;
    }
    return 0;
}

std::int64_t notedFileSize()
{
    return gFileSize;
}

void setNotedFileSize(std::int64_t size)
{
    gFileSize = size;
}

std::int32_t durationFromRate(std::int64_t rate)
{
    if (rate < 1)
        return -1;
    // The size is turned into a double before it is multiplied by 8, so the bit count cannot
    // overflow an integer. 1000000 bytes at 3000000 bits per second give 2.67, plus 0.5 is 3.17,
    // cut to 3 seconds.
    const double seconds = static_cast<double>(gFileSize) * 8.0 / static_cast<double>(rate);
    return fitInt32(seconds + 0.5);
}

int identifyBlock(const std::uint8_t* data, std::size_t n, std::size_t sectionBufferSize)
{
    clearResult();
    // The error code goes to the caller alone; the type in the cleared result stays 0.
    if (n == 0)
        return kIdentEmpty;
    IdentifyResult& r = gResult;
    // Containers come first because their payloads are elementary streams, whose probes could
    // otherwise claim the file. The && stops at the first container probe that succeeds, so the
    // second does not write over its result.
    if (!transportProbe(data, n, sectionBufferSize, r) && !packetStreamProbe(data, n, r)) {
        // The probe fills a local that is copied on success, so r.audio keeps its defaults when
        // the block is something else. The video probes below work the same way.
        StreamProbe audio;
        const int audioType = audioProbe(data, n, audio);
        if (audioType) {
            r.audio = audio;
            r.type = audioType;
        } else {
            // MPEG video before H.264, as the multiplexer tells them apart: an
            // MPEG video stream may hold bytes that read as NAL units, while
            // an H.264 stream never holds a sequence header code.
            StreamProbe video;
            int videoType = videoProbe(data, n, video);
            if (!videoType) {
                // Drops whatever the failed MPEG video attempt may have left in the fields before
                // H.264 fills them.
                video = StreamProbe{};
                videoType = h264Probe(data, n, video);
            }
            if (videoType) {
                r.video = video;
                r.type = videoType;
            }
        }
    }
    return r.type;
}

int identifyFile(const std::string& path, std::size_t bufferSize)
{
    // Cleared before the open, so a file that cannot be opened does not leave the previous file's
    // result to be read.
    clearResult();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return kIdentOpenError;
    // The nothrow form turns a failed allocation into a code, at a point where the file still has
    // to be closed by hand. A bufferSize of 0 allocates one byte, skips the read and ends as
    // kIdentEmpty.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[bufferSize ? bufferSize : 1]);
    if (!block) {
        std::fclose(f);
        return kIdentNoMemory;
    }
    const std::size_t n = bufferSize ? std::fread(block.get(), 1, bufferSize, f) : 0;
    std::fclose(f);
    if (n == 0)
        return kIdentEmpty;
    try {
        // The full bufferSize goes along with the bytes read, so a short file does not shrink the
        // buffer in which sections are assembled.
        return identifyBlock(block.get(), n, bufferSize);
    } catch (const std::bad_alloc&) {
        // Whatever the probes built before running out stays readable.
        return gResult.type;
    }
}

std::string identificationText(int code)
{
    switch (code) {
    case kIdentNotRecognised: return kNotRecognised;
    case kIdentMpeg1Video: return "MPEG-1 Video";
    case kIdentMpeg2Video: return "MPEG-2 Video";
    case kIdentMpegAudio: return "MPEG Audio";
    case kIdentAc3Audio: return "Dolby AC-3 Audio";
    case kIdentMpeg1System: return "MPEG-1 System Stream";
    case kIdentMpeg2Program: return "MPEG-2 Program Stream";
    case kIdentMpeg2Transport: return "MPEG-2 Transport Stream";
    case kIdentUndetermined: return "Undetermined";
    case kIdentAacAudio: return "AAC";
    case kIdentEac3Audio: return "E-AC-3";
    case kIdentDtsAudio: return "DTS";
    case kIdentH264Video: return "H.264 Video";
    case kIdentOpenError: return "File open error";
    case kIdentNoMemory: return "Insufficient memory";
    case kIdentEmpty: return "File is empty";
    case kIdentPatTooLarge: return "PAT too large";
    // A missing PAT reads the same to the user as an unrecognised format; the two differ by code
    // alone.
    case kIdentNoPat: return kNotRecognised;
    }
    // Codes without a text, such as content type 9, give an empty string.
    return {};
}

std::int32_t identificationInfo(int item, int program, int stream)
{
    const IdentifyResult& r = gResult;
    const int t = r.type;
    const bool video = identifiesVideo(t);
    const bool audio = identifiesAudio(t);
    const bool packets = t == kIdentMpeg1System || t == kIdentMpeg2Program;
    const bool transport = t == kIdentMpeg2Transport;
    // Duration is returned for any type, so a cleared result answers 0 here, not -1.
    if (item == kInfoDuration)
        return r.duration;
    if (item >= kInfoVideoBitRate && item <= kInfoVideoBitDepth)
        return video ? videoItem(r.video, item) : -1;
    // 21 is left out because no audio field has that number; it falls through to the final -1.
    if ((item >= 17 && item <= 20) || (item >= 22 && item <= 24))
        return audio ? audioItem(r.audio, item) : -1;
    switch (item) {
    case kInfoMuxRate:
        return packets ? r.muxRate : transport ? r.transportRate : -1;
    case kInfoPsStreamType:
    case kInfoPsStreamId:
    case kInfoPsSubstreamId: {
        // The 0 is a filler, since selectedStream ignores the stream index for these types.
        const StreamInfo* s = packets ? selectedStream(program, 0) : nullptr;
        if (!s)
            return -1;
        return item == kInfoPsStreamType ? s->streamType
               : item == kInfoPsStreamId ? s->streamId
                                         : s->substreamId;
    }
    case kInfoPacketSize:
        return transport ? r.packetSize : -1;
    case kInfoTransportStreamId:
        return transport ? r.transportStreamId : -1;
    case kInfoProgramNumber:
    case kInfoProgramMapPid:
    case kInfoPcrPid: {
        // The program is checked here and not through selectedStream, because these items must
        // also work for a program that has no streams.
        if (!transport || program < 0 || static_cast<std::size_t>(program) >= r.programs.size())
            return -1;
        const TsProgram& p = *r.programs[program];
        return item == kInfoProgramNumber ? p.programNumber
               : item == kInfoProgramMapPid ? p.programMapPid
                                            : p.pcrPid;
    }
    case kInfoStreamType:
    case kInfoStreamId:
    case kInfoStreamPid: {
        const StreamInfo* s = transport ? selectedStream(program, stream) : nullptr;
        if (!s)
            return -1;
        return item == kInfoStreamType ? s->streamType
               : item == kInfoStreamId ? s->streamId
                                       : s->pid;
    }
    default:
        break;
    }
    const bool selected = packets || transport;
    if (item >= kInfoContentType && item <= kInfoStreamVideoBase + kInfoVideoBitDepth) {
        const StreamInfo* s = selected ? selectedStream(program, stream) : nullptr;
        if (!s)
            return -1;
        // Per-stream video items lie 64 above the plain ones: item 69 becomes field 5, the width.
        return item == kInfoContentType ? s->probe.contentType : videoItem(s->probe, item - 64);
    }
    if (item >= kInfoStreamLayer && item <= kInfoStreamBitRate) {
        const StreamInfo* s = selected ? selectedStream(program, stream) : nullptr;
        // Shifts the item onto the plain audio numbers: 81 becomes 17 (layer) and 83 becomes 19
        // (bit rate).
        return s ? audioItem(s->probe, item - kInfoStreamLayer + kInfoAudioLayer) : -1;
    }
    if (item >= kInfoStreamChannels && item <= kInfoStreamBitsPerSample) {
        // Channel items are answered for transport streams alone. 86 maps to 22 and 88 to 24.
        const StreamInfo* s = transport ? selectedStream(program, stream) : nullptr;
        return s ? audioItem(s->probe, item - kInfoStreamChannels + kInfoAudioChannels) : -1;
    }
    return -1;
}

std::string streamTypeName(int contentType, int layer, int streamId, int streamType)
{
    if (contentType == kContentMpegAudio) {
        switch (layer) {
        // Layer 0 under this content type stands for AAC in ADIF form; AAC in ADTS has its own
        // content type and is named further down.
        case 0: return "Advanced Audio Coding";
        case 1: return "MPEG Layer I Audio";
        case 2: return "MPEG Layer II Audio";
        case 3: return "MPEG Layer III Audio";
        }
        return "MPEG Audio";
    }
    // Must come before identificationText, where the same number 8 means "Undetermined".
    if (contentType == kContentSmpte302m)
        return "SMPTE 302M";
    if ((contentType >= 1 && contentType <= 7) || identifiesAudio(contentType) ||
        identifiesVideo(contentType))
        return identificationText(contentType);
    // Reached when the payload's content has no name of its own, so the container's labels are
    // used. A stream id of 0 means the stream type has to tell; 189 and 191 are 0xBD and 0xBF, the
    // two private streams.
    if (streamId == 0) {
        if (streamType > 128)
            return "User Private";
        if (streamType == 5)
            return "Private Sections";
        if (streamType == 6)
            return "Private PES packets";
    } else if (streamId == 189 || streamId == 191) {
        return "Private Stream";
    }
    // What is left is mainly content type 0, which yields the long not-recognised message, and 9,
    // which yields an empty string.
    return identificationText(contentType);
}

std::string h264ProfileName(int profileIdc)
{
    switch (profileIdc) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4 Predictive";
    case 44: return "CAVLC 4:4:4 Intra";
    case 118: return "Multiview High";
    case 128: return "Stereo High";
    }
    return "profile " + std::to_string(profileIdc);
}

std::string h264LevelName(int levelIdc)
{
    if (levelIdc == 9)
        return "1b";
    // The number holds ten times the level: 41 gives "4.1" and 10 gives "1.0".
    return std::to_string(levelIdc / 10) + "." + std::to_string(levelIdc % 10);
}
