/*
 * Checks the routines that write PES headers, count transport packets, replace held packets, copy
 * payload out of an input ring and decide whether a stream starts held. The tests build their
 * packets, nodes or ring by hand, make the calls and compare bytes or node state with literal
 * values. Several packets are prefilled with a filler byte, so a write outside the expected range
 * shows as a difference. The counter tests depend on call order, because a step on a node starts
 * from the number the step before it left.
 */
#include "streams/pes_header.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "mux/packets.h"

namespace {

// Gives the encoder exactly the five bytes a stamp takes, so a case compares the whole field,
// prefix and marker bits included.
std::vector<std::uint8_t> stamp(double ticks, std::uint8_t prefix)
{
    std::vector<std::uint8_t> out(5);
    encodeTimeStamp(out.data(), ticks, prefix);
    return out;
}

TEST(PesHeaderTest, EncodesThirtyThreeBitTimeStampsWithMarkers)
{
    // The one-second row: 27000000 / 300 = 90000 = 0x15F90. Bits 21..15 are 2, stored with the
    // marker as 2 * 2 + 1 = 0x05; bits 14..7 are 0xBF; bits 6..0 are 0x10, stored as 0x21. In the
    // sub-unit row 1799 / 300 truncates to 5 and ends in 0x0B, where rounding to 6 would give
    // 0x0D.
    const struct {
        const char* name;
        double ticks;
        std::uint8_t prefix;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        // 0x123456789 in 90 kHz units: bits 32..30 = 100, 29..22 = 0x8D, 21..15 =
        // 0x0A, 14..7 = 0xCF, 6..0 = 0x09.
        {"PTS before DTS", 0x123456789 * 300.0, kPrefixPtsWithDts, {0x39, 0x8D, 0x15, 0xCF, 0x13}},
        {"largest value", 0x1FFFFFFFF * 300.0, kPrefixDts, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"one second", 27000000.0, kPrefixPtsOnly, {0x21, 0x00, 0x05, 0xBF, 0x21}},
        {"sub-unit ticks are dropped", 5 * 300.0 + 299.0, kPrefixPtsOnly,
         {0x21, 0x00, 0x01, 0x00, 0x0B}},
        {"beyond the wrap", kClockWrapTicks + 5 * 300.0, kPrefixPtsOnly,
         {0x21, 0x00, 0x01, 0x00, 0x0B}},
        {"negative wraps from the top", -300.0, kPrefixDts, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"zero", 0.0, kPrefixDts, {0x11, 0x00, 0x01, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stamp(c.ticks, c.prefix), c.bytes);
    }
}

Packet packetWithHeader(std::initializer_list<std::uint8_t> head)
{
    Packet p{};
    // 0xEE marks the bytes the header writer must leave alone; the cases below include the one
    // right behind the header.
    p.fill(0xEE);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

TEST(PesHeaderTest, WritesAllThreeHeaderFormsAtThePayloadStart)
{
    const double pts = 90000.0 * 300.0;  // 1 s
    const double dts = 3000.0 * 300.0;
    {
        Packet p = packetWithHeader({0x47, 0x01, 0x00, 0x15});
        // The result is the PES header's own length, without the 4-byte packet header: 9 fixed
        // bytes plus 5 for each stamp, so 19 here, 14 with a PTS alone and 9 with none.
        EXPECT_EQ(writePesHeader(p, pts, dts, true, 0xE0, 0, true, kPesDataAlignment | kPesCopyright),
                  19);
        const std::vector<std::uint8_t> expected = {
            0x47, 0x41, 0x00, 0x15,        // payload_unit_start_indicator now set
            0x00, 0x00, 0x01, 0xE0,        // start code prefix, stream_id
            0x00, 0x00,                    // PES_packet_length: unbounded
            0x86,                          // '10', data_alignment_indicator, copyright
            0xC0,                          // PTS and DTS
            0x0A,                          // PES_header_data_length
            0x31, 0x00, 0x05, 0xBF, 0x21,  // PTS 90000
            0x11, 0x00, 0x01, 0x17, 0x71,  // DTS 3000
            0xEE,
        };
        EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 24), expected);
    }
    {
        // Behind an adaptation field of length 7 (a PCR).
        Packet p = packetWithHeader({0x47, 0x01, 0x00, 0x35, 0x07, 0x10});
        // A DTS value is passed, but the flag behind it is false, so the PTS stands alone.
        EXPECT_EQ(writePesHeader(p, pts, dts, false, 0xC0, 0x1234, true, 0), 14);
        const std::vector<std::uint8_t> expected = {
            0x00, 0x00, 0x01, 0xC0,        // start code prefix, stream_id
            0x12, 0x34,                    // PES_packet_length
            0x80,                          // '10', no flags
            0x80,                          // PTS only
            0x05,                          // PES_header_data_length
            0x21, 0x00, 0x05, 0xBF, 0x21,  // PTS 90000
            0xEE,
        };
        // The payload starts at 4 + 1 + 7 = 12: packet header, length byte and the seven bytes it
        // counts. Fifteen bytes cover the header and one filler byte.
        EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 12, p.begin() + 27), expected);
        EXPECT_EQ(p[1], 0x41);
        EXPECT_EQ(p[11], 0xEE);  // the adaptation field is left alone
    }
    {
        Packet p = packetWithHeader({0x47, 0x01, 0x00, 0x15});
        // The time stamp flag is false and overrides the DTS flag, which is still true.
        EXPECT_EQ(writePesHeader(p, pts, dts, true, 0xE0, 0, false, kPesDataAlignment), 9);
        const std::vector<std::uint8_t> expected = {
            0x00, 0x00, 0x01, 0xE0, 0x00, 0x00,
            0x84,  // data_alignment_indicator
            0x00,  // no time stamps
            0x00,  // PES_header_data_length
            0xEE,
        };
        EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 4, p.begin() + 14), expected);
    }
}

