// The private record of an H.264 video stream node: its input, the parser's
// view of the stream (parameter sets, the access unit being gathered, the
// queue of parsed units with their time stamps) and the stream's model of
// the decoder's buffers.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mux/clock_value.h"
#include "mux/file_layers.h"
#include "mux/mux_context.h"
#include "streams/avc_buffer.h"
#include "streams/h264_syntax.h"
#include "streams/nal_units.h"

inline constexpr std::size_t kAvcNoPosition = static_cast<std::size_t>(-1);
inline constexpr int kAvcQueueCapacity = 64;
inline constexpr int kAvcQueuePause = 63;
// The access unit delimiter put in front of a unit that has none: a
// four-byte start code, the NAL header and primary_pic_type with the stop bit.
inline constexpr int kAudLength = 6;

// One parsed access unit whose first byte has not been sent yet.
struct AvcAccessUnit {
    std::int64_t serial = 0;  // decode order, from 0
    std::size_t start = 0;    // ring position of its first byte
    double dts = 0.0;         // 27 MHz ticks, wrapped
    double pts = 0.0;
    bool ptsKnown = false;
    bool complete = false;    // the next unit has begun, or the input ended
    bool hasAud = false;
    int sliceTypes = 0;       // bit (1 << SliceKind) for each slice type seen
    bool randomAccess = false;
    bool pesDecided = false;
};

struct AvcQueue {
    std::array<AvcAccessUnit, kAvcQueueCapacity> entries{};
    int count = 0;

    AvcAccessUnit& operator[](std::size_t i) { return entries[i]; }
    const AvcAccessUnit& operator[](std::size_t i) const { return entries[i]; }
    void push(const AvcAccessUnit& u) { entries[static_cast<std::size_t>(count++)] = u; }
    void pop(int n)
    {
        std::copy(entries.begin() + n, entries.begin() + count, entries.begin());
        count -= n;
    }
    AvcAccessUnit* find(std::int64_t serial)
    {
        for (int i = 0; i < count; ++i)
            if (entries[static_cast<std::size_t>(i)].serial == serial)
                return &entries[static_cast<std::size_t>(i)];
        return nullptr;
    }
};

// A decoded picture waiting for its display slot, for the time stamps the
// picture order count gives when no SEI gives them.
struct AvcReorderEntry {
    std::int64_t period = 0;  // counts IDR pictures and order count resets
    std::int64_t poc = 0;
    std::int64_t serial = 0;
    double duration = 0.0;  // ticks of display
};
inline constexpr int kReorderCapacity = 40;

// Where the byte scanner stands: zeros just seen, and the NAL unit being read.
struct AvcScanner {
    int zeros = 0;                    // 0 to 3
    bool inNal = false;               // a start code has been passed
    bool typeKnown = false;           // the unit's header byte has been read
    bool decided = false;             // the unit's part in the access units is settled
    std::size_t nalStart = 0;         // ring position of its start code (with a zero_byte)
    int header = 0;
    NalHeaderBytes rbsp;
};

// The access unit being gathered.
struct AvcGathering {
    bool open = false;          // its start is known
    std::size_t start = 0;
    bool registered = false;    // its first slice is in the queue
    bool afterVcl = false;      // its primary picture's slices have begun
    h264::SliceHeader firstSlice;
    bool hasAud = false;
    bool hasSps = false;
    bool hasPps = false;
    h264::SeiTiming sei;
    std::int64_t serial = -1;   // in the queue once registered
};

// What the pre-scan collects to settle the rate and the reorder depth.
struct AvcPrescanUnit {
    double dts = 0.0;  // not wrapped
    int size = 0;
    std::int64_t period = 0;
    std::int64_t poc = 0;
};

struct AvcStreamState : NodeState {
    InputSource source;
    InputRing ring;
    // The ring the job's choices are made for: the input is read up to its
    // size less one wherever those choices could need it, otherwise only a
    // window ahead of the read position, in a smaller ring while that holds
    // what the stream must keep.
    std::size_t ringCapacity = 0;
    std::size_t releasedTo = 0;  // the large ring's free pages before it are given back
    bool inputEnded = false;  // a read was given less than it asked: the input has ended
    bool flushed = false;     // the last unit is complete and every time stamp given

    AvcScanner scan;
    AvcGathering au;
    std::array<h264::Sps, h264::kMaxSpsCount> sps{};
    std::array<h264::Pps, h264::kMaxPpsCount> pps{};
    int activeSps = -1;
    int lastSps = -1;  // the parameter set SEI messages are read with
    bool acquired = false;  // a slice was read with both its parameter sets

    // Timing.
    double tickTicks = 0.0;   // 27 MHz ticks per clock tick of the stream (a field)
    int reorderFrames = 0;
    double dtsClock = 0.0;    // the next unit's decoding time without SEI
    double firstDts = 0.0;
    bool anchorSet = false;   // hrd removal times: the last buffering period's unit
    double anchorDts = 0.0;
    bool useSeiDelays = false;
    std::int64_t serial = 0;
    h264::PocState poc;
    std::int64_t period = 0;
    std::array<AvcReorderEntry, kReorderCapacity> reorder{};
    int reorderCount = 0;
    bool displayStarted = false;
    double nextDisplay = 0.0;

    // The queue and the bytes the step may take: up to safeEnd, the first byte
    // whose access unit is not yet settled.
    AvcQueue queue;
    std::size_t safeEnd = 0;
    double aheadTicks = 0.0;  // how far ahead of its decoding time a unit may be sent
    double aheadDts = std::numeric_limits<double>::quiet_NaN();  // the front unit's, for aheadLimit
    ClockValue aheadLimit;

    // Pre-scan.
    bool prescan = false;
    std::vector<AvcPrescanUnit> prescanUnits;
    bool seiDelaysSeen = false;  // picture timing SEI with removal and output delays
    bool fieldPictures = false;
    bool firstBufferingPeriod = false;
    std::uint32_t firstInitialDelay = 0;  // 90 kHz
    bool formatChanged = false;

    // Rate and buffers.
    bool rateConfigured = false;
    std::int64_t bitRate = 0;
    AvcBuffers buffer;
    std::array<DecodeEntryTicks, 130> schedule{};
    int scheduleCount = 0;
    std::int64_t scheduleSerial = -1;  // the unit of the newest schedule entry

    // The step: bytes of an inserted delimiter still to go out.
    std::array<std::uint8_t, kAudLength> aud{};
    int audLeft = 0;
    bool pesHeaderPushed = false;
};

inline AvcStreamState& avcState(StreamNode& node)
{
    return static_cast<AvcStreamState&>(*node.privateState);
}
