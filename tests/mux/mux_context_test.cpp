// The mux context and its loop, driven through the engine API: the transport
// rate, the duration limit, the selection, priority and hold rules, null
// packets, slices, the progress hook and the PCR grid of long runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "mux/events.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"
#include "tests/support/event_recorder.h"
#include "mux/packets.h"

namespace {

// What the run hands to the output writer.
struct Capture {
    std::vector<Packet> packets;
    std::vector<int> kinds;
    bool keepPackets = true;
    std::int64_t count = 0;
    // Called for every packet when set.
    void (*inspect)(Capture&, const std::uint8_t*) = nullptr;
    void* user = nullptr;
};

void captureWriter(void* context, const std::uint8_t* data, int length, int kind)
{
    auto& c = *static_cast<Capture*>(context);
    ASSERT_EQ(length, kPacketSize);
    if (c.inspect)
        c.inspect(c, data);
    if (c.keepPackets) {
        Packet p;
        std::copy(data, data + kPacketSize, p.begin());
        c.packets.push_back(p);
        c.kinds.push_back(kind);
    }
    ++c.count;
}

// The engine's events, recorded by the sink the tests install.
std::vector<testsupport::RecordedEvent>& gEvents = testsupport::recordedEvents();
constexpr auto captureEvent = testsupport::recordEvent;

// A node of the tests' own: payload packets of its PID at its rate, done
// after a given count. It carries the PCR when the program says so.
struct TestNodeState : NodeState {
    int remaining = 0;
    int cc = 0;
    int dropEvery = 0;  // every n-th turn has nothing to send
    int turns = 0;
};

void testStep(StreamNode& node, ClockValue now, PacketSpan p, MuxContext& mux)
{
    auto& s = static_cast<TestNodeState&>(*node.privateState);
    ++s.turns;
    if (s.dropEvery != 0 && s.turns % s.dropEvery == 0) {
        std::copy(nullPacketTemplate().begin(), nullPacketTemplate().end(), p.begin());
        consumeSlot(node);
        return;
    }
    const int pid = node.pid();
    p[0] = 0x47;
    p[1] = (pid >> 8) & 0x1F;
    p[2] = pid & 0xFF;
    p[3] = 0x10;
    int n = 4 + addPcr(mux, node, now, p, true);
    p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | s.cc);
    s.cc = (s.cc + 1) & 0x0F;
    for (int i = n; i < kPacketSize; ++i)
        p[i] = 0xA5;
    consumeSlot(node);
    if (--s.remaining == 0)
        node.flags |= NodeFlag::Done | NodeFlag::Retired;
}

StreamNode& addTestNode(MuxContext& mux, int pid, double rate, int count);

// The same node as the program's PCR carrier (the context was made without a PCR).
StreamNode& addPcrCarrierTestNode(MuxContext& mux, ProgramParams& program, int pid, double rate,
                                  int count)
{
    StreamNode& node = addTestNode(mux, pid, rate, count);
    program.effectivePcrPid = pid;
    assignPcr(node, program);
    // As muxCreate does for the carrier it finds.
    mux.pcr.carrier = &node;
    mux.pcr.limit = node.pcrInterval;
    mux.pcr.rescue = 1;
    return node;
}

StreamNode& addTestNode(MuxContext& mux, int pid, double rate, int count)
{
    auto node = newStreamNode();
    node->setPid(pid);
    node->rate = rate;
    node->kind = kKindVideo;
    node->step = testStep;
    auto state = std::make_unique<TestNodeState>();
    state->remaining = count;
    node->privateState = std::move(state);
    setStreamPeriod(mux, *node, 0);
    mux.streams.push_back(std::move(node));
    return *mux.streams.back();
}

int pidOf(const Packet& p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}

bool hasPcr(const std::uint8_t* p)
{
    return (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10);
}

