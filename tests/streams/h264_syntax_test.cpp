// The H.264 header readers: the RBSP and its emulation prevention, the
// parameter sets of built streams and of libx264's fixtures, the slice
// header, the test for a new picture, the picture order count, and what the
// pre-scan works out from the units it saw.
#include "streams/h264_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/avc_buffer.h"
#include "streams/avc_parser.h"
#include "streams/nal_units.h"
#include "tests/support/h264_builder.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::H264Builder;
using testsupport::SpsFields;

// The NAL units of a byte stream, split by a reader of the test's own:
// header byte first, up to the next start code's zeros.
std::vector<std::vector<std::uint8_t>> nalUnits(const std::vector<std::uint8_t>& es)
{
    std::vector<std::vector<std::uint8_t>> units;
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i + 2 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            if (start != std::string::npos) {
                std::size_t end = i;
                while (end > start && es[end - 1] == 0)
                    --end;
                units.emplace_back(es.begin() + static_cast<long>(start), es.begin() + static_cast<long>(end));
            }
            start = i + 3;
            i += 2;
        }
    }
    if (start != std::string::npos)
        units.emplace_back(es.begin() + static_cast<long>(start), es.end());
    return units;
}

h264::Sps firstSps(const std::vector<std::uint8_t>& es)
{
    for (const auto& u : nalUnits(es)) {
        if ((u[0] & 0x1F) != 7)
            continue;
        const NalHeaderBytes rbsp = rbspOf(u.data() + 1, u.size() - 1);
        h264::Sps sps;
        EXPECT_TRUE(h264::parseSps(rbsp.data(), rbsp.size(), sps));
        return sps;
    }
    ADD_FAILURE() << "no sequence parameter set";
    return {};
}

TEST(NalUnits, EmulationPreventionIsRemovedAndCodesRead)
{
    const std::uint8_t raw[] = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x03};
    NalHeaderBytes b = rbspOf(raw, sizeof raw);
    // The second 03 follows 00 00 only once the first is gone: it stays.
    const std::vector<std::uint8_t> expected = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03};
    EXPECT_EQ(std::vector<std::uint8_t>(b.data(), b.data() + b.size()), expected);

    // ue: 1 -> 0, 010 -> 1, 011 -> 2, 00100 -> 3; then 00101, code 4, read as se is -2.
    const std::uint8_t codes[] = {0b10100110, 0b01000010, 0b10000000};
    RbspReader r(codes, sizeof codes);
    EXPECT_EQ(r.ue(), 0u);
    EXPECT_EQ(r.ue(), 1u);
    EXPECT_EQ(r.ue(), 2u);
    EXPECT_EQ(r.ue(), 3u);
    EXPECT_EQ(r.se(), -2);
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(r.u(16), 0u);
    EXPECT_TRUE(r.overrun());

    // A code of 33 leading zeros is damage, not a value.
    const std::uint8_t zeros[] = {0, 0, 0, 0, 0x40};
    RbspReader z(zeros, sizeof zeros);
    z.ue();
    EXPECT_TRUE(z.overrun());
}

