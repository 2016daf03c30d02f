// The private record of a video stream node: its input, the parser's view of
// the elementary stream (sequence fields, access-unit queue) and the
// stream's decoder-buffer model with its decode schedule.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "mux/clock_value.h"
#include "mux/file_layers.h"
#include "mux/mux_context.h"
#include "streams/decode_entry.h"
#include "streams/hdv_aux.h"

// A ring position that is not set.
inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

inline constexpr int kPictureCapacity = 64;
inline constexpr int kScheduleCapacity = 130;
// The parser pauses at these counts, so the capacities are never reached.
inline constexpr int kPicturePause = 63;
inline constexpr int kSchedulePause = 128;

inline constexpr int kPictureI = 1;
inline constexpr int kPictureP = 2;
inline constexpr int kPictureB = 3;
inline constexpr int kPictureD = 4;

// bit/s: the largest bit rate of any MPEG-2 profile and level (4:2:2 profile
// at High level); a larger header value is taken as this.
inline constexpr std::int64_t kMaxVideoBitRate = 300000000;
// bytes: the largest VBV buffer of any profile and level (4:2:2 profile at
// High level); the buffer model never assumes a larger decoder buffer.
inline constexpr int kMaxVbvBytes = 5898240;

inline constexpr int kFramePicture = 3;
inline constexpr int kBottomField = 2;

// One parsed access unit whose first byte has not been sent yet.
struct PictureEntry {
    std::size_t start = 0;  // ring position of the access unit's first byte
    double pts = 0.0;       // 27 MHz ticks, wrapped
    double dts = 0.0;
    int vbvDelay = 0;
    int quadPadCount = 0;   // zero bytes to insert ahead of the picture start code
    int quadPadOffset = 0;  // where: bytes from the access unit's start
    int size = 0;           // known once the next access unit has begun
    int codingType = 0;
    bool lowDelay = false;
    bool sequenceHeader = false;  // the access unit holds a sequence header
    bool pesDecided = false;
};

// The parsed access units whose first byte has not been sent yet, oldest
// first: the parser appends, the step takes them from the front as they begin
// in its packets.
struct PictureQueue {
    std::array<PictureEntry, kPictureCapacity> entries{};
    int count = 0;

    PictureEntry& operator[](std::size_t i) { return entries[i]; }
    const PictureEntry& operator[](std::size_t i) const { return entries[i]; }
    // Appends e; the caller has made sure there is room.
    void push(const PictureEntry& e) { entries[static_cast<std::size_t>(count++)] = e; }
    // Drops the n oldest access units.
    void pop(int n)
    {
        std::copy(entries.begin() + n, entries.begin() + count, entries.begin());
        count -= n;
    }
};

// The modelled decoder buffer: the decode schedule, which the parser extends
// by each access unit it registers and drainDecodeSchedule empties as their
// decoding times come, the bytes the step has sent into the buffer, and the
// sizes the set-up works out.
struct VideoDecoderBuffer {
    std::array<DecodeEntry, kScheduleCapacity> schedule{};
    int scheduleCount = 0;
    int fullness = 0;      // bytes
    int profileLimit = 0;  // bytes: the VBV limit of the profile and level
    // bytes the model lets the decoder hold: the VBV size, capped, less one
    // packet's payload and half a millisecond at the configured rate
    int size = 0;
};

// QuadByte: zero bytes put before picture start codes so that each begins on
// a 4-byte boundary. The parser works out each picture's zeros as it meets
// its start code, the step inserts them as the packets pass.
struct QuadPadding {
    bool enabled = false;  // QuadByte
    // The zeros of the picture whose start code has been seen but which is not
    // registered yet; kept apart from the queue, which shifts meanwhile.
    int seenCount = 0;
    int seenOffset = 0;
    // Zeros the step still owes, and where they go: bytes after the first one
    // the next payload takes.
    int pending = 0;
    int pendingPos = 0;
};

// What the parser learns of the sequence from its headers and extensions;
// the set-up fills in what they left out.
struct VideoSequence {
    int frameRateCode = 0;
    bool lowDelay = false;
    bool progressiveSequence = false;
    bool profileEscape = false;
    int profile = 0;
    int level = 0;
    int horizontalSize = 0;
    int verticalSize = 0;
    int chromaFormat = 0;
    int aspectRatioInformation = 0;
    int vbvBufferSize = 0;  // units of 16 kbit
    std::int64_t bitRateValue = 0;  // units of 400 bit/s
    int recordedVbvBytes = 0;
    bool vbvKnown = false;
    int mpegVersion = -1;  // -1 unknown, 1 MPEG-1, 0 MPEG-2
};

// The picture header and coding extension of the picture being parsed.
struct VideoPictureHeader {
    int codingType = 0;
    int structure = 0;
    bool topFieldFirst = false;
    bool repeatFirstField = false;
    // The last anchor's flags, latched for the durations of the pictures after it.
    bool latchedRepeatFirstField = false;
    bool latchedTopFieldFirst = false;
    bool latchedFramePicture = false;
    bool fieldPairToggle = false;  // the first field of an anchor pair was seen
    bool sequenceHeaderSeen = false;  // since the last registered picture
    int vbvDelay = 0;
};

// Where the parser stands in the byte stream: the start-code scanner's state
// and the access unit being gathered.
struct VideoScanner {
    int state = 0;      // 0 to 2: zeros of a prefix just seen; above: a start code and its header
    int startCode = 0;  // the last start code's value
    int extensionId = 0;
    int bytesSinceStartCode = 0;
    int bytesInPicture = 0;
    std::size_t pictureStart = kNoPosition;  // ring position of the access unit's first byte
    std::size_t lastStartCodePos = 0;
};

struct VideoStreamState : NodeState {
    InputSource source;
    InputRing ring;

    VideoScanner scan;

    VideoSequence sequence;

    VideoPictureHeader picture;  // the picture being parsed

    // What the pre-scan looks for.
    bool bPicturesSeen = false;
    int firstPictureType = -1;
    int firstVbvDelay = -1;
    bool pictureDataReached = false;

    double dtsClock = 0.0;  // 27 MHz ticks: decoding time of the next picture to register

    PictureQueue pictures;
    // The oldest picture's PTS less kMaxBufferedAhead as a clock value, for
    // the PTS it was worked out from (none at first: NaN equals nothing).
    double aheadPts = std::numeric_limits<double>::quiet_NaN();
    ClockValue aheadLimit;

    // The stream's bit rate: configured, else the sequence header's.
    bool rateConfigured = false;
    // bit/s; 64-bit because a 30-bit bit_rate_value times 400 does not fit 32 bits.
    std::int64_t bitRate = 0;
    bool rateKnown = false;

    // The stream and its decoder-buffer model.
    VideoDecoderBuffer buffer;
    bool pesHeaderPushed = false;
    QuadPadding quad;

    AuxVideoState aux;  // HDV auxiliary video packets
};

inline VideoStreamState& videoState(StreamNode& node)
{
    return static_cast<VideoStreamState&>(*node.privateState);
}
