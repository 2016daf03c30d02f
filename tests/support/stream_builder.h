// Byte builders for crafted transport and program streams: each field is
// written as the stream syntax names it, so a test shows what it feeds.
#pragma once
#include <cstdint>
#include <vector>

namespace identtest {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// The MPEG-2 CRC-32, computed here independently of the code under test.
inline std::uint32_t crc32(const Bytes& b)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : b) {
        crc ^= std::uint32_t{byte} << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline void appendCrc(Bytes& b)
{
    const std::uint32_t c = crc32(b);
    b.insert(b.end(), {std::uint8_t(c >> 24), std::uint8_t(c >> 16), std::uint8_t(c >> 8),
                       std::uint8_t(c)});
}

struct TsOptions {
    bool unitStart = false;
    int adaptationLength = -1;  // -1: no adaptation field
    std::uint8_t adaptationFlags = 0;
    bool payload = true;
    int cc = 0;
    std::int64_t pcr = -1;  // sets PCR_flag; needs adaptationLength >= 7
};

// One 188-byte packet; the payload is padded with 0xFF.
inline Bytes tsPacket(int pid, const Bytes& payload, const TsOptions& o = {})
{
    Bytes p;
    p.push_back(0x47);                                                // sync_byte
    p.push_back((o.unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));     // PUSI, PID
    p.push_back(pid & 0xFF);
    const int control = (o.adaptationLength >= 0 ? 0x20 : 0) | (o.payload ? 0x10 : 0);
    p.push_back(static_cast<std::uint8_t>(control | (o.cc & 0x0F)));  // adaptation_field_control, cc
    if (o.adaptationLength >= 0) {
        p.push_back(static_cast<std::uint8_t>(o.adaptationLength));  // adaptation_field_length
        if (o.adaptationLength > 0) {
            std::uint8_t flags = o.adaptationFlags;
            if (o.pcr >= 0)
                flags |= 0x10;
            p.push_back(flags);
            int written = 1;
            if (o.pcr >= 0) {
                const std::int64_t base = o.pcr / 300;
                const int ext = static_cast<int>(o.pcr % 300);
                p.push_back(std::uint8_t(base >> 25));
                p.push_back(std::uint8_t(base >> 17));
                p.push_back(std::uint8_t(base >> 9));
                p.push_back(std::uint8_t(base >> 1));
                p.push_back(std::uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8)));
                p.push_back(std::uint8_t(ext));
                written += 6;
            }
            for (; written < o.adaptationLength; ++written)
                p.push_back(0xFF);  // stuffing
        }
    }
    for (std::size_t i = 0; i < payload.size() && p.size() < 188; ++i)
        p.push_back(payload[i]);
    while (p.size() < 188)
        p.push_back(0xFF);
    return p;
}

// A PSI section: table_id, section_length from the body, then the body and
// its CRC_32. The body starts with the 16-bit table_id_extension.
inline Bytes section(int tableId, const Bytes& body)
{
    Bytes s;
    s.push_back(static_cast<std::uint8_t>(tableId));
    const int length = static_cast<int>(body.size()) + 4;
    s.push_back(static_cast<std::uint8_t>(0xB0 | ((length >> 8) & 0x0F)));  // syntax, length
    s.push_back(length & 0xFF);
    append(s, body);
    appendCrc(s);
    return s;
}

// PAT body: transport_stream_id 1, version 0, current, one section.
inline Bytes patBody(const std::vector<std::pair<int, int>>& programs, int sectionNumber = 0,
                     int lastSection = 0)
{
    Bytes b = {0x00, 0x01, 0xC1, std::uint8_t(sectionNumber), std::uint8_t(lastSection)};
    for (auto [number, pid] : programs)
        b.insert(b.end(), {std::uint8_t(number >> 8), std::uint8_t(number),
                           std::uint8_t(0xE0 | (pid >> 8)), std::uint8_t(pid)});
    return b;
}

struct PmtStream {
    int streamType;
    int pid;
};

inline Bytes pmtBody(int programNumber, int pcrPid, const std::vector<PmtStream>& streams)
{
    Bytes b = {std::uint8_t(programNumber >> 8), std::uint8_t(programNumber), 0xC1, 0x00, 0x00,
               std::uint8_t(0xE0 | (pcrPid >> 8)), std::uint8_t(pcrPid),
               0xF0, 0x00};  // program_info_length 0
    for (const PmtStream& s : streams)
        b.insert(b.end(), {std::uint8_t(s.streamType), std::uint8_t(0xE0 | (s.pid >> 8)),
                           std::uint8_t(s.pid), 0xF0, 0x00});
    return b;
}

