// Any configuration the reader accepts, repaired as the editor does when it
// opens a file, is written and read back: writing it again gives the same file.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_reader.h"
#include "config/config_validate.h"
#include "config/config_writer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::unique_ptr<TransportParams> openConfig(std::string_view text)
{
    auto transport = readConfigText(text, nullptr, nullptr, nullptr, nullptr, quietConfigSink);
    if (transport)
        validateConfig(transport.get(), quietConfigSink, nullptr, true);
    return transport;
}

std::optional<std::string> saveConfig(const TransportParams& transport)
{
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&buffer, &length);
    if (!f)
        std::abort();
    const bool written = writeConfig(transport, f, quietConfigSink, nullptr);
    std::fclose(f);
    std::string text(buffer, length);
    std::free(buffer);
    if (!written)
        return std::nullopt;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto first = openConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first)
        return 0;
    const auto saved = saveConfig(*first);
    if (!saved)
        return 0;  // refused as a whole: nothing broken was written
    auto second = openConfig(*saved);
    if (!second)
        std::abort();
    const auto savedAgain = saveConfig(*second);
    if (!savedAgain || *savedAgain != *saved) {
        std::fprintf(stderr, "round trip changed the configuration:\n--- first\n%s\n--- second\n%s\n",
                     saved->c_str(), savedAgain ? savedAgain->c_str() : "(refused)");
        std::abort();
    }
    return 0;
}
