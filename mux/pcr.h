// The PCR in one place: which node carries it and what that costs the
// carrier, when a carrier's PCR is due, the adaptation fields that carry it,
// the packet that carries nothing but a PCR, and the loop's rescue packet
// when the carrier is late.
#pragma once
#include "config/config_records.h"
#include "mux/clock_value.h"
#include "mux/stream_node.h"

struct MuxContext;

// The PCR's share of the mux context: which node carries it, and what the
// loop needs to know to send one of its own before it would be late.
struct PcrState {
    // The stream or PSI node that carries the PCR in its own packets (not
    // the PCR-only node), and the continuity_counter of its last packet.
    StreamNode* carrier = nullptr;
    int carrierContinuity = 0;
    // Once a PCR has been sent on the carrier's PID: its slot time plus
    // limit, when the next one would be late.
    ClockValue lateAt;
    int sent = 0;
    ClockValue limit;  // PCRper: the longest time between two PCRs
    int rescue = 0;    // the loop sends PCR packets of its own when the carrier is late
};

// Carrier choice. assignPcr makes the node on the program's effective PCR PID
// its carrier and marks the PID taken; placePcr gives the PCR to a PSI node
// on that PID or to a PCR-only node when no stream took it; choosePcrCarrier
// then records the carrier that sends the PCR in its own packets and plans
// its PCRs for a transport of rate bit/s.
void assignPcr(StreamNode& node, ProgramParams& program);
void placePcr(MuxContext& mux, ProgramParams& program, double& componentTotal);
void choosePcrCarrier(MuxContext& mux, double& componentTotal, double rate);

// The bit rate assignPcr adds to a carrier for a PCR every pcrPeriodMs.
double pcrCarrierBudget(int pcrPeriodMs);
// The bit rate an audio carrier budgets for its PCRs: nine bytes for each,
// with a PCR in as many of its packets as the spacing rule can put one in
// (the last slot before each point of its PCR grid).
double pcrBudgetRate(const StreamNode& carrier);

// A PCR is due in the last slot of a node before its next PCR point (the slot
// at ref, with the next one a period later), so that consecutive PCRs are
// never more than one interval apart.
inline bool pcrDue(ClockValue ref, ClockValue nextPcr, ClockValue period)
{
    return clockCompare(ref, nextPcr) >= 0 || clockCompare(clockAdd(ref, period), nextPcr) > 0;
}
// When a PCR is due at ref, moves the carrier's PCR point on by one interval
// and marks its packet as carrying a PCR (HasPcr, written by the loop).
inline bool takePcr(StreamNode& node, ClockValue ref)
{
    if (!pcrDue(ref, node.nextPcr, node.period))
        return false;
    node.nextPcr = clockAdd(ref, node.pcrInterval);
    node.flags |= NodeFlag::HasPcr;
    return true;
}

// Appends the PCR-only node to the stream list and returns it.
StreamNode& createPcrNode(MuxContext& mux, ProgramParams& program);
void pcrOnlyStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux);

// Bytes the adaptation field occupies after byte 3 (8), or 0 when no PCR is due.
// The grid follows the PCR actually sent. Asked for every packet of a stream.
inline int addPcr(MuxContext&, StreamNode& node, ClockValue now, PacketSpan packet, bool useNow)
{
    node.flags &= ~NodeFlag::HasPcr;
    if (!(node.flags & NodeFlag::PcrCarrier))
        return 0;
    if (!takePcr(node, useNow ? now : node.nextTime))
        return 0;
    packet[3] |= 0x20;  // adaptation_field_control: adaptation field present
    packet[4] = 7;      // adaptation_field_length
    packet[5] = 0x10;   // PCR_flag
    if (node.flags & NodeFlag::PcrDiscontinuity) {
        packet[5] = 0x90;  // discontinuity_indicator, PCR_flag
        node.flags &= ~NodeFlag::PcrDiscontinuity;
    }
    return 8;
}
// Bytes by which the adaptation field grew.
int forcePcr(MuxContext& mux, StreamNode& node, ClockValue now, PacketSpan packet);
void writePcr(PacketSpan packet, ClockValue t);
// The packet that carries a PCR and nothing else on the node's PID: header,
// a 183-byte adaptation field with PCR_flag (and the discontinuity_indicator
// the node has pending), the PCR bytes 0 for writePcr.
void writePcrOnlyPacket(PacketSpan packet, StreamNode& node, int continuityCounter);

// The loop's rescue: due when this slot is the last one before the PCR would
// be late (the next slot, at nextSlot, would be past it), unless the carrier
// takes the slot with a PCR of its own. Asked in every slot, so it stays in line.
//
// The PCR must never be more than PCRper late, whatever keeps its carrier
// from sending in time: slots taken by other nodes, a held decoder buffer, or
// a carrier that has sent its last byte while the rest of the program goes
// on. The PCR falls due one interval after the last PCR actually sent (the
// carrier's first PCR point before that). When this slot is the last one
// before it and the carrier does not take it with a PCR of its own, an
// adaptation-field-only packet on its PID carries the PCR, keeping the PID's
// continuity_counter.
inline bool pcrRescueDue(const PcrState& pcr, ClockValue nextSlot)
{
    const StreamNode* carrier = pcr.carrier;
    if (!carrier || !pcr.rescue)
        return false;
    return clockCompare(nextSlot, pcr.sent ? pcr.lateAt : carrier->nextPcr) > 0;
}
bool carrierSendsPcrNow(const MuxContext& mux, const StreamNode& chosen);
void buildRescuePcrPacket(MuxContext& mux, PacketSpan packet);
// Records a PCR sent in this slot, and when the next one would be late.
void notePcrSent(MuxContext& mux);
