// The tests' one way to run a whole job through the engine's entry points
// (muxCreate, muxRun, muxStatistics, muxFree) with the events recorded and
// the output written to a file or collected in memory. Header only: only the
// test programs that link the engine include it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "job/mux_create.h"
#include "mux/mux_context.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace testsupport {

struct JobRun {
    bool created = false;  // muxCreate gave a context
    long runResult = 0;    // what muxRun gave
    int errors = 0;
    int warnings = 0;
    std::int64_t packets = 0;  // written
    double transportRate = 0.0;
    std::vector<LoggedEvent> events;
    std::vector<std::uint8_t> output;  // the output's bytes, from memory or from the file

    int count(int fatal, int code) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.fatal == fatal && e.code == code;
        return n;
    }
    // The events as "F34 W40 ".
    std::string codes() const { return eventCodes(events); }
    double packetTicks() const { return 4.0608e10 / transportRate; }
};

// Hooks a job may add to the event log and the output; absent ones are the
// defaults. The progress hook gets progressUserData.
struct JobHooks {
    ProgressHook progress = nullptr;
    void* progressUserData = nullptr;
    InputReader input = nullptr;
    int sliceLength = 0;  // run in slices of this many iterations, calling muxRun again
};

namespace jobdetail {

inline void collectOutput(void* context, const std::uint8_t* data, int length, int)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), data, data + length);
}

}  // namespace jobdetail

// Runs the job. With a file name the output goes through the default writer
// into that one file (unless the transport names its own output files, then
// into those, and output stays empty); without, it is collected in memory.
inline JobRun runJob(TransportParams& transport, const std::string& file = {},
                     const JobHooks& hooks = {})
{
    JobRun r;
    EventLog log;
    const bool inMemory = file.empty() && transport.outputFiles.empty();
    MuxHookScope scope(hooks.progress, inMemory ? &jobdetail::collectOutput : nullptr,
                       &EventLog::sink, hooks.input);
    transport.eventUserData = &log;
    transport.progressUserData = hooks.progressUserData;
    if (inMemory)
        transport.outputContext = &r.output;
    else if (!file.empty())
        transport.outputFiles = {file};
    if (hooks.sliceLength > 0)
        transport.sliceLength = hooks.sliceLength;
    auto mux = muxCreate(transport);
    r.created = mux != nullptr;
    if (mux) {
        do
            r.runResult = muxRun(mux.get());
        while (hooks.sliceLength > 0 && r.runResult == 0);
        std::int64_t bytes = 0;
        muxStatistics(*mux, &bytes, &r.errors, &r.warnings);
        r.packets = bytes / kPacketSize;
        r.transportRate = mux->transportRate;
        muxFree(std::move(mux));
    }
    r.events = log.events;
    transport.eventUserData = nullptr;
    transport.progressUserData = nullptr;
    if (inMemory)
        transport.outputContext = nullptr;
    else if (!file.empty())
        r.output = readBytes(file);
    return r;
}

}  // namespace testsupport
