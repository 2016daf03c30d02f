// Transport stream identification: packet sync (188 or 204 bytes), the rate
// estimate from PCR segments, PAT and PMT section assembly and the payload
// probes of every listed stream.
#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "probe/identify_probes.h"
#include "probe/psi_section.h"
#include "probe/ts_packet.h"

namespace {

constexpr std::size_t kMinTransportBlock = 2041;
constexpr int kSyncRun = 9;  // packets after the first that must start with 0x47
constexpr std::size_t kTsHeader = 188;  // bytes looked at of every packet
constexpr std::int64_t kPcrWrap = 2576980377600LL;  // 2^33 * 300

struct TsWalk {
    const std::uint8_t* data;
    std::size_t n;
    std::size_t packetSize;

    // Calls f(packet) for each packet from the start until the sync breaks.
    template <typename F>
    void each(F f) const
    {
        for (std::size_t pos = 0; pos + packetSize <= n; pos += packetSize) {
            if (data[pos] != 0x47)
                return;
            if (!f(data + pos))
                return;
        }
    }
};

int pidOf(const std::uint8_t* p)
{
    return TsPacketView{p}.pid();
}

bool hasAdaptation(const std::uint8_t* p)
{
    return TsPacketView{p}.hasAdaptation();
}

bool hasPayload(const std::uint8_t* p)
{
    return TsPacketView{p}.hasPayload();
}

bool unitStart(const std::uint8_t* p)
{
    return TsPacketView{p}.unitStart();
}

// The first payload byte: behind the header and the adaptation field.
std::size_t payloadStart(const std::uint8_t* p)
{
    return TsPacketView{p}.payloadStart();
}

struct PcrSegment {
    bool hasFirst = false;
    bool closed = false;
    std::int64_t firstPcr = 0, lastPcr = 0;
    std::int64_t firstPacket = 0, lastPacket = 0;
};

std::int32_t estimateRate(const TsWalk& walk)
{
    std::map<int, std::vector<PcrSegment>> segments;
    std::int64_t number = 0;
    walk.each([&](const std::uint8_t* p) {
        ++number;
        const int pid = pidOf(p);
        if (pid == 0x1FFF || (pid >= 2 && pid <= 15) || !hasAdaptation(p) || p[4] == 0)
            return true;
        auto& list = segments[pid];
        if ((p[5] & 0x80) && !list.empty())
            list.back().closed = true;
        if (p[5] & 0x10) {
            const std::int64_t pcr = TsPacketView{p}.pcr();
            if (list.empty() || list.back().closed)
                list.emplace_back();
            PcrSegment& s = list.back();
            if (!s.hasFirst) {
                s.hasFirst = true;
                s.firstPcr = pcr;
                s.firstPacket = number;
            }
            s.lastPcr = pcr;
            s.lastPacket = number;
        }
        return true;
    });
    std::int64_t packets = 0;
    std::int64_t ticks = 0;
    for (const auto& [pid, list] : segments) {
        for (const PcrSegment& s : list) {
            if (!s.hasFirst)
                continue;
            packets += s.lastPacket - s.firstPacket;
            std::int64_t d = s.lastPcr - s.firstPcr;
            while (d < 0)
                d += kPcrWrap;
            while (d >= kPcrWrap)
                d -= kPcrWrap;
            ticks += d;
        }
    }
    if (packets == 0 || ticks <= 10)
        return -1;
    return fitInt32(static_cast<double>(packets) * 1504.0 / (static_cast<double>(ticks) / 27000000.0));
}

// Collects one section on pid with the shared assembler; accept tests it
// (section bytes, size held). Returns false when none was accepted. A packet
// whose adaptation field fills it ends the search, as a broken PID would.
template <typename Accept>
bool assembleSection(const TsWalk& walk, int pid, std::vector<std::uint8_t>& section,
                     std::size_t capacity, Accept accept)
{
    struct Sink : SectionSink {
        Sink(Accept& a, std::vector<std::uint8_t>& o, std::size_t c) : accept(a), out(o), capacity(c) {}
        void section(const std::vector<std::uint8_t>& bytes, std::int64_t, double) override
        {
            if (found || bytes.size() > capacity || !accept(bytes))
                return;
            out = bytes;
            found = true;
        }
        void sectionProblem(SectionProblem, int, int, std::int64_t, double) override {}
        Accept& accept;
        std::vector<std::uint8_t>& out;
        std::size_t capacity;
        bool found = false;
    } sink(accept, section, capacity);
    section.clear();
    SectionAssembler assembler;
    walk.each([&](const std::uint8_t* p) {
        if (pidOf(p) != pid || !hasPayload(p))
            return true;
        const std::size_t h = payloadStart(p);
        if (h >= kTsHeader)
            return false;
        assembler.feed(p + h, kTsHeader - h, unitStart(p), 0, 0.0, sink);
        return !sink.found;
    });
    return sink.found;
}

int sectionLength(const std::vector<std::uint8_t>& s)
{
    return ((s[1] & 0x0F) << 8) | s[2];
}

void readPat(const TsWalk& walk, std::vector<std::uint8_t>& section, std::size_t capacity,
             IdentifyResult& r)
{
    const bool found = assembleSection(walk, 0, section, capacity, [](const auto& s) {
        return s.size() >= 8 && (s[5] & 1);
    });
    if (!found) {
        r.transportParseStatus = kIdentNoPat;
        return;
    }
    r.transportStreamId = (section[3] << 8) | section[4];
    if (section[6] != 0 || section[7] != 0)
        r.transportParseStatus = kIdentPatTooLarge;
    const int count = (sectionLength(section) - 9) / 4;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = section.data() + 8 + 4 * i;
        auto program = std::make_unique<TsProgram>();
        program->programNumber = (e[0] << 8) | e[1];
        program->programMapPid = ((e[2] & 0x1F) << 8) | e[3];
        r.programs.push_back(std::move(program));
    }
}

