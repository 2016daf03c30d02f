// Hostile H.264 input: a sequence parameter set cut short or claiming
// absurd sizes, slices without their picture parameter set, no timing, and a
// file list that switches from MPEG-2 to H.264. Each job ends with its
// designed event before anything is written, or runs to a normal end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/mux_create.h"
#include "mux/events.h"
#include "mux/mux_context.h"
#include "streams/video_stream_state.h"
#include "tests/streams/video_test_support.h"
#include "tests/support/h264_builder.h"
#include "tests/support/test_support.h"

using namespace videotest;
using testsupport::H264Builder;
using testsupport::SpsFields;
using testsupport::TempDir;

namespace {

void collectOutput(void* context, const std::uint8_t* data, int length, int)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), data, data + length);
}

struct JobRun {
    bool created = false;
    long result = 0;
    EventLog log;
    std::vector<std::uint8_t> ts;
};

JobRun runVideo(const ByteStringList& files)
{
    JobRun r;
    HookScope hooks(&collectOutput);
    auto transport = newTransportParams();
    transport->Rate = 2000000;
    VideoParams& video = *addVideoParams(*newProgramParams(*transport));
    video.PID = 0x100;
    video.inputFiles = files;
    transport->eventUserData = &r.log;
    transport->outputContext = &r.ts;
    auto mux = muxCreate(*transport);
    r.created = mux != nullptr;
    if (mux)
        r.result = muxRun(mux.get());
    muxFree(std::move(mux));
    return r;
}

// A short stream: IDR, then P pictures, each with its parameter sets first.
H264Builder stream(const SpsFields& f, bool withPps = true, int pictures = 10)
{
    H264Builder b;
    b.sps(f);
    if (withPps)
        b.pps();
    for (int k = 0; k < pictures; ++k)
        b.slice(k == 0, k == 0 ? 2 : 0, k % 16, (2 * k) % 64, 300, -1, f);
    return b;
}

TEST(H264HostileTest, DamagedStreamsEndWithTheirDesignedFatal)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int fatal;  // the one event
    };
    H264Builder cut;
    {
        auto sps = H264Builder::spsRbsp({});
        sps.resize(6);  // cut inside the frame size
        cut.nal(3, 7, sps).pps().slice(true, 2, 0, 0, 300);
    }
    SpsFields huge;
    huge.widthMbs = 4000;
    huge.heightMapUnits = 3000;
    SpsFields untimed;
    untimed.timing = false;
    const Case cases[] = {
        {"truncated SPS", cut.bytes, 23},
        {"missing PPS", stream({}, false).bytes, 23},
        {"SPS with absurd sizes", stream(huge).bytes, 23},
        {"no timing and no FrameRate", stream(untimed).bytes, 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::writeFile(dir.file("in.h264"), std::string(c.bytes.begin(), c.bytes.end()));
        const JobRun r = runVideo({dir.file("in.h264")});
        EXPECT_FALSE(r.created);
        ASSERT_EQ(r.log.events.size(), 1u);
        EXPECT_EQ(r.log.events[0].fatal, 1);
        EXPECT_EQ(r.log.events[0].code, c.fatal) << r.log.events[0].text;
        EXPECT_TRUE(r.ts.empty());
    }
}

TEST(H264HostileTest, MpegVideoThenH264IsAFormatChange)
{
    TempDir dir;
    EsBuilder mpeg;
    mpeg.mpeg2Sequence().gop().mpeg2Picture(kPictureI, {}, 400).mpeg2Picture(kPictureP, {}, 400);
    testsupport::writeFile(dir.file("a.m2v"), mpeg.str());
    const auto avc = stream({}).bytes;
    testsupport::writeFile(dir.file("b.h264"), std::string(avc.begin(), avc.end()));
    const JobRun r = runVideo({dir.file("a.m2v"), dir.file("b.h264")});
    ASSERT_FALSE(r.log.events.empty());
    EXPECT_TRUE(r.log.has(1, 83)) << r.log.events.back().text;
    EXPECT_NE(r.log.events.back().text.find("Video changed between MPEG video and H.264"),
              std::string::npos);
    EXPECT_TRUE(r.ts.empty());  // found in the set-up's parse, before any output
}

// A stream whose slices lose their PPS half way (a parameter set id nobody
// sent) keeps those slices with the picture before them and ends normally.
TEST(H264HostileTest, SlicesOfAnUnknownPpsStayWithThePictureBefore)
{
    H264Builder b = stream({});
    testsupport::BitWriter w;
    w.ue(0);
    w.ue(5);
    w.ue(7);  // pic_parameter_set_id 7: never sent
    w.trailing();
    for (int k = 0; k < 5; ++k)
        b.nal(2, 1, w.bytes);
    TempDir dir;
    testsupport::writeFile(dir.file("in.h264"), std::string(b.bytes.begin(), b.bytes.end()));
    const JobRun r = runVideo({dir.file("in.h264")});
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.result, 2000000);
    EXPECT_FALSE(r.ts.empty());
    for (const auto& e : r.log.events)
        EXPECT_EQ(e.fatal, 0) << e.text;
}

}  // namespace
