// The HDV auxiliary streams: the time code count, both packet templates byte
// for byte on a hand-made stream state, whole jobs read back with the tests'
// own transport stream reader and demultiplexed by FFmpeg, and the checks of
// the auxiliary PIDs.
#include "streams/hdv_aux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "config/config_validate.h"
#include "mux/clock_value.h"
#include "mux/events.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"
#include "mux/packets.h"
#include "streams/audio_stream_state.h"
#include "streams/video_stream_state.h"
#include "tests/streams/video_test_support.h"
#include "tests/support/config_messages.h"
#include "tests/support/job_runner.h"
#include "tests/support/test_support.h"
#include "tests/support/ts_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;
using videotest::EventLog;
using videotest::HookScope;

constexpr int kVideoPid = 0x810;
constexpr int kAudioPid = 0x814;
constexpr int kAuxVPid = 0x811;
constexpr int kAuxAPid = 0x812;
constexpr int kPmtPid = 0x100;
constexpr double kPeriod25 = 1080000.0;  // ticks per picture at 25 Hz

// ---------------------------------------------------------------------------
// The time code.

int totalFrames(const AuxTimeCode& tc, int fps)
{
    return (((tc.hours - 1) * 60 + tc.minutes) * 60 + tc.seconds) * fps + tc.frames;
}

TEST(HdvTimeCode, CountsNominalPicturesFromOneHour)
{
    const struct {
        std::int64_t n;
        int frameRateCode;
        AuxTimeCode expected;
    } kCases[] = {
        {0, 3, {1, 0, 0, 0}},
        {24, 3, {1, 0, 0, 24}},
        {25, 3, {1, 0, 1, 0}},
        {35642, 3, {1, 23, 45, 17}},
        {25 * 3600, 3, {2, 0, 0, 0}},
        {25 * 3600 * 30 + 1, 3, {31, 0, 0, 1}},  // hours go past 24
        {1800, 4, {1, 1, 0, 0}},                 // 29.97 Hz counts 30 a second
        {1799, 5, {1, 0, 59, 29}},
        {49, 6, {1, 0, 0, 49}},
        {23, 1, {1, 0, 0, 23}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.n);
        const AuxTimeCode tc = auxTimeCode(c.n, c.frameRateCode, false);
        EXPECT_EQ(tc.hours, c.expected.hours);
        EXPECT_EQ(tc.minutes, c.expected.minutes);
        EXPECT_EQ(tc.seconds, c.expected.seconds);
        EXPECT_EQ(tc.frames, c.expected.frames);
    }
}

// Picture by picture over twelve minutes at 29.97 Hz, each time code is the
// one after the previous, where the count after ss = 59, ff = 29 skips the
// frame numbers 00 and 01 unless the new minute is a tenth one.
TEST(HdvTimeCode, DropFrameSkipsTwoNumbersEachMinuteButEveryTenth)
{
    AuxTimeCode expected{1, 0, 0, 0};
    int skips = 0;
    for (std::int64_t n = 0; n < 12 * 60 * 30; ++n) {
        const AuxTimeCode tc = auxTimeCode(n, 4, true);
        ASSERT_EQ(totalFrames(tc, 30), totalFrames(expected, 30)) << "picture " << n;
        expected.frames += 1;
        if (expected.frames == 30) {
            expected.frames = 0;
            expected.seconds += 1;
        }
        if (expected.seconds == 60) {
            expected.seconds = 0;
            expected.minutes += 1;
            if (expected.minutes % 10 != 0) {
                expected.frames = 2;
                ++skips;
            }
        }
    }
    EXPECT_EQ(skips, 11);  // minutes 1 to 9, 11 and 12; 10 keeps 00 and 01
    const struct {
        std::int64_t n;
        AuxTimeCode expected;
    } kCases[] = {
        {1799, {1, 0, 59, 29}},
        {1800, {1, 1, 0, 2}},      // 00 and 01 are skipped
        {17981, {1, 9, 59, 29}},
        {17982, {1, 10, 0, 0}},    // the tenth minute keeps them
        {17983, {1, 10, 0, 1}},
        {19782, {1, 11, 0, 2}},
        {107892, {2, 0, 0, 0}},    // an hour holds 107892 pictures
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(totalFrames(auxTimeCode(c.n, 4, true), 30), totalFrames(c.expected, 30));
    }
}

// ---------------------------------------------------------------------------
// The packets, on a hand-made stream state.

// One group's fields of an AUX-V packet, as the table of the packet lays them out.
struct AuxVGroup {
    int cc = 0;
    std::uint32_t count = 0;
    int pictures = 0;
    int firstType = 0;  // byte 135
    int vbvDelay = 0;
    int startCodeUnits = 0;  // byte 138
    std::uint64_t dts90 = 0;
    int timeCode[4] = {};  // hours, minutes, seconds, frames, as BCD bytes
    bool dropFrame = false;
};

