// The program specific information: PAT and PMT (and, on request, the DVB DIT
// and SIT), built once as whole sections with their CRC and cut into packets by
// the PSI nodes at the head of the stream list.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mux/mux_context.h"

struct PsiSection {
    std::uint32_t pidAndFlags = 0;  // bits 0-12 PID, bit 13 transport_priority, bit 14 one-time
    int offset = 0;                 // bytes already sent
    std::vector<std::uint8_t> data;  // table_id to the end of the CRC
    ClockValue time;                // may start when time <= now
    ClockValue period;
    int size() const { return static_cast<int>(data.size()); }
};

inline constexpr std::uint32_t kSectionPriority = 1u << 13;
inline constexpr std::uint32_t kSectionOneTime = 1u << 14;

struct ContinuityEntry {
    int pid = 0;
    int counter = 0;
};

struct PsiTableList : NodeState {
    int sent = 0;
    int count = 0;
    std::vector<std::unique_ptr<PsiSection>> sections;
    std::vector<ContinuityEntry> continuity;
};

// The PSI nodes, PAT first, to be put in front of the elementary stream nodes.
std::vector<std::unique_ptr<StreamNode>> buildPsiStreams(MuxContext& mux,
                                                         const TransportParams& transport);
void psiStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux);
// Computes the MPEG CRC_32 over length bytes and stores it in the four bytes that follow.
void crcMpeg(std::uint8_t* data, int length);
std::uint32_t crc32Mpeg(const std::uint8_t* data, std::size_t length);
void updateContinuity(MuxContext& mux, std::vector<ContinuityEntry>& list, PacketSpan packet,
                      int pid);

// Section builders, also used by the tests.
std::vector<std::uint8_t> buildPatSection(const TransportParams& transport);
std::vector<std::uint8_t> buildPmtSection(const MuxContext& mux, const TransportParams& transport);
std::vector<std::uint8_t> buildDitSection(const TransportParams& transport);
std::vector<std::uint8_t> buildSitSection(const TransportParams& transport);
