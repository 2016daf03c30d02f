// The mux context and its stream nodes: muxCreate (job/) turns a configuration
// into nodes (elementary streams, PSI tables, a PCR-only node), muxRun drives the
// 27 MHz packet clock and lets the due node with the smallest deadline build
// each 188-byte packet, filling the other slots with null packets.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "config/config_records.h"
#include "mux/clock_value.h"
#include "mux/file_layers.h"

inline constexpr int kPacketSize = 188;
using Packet = std::array<std::uint8_t, kPacketSize>;
using PacketSpan = std::span<std::uint8_t, kPacketSize>;

struct MuxContext;
struct StreamNode;

// Hooks, process-wide.
using ProgressHook = int (*)(void* userData, std::int64_t packetsWritten);
using OutputWriter = void (*)(void* context, const std::uint8_t* data, int length, int kind);
using EventSink = void (*)(void* userData, int fatal, int code, const char* text);
using InputReader = void (*)(InputSource& source, InputRing& ring);

struct MuxHooks {
    ProgressHook progress = nullptr;
    OutputWriter output = nullptr;
    EventSink event = nullptr;
    InputReader input = nullptr;
};
// Absent hooks install the defaults (no progress hook, outputWrite, printEvent, refillRing).
void setMuxHooks(ProgressHook progress, OutputWriter output, EventSink event, InputReader input);
namespace muxdetail {
extern MuxHooks gHooks;  // set through setMuxHooks and MuxHookScope only
}
// Read in place: the loop and the streams ask for the hooks several times per packet.
inline const MuxHooks& muxHooks()
{
    return muxdetail::gHooks;
}

// Installs a front end's hooks (absent ones: the defaults) for as long as it
// lives and then puts back the hooks that were installed before: a run, a
// test or a window's job cannot leave its hooks behind.
class MuxHookScope {
public:
    explicit MuxHookScope(ProgressHook progress = nullptr, OutputWriter output = nullptr,
                          EventSink event = nullptr, InputReader input = nullptr);
    ~MuxHookScope();
    MuxHookScope(const MuxHookScope&) = delete;
    MuxHookScope& operator=(const MuxHookScope&) = delete;

private:
    MuxHooks saved_;
};

inline constexpr int kPacketKindNull = 2;
inline constexpr int kPacketKindOther = 3;

// A node's own state: an elementary stream's record (headed by its InputSource),
// a PSI table list; a PCR-only node has none.
struct NodeState {
    virtual ~NodeState() = default;
};

using StepFunction = void (*)(StreamNode& node, ClockValue now, PacketSpan packet,
                              MuxContext& mux);

namespace NodeFlag {
inline constexpr std::uint32_t Discontinuity = 0x01;
inline constexpr std::uint32_t Priority = 0x02;
inline constexpr std::uint32_t Done = 0x04;
inline constexpr std::uint32_t Retired = 0x08;
inline constexpr std::uint32_t RepeatPeriod = 0x10;
inline constexpr std::uint32_t PsiTable = 0x20;
inline constexpr std::uint32_t HasPcr = 0x40;
inline constexpr std::uint32_t PcrCarrier = 0x80;
inline constexpr std::uint32_t PcrDiscontinuity = 0x100;
inline constexpr std::uint32_t TransportPriority = 0x400;
inline constexpr int PidShift = 11;
inline constexpr std::uint32_t PidMask = 0x1FFFu << PidShift;
inline constexpr std::uint32_t PcrPes = 1u << 24;
}  // namespace NodeFlag

inline constexpr std::uint32_t kPesHold = 0x100;  // pesFlags bit 8

inline constexpr std::uint8_t kKindPsi = 0;
inline constexpr std::uint8_t kKindVideo = 2;
inline constexpr std::uint8_t kKindAudio = 3;

struct StreamNode {
    double rate = 0.0;  // bit/s including all packet overhead
    int programNumber = 0;
    std::array<int, 4> streamCounters{};
    std::uint8_t streamId = 0;
    std::uint8_t kind = kKindPsi;
    std::uint32_t flags = 0;
    std::uint32_t pesFlags = 0;
    int pcrPeriodMs = 0;
    ClockValue nextPcr;
    ClockValue pcrInterval;
    ClockValue nextTime;
    ClockValue deadline;
    ClockValue period;
    ClockValue holdTime;
    ClockValue repeatPeriod;
    StepFunction step = nullptr;
    std::unique_ptr<NodeState> privateState;

