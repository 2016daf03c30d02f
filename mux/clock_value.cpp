// Clock arithmetic on the 33-bit 90 kHz base and its 27 MHz extension. All
// accumulation is integer; doubles appear only at the conversions. What runs
// per packet is in the header; here are the rest and the general conversion.
#include "mux/clock_value.h"

#include <cmath>

namespace {

using clockdetail::kExtensionScale;
using clockdetail::kOneThird00;

constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPowMinus31 = 1.0 / 2147483648.0;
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

ClockValue clockdetail::fromTicksSlow(double ticks)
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

std::int32_t clockDiffTicks(ClockValue a, ClockValue b)
{
    const ClockValue d = clockSub(a, b);
    // Modular 32-bit arithmetic: since 300 is even, a small negative interval
    // comes out as its negative tick count too.
    const std::uint32_t ticks = d.baseLow * 300u + (d.extension >> 20);
    return static_cast<std::int32_t>(ticks);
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