double pcrTicks(const std::uint8_t* p)
{
    const std::uint64_t base = (std::uint64_t{p[6]} << 25) | (std::uint64_t{p[7]} << 17) |
                               (std::uint64_t{p[8]} << 9) | (std::uint64_t{p[9]} << 1) |
                               (p[10] >> 7);
    const int ext = ((p[10] & 0x01) << 8) | p[11];
    return static_cast<double>(base) * 300.0 + ext;
}

class MuxLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        gEvents.clear();
        setMuxHooks(nullptr, captureWriter, captureEvent, nullptr);
        transport = newTransportParams();
        transport->outputContext = &capture;
    }
    void TearDown() override { setMuxHooks(nullptr, nullptr, nullptr, nullptr); }

    ProgramParams& program()
    {
        if (!transport->program)
            newProgramParams(*transport);
        return *transport->program;
    }

    bool hasEvent(int fatal, int code) const
    {
        for (const auto& e : gEvents)
            if (e.fatal == fatal && e.code == code)
                return true;
        return false;
    }

    Capture capture;
    std::unique_ptr<TransportParams> transport;
};

TEST_F(MuxLoop, TransportRateFromTheComponents)
{
    program().PCRPID = 0x100;
    long rate = 0;
    auto mux = muxCreate(*transport, &rate);
    ASSERT_TRUE(mux);
    // PAT and PMT at 10 per second, one PCR-only packet per 90 ms, plus 15000.
    EXPECT_EQ(rate, static_cast<long>(15040.0 + 15040.0 + 1504000.0 / 90 + 15000.0));
    EXPECT_EQ(program().effectivePcrPid, 0x100 | 0x2000);
}

TEST_F(MuxLoop, ConfiguredRateBelowTheComponentsWarnsAndIsKept)
{
    program().PCRPID = 0x100;
    transport->Rate = 40000;
    long rate = 0;
    auto mux = muxCreate(*transport, &rate);
    ASSERT_TRUE(mux);
    EXPECT_EQ(rate, 40000);
    ASSERT_TRUE(hasEvent(0, 11));
    EXPECT_NE(gEvents.back().text.find("Components exceed configured transport rate by 6791 bps."),
              std::string::npos);
}

TEST_F(MuxLoop, DurationSetsThePacketLimit)
{
    struct Case {
        const char* name;
        TimeCode duration;
        double rate;
        std::int64_t limit;
    };
    const Case cases[] = {
        // No video: 30 pictures a second, 1504 bits a packet.
        {"ten seconds", {1, 0, 0, 0, 10, 0}, 3750000, 24933},
        {"ten seconds and 15 frames", {1, 0, 0, 0, 10, 15}, 3750000, 26180},
        {"frames only set no limit", {1, 0, 0, 0, 0, 99}, 3750000, 0},
        {"24 hours is accepted", {1, 0, 24, 0, 0, 0}, 3750000, 215425531},
        // More packets than a 32-bit count holds.
        {"24 hours at 40 Mbit/s", {1, 0, 24, 0, 0, 0}, 40000000, 2297872340},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->Rate = c.rate;
        transport->Duration = c.duration;
        program().PCRPID = 0x1FFF;
        auto mux = muxCreate(*transport, nullptr);
        ASSERT_TRUE(mux);
        EXPECT_EQ(mux->packetLimit, c.limit);
    }
}

