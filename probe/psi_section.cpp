#include "probe/psi_section.h"

#include <algorithm>

std::uint32_t sectionCrc32(const std::uint8_t* data, std::size_t n)
{
    // Bit by bit, as the syntax defines it: the check relies on this being
    // computed apart from the multiplexer's table-driven one.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((data[i] >> bit) & 1) != 0;
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            if (in != top)
                crc ^= 0x04C11DB7u;
        }
    }
    return crc;
}

void SectionAssembler::feed(const std::uint8_t* payload, std::size_t n, bool unitStart,
                            std::int64_t packet, double time, SectionSink& sink)
{
    if (n == 0)
        return;
    if (!unitStart) {
        if (collecting_)
            bytes(payload, n, packet, time, sink);
        return;
    }
    const std::size_t pointer = payload[0];
    if (pointer + 1 > n) {
        collecting_ = false;
        sink.sectionProblem(SectionProblem::PointerBeyondPacket, static_cast<int>(pointer),
                            static_cast<int>(n) - 1, packet, time);
        return;
    }
    // The bytes before the pointed-to start end the section already begun.
    if (collecting_)
        bytes(payload + 1, pointer, packet, time, sink);
    collecting_ = false;
    bytes(payload + 1 + pointer, n - 1 - pointer, packet, time, sink);
}

void SectionAssembler::bytes(const std::uint8_t* data, std::size_t n, std::int64_t packet,
                             double time, SectionSink& sink)
{
    std::size_t pos = 0;
    const auto take = [&](std::size_t count) {
        const std::size_t k = std::min(count, n - pos);
        section_.insert(section_.end(), data + pos, data + pos + k);
        pos += k;
    };
    while (pos < n) {
        if (!collecting_) {
            if (data[pos] == 0xFF)
                return;  // stuffing to the end of the packet
            collecting_ = true;
            section_.clear();
            packet_ = packet;
            time_ = time;
        }
        if (section_.size() < 3) {
            take(3 - section_.size());
            if (section_.size() < 3)
                return;
            const int length = ((section_[1] & 0x0F) << 8) | section_[2];
            // The program-specific tables stay within 1024 bytes, others 4096.
            const int limit = section_[0] <= 0x02 ? 1021 : 4093;
            if (length > limit) {
                collecting_ = false;
                sink.sectionProblem(SectionProblem::LengthBeyondLimit, length, limit, packet_, time_);
                return;  // wait for the next section start
            }
        }
        const std::size_t wanted = 3 + (((section_[1] & 0x0F) << 8) | section_[2]);
        take(wanted - section_.size());
        if (section_.size() < wanted)
            return;
        collecting_ = false;
        sink.section(section_, packet_, time_);
    }
}
