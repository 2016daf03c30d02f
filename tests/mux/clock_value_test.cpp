#include "mux/clock_value.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kTopLow = 0x7FFFFFFFu;  // 2^31 - 1

void expectClock(ClockValue c, std::uint32_t high, std::uint32_t low, std::uint32_t extension)
{
    EXPECT_EQ(c.baseHigh, high);
    EXPECT_EQ(c.baseLow, low);
    EXPECT_EQ(c.extension, extension);
}

TEST(ClockValue, FromTicksSplitsBaseAndExtension)
{
    // One 188-byte packet at 3 750 000 bit/s.
    expectClock(clockFromTicks(10828.8), 0, 36, 30198988);
    expectClock(clockFromTicks(0.0), 0, 0, 0);
    // 1.5 s.
    expectClock(clockFromTicks(40500000.0), 0, 135000, 0);
    // The last tick before the 33-bit wrap: base 2^33 - 1 and 299 ticks.
    expectClock(clockFromTicks(kClockWrapTicks - 1.0), 3, kTopLow, 313524300);
    // A whole 2^31 units lands in baseHigh.
    expectClock(clockFromTicks(2147483648.0 * 300.0), 1, 0, 0);
}

TEST(ClockValue, WholeTickCountsConvertExactly)
{
    // t x (1/300) is often a hair below the true quotient; the half unit added
    // to the extension scale keeps whole ticks whole (311 ticks would
    // otherwise give 11534335 instead of 11 x 2^20).
    for (int t = 0; t < 30000; ++t) {
        const ClockValue c = clockFromTicks(t);
        ASSERT_EQ(c.baseLow, static_cast<std::uint32_t>(t / 300)) << t;
        ASSERT_EQ(c.extension, static_cast<std::uint32_t>(t % 300) << 20) << t;
        ASSERT_EQ(clockToTicks(c), static_cast<double>(t)) << t;
    }
}

TEST(ClockValue, ToTicksReadsEveryWord)
{
    EXPECT_DOUBLE_EQ(clockToTicks({0, 36, 30198988}), 36 * 300.0 + 30198988 / 1048576.0);
    EXPECT_EQ(clockToTicks({3, kTopLow, 0}), (kClockWrapTicks / 300.0 - 1.0) * 300.0);
    EXPECT_EQ(clockToTicks({0, 0, 1u << 19}), 0.5);
}

TEST(ClockValue, AddCarriesAndWraps)
{
    // 2^33 - 1 units plus one unit wraps to 0.
    expectClock(clockAdd({3, kTopLow, 0}, {0, 1, 0}), 0, 0, 0);
    // Extension carry into the base.
    expectClock(clockAdd({0, 5, kExtensionPerBase - 1}, {0, 0, 2}), 0, 6, 1);
    // Base carry into baseHigh.
    expectClock(clockAdd({0, kTopLow, 0}, {0, 2, 0}), 1, 1, 0);
    // Two extensions near the top carry exactly one unit.
    expectClock(clockAdd({0, 0, kExtensionPerBase - 1}, {0, 0, kExtensionPerBase - 1}), 0, 1,
                kExtensionPerBase - 2);
}

TEST(ClockValue, SubBorrows)
{
    expectClock(clockSub({0, 10, 5}, {0, 3, 7}), 0, 6, kExtensionPerBase - 2);
    expectClock(clockSub({1, 0, 0}, {0, 1, 0}), 0, kTopLow, 0);
    // 0 - 1 unit: baseHigh goes to all ones (two low bits 3: "before").
    expectClock(clockSub({0, 0, 0}, {0, 1, 0}), 0xFFFFFFFFu, kTopLow, 0);
}

TEST(ClockValue, AccumulatedPeriodDoesNotDrift)
{
    const ClockValue period = clockFromTicks(10828.8);
    ClockValue t;
    for (int i = 0; i < 1000000; ++i)
        t = clockAdd(t, period);
    const double ticks = clockToTicks(clockNormalize(t));
    EXPECT_LE(ticks, 10828800000.0);
    EXPECT_GT(ticks, 10828800000.0 - 1.0);
}

TEST(ClockValue, CompareIsCircular)
{
    const ClockValue one{0, 1, 0};
    const ClockValue last{3, kTopLow, 0};  // 2^33 - 1 units
    EXPECT_EQ(clockCompare(one, last), 1);
    EXPECT_EQ(clockCompare(last, one), -1);
    EXPECT_EQ(clockCompare(one, one), 0);
    EXPECT_EQ(clockCompare({0, 1, 1}, one), 1);
    EXPECT_EQ(clockCompare(one, {0, 1, 1}), -1);
    // Only the two low bits of the difference count.
    EXPECT_EQ(clockCompare({5, 7, 9}, {1, 7, 9}), 0);
    EXPECT_EQ(clockCompare({4, 7, 9}, {0, 7, 10}), -1);
}

TEST(ClockValue, DiffTicks)
{
    const ClockValue a = clockFromTicks(1000.0);
    const ClockValue b = clockFromTicks(1000.0 + 40500000.0);
    EXPECT_EQ(clockDiffTicks(b, a), 40500000);
    EXPECT_EQ(clockDiffTicks(a, b), -40500000);
    // Sub-tick parts are dropped from the difference of the extensions.
    EXPECT_EQ(clockDiffTicks({0, 2, 3u << 20 | 5}, {0, 1, 0}), 303);
}

TEST(ClockValue, NormalizeKeepsTwoLowBits)
{
    expectClock(clockNormalize({7, 3, 4}), 3, 3, 4);
    expectClock(clockNormalize({4, 3, 4}), 0, 3, 4);
}

TEST(ClockValue, StepsTo)
{
    ClockValue a;
    const ClockValue target = clockFromTicks(1000.0);
    EXPECT_EQ(clockStepsTo(a, target, clockFromTicks(300.0)), 4);
    expectClock(a, 0, 4, 0);
    // Already there: no step.
    EXPECT_EQ(clockStepsTo(a, target, clockFromTicks(300.0)), 0);
    // A zero step would loop forever; it adds nothing.
    ClockValue b;
    EXPECT_EQ(clockStepsTo(b, target, ClockValue{}), 0);
    expectClock(b, 0, 0, 0);
}

TEST(ClockValue, AddTicks)
{
    expectClock(clockAddTicks({0, 1, 0}, 450.0), 0, 2, 150u << 20);
}

TEST(ClockValue, WrapTicksAndWholePart)
{
    EXPECT_EQ(wrapTicks(5.0), 5.0);
    EXPECT_EQ(wrapTicks(kClockWrapTicks), 0.0);
    EXPECT_EQ(wrapTicks(kClockWrapTicks * 2 + 7.0), 7.0);
    EXPECT_EQ(wrapTicks(-10.0), kClockWrapTicks - 10.0);
    EXPECT_EQ(wrapTicks(-kClockWrapTicks * 3 + 1.0), 1.0);
    EXPECT_EQ(wrapTicks(kClockWrapTicks * 1000.0 + 3.0), 3.0);
    EXPECT_EQ(wholePart(2.9), 2.0);
    EXPECT_EQ(wholePart(-2.9), -2.0);
}

}  // namespace
