// What the video and audio streams share in their packets: the record of a
// packet being built with its start and payload copy, the PES header with its
// 33-bit time stamps, the hold before the first packet, and the node items
// both keep in the stream node's private fields (continuity counter,
// alignment, PES flag bits, PES counters).
#pragma once
#include <cstdint>

#include "mux/clock_value.h"
#include "mux/mux_context.h"
#include "mux/packets.h"

// PES flag bits as they sit in the low nibble of PES header byte 6; kept in
// the low bits of StreamNode::pesFlags.
inline constexpr std::uint32_t kPesPriority = 0x08;
inline constexpr std::uint32_t kPesDataAlignment = 0x04;
inline constexpr std::uint32_t kPesCopyright = 0x02;
inline constexpr std::uint32_t kPesOriginal = 0x01;
inline constexpr std::uint32_t kPesFlagBitsMask = 0x0F;

// Node flag bits 25-31, private to the elementary streams.
inline constexpr int kContinuityShift = 25;
inline constexpr std::uint32_t kContinuityMask = 0x0Fu << kContinuityShift;
inline constexpr std::uint32_t kAlignmentInForce = 1u << 29;  // every PES packet starts a payload
inline constexpr std::uint32_t kRaiFlag = 1u << 30;           // random_access_indicator on I pictures

// Indexes into StreamNode::streamCounters.
inline constexpr int kAccessUnitsPerPes = 0;  // PESnau
inline constexpr int kAuCountdown = 1;        // access units left before the next PES header
inline constexpr int kPesPerTimestamp = 2;    // always 1: every PES header carries time stamps
inline constexpr int kPesCountdown = 3;       // audio: PES headers left before time stamps

// Advances the continuity counter and gives the new value (the first packet carries 1).
inline int nextContinuityCounter(StreamNode& node)
{
    const std::uint32_t cc = (((node.flags & kContinuityMask) >> kContinuityShift) + 1) & 0x0F;
    node.flags = (node.flags & ~kContinuityMask) | (cc << kContinuityShift);
    return static_cast<int>(cc);
}

// Takes back an increment for a packet that ends up without payload.
inline int undoContinuityCounter(StreamNode& node)
{
    const std::uint32_t cc = (((node.flags & kContinuityMask) >> kContinuityShift) + 15) & 0x0F;
    node.flags = (node.flags & ~kContinuityMask) | (cc << kContinuityShift);
    return static_cast<int>(cc);
}

// An elementary stream's packet while its step builds it: the bytes, and how
// many of them lie in front of the payload so far (header, adaptation field,
// PES header, room kept back for QuadByte zeros). The payload takes the rest.
struct StreamPacket {
    PacketSpan bytes;
    int used = 4;

    int room() const { return kPacketSize - used; }
    // Grows the adaptation field by n stuffing bytes, used with it (n < 1
    // adds none); what the packet holds so far moves back.
    void stuff(int n);
};

// Copies count bytes from the ring's read position into the packet behind
// what it holds so far; the read position moves past them.
void copyPayload(InputRing& ring, const StreamPacket& out, int count);

// Starts a packet of an elementary stream: the header with the node's next
// continuity_counter, then the PCR when one is due (asked at now, or at the
// node's own time) and a pending discontinuity_indicator.
inline StreamPacket startStreamPacket(MuxContext& mux, StreamNode& node, ClockValue now,
                                      PacketSpan packet, bool pcrAtNow)
{
    const int pid = node.pid();
    const int cc = nextContinuityCounter(node);
    // payload_unit_start_indicator is set with a PES header.
    writeTsHeader(packet, {.pid = pid, .continuityCounter = cc});
    StreamPacket out{packet};
    out.used += addPcr(mux, node, now, packet, pcrAtNow);
    out.used += addDiscontinuity(mux, node, packet);
    return out;
}

// A stream starts sending early enough that its decoder buffer is full
// kSendLead before the time it must be; and it holds back a unit due more
// than kMaxBufferedAhead after now.
inline constexpr double kSendLead = 0.1 * kTicksPerSecond;
inline constexpr double kMaxBufferedAhead = kTicksPerSecond;

// Holds the node until fillTicks (the time its buffer takes to fill) plus
// kSendLead before fullAt, both in ticks and not yet wrapped: a send time
// before 0 holds nothing.
void holdUntilFull(StreamNode& node, double fullAt, double fillTicks);

// The PES options of a video or audio configuration: InitDI (a discontinuity
// on the first packet), PESalign and RAI (every PES packet starts an access
// unit; data_alignment_indicator, which HDV leaves clear), RAI (the random
// access marking) and PEScopyrt.
struct PesOptions {
    int InitDI = 0;
    int PESalign = 0;
    int RAI = 0;
    int PEScopyrt = 0;
};
void applyPesOptions(StreamNode& node, const MuxContext& mux, const PesOptions& options);

// What every video node takes from its configuration alike, MPEG or H.264:
// its kind, PID, access units per PES packet and stream_id (0xE0 for Auto).
void setVideoIdentity(StreamNode& node, const VideoParams& video);

// Marks a random access point in the packet started so far: the adaptation
// field a PCR (or, without one, a flags byte) gives it, with
// random_access_indicator set.
void markRandomAccess(MuxContext& mux, StreamNode& node, ClockValue now, StreamPacket& out);

// Time stamp prefixes of the first byte.
inline constexpr std::uint8_t kPrefixPtsWithDts = 0x30;
inline constexpr std::uint8_t kPrefixPtsOnly = 0x20;
inline constexpr std::uint8_t kPrefixDts = 0x10;

// Five bytes of a 33-bit time stamp with marker bits from a time in 27 MHz ticks
// (wrapped into [0, 2^33 x 300) first, so any time gives a valid stamp).
void encodeTimeStamp(std::uint8_t* out, double ticks, std::uint8_t prefix);

// Writes the PES header at the payload start (byte 4, or behind the adaptation
// field), sets payload_unit_start_indicator and returns the header length: 19
// with PTS and DTS, 14 with PTS only, 9 without time stamps.
int writePesHeader(PacketSpan packet, double pts, double dts, bool withDts, std::uint8_t streamId,
                   int pesPacketLength, bool withTimeStamps, std::uint32_t flagBits);

// A packet held back by the decoder-buffer model: the continuity counter
// increment is taken back; with nothing but the 4-byte header (used 4) it
// becomes a null packet, which gives the slot to another node; otherwise an
// adaptation-field-only packet keeping what the field already holds (PCR,
// discontinuity_indicator).
void writeHeldPacket(StreamNode& node, PacketSpan packet, int used);
