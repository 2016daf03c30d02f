/*
 * Runs the video parser over elementary streams built in memory or read from fixtures, and checks
 * the pictures, times, sequence fields and events it leaves in the stream state. ParserRig owns
 * the context, node, state and event log: append copies bytes into the input ring, then parse or
 * prescan works through them, and the test reads the picture queue and the buffer schedule. Where
 * a test parses after a pre-scan, it calls restartVideoParser in between. resultOf and scanViewOf
 * turn ring positions into stream offsets, so that runs with other piece sizes, ring sizes or wrap
 * points compare with ==.
 */
#include "streams/video_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "mux/events.h"
#include "mux/file_layers.h"
#include "streams/pes_header.h"
#include "streams/video_stream_state.h"
#include "tests/support/test_support.h"
#include "tests/streams/video_test_support.h"

using namespace videotest;

namespace {

// On the 27 MHz clock this is 27,000,000 / 25 = 1,080,000. Half a period is 540,000, so the steps
// of 0.5, 1, 1.5, 2 and 3 periods used below are whole numbers that a double holds exactly, and
// the tests can compare times with EXPECT_EQ instead of a tolerance.
constexpr double kP25 = 1080000.0;  // ticks per picture at 25 Hz

// A video node whose ring the test fills directly.
struct ParserRig {
    // The constructor stores this member's address in mux.eventUserData, so a rig must stay where
    // it was built: a moved one would still report into the old object's log.
    EventLog log;
    MuxContext mux;
    StreamNode node;
    VideoStreamState* s = nullptr;
    std::size_t origin = 0;  // ring position of the first byte appended

    // The default ring holds 131,072 bytes. Tests that want the data to wrap pass a ring just
    // larger than the stream and a start position near its end.
    explicit ParserRig(std::size_t ringSize = 1 << 17, std::size_t startPos = 0)
    {
        mux.recovery = 1;
        mux.eventUserData = &log;
        auto state = std::make_unique<VideoStreamState>();
        s = state.get();
        node.privateState = std::move(state);
        node.kind = kKindVideo;
        node.setPid(0x1E0);
        node.streamCounters[kAccessUnitsPerPes] = 1;
        node.streamCounters[kPesPerTimestamp] = 1;
        ringInit(&mux, s->ring, ringSize);
        // Equal positions make the ring empty, and data begins at startPos instead of 0. The same
        // value goes into origin, which makes every offset the tests see independent of where in
        // the ring the stream lies.
        s->ring.read = s->ring.write = s->ring.parse = startPos;
        origin = startPos;
        prepareVideoPrescan(*s);
        // The parser raises fatal 55 when an access unit reaches buffer.size. The largest int
        // keeps that check out of the way; the test of the check itself sets its own limit after
        // construction.
        s->buffer.size = std::numeric_limits<int>::max();
    }

