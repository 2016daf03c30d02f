// MPEG-1 system stream and MPEG-2 program stream identification: the first
// pack header, the program stream map, and the payload of every packet
// stream (private_stream_1 substreams apart) collected for the probes.
#include <algorithm>
#include <array>
#include <new>

#include "probe/identify_probes.h"
#include "mux/psi.h"

namespace {

// Recognises a pack header, sorts packet payloads into one entry per stream, and probes each entry
// to learn what it carries. packetStreamProbe picks the type and mux rate, then parsePacketStreams
// seeds the entries from the stream map, lets scanPackets fill their buffers and runs the probes
// on them. Entries stay local until at least one payload is recognised, and a failure puts the
// fields of the shared result back to zero, so identifyBlock can go on to the next probe.
constexpr std::size_t kSubstreamHeader = 4;  // substream id and three bytes of its header

// A substreamId of -1 marks the entry for a whole stream; real substream ids are bytes from 0 to
// 255, so the two cannot collide.
std::unique_ptr<StreamInfo> newEntry(int streamType, int streamId, int substreamId)
{
    auto e = std::make_unique<StreamInfo>();
    e->streamType = streamType;
    e->streamId = streamId;
    e->substreamId = substreamId;
    return e;
}

void appendCut(StreamInfo& e, const std::uint8_t* from, std::size_t n)
{
    // Reserving the full size once keeps later appends from reallocating. The buffer never grows
    // beyond it: with 262000 bytes held, a 2000-byte payload adds 144.
    if (e.buffer.capacity() < kPacketStreamBufferSize)
        e.buffer.reserve(kPacketStreamBufferSize);
    const std::size_t room = kPacketStreamBufferSize - e.buffer.size();
    e.buffer.insert(e.buffer.end(), from, from + std::min(n, room));
}

// Reads the map's elementary stream entries; returns where scanning goes on.
std::size_t readStreamMap(const std::uint8_t* data, std::size_t n, std::size_t from,
                          std::vector<std::unique_ptr<StreamInfo>>& entries)
{
    const std::ptrdiff_t code = findStartCode(data + from, n - from, 0xBC);
    if (code < 0)
        return from;
    const std::size_t m = from + static_cast<std::size_t>(code) - 3;
    if (m + 6 > n)
        return from;
    const std::size_t mapSize = 6 + ((std::size_t{data[m + 4]} << 8) | data[m + 5]);
    // A map cut by the block end is no map.
    if (m + mapSize > n)
        return from;
    // A CRC run over the map together with its stored CRC_32 leaves 0 when intact. A damaged map
    // adds no entries, and scanning starts at the map itself, which scanPackets steps over.
    if (crc32Mpeg(data + m, mapSize) != 0)
        return m;
    const std::uint8_t* map = data + m;
    const std::size_t mapEnd = mapSize - 4;  // the CRC_32 is no entry
    if (mapEnd < 10)
        return m + mapSize;
    const std::size_t infoLength = (std::size_t{map[8]} << 8) | map[9];
    const std::size_t lengthAt = 10 + infoLength;
    if (lengthAt + 2 > mapEnd)
        return m + mapSize;
    const std::size_t esMapLength = (std::size_t{map[lengthAt]} << 8) | map[lengthAt + 1];
    const std::size_t begin = lengthAt + 2;
    // The entry list is clamped to the map, and each step adds 4 bytes plus the descriptor length.
    // With no program info and a list length of 8, begin is 12, end is 20, and entries without
    // descriptors sit at 12 and 16.
    const std::size_t end = std::min(begin + esMapLength, mapEnd);
    for (std::size_t e = begin; e + 4 <= end;) {
        entries.push_back(newEntry(map[e], map[e + 1], -1));
        e += 4 + ((std::size_t{map[e + 2]} << 8) | map[e + 3]);
    }
    return m + mapSize;
}

// The payload offset inside a packet of packetSize bytes, or packetSize
// when its header runs past the packet (an empty payload).
std::size_t payloadOffset(const std::uint8_t* pkt, std::size_t packetSize, int type)
{
    const std::uint8_t c = pkt[3];
    if (type == kIdentMpeg1System) {
        // The MPEG-1 header has no length field, so it is walked: up to 16 stuffing bytes, an
        // optional 2-byte buffer size, then 5 bytes for a PTS, 10 for PTS and DTS, or the single
        // byte 0x0F. With a buffer size and a PTS the offset goes 6, 8, 13.
        std::size_t off = 6;
        for (int i = 0; i < 16 && off < packetSize && pkt[off] == 0xFF; ++i)
            ++off;
        if (off < packetSize && (pkt[off] >> 6) == 1)
            off += 2;
        if (off >= packetSize)
            return packetSize;
        if ((pkt[off] >> 4) == 2)
            off += 5;
        else if ((pkt[off] >> 4) == 3)
            off += 10;
        else if (pkt[off] == 0x0F)
            off += 1;
        return std::min(off, packetSize);
    }
    // private_stream_2 has no optional header; its payload follows the length field directly.
    if (c == 0xBF)
        return 6;
    if (packetSize <= 8)
        return packetSize;
    // Byte 8 holds the length of the optional header fields: a value of 5 puts the payload at 14.
    return std::min(9 + std::size_t{pkt[8]}, packetSize);
}

bool keptStreamId(std::uint8_t c)
{
    return (c >= 0xC0 && c <= 0xEF) || c == 0xBD || c == 0xBF;
}

void scanPackets(const std::uint8_t* data, std::size_t n, std::size_t pos, int type,
                 std::vector<std::unique_ptr<StreamInfo>>& entries)
{
    while (pos + 6 <= n) {
        if (data[pos] != 0 || data[pos + 1] != 0 || data[pos + 2] != 1) {
            ++pos;
            continue;
        }
        const std::uint8_t c = data[pos + 3];
        // A pack header has no length field, so a fixed 12 bytes are skipped; anything left of a
        // longer one is passed byte by byte until the next start code.
        const std::size_t length = c == 0xBA ? 6 : (std::size_t{data[pos + 4]} << 8) | data[pos + 5];
        const std::size_t packetSize = 6 + length;
        // A packet cut by the block end is not collected and ends the scan.
        if (pos + packetSize > n)
            return;
        if (!keptStreamId(c)) {
            pos += packetSize;
            continue;
        }
        const std::uint8_t* pkt = data + pos;
        const std::size_t off = payloadOffset(pkt, packetSize, type);
        const std::size_t payload = packetSize - off;
        if (payload == 0) {
            // Moves one byte, not the whole packet, so start codes inside it are still found.
            ++pos;
            continue;
        }
        auto it = std::find_if(entries.begin(), entries.end(),
                               [c](const auto& e) { return e->streamId == c; });
        if (it == entries.end()) {
            entries.push_back(newEntry(0, c, -1));
            // push_back may move the vector's storage, so the iterator is taken again.
            it = entries.end() - 1;
        }
        const std::size_t before = (*it)->buffer.size();
        appendCut(**it, pkt + off, payload);
        const bool appended = (*it)->buffer.size() > before;
        // The whole payload goes to the 0xBD entry and, without its 4-byte header, to the
        // substream named by its first byte. Once the 0xBD buffer is full, its substreams stop
        // growing too.
        if (type == kIdentMpeg2Program && c == 0xBD && appended && payload > kSubstreamHeader) {
            const int sub = pkt[off];
            auto subIt = std::find_if(it, entries.end(), [sub](const auto& e) {
                return e->streamId == 0xBD && e->substreamId == sub;
            });
            if (subIt == entries.end()) {
                entries.push_back(newEntry(0, 0xBD, sub));
                subIt = entries.end() - 1;
            }
            appendCut(**subIt, pkt + off + kSubstreamHeader, payload - kSubstreamHeader);
        }
        pos += packetSize;
    }
}

bool parsePacketStreams(const std::uint8_t* data, std::size_t n, std::size_t packStart, int type,
                        IdentifyResult& r)
{
    std::vector<std::unique_ptr<StreamInfo>> entries;
    std::size_t scanFrom = packStart;
    if (type == kIdentMpeg2Program)
        scanFrom = readStreamMap(data, n, packStart, entries);
    scanPackets(data, n, scanFrom, type, entries);

    bool recognised = false;
    bool substreams = false;
    bool audioSubstream = false;
    for (auto& e : entries) {
        // An entry the map announced but no packet filled keeps content type 0, unlike one that
        // was probed in vain, which gets kContentUnknown.
        if (e->buffer.empty())
            continue;
        const int id = e->streamId;
        StreamProbe& probe = e->probe;
        if (id >= 0xE0 && id <= 0xEF) {
            // MPEG video first, as the multiplexer tells them apart.
            if (!videoProbe(e->buffer.data(), e->buffer.size(), probe)) {
                probe = StreamProbe{};
                h264Probe(e->buffer.data(), e->buffer.size(), probe);
            }
        } else if (id >= 0xC0 && id <= 0xDF) {
            audioProbe(e->buffer.data(), e->buffer.size(), probe);
        } else if (!audioProbe(e->buffer.data(), e->buffer.size(), probe)) {
            probe = StreamProbe{};
            videoProbe(e->buffer.data(), e->buffer.size(), probe);
        }
        if (probe.contentType == 0)
            probe.contentType = kContentUnknown;
        if (probe.contentType != kContentUnknown)
            recognised = true;
        if (e->substreamId >= 0) {
            substreams = true;
            // The DVD's audio substreams: AC-3, and the E-AC-3 and DTS the multiplexer takes too.
            const int t = probe.contentType;
            audioSubstream = audioSubstream || t == kContentAc3 || t == kContentEac3 || t == kContentDts;
        }
    }
    if (substreams) {
        // Both readings of private_stream_1 were collected, and one is kept. If any substream
        // proved to be AC-3, E-AC-3 or DTS, the whole-stream entry goes and all substreams stay;
        // otherwise the substreams go.
        std::erase_if(entries, [audioSubstream](const auto& e) {
            return e->streamId == 0xBD && (audioSubstream ? e->substreamId < 0 : e->substreamId >= 0);
        });
    }
    if (!recognised)
        return false;
    // The payloads were only for the probes.
    for (auto& e : entries)
        std::vector<std::uint8_t>().swap(e->buffer);
    r.packetStreams = std::move(entries);
    return true;
}

}  // namespace

