/*
 * Checks two things the mux loop relies on: that the engine hooks are restored after temporary
 * replacement, and that a node's packet period stays usable at extreme rates. The hook test nests
 * two scopes and compares the global hook table by function pointer at each level. The period
 * tests feed normal, huge, tiny and invalid rates to the conversion, then follow one node through
 * its setup and a consumed slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mux/clock_value.h"
#include "mux/events.h"
#include "mux/mux_context.h"

namespace {

int stopAtOnce(void*, std::int64_t)
{
    return 1;
}
void dropOutput(void*, const std::uint8_t*, int, int) {}
void dropEvent(void*, int, int, const char*) {}
void readNothing(InputSource&, InputRing&) {}
// Same empty body as dropEvent, but a separate function, so the pointer comparison can tell the
// inner scope's sink from the outer's.
void otherEvent(void*, int, int, const char*) {}

bool hooksAre(ProgressHook progress, OutputWriter output, EventSink event, InputReader input)
{
    const MuxHooks& h = muxHooks();
    return h.progress == progress && h.output == output && h.event == event && h.input == input;
}

// A scope installs its hooks, an absent one as the default, and gives back
// whatever was installed before it, also when scopes nest.
TEST(MuxHookScope, InstallsForItsLifeAndPutsBackWhatWasBefore)
{
    // The hook table is global, so this needs earlier tests in the same process to have put the
    // defaults back.
    ASSERT_TRUE(hooksAre(nullptr, outputWrite, printEvent, refillRing));
    {
        MuxHookScope outer(stopAtOnce, dropOutput, dropEvent, readNothing);
        EXPECT_TRUE(hooksAre(stopAtOnce, dropOutput, dropEvent, readNothing));
        {
            // Absent hooks don't inherit from the outer scope: output becomes outputWrite here,
            // not dropOutput.
            MuxHookScope inner(nullptr, nullptr, otherEvent);
            EXPECT_TRUE(hooksAre(nullptr, outputWrite, otherEvent, refillRing));
        }
        EXPECT_TRUE(hooksAre(stopAtOnce, dropOutput, dropEvent, readNothing));
    }
    EXPECT_TRUE(hooksAre(nullptr, outputWrite, printEvent, refillRing));
}

TEST(NodePeriod, IsThePacketTimeAtTheRateWithinWhatTheClockSchedules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double shortest = 40.608;              // a packet at 1 Gbit/s
    const double longest = 3600.0 * 27000000.0;  // an hour
    const struct {
        const char* name;
        double rate;
        // 1504 bits a packet at 27 MHz: 4.0608e10 / rate, so 3750000 gives 10828.8. Zero, negative
        // and NaN rates take the shortest period, not the longest.
        double ticks;
    } cases[] = {
        {"3.75 Mbit/s", 3750000.0, 10828.8},
        {"80 kbit/s", 80000.0, 507600.0},
        {"1 Gbit/s", 1e9, shortest},
        {"268 Gbit/s", 2.68e11, shortest},
        {"infinite", inf, shortest},
        {"not a number", nan, shortest},
        {"zero", 0.0, shortest},
        {"negative", -2000000.0, shortest},
        {"-infinite", -inf, shortest},
        {"one bit in two hours", 1.0 / 7200.0, longest},
        {"the smallest double", std::numeric_limits<double>::denorm_min(), longest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClockValue p = nodePeriod(c.rate);
        EXPECT_EQ(clockCompare(p, clockFromTicks(c.ticks)), 0);
        EXPECT_GT(clockCompare(p, ClockValue{}), 0);  // never 0: consumeSlot always moves on
    }
}

TEST(NodePeriod, SetStreamPeriodNeverLeavesANodeStuck)
{
    MuxContext mux;
    StreamNode node;
    // Plain division by an infinite rate would give a period of 0.
    node.rate = std::numeric_limits<double>::infinity();
    setStreamPeriod(mux, node, 90);
    EXPECT_EQ(clockCompare(node.period, nodePeriod(node.rate)), 0);
    // The offset 90 counts 300-tick units, and one tick is added: 27001 ticks.
    EXPECT_EQ(clockCompare(node.nextTime, clockFromTicks(90 * 300 + 1)), 0);
    EXPECT_EQ(clockCompare(node.deadline, clockAdd(node.nextTime, node.period)), 0);
    const ClockValue before = node.nextTime;
    consumeSlot(node);
    EXPECT_GT(clockCompare(node.nextTime, before), 0);
}

}  // namespace