    // Copies count bytes of the stream beginning at from, or up to its end if fewer are left. It
    // moves the write position only and does not check for free space, so a test has to choose a
    // ring larger than all it appends.
    void append(const std::vector<std::uint8_t>& bytes, std::size_t from = 0,
                std::size_t count = std::numeric_limits<std::size_t>::max())
    {
        InputRing& r = s->ring;
        // The inner min comes before the addition because the default count is the largest size_t:
        // 5 plus that value would wrap round to 4 and nothing would be copied. Limited to the
        // stream's size first, the sum stays small and the outer min cuts it at the end.
        const std::size_t end = std::min(bytes.size(), from + std::min(count, bytes.size()));
        for (std::size_t i = from; i < end; ++i) {
            r.storage[r.write] = bytes[i];
            r.write = r.advance(r.write, 1);
        }
    }
    void parse() { parseVideo(mux, node, nullptr); }
    // The third argument of parseVideo chooses the mode: a configuration asks for the pre-scan,
    // which stops early in the data, while the null pointer in parse() asks for the normal run
    // over everything buffered.
    void prescan()
    {
        VideoParams config;
        parseVideo(mux, node, &config);
    }
    // Runs f and gives the code of the fatal event it raised, or -1.
    template <typename F>
    int fatalOf(F f)
    {
        // Only FatalEvent is turned into a code. Any other exception passes through and fails the
        // test that raised it.
        try {
            f();
        } catch (const FatalEvent& e) {
            return e.code;
        }
        return -1;
    }
    int parseFatal()
    {
        return fatalOf([this] { parse(); });
    }
    // Measures forward from the first byte appended, round the end of the ring if need be: with a
    // ring of 100 bytes and origin 90, position 5 is offset 15. The result is the stream offset
    // only while the stream is shorter than the ring.
    std::size_t offsetOf(std::size_t ringPos) const { return s->ring.distance(origin, ringPos); }
    // Takes the first n pictures out of the queue, as the stream does once their
    // first byte has been sent.
    void dropPictures(int n) { s->pictures.pop(n); }
};

// What the parser has produced, with ring positions as stream offsets.
struct PictureView {
    // resultOf fills these fields by position, and the int fields below would accept one another's
    // values without an error, so the order here and in its push_back must change together.
    std::size_t offset;
    double pts, dts;
    int size, type, lowDelay, sequenceHeader, vbvDelay, quadPadCount, quadPadOffset;
    bool operator==(const PictureView&) const = default;
};
// Two results are equal only if the queue, the schedule, the sequence fields, the events and the
// place where parsing stopped all agree. That makes one == enough to show that feeding the data
// differently changed nothing.
struct ParseResult {
    std::vector<PictureView> pictures;
    std::vector<std::pair<double, int>> schedule;
    std::vector<int> sequence;  // the sequence fields
    std::vector<std::pair<int, int>> events;
    std::size_t parseOffset = 0;
    bool operator==(const ParseResult&) const = default;
};

// Reads the rig without changing it, so it can be called after each piece fed. Positions become
// offsets and schedule times become ticks, since raw ring positions would differ between rigs that
// hold the same stream at different places.
ParseResult resultOf(const ParserRig& rig)
{
    const VideoStreamState& s = *rig.s;
    ParseResult r;
    for (int i = 0; i < s.pictures.count; ++i) {
        const PictureEntry& e = s.pictures[i];
        r.pictures.push_back({rig.offsetOf(e.start), e.pts, e.dts, e.size, e.codingType, e.lowDelay,
                              e.sequenceHeader, e.vbvDelay, e.quadPadCount, e.quadPadOffset});
    }
    for (int i = 0; i < s.buffer.scheduleCount; ++i)
        r.schedule.emplace_back(clockToTicks(s.buffer.schedule[i].time),
                                s.buffer.schedule[i].size);
    const VideoSequence& q = s.sequence;
    // A sequence field that is not in this list is not compared by the tests that rely on
    // ParseResult. The cast to int loses nothing: 18 header bits and 12 extension bits give at
    // most 2^30 - 1 = 1,073,741,823.
    r.sequence = {q.horizontalSize,  q.verticalSize,     q.aspectRatioInformation,
                  q.frameRateCode,   static_cast<int>(q.bitRateValue),
                  q.vbvBufferSize,   q.recordedVbvBytes, q.profile,
                  q.level,           q.profileEscape,    q.progressiveSequence,
                  q.lowDelay,        q.chromaFormat,     q.mpegVersion,
                  s.bPicturesSeen,   s.firstPictureType, s.firstVbvDelay};
    // Keeps the fatal flag and the code but not the text, which the tests of the messages check
    // directly in the log.
    for (const auto& e : rig.log.events)
        r.events.emplace_back(e.fatal, e.code);
    r.parseOffset = rig.offsetOf(s.ring.parse);
    return r;
}

std::vector<double> dtsList(const VideoStreamState& s)
{
    std::vector<double> v;
    for (int i = 0; i < s.pictures.count; ++i)
        v.push_back(s.pictures[i].dts);
    return v;
}

// An IBBP stream in coding order with the headers that cut access units:
// sequence header, GOP, user data inside an access unit, a repeated sequence
// header and a GOP without one.
EsBuilder ibbpStream()
{
    // Eight pictures, I P B B P B B P. The user data in front of the first B belongs to the P's
    // access unit, because user data does not begin a unit. The second sequence header begins the
    // unit of the fifth picture, and the lone GOP that of the seventh.
    EsBuilder b;
    b.mpeg2Sequence().gop();
    b.mpeg2Picture(kPictureI, {}, 60, 0x1234);
    b.mpeg2Picture(kPictureP, {}, 30);
    b.userData("note").mpeg2Picture(kPictureB, {}, 20);
    b.mpeg2Picture(kPictureB, {}, 21);
    b.mpeg2Sequence().gop().mpeg2Picture(kPictureP, {}, 33);
    b.mpeg2Picture(kPictureB, {}, 22);
    b.gop().mpeg2Picture(kPictureB, {}, 23);
    b.mpeg2Picture(kPictureP, {}, 34);
    return b;
}

class VideoParserTest : public ::testing::Test {
protected:
    HookScope hooks;
};

TEST_F(VideoParserTest, CutsAccessUnitsAndTimesAnIbbpStream)
{
    const EsBuilder b = ibbpStream();
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();

    const std::vector<std::size_t> starts = accessUnitStarts(b.bytes);
    ASSERT_EQ(starts.size(), 8u);
    const VideoStreamState& s = *rig.s;
    ASSERT_EQ(s.pictures.count, 8);
    const int types[] = {1, 2, 3, 3, 2, 3, 3, 2};
    // Anchors are shown when the next anchor is decoded; B pictures at once.
    const double dts[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const double pts[] = {1, 4, 2, 3, 7, 5, 6, 7};
    const int sequenceHeader[] = {1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const PictureEntry& e = s.pictures[i];
        EXPECT_EQ(rig.offsetOf(e.start), starts[i]);
        // A unit's size becomes known when the next one begins. The last picture has no successor,
        // so its entry and its schedule entry both still hold 0.
        const int size = i < 7 ? static_cast<int>(starts[i + 1] - starts[i]) : 0;
        EXPECT_EQ(e.size, size);
        EXPECT_EQ(e.codingType, types[i]);
        EXPECT_EQ(e.dts, dts[i] * kP25);
        EXPECT_EQ(e.pts, pts[i] * kP25);
        EXPECT_EQ(e.sequenceHeader, sequenceHeader[i]);
        EXPECT_FALSE(e.lowDelay);
        EXPECT_EQ(clockToTicks(s.buffer.schedule[i].time), dts[i] * kP25);
        EXPECT_EQ(s.buffer.schedule[i].size, size);
    }
    EXPECT_EQ(s.pictures[0].vbvDelay, 0x1234);
    EXPECT_EQ(s.pictures[1].vbvDelay, 0xFFFF);
    EXPECT_EQ(s.buffer.scheduleCount, 8);
    // The clock already stands at the DTS of a ninth picture: each registered picture takes the
    // clock's value and then advances it by one period here.
    EXPECT_EQ(s.dtsClock, 8 * kP25);
    EXPECT_TRUE(rig.log.events.empty());
}

TEST_F(VideoParserTest, ZeroRunsOfAnyLengthLeadAStartCode)
{
    EsBuilder b;
    b.mpeg2Sequence().gop().mpeg2Picture(kPictureI);
    b.raw({0, 0, 0, 0, 0});  // 00 00 00 00 00 00 00 01 00: one start code
    b.mpeg2Picture(kPictureP);
    // One spare zero is the shortest run beyond the two that a start code needs, as against five
    // in front of the second picture.
    b.raw({0}).mpeg2Picture(kPictureP);
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();

    const std::vector<std::size_t> starts = accessUnitStarts(b.bytes);
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(rig.s->pictures.count, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The leading zeros stay with the access unit before.
        EXPECT_EQ(rig.offsetOf(rig.s->pictures[i].start), starts[i]);
        if (i < 2) {
            EXPECT_EQ(rig.s->pictures[i].size, static_cast<int>(starts[i + 1] - starts[i]));
        }
    }
}

TEST_F(VideoParserTest, ReadsSequenceFieldsWithTheirExtensionBits)
{
    EsBuilder b;
    b.sequenceHeader({.width = 1920, .height = 1088, .aspect = 3, .frameRateCode = 7,
                      .bitRateValue = 0x2ABCD, .vbvBufferSize = 0x155});
    b.sequenceExtension({.profileAndLevel = 0x14, .progressive = 0, .chroma = 2,
                         .widthExtension = 2, .heightExtension = 1, .bitRateExtension = 0x123,
                         .vbvExtension = 0x12, .lowDelay = 1});
    b.mpeg2Picture(kPictureI);
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();

    const VideoStreamState& s = *rig.s;
    EXPECT_EQ(s.sequence.horizontalSize, 1920 + 2 * 4096);
    EXPECT_EQ(s.sequence.verticalSize, 1088 + 4096);
    EXPECT_EQ(s.sequence.aspectRatioInformation, 3);
    EXPECT_EQ(s.sequence.frameRateCode, 7);
    const std::int64_t bitRateValue = 0x2ABCD + (std::int64_t{0x123} << 18);
    // 0x2ABCD is 175,053 and 0x123 shifted by 18 is 76,283,904, together 76,458,957 units of 400
    // bit/s. This field keeps the claim in full; only bitRate below is cut to the limit.
    EXPECT_EQ(s.sequence.bitRateValue, bitRateValue);
    // 30.6 Gbit/s claimed: taken as the most any profile and level allows.
    EXPECT_EQ(s.bitRate, kMaxVideoBitRate);
    EXPECT_EQ(s.sequence.vbvBufferSize, 0x155 + 0x12 * 1024);
    EXPECT_EQ(s.sequence.recordedVbvBytes, (0x155 + 0x12 * 1024) * 2048);
    EXPECT_FALSE(s.sequence.profileEscape);
    // 0x14 is read as one escape bit (0), three profile bits (1) and four level bits (4).
    EXPECT_EQ(s.sequence.profile, 1);
    EXPECT_EQ(s.sequence.level, 4);
    EXPECT_FALSE(s.sequence.progressiveSequence);
    EXPECT_EQ(s.sequence.chromaFormat, 2);
    EXPECT_TRUE(s.sequence.lowDelay);
    // The field is -1 until the syntax is known, then 0 for MPEG-2 or 1 for MPEG-1. The sequence
    // extension has settled it here.
    EXPECT_EQ(s.sequence.mpegVersion, 0);
    EXPECT_TRUE(s.rateKnown);
    EXPECT_GT(rig.node.rate, static_cast<double>(s.bitRate));
    // The extension's high bits complete the first header's rate: no change.
    EXPECT_TRUE(rig.log.events.empty());
}

TEST_F(VideoParserTest, RepeatedSequenceExtensionsGiveTheHighBitsOnce)
{
    // Eight extensions after one sequence header, each with every extension
    // bit set: added up, the VBV size times 2048 would overflow 32 bits.
    EsBuilder b;
    b.sequenceHeader({.width = 176, .height = 144, .bitRateValue = 1000, .vbvBufferSize = 25});
    for (int i = 0; i < 8; ++i)
        b.sequenceExtension({.widthExtension = 3, .heightExtension = 3, .bitRateExtension = 0xFFF,
                             .vbvExtension = 0xFF});
    b.gop().mpeg2Picture(kPictureI);
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();

    const VideoStreamState& s = *rig.s;
    EXPECT_EQ(s.sequence.horizontalSize, 176 + 3 * 4096);
    EXPECT_EQ(s.sequence.verticalSize, 144 + 3 * 4096);
    EXPECT_EQ(s.sequence.bitRateValue, 1000 + (std::int64_t{0xFFF} << 18));
    // Each extension replaces the high bits and leaves the header's low 25 alone: 25 + 255 * 1024
    // = 261,145 units, or 534,824,960 bytes. Added up eight times it would be 2,088,985 units, or
    // 4,278,241,280 bytes, past the 2,147,483,647 an int can hold.
    EXPECT_EQ(s.sequence.vbvBufferSize, 25 + 0xFF * 1024);
    EXPECT_EQ(s.sequence.recordedVbvBytes, (25 + 0xFF * 1024) * 2048);
    // The same values each time: no change to warn of.
    EXPECT_TRUE(rig.log.events.empty());
}

struct DurationCase {
    const char* name;
    int lowDelay;
    int progressive;
    CodingExtensionFields anchorBefore;  // the I picture before the picture under test
    int type;
    CodingExtensionFields picture;
    double periods;  // the DTS step after the picture under test
};

// In low delay each picture advances the clock by its own display time. Otherwise a B picture does
// so, while an anchor advances it by the display time of the anchor before, which is what the
// display shows meanwhile. Progressive sequences give 1, 2 with repeat_first_field, and 3 with
// top_field_first as well; interlaced ones give 1, or 1.5 with repeat_first_field, and 0.5 for a
// field. A second field takes what the first left: after a repeated frame 1.5 - 0.5 = 1.
TEST_F(VideoParserTest, PictureDurationFollowsEveryRowOfTheTable)
{
    const CodingExtensionFields plain{};
    const CodingExtensionFields rff{.repeatFirstField = 1};
    const CodingExtensionFields rffTff{.topFieldFirst = 1, .repeatFirstField = 1};
    const CodingExtensionFields iRff{.repeatFirstField = 1, .progressiveFrame = 0};
    const CodingExtensionFields iPlain{.progressiveFrame = 0};
    const CodingExtensionFields top{.structure = 1, .progressiveFrame = 0};
    const CodingExtensionFields bottom{.structure = 2, .progressiveFrame = 0};
    const DurationCase cases[] = {
        {"low delay, progressive, I rff tff", 1, 1, plain, kPictureI, rffTff, 3},
        {"low delay, progressive, P rff", 1, 1, plain, kPictureP, rff, 2},
        {"low delay, progressive, P", 1, 1, rffTff, kPictureP, plain, 1},
        {"low delay, interlaced, I frame rff", 1, 0, plain, kPictureI, iRff, 1.5},
        {"low delay, interlaced, P frame", 1, 0, iRff, kPictureP, iPlain, 1},
        {"low delay, interlaced, I top field", 1, 0, plain, kPictureI, top, 0.5},
        {"low delay, interlaced, P bottom field", 1, 0, iRff, kPictureP, bottom, 0.5},
        {"progressive, B rff tff", 0, 1, plain, kPictureB, rffTff, 3},
        {"progressive, B rff", 0, 1, plain, kPictureB, rff, 2},
        {"progressive, B", 0, 1, rffTff, kPictureB, plain, 1},
        {"progressive, P after rff tff", 0, 1, rffTff, kPictureP, plain, 3},
        {"progressive, P after rff", 0, 1, rff, kPictureP, plain, 2},
        {"progressive, P with own rff tff", 0, 1, plain, kPictureP, rffTff, 1},
        {"interlaced, B frame rff", 0, 0, plain, kPictureB, iRff, 1.5},
        {"interlaced, B frame", 0, 0, iRff, kPictureB, iPlain, 1},
        {"interlaced, B field", 0, 0, plain, kPictureB, top, 0.5},
        {"interlaced, P frame after rff", 0, 0, iRff, kPictureP, iPlain, 1.5},
        {"interlaced, P frame with own rff", 0, 0, iPlain, kPictureP, iRff, 1},
        {"interlaced, P bottom field after frame rff", 0, 0, iRff, kPictureP, bottom, 1},
        {"interlaced, P bottom field after frame", 0, 0, iPlain, kPictureP, bottom, 0.5},
        {"interlaced, P top field after frame rff", 0, 0, iRff, kPictureP, top, 0.5},
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.name);
        EsBuilder b;
        b.mpeg2Sequence({}, {.progressive = c.progressive, .lowDelay = c.lowDelay}).gop();
        b.mpeg2Picture(kPictureI, c.anchorBefore);
        b.mpeg2Picture(c.type, c.picture);
        // The step of the picture under test can be seen only in the DTS of the picture after it,
        // so each stream needs this third picture. Its own duration plays no part.
        b.mpeg2Picture(kPictureP);
        ParserRig rig;
        rig.append(b.bytes);
        rig.parse();
        ASSERT_EQ(rig.s->pictures.count, 3);
        EXPECT_EQ(rig.s->pictures[2].dts - rig.s->pictures[1].dts, c.periods * kP25);
        EXPECT_TRUE(rig.log.events.empty());
    }
}

TEST_F(VideoParserTest, ThreeTwoPulldownAdvancesByTheAnchorShownMeanwhile)
{
    // Frame pictures of an interlaced sequence in coding order, repeat_first_field
    // as telecine sets it.
    const struct {
        int type;
        int rff;
    } pictures[] = {{1, 1}, {2, 0}, {3, 1}, {3, 0}, {2, 1}, {3, 0}, {3, 1}, {2, 0}};
    EsBuilder b;
    b.mpeg2Sequence({}, {.progressive = 0}).gop();
    for (const auto& p : pictures)
        b.mpeg2Picture(p.type, {.topFieldFirst = p.rff, .repeatFirstField = p.rff,
                                .progressiveFrame = 0});
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();

    // An anchor steps by the display time of the anchor before it, a B picture by
    // its own: 1.5 periods with repeat_first_field.
    const double dts[] = {0, 1, 2.5, 4, 5, 6, 7, 8.5};
    // The first P is decoded at 1 and shown at 5, when the second P is decoded. Its own DTS step
    // is the I's 1.5 periods, giving 2.5 for the first B; that B repeats a field and gives 4 for
    // the next. The second P steps by the first P's single period, from 5 to 6, although its own
    // repeat flag is set.
    const double pts[] = {1, 5, 2.5, 4, 8.5, 6, 7, 8.5};
    ASSERT_EQ(rig.s->pictures.count, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.s->pictures[i].dts, dts[i] * kP25);
        EXPECT_EQ(rig.s->pictures[i].pts, pts[i] * kP25);
    }
}

