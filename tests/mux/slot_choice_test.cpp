// The loop's choice of the node for each slot, checked slot by slot against a
// pass over the whole stream list made here: every node's step first asks
// which node that pass would choose, and every null packet asks whether any
// node was due. The nodes send at many rates, carry priority or table flags,
// give up slots, jump ahead or back, take clock values with a full extension,
// finish and retire; the clock crosses the end of the ring and is put back on
// the packet grid; runs are cut into slices. And a run of one slot per call,
// where the loop starts afresh in every slot and counts nothing ahead, gives
// the very packets of a whole run, PCR rescues included.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "config/config_records.h"
#include "mux/clock_value.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"
#include "mux/packets.h"
#include "mux/pcr.h"

namespace {

// The choice as one pass over the list makes it: the due node with the
// smallest deadline, unless a table is pending, the due priority node with
// the earliest time (the first of equals in list order), and whether all are done.
struct Reference {
    StreamNode* chosen = nullptr;
    bool allDone = true;
};

Reference referenceChoice(const MuxContext& mux)
{
    StreamNode* byDeadline = nullptr;
    StreamNode* priority = nullptr;
    bool tablesPending = false;
    Reference r;
    for (const auto& owned : mux.streams) {
        StreamNode& node = *owned;
        if (!(node.flags & NodeFlag::Done)) {
            r.allDone = false;
            tablesPending = tablesPending || (node.flags & NodeFlag::PsiTable);
        }
        if ((node.flags & NodeFlag::Retired) || clockCompare(node.nextTime, mux.now) > 0)
            continue;
        if (!byDeadline || clockCompare(byDeadline->deadline, node.deadline) > 0)
            byDeadline = &node;
        if ((node.flags & NodeFlag::Priority) &&
            (!priority || clockCompare(priority->nextTime, node.nextTime) > 0))
            priority = &node;
    }
    r.chosen = !tablesPending && priority ? priority : byDeadline;
    return r;
}

struct RunRecord {
    MuxContext* mux = nullptr;
    std::map<const StreamNode*, StepFunction> steps;  // each node's own step
    std::mt19937 random{1};
    std::int64_t checkedSteps = 0;
    std::int64_t checkedNulls = 0;
    int mismatches = 0;
};
RunRecord* gRun = nullptr;

void checkingStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux)
{
    RunRecord& run = *gRun;
    const Reference r = referenceChoice(mux);
    ++run.checkedSteps;
    if (r.chosen != &node && ++run.mismatches <= 5)
        ADD_FAILURE() << "slot " << mux.packetsWritten << ": the loop chose PID " << node.pid()
                      << ", a full pass chooses "
                      << (r.chosen ? std::to_string(r.chosen->pid()) : "none");
    run.steps.at(&node)(node, now, packet, mux);
}

void checkingWriter(void*, const std::uint8_t*, int length, int kind)
{
    RunRecord& run = *gRun;
    ASSERT_EQ(length, kPacketSize);
    if (kind != kPacketKindNull)
        return;
    ++run.checkedNulls;
    const Reference r = referenceChoice(*run.mux);
    if (r.chosen && ++run.mismatches <= 5)
        ADD_FAILURE() << "slot " << run.mux->packetsWritten << ": a null packet, but PID "
                      << r.chosen->pid() << " is due";
}

// What a test node does besides sending.
struct JumpyState : NodeState {
    int remaining = 0;   // packets before it is done
    bool retire = true;  // done and retired, or done and still sending
};

ClockValue withFullExtension(ClockValue c)
{
    c.extension = kExtensionPerBase;  // a count a hair below a whole unit converts to this
    return c;
}

void jumpyStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext&)
{
    auto& s = static_cast<JumpyState&>(*node.privateState);
    std::mt19937& random = gRun->random;
    const unsigned roll = random() % 100;
    std::copy(nullPacketTemplate().begin(), nullPacketTemplate().end(), packet.begin());
    consumeSlot(node);
    if (roll < 8)
        return;  // nothing to send: the loop drops the packet and offers the slot again
    if (roll < 12) {
        node.nextTime = clockAddTicks(now, static_cast<double>(random() % 4000000));
        node.deadline = clockAdd(node.nextTime, node.period);
    } else if (roll < 14) {
        const double ahead = static_cast<double>(random() % 400000);
        node.nextTime = withFullExtension(clockAddTicks(now, ahead));
        node.deadline = clockAdd(node.nextTime, node.period);
    } else if (roll < 15) {
        // Back behind the clock: due again at once.
        node.nextTime = clockSub(now, clockFromTicks(static_cast<double>(random() % 100000)));
        node.deadline = clockAdd(node.nextTime, node.period);
    }
    writeTsHeader(packet, {.pid = node.pid()});
    std::fill(packet.begin() + 4, packet.end(), 0xA5);
    if (--s.remaining == 0)
        node.flags |= s.retire ? NodeFlag::Done | NodeFlag::Retired : NodeFlag::Done;
}

