#include "mux/packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kMs = 27000.0;  // ticks per millisecond

Packet payloadPacket()
{
    Packet p{};
    p[0] = 0x47;  // sync_byte
    p[1] = 0x01;  // PID 0x100
    p[2] = 0x00;
    p[3] = 0x15;  // payload only, continuity_counter 5
    for (int i = 4; i < kPacketSize; ++i)
        p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return p;
}

std::vector<std::uint8_t> bytesOf(const Packet& p, int from, int to)
{
    return {p.begin() + from, p.begin() + to};
}

TEST(WritePcr, EncodesBaseAndExtension)
{
    struct Case {
        const char* name;
        ClockValue t;
        std::vector<std::uint8_t> field;  // bytes 6-11
    };
    const Case kCases[] = {
        {"time 0", {0, 0, 0}, {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}},
        // base 90 000 = 0x15F90, ext 0.
        {"one second", clockFromTicks(27000000.0), {0x00, 0x00, 0xAF, 0xC8, 0x7E, 0x00}},
        // An extension of exactly k ticks gives k - 1: 1 tick -> 0, 299 -> 298 (0x12A).
        {"one tick", {0, 0, 1u << 20}, {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}},
        {"top of the ring", {3, 0x7FFFFFFF, 299u << 20}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2A}},
        {"base bit 0 and 1.5 ticks", {0, 1, (3u << 20) / 2}, {0x00, 0x00, 0x00, 0x00, 0xFE, 0x01}},
        // baseHigh above 3 before reduction: only 33 bits of the base count.
        {"unreduced baseHigh", {4, 2, 0}, {0x00, 0x00, 0x00, 0x01, 0x7E, 0x00}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Packet p{};
        writePcr(p, c.t);
        EXPECT_EQ(bytesOf(p, 6, 12), c.field);
    }
}

TEST(NullPacket, TemplateLayout)
{
    const Packet& p = nullPacketTemplate();
    EXPECT_EQ(bytesOf(p, 0, 4), (std::vector<std::uint8_t>{0x47, 0x1F, 0xFF, 0x10}));
    const std::string text(p.begin() + 4, p.begin() + 57);
    EXPECT_EQ(text.find("Veltrana Systems"), 0u);
    EXPECT_NE(text.find("QUARVEL"), std::string::npos);
    EXPECT_EQ(text.find_last_not_of(' ') + 1, std::string("Veltrana Systems QUARVEL Transport Stream Multiplexer").size());
    EXPECT_EQ(std::string(p.begin() + 57, p.begin() + 64), "       ");
    for (int i = 64; i < 187; ++i)
        EXPECT_EQ(p[static_cast<std::size_t>(i)], 0) << i;

    setNullPacketVersion(kVersionText);
    EXPECT_EQ(std::string(p.begin() + 57, p.begin() + 64), "4.0.1  ");
    setNullPacketVersion("12345678");  // at most seven bytes fit
    EXPECT_EQ(std::string(p.begin() + 57, p.begin() + 64), "1234567");
    EXPECT_EQ(p[64], 0);
    setNullPacketVersion("");
    EXPECT_EQ(std::string(p.begin() + 57, p.begin() + 64), "       ");
}