TEST_F(VideoParserTest, AFieldPairLatchesAtItsSecondField)
{
    EsBuilder b;
    b.mpeg2Sequence({}, {.progressive = 0}).gop();
    b.mpeg2Picture(kPictureI, {.repeatFirstField = 1, .progressiveFrame = 0});
    b.mpeg2Picture(kPictureP, {.structure = 1, .progressiveFrame = 0});
    // A repeat flag on the second field only shows which field was latched.
    b.mpeg2Picture(kPictureP, {.structure = 2, .repeatFirstField = 1, .progressiveFrame = 0});
    b.mpeg2Picture(kPictureP, {.progressiveFrame = 0});
    b.mpeg2Picture(kPictureP, {.progressiveFrame = 0});
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();

    // I: P (nothing latched before it); top field: P/2; bottom field: P (the I
    // frame with rff is latched); the frame after the pair: 1.5 P (the pair's
    // second field is latched); then P.
    EXPECT_EQ(dtsList(*rig.s), (std::vector<double>{0, 1 * kP25, 1.5 * kP25, 2.5 * kP25,
                                                    4 * kP25}));
}

TEST_F(VideoParserTest, RecognisesMpeg1AtTheFirstSlice)
{
    EsBuilder b;
    b.sequenceHeader({.bitRateValue = 2500, .vbvBufferSize = 20}).gop();
    // The size is taken between the calls that build the stream, so it marks the end of the
    // picture header and the start of the slice. The first append stops exactly there.
    const std::size_t firstSlice = b.pictureHeader(kPictureI).size();
    b.slice();
    const std::size_t secondHeaderEnd = b.pictureHeader(kPictureP).size();
    b.slice();
    ParserRig rig;

    rig.append(b.bytes, 0, firstSlice);
    rig.parse();
    // A sequence header, GOP and picture header look the same in MPEG-1 and at the start of an
    // MPEG-2 stream. Until an extension or a slice arrives the parser can't tell, and it holds
    // back the first picture as well.
    EXPECT_EQ(rig.s->sequence.mpegVersion, -1);
    EXPECT_EQ(rig.s->pictures.count, 0);

    rig.append(b.bytes, firstSlice, secondHeaderEnd - firstSlice);
    rig.parse();
    EXPECT_EQ(rig.s->sequence.mpegVersion, 1);
    // The first picture is registered at its slice, the next at its header's
    // last byte, before any slice of it.
    EXPECT_EQ(rig.s->pictures.count, 2);
    // A single sequence header: its rate and VBV size count from the first slice.
    EXPECT_EQ(rig.s->sequence.recordedVbvBytes, 20 * 2048);
    EXPECT_TRUE(rig.s->sequence.vbvKnown);
    EXPECT_EQ(rig.s->bitRate, 2500 * 400);

    // The second picture was registered from its header, so its slice must not register it again.
    rig.append(b.bytes, secondHeaderEnd);
    rig.parse();
    EXPECT_EQ(rig.s->pictures.count, 2);
    EXPECT_TRUE(rig.log.events.empty());
}

