// The tests' own reader of a transport stream: every 188-byte packet split
// into its header fields, adaptation field and payload, and the 33-bit time
// stamp of a PES header. It shares no code with the engine's writers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace testsupport {

struct TsPacket {
    int pid = 0;
    bool pusi = false;
    int cc = 0;
    bool hasAdaptation = false;
    bool hasPayload = false;
    int adaptationLength = -1;
    int adaptationFlags = 0;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> raw;  // all 188 bytes
};

inline std::vector<TsPacket> readTs(const std::vector<std::uint8_t>& bytes)
{
    std::vector<TsPacket> out;
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        const std::uint8_t* p = bytes.data() + at;
        EXPECT_EQ(p[0], 0x47) << "packet " << at / 188;
        TsPacket t;
        t.raw.assign(p, p + 188);
        t.pid = ((p[1] & 0x1F) << 8) | p[2];
        t.pusi = (p[1] & 0x40) != 0;
        t.cc = p[3] & 0x0F;
        t.hasAdaptation = (p[3] & 0x20) != 0;
        t.hasPayload = (p[3] & 0x10) != 0;
        int start = 4;
        if (t.hasAdaptation) {
            t.adaptationLength = p[4];
            t.adaptationFlags = t.adaptationLength > 0 ? p[5] : 0;
            start = 5 + t.adaptationLength;
        }
        if (t.hasPayload && start < 188)
            t.payload.assign(p + start, p + 188);
        out.push_back(std::move(t));
    }
    return out;
}

// A PTS or DTS field (5 bytes, marker bits skipped), in 90 kHz units.
inline std::int64_t readStamp(const std::uint8_t* b)
{
    return (static_cast<std::int64_t>((b[0] >> 1) & 7) << 30) | (b[1] << 22) |
           ((b[2] >> 1) << 15) | (b[3] << 7) | (b[4] >> 1);
}

}  // namespace testsupport
