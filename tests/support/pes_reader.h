// The tests' own reader of the PES packets one PID carries, on top of the
// transport stream reader: each packet's header fields, its time stamps and
// the bytes it carries, so a test can compare the elementary stream and the
// times an output holds without asking the code that wrote them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/ts_reader.h"

namespace testsupport {

struct PesPacket {
    int streamId = 0;
    int pesPacketLength = 0;
    std::size_t bytesAfterLength = 0;  // until the next PES start of the PID
    int flags = 0;                     // byte 6
    int ptsDtsFlags = 0;               // 2 bits
    bool hasPts = false;
    std::int64_t pts = -1;  // 90 kHz; -1 without
    std::int64_t dts = -1;
    std::size_t packetIndex = 0;  // of the transport packet holding the header
    std::size_t esOffset = 0;     // of its first payload byte in the elementary stream
    std::vector<std::uint8_t> data;
};

// The PES packets of a PID; payload before the first PES start is not read.
inline std::vector<PesPacket> readPes(const std::vector<TsPacket>& ts, int pid)
{
    std::vector<PesPacket> out;
    std::size_t es = 0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const TsPacket& t = ts[i];
        if (t.pid != pid || t.payload.empty())
            continue;
        std::size_t from = 0;
        if (t.pusi) {
            const auto& b = t.payload;
            const bool header = b.size() >= 9 && b[0] == 0 && b[1] == 0 && b[2] == 1 &&
                                b.size() >= 9u + b[8];
            EXPECT_TRUE(header) << "packet " << i;
            if (!header)
                continue;
            PesPacket pes;
            pes.streamId = b[3];
            pes.pesPacketLength = (b[4] << 8) | b[5];
            pes.flags = b[6];
            pes.ptsDtsFlags = b[7] >> 6;
            pes.hasPts = (pes.ptsDtsFlags & 2) != 0;
            if (pes.hasPts && b.size() >= 14)
                pes.pts = readStamp(&b[9]);
            if (pes.ptsDtsFlags == 3 && b.size() >= 19)
                pes.dts = readStamp(&b[14]);
            pes.packetIndex = i;
            pes.esOffset = es;
            pes.bytesAfterLength = b.size() - 6;
            from = 9 + b[8];
            out.push_back(std::move(pes));
        } else if (!out.empty()) {
            out.back().bytesAfterLength += t.payload.size();
        }
        if (!out.empty()) {
            out.back().data.insert(out.back().data.end(), t.payload.begin() + from, t.payload.end());
            es += t.payload.size() - from;
        }
    }
    return out;
}

inline std::vector<std::uint8_t> elementaryStream(const std::vector<PesPacket>& pes)
{
    std::vector<std::uint8_t> es;
    for (const auto& p : pes)
        es.insert(es.end(), p.data.begin(), p.data.end());
    return es;
}

// The bytes a PID's PES packets carry, straight from the output bytes.
inline std::vector<std::uint8_t> carriedStream(const std::vector<std::uint8_t>& ts, int pid)
{
    return elementaryStream(readPes(readTs(ts), pid));
}

// A PID keeps its continuity counters: +1 per packet with payload, unchanged without.
inline void expectContinuity(const std::vector<TsPacket>& ts, int pid)
{
    int last = -1;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const TsPacket& t = ts[i];
        if (t.pid != pid)
            continue;
        if (last >= 0) {
            EXPECT_EQ(t.cc, t.hasPayload ? (last + 1) % 16 : last) << "packet " << i;
        }
        last = t.cc;
    }
}

}  // namespace testsupport
