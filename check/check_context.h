// What the parts of the check share with the pass that drives them: the
// fault list, the placement of 90 kHz time stamps on the timeline and the
// options that choose buffer sizes.
#pragma once
#include <cstdint>
#include <string>

#include "check/check_report.h"

constexpr double kClockWrap = 2576980377600.0;  // 2^33 x 300 ticks
constexpr double kTicksPerSecond = 27000000.0;

class CheckContext {
public:
    virtual ~CheckContext() = default;
    // Counts one occurrence of a fault; the first one keeps its place and text.
    virtual void fault(FaultKind kind, int pid, std::int64_t packet, double time,
                       const std::string& detail, const std::string& buffer) = 0;
    void fault(FaultKind kind, int pid, std::int64_t packet, double time,
               const std::string& detail)
    {
        fault(kind, pid, packet, time, detail, {});
    }
    // A time stamp of 90 kHz units (given in 27 MHz ticks) in seconds on the
    // timeline, taken in the wrap of the 33-bit clock nearest the packet's time.
    virtual double stampSeconds(double stampTicks, double packetTicks, double offset) const = 0;
};
