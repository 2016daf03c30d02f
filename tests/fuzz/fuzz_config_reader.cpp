// The configuration reader, the validation and the listing on arbitrary bytes.
#include <cstdio>
#include <string_view>

#include "config/config_reader.h"
#include "config/config_validate.h"
#include "config/config_writer.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* devNull = std::fopen("/dev/null", "w");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ByteStringList overrides{"override.ts"};
    auto transport = readConfigText(text, nullptr, nullptr, nullptr, nullptr, quietConfigSink);
    if (transport) {
        validateConfig(transport.get(), quietConfigSink, nullptr, false);
        listConfig(*transport, devNull);
    }
    // The override lists change the file-list rules.
    transport = readConfigText(text, &overrides, &overrides, &overrides, nullptr, quietConfigSink);
    return 0;
}