struct NodePlan {
    int pid;
    double share;  // of the transport rate; it sends its share of 130000 slots
    bool retire;
    std::uint32_t flags;  // Priority, PsiTable
};

struct Case {
    const char* name;
    double rate;
    bool nearRingEnd;  // the clock starts shortly before the 33-bit base wraps
    int slice;
    bool fullPeriodExtension;  // a packet period the schedule cannot step with
};

class SlotChoice : public ::testing::TestWithParam<Case> {};

TEST_P(SlotChoice, EverySlotGoesWhereAFullPassSendsIt)
{
    const Case& c = GetParam();
    RunRecord run;
    gRun = &run;
    MuxHookScope hooks(nullptr, checkingWriter, [](void*, int, int, const char*) {}, nullptr);
    auto transport = newTransportParams();
    transport->Rate = c.rate;
    transport->sliceLength = c.slice;
    newProgramParams(*transport);
    transport->program->PCRPID = 0x1FFF;
    auto mux = muxCreate(*transport, nullptr);
    ASSERT_TRUE(mux);
    run.mux = mux.get();

    const NodePlan plans[] = {
        {0x41, 0.7, true, 0},                    // most slots
        {0x42, 0.2, false, 0},                   // done, then sends on
        {0x43, 0.02, true, NodeFlag::Priority},  // jumps the queue
        {0x44, 0.006, true, NodeFlag::PsiTable}, // holds priority back while pending
        {0x45, 0.3, true, 0},                    // more than the rate leaves
    };
    for (const NodePlan& p : plans) {
        auto node = newStreamNode();
        node->setPid(p.pid);
        node->rate = p.share * c.rate;
        node->flags |= p.flags;
        node->step = jumpyStep;
        auto state = std::make_unique<JumpyState>();
        state->remaining = static_cast<int>(p.share * 130000);
        state->retire = p.retire;
        node->privateState = std::move(state);
        setStreamPeriod(*mux, *node, 0);
        mux->streams.push_back(std::move(node));
    }
    if (c.nearRingEnd || c.fullPeriodExtension) {
        mux->started = 1;
        mux->packetPeriod = clockFromTicks(kTicksPerPacketAtOneBit / c.rate);
        if (c.fullPeriodExtension)
            mux->packetPeriod =
                withFullExtension(clockFromTicks(kTicksPerPacketAtOneBit / c.rate - 1.0));
        mux->now = {3, 0x7FFFFFFFu - 20000, 0};  // 20001 units before the wrap
        for (auto& node : mux->streams) {
            node->nextTime = clockAdd(mux->now, node->nextTime);
            node->deadline = clockAdd(node->nextTime, node->period);
        }
    }
    for (auto& node : mux->streams) {
        run.steps[node.get()] = node->step;
        node->step = checkingStep;
    }

    long result = 0;
    while ((result = muxRun(mux.get())) == 0 && c.slice != 0) {
    }
    EXPECT_EQ(result, static_cast<long>(c.rate));
    EXPECT_EQ(run.mismatches, 0);
    EXPECT_TRUE(referenceChoice(*mux).allDone);
    // Long enough to cross the clock's resynchronisation, with null slots too.
    EXPECT_GT(mux->packetsWritten, 100000);
    EXPECT_GT(run.checkedNulls, 1000);
    EXPECT_GT(run.checkedSteps, mux->packetsWritten - run.checkedNulls);
    gRun = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SlotChoice,
    ::testing::Values(Case{"plain", 2000000.0, false, 0, false},
                      Case{"fast", 40000000.0, false, 0, false},
                      Case{"across the ring's end", 2000000.0, true, 0, false},
                      Case{"in slices", 2000000.0, false, 777, false},
                      Case{"full extension in the packet period", 2000000.0, false, 0, true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A PCR carrier that is away now and then for longer than the PCR period,
// so that the loop's rescue sends the PCR meanwhile.
struct CarrierState : NodeState {
    int remaining = 0;
    int continuity = 0;
};

void awayCarrierStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux)
{
    auto& s = static_cast<CarrierState&>(*node.privateState);
    std::mt19937& random = gRun->random;
    consumeSlot(node);
    if (random() % 100 < 3) {
        node.nextTime = clockAddTicks(now, static_cast<double>(random() % 6000000));
        node.deadline = clockAdd(node.nextTime, node.period);
    }
    writeTsHeader(packet, {.pid = node.pid(), .continuityCounter = s.continuity});
    s.continuity = (s.continuity + 1) & 0x0F;
    const int used = 4 + addPcr(mux, node, now, packet, true);
    std::fill(packet.begin() + used, packet.end(), 0xA5);
    if (--s.remaining == 0)
        node.flags |= NodeFlag::Done | NodeFlag::Retired;
}

// FNV-1a over every packet and its kind, and the count of PCR-only packets.
struct OutputDigest {
    std::uint64_t hash = 14695981039346656037ull;
    std::int64_t packets = 0;
    std::int64_t pcrOnly = 0;
};
OutputDigest* gDigest = nullptr;

void digestWriter(void*, const std::uint8_t* data, int length, int kind)
{
    OutputDigest& d = *gDigest;
    for (int i = 0; i < length; ++i)
        d.hash = (d.hash ^ data[i]) * 1099511628211ull;
    d.hash = (d.hash ^ static_cast<std::uint64_t>(kind)) * 1099511628211ull;
    ++d.packets;
    if ((data[3] & 0x30) == 0x20 && data[4] == 183 && (data[5] & 0x10))
        ++d.pcrOnly;
}

OutputDigest runWithAwayCarrier(int slice)
{
    OutputDigest digest;
    gDigest = &digest;
    RunRecord run;
    gRun = &run;
    MuxHookScope hooks(nullptr, digestWriter, [](void*, int, int, const char*) {}, nullptr);
    auto transport = newTransportParams();
    transport->Rate = 3000000;
    transport->sliceLength = slice;
    newProgramParams(*transport);
    ProgramParams& program = *transport->program;
    program.PCRPID = 0x1FFF;
    program.PCRper = 30;
    auto mux = muxCreate(*transport, nullptr);
    EXPECT_TRUE(mux);
    if (!mux)
        return digest;
    const NodePlan plans[] = {
        {0x41, 0.5, true, 0},
        {0x43, 0.02, true, NodeFlag::Priority},
        {0x45, 0.3, true, 0},
    };
    for (const NodePlan& p : plans) {
        auto node = newStreamNode();
        node->setPid(p.pid);
        node->rate = p.share * transport->Rate;
        node->flags |= p.flags;
        node->step = jumpyStep;
        auto state = std::make_unique<JumpyState>();
        state->remaining = static_cast<int>(p.share * 40000);
        node->privateState = std::move(state);
        setStreamPeriod(*mux, *node, 0);
        mux->streams.push_back(std::move(node));
    }
    auto owned = newStreamNode();
    StreamNode& carrier = *owned;
    carrier.setPid(0x50);
    carrier.rate = 300000;
    carrier.step = awayCarrierStep;
    auto state = std::make_unique<CarrierState>();
    state->remaining = 3000;
    carrier.privateState = std::move(state);
    setStreamPeriod(*mux, carrier, 0);
    mux->streams.push_back(std::move(owned));
    // As muxCreate does for the carrier it finds.
    program.effectivePcrPid = 0x50;
    assignPcr(carrier, program);
    mux->pcr.carrier = &carrier;
    mux->pcr.limit = carrier.pcrInterval;
    mux->pcr.rescue = 1;

    long result = 0;
    while ((result = muxRun(mux.get())) == 0 && slice != 0) {
    }
    EXPECT_EQ(result, 3000000);
    gRun = nullptr;
    gDigest = nullptr;
    return digest;
}

TEST(LoopShortcuts, OneSlotPerCallGivesTheSamePacketsAsAWholeRun)
{
    const OutputDigest whole = runWithAwayCarrier(0);
    const OutputDigest single = runWithAwayCarrier(1);
    EXPECT_GT(whole.packets, 40000);
    EXPECT_GT(whole.pcrOnly, 20);  // the rescue has had work to do
    EXPECT_EQ(single.packets, whole.packets);
    EXPECT_EQ(single.pcrOnly, whole.pcrOnly);
    EXPECT_EQ(single.hash, whole.hash);
}

}  // namespace
