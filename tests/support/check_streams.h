// Transport streams for the check's tests: the built quarvel runs a job, a
// small byte editor damages its packets, and a fault list reads as one text.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "tests/support/test_support.h"

namespace checksupport {

using testsupport::TempDir;

constexpr int kVideoPid = 0x101;
constexpr int kAudioPid = 0x102;

inline std::string faultList(const CheckReport& r)
{
    std::string s;
    for (const Fault& f : r.faults)
        s += std::string(faultKindName(f.kind)) + " " + f.buffer + " pid " + std::to_string(f.pid) +
             " packet " + std::to_string(f.firstPacket) + " x" + std::to_string(f.count) + ": " +
             f.detail + "\n";
    return s.empty() ? r.error : s;
}

// Runs the built quarvel on a job whose output is out.ts in the directory.
inline std::string mux(const TempDir& dir, const std::string& rate, const std::string& body,
                const std::string& transport = "", const std::string& name = "out.ts")
{
    const std::string config = "Transport*\nFile = " + dir.file(name) + "\nRate = " + rate + "\n" +
                               transport + "\n" + body;
    testsupport::writeFile(dir.file("job.cfg"), config);
    const auto r = testsupport::runCommand(testsupport::shellQuote(QUARVEL_BIN) + " job.cfg",
                                           dir.path().string());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir.file(name);
}

inline std::string video(const std::string& file, const std::string& extra = "")
{
    return "Video1$\nFile = " + testsupport::dataPath("video/" + file) + "\nPID = 0x101\n" + extra +
           "\n";
}

inline std::string audio(const std::string& file, const std::string& extra = "")
{
    return "Audio1$\nFile = " + testsupport::dataPath("audio/" + file) + "\nPID = 0x102\n" + extra +
           "\n";
}

// ---- A small byte editor for transport packets ----

class TsEdit {
public:
    explicit TsEdit(const std::string& file) : bytes_(testsupport::readBytes(file)) {}
    std::size_t count() const { return bytes_.size() / 188; }
    std::uint8_t* packet(std::size_t i) { return bytes_.data() + 188 * i; }
    int pid(std::size_t i) { return ((packet(i)[1] & 0x1F) << 8) | packet(i)[2]; }
    bool start(std::size_t i) { return packet(i)[1] & 0x40; }
    bool hasPcr(std::size_t i)
    {
        const std::uint8_t* p = packet(i);
        return (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10);
    }
    std::uint8_t* payload(std::size_t i)
    {
        std::uint8_t* p = packet(i);
        return (p[3] & 0x20) ? p + 5 + p[4] : p + 4;
    }
    // Whether the PES packet starting at packet i holds a group_of_pictures
    // header in its first packet: the pictures from there on are a group's.
    bool beginsGroup(std::size_t i)
    {
        const std::uint8_t* h = payload(i);
        const std::uint8_t* end = packet(i) + 188;
        for (const std::uint8_t* es = h + 9 + h[8]; es + 4 <= end; ++es)
            if (es[0] == 0 && es[1] == 0 && es[2] == 1 && es[3] == 0xB8)
                return true;
        return false;
    }
    std::vector<std::size_t> where(const std::function<bool(std::size_t)>& test)
    {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < count(); ++i)
            if (test(i))
                found.push_back(i);
        return found;
    }
    std::vector<std::size_t> pesStarts(int wanted)
    {
        return where([&](std::size_t i) { return pid(i) == wanted && start(i); });
    }
    // Adds delta (90 kHz) to the PTS and DTS of a PES header at a packet.
    void shiftStamps(std::size_t i, std::int64_t delta)
    {
        std::uint8_t* h = payload(i);
        const int flags = h[7] >> 6;
        if (flags & 2)
            writeStamp(h + 9, readStamp(h + 9) + delta);
        if (flags == 3)
            writeStamp(h + 14, readStamp(h + 14) + delta);
    }
    static std::int64_t readStamp(const std::uint8_t* b)
    {
        return (static_cast<std::int64_t>((b[0] >> 1) & 7) << 30) | (b[1] << 22) |
               ((b[2] >> 1) << 15) | (b[3] << 7) | (b[4] >> 1);
    }
    static void writeStamp(std::uint8_t* b, std::int64_t v)
    {
        v &= (std::int64_t{1} << 33) - 1;
        b[0] = static_cast<std::uint8_t>((b[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
        b[1] = static_cast<std::uint8_t>(v >> 22);
        b[2] = static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 1);
        b[3] = static_cast<std::uint8_t>(v >> 7);
        b[4] = static_cast<std::uint8_t>(((v << 1) & 0xFE) | 1);
    }
    void addToPcr(std::size_t i, std::int64_t ticks)
    {
        std::uint8_t* p = packet(i);
        std::int64_t base = (static_cast<std::int64_t>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) |
                            (p[9] << 1) | (p[10] >> 7);
        std::int64_t ext = ((p[10] & 1) << 8) | p[11];
        std::int64_t v = base * 300 + ext + ticks;
        base = v / 300;
        ext = v % 300;
        p[6] = static_cast<std::uint8_t>(base >> 25);
        p[7] = static_cast<std::uint8_t>(base >> 17);
        p[8] = static_cast<std::uint8_t>(base >> 9);
        p[9] = static_cast<std::uint8_t>(base >> 1);
        p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
        p[11] = static_cast<std::uint8_t>(ext);
    }
    void dropPcr(std::size_t i)
    {
        std::uint8_t* p = packet(i);
        p[5] &= ~0x10;
        std::fill(p + 6, p + 12, 0xFF);  // the PCR's bytes become stuffing
    }
    // Makes packet i a null packet; the PID's later counters close the gap.
    void toNull(std::size_t i)
    {
        const int was = pid(i);
        std::uint8_t* p = packet(i);
        p[1] = 0x1F;
        p[2] = 0xFF;
        p[3] = 0x10;
        for (std::size_t k = i + 1; k < count(); ++k)
            if (pid(k) == was && (packet(k)[3] & 0x10))
                packet(k)[3] = static_cast<std::uint8_t>((packet(k)[3] & 0xF0) | ((packet(k)[3] + 15) & 0x0F));
    }
    std::string save(const TempDir& dir, const std::string& name)
    {
        testsupport::writeFile(dir.file(name), std::string(bytes_.begin(), bytes_.end()));
        return dir.file(name);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace checksupport