// A section behind a pointer_field of 0.
inline Bytes psiPayload(const Bytes& section)
{
    Bytes b = {0x00};
    append(b, section);
    return b;
}

// A PES packet with an MPEG-2 header without PTS; length 0 means unbounded.
inline Bytes pes(int streamId, const Bytes& payload, bool bounded = true, int headerData = 0)
{
    Bytes b = {0x00, 0x00, 0x01, std::uint8_t(streamId)};
    const int length = bounded ? 3 + headerData + static_cast<int>(payload.size()) : 0;
    b.push_back(std::uint8_t(length >> 8));  // PES_packet_length
    b.push_back(std::uint8_t(length));
    b.push_back(0x80);                          // '10', no scrambling
    b.push_back(0x00);                          // no PTS, no flags
    b.push_back(std::uint8_t(headerData));      // PES_header_data_length
    for (int i = 0; i < headerData; ++i)
        b.push_back(0xFF);
    append(b, payload);
    return b;
}

// An MPEG-2 pack header with mux_rate in units of 50 bytes/s.
inline Bytes pack2(int muxRate)
{
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01,
            std::uint8_t(muxRate >> 14), std::uint8_t(muxRate >> 6),
            std::uint8_t(((muxRate << 2) & 0xFC) | 0x03), 0xF8};
}

// An MPEG-1 pack header.
inline Bytes pack1(int muxRate)
{
    return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01,
            std::uint8_t(0x80 | (muxRate >> 15)), std::uint8_t(muxRate >> 7),
            std::uint8_t(((muxRate << 1) & 0xFE) | 0x01)};
}

// n MPEG-1 Layer II frames at 48 kHz, 128 kbit/s (384 bytes each).
inline Bytes mp2Frames(int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i) {
        Bytes f(384, std::uint8_t(0x11 * (i + 1)));
        f[0] = 0xFF;
        f[1] = 0xFD;  // MPEG-1, Layer II, no CRC
        f[2] = 0x84;  // bitrate_index 8, 48 kHz, no padding
        f[3] = 0x00;
        append(b, f);
    }
    return b;
}

// n AC-3 frames at 48 kHz, 192 kbit/s (768 bytes each), each optionally
// preceded by a 16-byte time code block.
inline Bytes ac3Frames(int n, bool timeCodes = false)
{
    Bytes b;
    for (int i = 0; i < n; ++i) {
        if (timeCodes)
            b.insert(b.end(), 16, 0x00);
        Bytes f(768, 0x55);
        f[0] = 0x0B;
        f[1] = 0x77;
        f[4] = 0x14;  // fscod 0, frmsizecod 20 (192 kbit/s)
        f[5] = 0x40;  // bsid 8
        append(b, f);
    }
    return b;
}

// A video sequence header: 720x576, aspect code 2, 25 frame/s, with
// bit_rate_value; followed by a sequence extension when profileLevel >= 0.
inline Bytes sequenceHeader(int bitRateValue, int profileLevel = -1, int bitRateExtension = 0)
{
    Bytes b = {0x00, 0x00, 0x01, 0xB3,
               0x2D, 0x02, 0x40,                        // 720, 576
               0x23,                                    // aspect 2, frame_rate_code 3
               std::uint8_t(bitRateValue >> 10), std::uint8_t(bitRateValue >> 2),
               std::uint8_t(((bitRateValue & 3) << 6) | 0x20 | 0x1F),  // marker, vbv
               0xF8};
    if (profileLevel >= 0) {
        b.insert(b.end(), {0x00, 0x00, 0x01, 0xB5,
                           std::uint8_t(0x10 | (profileLevel >> 4)),            // id 1
                           std::uint8_t(((profileLevel & 0x0F) << 4) | 0x0A),   // chroma 4:2:0
                           std::uint8_t((bitRateExtension >> 7) & 0x1F),
                           std::uint8_t(((bitRateExtension & 0x7F) << 1) | 1),
                           0x00, 0x00});
    }
    b.insert(b.end(), 16, 0x00);  // room behind the extension
    return b;
}

}  // namespace identtest
