// The clock's word arithmetic against exact modular arithmetic on tick
// fractions, against the borrowing field subtraction and against the general
// conversion from doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mux/clock_value.h"

namespace {

constexpr std::uint64_t kRingUnits = std::uint64_t{1} << 33;
constexpr std::uint64_t kRing = kRingUnits * kExtensionPerBase;  // in 2^-20 ticks

std::uint64_t exactValue(ClockValue c)
{
    const std::uint64_t base = ((std::uint64_t{c.baseHigh} << 31) + c.baseLow) % kRingUnits;
    return base * kExtensionPerBase + c.extension;
}

ClockValue fromExact(std::uint64_t v)
{
    const std::uint64_t base = v / kExtensionPerBase;
    return {static_cast<std::uint32_t>(base >> 31), static_cast<std::uint32_t>(base & 0x7FFFFFFF),
            static_cast<std::uint32_t>(v % kExtensionPerBase)};
}

// Normalised values at the edges of each field and of the ring's halves.
std::vector<ClockValue> edgeValues()
{
    const std::uint64_t bases[] = {0,           1,           0x7FFFFFFF,  0x80000000,
                                   0xFFFFFFFF,  0x100000000, 0x100000001, kRingUnits - 1,
                                   123456789};
    const std::uint32_t extensions[] = {0, 1, kExtensionPerBase / 2, kExtensionPerBase - 1};
    std::vector<ClockValue> values;
    for (std::uint64_t b : bases)
        for (std::uint32_t e : extensions)
            values.push_back({static_cast<std::uint32_t>(b >> 31),
                              static_cast<std::uint32_t>(b & 0x7FFFFFFF), e});
    return values;
}

bool sameFields(ClockValue a, ClockValue b)
{
    return a.baseHigh == b.baseHigh && a.baseLow == b.baseLow && a.extension == b.extension;
}

TEST(ClockArithmetic, AddAndCompareAreExactModularArithmetic)
{
    const auto values = edgeValues();
    for (ClockValue a : values) {
        for (ClockValue b : values) {
            const std::uint64_t va = exactValue(a);
            const std::uint64_t vb = exactValue(b);
            SCOPED_TRACE(testing::Message() << va << " and " << vb);
            ASSERT_TRUE(sameFields(clockAdd(a, b), fromExact((va + vb) % kRing)));
            const std::uint64_t d = (va + kRing - vb) % kRing;
            const int expected = d == 0 ? 0 : d >= kRing / 2 ? -1 : 1;
            ASSERT_EQ(clockCompare(a, b), expected);
        }
    }
}

TEST(ClockArithmetic, CompareAgreesWithTheBorrowingSubtraction)
{
    // Also with an extension of a whole unit, which a tick count a hair below a
    // unit converts to, and with high bits above the 33 that count.
    auto values = edgeValues();
    values.push_back({0, 5, kExtensionPerBase});
    values.push_back({0, 6, 0});
    values.push_back({7, 5, kExtensionPerBase});
    values.push_back({0xFFFFFFFF, 0x7FFFFFFF, 3});
    for (ClockValue a : values) {
        for (ClockValue b : values) {
            const ClockValue d = clockSub(a, b);
            const std::uint32_t high = d.baseHigh & 3;
            const int expected = high >= 2 ? -1 : (high == 0 && d.baseLow == 0 && d.extension == 0) ? 0 : 1;
            ASSERT_EQ(clockCompare(a, b), expected)
                << a.baseHigh << ":" << a.baseLow << ":" << a.extension << " vs " << b.baseHigh
                << ":" << b.baseLow << ":" << b.extension;
        }
    }
}

// The video step keeps a - c and compares it with each b, instead of a with
// each b + c: the same answer whenever c has no extension and b's is in range,
// whatever a holds.
TEST(ClockArithmetic, SubtractingFromOneSideComparesAsAddingToTheOther)
{
    auto values = edgeValues();
    values.push_back({0, 5, kExtensionPerBase});
    values.push_back({7, 5, kExtensionPerBase});
    values.push_back({0xFFFFFFFF, 0x7FFFFFFF, 3});
    values.push_back({4, 90000, kExtensionPerBase * 13});
    std::vector<ClockValue> steps = {{0, 0, 0}, {0, 90000, 0}, {0, 0x7FFFFFFF, 0}, {1, 0, 0},
                                     {3, 0x7FFFFFFF, 0}, {5, 1, 0}};
    steps.push_back(clockFromTicks(27000000.0));  // the one the video step uses
    for (ClockValue c : steps) {
        ASSERT_EQ(c.extension, 0u);
        for (ClockValue a : values) {
            const ClockValue kept = clockSub(a, c);
            for (ClockValue b : edgeValues()) {
                ASSERT_EQ(clockCompare(kept, b), clockCompare(a, clockAdd(b, c)))
                    << a.baseHigh << ":" << a.baseLow << ":" << a.extension << " vs "
                    << b.baseHigh << ":" << b.baseLow << ":" << b.extension << " + "
                    << c.baseHigh << ":" << c.baseLow;
            }
        }
    }
}

TEST(ClockArithmetic, FromTicksMatchesTheGeneralConversion)
{
    const double unit = 300.0;
    const double ticks[] = {
        0.0, 1e-9, 0.5, 1.0, 299.0, 299.9999999995, 300.0, 311.0, 10828.8, 1126125.0 * 7,
        40500000.0, kClockWrapTicks - 1.0, kClockWrapTicks, kClockWrapTicks * 5 + 7.25,
        2147483648.0 * unit * 4096.0 + 0.75, 9.2e18 * unit, 9.3e18 * unit, 1e30, -1.0, -0.0,
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min()};
    for (double t : ticks) {
        SCOPED_TRACE(t);
        const ClockValue fast = clockFromTicks(t);
        const ClockValue general = clockdetail::fromTicksSlow(t);
        EXPECT_TRUE(sameFields(fast, general))
            << fast.baseHigh << ":" << fast.baseLow << ":" << fast.extension << " vs "
            << general.baseHigh << ":" << general.baseLow << ":" << general.extension;
        EXPECT_TRUE(sameFields(clockAddTicks({0, 1, 0}, t), clockAdd({0, 1, 0}, general)));
    }
    // A whole number of units beyond the ring keeps the high bits of its base.
    const ClockValue far = clockFromTicks(2147483648.0 * unit * 4096.0);
    EXPECT_EQ(far.baseHigh, 4096u);
    EXPECT_EQ(far.baseLow, 0u);
    EXPECT_EQ(far.extension, 0u);
}

}  // namespace
