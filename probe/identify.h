// Identification of an input file from one block read at its start: which
// MPEG elementary, system, program or transport stream it is, its play time
// estimated from the file size and a bit rate, and for multiplexed files the
// programs and elementary streams with a probe of each payload. Plain C++: the
// window program, the console probe and the fuzz targets share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Identification codes returned by identifyFile.
inline constexpr int kIdentNotRecognised = 0;
inline constexpr int kIdentMpeg1Video = 1;
inline constexpr int kIdentMpeg2Video = 2;
inline constexpr int kIdentMpegAudio = 3;
inline constexpr int kIdentAc3Audio = 4;
inline constexpr int kIdentMpeg1System = 5;
inline constexpr int kIdentMpeg2Program = 6;
inline constexpr int kIdentMpeg2Transport = 7;
inline constexpr int kIdentUndetermined = 8;  // a text only, never returned
// Audio the multiplexer takes beyond MPEG audio and AC-3. 9 is left out so
// that these codes stay equal to their content types, where 9 means
// unrecognised bytes.
inline constexpr int kIdentAacAudio = 10;  // AAC in ADTS framing, either ID bit
inline constexpr int kIdentEac3Audio = 11;
inline constexpr int kIdentDtsAudio = 12;
inline constexpr int kIdentH264Video = 13;  // Annex B byte stream
inline constexpr int kIdentOpenError = -1;
inline constexpr int kIdentNoMemory = -2;
inline constexpr int kIdentEmpty = -3;
inline constexpr int kIdentPatTooLarge = -4;
inline constexpr int kIdentNoPat = -5;

// Content types of a probed payload (1 to 4 and 10 to 13 share the codes above).
inline constexpr int kContentNone = 0;
inline constexpr int kContentMpeg1Video = 1;
inline constexpr int kContentMpeg2Video = 2;
inline constexpr int kContentMpegAudio = 3;  // MPEG audio Layers I-III, and AAC in ADIF
inline constexpr int kContentAc3 = 4;
inline constexpr int kContentSmpte302m = 8;
inline constexpr int kContentUnknown = 9;
inline constexpr int kContentAac = 10;  // ADTS
inline constexpr int kContentEac3 = 11;
inline constexpr int kContentDts = 12;
inline constexpr int kContentH264Video = 13;

// What a code names: a video or an audio elementary stream, or a multiplexed
// file. Every caller that sorts identification codes or content types asks
// these, so that a new format is added in one place.
bool identifiesVideo(int code);       // 1, 2, 13
bool identifiesAudio(int code);       // 3, 4, 10, 11, 12
bool identifiesMultiplexed(int code); // 5, 6, 7

// Items of identificationInfo.
inline constexpr int kInfoDuration = 0;
inline constexpr int kInfoVideoBitRate = 1;  // 1..7: video fields
inline constexpr int kInfoVideoProfile = 2;
inline constexpr int kInfoVideoLevel = 3;
inline constexpr int kInfoVideoFrameRate = 4;  // integer part
inline constexpr int kInfoVideoWidth = 5;
inline constexpr int kInfoVideoHeight = 6;
inline constexpr int kInfoVideoAspect = 7;
// H.264 only (0 for MPEG video): frame_mbs_only_flag 0, chroma_format_idc
// (0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4) and the luma bit depth.
inline constexpr int kInfoVideoInterlaced = 8;
inline constexpr int kInfoVideoChromaFormat = 9;
inline constexpr int kInfoVideoBitDepth = 10;
inline constexpr int kInfoAudioLayer = 17;
inline constexpr int kInfoAudioSamplingRate = 18;
inline constexpr int kInfoAudioBitRate = 19;
inline constexpr int kInfoAudioVariableRate = 20;
inline constexpr int kInfoAudioChannels = 22;
inline constexpr int kInfoAudioChannelId = 23;
inline constexpr int kInfoAudioBitsPerSample = 24;
inline constexpr int kInfoMuxRate = 33;  // muxRate (5, 6) or transportRate (7)
inline constexpr int kInfoPsStreamType = 38;
inline constexpr int kInfoPsStreamId = 39;
inline constexpr int kInfoPsSubstreamId = 85;
inline constexpr int kInfoPacketSize = 49;
inline constexpr int kInfoTransportStreamId = 50;
inline constexpr int kInfoProgramNumber = 51;
inline constexpr int kInfoProgramMapPid = 52;
inline constexpr int kInfoPcrPid = 53;
inline constexpr int kInfoStreamType = 54;
inline constexpr int kInfoStreamId = 55;
inline constexpr int kInfoStreamPid = 56;
inline constexpr int kInfoContentType = 64;
inline constexpr int kInfoStreamVideoBase = 64;  // 65..74: video fields 1..10
inline constexpr int kInfoStreamLayer = 81;
inline constexpr int kInfoStreamSamplingRate = 82;
inline constexpr int kInfoStreamBitRate = 83;
inline constexpr int kInfoStreamChannels = 86;
inline constexpr int kInfoStreamChannelId = 87;
inline constexpr int kInfoStreamBitsPerSample = 88;