// The sequence of the hand-made stream: 1440 x 1080, 16:9, 25 Hz, Main
// profile at High 1440 level.
Packet expectedAuxV(const AuxVGroup& g)
{
    Packet p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = 0x48;  // payload_unit_start_indicator, PID 0x811
    p[2] = 0x11;
    p[3] = static_cast<std::uint8_t>(0x30 | g.cc);  // adaptation field and payload
    p[4] = 118;                                     // adaptation_field_length
    p[5] = 0x00;                                    // no flags, stuffing to byte 122
    p[123] = 0x00;                                  // packet_start_code_prefix
    p[124] = 0x00;
    p[125] = 0x01;
    p[126] = 0xBF;  // private_stream_2
    p[127] = 0x00;  // PES_packet_length 59
    p[128] = 0x3B;
    p[129] = 0x44;
    p[130] = 0x39;
    p[131] = g.count & 0xFF;  // count value, least significant byte first
    p[132] = (g.count >> 8) & 0xFF;
    p[133] = (g.count >> 16) & 0xFF;
    p[134] = static_cast<std::uint8_t>(g.pictures);
    p[135] = static_cast<std::uint8_t>(g.firstType);
    p[136] = g.vbvDelay & 0xFF;
    p[137] = (g.vbvDelay >> 8) & 0xFF;
    p[138] = static_cast<std::uint8_t>(g.startCodeUnits);
    for (int i = 0; i < 5; ++i)
        p[139 + i] = (g.dts90 >> (8 * i)) & 0xFF;  // DTS in 90 kHz units, 40 bits
    p[144] = 0x43;  // 0x40 + frame_rate_code 3
    p[145] = 0x00;
    p[146] = 0xA0;  // horizontal_size 1440
    p[147] = 0x05;
    p[148] = 0x38;  // vertical_size 1080
    p[149] = 0x04;
    p[150] = 0x33;  // aspect_ratio_information 3, frame_rate_code 3
    p[151] = 0x23;  // bit_rate_value 0x0AB123
    p[152] = 0xB1;
    p[153] = 0x0A;
    p[154] = 0xC0;  // vbv_buffer_size 448
    p[155] = 0x01;
    p[156] = 0x46;  // profile 4, level 6
    p[157] = 4;
    p[158] = 0x63;  // 25 Hz
    p[159] = 1;
    p[160] = static_cast<std::uint8_t>(0x80 | (g.dropFrame ? 0x40 : 0) | g.timeCode[3]);
    p[161] = static_cast<std::uint8_t>(0x80 | g.timeCode[2]);
    p[162] = static_cast<std::uint8_t>(0x80 | g.timeCode[1]);
    p[163] = static_cast<std::uint8_t>(0xC0 | g.timeCode[0]);
    p[172] = 0x30;
    return p;
}

// Bytes of an access unit, and where its picture start code's value byte lies.
struct AccessUnit {
    Bytes bytes;
    int pictureValueAt = 0;  // 1-based
};

// A picture behind a sequence header, its extension and a group of pictures
// header, with one zero byte more before its start code: the start code's
// value byte is the 35th byte.
AccessUnit intraWithHeaders()
{
    videotest::SequenceFields f;
    f.width = 1440;
    f.height = 1080;
    videotest::EsBuilder es;
    es.mpeg2Sequence(f).gop().startCode(0x00, 3).raw({0x00, 0x0F, 0xFF, 0xF8});
    es.codingExtension().slice(30);
    return {es.bytes, 35};
}

AccessUnit plainPicture(int type)
{
    videotest::EsBuilder es;
    es.mpeg2Picture(type, {}, 30);
    return {es.bytes, 4};
}

// A sequence header, its extension and ten bytes of user data before the
// picture: the value byte is the 40th.
AccessUnit predictedWithSequence()
{
    videotest::EsBuilder es;
    es.mpeg2Sequence().userData("0123456789").mpeg2Picture(2, {}, 30);
    return {es.bytes, 40};
}

class AuxPackets : public ::testing::Test {
protected:
    EventLog log;
    HookScope hooks;
    MuxContext mux;
    VideoStreamState video;
    static constexpr double kFirstDts = 40000000000.0;

    AuxPackets()
    {
        mux.recovery = 1;
        mux.eventUserData = &log;
        mux.hdv.HDVModeHD2 = 1;
        mux.hdv.AUXVpid = kAuxVPid;
        mux.hdv.AUXApid = kAuxAPid;
        video.sequence.frameRateCode = 3;
        video.sequence.horizontalSize = 1440;
        video.sequence.verticalSize = 1080;
        video.sequence.aspectRatioInformation = 3;
        video.sequence.bitRateValue = 0x0AB123;
        video.sequence.vbvBufferSize = 448;
        video.sequence.profile = 4;
        video.sequence.level = 6;
    }

