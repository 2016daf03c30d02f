// The process-wide hooks and the slot helpers every node's step uses.
#include <algorithm>
#include <new>

#include "mux/events.h"
#include "mux/mux_context.h"

namespace {
MuxHooks gHooks{nullptr, outputWrite, printEvent, refillRing};
}  // namespace

void setMuxHooks(ProgressHook progress, OutputWriter output, EventSink event, InputReader input)
{
    gHooks.progress = progress;
    gHooks.output = output ? output : outputWrite;
    gHooks.event = event ? event : printEvent;
    gHooks.input = input ? input : refillRing;
}

const MuxHooks& muxHooks()
{
    return gHooks;
}

void consumeSlot(StreamNode& node)
{
    node.nextTime = node.deadline;
    node.deadline = clockAdd(node.nextTime, node.period);
}

ClockValue nodePeriod(double rate)
{
    // No node sends faster than the fastest transport a configuration may
    // ask for (1 Gbit/s), and none waits longer than an hour: a period of 0
    // would keep a node that gives up its slot due at the same time for
    // ever, and one beyond half the clock's range would compare as past.
    constexpr double kShortest = kTicksPerPacketAtOneBit / 1e9;
    constexpr double kLongest = 3600.0 * kTicksPerSecond;
    double ticks = kTicksPerPacketAtOneBit / rate;
    if (!(rate > 0.0) || !(ticks >= kShortest))  // also a rate that is not a number
        ticks = kShortest;
    return clockFromTicks(std::min(ticks, kLongest));
}

void setStreamPeriod(MuxContext&, StreamNode& node, int leader)
{
    node.period = nodePeriod(node.rate);
    node.nextTime = clockFromTicks(static_cast<double>(leader) * 300.0 + 1.0);
    node.deadline = clockAdd(node.nextTime, node.period);
}

void writePacket(MuxContext& mux, const std::uint8_t* data, int kind)
{
    mux.packetsWritten += 1;
    gHooks.output(mux.outputContext, data, kPacketSize, kind);
}

std::unique_ptr<StreamNode> newStreamNode()
{
    return std::make_unique<StreamNode>();
}
