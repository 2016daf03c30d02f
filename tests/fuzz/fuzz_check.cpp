// The transport stream check on any bytes: it reads them as a file, as the
// console does, and prints its report as text and as JSON. The fuzz build has
// no Qt, so the plots are not drawn here.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/ts_check.h"

namespace {

// One file per process, rewritten for every input.
const std::string& inputPath()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_check_XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0)
            std::abort();
        close(fd);
        return name;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = inputPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    static std::FILE* sink = std::fopen("/dev/null", "w");
    CheckOptions options;
    options.file = path;
    // The last byte picks the buffer rule and DVB's rules, so every choice is reached.
    if (size > 0 && (data[size - 1] & 1))
        options.ac3Buffer = (data[size - 1] & 2) ? Ac3Buffer::Dvb : Ac3Buffer::Atsc;
    options.dvb = size > 0 && (data[size - 1] & 4);
    const CheckReport report = checkTransportStream(options);
    // A report without packets is one that could not be checked.
    if ((report.status == CheckStatus::Unreadable) != (report.packets == 0 && report.error.size() > 0))
        __builtin_trap();
    printCheckReport(report, sink);
    writeCheckJson(report, sink);
    (void)checkReportText(report);
    return 0;
}