    // Queues I B B P B B in coding order, decoded one picture period apart,
    // their bytes laid into the ring so that the P picture's start code runs
    // across the ring's end.
    void queueGroups()
    {
        const AccessUnit units[] = {intraWithHeaders(), plainPicture(3), plainPicture(3),
                                    predictedWithSequence(), plainPicture(3), plainPicture(3)};
        const int types[] = {1, 3, 3, 2, 3, 3};
        const int displayed[] = {3, 1, 2, 6, 4, 5};  // picture periods after the first DTS
        std::vector<std::size_t> starts;
        Bytes es;
        for (const auto& u : units) {
            starts.push_back(es.size());
            es.insert(es.end(), u.bytes.begin(), u.bytes.end());
        }
        const std::size_t size = es.size() + 16;
        // The P picture's value byte lands on the ring's second byte.
        const std::size_t wrapAt =
            starts[3] + static_cast<std::size_t>(units[3].pictureValueAt) - 2;
        const std::size_t rotation = size - wrapAt;
        InputRing& ring = video.ring;
        ring.storage = std::make_unique<std::uint8_t[]>(size);
        ring.size = size;
        for (std::size_t i = 0; i < es.size(); ++i)
            ring.storage[(i + rotation) % size] = es[i];
        ring.read = rotation;
        ring.write = (es.size() + rotation) % size;
        ring.parse = ring.write;
        for (int k = 0; k < 6; ++k) {
            PictureEntry& e = video.pictures[static_cast<std::size_t>(k)];
            e.start = (starts[static_cast<std::size_t>(k)] + rotation) % size;
            e.codingType = types[k];
            e.dts = kFirstDts + k * kPeriod25;
            e.pts = kFirstDts + displayed[k] * kPeriod25;
            e.vbvDelay = 0x1234 + k;
        }
        video.pictures.count = 6;
    }
};

TEST_F(AuxPackets, TheAuxVideoPacketDescribesEachGroup)
{
    queueGroups();
    setUpAuxVideo(video, mux);
    AuxVGroup first;
    first.cc = 1;
    first.count = 0x06C81C;  // truncate(dts x 0.04 / 3600)
    first.pictures = 3;
    first.firstType = 1;
    first.vbvDelay = 0x1234;
    first.startCodeUnits = 1;     // ceil(35 / 35)
    first.dts90 = 133333333;      // 40 000 000 000 / 300, truncated
    first.timeCode[0] = 0x01;     // 01:00:00:00
    EXPECT_EQ(video.aux.packet, expectedAuxV(first));
    EXPECT_TRUE(video.aux.active);
    EXPECT_FALSE(video.aux.lastGroup);
    EXPECT_EQ(video.aux.dts, kFirstDts + 3 * kPeriod25);  // the next group's
    // Due 3.5 picture periods before the group's first DTS.
    EXPECT_EQ(clockDiffTicks(clockFromTicks(kFirstDts), video.aux.sendTime), 3780000);
    EXPECT_EQ(mux.hdv.auxWrite, 1);
    EXPECT_EQ(mux.hdv.auxTable[0].groupStart, static_cast<std::int64_t>(kFirstDts + kPeriod25));
    EXPECT_EQ(mux.hdv.auxTable[0].groupEnd, static_cast<std::int64_t>(kFirstDts + 4 * kPeriod25));
    EXPECT_EQ(mux.hdv.auxTable[0].count, 0x06C81C);

    // The second group, shown 35 642 pictures after the first group began.
    video.aux.timeBase = static_cast<std::int64_t>(kFirstDts + 4 * kPeriod25) - 35642 * 1080000LL;
    EXPECT_EQ(prepareAuxVideo(video, mux, 3), 3);
    AuxVGroup second;
    second.cc = 2;
    second.count = 0x06C840;
    second.pictures = 3;
    second.firstType = 3;
    second.vbvDelay = 0x1237;
    second.startCodeUnits = 2;  // ceil(40 / 35), found across the ring's end
    second.dts90 = 133344133;
    second.timeCode[0] = 0x01;  // 01:23:45:17
    second.timeCode[1] = 0x23;
    second.timeCode[2] = 0x45;
    second.timeCode[3] = 0x17;
    EXPECT_EQ(video.aux.packet, expectedAuxV(second));
    EXPECT_TRUE(video.aux.lastGroup);  // it ends with the last queued picture
    EXPECT_EQ(mux.hdv.auxWrite, 2);
    EXPECT_EQ(mux.hdv.auxTable[1].groupEnd, static_cast<std::int64_t>(kFirstDts + 7 * kPeriod25));
    EXPECT_TRUE(log.events.empty());
}

