#include "console/quarvel_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "mux/events.h"

namespace {

// The clock is read once per this many loop rounds, so the hook costs nothing.
constexpr unsigned kCallsPerClockRead = 512;
constexpr auto kInterval = std::chrono::milliseconds(250);

ConsoleProgress* gShown = nullptr;  // the line an event must first clear

void clearLine(ConsoleProgress& p)
{
    if (!p.shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    p.shown = false;
}

int progressHook(void* userData, std::int64_t packetsWritten)
{
    auto& p = *static_cast<ConsoleProgress*>(userData);
    if (++p.calls % kCallsPerClockRead != 0)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - p.lastShown < kInterval)
        return 0;
    p.lastShown = now;
    char text[160];
    formatProgress(text, sizeof text, packetsWritten, p.expectedPackets, p.secondsPerPacket,
                   std::chrono::duration<double>(now - p.started).count());
    std::fprintf(stderr, "\r%s\033[K", text);
    std::fflush(stderr);
    p.shown = true;
    return 0;
}

// Events print on standard output as ever; a shown line goes first, so that
// on a shared terminal they do not run into it.
void eventHook(void* userData, int fatal, int code, const char* text)
{
    if (gShown)
        clearLine(*gShown);
    std::fflush(stderr);
    printEvent(userData, fatal, code, text);
    std::fflush(stdout);
}

double inputBytes(const ByteStringList& files)
{
    double total = 0.0;
    for (const auto& name : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(name, ec);
        if (!ec)
            total += static_cast<double>(size);
    }
    return total;
}

}  // namespace

std::int64_t estimatePackets(const MuxContext& mux, const TransportParams& transport)
{
    if (mux.packetLimit > 0)
        return mux.packetLimit;
    if (!transport.program || !(mux.transportRate > 0.0))
        return 0;
    // The longest stream sets the length: its bytes at its own rate, which
    // the node's rate gives with the packet overhead taken off.
    double seconds = 0.0;
    auto stream = [&](int pid, const ByteStringList& files) {
        for (const auto& node : mux.streams)
            if (node && node->kind != kKindPsi && node->pid() == pid && node->rate > 0.0)
                seconds = std::max(seconds, inputBytes(files) * 8.0 / (node->rate * 184.0 / 188.0));
    };
    for (const auto& v : transport.program->videos)
        if (v)
            stream(v->PID, v->inputFiles);
    for (const auto& a : transport.program->audios)
        if (a)
            stream(a->PID, a->inputFiles);
    return static_cast<std::int64_t>(seconds * mux.transportRate / 1504.0);
}

void formatProgress(char* text, std::size_t size, std::int64_t packets, std::int64_t expected,
                    double secondsPerPacket, double elapsed)
{
    const double output = static_cast<double>(packets) * secondsPerPacket;
    const long whole = static_cast<long>(output);
    char percent[16] = "";
    if (expected > 0)
        std::snprintf(percent, sizeof percent, "%3d%%  ",
                      static_cast<int>(std::min<std::int64_t>(99, packets * 100 / expected)));
    char speed[32] = "";
    if (elapsed > 0.0)
        std::snprintf(speed, sizeof speed, ", %.1fx", output / elapsed);
    std::snprintf(text, size, "%s%lld packets, %02ld:%02ld:%02ld.%02d output%s", percent,
                  static_cast<long long>(packets), whole / 3600, whole / 60 % 60, whole % 60,
                  static_cast<int>((output - static_cast<double>(whole)) * 100.0), speed);
}

bool startConsoleProgress(ConsoleProgress& progress, MuxContext& mux,
                          const TransportParams& transport)
{
    if (!isatty(STDERR_FILENO))
        return false;
    progress = ConsoleProgress{};
    progress.expectedPackets = estimatePackets(mux, transport);
    progress.secondsPerPacket = mux.transportRate > 0.0 ? 1504.0 / mux.transportRate : 0.0;
    progress.started = std::chrono::steady_clock::now();
    // The first line comes at the first look at the clock, however fast the job.
    progress.lastShown = progress.started - kInterval;
    mux.progressUserData = &progress;
    gShown = &progress;
    setMuxHooks(progressHook, nullptr, eventHook, nullptr);
    return true;
}

void endConsoleProgress(ConsoleProgress& progress)
{
    clearLine(progress);
    gShown = nullptr;
    setMuxHooks(nullptr, nullptr, nullptr, nullptr);
}
