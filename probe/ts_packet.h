// One transport packet read in place: the header fields, the adaptation
// field's flags and PCR, and where the payload begins. Shared by the
// identification, the extractor and the check; it only reads the 188 bytes.
#pragma once
#include <cstddef>
#include <cstdint>

struct TsPacketView {
    const std::uint8_t* p;  // 188 bytes, p[0] the sync byte

    int pid() const { return ((p[1] & 0x1F) << 8) | p[2]; }
    bool transportError() const { return (p[1] & 0x80) != 0; }
    bool unitStart() const { return (p[1] & 0x40) != 0; }
    int scrambling() const { return p[3] >> 6; }
    int adaptationControl() const { return (p[3] >> 4) & 3; }
    bool hasAdaptation() const { return (p[3] & 0x20) != 0; }
    bool hasPayload() const { return (p[3] & 0x10) != 0; }
    int continuityCounter() const { return p[3] & 0x0F; }
    int adaptationLength() const { return hasAdaptation() ? p[4] : 0; }
    // adaptation_field_length stays inside the packet: 183 bytes at most,
    // 182 when a payload follows.
    bool adaptationFits() const
    {
        return !hasAdaptation() || p[4] <= (hasPayload() ? 182 : 183);
    }
    bool discontinuity() const { return hasAdaptation() && p[4] > 0 && (p[5] & 0x80); }
    bool randomAccess() const { return hasAdaptation() && p[4] > 0 && (p[5] & 0x40); }
    bool hasPcr() const { return hasAdaptation() && p[4] >= 7 && (p[5] & 0x10); }
    // program_clock_reference in 27 MHz ticks: base x 300 + extension.
    std::int64_t pcr() const
    {
        const std::int64_t base = (std::int64_t{p[6]} << 25) | (std::int64_t{p[7]} << 17) |
                                  (std::int64_t{p[8]} << 9) | (std::int64_t{p[9]} << 1) |
                                  (p[10] >> 7);
        return base * 300 + (((p[10] & 1) << 8) | p[11]);
    }
    // The first payload byte, behind the header and the adaptation field; 188
    // or more when the adaptation field claims the whole packet or more.
    std::size_t payloadStart() const { return hasAdaptation() ? 5 + std::size_t{p[4]} : 4; }
};
