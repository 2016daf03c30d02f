// Event reporting: every problem the engine meets while it builds or runs a mux
// context is counted, formatted with its position and handed to the event sink.
// A fatal event then unwinds to the running entry point (muxCreate, muxRun).
#pragma once
#include <cstdint>
#include <string_view>

#include "mux/event_codes.h"

struct MuxContext;

// Thrown by reportEvent for a fatal event under a mux context; caught only by
// muxCreate and muxRun. The event has already been counted and shown.
struct FatalEvent {
    int code = 0;
};

enum class Severity { Warning = 0, Fatal = 1 };

inline constexpr int kNoPid = -1;

// Two components of the stream on one PID (value and PID: the PID).
inline constexpr int kFatalPidClash = eventCode(FatalCode::PidClash);
// An output file would overwrite an input of the job or its configuration file.
inline constexpr int kFatalOutputIsInput = eventCode(FatalCode::OutputIsInput);

// The single argument of a message format: a number or a text (file names).
struct EventValue {
    std::int32_t number = 0;
    const char* text = nullptr;
    EventValue(std::int32_t n = 0) : number(n) {}
    EventValue(const char* t) : text(t) {}
};

// A real value as the number of a message: fraction dropped, saturated at
// the 32-bit limits (a NaN gives the lower one).
inline std::int32_t eventNumber(double x)
{
    if (!(x > -2147483648.0))
        return INT32_MIN;
    if (x >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(x);
}

void reportEvent(MuxContext* mux, Severity severity, int code, int pid, EventValue value = {});
// The same, the severity given by the table the code belongs to.
inline void reportEvent(MuxContext* mux, FatalCode code, int pid, EventValue value = {})
{
    reportEvent(mux, Severity::Fatal, eventCode(code), pid, value);
}
inline void reportEvent(MuxContext* mux, WarningCode code, int pid, EventValue value = {})
{
    reportEvent(mux, Severity::Warning, eventCode(code), pid, value);
}

// The message formats of both tables, indexed by code; null where a code has no entry.
const char* fatalMessage(int code);
const char* warningMessage(int code);

// The default sink: "\nEvent Fatal #3\n" and the text verbatim, on standard output.
void printEvent(void* userData, int fatal, int code, const char* text);

inline constexpr std::size_t kEventTextSize = 1024;