TEST_F(AuxPackets, DropFrameCountingIsFlaggedInTheTimeCode)
{
    queueGroups();
    mux.hdv.HDVDropFrame = 1;
    setUpAuxVideo(video, mux);
    AuxVGroup first;
    first.cc = 1;
    first.count = 0x06C81C;
    first.pictures = 3;
    first.firstType = 1;
    first.vbvDelay = 0x1234;
    first.startCodeUnits = 1;
    first.dts90 = 133333333;
    first.timeCode[0] = 0x01;
    first.dropFrame = true;
    EXPECT_EQ(video.aux.packet, expectedAuxV(first));
}

// A stream decoded within 3.5 picture periods of the start: its first AUX-V
// packet is due before 0, that is at once, not some 26 hours later.
TEST_F(AuxPackets, AnEarlyFirstDecodingTimeWrapsTheSendTime)
{
    queueGroups();
    for (int k = 0; k < video.pictures.count; ++k) {
        video.pictures[static_cast<std::size_t>(k)].dts -= kFirstDts - 1000000.0;
        video.pictures[static_cast<std::size_t>(k)].pts -= kFirstDts - 1000000.0;
    }
    setUpAuxVideo(video, mux);
    EXPECT_NEAR(clockDiffTicks(clockFromTicks(0.0), video.aux.sendTime), 2780000, 1);
    EXPECT_GT(clockCompare(clockFromTicks(0.0), video.aux.sendTime), 0);
}

TEST_F(AuxPackets, SixteenGroupsTheAudioHasNotTakenFillTheTable)
{
    queueGroups();
    for (int k = 0; k < 15; ++k)
        prepareAuxVideo(video, mux, 0);
    EXPECT_TRUE(log.events.empty());
    EXPECT_THROW(prepareAuxVideo(video, mux, 0), FatalEvent);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.count(1, 78), 1);
    EXPECT_NE(log.events[0].text.find("PID = 0x0811"), std::string::npos);
    EXPECT_NE(log.events[0].text.find("Video AUX array full; data lost\n"), std::string::npos);
}

