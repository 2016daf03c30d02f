// What every transport packet shares: the adaptation field helpers of the
// stream steps (PCR, discontinuity, stuffing), the PCR carrier's schedule, the
// PCR-only node and the null packet with its hidden bit stream.
#pragma once
#include <cstdint>
#include <string_view>

#include "mux/mux_context.h"

// The bit rate an audio carrier budgets for its PCRs: nine bytes for each,
// with a PCR in as many of its packets as the spacing rule can put one in
// (the last slot before each point of its PCR grid).
double pcrBudgetRate(const StreamNode& carrier);

void assignPcr(StreamNode& node, ProgramParams& program);
// Appends the PCR-only node to the stream list and returns it.
StreamNode& createPcrNode(MuxContext& mux, ProgramParams& program);
void pcrOnlyStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux);

// Bytes the adaptation field occupies after byte 3 (8), or 0 when no PCR is due.
int addPcr(MuxContext& mux, StreamNode& node, ClockValue now, PacketSpan packet, bool useNow);
// Bytes by which the adaptation field grew.
int forcePcr(MuxContext& mux, StreamNode& node, ClockValue now, PacketSpan packet);
// Bytes added (0 or 2).
int addDiscontinuity(MuxContext& mux, StreamNode& node, PacketSpan packet);
// Grows the adaptation field by n bytes (n >= 1), pushing the payload to the end.
void addStuffing(PacketSpan packet, int n);
void writePcr(PacketSpan packet, ClockValue t);

// The process-wide null packet template; byte 187 is set from the hidden bit stream.
const Packet& nextNullPacket(MuxContext& mux);
const Packet& nullPacketTemplate();
// Copies the version text (at most 7 bytes, no terminator) into the template.
void setNullPacketVersion(std::string_view version);

// The one source of the version the programs show and the null packets carry.
inline constexpr char kVersionText[] = "4.0.1";
