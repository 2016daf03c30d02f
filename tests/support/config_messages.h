// Collects what the configuration code reports through its ConfigSink: pass
// captureConfigMessage as the sink and a std::vector<ConfigMessage> as its
// context.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct ConfigMessage {
    int isError = 0;
    int code = 0;
    std::string text;
    bool operator==(const ConfigMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ConfigMessage& m)
{
    return os << (m.isError ? "error " : "warning ") << m.code << " \"" << m.text << "\"";
}

inline void captureConfigMessage(void* context, int isError, int code, const char* text)
{
    static_cast<std::vector<ConfigMessage>*>(context)->push_back({isError, code, text ? text : ""});
}

}  // namespace testsupport