// The send check when the group to describe next has left the queue: in the
// middle of the video it is described from the first queued picture on, with
// warning 40; at the end of the video nothing more goes out.
TEST_F(AuxPackets, ALostGroupIsWarnedOfOrEndsTheAuxVideoPackets)
{
    const struct {
        const char* name;
        int queued;
        bool warned;
        bool sent;
    } kCases[] = {
        {"six pictures queued", 6, true, true},
        {"three pictures queued", 3, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log.events.clear();
        mux.hdv.auxWrite = mux.hdv.auxRead = 0;
        video = VideoStreamState{};
        video.sequence.frameRateCode = 3;
        queueGroups();
        setUpAuxVideo(video, mux);
        video.pictures.count = c.queued;
        video.aux.dts = 1.0;  // no queued picture has it
        const Packet described = video.aux.packet;
        StreamNode node;
        node.period = clockFromTicks(5000.0);
        node.flags = NodeFlag::HasPcr;
        Packet packet{};
        const ClockValue now = clockFromTicks(kFirstDts);
        ASSERT_TRUE(auxVideoSendCheck(node, video, now, PacketSpan(packet), mux));
        EXPECT_EQ(log.count(0, 40), c.warned ? 1 : 0);
        EXPECT_EQ(node.flags & NodeFlag::HasPcr, 0u);  // the loop writes no PCR into it
        if (c.sent) {
            EXPECT_EQ(packet, described);
            EXPECT_TRUE(video.aux.active);
            EXPECT_EQ(video.aux.packet[3], 0x32);  // the group at the queue's front, next
            EXPECT_EQ(clockDiffTicks(clockFromTicks(kFirstDts), video.aux.sendTime), 3780000);
        } else {
            EXPECT_EQ(packet, nullPacketTemplate());
            EXPECT_FALSE(video.aux.active);
        }
    }
}

TEST(AuxAudioPacket, TiesTheFramesOfOneGroup)
{
    EventLog log;
    HookScope hooks;
    MuxContext mux;
    mux.recovery = 1;
    mux.eventUserData = &log;
    mux.hdv.HDVModeHD2 = 1;
    mux.hdv.AUXApid = kAuxAPid;
    mux.hdv.auxTable[0] = {36000000, 39240000, 0x0123AB};  // three pictures at 25 Hz
    mux.hdv.auxWrite = 1;
    AudioStreamState audio;
    audio.aux.active = true;
    for (int k = 0; k < 8; ++k)  // 24 ms frames, the first a little after the group start
        audio.frames[static_cast<std::size_t>(k)].dts = 36027000.0 + k * 648000.0;
    audio.frames.count = 8;
    setUpAuxAudio(audio, mux);

    Packet expected;
    expected.fill(0xFF);
    expected[0] = 0x47;
    expected[1] = 0x48;  // payload_unit_start_indicator, PID 0x812
    expected[2] = 0x12;
    expected[3] = 0x31;  // adaptation field and payload, continuity_counter 1
    expected[4] = 160;   // adaptation_field_length
    expected[5] = 0x00;  // no flags, stuffing to byte 164
    expected[165] = 0x00;
    expected[166] = 0x00;
    expected[167] = 0x01;
    expected[168] = 0xBF;  // private_stream_2
    expected[169] = 0x00;  // PES_packet_length 17
    expected[170] = 0x11;
    expected[171] = 0x40;
    expected[172] = 0x0F;
    expected[173] = 0xAB;  // the group's count value
    expected[174] = 0x23;
    expected[175] = 0x01;
    expected[176] = 5;  // frames decoded before the group's end
    expected[177] = 0x1A;  // 36 027 000 / 300 = 120090 = 0x1D51A
    expected[178] = 0xD5;
    expected[179] = 0x01;
    expected[180] = 0x00;
    expected[181] = 0x00;
    expected[182] = 0x00;
    expected[183] = 0x00;
    expected[184] = 0xE1;
    expected[185] = 0x20;
    expected[186] = 0x00;
    expected[187] = 0x20;
    EXPECT_EQ(audio.aux.packet, expected);
    EXPECT_EQ(audio.aux.frames, 5);
    EXPECT_TRUE(log.events.empty());

    // A frame before the group it is tied to.
    mux.hdv.auxTable[0].groupStart = 36027001;
    prepareAuxAudio(mux, audio, 0);
    EXPECT_EQ(log.count(0, 41), 1);
    EXPECT_EQ(audio.aux.packet[3], 0x32);

    // Without a group announced there is nothing to tie the frames to.
    AudioStreamState alone;
    alone.aux.active = true;
    alone.frames.count = 8;
    mux.hdv.auxWrite = mux.hdv.auxRead;
    setUpAuxAudio(alone, mux);
    EXPECT_FALSE(alone.aux.active);
}

// ---------------------------------------------------------------------------
// Whole jobs, read back with the tests' own transport stream reader.

using testsupport::readStamp;
using testsupport::readTs;
using testsupport::TsPacket;

std::uint64_t littleEndian(const std::uint8_t* b, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

// Where the elementary stream bytes of one PID went: per packet, the stream
// offset of its first payload byte after any PES header.
struct EsPlacement {
    std::vector<std::size_t> packet;
    std::vector<std::size_t> offset;
    std::vector<std::int64_t> pts;  // of every PES header with one, in order
    std::vector<std::int64_t> dts;  // -1 without
    std::size_t packetOf(std::size_t esOffset) const
    {
        const auto it = std::upper_bound(offset.begin(), offset.end(), esOffset);
        return packet[static_cast<std::size_t>(it - offset.begin()) - 1];
    }
};

EsPlacement placeEs(const std::vector<TsPacket>& ts, int pid)
{
    EsPlacement e;
    std::size_t es = 0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const TsPacket& t = ts[i];
        if (t.pid != pid || t.payload.empty())
            continue;
        std::size_t from = 0;
        if (t.pusi) {
            const Bytes& b = t.payload;
            if (b[7] & 0x80) {
                e.pts.push_back(readStamp(&b[9]));
                e.dts.push_back((b[7] & 0x40) ? readStamp(&b[14]) : -1);
            }
            from = 9 + b[8];
        }
        e.packet.push_back(i);
        e.offset.push_back(es);
        es += t.payload.size() - from;
    }
    return e;
}

// The pictures of the video fixture in coding order, read straight from its
// headers: coding type and display position (temporal_reference counted from
// the group of pictures it belongs to).
struct CodedPicture {
    int type = 0;
    int display = 0;
};

std::vector<CodedPicture> codedPictures(const Bytes& es)
{
    std::vector<CodedPicture> out;
    int gopBase = 0;
    int inGop = 0;
    for (std::size_t i = 0; i + 5 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        if (es[i + 3] == 0xB8) {
            gopBase += inGop;
            inGop = 0;
        } else if (es[i + 3] == 0x00) {
            const int temporalReference = (es[i + 4] << 2) | (es[i + 5] >> 6);
            out.push_back({(es[i + 5] >> 3) & 7, gopBase + temporalReference});
            ++inGop;
        }
    }
    return out;
}

// A group: an I or P picture and the B pictures after it in coding order.
struct Group {
    int anchor = 0;  // coding index
    int pictures = 0;
    int type = 0;
    int firstShown = 0;  // display position of its first picture on screen
};

std::vector<Group> groupsOf(const std::vector<CodedPicture>& pictures)
{
    std::vector<Group> out;
    for (int k = 0; k < static_cast<int>(pictures.size()); ++k) {
        const CodedPicture& p = pictures[static_cast<std::size_t>(k)];
        if (p.type != 3 || out.empty()) {
            out.push_back({k, 1, p.type, p.display});
        } else {
            out.back().pictures += 1;
            out.back().firstShown = std::min(out.back().firstShown, p.display);
        }
    }
    return out;
}

struct AudioCase {
    const char* name;
    const char* file;
    const char* muxer;
    int frameBytes;
    int frame90k;  // frame duration in 90 kHz units
    int streamType;
};

testsupport::JobRun runHdvJob(const TempDir& dir, const std::string& videoFile, const char* audioFile,
                              double rate)
{
    auto transport = newTransportParams();
    transport->HDVModeHD2 = 1;
    transport->AUXVpid = kAuxVPid;
    transport->AUXApid = kAuxAPid;
    transport->Rate = rate;
    ProgramParams* program = newProgramParams(*transport);
    program->PMTPID = kPmtPid;
    VideoParams* video = addVideoParams(*program);
    video->PID = kVideoPid;
    video->inputFiles = {videoFile};
    if (audioFile) {
        AudioParams* audio = addAudioParams(*program);
        audio->PID = kAudioPid;
        audio->inputFiles = {testsupport::dataPath(std::string("hdv/") + audioFile)};
    }
    return testsupport::runJob(*transport, dir.file("out.ts"));
}

void expectContinuity(const std::vector<TsPacket>& ts, int pid, int first = -1)
{
    int last = -1;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const TsPacket& t = ts[i];
        if (t.pid != pid)
            continue;
        if (last < 0 && first >= 0) {
            EXPECT_EQ(t.cc, first) << "PID " << pid;
        }
        if (last >= 0) {
            EXPECT_EQ(t.cc, t.hasPayload ? (last + 1) % 16 : last) << "packet " << i;
        }
        last = t.cc;
    }
}

