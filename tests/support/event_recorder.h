// Records the events the engine reports, for the tests that check them:
// install recordEvent as the event sink and read recordedEvents().
#pragma once
#include <string>
#include <vector>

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

}  // namespace testsupport
