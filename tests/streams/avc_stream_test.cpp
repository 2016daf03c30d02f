// The H.264 stream's input while the job runs: a window read ahead in a
// small ring, and the large ring again wherever a unit, a long run of bytes
// before a picture or a full decoder schedule needs it. Every byte of the
// input must come out where it was, whichever ring held it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/avc_ts_reader.h"
#include "tests/support/h264_builder.h"
#include "tests/support/job_runner.h"
#include "tests/support/test_support.h"

using testsupport::H264Builder;
using testsupport::SpsFields;
using testsupport::TempDir;

namespace {

constexpr int kPid = 0x100;

// A picture whose slice data is a pattern, so that bytes lost, zeroed or
// moved inside it change its NAL unit.
void picture(H264Builder& b, int k, int dataBytes, const SpsFields& f)
{
    const bool idr = k % 50 == 0;
    b.slice(idr, idr ? 2 : 0, k % 16, (2 * k) % 64, dataBytes, -1, f);
    // The slice ends with its data and the stop byte: no byte of the
    // pattern is below 4, so no emulation prevention byte is needed.
    auto data = b.bytes.end() - 1 - dataBytes;
    for (int i = 0; i < dataBytes; ++i)
        data[i] = static_cast<std::uint8_t>(4 + (i * 7 + k * 13) % 252);
}

// A filler data unit of n bytes, part of the access unit it is in.
void filler(H264Builder& b, int n)
{
    std::vector<std::uint8_t> rbsp(static_cast<std::size_t>(n), 0xFF);
    rbsp.push_back(0x80);
    b.nal(0, 12, rbsp);
}

testsupport::JobRun run(const TempDir& dir, const std::vector<std::uint8_t>& es, double rate)
{
    testsupport::writeFile(dir.file("in.h264"), std::string(es.begin(), es.end()));
    auto transport = newTransportParams();
    transport->Rate = rate;
    VideoParams& video = *addVideoParams(*newProgramParams(*transport));
    video.PID = kPid;
    video.inputFiles = {dir.file("in.h264")};
    return testsupport::runJob(*transport);
}

TEST(AvcStreamInput, EveryByteComesOutWhicheverRingHeldIt)
{
    const SpsFields level30;  // High 3.0: the large ring is 2 MB
    SpsFields hrd;
    hrd.nalHrd = true;
    hrd.hrdBitRateMinus1 = 1000000 / 64 - 1;
    hrd.hrdCpbSizeMinus1 = 10000000 / 16 - 1;  // 10 s of the rate
    struct Case {
        const char* name;
        SpsFields sps;
        int pictures;
        int bytes;        // slice data of each picture
        int largeAt;      // the picture that is larger, or -1
        int largeBytes;
        int fillerAt;     // the picture led by filler data beyond the window, or -1
        double rate;
    };
    const Case cases[] = {
        // Past the first fill the small ring takes over; the large picture
        // needs the large ring back, and the ring returns to small after it.
        {"a picture larger than the small ring", level30, 400, 12000, 250, 1400000, -1, 12000000},
        {"filler beyond the window before a picture", level30, 400, 12000, -1, 0, 250, 12000000},
        // Tiny pictures sent up to 10 s early: the schedule runs full.
        {"a full decoder schedule", hrd, 600, 300, -1, 0, -1, 2000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H264Builder b;
        b.sps(c.sps).pps();
        for (int k = 0; k < c.pictures; ++k) {
            if (k == c.fillerAt) {
                b.aud(0);
                filler(b, 700000);
            }
            picture(b, k, k == c.largeAt ? c.largeBytes : c.bytes, c.sps);
        }
        TempDir dir;
        const auto r = run(dir, b.bytes, c.rate);
        ASSERT_TRUE(r.created);
        EXPECT_EQ(r.count(1, 55), 0) << r.codes();
        const auto ours = testsupport::readAvcPid(r.output, kPid);
        EXPECT_EQ(ours.units.size(), static_cast<std::size_t>(c.pictures));
        EXPECT_EQ(testsupport::nalUnitsOf(ours.es, true), testsupport::nalUnitsOf(b.bytes, true));
    }
}

// A unit goes out once its end is known, and bytes before a picture's first
// slice once the slice shows which unit they belong to: a unit or such bytes
// larger than the large ring can never go out, which is fatal, not a job that
// holds them for ever.
TEST(AvcStreamInput, MoreOfAUnitThanTheRingHoldsIsFatal55)
{
    const SpsFields f;
    struct Case {
        const char* name;
        int fillerBytes;
        int pictureBytes;
    };
    const Case cases[] = {
        {"filler before a picture", 2500000, 12000},
        {"a picture", 0, 2500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H264Builder b;
        b.sps(f).pps();
        for (int k = 0; k < 100; ++k)
            picture(b, k, 12000, f);
        b.aud(0);
        if (c.fillerBytes > 0)
            filler(b, c.fillerBytes);
        picture(b, 100, c.pictureBytes, f);
        picture(b, 101, 12000, f);
        TempDir dir;
        const auto r = run(dir, b.bytes, 12000000);
        ASSERT_TRUE(r.created);
        EXPECT_EQ(r.count(1, 55), 1) << r.codes();
        // What went out before is whole: the pictures before the large unit.
        const auto ours = testsupport::readAvcPid(r.output, kPid);
        EXPECT_GE(ours.units.size(), 90u);
        const auto in = testsupport::nalUnitsOf(b.bytes, true);
        const auto out = testsupport::nalUnitsOf(ours.es, true);
        ASSERT_LE(out.size(), in.size());
        for (std::size_t i = 0; i + 1 < out.size(); ++i)
            EXPECT_EQ(out[i], in[i]) << i;
    }
}

}  // namespace
