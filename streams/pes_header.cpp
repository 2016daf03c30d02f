// The PES header and time stamps shared by the elementary streams.
#include "streams/pes_header.h"

#include <algorithm>

#include "mux/clock_value.h"
#include "mux/packets.h"

// Builds what goes in front of elementary stream data in a transport packet, and sets the node
// fields that steer it. The used count of a StreamPacket has to cover every byte before the
// payload, because the payload copy starts there. Stuffing and random access marking update it
// themselves, while the PES header writer only returns its length. A packet that has to go without
// payload is finally rewritten as a null or adaptation-field-only packet.
void encodeTimeStamp(std::uint8_t* out, double ticks, std::uint8_t prefix)
{
    const double wrapped = wrapTicks(ticks);
    // 90 kHz units, the division done as a multiplication so that results match
    // the rest of the clock code exactly.
    const std::int64_t t = static_cast<std::int64_t>(wrapped * 0.0033333333333333335) &
                           0x1FFFFFFFFLL;
    // The 33 bits split into 18 high and 15 low ones. With prefix 0x20, t = 90000 gives hi 2 and
    // lo 24464, stored as 21 00 05 BF 21.
    const std::int64_t hi = t >> 15;
    const std::int64_t lo = t & 0x7FFF;
    out[0] = static_cast<std::uint8_t>(prefix + ((hi >> 14) & 0x0E) + 1);  // bits 32..30, marker
    out[1] = static_cast<std::uint8_t>((hi >> 7) & 0xFF);                  // bits 29..22
    out[2] = static_cast<std::uint8_t>(((hi << 1) + 1) & 0xFF);            // bits 21..15, marker
    out[3] = static_cast<std::uint8_t>(lo >> 7);                           // bits 14..7
    out[4] = static_cast<std::uint8_t>(((lo << 1) + 1) & 0xFF);            // bits 6..0, marker
}

int writePesHeader(PacketSpan packet, double pts, double dts, bool withDts, std::uint8_t streamId,
                   int pesPacketLength, bool withTimeStamps, std::uint32_t flagBits)
{
    // An adaptation field is a length byte and the bytes it counts: a length of 7 puts the PES
    // header at byte 12.
    const int start = (packet[3] & 0x20) ? 5 + packet[4] : 4;
    std::uint8_t* h = packet.data() + start;
    const int dataLength = !withTimeStamps ? 0 : withDts ? 10 : 5;
    h[0] = 0x00;  // packet_start_code_prefix
    h[1] = 0x00;
    h[2] = 0x01;
    h[3] = streamId;
    h[4] = static_cast<std::uint8_t>((pesPacketLength >> 8) & 0xFF);  // PES_packet_length
    h[5] = static_cast<std::uint8_t>(pesPacketLength & 0xFF);
    h[6] = static_cast<std::uint8_t>(0x80 | (flagBits & kPesFlagBitsMask));  // '10', scrambling 00
    h[7] = static_cast<std::uint8_t>(!withTimeStamps ? 0x00 : withDts ? 0xC0 : 0x80);  // PTS_DTS_flags
    h[8] = static_cast<std::uint8_t>(dataLength);  // PES_header_data_length
    if (withTimeStamps) {
        encodeTimeStamp(h + 9, pts, withDts ? kPrefixPtsWithDts : kPrefixPtsOnly);
        if (withDts)
            encodeTimeStamp(h + 14, dts, kPrefixDts);
    }
    packet[1] |= 0x40;  // payload_unit_start_indicator
    return 9 + dataLength;
}

void StreamPacket::stuff(int n)
{
    addStuffing(bytes, n);
    used += n;
}

// count must not exceed out.room(). used stays as it was and still marks where the payload begins.
void copyPayload(InputRing& ring, const StreamPacket& out, int count)
{
    takeRingBytes(ring, out.bytes.data() + out.used, static_cast<std::size_t>(count));
}

void holdUntilFull(StreamNode& node, double fullAt, double fillTicks)
{
    const double sendTime = fullAt - (fillTicks + kSendLead);
    // Tested before wrapping, which would turn a negative time into one near the end of the clock
    // range.
    if (sendTime > 0.0) {
        node.holdTime = clockFromTicks(wrapTicks(sendTime));
        node.pesFlags |= kPesHold;
    }
}

void setVideoIdentity(StreamNode& node, const VideoParams& video)
{
    node.kind = kKindVideo;
    node.setPid(video.PID);
    node.streamCounters[kAccessUnitsPerPes] = std::max(1, video.PESnau);
    node.streamCounters[kAuCountdown] = 0;
    node.streamCounters[kPesPerTimestamp] = 1;
    node.streamId = static_cast<std::uint8_t>(video.PESid != 0 ? video.PESid : 0xE0);
}

void applyPesOptions(StreamNode& node, const MuxContext& mux, const PesOptions& options)
{
    if (options.InitDI)
        node.flags |= NodeFlag::Discontinuity;
    const bool aligned = options.PESalign || options.RAI;
    if (aligned)
        node.flags |= kAlignmentInForce;
    if (options.RAI)
        node.flags |= kRaiFlag;
    if (options.PEScopyrt)
        node.pesFlags |= kPesCopyright;
    // HDV leaves data_alignment_indicator clear.
    if (aligned && !mux.hdv.HDVModeHD2)
        node.pesFlags |= kPesDataAlignment;
}

void markRandomAccess(MuxContext& mux, StreamNode& node, ClockValue now, StreamPacket& out)
{
    PacketSpan packet = out.bytes;
    out.used += forcePcr(mux, node, now, packet);
    if (packet[4] == 0) {
        // An empty field has no flags byte yet.
        addStuffing(packet, 1);
        // The added byte becomes the flags byte, so it starts with no flag set.
        packet[5] = 0x00;
        out.used += 1;
    }
    packet[5] |= 0x40;  // random_access_indicator
}

void writeHeldPacket(StreamNode& node, PacketSpan packet, int used)
{
    // The counter advances only for packets with payload, so the increment is reversed in both
    // outcomes; 0 goes back to 15.
    const int cc = undoContinuityCounter(node);
    if (used == 4) {
        std::copy(nullPacketTemplate().begin(), nullPacketTemplate().end(), packet.begin());
        return;
    }
    const int field = packet[4];  // the adaptation field so far: flags, PCR
    packet[3] = static_cast<std::uint8_t>(0x20 | cc);  // adaptation field only
    // Length 183 takes the field to the packet's last byte, 187. With flags and a PCR the field so
    // far has 7 bytes, so the fill starts at byte 12 and overwrites whatever followed.
    packet[4] = 183;
    std::fill(packet.begin() + 5 + field, packet.end(), 0xFF);
}