// The PMT's stream entries: (stream_type, PID, ES_info_length).
std::vector<std::array<int, 3>> pmtStreams(const std::vector<TsPacket>& ts)
{
    for (const auto& t : ts) {
        if (t.pid != kPmtPid || !t.pusi)
            continue;
        const std::uint8_t* s = t.payload.data() + 1 + t.payload[0];
        const int sectionLength = ((s[1] & 0x0F) << 8) | s[2];
        const int programInfo = ((s[10] & 0x0F) << 8) | s[11];
        std::vector<std::array<int, 3>> out;
        for (int at = 12 + programInfo; at < 3 + sectionLength - 4;) {
            const int info = ((s[at + 3] & 0x0F) << 8) | s[at + 4];
            out.push_back({s[at], ((s[at + 1] & 0x1F) << 8) | s[at + 2], info});
            at += 5 + info;
        }
        return out;
    }
    return {};
}

bool haveFfmpeg()
{
    return testsupport::runCommand("ffmpeg -version").exitCode == 0;
}

// 25 Hz 1440 x 1080 I B B P video with MPEG audio or AC-3, in HDV mode.
TEST(HdvJob, AuxiliaryPacketsDescribeEveryGroup)
{
    const AudioCase kAudio[] = {
        {"MPEG-1 Layer II", "hdv_mp2_384k.mp2", "mp2", 1152, 2160, 3},
        {"AC-3", "hdv_ac3_256k.ac3", "ac3", 1024, 2880, 129},
    };
    const std::string videoFile = testsupport::dataPath("hdv/hdv_1440_25.m2v");
    const Bytes videoEs = testsupport::readBytes(videoFile);
    const std::vector<Group> groups = groupsOf(codedPictures(videoEs));
    ASSERT_EQ(groups.size(), 9u);  // I, then eight P B B or I B B groups
    constexpr double kRate = 10000000.0;
    const double slotTicks = kTicksPerPacketAtOneBit / kRate;

    for (const auto& a : kAudio) {
        SCOPED_TRACE(a.name);
        TempDir dir;
        const testsupport::JobRun r = runHdvJob(dir, videoFile, a.file, kRate);
        ASSERT_TRUE(r.created);
        EXPECT_EQ(r.runResult, 10000000);
        EXPECT_EQ(r.errors + r.warnings, 0);
        for (const auto& e : r.events)
            ADD_FAILURE() << e.text;
        const auto ts = readTs(r.output);

        const EsPlacement video = placeEs(ts, kVideoPid);
        const EsPlacement audio = placeEs(ts, kAudioPid);
        ASSERT_FALSE(video.pts.empty());
        ASSERT_FALSE(audio.pts.empty());
        // Frame pictures at a constant rate: the k-th picture in coding order
        // is decoded k periods after the first; the first shown is the I picture.
        const std::int64_t firstDts = video.dts[0];
        const std::int64_t firstShown = video.pts[0];

        std::vector<std::size_t> auxV;
        std::vector<std::size_t> auxA;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            if (ts[i].pid == kAuxVPid)
                auxV.push_back(i);
            if (ts[i].pid == kAuxAPid)
                auxA.push_back(i);
        }
        ASSERT_EQ(auxV.size(), groups.size());
        for (std::size_t g = 0; g < groups.size(); ++g) {
            SCOPED_TRACE("group " + std::to_string(g));
            const std::uint8_t* p = ts[auxV[g]].raw.data();
            const std::int64_t dts = firstDts + groups[g].anchor * 3600;
            EXPECT_EQ(littleEndian(p + 139, 5), static_cast<std::uint64_t>(dts));
            EXPECT_EQ(p[134], groups[g].pictures);
            EXPECT_EQ(p[135], groups[g].type == 1 ? 1 : 3);
            // The count value: ticks / 90000.
            EXPECT_EQ(littleEndian(p + 131, 3), static_cast<std::uint64_t>(dts / 300));
            // Sent in the first slot after 3.5 picture periods before the DTS,
            // give or take the slots other streams take.
            const double due = static_cast<double>(dts) * 300.0 - 3.5 * kPeriod25;
            const double slot = static_cast<double>(auxV[g]) * slotTicks;
            EXPECT_GT(slot, due);
            EXPECT_LT(slot, due + 0.1 * kPeriod25);
            // The time code counts the pictures shown since the first group.
            AuxTimeCode tc;
            tc.hours = (p[163] >> 4 & 3) * 10 + (p[163] & 0x0F);
            tc.minutes = (p[162] >> 4 & 7) * 10 + (p[162] & 0x0F);
            tc.seconds = (p[161] >> 4 & 7) * 10 + (p[161] & 0x0F);
            tc.frames = (p[160] >> 4 & 3) * 10 + (p[160] & 0x0F);
            EXPECT_EQ(p[160] & 0xC0, 0x80);  // no drop-frame counting
            EXPECT_EQ(totalFrames(tc, 25), groups[g].firstShown - groups[0].firstShown);
            if (g == 0) {
                EXPECT_EQ(p[163], 0xC1);  // 01:00:00:00
            }
            // The sequence as its header has it.
            EXPECT_EQ(littleEndian(p + 146, 2), 1440u);
            EXPECT_EQ(littleEndian(p + 148, 2), 1080u);
            EXPECT_EQ(p[156], 0x46);  // Main profile at High 1440 level
        }
        expectContinuity(ts, kAuxVPid, 1);
        expectContinuity(ts, kAuxAPid, 1);
        expectContinuity(ts, kVideoPid);
        expectContinuity(ts, kAudioPid);

        // Each AUX-A packet ties the frames shown during one group to it, in
        // group order, before the group's first frame begins. The last group
        // gets none: no later group is announced by then.
        ASSERT_EQ(auxA.size(), groups.size() - 1);
        const std::int64_t firstFrame = audio.pts[0];
        for (std::size_t g = 0; g < auxA.size(); ++g) {
            SCOPED_TRACE("AUX-A " + std::to_string(g));
            const std::uint8_t* p = ts[auxA[g]].raw.data();
            EXPECT_EQ(littleEndian(p + 173, 3), littleEndian(ts[auxV[g]].raw.data() + 131, 3));
            const auto shownAt = [&](const Group& group) {
                return firstShown + (group.firstShown - groups[0].firstShown) * 3600;
            };
            const std::int64_t start = shownAt(groups[g]);
            const std::int64_t end = shownAt(groups[g + 1]);
            std::int64_t frame = 0;
            while (firstFrame + frame * a.frame90k < start)
                ++frame;
            EXPECT_EQ(littleEndian(p + 177, 5),
                      static_cast<std::uint64_t>(firstFrame + frame * a.frame90k));
            int frames = 0;
            while (firstFrame + (frame + frames) * a.frame90k < end)
                ++frames;
            EXPECT_EQ(p[176], frames);
            EXPECT_LT(auxA[g], audio.packetOf(static_cast<std::size_t>(frame * a.frameBytes)));
        }

        // The PMT lists both auxiliary streams after the audio.
        const std::vector<std::array<int, 3>> expectedPmt = {
            {2, kVideoPid, 0},
            {a.streamType, kAudioPid, 0},
            {0xA0, kAuxAPid, 0},
            {0xA1, kAuxVPid, 0},
        };
        EXPECT_EQ(pmtStreams(ts), expectedPmt);

        if (!haveFfmpeg())
            continue;
        const auto demux = testsupport::runCommand(
            "ffmpeg -v error -y -i out.ts -map 0:v -c copy -f mpeg2video v.out "
            "-map 0:a -c copy -f " + std::string(a.muxer) + " a.out",
            dir.path().string());
        EXPECT_EQ(demux.exitCode, 0) << demux.output;
        EXPECT_TRUE(testsupport::readBytes(dir.file("v.out")) == videoEs);
        EXPECT_TRUE(testsupport::readBytes(dir.file("a.out")) ==
                    testsupport::readBytes(testsupport::dataPath(std::string("hdv/") + a.file)));
        const auto decode =
            testsupport::runCommand("ffmpeg -v error -i out.ts -f null -", dir.path().string());
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_EQ(decode.output, "");
    }
}

