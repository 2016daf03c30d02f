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
    // Rewrites every PMT section on a PID (each in one packet): edit gets the
    // section without its CRC_32; section_length and the CRC follow.
    void editPmt(int pmtPid, const std::function<void(std::vector<std::uint8_t>&)>& edit)
    {
        for (std::size_t i = 0; i < count(); ++i) {
            if (pid(i) != pmtPid || !start(i))
                continue;
            std::uint8_t* p = payload(i);
            std::uint8_t* at = p + 1 + p[0];
            const std::size_t length = ((at[1] & 0x0F) << 8) | at[2];
            std::vector<std::uint8_t> section(at, at + 3 + length - 4);
            edit(section);
            const std::size_t newLength = section.size() + 4 - 3;
            section[1] = static_cast<std::uint8_t>((section[1] & 0xF0) | (newLength >> 8));
            section[2] = static_cast<std::uint8_t>(newLength);
            appendCrc(section);
            const std::uint8_t* end = packet(i) + 188;
            ASSERT_LE(at + section.size(), end);
            std::copy(section.begin(), section.end(), at);
            std::fill(at + section.size(), packet(i) + 188, 0xFF);
        }
    }
    // Inserts descriptor bytes at the front of a stream's ES_info in a PMT section.
    static void addEsDescriptor(std::vector<std::uint8_t>& s, int esPid,
                                const std::vector<std::uint8_t>& descriptor)
    {
        std::size_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
        while (i + 5 <= s.size()) {
            const std::size_t info = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
            if ((((s[i + 1] & 0x1F) << 8) | s[i + 2]) == esPid) {
                const std::size_t grown = info + descriptor.size();
                s[i + 3] = static_cast<std::uint8_t>((s[i + 3] & 0xF0) | (grown >> 8));
                s[i + 4] = static_cast<std::uint8_t>(grown);
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(i + 5), descriptor.begin(),
                         descriptor.end());
                return;
            }
            i += 5 + info;
        }
    }
    static void setStreamType(std::vector<std::uint8_t>& s, int esPid, int type)
    {
        std::size_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
        while (i + 5 <= s.size()) {
            if ((((s[i + 1] & 0x1F) << 8) | s[i + 2]) == esPid)
                s[i] = static_cast<std::uint8_t>(type);
            i += 5 + (((s[i + 3] & 0x0F) << 8) | s[i + 4]);
        }
    }
    // MPEG-2 CRC-32, the test's own: appended, the section's CRC over all is 0.
    static std::uint32_t crc32(const std::uint8_t* data, std::size_t n)
    {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= static_cast<std::uint32_t>(data[i]) << 24;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        return crc;
    }
    static void appendCrc(std::vector<std::uint8_t>& s)
    {
        const std::uint32_t crc = crc32(s.data(), s.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            s.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    // Makes packet i carry one section on a PID, after a pointer_field of 0.
    void putSection(std::size_t i, int sectionPid, const std::vector<std::uint8_t>& section)
    {
        std::uint8_t* p = packet(i);
        p[1] = static_cast<std::uint8_t>(0x40 | (sectionPid >> 8));
        p[2] = static_cast<std::uint8_t>(sectionPid);
        p[3] = 0x10;
        p[4] = 0;
        std::copy(section.begin(), section.end(), p + 5);
        std::fill(p + 5 + section.size(), p + 188, 0xFF);
    }
    // Copies packet i over the n packets after it (null packets, so the rate stays).
    void repeat(std::size_t i, int n)
    {
        for (int k = 1; k <= n; ++k)
            std::copy(packet(i), packet(i) + 188, packet(i + static_cast<std::size_t>(k)));
    }
    // Keeps the first n packets: a recording stopped at a packet boundary.
    void truncate(std::size_t n) { bytes_.resize(188 * n); }
    // Appends the first n bytes of the packet after the end: a file cut inside it.
    void appendBytes(std::size_t n)
    {
        const std::vector<std::uint8_t> head(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
        bytes_.insert(bytes_.end(), head.begin(), head.end());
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