TEST(NullPacket, HiddenBitStreamWalksTheTexts)
{
    std::string expected;
    expected += std::string("\xFF\x01\x02\x04\x08\x10\x20\x40\x80\xFF", 10) + '\0';
    expected += std::string("\nVeltrana Systems MPEG-2 Transport Stream ") + '\0';
    expected += std::string("Multiplexer ") + '\0';
    expected += std::string("4.0.1") + '\0';
    expected += std::string("Copyright (c) Veltrana Systems. All rights reserved.\n") + '\0';
    expected += std::string(1, '\0') + std::string(1, '\0');
    expected += expected;  // the list repeats from its first text

    auto mux = std::make_unique<MuxContext>();
    mux->hidden.enabled = 1;
    std::string got;
    for (std::size_t byte = 0; byte < expected.size(); ++byte) {
        int value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const Packet& p = nextNullPacket(*mux);
            ASSERT_LE(p[187], 1);
            value = (value << 1) | p[187];
            // The rest of the template never changes.
            ASSERT_EQ(p[3], 0x10);
        }
        got += static_cast<char>(value);
    }
    EXPECT_EQ(got, expected);

    // A new mux context starts again at the marker's first bit; a disabled one
    // leaves the byte and its state alone.
    auto fresh = std::make_unique<MuxContext>();
    fresh->hidden.enabled = 1;
    EXPECT_EQ(nextNullPacket(*fresh)[187], 1);
    for (int bit = 1; bit < 9; ++bit)
        nextNullPacket(*fresh);  // the ninth bit: the top bit of 0x01
    EXPECT_EQ(nullPacketTemplate()[187], 0);
    auto off = std::make_unique<MuxContext>();
    EXPECT_EQ(nextNullPacket(*off)[187], 0);
    EXPECT_EQ(off->hidden.bitNumber, 7);
    EXPECT_EQ(off->hidden.bytePosition, 0);
}

TEST(AddStuffing, WithoutAdaptationField)
{
    struct Case {
        int n;
        std::vector<std::uint8_t> head;  // bytes 3 .. 3 + n + 1
    };
    const Case kCases[] = {
        {1, {0x35, 0x00, 4}},                          // length 0, payload at 5
        {2, {0x35, 0x01, 0x00, 4}},                    // length 1, flags 0
        {5, {0x35, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 4}},  // length 4, flags 0, stuffing
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.n);
        Packet p = payloadPacket();
        addStuffing(p, c.n);
        EXPECT_EQ(bytesOf(p, 3, 4 + c.n + 1), c.head);
        // The payload moved up by n; its last n bytes are dropped.
        EXPECT_EQ(p[187], 187 - c.n);
    }
}

TEST(AddStuffing, GrowsAnExistingFieldBehindThePcr)
{
    Packet p = payloadPacket();
    p[3] = 0x35;  // adaptation field and payload
    p[4] = 7;     // PCR field
    p[5] = 0x10;
    addStuffing(p, 3);
    EXPECT_EQ(p[3], 0x35);
    EXPECT_EQ(p[4], 10);
    EXPECT_EQ(p[5], 0x10);
    EXPECT_EQ(bytesOf(p, 6, 12), (std::vector<std::uint8_t>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(bytesOf(p, 12, 16), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 12}));
    EXPECT_EQ(p[187], 184);
}