// A small picture size sends the video far ahead of its decoding: with a group
// per picture, seven groups begin before their AUX-V packets may go out.
TEST(HdvJob, SevenGroupsAheadOfTheirAuxVideoPacketsAreFatal)
{
    TempDir dir;
    const testsupport::JobRun r =
        runHdvJob(dir, testsupport::dataPath("video/mpeg2_25_ip.m2v"), nullptr, 1000000.0);
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.runResult, -1);
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().fatal, 1);
    EXPECT_EQ(r.events.back().code, 79);
    EXPECT_NE(r.events.back().text.find("PID = 0x0811"), std::string::npos);
    EXPECT_NE(r.events.back().text.find("AUX packet V overrun\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The auxiliary PIDs.

using testsupport::ConfigMessage;

TEST(HdvConfiguration, HdvModeNeedsBothAuxiliaryPids)
{
    const std::string heading = "Configuration parameter out of bounds:\n";
    const struct {
        const char* name;
        int hdv;
        int auxV;
        int auxA;
        std::vector<int> codes;
    } kCases[] = {
        {"both set", 1, 0x811, 0x812, {}},
        {"AUXVpid 0", 1, 0, 0x812, {312}},
        {"AUXApid 0", 1, 0x811, 0, {313}},
        {"both 0", 1, 0, 0, {312, 313}},
        {"no HDV", 0, 0, 0, {}},
    };
    for (const bool repair : {false, true}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (repair ? ", repair" : ""));
            auto transport = newTransportParams();
            transport->HDVModeHD2 = c.hdv;
            transport->AUXVpid = c.auxV;
            transport->AUXApid = c.auxA;
            std::vector<ConfigMessage> messages;
            validateConfig(transport.get(), testsupport::captureConfigMessage, &messages, repair);
            std::vector<int> codes;
            for (const auto& m : messages) {
                codes.push_back(m.code);
                if (m.code == 312) {
                    EXPECT_EQ(m.text, heading + "AUXVpid must be set for HDV mode");
                }
                if (m.code == 313) {
                    EXPECT_EQ(m.text, heading + "AUXApid must be set for HDV mode");
                }
            }
            EXPECT_EQ(codes, c.codes);
            EXPECT_EQ(transport->AUXVpid, c.auxV);  // no automatic PID to repair with
            EXPECT_EQ(transport->AUXApid, c.auxA);
        }
    }
}

