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

// The arithmetic runs on the 33-bit base as one 64-bit integer beside the
// extension; the fields are what the callers and the PCR see. The functions called
// per packet are defined here, so that they cost a few instructions in place.
namespace clockdetail {

inline constexpr std::uint64_t kBaseMask = (std::uint64_t{1} << 33) - 1;
inline constexpr double kTwoPow63 = 9223372036854775808.0;
// 300 x 2^20 plus one half: a fraction meant to give an exact integer is not
// truncated one unit low.
inline constexpr double kExtensionScale = 314572800.5;
inline constexpr double kOneThird00 = 0.0033333333333333335;  // the double nearest to 1/300

inline std::uint64_t base(ClockValue c)
{
    return (std::uint64_t{c.baseHigh} << 31) + c.baseLow;
}
inline ClockValue fromBase(std::uint64_t b, std::uint32_t extension)
{
    return {static_cast<std::uint32_t>(b >> 31), static_cast<std::uint32_t>(b) & 0x7FFFFFFFu,
            extension};
}
// Any count the fast path cannot take: not positive, not finite, past 2^63 units.
ClockValue fromTicksSlow(double ticks);

// A value whose fields are in range: a base of 33 bits, an extension below a
// whole unit. Two such values compare (clockCompare) by their distance round
// the ring of positions below, which lets the loop count slots instead of
// comparing times.
inline bool isNormalised(ClockValue c)
{
    return c.baseHigh <= 3 && c.extension < kExtensionPerBase;
}
inline constexpr std::uint64_t kRingPositions = (kBaseMask + 1) * kExtensionPerBase;
// 2^-20 ticks from the start of the ring, of a normalised value.
inline std::uint64_t ringPosition(ClockValue c)
{
    return base(c) * kExtensionPerBase + c.extension;
}
// How far b lies ahead of a round the ring, both normalised.
inline std::uint64_t ringDistance(ClockValue a, ClockValue b)
{
    const std::uint64_t from = ringPosition(a);
    const std::uint64_t to = ringPosition(b);
    return to >= from ? to - from : to + kRingPositions - from;
}

}  // namespace clockdetail

inline ClockValue clockFromTicks(double ticks)
{
    using namespace clockdetail;
    const double units = ticks * kOneThird00;
    if (!(ticks > 0.0) || !(units < kTwoPow63))
        return fromTicksSlow(ticks);
    // Truncating to an integer is exact here, as the double steps would be.
    const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(units));
    const double fraction = units - static_cast<double>(whole);
    return fromBase(whole, static_cast<std::uint32_t>(fraction * kExtensionScale));
}

inline double clockToTicks(ClockValue c)
{
    constexpr double kTwoPow31 = 2147483648.0;
    constexpr double kTwoPowMinus20 = 1.0 / 1048576.0;
    return (static_cast<double>(c.baseHigh) * kTwoPow31 + static_cast<double>(c.baseLow)) * 300.0 +
           static_cast<double>(c.extension) * kTwoPowMinus20;
}

inline ClockValue clockAdd(ClockValue a, ClockValue b)
{
    // 64-bit sums: an operand that is not normalised must not overflow silently.
    std::uint64_t extension = std::uint64_t{a.extension} + b.extension;
    std::uint64_t sum = clockdetail::base(a) + clockdetail::base(b);
    if (extension >= kExtensionPerBase) {
        const std::uint64_t q = extension / kExtensionPerBase;
        sum += q;
        extension -= q * kExtensionPerBase;
    }
    return clockdetail::fromBase(sum & clockdetail::kBaseMask,
                                 static_cast<std::uint32_t>(extension));
}

ClockValue clockSub(ClockValue a, ClockValue b);

inline ClockValue clockAddTicks(ClockValue a, double ticks)
{
    return clockAdd(a, clockFromTicks(ticks));
}

// Circular: a lies before b when it is at least 2^32 units ahead of b in the
// 33-bit ring. The extensions borrow as in clockSub, so that an extension of a
// whole unit (which a count a hair below a unit converts to) compares alike.
inline int clockCompare(ClockValue a, ClockValue b)
{
    const bool borrow = a.extension < b.extension;
    // The 33-bit difference of the bases at the top of the word: its sign bit
    // is bit 32 of the difference.
    const auto d = static_cast<std::int64_t>(
        (clockdetail::base(a) - clockdetail::base(b) - (borrow ? 1 : 0)) << 31);
    if (d != 0)
        return d < 0 ? -1 : 1;
    return a.extension - b.extension + (borrow ? kExtensionPerBase : 0u) != 0 ? 1 : 0;
}

std::int32_t clockDiffTicks(ClockValue a, ClockValue b);

inline ClockValue clockNormalize(ClockValue a)
{
    a.baseHigh &= 3;
    return a;
}

// Adds step to a until a is no longer before target; returns the steps added.
int clockStepsTo(ClockValue& a, ClockValue target, ClockValue step);
double wrapTicks(double ticks);
double wholePart(double x);