TEST_F(MuxLoop, CreationFailuresReturnNoContext)
{
    struct Case {
        const char* name;
        void (*setUp)(TransportParams&);
        int code;
    };
    const Case cases[] = {
        {"duration over 24 hours",
         [](TransportParams& t) {
             t.Duration = {1, 0, 24, 0, 1, 0};
             t.program->PCRPID = 0x100;
         },
         51},
        {"no stream for an automatic PCR", [](TransportParams&) {}, 80},
        {"video on the PMT PID",
         [](TransportParams& t) {
             addVideoParams(*t.program)->PID = t.program->PMTPID;
         },
         kFatalPidClash},
        {"audio on the DIT PID",
         [](TransportParams& t) {
             t.DIT = 1;
             addAudioParams(*t.program)->PID = 0x1E;
         },
         kFatalPidClash},
        {"two streams on one PID",
         [](TransportParams& t) {
             addVideoParams(*t.program)->PID = 0x40;
             addAudioParams(*t.program)->PID = 0x40;
         },
         kFatalPidClash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        transport = newTransportParams();
        transport->outputContext = &capture;
        newProgramParams(*transport);
        c.setUp(*transport);
        EXPECT_FALSE(muxCreate(*transport, nullptr));
        ASSERT_FALSE(gEvents.empty());
        EXPECT_EQ(gEvents.back().fatal, 1);
        EXPECT_EQ(gEvents.back().code, c.code);
    }
}

TEST_F(MuxLoop, PidClashNamesThePid)
{
    addVideoParams(program())->PID = 0x20;
    EXPECT_FALSE(muxCreate(*transport, nullptr));
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x0020, time = 0.00s\n"
                               "PID 0x0020 is used by more than one component.\n");
}

// PAT, PMT and the tests' stream at 500 kbit/s in a 2 Mbit/s transport with a
// PCR-only node: every rule of the selection shows in one second of output.
TEST_F(MuxLoop, ScheduleOfTablesPcrStreamAndNullPackets)
{
    transport->Rate = 2000000;
    program().PCRPID = 0x100;
    program().PCRper = 40;
    auto mux = muxCreate(*transport, nullptr);
    ASSERT_TRUE(mux);
    const int packetsPerSecond = static_cast<int>(2000000 / 1504);  // 1329
    addTestNode(*mux, 0x44, 500000, packetsPerSecond / 4);
    ASSERT_EQ(muxRun(mux.get()), 2000000);

    const auto& packets = capture.packets;
    ASSERT_GT(packets.size(), 1000u);
    // The tables go out first, the PCR-only node's first packet after them.
    EXPECT_EQ(pidOf(packets[0]), 0x0000);
    EXPECT_EQ(pidOf(packets[1]), 0x0020);
    EXPECT_EQ(pidOf(packets[2]), 0x0100);

    const double period = 4.0608e10 / 2000000;
    std::vector<double> pat, pcr, stream;
    int nullBits = 0;
    std::string bits;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const double t = static_cast<double>(i) * period;
        switch (pidOf(packets[i])) {
        case 0x0000:
            pat.push_back(t);
            break;
        case 0x0100:
            pcr.push_back(t);
            EXPECT_TRUE(hasPcr(packets[i].data()));
            EXPECT_EQ(packets[i][3], 0x20);  // adaptation field only, cc 0
            break;
        case 0x0044:
            stream.push_back(t);
            break;
        case 0x1FFF:
            EXPECT_EQ(capture.kinds[i], kPacketKindNull);
            EXPECT_EQ(packets[i][3], 0x10);
            if (nullBits++ < 24)
                bits += packets[i][187] ? '1' : '0';
            break;
        }
    }
    // The hidden bit stream starts with its marker, most significant bit first.
    EXPECT_EQ(bits, "111111110000000100000010");
    // PAT ten times a second, each within a few slots of its 100 ms grid point
    // (the stream and the PCR-only node may take the slots before it).
    ASSERT_GE(pat.size(), 10u);
    for (std::size_t k = 0; k < pat.size(); ++k)
        EXPECT_NEAR(pat[k], k * 2700000.0, 4 * period) << k;
    // The PCR-only node has priority once the tables are out: its packets stand
    // in the first slot at or after each 40 ms point of its grid.
    ASSERT_GE(pcr.size(), 20u);
    for (std::size_t k = 1; k < pcr.size(); ++k) {
        const double due = 1.0 + static_cast<double>(k) * 1080000.0;
        EXPECT_GE(pcr[k], due) << k;
        EXPECT_LT(pcr[k], due + period) << k;
    }
    // The stream keeps its rate: one packet per four slots.
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(packetsPerSecond / 4));
    for (std::size_t k = 1; k < stream.size(); ++k)
        EXPECT_LE(stream[k] - stream[k - 1], 4 * period * 2) << k;
}