// An MPEG-1 stream has no low_delay flag, so the pre-scan derives it by looking for a B picture in
// what is already buffered. With one, anchors are shown at the next anchor; without one, each
// picture is shown when it is decoded.
TEST_F(VideoParserTest, Mpeg1PrescanSettlesLowDelayFromTheBufferedData)
{
    const struct {
        const char* name;
        bool laterB;
        int lowDelay;
    } cases[] = {{"B picture later in the buffer", true, 0}, {"no B picture", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EsBuilder b;
        b.sequenceHeader().gop();
        for (int i = 0; i < 4; ++i)
            b.mpeg1Picture(i == 0 ? kPictureI : kPictureP);
        if (c.laterB)
            b.raw({0, 0, 0}).mpeg1Picture(kPictureB);  // behind a longer zero run
        b.mpeg1Picture(kPictureP);
        ParserRig rig;
        rig.append(b.bytes);
        rig.prescan();
        EXPECT_EQ(rig.s->sequence.mpegVersion, 1);
        EXPECT_EQ(rig.s->sequence.lowDelay, c.lowDelay);
        EXPECT_EQ(rig.s->bPicturesSeen, c.laterB ? 1 : 0);
        EXPECT_TRUE(rig.s->sequence.progressiveSequence);
        // MPEG-1 is known at the first slice, so the pre-scan stops at the
        // second picture's data.
        EXPECT_EQ(rig.s->pictures.count, 2);
        // The look-ahead reads to the end of the buffered data but must leave the parse position
        // alone, so this stays near the front of the stream.
        EXPECT_LT(rig.offsetOf(rig.s->ring.parse), 100u);

        // The pre-scan has already queued two pictures. The restart has to empty the queue and
        // return to the first byte, or the counts below would be two too high, and the clock is
        // set to 0 so that the DTS of picture i is i periods.
        restartVideoParser(*rig.s);
        rig.s->dtsClock = 0.0;
        rig.parse();
        const VideoStreamState& s = *rig.s;
        ASSERT_EQ(s.pictures.count, c.laterB ? 6 : 5);
        for (int i = 0; i < s.pictures.count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s.pictures[i].dts, i * kP25);
            if (!c.laterB) {
                EXPECT_EQ(s.pictures[i].pts, s.pictures[i].dts);
            }
        }
        if (c.laterB) {
            EXPECT_EQ(s.pictures[0].pts, 1 * kP25);
        }
    }
}

