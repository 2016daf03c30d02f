// The PCR in one place: which node carries it and what that costs the
// carrier, when a carrier's PCR is due, the adaptation fields that carry it,
// the packet that carries nothing but a PCR, and the loop's rescue packet
// when the carrier is late.
#pragma once
#include "mux/clock_value.h"
#include "mux/mux_context.h"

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
bool pcrDue(ClockValue ref, ClockValue nextPcr, ClockValue period);
// When a PCR is due at ref, moves the carrier's PCR point on by one interval
// and marks its packet as carrying a PCR (HasPcr, written by the loop).
bool takePcr(StreamNode& node, ClockValue ref);

// Appends the PCR-only node to the stream list and returns it.
StreamNode& createPcrNode(MuxContext& mux, ProgramParams& program);
void pcrOnlyStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux);

// Bytes the adaptation field occupies after byte 3 (8), or 0 when no PCR is due.
int addPcr(MuxContext& mux, StreamNode& node, ClockValue now, PacketSpan packet, bool useNow);
// Bytes by which the adaptation field grew.
int forcePcr(MuxContext& mux, StreamNode& node, ClockValue now, PacketSpan packet);
void writePcr(PacketSpan packet, ClockValue t);
// The packet that carries a PCR and nothing else on the node's PID: header,
// a 183-byte adaptation field with PCR_flag (and the discontinuity_indicator
// the node has pending), the PCR bytes 0 for writePcr.
void writePcrOnlyPacket(PacketSpan packet, StreamNode& node, int continuityCounter);

// The loop's rescue: due when this slot is the last one before the PCR would
// be late, unless the carrier takes the slot with a PCR of its own.
bool pcrRescueDue(const MuxContext& mux);
bool carrierSendsPcrNow(const MuxContext& mux, const StreamNode& chosen);
void buildRescuePcrPacket(MuxContext& mux, PacketSpan packet);
void notePcrSent(MuxContext& mux);