TEST_F(MuxLoop, HoldGivesTheSlotsToNullPacketsUntilItsTime)
{
    transport->Rate = 1000000;
    program().PCRPID = 0x1FFF;
    auto mux = muxCreate(*transport, nullptr);
    ASSERT_TRUE(mux);
    StreamNode& node = addTestNode(*mux, 0x44, 1000000, 10);
    node.pesFlags |= kPesHold;
    node.holdTime = clockFromTicks(27000.0 * 20);  // 20 ms
    ASSERT_GT(muxRun(mux.get()), 0);

    const double period = 4.0608e10 / 1000000;
    std::size_t first = 0;
    while (first < capture.packets.size() && pidOf(capture.packets[first]) != 0x44)
        ++first;
    ASSERT_LT(first, capture.packets.size());
    EXPECT_GE(first * period, 27000.0 * 20);
    EXPECT_LT((first - 1) * period, 27000.0 * 20);
    EXPECT_FALSE(node.pesFlags & kPesHold);
}

// A step with nothing to send drops its packet: the clock does not advance and
// the same slot goes to the next node.
TEST_F(MuxLoop, DroppedPacketsDoNotAdvanceTheClock)
{
    transport->Rate = 1000000;
    program().PCRPID = 0x1FFF;
    auto mux = muxCreate(*transport, nullptr);
    ASSERT_TRUE(mux);
    StreamNode& a = addTestNode(*mux, 0x44, 1000000, 20);
    static_cast<TestNodeState&>(*a.privateState).dropEvery = 2;
    addTestNode(*mux, 0x45, 100000, 3);
    ASSERT_GT(muxRun(mux.get()), 0);

    int count44 = 0;
    for (const auto& p : capture.packets)
        count44 += pidOf(p) == 0x44;
    EXPECT_EQ(count44, 20);
    EXPECT_EQ(capture.count, mux->packetsWritten);
    // No packet is written twice in one slot: the grid holds exactly the packets written.
    EXPECT_EQ(clockCompare(clockNormalize(mux->now),
                           clockFromTicks(static_cast<double>(mux->packetsWritten) * 40608.0)),
              0);
}

TEST_F(MuxLoop, SlicedRunGivesTheSameOutput)
{
    auto runWith = [&](int slice, int* sliceReturns) {
        Capture c;
        transport = newTransportParams();
        transport->outputContext = &c;
        transport->Rate = 3750000;
        transport->sliceLength = slice;
        newProgramParams(*transport);
        program().PCRPID = 0x1FFF;
        auto mux = muxCreate(*transport, nullptr);
        EXPECT_TRUE(mux);
        addPcrCarrierTestNode(*mux, program(), 0x44, 1000000, 3000);
        long r = 0;
        while ((r = muxRun(mux.get())) == 0)
            ++*sliceReturns;
        EXPECT_EQ(r, 3750000);
        return c.packets;
    };
    int whole = 0;
    int sliced = 0;
    const auto a = runWith(0, &whole);
    const auto b = runWith(1000, &sliced);
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(sliced, static_cast<int>(a.size() / 1000));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
}

TEST_F(MuxLoop, ProgressHookThatStopsAtOnceGivesNoPackets)
{
    setMuxHooks([](void*, std::int64_t) { return 1; }, captureWriter, captureEvent, nullptr);
    program().PCRPID = 0x100;
    transport->Rate = 1000000;
    auto mux = muxCreate(*transport, nullptr);
    ASSERT_TRUE(mux);
    EXPECT_EQ(muxRun(mux.get()), 1000000);
    EXPECT_EQ(capture.count, 0);
    std::int64_t bytes = -1;
    muxStatistics(*mux, &bytes, nullptr, nullptr);
    EXPECT_EQ(bytes, 0);
}

