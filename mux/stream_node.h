// A stream node: one scheduled source of packets (an elementary stream, a
// PSI table stream, the PCR-only stream) with its rate, flags, PID, slot
// times and the step that builds its packets; and the packet it builds.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "mux/clock_value.h"

struct MuxContext;
struct StreamNode;

inline constexpr int kPacketSize = 188;
using Packet = std::array<std::uint8_t, kPacketSize>;
using PacketSpan = std::span<std::uint8_t, kPacketSize>;

// A node's own state: an elementary stream's record (headed by its InputSource),
// a PSI table list; a PCR-only node has none.
struct NodeState {
    virtual ~NodeState() = default;
};

using StepFunction = void (*)(StreamNode& node, ClockValue now, PacketSpan packet,
                              MuxContext& mux);

namespace NodeFlag {
inline constexpr std::uint32_t Discontinuity = 0x01;
inline constexpr std::uint32_t Priority = 0x02;
inline constexpr std::uint32_t Done = 0x04;
inline constexpr std::uint32_t Retired = 0x08;
inline constexpr std::uint32_t RepeatPeriod = 0x10;
inline constexpr std::uint32_t PsiTable = 0x20;
inline constexpr std::uint32_t HasPcr = 0x40;
inline constexpr std::uint32_t PcrCarrier = 0x80;
inline constexpr std::uint32_t PcrDiscontinuity = 0x100;
inline constexpr std::uint32_t TransportPriority = 0x400;
inline constexpr int PidShift = 11;
inline constexpr std::uint32_t PidMask = 0x1FFFu << PidShift;
inline constexpr std::uint32_t PcrPes = 1u << 24;
}  // namespace NodeFlag

inline constexpr std::uint32_t kPesHold = 0x100;  // pesFlags bit 8

inline constexpr std::uint8_t kKindPsi = 0;
inline constexpr std::uint8_t kKindVideo = 2;
inline constexpr std::uint8_t kKindAudio = 3;

struct StreamNode {
    double rate = 0.0;  // bit/s including all packet overhead
    int programNumber = 0;
    std::array<int, 4> streamCounters{};
    std::uint8_t streamId = 0;
    std::uint8_t kind = kKindPsi;
    std::uint32_t flags = 0;
    std::uint32_t pesFlags = 0;
    int pcrPeriodMs = 0;
    ClockValue nextPcr;
    ClockValue pcrInterval;
    ClockValue nextTime;
    ClockValue deadline;
    ClockValue period;
    ClockValue holdTime;
    ClockValue repeatPeriod;
    StepFunction step = nullptr;
    std::unique_ptr<NodeState> privateState;

    int pid() const { return static_cast<int>((flags & NodeFlag::PidMask) >> NodeFlag::PidShift); }
    void setPid(int pid)
    {
        flags = (flags & ~NodeFlag::PidMask) |
                ((static_cast<std::uint32_t>(pid) & 0x1FFFu) << NodeFlag::PidShift);
    }
};