TEST_F(VideoParserTest, Mpeg2PrescanEndsAtTheFirstPicturesData)
{
    EsBuilder b;
    b.mpeg2Sequence().gop().pictureHeader(kPictureI).codingExtension();
    // Taken before the slice is added, this is the offset of the first zero of its start code. The
    // pre-scan stops four bytes on, just behind the start code's value byte.
    const std::size_t slice = b.size();
    b.slice().mpeg2Picture(kPictureB).mpeg2Picture(kPictureP);
    ParserRig rig;
    rig.append(b.bytes);
    rig.prescan();
    EXPECT_EQ(rig.s->pictures.count, 1);
    EXPECT_TRUE(rig.s->pictureDataReached);
    EXPECT_EQ(rig.offsetOf(rig.s->ring.parse), slice + 4);
    EXPECT_FALSE(rig.s->bPicturesSeen);  // no look-ahead for MPEG-2
    EXPECT_TRUE(rig.log.events.empty());
}

// The buffered bytes end before any slice, so there is no picture to take the set-up values from,
// and the pre-scan raises fatal 23 instead of returning.
TEST_F(VideoParserTest, PrescanWithoutPictureDataNeverAcquires)
{
    EsBuilder b;
    b.sequenceHeader().userData("no pictures").gop();
    ParserRig rig;
    rig.append(b.bytes);
    EXPECT_EQ(rig.fatalOf([&] { rig.prescan(); }), 23);
}

TEST_F(VideoParserTest, RestartKeepsSequenceFieldsAndParsesTheSameBytesAgain)
{
    const EsBuilder b = ibbpStream();
    ParserRig once;
    once.append(b.bytes);
    once.parse();

    ParserRig rig;
    rig.append(b.bytes);
    rig.prescan();
    // The pre-scan left the first picture in the queue. If the restart kept it, the second pass
    // would register it again and the comparison with the rig that was parsed once would fail.
    restartVideoParser(*rig.s);
    rig.s->dtsClock = 0.0;
    rig.parse();
    EXPECT_EQ(resultOf(rig).pictures, resultOf(once).pictures);
    EXPECT_EQ(resultOf(rig).schedule, resultOf(once).schedule);
}

struct FatalCase {
    const char* name;
    // Held by value on purpose: the builder calls change a temporary in place and return a
    // reference to it, and the copy is made before that temporary goes.
    EsBuilder stream;
    int code;
};

TEST_F(VideoParserTest, ReportsFatalEventsWithTheStreamsPid)
{
    // Contains a whole picture, so its slice has fixed the syntax as MPEG-1 before the bytes that
    // each case adds. The MPEG-2 prefix below needs no picture, as its sequence extension fixes
    // the syntax at once.
    auto mpeg1 = [] {
        EsBuilder b;
        b.sequenceHeader().gop().mpeg1Picture(kPictureI);
        return b;
    };
    auto mpeg2 = [] {
        EsBuilder b;
        b.mpeg2Sequence().gop();
        return b;
    };
    const FatalCase cases[] = {
        {"picture_coding_type 0", mpeg2().mpeg2Picture(0), 58},
        {"picture_coding_type 5", mpeg2().mpeg2Picture(5), 58},
        {"picture_coding_type 7", mpeg1().mpeg1Picture(7), 58},
        {"D picture in MPEG-2", mpeg2().mpeg2Picture(kPictureD), 58},
        {"frame_rate_code 0", EsBuilder().sequenceHeader({.frameRateCode = 0}), 59},
        {"frame_rate_code 9", EsBuilder().sequenceHeader({.frameRateCode = 9}), 59},
        {"frame_rate_code 15", EsBuilder().sequenceHeader({.frameRateCode = 15}), 59},
        {"MPEG-1 then a sequence extension", mpeg1().mpeg2Sequence(), 57},
        {"MPEG-1 then a picture coding extension",
         mpeg1().pictureHeader(kPictureP).codingExtension(), 57},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        rig.append(c.stream.bytes);
        EXPECT_EQ(rig.parseFatal(), c.code);
        // The throw ends the parse at the faulty header, so nothing after it can add a second
        // event. The PID searched for below is the 0x1E0 the rig gave its node.
        ASSERT_EQ(rig.log.events.size(), 1u);
        EXPECT_EQ(rig.log.events[0].fatal, 1);
        EXPECT_NE(rig.log.events[0].text.find("PID = 0x01E0"), std::string::npos);
    }
}

TEST_F(VideoParserTest, TreatsAnMpeg1DPictureAsI)
{
    EsBuilder b;
    b.sequenceHeader().mpeg1Picture(kPictureD).mpeg1Picture(kPictureD).mpeg1Picture(kPictureD);
    ParserRig rig;
    rig.append(b.bytes);
    rig.prescan();
    restartVideoParser(*rig.s);
    // dtsClock is not set back after the restart here, so the checks compare times with one
    // another and not with absolute values.
    rig.parse();
    ASSERT_EQ(rig.s->pictures.count, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.s->pictures[i].codingType, kPictureI);
        // No B picture: low delay, shown as decoded.
        EXPECT_EQ(rig.s->pictures[i].pts, rig.s->pictures[i].dts);
    }
    EXPECT_EQ(rig.s->pictures[2].dts - rig.s->pictures[1].dts, kP25);
    EXPECT_TRUE(rig.log.events.empty());
}