void readPmt(const TsWalk& walk, std::vector<std::uint8_t>& section, std::size_t capacity,
             TsProgram& program)
{
    const int number = program.programNumber;
    const bool found = assembleSection(
        walk, program.programMapPid, section, capacity, [number](const auto& s) {
            return s.size() >= 12 && s[0] == 2 && ((s[3] << 8) | s[4]) == number && (s[5] & 1);
        });
    if (!found)
        return;
    program.pcrPid = ((section[8] & 0x1F) << 8) | section[9];
    const int infoLength = ((section[10] & 0x0F) << 8) | section[11];
    const int loopLength = sectionLength(section) - infoLength - 13;
    if (loopLength <= 0)
        return;
    // The loop ends before the CRC, inside what the section length promised.
    const std::size_t begin = 12 + static_cast<std::size_t>(infoLength);
    const std::size_t end = begin + static_cast<std::size_t>(loopLength);
    for (std::size_t e = begin; e + 5 <= end;) {
        auto stream = std::make_unique<StreamInfo>();
        stream->streamType = section[e];
        stream->pid = ((section[e + 1] & 0x1F) << 8) | section[e + 2];
        const int esInfoLength = ((section[e + 3] & 0x0F) << 8) | section[e + 4];
        program.streams.push_back(std::move(stream));
        e += 5 + static_cast<std::size_t>(esInfoLength);
    }
}

void probePayload(const TsWalk& walk, std::vector<std::uint8_t>& buffer, std::size_t capacity,
                  StreamInfo& stream)
{
    buffer.clear();
    walk.each([&](const std::uint8_t* p) {
        if (pidOf(p) != stream.pid || !hasPayload(p))
            return true;
        std::size_t h = payloadStart(p);
        if (unitStart(p)) {
            // A PES header that does not fit in the packet gives nothing.
            if (h + 8 >= kTsHeader)
                return true;
            if (stream.streamId == 0)
                stream.streamId = p[h + 3];
            h += std::size_t{p[h + 8]} + 9;
        }
        if (h < kTsHeader) {
            const std::size_t room = capacity - std::min(capacity, buffer.size());
            buffer.insert(buffer.end(), p + h, p + h + std::min(kTsHeader - h, room));
        }
        return true;
    });
    // By stream_type: MPEG audio, AAC, AC-3, DTS (0x82) and E-AC-3 (0x87) go to
    // the audio probe; private PES packets (how DVB carries AC-3, E-AC-3 and
    // DTS, and how the multiplexer writes DTS) to it before SMPTE 302M.
    const int type = stream.streamType;
    if (type == 1 || type == 2 || type == 128)
        videoProbe(buffer.data(), buffer.size(), stream.probe);
    else if (type == 0x1B)  // H.264
        h264Probe(buffer.data(), buffer.size(), stream.probe);
    else if (type == 3 || type == 4 || type == 15 || type == 129 || type == 130 || type == 135)
        audioProbe(buffer.data(), buffer.size(), stream.probe);
    else if (type == 6 && stream.streamId == 189 &&
             !audioProbe(buffer.data(), buffer.size(), stream.probe))
        smpte302mProbe(buffer.data(), buffer.size(), stream.probe);
    if (!buffer.empty() && stream.probe.contentType == 0)
        stream.probe.contentType = kContentUnknown;
}

}  // namespace

bool transportProbe(const std::uint8_t* data, std::size_t n, std::size_t bufferSize,
                    IdentifyResult& r)
{
    if (n < kMinTransportBlock)
        return false;
    std::size_t start = 0;
    std::size_t packetSize = 0;
    for (std::size_t k = 0; k <= 203 && !packetSize; ++k) {
        if (data[k] != 0x47)
            continue;
        for (std::size_t size : {std::size_t{188}, std::size_t{204}}) {
            int i = 1;
            while (i <= kSyncRun && data[k + size * i] == 0x47)
                ++i;
            if (i > kSyncRun) {
                start = k;
                packetSize = size;
                break;
            }
        }
    }
    if (!packetSize)
        return false;
    r.type = kIdentMpeg2Transport;
    r.packetSize = static_cast<std::int32_t>(packetSize);
    r.dataOffset = static_cast<std::int64_t>(start);
    const TsWalk walk{data + start, n - start, packetSize};
    r.transportRate = estimateRate(walk);
    try {
        std::vector<std::uint8_t> buffer;
        buffer.reserve(bufferSize);
        readPat(walk, buffer, bufferSize, r);
        for (auto& program : r.programs)
            readPmt(walk, buffer, bufferSize, *program);
        for (auto& program : r.programs)
            for (auto& stream : program->streams)
                probePayload(walk, buffer, bufferSize, *stream);
    } catch (const std::bad_alloc&) {
        r.transportParseStatus = kIdentNoMemory;
    }
    r.duration = durationFromRate(r.transportRate);
    return true;
}
