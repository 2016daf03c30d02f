// The PCR plan a carrier gets from choosePcrCarrier: when the loop may send
// PCR packets of its own, and how much earlier an audio carrier plans its
// PCRs than PCRper asks. The job digests hold both only as a changed hash;
// these name the rule that broke.
#include "mux/pcr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "mux/mux_context.h"

namespace {

void carrierStep(StreamNode&, ClockValue, PacketSpan, MuxContext&) {}

// A context whose one node, on the PCR PID, is the program's carrier with
// PCRper ms, as muxCreate leaves it before the carrier is chosen.
struct CarrierSetUp {
    std::unique_ptr<MuxContext> mux = std::make_unique<MuxContext>();
    StreamNode* carrier = nullptr;
    double componentTotal = 0.0;

    CarrierSetUp(std::uint8_t kind, double rate, int pcrPer)
    {
        auto owned = newStreamNode();
        carrier = owned.get();
        carrier->kind = kind;
        carrier->setPid(0x101);
        carrier->rate = rate;
        carrier->step = carrierStep;
        setStreamPeriod(*mux, *carrier, 0);
        ProgramParams program;
        program.PCRper = pcrPer;
        program.effectivePcrPid = 0x101;
        assignPcr(*carrier, program);
        componentTotal = carrier->rate;
        mux->streams.push_back(std::move(owned));
    }
};

TEST(PcrPlan, TheLoopRescuesOnlyWherePcrPerSpansFourTransportSlots)
{
    // PCRper 1 ms is 27000 ticks; a transport packet lasts 4.0608e10 / rate.
    const struct {
        const char* name;
        double slots;  // transport packets in one PCRper
        int rescue;
    } cases[] = {
        {"three and a half slots", 3.5, 0},
        {"three slots", 3.0, 0},
        {"four and a half slots", 4.5, 1},
        {"forty slots", 40.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double transportRate = c.slots * kTicksPerPacketAtOneBit / kTicksPerMillisecond;
        CarrierSetUp s(kKindVideo, 100000.0, 1);
        choosePcrCarrier(*s.mux, s.componentTotal, transportRate);
        EXPECT_EQ(s.mux->pcr.carrier, s.carrier);
        EXPECT_EQ(s.mux->pcr.rescue, c.rescue);
        EXPECT_EQ(clockCompare(s.mux->pcr.limit, clockFromTicks(kTicksPerMillisecond)), 0);
    }
}

TEST(PcrPlan, AnAudioCarrierPlansItsPcrsTwoOfItsPeriodsEarlierAtMostAQuarterOfPcrPer)
{
    constexpr int kPcrPer = 100;
    const double limit = kPcrPer * kTicksPerMillisecond;
    const struct {
        const char* name;
        std::uint8_t kind;
        double rate;
        double interval;  // ticks, given the period
    } cases[] = {
        // 188 kbit/s: a period of 216000 ticks, two of them below a quarter of PCRper
        // (675000 ticks).
        {"audio, two periods", kKindAudio, 188000.0, limit - 2 * 216000.0},
        // 47 kbit/s: a period of 864000 ticks, two of them beyond a quarter.
        {"audio, a quarter of PCRper", kKindAudio, 47000.0, limit - limit / 4},
        {"video keeps PCRper", kKindVideo, 188000.0, limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CarrierSetUp s(c.kind, c.rate, kPcrPer);
        const double budgeted = s.carrier->rate;  // with assignPcr's budget
        const double period = clockToTicks(s.carrier->period);
        choosePcrCarrier(*s.mux, s.componentTotal, 20000000.0);
        ASSERT_EQ(s.mux->pcr.rescue, 1);
        EXPECT_NEAR(clockToTicks(s.carrier->pcrInterval), c.interval, 1.0);
        if (c.kind == kKindAudio) {
            // Nine bytes for each PCR the plan can place, one per spacing of
            // the interval less a period; the component total follows.
            const double spacing = std::max(c.interval - period, period);
            const double rate = c.rate + 72.0 * kTicksPerSecond / spacing;
            EXPECT_NEAR(s.carrier->rate, rate, 1e-6);
            EXPECT_NEAR(s.componentTotal, rate, 1e-6);
        } else {
            EXPECT_EQ(s.carrier->rate, budgeted);
        }
    }
}

}  // namespace