TEST_F(VideoParserTest, WarnsOfBInLowDelayAndOfRateAndVbvChanges)
{
    EsBuilder b;
    // The B picture under a set low_delay flag gives event 20. The next sequence header repeats
    // rate and VBV size and must stay silent, though its low_delay differs. The last one changes
    // both: 2000 * 400 = 800,000 bit/s gives event 35, and 30 * 2048 = 61,440 bytes gives event
    // 36.
    b.mpeg2Sequence({.bitRateValue = 1000, .vbvBufferSize = 20}, {.lowDelay = 1}).gop();
    b.mpeg2Picture(kPictureI).mpeg2Picture(kPictureB).mpeg2Picture(kPictureP);
    b.mpeg2Sequence({.bitRateValue = 1000, .vbvBufferSize = 20}, {.lowDelay = 0});  // same again
    b.mpeg2Picture(kPictureI);
    b.mpeg2Sequence({.bitRateValue = 2000, .vbvBufferSize = 30}, {.lowDelay = 0});
    b.mpeg2Picture(kPictureI);
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();

    const auto& events = rig.log.events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, 20);
    EXPECT_NE(events[0].text.find("B frame seen in Low Delay video sequence\n"),
              std::string::npos);
    EXPECT_EQ(events[1].code, 35);
    EXPECT_NE(events[1].text.find("Video bit rate changed to 800000\n"), std::string::npos);
    EXPECT_EQ(events[2].code, 36);
    EXPECT_NE(events[2].text.find("VBV size changed to 61440\n"), std::string::npos);
    for (const auto& e : events)
        EXPECT_EQ(e.fatal, 0);
    // The B picture and what follows are not low delay any more.
    EXPECT_EQ(rig.s->pictures[0].lowDelay, 1);
    EXPECT_EQ(rig.s->pictures[1].lowDelay, 0);
    // Decoded later than shown no more: the next anchor gives the I its PTS.
    EXPECT_EQ(rig.s->pictures[0].pts, 2 * kP25);
    EXPECT_EQ(rig.s->bitRate, 800000);
}

TEST_F(VideoParserTest, ConfiguredRateIgnoresTheHeaders)
{
    EsBuilder b;
    b.mpeg2Sequence({.bitRateValue = 1000}).gop().mpeg2Picture(kPictureI);
    b.mpeg2Sequence({.bitRateValue = 2000}).gop().mpeg2Picture(kPictureI);
    ParserRig rig;
    // With this flag set the headers' 400,000 and 800,000 bit/s neither replace bitRate nor count
    // as a change, so event 35 is absent too.
    rig.s->rateConfigured = true;
    rig.s->bitRate = 1234567;
    rig.append(b.bytes);
    rig.parse();
    EXPECT_EQ(rig.s->bitRate, 1234567);
    EXPECT_TRUE(rig.log.events.empty());
}

TEST_F(VideoParserTest, QuadBytePaddingAlignsPictureStartCodes)
{
    // User data of n bytes puts the picture start code 4 + n bytes after the
    // user data start code.
    const struct {
        int userBytes;
        int pad;
    } cases[] = {{0, 0}, {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userBytes);
        EsBuilder b;
        b.mpeg2Sequence().gop().userData(std::string(static_cast<std::size_t>(c.userBytes), 'u'));
        const std::size_t pictureCode = b.size();
        b.mpeg2Picture(kPictureI);
        b.userData(std::string(static_cast<std::size_t>(c.userBytes), 'u'));
        b.mpeg2Picture(kPictureP);
        ParserRig rig;
        rig.s->quad.enabled = true;
        rig.append(b.bytes);
        rig.parse();
        ASSERT_EQ(rig.s->pictures.count, 2);
        // The padding brings the distance from the user data start code up to a multiple of four:
        // one byte of user data gives 5 + 3 = 8, five bytes give 9 + 3 = 12, and four bytes give 8
        // and need none.
        EXPECT_EQ(rig.s->pictures[0].quadPadCount, c.pad);
        // From the access unit's start (the sequence header) to the start code.
        EXPECT_EQ(rig.s->pictures[0].quadPadOffset, c.pad ? static_cast<int>(pictureCode) : 0);
        // User data does not begin an access unit: the picture start code does.
        EXPECT_EQ(rig.s->pictures[1].quadPadCount, c.pad);
        // This unit begins with its picture start code, so the padding goes in front of the unit's
        // first byte. In the first unit the sequence header, GOP and user data come before the
        // picture start code, hence the offset checked above.
        EXPECT_EQ(rig.s->pictures[1].quadPadOffset, 0);
    }
}

TEST_F(VideoParserTest, PausesAtTheQueueLimitAndResumesWhereItStopped)
{
    EsBuilder b;
    b.mpeg2Sequence().gop();
    std::vector<std::size_t> registrationEnd;  // one past each picture's last header byte
    for (int i = 0; i < 70; ++i) {
        b.pictureHeader(i == 0 ? kPictureI : kPictureP).codingExtension();
        // An MPEG-2 picture is registered at the last byte of its coding extension, so this is
        // where the parser stands when that picture fills the queue.
        registrationEnd.push_back(b.size());
        b.slice(10);
    }
    ParserRig rig;
    rig.append(b.bytes);
    rig.parse();
    EXPECT_EQ(rig.s->pictures.count, 63);
    // The 63rd picture is the last one the queue takes. The parser stops right behind its headers,
    // with its slice unread, and must keep its scan state for the next call.
    EXPECT_EQ(rig.offsetOf(rig.s->ring.parse), registrationEnd[62]);

    rig.parse();  // still full: nothing moves
    EXPECT_EQ(rig.offsetOf(rig.s->ring.parse), registrationEnd[62]);

    // Leaves 53 pictures, room for the remaining seven: 53 + 7 = 60. The schedule is not touched
    // by this, so it still counts all 70, and queue entry i is now picture i + 10 of the stream.
    rig.dropPictures(10);
    rig.parse();
    EXPECT_EQ(rig.s->pictures.count, 60);
    EXPECT_EQ(rig.s->ring.parse, rig.s->ring.write);
    EXPECT_EQ(rig.s->buffer.scheduleCount, 70);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(rig.s->pictures[i].dts, (i + 10) * kP25);
    // Picture header, coding extension, slice.
    EXPECT_EQ(rig.s->pictures[52].size, (4 + 4) + (4 + 5) + (4 + 10));
}