// Each PCR is the slot time of its packet on the packet grid, within two
// ticks, for hours, with consecutive PCRs no further apart than PCRper.
struct PcrCheck {
    double rate = 0;
    double maxError = 0;
    double maxGap = 0;
    double lastPcr = -1;
    std::int64_t pcrCount = 0;
};

void checkPcr(Capture& c, const std::uint8_t* p)
{
    auto& check = *static_cast<PcrCheck*>(c.user);
    if (!hasPcr(p) || (p[1] & 0x1F) == 0x1F)
        return;
    const double expected = std::fmod(static_cast<double>(c.count) * 4.0608e10 / check.rate,
                                      2576980377600.0);
    const double pcr = pcrTicks(p);
    check.maxError = std::max(check.maxError, std::abs(pcr - expected));
    if (check.lastPcr >= 0)
        check.maxGap = std::max(check.maxGap, pcr - check.lastPcr);
    check.lastPcr = pcr;
    ++check.pcrCount;
}

TEST_F(MuxLoop, PcrFollowsThePacketGridForHours)
{
    PcrCheck check;
    check.rate = 3750000;  // a packet period with a fraction: 10828.8 ticks
    capture.keepPackets = false;
    capture.inspect = checkPcr;
    capture.user = &check;
    transport->Rate = check.rate;
    transport->Duration = {1, 0, 2, 0, 0, 0};
    program().PCRPID = 0x1FFF;
    auto mux = muxCreate(*transport, nullptr);
    ASSERT_TRUE(mux);
    addPcrCarrierTestNode(*mux, program(), 0x44, 64000, 1 << 30);
    ASSERT_EQ(muxRun(mux.get()), 3750000);

    EXPECT_EQ(capture.count, mux->packetLimit);
    EXPECT_GT(check.pcrCount, 2 * 3600 * 1000 / 90);
    EXPECT_LE(check.maxError, 2.0);
    EXPECT_LE(check.maxGap, 90 * 27000.0);
}

// The carrier ends first: the PCR goes on, on its PID, in adaptation-field-only
// packets keeping the last continuity_counter, until the other stream ends.
TEST_F(MuxLoop, PcrContinuesAfterTheCarrierEnds)
{
    transport->Rate = 2000000;
    program().PCRPID = 0x1FFF;
    program().PCRper = 40;
    auto mux = muxCreate(*transport, nullptr);
    ASSERT_TRUE(mux);
    addPcrCarrierTestNode(*mux, program(), 0x44, 300000, 100);  // about 0.5 s
    addTestNode(*mux, 0x45, 300000, 400);                        // about 2 s
    ASSERT_GT(muxRun(mux.get()), 0);

    const double period = 4.0608e10 / 2000000;
    double lastPcr = -1;
    double maxGap = 0;
    int payloadPackets = 0;
    int lastCc = -1;
    int continuation = 0;
    double end = 0;
    for (std::size_t i = 0; i < capture.packets.size(); ++i) {
        const Packet& p = capture.packets[i];
        if (pidOf(p) == 0x45)
            end = static_cast<double>(i) * period;
        if (pidOf(p) != 0x44)
            continue;
        if (p[3] & 0x10) {
            ++payloadPackets;
            lastCc = p[3] & 0x0F;
        } else {
            ++continuation;
            EXPECT_EQ(p[3], 0x20 | lastCc);  // no payload: the counter stays
            EXPECT_EQ(p[4], 183);
        }
        if (hasPcr(p.data())) {
            const double t = pcrTicks(p.data());
            EXPECT_NEAR(t, static_cast<double>(i) * period, 2.0);
            if (lastPcr >= 0)
                maxGap = std::max(maxGap, t - lastPcr);
            lastPcr = t;
        }
    }
    EXPECT_EQ(payloadPackets, 100);
    EXPECT_GT(continuation, 30);
    EXPECT_LE(maxGap, 40 * 27000.0);
    // PCRs reach the end of the other stream.
    EXPECT_GT(lastPcr, end - 40 * 27000.0);
}

}  // namespace
