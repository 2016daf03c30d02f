// Transport packet helpers: the PCR carrier's schedule and adaptation fields,
// the PCR-only node, and the null packet with the bit stream in its last byte.
#include "mux/packets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>


namespace {

constexpr std::string_view kIdentification =
    "Veltrana Systems QUARVEL Transport Stream Multiplexer";
constexpr std::size_t kIdentificationStart = 4;
constexpr std::size_t kIdentificationSize = 53;
constexpr std::size_t kVersionStart = 57;
constexpr std::size_t kVersionSize = 7;
static_assert(kIdentification.size() <= kIdentificationSize);

constexpr Packet makeNullTemplate()
{
    Packet p{};
    writeTsHeader(p, {.pid = 0x1FFF});
    for (std::size_t i = 0; i < kIdentificationSize; ++i)
        p[kIdentificationStart + i] =
            i < kIdentification.size() ? static_cast<std::uint8_t>(kIdentification[i]) : ' ';
    for (std::size_t i = 0; i < kVersionSize; ++i)
        p[kVersionStart + i] = ' ';
    return p;
}

Packet gNullPacket = makeNullTemplate();

// The texts of the hidden bit stream, each with its terminating zero.
constexpr std::uint8_t kMarker[] = {0xFF, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF, 0x00};
constexpr char kTitle[] = "\nVeltrana Systems MPEG-2 Transport Stream ";
constexpr char kProduct[] = "Multiplexer ";
constexpr char kNotice[] = "Copyright (c) Veltrana Systems. All rights reserved.\n";
constexpr char kEmpty[] = "";

struct HiddenText {
    const std::uint8_t* bytes;
    std::size_t size;  // including the terminating zero
};

template <std::size_t N>
HiddenText hiddenText(const char (&text)[N])
{
    return {reinterpret_cast<const std::uint8_t*>(text), N};
}

const std::array<HiddenText, 7> kHiddenTexts = {
    HiddenText{kMarker, sizeof kMarker},
    hiddenText(kTitle),
    hiddenText(kProduct),
    hiddenText(kVersionText),
    hiddenText(kNotice),
    hiddenText(kEmpty),
    hiddenText(kEmpty),
};

// A factor slightly below 2^-20: an extension of exactly k ticks gives k - 1,
// and none can give 300.
constexpr double kExtensionToTicks = 9.53673861659116e-07;

bool hasAdaptationField(PacketSpan packet)
{
    return (packet[3] & 0x20) != 0;
}

}  // namespace

void assignPcr(StreamNode& node, ProgramParams& program)
{
    if (node.pid() != program.effectivePcrPid)
        return;
    program.effectivePcrPid |= 0x2000;  // taken: no later node matches
    const int pcrPer = std::max(program.PCRper, 1);
    node.pcrPeriodMs = pcrPer;
    if (program.PCRPES != 0)
        node.flags |= NodeFlag::PcrPes;
    else
        node.flags &= ~NodeFlag::PcrPes;
    node.flags |= NodeFlag::PcrCarrier | NodeFlag::PcrDiscontinuity;
    node.nextPcr = node.nextTime;
    node.pcrInterval = clockFromTicks(static_cast<double>(pcrPer) * kTicksPerMillisecond);
    // A PSI node fills its idle slots with PCR packets; its slots must come at
    // least once per PCR period.
    if ((node.flags & NodeFlag::PsiTable) && clockCompare(node.period, node.pcrInterval) > 0) {
        node.period = node.pcrInterval;
        node.rate = 1504000.0 / pcrPer;
    }
    node.rate += std::trunc(64000.0 / pcrPer);
}

double pcrBudgetRate(const StreamNode& carrier)
{
    const double interval = clockToTicks(carrier.pcrInterval);
    const double period = clockToTicks(carrier.period);
    const double spacing = std::max(interval - period, std::max(period, kTicksPerMillisecond));
    return 72.0 * kTicksPerSecond / spacing;
}

StreamNode& createPcrNode(MuxContext& mux, ProgramParams& program)
{
    std::unique_ptr<StreamNode> owned = newStreamNode();
    StreamNode& node = *owned;
    mux.streams.push_back(std::move(owned));
    node.nextTime = clockFromTicks(0.0);
    node.setPid(program.effectivePcrPid & 0x1FFF);
    assignPcr(node, program);
    node.rate = 1504000.0 / std::max(program.PCRper, 1);
    setStreamPeriod(mux, node, 0);
    node.flags |= NodeFlag::Priority;
    node.step = pcrOnlyStep;
    return node;
}

void pcrOnlyStep(StreamNode& node, ClockValue, PacketSpan packet, MuxContext&)
{
    const int pid = node.pid();
    std::fill(packet.begin(), packet.end(), 0xFF);
    writeTsHeader(packet, {.pid = pid,
                           .priority = (node.flags & NodeFlag::TransportPriority) != 0,
                           .content = PacketContent::AdaptationField});
    packet[4] = 183;  // adaptation_field_length
    packet[5] = (node.flags & NodeFlag::PcrDiscontinuity) ? 0x90 : 0x10;  // PCR_flag
    std::fill(packet.begin() + 6, packet.begin() + 12, 0x00);            // PCR, written by the loop
    node.flags &= ~NodeFlag::PcrDiscontinuity;
    node.flags |= NodeFlag::Done | NodeFlag::HasPcr;
    consumeSlot(node);
}