TEST_F(VideoParserTest, PausesAtTheScheduleLimit)
{
    EsBuilder b;
    b.mpeg2Sequence().gop();
    for (int i = 0; i < 140; ++i)
        b.mpeg2Picture(i == 0 ? kPictureI : kPictureP, {}, 10);
    ParserRig rig;
    rig.append(b.bytes);
    // The queue fills at 63 pictures, so it has to be emptied between calls for the schedule to
    // reach its own limit first. The schedule grows to 63, then by 62 to 125, then by 3 to 128;
    // the fourth round adds nothing although the queue has room and 12 pictures are left.
    for (int round = 0; round < 4; ++round) {
        rig.parse();
        rig.dropPictures(rig.s->pictures.count - 1);  // keep the one whose size is still open
    }
    EXPECT_EQ(rig.s->buffer.scheduleCount, 128);
    EXPECT_NE(rig.s->ring.parse, rig.s->ring.write);
    EXPECT_EQ(rig.s->dtsClock, 128 * kP25);
}

TEST_F(VideoParserTest, AnAccessUnitStartingOnAnEmptyQueueIsFatal)
{
    EsBuilder first;
    first.mpeg2Sequence().gop().mpeg2Picture(kPictureI);
    EsBuilder next;
    next.mpeg2Picture(kPictureP);
    for (int code : {21, 22}) {
        SCOPED_TRACE(code);
        ParserRig rig;
        rig.append(first.bytes);
        rig.parse();
        ASSERT_EQ(rig.s->pictures.count, 1);
        // When a unit begins, the parser writes the size of the one before into the last queue
        // entry and the last schedule entry. Emptying either behind its back leaves nowhere to
        // write: the picture queue gives 21, the schedule 22.
        if (code == 21)
            rig.s->pictures.count = 0;
        else
            rig.s->buffer.scheduleCount = 0;
        rig.append(next.bytes);
        EXPECT_EQ(rig.parseFatal(), code);
    }
}

TEST_F(VideoParserTest, AnAccessUnitReachingTheAdjustedVbvSizeIsFatal)
{
    EsBuilder b;
    b.mpeg2Sequence().gop().mpeg2Picture(kPictureI, {}, 10);
    const std::size_t unfinished = b.size();
    b.mpeg2Picture(kPictureP, {}, 200);
    // The count of an unfinished unit runs from its start code's value byte.
    const int counted = static_cast<int>(b.size() - unfinished) - 4;
    // The unit is a header of 8 bytes, a coding extension of 9 and a slice of 204, so the count is
    // 221 - 4 = 217. A limit of 217 is already fatal, as reaching the size is enough, while 218
    // passes. No later start code is needed: the check works on a unit that is still open.
    for (int limit : {counted, counted + 1}) {
        SCOPED_TRACE(limit);
        ParserRig rig;
        rig.s->buffer.size = limit;
        rig.append(b.bytes);
        EXPECT_EQ(rig.parseFatal(), limit == counted ? 55 : -1);
    }
}

// Feeds the stream in pieces of the given size and parses after each.
ParseResult parseInPieces(const std::vector<std::uint8_t>& es, std::size_t piece,
                          std::size_t ringSize = 1 << 17, std::size_t startPos = 0)
{
    ParserRig rig(ringSize, startPos);
    // The last piece may be shorter, which append allows for by stopping at the end of the stream.
    for (std::size_t at = 0; at < es.size(); at += piece) {
        rig.append(es, at, piece);
        rig.parse();
    }
    return resultOf(rig);
}

TEST_F(VideoParserTest, GivesTheSameResultFedInOnePieceOrInMany)
{
    EsBuilder pulldown;
    pulldown.mpeg2Sequence({}, {.progressive = 0}).gop();
    // The two low bits of i run through all four combinations of top_field_first and
    // repeat_first_field, and the spare zero before each picture gives the scanner a longer run to
    // carry from one piece to the next.
    for (int i = 0; i < 12; ++i)
        pulldown.raw({0}).mpeg2Picture(i % 3 == 0 ? kPictureP : kPictureB,
                                       {.topFieldFirst = i & 1, .repeatFirstField = (i >> 1) & 1,
                                        .progressiveFrame = 0});
    const struct {
        const char* name;
        std::vector<std::uint8_t> es;
    } streams[] = {
        {"hand-built IBBP", ibbpStream().bytes},
        {"interlaced with repeats", pulldown.bytes},
        {"MPEG-2 fixture",
         testsupport::readBytes(testsupport::dataPath("video/mpeg2_interlaced.m2v"))},
        {"MPEG-1 fixture", testsupport::readBytes(testsupport::dataPath("video/mpeg1_ibbp.m1v"))},
    };
    for (const auto& st : streams) {
        SCOPED_TRACE(st.name);
        ASSERT_FALSE(st.es.empty());
        const ParseResult whole = parseInPieces(st.es, st.es.size());
        EXPECT_GE(whole.pictures.size(), 8u);
        // The whole stream has to be consumed in one call. This fails if a stream has so many
        // pictures that the queue pauses the parser.
        EXPECT_EQ(whole.parseOffset, st.es.size());
        // Pieces of one and three bytes split start codes and header fields between calls, so
        // whatever the parser has read of them must survive in its state. Larger pieces put
        // several headers in one call.
        for (std::size_t piece : {1u, 3u, 188u, 4099u}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(parseInPieces(st.es, piece), whole);
        }
        // The same bytes wrapping round the end of a ring.
        EXPECT_EQ(parseInPieces(st.es, 1000, st.es.size() + 100, st.es.size() / 2), whole);
    }
}

TEST_F(VideoParserTest, FixturesCutWhereAnIndependentScanCuts)
{
    for (const char* name : {"mpeg2_25_ibbp.m2v", "mpeg2_2997_ip.m2v", "mpeg1_ip.m1v"}) {
        SCOPED_TRACE(name);
        const auto es = testsupport::readBytes(testsupport::dataPath(std::string("video/") + name));
        // The fixture goes into the default ring and is parsed in one call, so it must be smaller
        // than 131,072 bytes and hold no more pictures than the queue takes.
        ParserRig rig;
        rig.append(es);
        rig.parse();
        const auto starts = accessUnitStarts(es);
        ASSERT_EQ(rig.s->pictures.count, static_cast<int>(starts.size()));
        for (int i = 0; i < rig.s->pictures.count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rig.offsetOf(rig.s->pictures[i].start), starts[i]);
            // For the last picture the end is set to its start, which makes the expected size 0:
            // no further unit has closed it.
            const std::size_t end = i + 1 < rig.s->pictures.count ? starts[i + 1] : starts[i];
            EXPECT_EQ(rig.s->pictures[i].size, static_cast<int>(end - starts[i]));
        }
    }
}

}  // namespace

