// The loop's choice of the node for each slot, checked slot by slot against a
// pass over the whole stream list made here: every node's step first asks
// which node that pass would choose, and every null packet asks whether any
// node was due. The nodes send at many rates, carry priority or table flags,
// give up slots, jump ahead or back, take clock values with a full extension,
// finish and retire; the clock crosses the end of the ring and is put back on
// the packet grid; runs are cut into slices.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "config/config_records.h"
#include "mux/clock_value.h"
#include "mux/mux_context.h"
#include "mux/packets.h"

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
        node.nextTime = withFullExtension(clockAddTicks(now, static_cast<double>(random() % 400000)));
        node.deadline = clockAdd(node.nextTime, node.period);
    } else if (roll < 15) {
        // Back behind the clock: due again at once.
        node.nextTime = clockSub(now, clockFromTicks(static_cast<double>(random() % 100000)));
        node.deadline = clockAdd(node.nextTime, node.period);
    }
    writeTsHeader(packet, {.pid = node.pid()});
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
            mux->packetPeriod = withFullExtension(clockFromTicks(kTicksPerPacketAtOneBit / c.rate - 1.0));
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

}  // namespace
