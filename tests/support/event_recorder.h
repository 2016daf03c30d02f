// Records the events the engine reports, for the tests that check them:
// either install recordEvent as the event sink and read recordedEvents(), or
// point a job's eventUserData at an EventLog and install it with a HookScope.
#pragma once
#include <string>
#include <vector>

#include "mux/mux_context.h"

namespace testsupport {

struct RecordedEvent {
    void* userData = nullptr;
    int fatal = 0;
    int code = 0;
    std::string text;
};

inline std::vector<RecordedEvent>& recordedEvents()
{
    static std::vector<RecordedEvent> events;
    return events;
}

inline void recordEvent(void* userData, int fatal, int code, const char* text)
{
    recordedEvents().push_back({userData, fatal, code, text});
}

struct LoggedEvent {
    int fatal = 0;
    int code = 0;
    std::string text;
};

// The events' severities and codes as "F34 W40 ", for a test to compare or show.
inline std::string eventCodes(const std::vector<LoggedEvent>& events)
{
    std::string s;
    for (const auto& e : events)
        s += (e.fatal ? "F" : "W") + std::to_string(e.code) + " ";
    return s;
}

// Installed as the event sink; the mux context's eventUserData points at it.
struct EventLog {
    std::vector<LoggedEvent> events;

    static void sink(void* userData, int fatal, int code, const char* text)
    {
        if (userData)
            static_cast<EventLog*>(userData)->events.push_back({fatal, code, text ? text : ""});
    }
    int count(int fatal, int code) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.fatal == fatal && e.code == code;
        return n;
    }
    bool has(int fatal, int code) const { return count(fatal, code) > 0; }
    std::string codes() const { return eventCodes(events); }
};

// Installs EventLog::sink (and the given hooks) for one test and puts the
// hooks back after it.
struct HookScope : MuxHookScope {
    explicit HookScope(OutputWriter output = nullptr, InputReader input = nullptr)
        : MuxHookScope(nullptr, output, &EventLog::sink, input)
    {
    }
};

}  // namespace testsupport