// Block sizes the callers read: the main window and the run estimate, and the
// Demux window.
inline constexpr std::size_t kIdentifyBlockSize = 102400;
inline constexpr std::size_t kDemuxBlockSize = 2097152;

// Payload kept per program-stream entry for probing.
inline constexpr std::size_t kPacketStreamBufferSize = 262144;

struct StreamProbe {
    std::int32_t contentType = 0;
    // video
    std::int32_t bitRate = 0;  // bits per second; the audio bit rate too
    std::int32_t profile = 0;
    std::int32_t level = 0;
    double frameRate = 0;
    std::int32_t horizontalSize = 0;
    std::int32_t verticalSize = 0;
    std::int32_t aspectRatio = 0;  // MPEG video only
    // H.264 only
    std::int32_t interlaced = 0;    // 1: field or frame/field adaptive coding
    std::int32_t chromaFormat = 0;  // chroma_format_idc
    std::int32_t bitDepth = 0;      // luma
    std::int32_t bitDepthChroma = 0;
    bool bitRateMeasured = false;   // over the block, not the HRD's
    // audio
    std::int32_t layer = 0;
    std::int32_t samplingRate = 0;  // Hz, -1 unknown
    std::int32_t variableRate = 0;  // the ADIF bitstream_type
    std::int32_t channels = 0;      // SMPTE 302M only, like the next two
    std::int32_t channelId = 0;
    std::int32_t bitsPerSample = 0;
};

struct StreamInfo {
    std::int32_t streamType = 0;
    std::int32_t streamId = 0;
    std::int32_t pid = 0;          // transport stream
    std::int32_t substreamId = -1;  // program stream: private_stream_1 substream
    std::vector<std::uint8_t> buffer;  // program stream payload for probing
    StreamProbe probe;
};

struct TsProgram {
    std::int32_t programNumber = 0;
    std::int32_t programMapPid = 0;
    std::int32_t pcrPid = 0;
    std::vector<std::unique_ptr<StreamInfo>> streams;
};

struct IdentifyResult {
    std::int32_t type = 0;
    std::int32_t duration = 0;  // seconds, -1 unknown
    std::int32_t packetSize = 0;
    std::int32_t transportStreamId = 0;
    std::int32_t transportRate = 0;  // bits per second, -1 unknown
    std::vector<std::unique_ptr<TsProgram>> programs;
    std::int32_t muxRate = 0;
    std::vector<std::unique_ptr<StreamInfo>> packetStreams;
    StreamProbe audio;
    StreamProbe video;
    // Why the transport-stream parse found less than expected: 0, or
    // kIdentNoMemory, kIdentPatTooLarge, kIdentNoPat. The code stays 7.
    std::int32_t transportParseStatus = 0;
    // Where the first transport packet or pack header lies in the file.
    std::int64_t dataOffset = 0;
};

// Looks up the file's size and keeps it for the duration estimates; -1 when
// the file's status cannot be read (the noted size then stays). With text,
// writes the size in words ("12 bytes", "98 KB", "3 MB").
int noteFileSize(const std::string& path, std::string* text = nullptr);
// The noted size, and a way to set it for in-memory identification.
std::int64_t notedFileSize();
void setNotedFileSize(std::int64_t size);

// Reads up to bufferSize bytes from the start of the file once and identifies
// them; fills the process-wide result.
int identifyFile(const std::string& path, std::size_t bufferSize);
// The same on a block already in memory (never read past data + n); sections
// and payloads are assembled in a buffer of sectionBufferSize bytes, the
// block size identifyFile would have used.
int identifyBlock(const std::uint8_t* data, std::size_t n, std::size_t sectionBufferSize);

std::string identificationText(int code);
std::int32_t identificationInfo(int item, int program, int stream);
std::string streamTypeName(int contentType, int layer, int streamId, int streamType);
// "High", "Main", ... for an H.264 profile_idc; "profile <n>" for one not named.
std::string h264ProfileName(int profileIdc);
// "4.1", or "1b" (level_idc 9); the level_idc of an H.264 stream as written.
std::string h264LevelName(int levelIdc);
// The noted file size played at rate bits per second, in seconds rounded;
// -1 when the rate is below 1 or the result does not fit 32 bits.
std::int32_t durationFromRate(std::int64_t rate);

// The last result, for the extraction and the console probe.
const IdentifyResult& identifyResult();