namespace {

// The scanner's own state besides what the queue shows.
struct ScanView {
    // The fields below are the scanner's position within a start code or a picture. A difference
    // there can stay hidden in the queue until many bytes later, so comparing them shows the first
    // piece that went wrong.
    ParseResult result;
    int scanState, startCodeValue, bytesSinceStartCode, bytesInPicture;
    std::size_t lastStartCode;
    bool operator==(const ScanView&) const = default;
};

ScanView scanViewOf(const ParserRig& rig)
{
    const VideoScanner& s = rig.s->scan;
    // Filled by position: four ints in a row follow the order of the struct, and exchanging two of
    // them would compile.
    return {resultOf(rig), s.state, s.startCode, s.bytesSinceStartCode, s.bytesInPicture,
            rig.offsetOf(s.lastStartCodePos)};
}

// Feeds the stream in pieces and gives the state after each piece, keyed by
// the number of bytes fed so far.
std::vector<std::pair<std::size_t, ScanView>> scanTrace(const std::vector<std::uint8_t>& es,
                                                        std::size_t piece, std::size_t ringSize,
                                                        std::size_t startPos)
{
    ParserRig rig(ringSize, startPos);
    std::vector<std::pair<std::size_t, ScanView>> trace;
    for (std::size_t at = 0; at < es.size(); at += piece) {
        rig.append(es, at, piece);
        rig.parse();
        // The key is the number of bytes really fed, cut to the stream's length for a short last
        // piece. A caller can then look up the state after the same number of bytes in another
        // trace.
        trace.emplace_back(std::min(es.size(), at + piece), scanViewOf(rig));
    }
    return trace;
}

// Slice data that comes close to a start code without being one, and start
// codes led by more zeros than they need.
EsBuilder nearMissStream(int pictures)
{
    EsBuilder b;
    b.mpeg2Sequence().gop();
    for (int i = 0; i < pictures; ++i) {
        b.pictureHeader(i == 0 ? kPictureI : kPictureP).codingExtension();
        // Holds a 01 after a single zero, and two zeros followed by 02 instead of 01. The line
        // below adds seven zeros ended by 80. A scanner that looks at too few bytes, or forgets to
        // reset its zero count, would see a start code here.
        b.startCode(1).raw({0x01, 0x01, 0x00, 0x01, 0x5A, 0x00, 0x00, 0x02, 0x01});
        b.raw({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00});
        b.startCode(2, 3 + i % 5).raw({0x00, 0x00});
        // The two zeros at the end of this slice run into the zeros of the next picture's start
        // code, so that code has a longer run even where the extra three are not added.
        b.startCode(3, 2).raw({0x01, 0x00, 0x00});
        if (i % 3 == 1)
            b.raw({0x00, 0x00, 0x00});  // the next picture start code gains leading zeros
    }
    return b;
}

TEST_F(VideoParserTest, SkipsBetweenStartCodesWithTheByteMachinesStateAtEveryStop)
{
    const struct {
        const char* name;
        std::vector<std::uint8_t> es;
    } streams[] = {
        {"near misses", nearMissStream(12).bytes},
        // More pictures than the queue holds: the parser pauses inside slice data.
        {"pause in slice data", nearMissStream(70).bytes},
        {"MPEG-2 fixture",
         testsupport::readBytes(testsupport::dataPath("video/mpeg2_25_ibbp.m2v"))},
    };
    for (const auto& st : streams) {
        SCOPED_TRACE(st.name);
        const std::size_t n = st.es.size();
        // The ring holds the whole stream with room to spare. The 70-picture stream needs this,
        // because nothing is taken from the queue: the parser pauses at its limit and the rest of
        // the bytes pile up unread.
        const std::size_t ringSize = n + 64;
        // Byte by byte, every bulk stretch is one byte long: the reference.
        const auto bytewise = scanTrace(st.es, 1, ringSize, 0);
        // One entry for each byte, so the state after k bytes is at index k - 1, as the lookup
        // below uses it.
        ASSERT_EQ(bytewise.size(), n);
        const ScanView& last = bytewise.back().second;
        EXPECT_GE(last.result.pictures.size(), 12u);
        // Stops after any piece size and with the ring's wrap anywhere in the
        // stream agree with the byte machine at the same point.
        for (std::size_t piece : {2u, 3u, 5u, 64u, 1000u, 1u << 20}) {
            SCOPED_TRACE(piece);
            for (const auto& [fed, view] : scanTrace(st.es, piece, ringSize, 0))
                ASSERT_EQ(view, bytewise[fed - 1].second) << "after " << fed << " bytes";
        }
        // Starting wrapAt bytes before the ring's end puts the wrap directly after that many
        // stream bytes. Moving it on one byte at a time cuts headers, start codes and near misses
        // at every place in the first part of the stream; only the final state is compared.
        for (std::size_t wrapAt = 1; wrapAt < std::min<std::size_t>(n, 400); ++wrapAt) {
            SCOPED_TRACE(wrapAt);
            ASSERT_EQ(scanTrace(st.es, n, ringSize, ringSize - wrapAt).back().second, last);
        }
    }
}

TEST_F(VideoParserTest, PrescanStopsAtTheFirstPicturesDataAcrossTheWrap)
{
    EsBuilder b;
    b.mpeg2Sequence().gop().pictureHeader(kPictureI).codingExtension();
    // The byte pairs 01 00 01 are not a start code, and four zeros follow where two would do. The
    // pre-scan has to pass the first and find the slice start code at the end of the second.
    b.raw({0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    const std::size_t sliceCode = b.size() + 1;  // one past the 01 after the zeros
    b.raw({0x01, 0x01}).raw({0x00, 0x00, 0x01, 0x00}).mpeg2Picture(kPictureP);
    // Each round places the ring's end between a different pair of neighbouring bytes. The 16
    // spare bytes keep the write position from coming round to the read position.
    for (std::size_t wrapAt = 1; wrapAt < b.size(); ++wrapAt) {
        SCOPED_TRACE(wrapAt);
        const std::size_t ringSize = b.size() + 16;
        ParserRig rig(ringSize, ringSize - wrapAt);
        rig.append(b.bytes);
        rig.prescan();
        ASSERT_TRUE(rig.s->pictureDataReached);
        ASSERT_EQ(rig.offsetOf(rig.s->ring.parse), sliceCode + 1);
        ASSERT_EQ(rig.s->pictures.count, 1);
        // Zero bytes since the start code means the pre-scan stopped on its value byte and read
        // none of the slice data. The start code counts from the last two of the four zeros, three
        // bytes before its value byte; the first two belong to what came before.
        ASSERT_EQ(rig.s->scan.bytesSinceStartCode, 0);
        ASSERT_EQ(rig.offsetOf(rig.s->scan.lastStartCodePos), sliceCode - 3);
    }
}

}  // namespace