// A PCR is due in the last slot of the node before the next PCR point, so that
// consecutive PCRs are never more than one interval apart; the grid follows
// the PCR actually sent.
int addPcr(MuxContext&, StreamNode& node, ClockValue now, PacketSpan packet, bool useNow)
{
    node.flags &= ~NodeFlag::HasPcr;
    if (!(node.flags & NodeFlag::PcrCarrier))
        return 0;
    const ClockValue ref = useNow ? now : node.nextTime;
    const bool reached = clockCompare(ref, node.nextPcr) >= 0;
    const bool nextSlotTooLate = clockCompare(clockAdd(ref, node.period), node.nextPcr) > 0;
    if (!reached && !nextSlotTooLate)
        return 0;
    node.nextPcr = clockAdd(ref, node.pcrInterval);
    node.flags |= NodeFlag::HasPcr;
    packet[3] |= 0x20;  // adaptation_field_control: adaptation field present
    packet[4] = 7;      // adaptation_field_length
    packet[5] = 0x10;   // PCR_flag
    if (node.flags & NodeFlag::PcrDiscontinuity) {
        packet[5] = 0x90;  // discontinuity_indicator, PCR_flag
        node.flags &= ~NodeFlag::PcrDiscontinuity;
    }
    return 8;
}

int forcePcr(MuxContext& mux, StreamNode& node, ClockValue now, PacketSpan packet)
{
    if (node.flags & NodeFlag::PcrCarrier) {
        int result = 8;
        if (hasAdaptationField(packet)) {
            const int length = packet[4];
            result = 7 - length;
            // A zero-length field has no flags byte to read.
            if (length > 0 && (packet[5] & 0x80))
                node.flags |= NodeFlag::PcrDiscontinuity;  // kept for the new field
        }
        node.nextPcr = now;
        addPcr(mux, node, now, packet, true);
        return result;
    }
    if (hasAdaptationField(packet))
        return 0;
    packet[3] |= 0x20;
    packet[4] = 1;     // adaptation_field_length
    packet[5] = 0x00;  // no flags
    return 2;
}

int addDiscontinuity(MuxContext&, StreamNode& node, PacketSpan packet)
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

void addStuffing(PacketSpan packet, int n)
{
    if (n < 1)
        return;
    int length;
    if (hasAdaptationField(packet)) {
        length = std::min<int>(packet[4], 183);
        n = std::min(n, 183 - length);  // the field cannot outgrow the packet
        if (n > 0) {
            const int start = 5 + length;
            std::memmove(packet.data() + start + n, packet.data() + start,
                         static_cast<std::size_t>(183 - length - n));
            std::fill(packet.begin() + start, packet.begin() + start + n, 0xFF);
            length += n;
        }
    } else {
        n = std::min(n, 184);
        packet[3] |= 0x20;
        std::memmove(packet.data() + 4 + n, packet.data() + 4, static_cast<std::size_t>(184 - n));
        length = n - 1;
        if (n > 1)
            packet[5] = 0x00;  // no flags
        if (n > 2)
            std::fill(packet.begin() + 6, packet.begin() + 4 + n, 0xFF);
    }
    packet[4] = static_cast<std::uint8_t>(length);
    if (length >= 183)
        packet[3] &= ~0x10;  // no room left for a payload
}

void writePcr(PacketSpan packet, ClockValue t)
{
    t = clockAdd(t, ClockValue{});  // an extension past one unit carries into the base
    const std::uint64_t base =
        ((std::uint64_t{t.baseHigh} << 31) + t.baseLow) & 0x1FFFFFFFFull;  // 33 bits
    const auto ext = static_cast<std::uint32_t>(static_cast<double>(t.extension) * kExtensionToTicks);
    packet[6] = static_cast<std::uint8_t>(base >> 25);
    packet[7] = static_cast<std::uint8_t>(base >> 17);
    packet[8] = static_cast<std::uint8_t>(base >> 9);
    packet[9] = static_cast<std::uint8_t>(base >> 1);
    packet[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    packet[11] = static_cast<std::uint8_t>(ext & 0xFF);
}

const Packet& nextNullPacket(MuxContext& mux)
{
    HiddenBitState& h = mux.hidden;
    if (h.enabled) {
        if (h.textIndex < 0 || h.textIndex >= static_cast<int>(kHiddenTexts.size()))
            h.textIndex = 0;
        const HiddenText& text = kHiddenTexts[static_cast<std::size_t>(h.textIndex)];
        if (h.bytePosition < 0 || static_cast<std::size_t>(h.bytePosition) >= text.size)
            h.bytePosition = 0;
        if (h.bitNumber < 0 || h.bitNumber > 7)
            h.bitNumber = 7;
        const std::uint8_t byte = text.bytes[h.bytePosition];
        gNullPacket[187] = (byte >> h.bitNumber) & 1;
        if (--h.bitNumber < 0) {
            h.bitNumber = 7;
            if (static_cast<std::size_t>(h.bytePosition) + 1 == text.size) {
                h.bytePosition = 0;
                h.textIndex = (h.textIndex + 1) % static_cast<int>(kHiddenTexts.size());
            } else {
                h.bytePosition += 1;
            }
        }
    }
    return gNullPacket;
}

const Packet& nullPacketTemplate()
{
    return gNullPacket;
}

void setNullPacketVersion(std::string_view version)
{
    for (std::size_t i = 0; i < kVersionSize; ++i)
        gNullPacket[kVersionStart + i] =
            i < version.size() ? static_cast<std::uint8_t>(version[i]) : ' ';
}
