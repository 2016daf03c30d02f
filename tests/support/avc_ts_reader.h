// The tests' own reader of an H.264 video PID in a transport stream: the
// access units of its PES packets with their time stamps, the elementary
// stream they carry, and a model of the decoder's transport buffer (TB, 512
// bytes drained at Rx), multiplex buffer (MB, leaking at Rbx) and elementary
// stream buffer (EB) that tells how full MB and EB get and whether any unit
// is still arriving at its DTS.
// Packets arrive at the times the PCRs give them. It shares no code with the
// engine.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace testsupport {

struct AvcUnit {
    std::int64_t pts = 0;  // 90 kHz
    std::int64_t dts = 0;
    std::int64_t size = 0;  // elementary stream bytes of its PES packet
    bool randomAccess = false;
};

struct AvcPid {
    std::vector<AvcUnit> units;
    std::vector<std::uint8_t> es;
    std::vector<double> arrival;  // ticks of 27 MHz at which each packet of the PID begins
    std::vector<int> payload;     // elementary stream bytes of each packet
    double packetTicks = 0.0;     // one packet's time at the transport rate
};

inline std::int64_t stamp90k(const std::uint8_t* b)
{
    return (static_cast<std::int64_t>((b[0] >> 1) & 7) << 30) | (b[1] << 22) |
           ((b[2] >> 1) << 15) | (b[3] << 7) | (b[4] >> 1);
}

// The PID of the first PES packet with the given stream_id.
inline int findPesPid(const std::vector<std::uint8_t>& ts, int streamId)
{
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const std::uint8_t* p = ts.data() + at;
        if (!(p[1] & 0x40) || !(p[3] & 0x10))
            continue;
        const std::size_t s = (p[3] & 0x20) ? 5 + p[4] : 4;
        if (s + 4 <= 188 && p[s] == 0 && p[s + 1] == 0 && p[s + 2] == 1 && p[s + 3] == streamId)
            return ((p[1] & 0x1F) << 8) | p[2];
    }
    return -1;
}