TEST(HdvConfiguration, AnAuxiliaryPidUsedTwiceIsFatal81)
{
    const struct {
        const char* name;
        int auxV;
        int auxA;
        int clash;
    } kCases[] = {
        {"AUXVpid 0 is the PAT's", 0, kAuxAPid, 0},
        {"AUXApid 0 is the PAT's", kAuxVPid, 0, 0},
        {"AUXApid on the video", kAuxVPid, kVideoPid, kVideoPid},
        {"AUXVpid on the PMT", kPmtPid, kAuxAPid, kPmtPid},
        {"one PID for both", kAuxVPid, kAuxVPid, kAuxVPid},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        HookScope hooks;
        auto transport = newTransportParams();
        transport->eventUserData = &log;
        transport->HDVModeHD2 = 1;
        transport->AUXVpid = c.auxV;
        transport->AUXApid = c.auxA;
        ProgramParams* program = newProgramParams(*transport);
        program->PMTPID = kPmtPid;
        VideoParams* video = addVideoParams(*program);
        video->PID = kVideoPid;
        video->inputFiles = {testsupport::dataPath("video/mpeg2_25_ibbp.m2v")};
        EXPECT_FALSE(muxCreate(*transport));
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.count(1, 81), 1);
        char text[64];
        std::snprintf(text, sizeof text, "PID 0x%04X is used by more than one component.\n",
                      static_cast<unsigned>(c.clash));
        EXPECT_NE(log.events[0].text.find(text), std::string::npos) << log.events[0].text;
    }
}

}  // namespace
