// The 27 MHz system clock: a 33-bit 90 kHz base plus an extension with 20
// fraction bits, so that adding a packet period never drifts. Times computed in
// floating point are 27 MHz tick counts held in doubles.
#pragma once
#include <cstdint>

struct ClockValue {
    std::uint32_t baseHigh = 0;   // bits 31..32 of the base
    std::uint32_t baseLow = 0;    // bits 0..30
    std::uint32_t extension = 0;  // 27 MHz ticks below one base unit, 20 fraction bits
};

// 2^33 x 300: the wrap of every time that ends up in a time stamp.
inline constexpr double kClockWrapTicks = 2576980377600.0;
// Tick and rate arithmetic, in 27 MHz ticks: the engine's one home for them.
inline constexpr double kTicksPerSecond = 27000000.0;
inline constexpr double kTicksPerMillisecond = 27000.0;
inline constexpr double kTicksPerByteAtOneBit = 216000000.0;    // 27 MHz x 8
inline constexpr double kTicksPerPacketAtOneBit = 4.0608e10;  // 27 MHz x 188 x 8
// Transport bytes per payload byte of a packet without an adaptation field.
inline constexpr double kPacketOverhead = 188.0 / 184.0;
inline constexpr std::uint32_t kExtensionPerBase = 314572800u;  // 300 x 2^20

ClockValue clockFromTicks(double ticks);
double clockToTicks(ClockValue c);
ClockValue clockAdd(ClockValue a, ClockValue b);
ClockValue clockSub(ClockValue a, ClockValue b);
ClockValue clockAddTicks(ClockValue a, double ticks);
int clockCompare(ClockValue a, ClockValue b);
std::int32_t clockDiffTicks(ClockValue a, ClockValue b);
ClockValue clockNormalize(ClockValue a);
// Adds step to a until a is no longer before target; returns the steps added.
int clockStepsTo(ClockValue& a, ClockValue target, ClockValue step);
double wrapTicks(double ticks);
double wholePart(double x);
