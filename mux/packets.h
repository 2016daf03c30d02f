// What every transport packet shares: the adaptation field helpers of the
// stream steps (PCR, discontinuity, stuffing), the PCR carrier's schedule, the
// PCR-only node and the null packet with its hidden bit stream.
#pragma once
#include <cstdint>
#include <string_view>

#include "mux/mux_context.h"
#include "mux/pcr.h"

// adaptation_field_control: what follows the four header bytes. Later leaves
// the field 0 for the adaptation field code to set once it knows.
enum class PacketContent : std::uint8_t {
    Later = 0,
    Payload = 1,
    AdaptationField = 2,
    AdaptationFieldAndPayload = 3,
};

// The four bytes every transport packet begins with; transport_error_indicator
// is never set.
struct TsHeader {
    int pid = 0;
    bool unitStart = false;  // payload_unit_start_indicator
    bool priority = false;   // transport_priority
    int scrambling = 0;      // transport_scrambling_control
    PacketContent content = PacketContent::Payload;
    int continuityCounter = 0;
};

constexpr void writeTsHeader(PacketSpan packet, const TsHeader& h)
{
    packet[0] = 0x47;  // sync_byte
    packet[1] = static_cast<std::uint8_t>((h.unitStart ? 0x40 : 0x00) | (h.priority ? 0x20 : 0x00) |
                                          ((h.pid >> 8) & 0x1F));
    packet[2] = static_cast<std::uint8_t>(h.pid & 0xFF);
    packet[3] = static_cast<std::uint8_t>(((h.scrambling & 0x03) << 6) |
                                          (static_cast<int>(h.content) << 4) |
                                          (h.continuityCounter & 0x0F));
}

constexpr bool hasAdaptationField(PacketSpan packet)
{
    return (packet[3] & 0x20) != 0;
}

// Bytes added (0 or 2): a pending discontinuity_indicator, asked for every packet.
inline int addDiscontinuity(MuxContext&, StreamNode& node, PacketSpan packet)
{
    if (!(node.flags & NodeFlag::Discontinuity))
        return 0;
    node.flags &= ~NodeFlag::Discontinuity;
    if (hasAdaptationField(packet)) {
        if (packet[4] > 0) {
            packet[5] |= 0x80;  // discontinuity_indicator
            return 0;
        }
        // A zero-length field gains its flags byte.
        packet[4] = 1;
        packet[5] = 0x80;
        return 1;
    }
    packet[3] |= 0x20;
    packet[4] = 1;
    packet[5] = 0x80;
    return 2;
}
// Grows the adaptation field by n bytes (n >= 1), pushing the payload to the end.
void addStuffing(PacketSpan packet, int n);

// The process-wide null packet template; byte 187 is set from the hidden bit stream.
const Packet& nextNullPacket(MuxContext& mux);
const Packet& nullPacketTemplate();
// Copies the version text (at most 7 bytes, no terminator) into the template.
void setNullPacketVersion(std::string_view version);

// The one source of the version the programs show and the null packets carry.
inline constexpr char kVersionText[] = "4.0.1";