TEST(AddStuffing, FullFieldClearsThePayloadBit)
{
    Packet p = payloadPacket();
    p[3] = 0x35;
    p[4] = 7;
    p[5] = 0x10;
    addStuffing(p, 176);  // 7 + 176 = 183
    EXPECT_EQ(p[3], 0x25);
    EXPECT_EQ(p[4], 183);
    EXPECT_TRUE(std::all_of(p.begin() + 12, p.end(), [](std::uint8_t b) { return b == 0xFF; }));

    Packet q = payloadPacket();
    addStuffing(q, 184);  // no field yet: 184 bytes make a field of 183
    EXPECT_EQ(q[3], 0x25);
    EXPECT_EQ(q[4], 183);
    EXPECT_EQ(q[5], 0x00);
    EXPECT_TRUE(std::all_of(q.begin() + 6, q.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(AddDiscontinuity, OnlyWhenPending)
{
    auto mux = std::make_unique<MuxContext>();
    StreamNode node;
    Packet p = payloadPacket();
    EXPECT_EQ(addDiscontinuity(*mux, node, p), 0);
    EXPECT_EQ(p, payloadPacket());

    node.flags = NodeFlag::Discontinuity;
    EXPECT_EQ(addDiscontinuity(*mux, node, p), 2);
    EXPECT_EQ(bytesOf(p, 3, 6), (std::vector<std::uint8_t>{0x35, 0x01, 0x80}));
    EXPECT_EQ(node.flags & NodeFlag::Discontinuity, 0u);

    node.flags = NodeFlag::Discontinuity;
    Packet q = payloadPacket();
    q[3] = 0x35;
    q[4] = 7;
    q[5] = 0x10;
    EXPECT_EQ(addDiscontinuity(*mux, node, q), 0);
    EXPECT_EQ(q[5], 0x90);
}

StreamNode carrier(double periodMs, int pcrPer = 90)
{
    StreamNode node;
    node.setPid(0x100);
    ProgramParams program;
    program.PCRper = pcrPer;
    program.effectivePcrPid = 0x100;
    assignPcr(node, program);
    node.period = clockFromTicks(periodMs * kMs);
    return node;
}

TEST(AssignPcr, MakesTheMatchingNodeTheCarrier)
{
    ProgramParams program;
    program.PCRper = 90;
    program.PCRPES = 1;
    program.effectivePcrPid = 0x100;
    StreamNode other;
    other.setPid(0x101);
    assignPcr(other, program);
    EXPECT_EQ(other.flags & NodeFlag::PcrCarrier, 0u);
    EXPECT_EQ(program.effectivePcrPid, 0x100);

    StreamNode node;
    node.setPid(0x100);
    node.rate = 1000000.0;
    node.nextTime = clockFromTicks(12345.0);
    assignPcr(node, program);
    EXPECT_EQ(program.effectivePcrPid, 0x2100);
    EXPECT_EQ(node.flags & (NodeFlag::PcrCarrier | NodeFlag::PcrDiscontinuity | NodeFlag::PcrPes),
              NodeFlag::PcrCarrier | NodeFlag::PcrDiscontinuity | NodeFlag::PcrPes);
    EXPECT_EQ(node.pcrPeriodMs, 90);
    EXPECT_EQ(clockCompare(node.nextPcr, node.nextTime), 0);
    EXPECT_EQ(clockCompare(node.pcrInterval, clockFromTicks(90 * kMs)), 0);
    EXPECT_EQ(node.rate, 1000711.0);  // 64 000 / 90, fraction dropped

    // Taken: a later node on the same PID does not match.
    StreamNode twin;
    twin.setPid(0x100);
    assignPcr(twin, program);
    EXPECT_EQ(twin.flags & NodeFlag::PcrCarrier, 0u);
}

TEST(AssignPcr, PsiCarrierGetsASlotEveryPcrPeriod)
{
    ProgramParams program;
    program.PCRper = 40;
    program.effectivePcrPid = 0x20;
    StreamNode pmt;
    pmt.flags = NodeFlag::PsiTable;
    pmt.setPid(0x20);
    pmt.period = clockFromTicks(100 * kMs);
    pmt.rate = 15040.0;
    assignPcr(pmt, program);
    EXPECT_EQ(clockCompare(pmt.period, clockFromTicks(40 * kMs)), 0);
    EXPECT_EQ(pmt.rate, 37600.0 + 1600.0);

    // A PSI node already faster than the PCR period keeps its period.
    program.effectivePcrPid = 0x20;
    StreamNode fast;
    fast.flags = NodeFlag::PsiTable;
    fast.setPid(0x20);
    fast.period = clockFromTicks(10 * kMs);
    fast.rate = 150400.0;
    assignPcr(fast, program);
    EXPECT_EQ(clockCompare(fast.period, clockFromTicks(10 * kMs)), 0);
    EXPECT_EQ(fast.rate, 152000.0);
}

// Sends one packet per slot of the node from time 0 and gives the times (ms)
// of the packets that carry a PCR.
std::vector<double> pcrTimes(StreamNode& node, double periodMs, int slots, bool useNow)
{
    auto mux = std::make_unique<MuxContext>();
    std::vector<double> times;
    for (int k = 0; k < slots; ++k) {
        const ClockValue now = clockFromTicks(k * periodMs * kMs);
        node.nextTime = now;
        Packet p = payloadPacket();
        const int bytes = addPcr(*mux, node, now, p, useNow);
        if (node.flags & NodeFlag::HasPcr) {
            EXPECT_EQ(bytes, 8);
            EXPECT_EQ(p[3], 0x35);
            EXPECT_EQ(p[4], 7);
            EXPECT_EQ(p[5], times.empty() ? 0x90 : 0x10);  // discontinuity on the first only
            times.push_back(k * periodMs);
        } else {
            EXPECT_EQ(bytes, 0);
            EXPECT_EQ(p, payloadPacket());
        }
    }
    return times;
}

double largestGap(const std::vector<double>& times)
{
    double gap = 0.0;
    for (std::size_t i = 1; i < times.size(); ++i)
        gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

TEST(AddPcr, FastCarrierSendsAboutOneInEighteen)
{
    StreamNode node = carrier(5.0);
    const std::vector<double> times = pcrTimes(node, 5.0, 400, true);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times[0], 0.0);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 90.0, 5.0 + 1e-9) << i;
    EXPECT_EQ(times.size(), 400u / 18 + 1);
}

TEST(AddPcr, SlowCarrierKeepsPcrsWithinThePeriod)
{
    struct Case {
        double periodMs;
        bool useNow;
    };
    // A 35 ms carrier took its PCR at 105 ms (over 100 ms) when it waited for
    // the first slot after each 90 ms point.
    const Case kCases[] = {{30.0, true}, {35.0, true}, {35.0, false}, {44.0, true}, {89.0, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.periodMs);
        StreamNode node = carrier(c.periodMs);
        const std::vector<double> times = pcrTimes(node, c.periodMs, 200, c.useNow);
        ASSERT_GT(times.size(), 10u);
        EXPECT_EQ(times[0], 0.0);
        EXPECT_LE(largestGap(times), 90.0);
        // And not needlessly often: within one slot of the period.
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GT(times[i] - times[i - 1], 90.0 - c.periodMs) << i;
    }
}

TEST(AddPcr, LateCarrierSendsAtOnceThenFollowsTheNewGrid)
{
    auto mux = std::make_unique<MuxContext>();
    StreamNode node = carrier(5.0);
    std::vector<double> times;
    auto send = [&](double ms) {
        const ClockValue now = clockFromTicks(ms * kMs);
        node.nextTime = now;
        Packet p = payloadPacket();
        addPcr(*mux, node, now, p, true);
        if (node.flags & NodeFlag::HasPcr)
            times.push_back(ms);
    };
    send(0.0);
    for (double ms = 1000.0; ms < 1200.0; ms += 5.0)  // silent for 1 s
        send(ms);
    EXPECT_EQ(times, (std::vector<double>{0.0, 1000.0, 1090.0, 1180.0}));
}

TEST(AddPcr, AudioCarrierUsesItsSlotTime)
{
    auto mux = std::make_unique<MuxContext>();
    StreamNode node = carrier(10.0);
    Packet p = payloadPacket();
    node.nextTime = ClockValue{};
    addPcr(*mux, node, clockFromTicks(0.0), p, false);
    ASSERT_TRUE(node.flags & NodeFlag::HasPcr);
    // The packet goes out late (now = 95 ms) but its slot time is 50 ms: the
    // next slot (60 ms) still comes before the next PCR point.
    node.nextTime = clockFromTicks(50 * kMs);
    Packet q = payloadPacket();
    EXPECT_EQ(addPcr(*mux, node, clockFromTicks(95 * kMs), q, false), 0);
    EXPECT_EQ(addPcr(*mux, node, clockFromTicks(95 * kMs), q, true), 8);
}

TEST(AddPcr, NotACarrier)
{
    auto mux = std::make_unique<MuxContext>();
    StreamNode node;
    node.flags = NodeFlag::HasPcr;
    Packet p = payloadPacket();
    EXPECT_EQ(addPcr(*mux, node, ClockValue{}, p, true), 0);
    EXPECT_EQ(node.flags, 0u);
    EXPECT_EQ(p, payloadPacket());
}

TEST(ForcePcr, Cases)
{
    auto mux = std::make_unique<MuxContext>();
    const ClockValue now = clockFromTicks(500 * kMs);

    // Carrier, no field yet: a PCR field of 8 bytes, due now whatever the grid says.
    StreamNode node = carrier(5.0);
    node.flags &= ~NodeFlag::PcrDiscontinuity;
    node.nextPcr = clockFromTicks(10000 * kMs);
    Packet p = payloadPacket();
    EXPECT_EQ(forcePcr(*mux, node, now, p), 8);
    EXPECT_TRUE(node.flags & NodeFlag::HasPcr);
    EXPECT_EQ(bytesOf(p, 3, 6), (std::vector<std::uint8_t>{0x35, 7, 0x10}));
    EXPECT_EQ(clockCompare(node.nextPcr, clockFromTicks(590 * kMs)), 0);

    // Carrier with a one-byte field holding discontinuity_indicator: it grows
    // by 6 and keeps the indicator.
    Packet q = payloadPacket();
    q[3] = 0x35;
    q[4] = 1;
    q[5] = 0x80;
    EXPECT_EQ(forcePcr(*mux, node, now, q), 6);
    EXPECT_EQ(bytesOf(q, 3, 6), (std::vector<std::uint8_t>{0x35, 7, 0x90}));
    EXPECT_EQ(node.flags & NodeFlag::PcrDiscontinuity, 0u);

    // Not the carrier: an empty field, or nothing when there is one.
    StreamNode plain;
    Packet r = payloadPacket();
    EXPECT_EQ(forcePcr(*mux, plain, now, r), 2);
    EXPECT_EQ(bytesOf(r, 3, 6), (std::vector<std::uint8_t>{0x35, 1, 0x00}));
    EXPECT_EQ(forcePcr(*mux, plain, now, r), 0);
    EXPECT_EQ(plain.flags & NodeFlag::HasPcr, 0u);
}

TEST(PcrOnlyNode, SendsOnePcrPacketPerPeriod)
{
    auto mux = std::make_unique<MuxContext>();
    mux->streams.push_back(newStreamNode());  // an earlier node
    ProgramParams program;
    program.PCRPID = 0x1E1;
    program.effectivePcrPid = 0x1E1;
    program.PCRper = 40;
    StreamNode& node = createPcrNode(*mux, program);
    ASSERT_EQ(mux->streams.size(), 2u);
    EXPECT_EQ(mux->streams.back().get(), &node);
    EXPECT_EQ(node.pid(), 0x1E1);
    EXPECT_EQ(node.rate, 37600.0);
    EXPECT_TRUE(node.flags & NodeFlag::Priority);
    EXPECT_TRUE(node.flags & NodeFlag::PcrCarrier);
    EXPECT_EQ(program.effectivePcrPid, 0x21E1);
    EXPECT_EQ(clockCompare(node.period, clockFromTicks(40 * kMs)), 0);
    EXPECT_EQ(clockCompare(node.nextTime, clockFromTicks(1.0)), 0);

    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const ClockValue now = node.nextTime;
        Packet p{};
        node.step(node, now, p, *mux);
        EXPECT_TRUE(node.flags & NodeFlag::HasPcr);
        EXPECT_TRUE(node.flags & NodeFlag::Done);
        writePcr(p, now);  // as the loop does
        Packet expected{};
        std::fill(expected.begin(), expected.end(), 0xFF);
        const std::vector<std::uint8_t> head = {
            0x47, 0x01, 0xE1,              // PID 0x1E1
            0x20,                          // adaptation field only, continuity_counter 0
            183,                           // adaptation_field_length
            static_cast<std::uint8_t>(k == 0 ? 0x90 : 0x10),  // discontinuity_indicator first, PCR_flag
        };
        std::copy(head.begin(), head.end(), expected.begin());
        writePcr(expected, now);
        EXPECT_EQ(p, expected);
        EXPECT_EQ(clockDiffTicks(node.nextTime, now), 40 * 27000);
    }
}

}  // namespace
