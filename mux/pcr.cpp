// The PCR: the carrier choice, when a PCR is due, the adaptation fields and
// packets that carry it, and the loop's rescue when the carrier is late.
#include "mux/pcr.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "mux/packets.h"

namespace {

constexpr int kPcrTaken = 0x2000;  // effectivePcrPid: a node has taken the PID
constexpr int kNoPcrPid = 0x1FFF;
constexpr double kRescueMinimumSlots = 4.0;

// A factor slightly below 2^-20: an extension of exactly k ticks gives k - 1,
// and none can give 300.
constexpr double kExtensionToTicks = 9.53673861659116e-07;

}  // namespace

void assignPcr(StreamNode& node, ProgramParams& program)
{
    if (node.pid() != program.effectivePcrPid)
        return;
    program.effectivePcrPid |= kPcrTaken;  // no later node matches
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
    node.rate += pcrCarrierBudget(pcrPer);
}

void placePcr(MuxContext& mux, ProgramParams& program, double& componentTotal)
{
    if ((program.effectivePcrPid & kPcrTaken) || program.effectivePcrPid == kNoPcrPid)
        return;
    for (auto& node : mux.streams) {
        const double rateBefore = node->rate;
        assignPcr(*node, program);
        if (program.effectivePcrPid & kPcrTaken) {
            // A PSI carrier's rate grows with its PCRs (and its shorter slots).
            componentTotal += node->rate - rateBefore;
            return;
        }
    }
    componentTotal += createPcrNode(mux, program).rate;
}

namespace {

// The loop sends PCR packets of its own when the carrier is late, but only
// where the PCR period spans a few transport slots: a shorter period can be
// kept by the carrier's own packets alone, and the loop's would take most
// slots. An audio carrier plans its PCR packets ahead on its own slot grid,
// for its PES lengths, and is sent up to a few slots behind that grid when
// other nodes take its slots; planning them two of its periods (at most a
// quarter of PCRper) earlier keeps them in time, so the loop hardly ever
// sends one, and the audio's rate budgets the extra PCR bytes.
void planCarrierPcrs(MuxContext& mux, StreamNode& carrier, double& componentTotal, double rate)
{
    mux.pcr.limit = carrier.pcrInterval;
    const double limit = clockToTicks(mux.pcr.limit);
    mux.pcr.rescue = limit >= kRescueMinimumSlots * kTicksPerPacketAtOneBit / rate;
    if (!mux.pcr.rescue || carrier.kind != kKindAudio)
        return;
    const double before = carrier.rate;
    carrier.rate -= pcrCarrierBudget(carrier.pcrPeriodMs);  // the budget of assignPcr
    carrier.pcrInterval =
        clockFromTicks(limit - std::min(2.0 * clockToTicks(carrier.period), limit / 4.0));
    carrier.rate += pcrBudgetRate(carrier);
    componentTotal += carrier.rate - before;
    carrier.period = nodePeriod(carrier.rate);
    carrier.deadline = clockAdd(carrier.nextTime, carrier.period);
}

}  // namespace

void choosePcrCarrier(MuxContext& mux, double& componentTotal, double rate)
{
    for (auto& node : mux.streams)
        if ((node->flags & NodeFlag::PcrCarrier) && node->step != pcrOnlyStep)
            mux.pcr.carrier = node.get();
    if (mux.pcr.carrier)
        planCarrierPcrs(mux, *mux.pcr.carrier, componentTotal, rate);
}

double pcrCarrierBudget(int pcrPeriodMs)
{
    return std::trunc(64000.0 / pcrPeriodMs);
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
    writePcrOnlyPacket(packet, node, 0);  // the PCR is written by the loop
    node.flags |= NodeFlag::Done | NodeFlag::HasPcr;
    consumeSlot(node);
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

void writePcrOnlyPacket(PacketSpan packet, StreamNode& node, int continuityCounter)
{
    std::fill(packet.begin(), packet.end(), 0xFF);
    writeTsHeader(packet, {.pid = node.pid(),
                           .priority = (node.flags & NodeFlag::TransportPriority) != 0,
                           .content = PacketContent::AdaptationField,
                           .continuityCounter = continuityCounter});
    packet[4] = 183;  // adaptation_field_length
    packet[5] = (node.flags & NodeFlag::PcrDiscontinuity) ? 0x90 : 0x10;  // PCR_flag
    node.flags &= ~NodeFlag::PcrDiscontinuity;
    std::fill(packet.begin() + 6, packet.begin() + 12, 0x00);  // PCR
}

void notePcrSent(MuxContext& mux)
{
    mux.pcr.lateAt = clockAdd(mux.now, mux.pcr.limit);
    mux.pcr.sent = 1;
}

// A video or PSI carrier about to send puts the PCR into its own packet (its
// PCR is due from now), unless its slots are shorter than the transport's. The
// audio step plans its PCRs ahead for its PES lengths and cannot add one.
bool carrierSendsPcrNow(const MuxContext& mux, const StreamNode& chosen)
{
    return &chosen == mux.pcr.carrier && !(chosen.flags & NodeFlag::Retired) &&
           chosen.kind != kKindAudio && clockCompare(chosen.period, mux.packetPeriod) >= 0;
}

void buildRescuePcrPacket(MuxContext& mux, PacketSpan packet)
{
    StreamNode& carrier = *mux.pcr.carrier;
    // Adaptation field only: the carrier's continuity_counter stays as it was.
    writePcrOnlyPacket(packet, carrier, mux.pcr.carrierContinuity);
    // The audio step plans its PCR packets on its own grid for its PES
    // lengths; the other carriers take their next PCR from this one.
    if (carrier.kind != kKindAudio)
        carrier.nextPcr = clockAdd(mux.now, carrier.pcrInterval);
    writePcr(packet, mux.now);
    notePcrSent(mux);
}
