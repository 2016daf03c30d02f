// The process-wide hooks, and the scope that installs a front end's hooks for a run.
#include "mux/events.h"
#include "mux/mux_context.h"

MuxHooks muxdetail::gHooks{nullptr, outputWrite, printEvent, refillRing};

using muxdetail::gHooks;

void setMuxHooks(ProgressHook progress, OutputWriter output, EventSink event, InputReader input)
{
    gHooks.progress = progress;
    gHooks.output = output ? output : outputWrite;
    gHooks.event = event ? event : printEvent;
    gHooks.input = input ? input : refillRing;
}

MuxHookScope::MuxHookScope(ProgressHook progress, OutputWriter output, EventSink event,
                           InputReader input)
    : saved_(gHooks)
{
    setMuxHooks(progress, output, event, input);
}

MuxHookScope::~MuxHookScope()
{
    gHooks = saved_;
}