TEST(PesHeaderTest, ContinuityCounterLivesInTheNodeFlags)
{
    StreamNode node;
    node.flags = NodeFlag::PcrCarrier | kAlignmentInForce;
    // With all 13 PID bits set, a counter step that spilled over into the PID would change it.
    node.setPid(0x1FFF);
    int last = 0;
    for (int i = 1; i <= 17; ++i)
        last = nextContinuityCounter(node);
    EXPECT_EQ(last, 1);  // 1, 2, ..., 15, 0, 1
    // Undo returns the number after stepping back, so it wraps from 0 to 15.
    EXPECT_EQ(undoContinuityCounter(node), 0);
    EXPECT_EQ(undoContinuityCounter(node), 15);
    EXPECT_EQ(node.pid(), 0x1FFF);
    EXPECT_EQ(node.flags & (NodeFlag::PcrCarrier | kAlignmentInForce),
              NodeFlag::PcrCarrier | kAlignmentInForce);
}

TEST(PesHeaderTest, AHeldPacketBecomesNullOrAdaptationOnly)
{
    StreamNode node;
    node.setPid(0x100);
    nextContinuityCounter(node);  // 1: the last packet sent
    {
        Packet p{};
        // Takes number 2, which writeHeldPacket has to hand back: the counter advances only for
        // packets that carry payload, and the replacement carries none.
        const int cc = nextContinuityCounter(node);
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = static_cast<std::uint8_t>(0x10 | cc);
        writeHeldPacket(node, p, 4);
        EXPECT_EQ(p, nullPacketTemplate());
        EXPECT_EQ(nextContinuityCounter(node), 2);  // the held packet took no number
        undoContinuityCounter(node);
    }
    {
        // Discontinuity and a PCR already in the adaptation field.
        Packet p{};
        const int cc = nextContinuityCounter(node);
        const std::vector<std::uint8_t> head = {0x47, 0x01, 0x00,
                                                static_cast<std::uint8_t>(0x30 | cc), 0x07, 0x90};
        std::copy(head.begin(), head.end(), p.begin());
        // 12 is where the payload would begin. The adaptation field is stretched over the rest,
        // 188 - 5 = 183 = 0xB7; its flags and PCR bytes stay, and 0xFF stuffing follows. The
        // control byte goes from 0x32 to 0x21, as number 2 is given back.
        writeHeldPacket(node, p, 12);
        Packet expected{};
        expected.fill(0xFF);
        const std::vector<std::uint8_t> want = {
            0x47, 0x01, 0x00,
            0x21,        // adaptation field only, continuity_counter still 1
            0xB7,        // adaptation_field_length 183
            0x90,        // discontinuity_indicator, PCR_flag
            0, 0, 0, 0, 0, 0,  // the PCR, written by the loop
        };
        std::copy(want.begin(), want.end(), expected.begin());
        EXPECT_EQ(p, expected);
    }
}

TEST(PesHeaderTest, ThePayloadCopyReadsAcrossTheRingsEnd)
{
    InputRing ring;
    ring.size = 8;
    ring.storage = std::make_unique<std::uint8_t[]>(ring.size);
    for (std::uint8_t i = 0; i < 8; ++i)
        ring.storage[i] = static_cast<std::uint8_t>(0xA0 + i);
    // In a ring of 8, read at 6 and write at 3 leave (3 - 6) mod 8 = 5 valid bytes, at positions
    // 6, 7, 0, 1 and 2.
    ring.read = 6;
    ring.write = 3;
    Packet p{};
    p.fill(0x11);
    // Refers to p instead of copying it, so the checks can look at p itself; the payload goes in
    // from byte 10.
    const StreamPacket out{p, 10};
    copyPayload(ring, out, 5);
    Packet expected{};
    expected.fill(0x11);
    const std::array<std::uint8_t, 5> payload = {0xA6, 0xA7, 0xA0, 0xA1, 0xA2};
    std::copy(payload.begin(), payload.end(), expected.begin() + 10);
    EXPECT_EQ(p, expected);
    EXPECT_EQ(ring.read, 3u);
    EXPECT_EQ(ring.valid(), 0u);
}

TEST(PesHeaderTest, AStreamIsHeldOnlyWhenItsBufferFillsAfterTheStart)
{
    const double lead = 0.1 * 27000000.0;
    // The start time is fullAt - fillTicks - lead, and the stream is held only if that is above 0:
    // 10000000 - 5000000 - 2700000 = 2300000 is held, while 0 and -1700000 are not.
    const struct {
        const char* name;
        double fullAt;
        double fillTicks;
        bool held;
    } cases[] = {
        {"sends later", 10000000.0, 5000000.0, true},
        {"would start at 0", 5000000.0 + lead, 5000000.0, false},
        {"would start before 0", 5000000.0, 4000000.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamNode node;
        holdUntilFull(node, c.fullAt, c.fillTicks);
        EXPECT_EQ((node.pesFlags & kPesHold) != 0, c.held);
        if (c.held) {
            EXPECT_DOUBLE_EQ(clockToTicks(node.holdTime), c.fullAt - c.fillTicks - lead);
        }
    }
}

}  // namespace
