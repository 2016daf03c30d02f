// The mux context (its nodes are mux/stream_node.h): muxCreate (job/) turns a configuration
// into nodes (elementary streams, PSI tables, a PCR-only node), muxRun drives the
// 27 MHz packet clock and lets the due node with the smallest deadline build
// each 188-byte packet, filling the other slots with null packets.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "config/config_records.h"
#include "mux/clock_value.h"
#include "mux/file_layers.h"
#include "mux/hdv_state.h"
#include "mux/pcr.h"
#include "mux/stream_node.h"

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
    HdvState hdv;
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
    PcrState pcr;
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
// A held node gives up one slot per pass of the loop at the same now; one that
// lags whole periods behind the clock (its rate far above what it gets) would
// give up slot after slot there, as many as the lag holds. The slots it can no
// longer use go at once, leaving it less than one period behind, as a node on
// its schedule is.
inline void dropMissedSlots(StreamNode& node, ClockValue now)
{
    if (clockCompare(node.nextTime, now) > 0)
        return;
    const double lag = clockToTicks(clockNormalize(clockSub(now, node.nextTime)));
    const double period = clockToTicks(node.period);
    const double missed = period > 0.0 ? std::floor(lag / period) : 0.0;
    if (missed < 1.0)
        return;
    node.nextTime = clockAddTicks(node.nextTime, missed * period);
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
