// The process-wide hooks and the slot helpers every node's step uses.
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

void setStreamPeriod(MuxContext&, StreamNode& node, int leader)
{
    node.period = clockFromTicks(kTicksPerPacketAtOneBit / node.rate);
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
