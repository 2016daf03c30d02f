// Clock arithmetic on the 33-bit 90 kHz base and its 27 MHz extension. All
// accumulation is integer; doubles appear only at the conversions.
#include "mux/clock_value.h"

#include <cmath>

namespace {

constexpr double kOneThird00 = 0.0033333333333333335;  // the double nearest to 1/300
constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPowMinus31 = 1.0 / 2147483648.0;
constexpr double kTwoPowMinus20 = 1.0 / 1048576.0;
// 300 x 2^20 plus one half: a fraction meant to give an exact integer is not
// truncated one unit low.
constexpr double kExtensionScale = 314572800.5;
constexpr std::uint32_t kBaseLowLimit = 0x80000000u;

// Truncates a non-negative double into 32 bits, keeping the low bits of
// anything larger (only the low bits of baseHigh ever count).
std::uint32_t lowWord(double x)
{
    if (!(x >= 0.0))
        return 0;
    if (x >= 4294967296.0)
        x = std::fmod(x, 4294967296.0);
    return static_cast<std::uint32_t>(x);
}

}  // namespace

ClockValue clockFromTicks(double ticks)
{
    ClockValue c;
    if (!(ticks > 0.0) || !std::isfinite(ticks))
        return c;  // no caller passes a negative count; keep it defined anyway
    const double units = ticks * kOneThird00;
    const double whole = std::trunc(units);
    const double fraction = units - whole;
    const double high = std::trunc(whole * kTwoPowMinus31);
    c.baseHigh = lowWord(high);
    c.baseLow = lowWord(whole - high * kTwoPow31);
    c.extension = lowWord(fraction * kExtensionScale);
    return c;
}

double clockToTicks(ClockValue c)
{
    return (static_cast<double>(c.baseHigh) * kTwoPow31 + static_cast<double>(c.baseLow)) * 300.0 +
           static_cast<double>(c.extension) * kTwoPowMinus20;
}

ClockValue clockAdd(ClockValue a, ClockValue b)
{
    // 64-bit sums: an operand that is not normalised must not overflow silently.
    std::uint64_t extension = std::uint64_t{a.extension} + b.extension;
    std::uint64_t baseLow = std::uint64_t{a.baseLow} + b.baseLow;
    std::uint32_t baseHigh = a.baseHigh + b.baseHigh;
    if (extension >= kExtensionPerBase) {
        const std::uint64_t q = extension / kExtensionPerBase;
        baseLow += q;
        extension -= q * kExtensionPerBase;
    }
    baseHigh += static_cast<std::uint32_t>(baseLow >> 31);
    baseLow &= kBaseLowLimit - 1;
    if (baseHigh > 3)
        baseHigh &= 3;
    return {baseHigh, static_cast<std::uint32_t>(baseLow), static_cast<std::uint32_t>(extension)};
}

ClockValue clockSub(ClockValue a, ClockValue b)
{
    ClockValue d;
    std::uint32_t borrow = 0;
    if (a.extension < b.extension) {
        d.extension = a.extension - b.extension + kExtensionPerBase;
        borrow = 1;
    } else {
        d.extension = a.extension - b.extension;
    }
    std::uint32_t borrow2 = 0;
    if (a.baseLow < b.baseLow + borrow) {
        d.baseLow = a.baseLow - b.baseLow - borrow + kBaseLowLimit;
        borrow2 = 1;
    } else {
        d.baseLow = a.baseLow - b.baseLow - borrow;
    }
    d.baseHigh = a.baseHigh - b.baseHigh - borrow2;
    return d;
}

ClockValue clockAddTicks(ClockValue a, double ticks)
{
    return clockAdd(a, clockFromTicks(ticks));
}

int clockCompare(ClockValue a, ClockValue b)
{
    const ClockValue d = clockSub(a, b);
    const std::uint32_t high = d.baseHigh & 3;
    if (high >= 2)
        return -1;  // at least 2^32 units ahead in the 33-bit ring: a lies before b
    if (high == 0 && d.baseLow == 0 && d.extension == 0)
        return 0;
    return 1;
}

std::int32_t clockDiffTicks(ClockValue a, ClockValue b)
{
    const ClockValue d = clockSub(a, b);
    // Modular 32-bit arithmetic: since 300 is even, a small negative interval
    // comes out as its negative tick count too.
    const std::uint32_t ticks = d.baseLow * 300u + (d.extension >> 20);
    return static_cast<std::int32_t>(ticks);
}

ClockValue clockNormalize(ClockValue a)
{
    a.baseHigh &= 3;
    return a;
}

int clockStepsTo(ClockValue& a, ClockValue target, ClockValue step)
{
    if (clockCompare(step, ClockValue{}) == 0)
        return 0;  // a zero step would never arrive
    int count = 0;
    while (clockCompare(a, target) < 0) {
        a = clockAdd(a, step);
        ++count;
    }
    return count;
}

double wrapTicks(double ticks)
{
    if (!std::isfinite(ticks))
        return 0.0;
    // Far outside the ring, one exact reduction replaces an endless loop.
    if (ticks >= 64.0 * kClockWrapTicks || ticks < -64.0 * kClockWrapTicks)
        ticks = std::fmod(ticks, kClockWrapTicks);
    while (ticks >= kClockWrapTicks)
        ticks -= kClockWrapTicks;
    while (ticks < 0.0)
        ticks += kClockWrapTicks;
    if (ticks >= kClockWrapTicks)
        ticks = 0.0;  // a tiny negative value rounds up to the wrap itself
    return ticks;
}

double wholePart(double x)
{
    return std::trunc(x);
}