// The bulk scan against a byte-by-byte one: a prefix at every place in and
// across the sixteen-byte steps and the tail, prefixes whose zeros begin
// before the scan's start, near misses (00 01, 00 00 02, 00 00 00 01) and
// the 01 bytes of coded data.
TEST(NalUnits, StartCodeScanFindsThePrefixByteByByteWould)
{
    auto naive = [](const std::vector<std::uint8_t>& d, std::size_t from, std::size_t end) {
        for (std::size_t p = from + 2; p < end; ++p)
            if (d[p] == 1 && d[p - 1] == 0 && d[p - 2] == 0)
                return p;
        return end;
    };
    std::vector<std::uint8_t> noise(80);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(1 + (i * 37) % 7 * 40);  // 01s among others
    const std::vector<std::vector<std::uint8_t>> marks = {
        {0, 0, 1}, {0, 0, 0, 1}, {0, 1}, {0, 0, 2}, {0, 0}};
    int checked = 0;
    for (const auto& mark : marks) {
        for (std::size_t at = 0; at + mark.size() <= noise.size(); ++at) {
            auto d = noise;
            std::copy(mark.begin(), mark.end(), d.begin() + static_cast<long>(at));
            for (std::size_t from : {std::size_t{0}, at > 0 ? at - 1 : 0, at, at + 1})
                for (std::size_t end : {d.size(), at + mark.size(), at + mark.size() - 1}) {
                    if (from > end)
                        continue;
                    EXPECT_EQ(findStartCodePrefix(d.data(), from, end), naive(d, from, end))
                        << "mark at " << at << ", scan " << from << " to " << end;
                    ++checked;
                }
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST(H264Syntax, BuiltParameterSetsReadBack)
{
    struct Case {
        const char* name;
        SpsFields f;
    };
    SpsFields hrd;
    hrd.nalHrd = true;
    hrd.reorderFrames = 2;
    SpsFields interlaced;
    interlaced.frameMbsOnly = false;
    interlaced.pocType = 2;
    interlaced.profile = 77;
    interlaced.timing = false;
    const Case cases[] = {{"defaults", {}}, {"hrd", hrd}, {"interlaced", interlaced}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rbsp = H264Builder::spsRbsp(c.f);
        h264::Sps s;
        ASSERT_TRUE(h264::parseSps(rbsp.data(), rbsp.size(), s));
        EXPECT_EQ(s.profileIdc, c.f.profile);
        EXPECT_EQ(s.levelIdc, c.f.level);
        EXPECT_EQ(s.widthInMbs, c.f.widthMbs);
        EXPECT_EQ(s.heightInMapUnits, c.f.heightMapUnits);
        EXPECT_EQ(s.frameMbsOnly, c.f.frameMbsOnly);
        EXPECT_EQ(s.pocType, c.f.pocType);
        EXPECT_EQ(s.timingInfo, c.f.timing);
        EXPECT_EQ(s.numReorderFrames, c.f.reorderFrames);
        EXPECT_EQ(s.nalHrd.present, c.f.nalHrd);
        if (c.f.nalHrd) {
            EXPECT_EQ(s.nalHrd.bitRate, 1000000);
            EXPECT_EQ(s.nalHrd.cpbSize, 1000000);
            EXPECT_EQ(s.nalHrd.cpbRemovalDelayLength, 24);
        }
    }
}

TEST(H264Syntax, CutOrAbsurdParameterSetsAreRefused)
{
    const auto whole = H264Builder::spsRbsp({});
    for (std::size_t cut : {std::size_t{2}, std::size_t{5}, whole.size() - 6}) {
        SCOPED_TRACE(cut);
        h264::Sps s;
        EXPECT_FALSE(h264::parseSps(whole.data(), cut, s));
    }
    // Values no stream has, some of which overflowed the reader's arithmetic.
    SpsFields huge;
    huge.widthMbs = 5000;  // 80000 pixels across
    SpsFields cpbs;
    cpbs.nalHrd = true;
    cpbs.hrdCpbCountMinus1 = 0x7FFFFFFF;
    SpsFields chroma;
    chroma.chromaFormat = 0xFFFFFFFE;
    SpsFields scaling;
    scaling.scalingDelta = true;
    scaling.firstScalingDelta = 0x7FFFFFFF;
    SpsFields outOfRange = scaling;
    outOfRange.firstScalingDelta = 200;
    for (const SpsFields& f : {huge, cpbs, chroma, scaling, outOfRange}) {
        const auto absurd = H264Builder::spsRbsp(f);
        h264::Sps s;
        EXPECT_FALSE(h264::parseSps(absurd.data(), absurd.size(), s));
    }
    SpsFields scaled = scaling;
    scaled.firstScalingDelta = -100;
    const auto fine = H264Builder::spsRbsp(scaled);
    h264::Sps s;
    EXPECT_TRUE(h264::parseSps(fine.data(), fine.size(), s));
    EXPECT_EQ(s.levelIdc, scaled.level);
}

TEST(H264Syntax, LibX264FixturesGiveTheirEncodersSettings)
{
    struct Case {
        const char* file;
        int profile;
        int widthMbs;
        int frameHeightMbs;
        bool frameMbsOnly;
        int bitDepth;
        double fieldRate;  // time_scale / num_units_in_tick
        int reorder;
        std::int64_t hrdBitRate;  // 0: no NAL HRD
    };
    const Case cases[] = {
        {"avc_720p25_high_pyramid.h264", 100, 80, 45, true, 8, 50.0, 2, 0},
        {"avc_1080i2997_interlaced.h264", 100, 120, 68, false, 8, 60000.0 / 1001, 2, 0},
        {"avc_576p25_baseline.h264", 66, 45, 36, true, 8, 50.0, 0, 0},
        {"avc_720p5994_main_hrd.h264", 77, 80, 45, true, 8, 120000.0 / 1001, 2, 1200000},
        {"avc_1080p23976_high10.h264", 110, 120, 68, true, 10, 48000.0 / 1001, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const h264::Sps s = firstSps(testsupport::readBytes(testsupport::dataPath(std::string("h264/") + c.file)));
        EXPECT_EQ(s.profileIdc, c.profile);
        EXPECT_EQ(s.widthInMbs, c.widthMbs);
        EXPECT_EQ(s.frameHeightInMbs(), c.frameHeightMbs);
        EXPECT_EQ(s.frameMbsOnly, c.frameMbsOnly);
        EXPECT_EQ(s.mbAdaptiveFrameField, !c.frameMbsOnly);
        EXPECT_EQ(s.bitDepthLuma, c.bitDepth);
        ASSERT_TRUE(s.timingInfo);
        EXPECT_NEAR(double(s.timeScale) / s.numUnitsInTick, c.fieldRate, 1e-9);
        EXPECT_EQ(s.numReorderFrames, c.reorder);
        EXPECT_EQ(s.nalHrd.present, c.hrdBitRate != 0);
        EXPECT_EQ(s.nalHrd.bitRate, c.hrdBitRate);
    }
}

h264::SliceHeader header(int frameNum, int pocLsb, bool idr = false, int refIdc = 2)
{
    h264::SliceHeader h;
    h.frameNum = frameNum;
    h.pocLsb = pocLsb;
    h.idr = idr;
    h.nalType = idr ? 5 : 1;
    h.nalRefIdc = refIdc;
    return h;
}

TEST(H264Syntax, NewPictureWhereTheStandardSaysSo)
{
    h264::Sps sps;
    sps.pocType = 0;
    const h264::SliceHeader a = header(3, 10);
    struct Case {
        const char* name;
        h264::SliceHeader b;
        bool newPicture;
    };
    h264::SliceHeader sameButFirstMb = a;
    sameButFirstMb.firstMb = 40;
    sameButFirstMb.sliceType = h264::kSliceB;
    h264::SliceHeader otherPps = a;
    otherPps.ppsId = 1;
    h264::SliceHeader field = a;
    field.fieldPic = true;
    h264::SliceHeader bottom = field;
    bottom.bottomField = true;
    h264::SliceHeader redundant = header(4, 12);
    redundant.redundantPicCnt = 1;
    const Case cases[] = {
        {"next slice of the same picture", sameButFirstMb, false},
        {"frame_num", header(4, 10), true},
        {"pic_parameter_set_id", otherPps, true},
        {"field_pic_flag", field, true},
        {"nal_ref_idc becomes 0", header(3, 10, false, 0), true},
        {"nal_ref_idc 2 to 1 is the same", header(3, 10, false, 1), false},
        {"pic_order_cnt_lsb", header(3, 12), true},
        {"IDR", header(3, 10, true), true},
        {"redundant picture", redundant, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h264::firstSliceOfNewPicture(a, c.b, sps), c.newPicture);
    }
    // The second field of a pair is a picture of its own.
    EXPECT_TRUE(h264::firstSliceOfNewPicture(field, bottom, sps));
}

TEST(H264Syntax, OrderCountsRunOnAcrossTheLsbWrap)
{
    h264::Sps sps;
    sps.pocType = 0;
    sps.log2MaxPocLsb = 4;  // the lsb wraps at 16
    h264::PocState poc;
    // IDR, then P pictures two apart, their lsb wrapping twice; a B picture
    // (not a reference) in between whose count lies before the P's.
    const int lsbs[] = {0, 4, 2, 8, 12, 0, 14, 4, 8, 12, 0};
    const std::int64_t expected[] = {0, 4, 2, 8, 12, 16, 14, 20, 24, 28, 32};
    for (std::size_t i = 0; i < std::size(lsbs); ++i) {
        SCOPED_TRACE(i);
        const bool b = i == 2 || i == 6;
        const auto r = poc.next(header(static_cast<int>(i), lsbs[i], i == 0, b ? 0 : 2), sps);
        EXPECT_EQ(r.poc, expected[i]);
        EXPECT_EQ(r.newPeriod, i == 0);
    }

    h264::Sps type2;
    type2.pocType = 2;
    h264::PocState p2;
    EXPECT_EQ(p2.next(header(0, 0, true), type2).poc, 0);
    EXPECT_EQ(p2.next(header(1, 0), type2).poc, 2);
    EXPECT_EQ(p2.next(header(2, 0, false, 0), type2).poc, 3);
}

TEST(H264Syntax, PrimaryPicTypeCoversTheSliceTypesSeen)
{
    const int i = 1 << h264::kSliceI;
    const int p = 1 << h264::kSliceP;
    const int b = 1 << h264::kSliceB;
    const int si = 1 << h264::kSliceSI;
    const int sp = 1 << h264::kSliceSP;
    EXPECT_EQ(primaryPicType(i), 0);
    EXPECT_EQ(primaryPicType(p), 1);
    EXPECT_EQ(primaryPicType(i | p), 1);
    EXPECT_EQ(primaryPicType(b), 2);
    EXPECT_EQ(primaryPicType(i | b), 2);
    EXPECT_EQ(primaryPicType(si), 3);
    EXPECT_EQ(primaryPicType(sp), 4);
    EXPECT_EQ(primaryPicType(i | si), 5);
    EXPECT_EQ(primaryPicType(p | sp), 6);
    EXPECT_EQ(primaryPicType(b | sp), 7);
}

TEST(H264Syntax, ReorderDepthAndPeakRateFromThePrescan)
{
    // Decode order I0 P8 B4 b2 b6 P16 ...: b2 comes after P8 and B4.
    const std::int64_t pyramid[] = {0, 8, 4, 2, 6, 16, 12, 10, 14};
    std::vector<AvcPrescanUnit> units;
    for (std::size_t k = 0; k < std::size(pyramid); ++k)
        units.push_back({static_cast<double>(k) * 1080000.0, 1000, 0, pyramid[k]});
    EXPECT_EQ(reorderDepth(units.data(), units.size()), 2);
    // A new period resets the counts but not the order.
    units.push_back({0.0, 1000, 1, 0});
    EXPECT_EQ(reorderDepth(units.data(), units.size()), 2);

    // 50 units of 25 Hz: 1000 bytes each, the 30th ten times as large. The
    // peak second holds 24 small units and the large one.
    std::vector<AvcPrescanUnit> rate;
    for (int k = 0; k < 50; ++k)
        rate.push_back({k * 1080000.0, k == 30 ? 10000 : 1000, 0, 2 * k});
    EXPECT_EQ(measuredPeakRate(rate.data(), rate.size(), 1080000.0), (24 * 1000 + 10000) * 8);
    // Less than a second: the mean over what there is.
    EXPECT_EQ(measuredPeakRate(rate.data(), 10, 1080000.0), 10 * 1000 * 8 * 25 / 10);
}

}  // namespace

// The decoder buffers of the system target decoder, worked by hand: EB and
// Rx from the HRD or from the level with the profile's NAL factor; MB and its
// leak Rbx from the level in 1200-bit units whatever the profile, with the
// 2 Mbit/s floor and the part of the level's CPB the stream's leaves unused.
TEST(H264Syntax, BufferSizesOfTheSystemTargetDecoder)
{
    struct Case {
        const char* what;
        int profile;
        int level;
        std::int64_t hrdRate;  // 0: no HRD
        std::int64_t hrdCpb;
        double eb, rx, mb, rbx;  // bytes, bytes per second
    };
    const double share = 0.004 + 1.0 / 750.0;
    const Case cases[] = {
        {"High 4.0, no HRD", 100, 40, 0, 0, 25000.0 * 1500 / 8, 1.2 * 20000 * 1500 / 8,
         share * 24e6 / 8, 24e6 / 8},
        {"Main 3.0, no HRD", 77, 30, 0, 0, 10000.0 * 1200 / 8, 1.2 * 10000 * 1200 / 8,
         share * 12e6 / 8, 12e6 / 8},
        {"Main 1.1 under the floor", 77, 11, 0, 0, 500.0 * 1200 / 8, 1.2 * 192 * 1200 / 8,
         share * 2e6 / 8, 192.0 * 1200 / 8},
        {"Main 3.1 with a small HRD", 77, 31, 2000000, 1000000, 1e6 / 8, 1.2 * 2e6 / 8,
         (share * 16.8e6 + 14000.0 * 1200 - 1e6) / 8, 16.8e6 / 8},
        // A CPB beyond 1200 x MaxCPB leaves nothing of the level's over.
        {"High 10 4.0 with a large HRD", 110, 40, 30000000, 50000000, 50e6 / 8, 1.2 * 30e6 / 8,
         share * 24e6 / 8, 24e6 / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h264::Sps sps;
        sps.profileIdc = c.profile;
        sps.levelIdc = c.level;
        if (c.hrdRate != 0) {
            sps.nalHrd.present = true;
            sps.nalHrd.bitRate = c.hrdRate;
            sps.nalHrd.cpbSize = c.hrdCpb;
        }
        const AvcBufferSizes s = avcBufferSizes(sps);
        EXPECT_DOUBLE_EQ(s.tb, 512.0);
        EXPECT_NEAR(s.eb, c.eb, 1e-6);
        EXPECT_NEAR(s.rx, c.rx, 1e-6);
        EXPECT_NEAR(s.mb, c.mb, 1e-6);
        EXPECT_NEAR(s.rbx, c.rbx, 1e-6);
    }
}