    int pid() const { return static_cast<int>((flags & NodeFlag::PidMask) >> NodeFlag::PidShift); }
    void setPid(int pid)
    {
        flags = (flags & ~NodeFlag::PidMask) |
                ((static_cast<std::uint32_t>(pid) & 0x1FFFu) << NodeFlag::PidShift);
    }
};

// HDV: a group of pictures the video has announced, for the audio's AUX-A packets.
struct AuxTableEntry {
    std::int64_t groupStart = 0;  // ticks: the group's first display time
    std::int64_t groupEnd = 0;    // ticks: one picture period after its anchor's display time
    std::int32_t count = 0;       // the group's count value
};
inline constexpr int kAuxTableSize = 16;

// The hidden bit stream carried in byte 187 of the null packets.
struct HiddenBitState {
    int enabled = 0;
    int textIndex = 0;
    int bytePosition = 0;
    int bitNumber = 7;
};

struct MuxContext {
    OutputSink output;
    int recovery = 0;  // fatal events unwind
    int failed = 0;    // a run ended on a fatal event and cannot go on
    int warningCount = 0;
    int errorCount = 0;
    int HDVModeHD2 = 0;
    int AUXVpid = 0;
    int AUXApid = 0;
    int HDVDropFrame = 0;
    std::array<AuxTableEntry, kAuxTableSize> auxTable{};
    int auxWrite = 0;  // advanced by the video stream
    int auxRead = 0;   // advanced by the audio stream
    int sliceLength = 0;
    int sliceCounter = 0;
    int started = 0;
    ClockValue packetPeriod;
    int NoEmptyAF = 0;
    std::array<double, 3> videoAccumulators{};
    double videoDisplayStart = 0.0;  // ticks; set by the first video's set-up
    double transportRate = 0.0;
    int packetSize = kPacketSize;
    TimeCode duration;
    double framePeriod = 0.0;  // ticks per picture of the first video; 0 without video
    double frameRate = 0.0;
    std::int64_t packetLimit = 0;  // 0 = no limit
    int leader = 0;                // 90 kHz ticks
    std::vector<std::unique_ptr<StreamNode>> streams;  // PSI nodes first
    HiddenBitState hidden;
    std::int64_t resyncCounter = 0;
    int NITPID = 0;
    std::int64_t packetsWritten = 0;
    ClockValue now;
    Packet packet{};
    // The stream or PSI node that carries the PCR in its own packets (not the
    // PCR-only node), and the continuity_counter of its last packet.
    StreamNode* pcrCarrier = nullptr;
    int carrierContinuity = 0;
    // Once a PCR has been sent on the carrier's PID: its slot time plus
    // pcrLimit, when the next one would be late.
    ClockValue pcrLateAt;
    int pcrSent = 0;
    ClockValue pcrLimit;  // PCRper: the longest time between two PCRs
    int pcrRescue = 0;    // the loop sends PCR packets of its own when the carrier is late
    void* outputContext = nullptr;
    void* eventUserData = nullptr;
    void* progressUserData = nullptr;
};

// -1 after a fatal event; 0 when a slice has ended (or no context); otherwise the
// transport rate in bit/s when the run has ended.
long muxRun(MuxContext* mux);
void muxStatistics(const MuxContext& mux, std::int64_t* bytes, int* errors, int* warnings);
void muxFree(std::unique_ptr<MuxContext> mux);
// Counts and shows fatal 35 at a recovery point (muxCreate, muxRun) without unwinding.
void reportOutOfMemory(MuxContext* mux);

// Gives up the node's slot: its next slot starts at its deadline.
inline void consumeSlot(StreamNode& node)
{
    node.nextTime = node.deadline;
    node.deadline = clockAdd(node.nextTime, node.period);
}
void setStreamPeriod(MuxContext& mux, StreamNode& node, int leader);
// The period of a node sending rate bit/s (4.0608e10 / rate ticks), kept
// within what the clock can schedule: never 0, whatever the rate.
ClockValue nodePeriod(double rate);
// Writes one packet through the output writer and counts it.
inline void writePacket(MuxContext& mux, const std::uint8_t* data, int kind)
{
    mux.packetsWritten += 1;
    muxHooks().output(mux.outputContext, data, kPacketSize, kind);
}
// Allocates a node; an allocation failure is fatal 35.
std::unique_ptr<StreamNode> newStreamNode();