bool packetStreamProbe(const std::uint8_t* data, std::size_t n, IdentifyResult& r)
{
    const std::ptrdiff_t found = findStartCode(data, n, 0xBA);
    if (found < 0)
        return false;
    // Position of the 0xBA byte itself, so the header's fields start at p + 1 and the pack at p -
    // 3.
    const std::size_t p = static_cast<std::size_t>(found);
    int type = 0;
    if (p + 8 < n && (data[p + 1] >> 4) == 2) {
        type = kIdentMpeg1System;
        // 22 bits between two marker bits, in units of 50 bytes per second, hence 400 bits. Bytes
        // 80 1B 91 give 3456 + 72 = 3528, or 1411200 bits per second.
        r.muxRate = (((data[p + 6] & 0x7F) << 15) | (data[p + 7] << 7) | (data[p + 8] >> 1)) * 400;
    } else if (p + 9 < n && (data[p + 1] >> 6) == 1) {
        type = kIdentMpeg2Program;
        // The same 22 bits, one byte later and without a leading marker. Bytes 01 89 C3 give 16384
        // + 8768 + 48 = 25200, or 10080000 bits per second. The largest value times 400 still fits
        // 32 bits.
        r.muxRate = ((data[p + 7] << 14) | (data[p + 8] << 6) | (data[p + 9] >> 2)) * 400;
    } else {
        return false;
    }
    r.type = type;
    r.dataOffset = static_cast<std::int64_t>(p - 3);
    bool parsed = false;
    try {
        parsed = parsePacketStreams(data, n, p - 3, type, r);
    } catch (const std::bad_alloc&) {
        // Running out of memory counts as not recognised, so the remaining probes still get their
        // turn.
        parsed = false;
    }
    if (!parsed) {
        r.type = 0;
        r.muxRate = 0;
        r.dataOffset = 0;
        r.duration = 0;
        r.packetStreams.clear();
        return false;
    }
    // Uses the file size noted beforehand; a mux rate of 0 gives -1.
    r.duration = durationFromRate(r.muxRate);
    return true;
}