inline AvcPid readAvcPid(const std::vector<std::uint8_t>& ts, int pid)
{
    AvcPid out;
    // Packet times from the first and last PCR of the stream.
    std::int64_t firstIndex = -1, lastIndex = -1;
    double firstPcr = 0.0, lastPcr = 0.0;
    const std::int64_t packets = static_cast<std::int64_t>(ts.size() / 188);
    for (std::int64_t k = 0; k < packets; ++k) {
        const std::uint8_t* p = ts.data() + k * 188;
        if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
            continue;
        const std::int64_t base = (static_cast<std::int64_t>(p[6]) << 25) | (p[7] << 17) |
                                  (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
        const double pcr = static_cast<double>(base * 300 + (((p[10] & 1) << 8) | p[11]));
        if (firstIndex < 0) {
            firstIndex = k;
            firstPcr = pcr;
        }
        lastIndex = k;
        lastPcr = pcr;
    }
    out.packetTicks = lastIndex > firstIndex
                          ? (lastPcr - firstPcr) / static_cast<double>(lastIndex - firstIndex)
                          : 0.0;
    for (std::int64_t k = 0; k < packets; ++k) {
        const std::uint8_t* p = ts.data() + k * 188;
        if ((((p[1] & 0x1F) << 8) | p[2]) != pid)
            continue;
        int s = (p[3] & 0x20) ? 5 + p[4] : 4;
        const bool rai = (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);
        if (!(p[3] & 0x10) || s >= 188) {
            out.arrival.push_back(firstPcr + static_cast<double>(k - firstIndex) * out.packetTicks);
            out.payload.push_back(0);
            continue;
        }
        if (p[1] & 0x40) {
            AvcUnit u;
            const int flags = p[s + 7] >> 6;
            u.pts = stamp90k(p + s + 9);
            u.dts = flags == 3 ? stamp90k(p + s + 14) : u.pts;
            u.randomAccess = rai;
            out.units.push_back(u);
            s += 9 + p[s + 8];
        }
        const int n = 188 - s;
        out.es.insert(out.es.end(), p + s, p + 188);
        if (!out.units.empty())
            out.units.back().size += n;
        out.arrival.push_back(firstPcr + static_cast<double>(k - firstIndex) * out.packetTicks);
        out.payload.push_back(n);
    }
    return out;
}

struct AvcBufferReport {
    double largestEb = 0.0;  // bytes
    double largestMb = 0.0;
    double largestTb = 0.0;
    int lateUnits = 0;
    std::string firstLate;
};

// TB receives each whole packet when its slot ends and drains at rx bytes
// per second, its elementary stream bytes going to MB in order; MB leaks
// into EB at rbx bytes per second while it holds any, passing on what comes
// in slower than that; each unit leaves EB at its DTS and must then be there
// whole.
inline AvcBufferReport checkAvcBuffers(const AvcPid& pid, double rx, double rbx)
{
    AvcBufferReport r;
    struct Held {
        double bytes;
        double es;
    };
    std::deque<Held> tb;
    double tbBytes = 0.0;
    double mb = 0.0;
    double delivered = 0.0;  // elementary stream bytes that reached EB
    double removed = 0.0;
    double now = pid.arrival.empty() ? 0.0 : pid.arrival.front();
    // MB over a stretch of seconds with a steady inflow of bytes per second.
    auto leak = [&](double seconds, double inflow) {
        if (inflow >= rbx) {
            mb += (inflow - rbx) * seconds;
            delivered += rbx * seconds;
        } else if (mb >= (rbx - inflow) * seconds) {
            mb -= (rbx - inflow) * seconds;
            delivered += rbx * seconds;
        } else {
            delivered += mb + inflow * seconds;
            mb = 0.0;
        }
    };
    auto drainTo = [&](double t) {
        double left = (t - now) / 27e6;  // seconds
        now = t;
        while (left > 0.0) {
            if (tb.empty()) {
                leak(left, 0.0);
                break;
            }
            // Steady while the packet at TB's head drains.
            Held& h = tb.front();
            const double seconds = std::min(left, h.bytes / rx);
            const double share = h.es / h.bytes;
            leak(seconds, rx * share);
            h.bytes -= rx * seconds;
            h.es -= rx * share * seconds;
            tbBytes -= rx * seconds;
            left -= seconds;
            if (h.bytes <= 1e-9) {
                mb += std::max(0.0, h.es);
                tb.pop_front();
            }
            r.largestMb = std::max(r.largestMb, mb);
        }
        r.largestEb = std::max(r.largestEb, delivered - removed);
    };
    std::size_t packet = 0;
    double cumulative = 0.0;
    for (std::size_t u = 0; u < pid.units.size(); ++u) {
        const double dts = static_cast<double>(pid.units[u].dts) * 300.0;
        while (packet < pid.arrival.size() && pid.arrival[packet] + pid.packetTicks <= dts) {
            drainTo(pid.arrival[packet] + pid.packetTicks);
            tb.push_back({188.0, static_cast<double>(pid.payload[packet])});
            tbBytes += 188.0;
            r.largestTb = std::max(r.largestTb, tbBytes);
            ++packet;
        }
        drainTo(std::max(dts, now));
        cumulative += static_cast<double>(pid.units[u].size);
        // The last unit's bytes may end with stuffing-free padding of the
        // packet; everything before its DTS must have arrived.
        if (delivered + 0.5 < cumulative) {
            if (r.lateUnits++ == 0)
                r.firstLate = "unit " + std::to_string(u) + " short by " +
                              std::to_string(cumulative - delivered) + " bytes";
        }
        removed += static_cast<double>(pid.units[u].size);
    }
    return r;
}

// The NAL units of a byte stream without their start codes and trailing
// zeros; access unit delimiters left out when asked.
inline std::vector<std::vector<std::uint8_t>> nalUnitsOf(const std::vector<std::uint8_t>& es,
                                                          bool withoutDelimiters)
{
    std::vector<std::vector<std::uint8_t>> units;
    std::size_t start = std::string::npos;
    auto close = [&](std::size_t end) {
        while (end > start && es[end - 1] == 0)
            --end;
        if (end > start && !(withoutDelimiters && (es[start] & 0x1F) == 9))
            units.emplace_back(es.begin() + static_cast<long>(start),
                               es.begin() + static_cast<long>(end));
    };
    for (std::size_t i = 0; i + 2 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            if (start != std::string::npos)
                close(i);
            start = i + 3;
            i += 2;
        }
    }
    if (start != std::string::npos)
        close(es.size());
    return units;
}

}  // namespace testsupport
