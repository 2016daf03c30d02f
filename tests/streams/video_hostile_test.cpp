// Hostile video input: headers that claim what no encoder writes, and
// configured values the validation would refuse. Each job must end with its
// designed events, in a bounded number of loop iterations per packet, with
// buffers no larger than the profile and level table allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mux/events.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"
#include "streams/video_stream.h"
#include "streams/video_stream_state.h"
#include "tests/support/job_runner.h"
#include "tests/support/pes_reader.h"
#include "tests/support/test_support.h"
#include "tests/streams/video_test_support.h"

using namespace videotest;
using testsupport::TempDir;

namespace {

// A node gives up its slot at most twice at one packet time, so a handful of
// nodes stays far below this; a spinning loop passes it at once.
constexpr int kIterationsPerPacket = 16;

// The progress hook runs at every loop iteration: it counts the iterations
// spent at one packet count and stops a run that spins, or one that goes on
// far beyond what its input can fill, so that a fault shows as a failed check
// instead of a hang.
struct SpinWatch {
    std::int64_t packetCap = 1000000;
    std::int64_t lastPackets = -1;
    int iterations = 0;
    int worst = 0;
    bool stopped = false;

    static int hook(void* userData, std::int64_t packetsWritten)
    {
        auto& w = *static_cast<SpinWatch*>(userData);
        if (packetsWritten != w.lastPackets) {
            w.lastPackets = packetsWritten;
            w.iterations = 0;
        }
        w.worst = std::max(w.worst, ++w.iterations);
        w.stopped = w.worst > kIterationsPerPacket || packetsWritten > w.packetCap;
        return w.stopped ? 1 : 0;
    }
};

using testsupport::carriedStream;

struct HostileRun {
    bool created = false;
    long result = 0;
    SpinWatch spin;
    EventLog log;
    std::int64_t packets = 0;
    std::vector<std::uint8_t> ts;

    std::string codes() const { return log.codes(); }
};

// The job of fuzz_video_mux: one video at 2 Mbit/s for five seconds.
std::unique_ptr<TransportParams> fuzzJob(const std::string& file)
{
    auto transport = newTransportParams();
    transport->Rate = 2000000;
    transport->Duration = {1, 0, 0, 0, 5, 0};
    VideoParams& video = *addVideoParams(*newProgramParams(*transport));
    video.PID = 0x100;
    video.inputFiles = {file};
    return transport;
}

HostileRun runJob(TransportParams& transport, std::int64_t packetCap = 1000000)
{
    HostileRun r;
    r.spin.packetCap = packetCap;
    testsupport::JobRun run = testsupport::runJob(
        transport, {}, {.progress = &SpinWatch::hook, .progressUserData = &r.spin});
    r.created = run.created;
    r.result = run.runResult;
    r.packets = run.packets;
    r.log.events = std::move(run.events);
    r.ts = std::move(run.output);
    return r;
}

struct Expected {
    int fatal;
    int code;
    const char* message;
};

// One case per fault found by fuzz_video_mux (tests/data/video/make_fixtures.sh
// says how each fixture was made): the whole list of events it must give.
struct FixtureCase {
    const char* file;
    std::vector<Expected> events;
};

TEST(VideoHostileTest, FuzzFindingsEndWithTheirDesignedEvents)
{
    const FixtureCase cases[] = {
        {"fuzz_rate_spin.m2v",
         {
             // The first sequence claims a 12.6 MB buffer: more than any profile and level.
             {0, 29, "Video vbv_size (12634112) > allowed by profile & level\n"},
             // The second extension claims 268 Gbit/s: taken as the most any profile
             // allows. Its VBV bits replace the first extension's, not add to them.
             {0, 35, "Video bit rate changed to 300000000\n"},
             {0, 36, "VBV size changed to 2148352\n"},
             {0, 11, "Components exceed configured transport rate by 304556412 bps.\n"},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto transport = fuzzJob(testsupport::dataPath(std::string("video/") + c.file));
        const HostileRun r = runJob(*transport);
        ASSERT_TRUE(r.created) << r.codes();
        EXPECT_FALSE(r.spin.stopped) << "the loop spun at packet " << r.spin.lastPackets;
        EXPECT_LE(r.spin.worst, kIterationsPerPacket);
        EXPECT_EQ(r.result, 2000000) << r.codes();  // a normal end
        EXPECT_GT(r.packets, 0);
        ASSERT_EQ(r.log.events.size(), c.events.size()) << r.codes();
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE(i);
            const RecordedEvent& e = r.log.events[i];
            EXPECT_EQ(e.fatal, c.events[i].fatal);
            EXPECT_EQ(e.code, c.events[i].code);
            EXPECT_NE(e.text.find(c.events[i].message), std::string::npos) << e.text;
        }
    }
}

// A stream that claims the largest bit rate and then holds its payload: its
// node asks for far more slots than the transport has, and gives them up.
TEST(VideoHostileTest, AHeldStreamClaimingTheLargestRatesDoesNotSpin)
{
    TempDir dir;
    EsBuilder es;
    // 30-bit bit_rate_value all ones (429 Gbit/s), 18-bit vbv_buffer_size all ones.
    es.sequenceHeader({.bitRateValue = 0x3FFFF, .vbvBufferSize = 0x3FF});
    es.sequenceExtension({.bitRateExtension = 0xFFF, .vbvExtension = 0xFF}).gop();
    // Thirty B pictures put the I picture's presentation 1.2 s after its
    // decoding: the stream holds its payload for the first 0.2 s or more.
    es.mpeg2Picture(kPictureI, {}, 1000, 0xFFFF);
    for (int i = 0; i < 30; ++i)
        es.mpeg2Picture(kPictureB, {}, 200, 0xFFFF);
    es.mpeg2Picture(kPictureP, {}, 600, 0xFFFF).mpeg2Picture(kPictureP, {}, 600, 0xFFFF);
    testsupport::writeFile(dir.file("in.m2v"), es.str());

    for (double configured : {0.0, 4e9}) {  // from the headers; a Rate beyond validation
        SCOPED_TRACE(configured);
        auto transport = fuzzJob(dir.file("in.m2v"));
        transport->program->videos[0]->Rate = configured;
        const HostileRun r = runJob(*transport);
        ASSERT_TRUE(r.created) << r.codes();
        EXPECT_FALSE(r.spin.stopped) << "the loop spun at packet " << r.spin.lastPackets;
        EXPECT_EQ(r.result, 2000000) << r.codes();
        EXPECT_FALSE(r.log.has(1, 35)) << r.codes();
        EXPECT_TRUE(r.log.has(0, 29)) << r.codes();
        EXPECT_TRUE(r.log.has(0, 11)) << r.codes();
    }
}

// The last picture's size is never known (no start code ends it), so its
// removal frees nothing: once it alone is left, the buffer test must not hold
// its last bytes, or a job without a duration never ends.
TEST(VideoHostileTest, ALastPictureThatNearlyFillsTheBufferIsSentWhole)
{
    TempDir dir;
    // 2048 bytes of VBV buffer: 1864 bytes adjusted.
    const struct {
        int sliceBytes;  // the last access unit is 21 bytes more
        bool fatal55;
    } cases[] = {{1600, false}, {1826, false}, {1846, false}, {1847, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sliceBytes);
        EsBuilder es;
        es.mpeg2Sequence({.vbvBufferSize = 1}).gop();
        es.mpeg2Picture(kPictureI, {}, 100, 9000).mpeg2Picture(kPictureP, {}, c.sliceBytes, 9000);
        testsupport::writeFile(dir.file("in.m2v"), es.str());
        auto transport = fuzzJob(dir.file("in.m2v"));
        transport->Duration = {};  // to the end of the stream
        const HostileRun r = runJob(*transport, 10000);
        EXPECT_FALSE(r.spin.stopped) << "still running at packet " << r.spin.lastPackets;
        if (c.fatal55) {
            EXPECT_FALSE(r.created);
            EXPECT_EQ(r.codes(), "F55 ");
            continue;
        }
        ASSERT_TRUE(r.created);
        EXPECT_EQ(r.result, 2000000) << r.codes();
        EXPECT_TRUE(r.log.events.empty()) << r.codes();
        EXPECT_EQ(carriedStream(r.ts, 0x100), es.bytes);
    }
}

// Values the validation refuses can still reach the engine through its API.
// Every conversion stays defined: a Rate whose share of the buffer (0.0005 s
// of it) leaves no room gives the designed fatal 55 at set-up; any other ends
// its run.
TEST(VideoHostileTest, ConfiguredRatesBeyondValidationStayDefined)
{
    TempDir dir;
    EsBuilder es;
    es.mpeg2Sequence().gop();
    for (int i = 0; i < 10; ++i)
        es.mpeg2Picture(i == 0 ? kPictureI : kPictureP, {}, 800, 9000);
    testsupport::writeFile(dir.file("in.m2v"), es.str());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double rate;
        bool fatal55;
    } cases[] = {{nan, true}, {inf, true}, {1e300, true}, {-inf, false}, {-1.0, false}, {0.5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto transport = fuzzJob(dir.file("in.m2v"));
        transport->program->videos[0]->Rate = c.rate;
        const HostileRun r = runJob(*transport);
        EXPECT_FALSE(r.spin.stopped) << "the loop spun at packet " << r.spin.lastPackets;
        if (c.fatal55) {
            EXPECT_FALSE(r.created);
            EXPECT_EQ(r.codes(), "F55 ");
        } else {
            ASSERT_TRUE(r.created) << r.codes();
            EXPECT_EQ(r.result, 2000000) << r.codes();
            EXPECT_EQ(r.log.count(1, 55), 0) << r.codes();
        }
    }
}

// ---------------------------------------------------------------------------
// The VBV size a header claims, up to 2^18 - 1 units of 16 kbit (536 MB).

class VbvClaimTest : public ::testing::Test {
protected:
    EventLog log;
    TempDir dir;
    MuxContext mux;
    VideoParams video;

    VbvClaimTest()
    {
        setMuxHooks(nullptr, nullptr, &EventLog::sink, nullptr);
        mux.recovery = 1;
        mux.eventUserData = &log;
        video.PID = 0x100;
    }
    ~VbvClaimTest() override { setMuxHooks(nullptr, nullptr, nullptr, nullptr); }

    std::unique_ptr<StreamNode> open(const EsBuilder& es)
    {
        testsupport::writeFile(dir.file("in.m2v"), es.str());
        video.inputFiles = {dir.file("in.m2v")};
        return openVideoStream(mux, video, 0, 0.0);
    }
};

TEST_F(VbvClaimTest, ClaimsBeyondEveryProfileAreWarnedClampedAndBoundTheRing)
{
    // Nothing the headers claim grows the ring beyond the largest table value
    // with its eighth, twice in HDV mode.
    constexpr std::size_t kLargestRing = 2 * (kMaxVbvBytes + kMaxVbvBytes / 8);
    const struct {
        const char* name;
        int profileAndLevel;  // -1: MPEG-1, no extension
        int vbvUnits;
        int hdv;
        std::size_t ring;
        bool warned;
        int modelBytes;  // the VBV size the buffer model uses
    } cases[] = {
        {"Main at Main, 505 MB", 0x48, 246809, 0, 250000, true, kMaxVbvBytes},
        {"Main at Main, just beyond the largest", 0x48, 2881, 0, 250000, true, kMaxVbvBytes},
        {"Main at Main, the largest", 0x48, 2880, 0, 250000, false, kMaxVbvBytes},
        {"Main at High, 505 MB", 0x44, 246809, 0, 1375488, true, kMaxVbvBytes},
        {"Main at High, above its level", 0x44, 600, 0, 1375488, true, 600 * 2048},
        {"4:2:2 at High, 536 MB", 0x82, 0x3FFFF, 0, 6635520, true, kMaxVbvBytes},
        {"4:2:2 at High, 536 MB, HDV", 0x82, 0x3FFFF, 1, 13271040, true, kMaxVbvBytes},
        {"4:2:2 at High, its limit", 0x82, 2880, 0, 6635520, false, kMaxVbvBytes},
        {"MPEG-1, the largest 10-bit size", -1, 1023, 0, 250000, false, 1023 * 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.events.clear();
        mux.hdv.HDVModeHD2 = c.hdv;
        EsBuilder es;
        es.sequenceHeader({.vbvBufferSize = c.vbvUnits & 0x3FF});
        if (c.profileAndLevel >= 0)
            es.sequenceExtension({.profileAndLevel = c.profileAndLevel, .vbvExtension = c.vbvUnits >> 10});
        es.gop();
        for (int i = 0; i < 3; ++i) {
            if (c.profileAndLevel >= 0)
                es.mpeg2Picture(i == 0 ? kPictureI : kPictureP, {}, 400, 9000);
            else
                es.mpeg1Picture(i == 0 ? kPictureI : kPictureP, 400, 9000);
        }
        auto node = open(es);
        const VideoStreamState& s = videoState(*node);
        EXPECT_EQ(s.sequence.vbvBufferSize, c.vbvUnits);
        EXPECT_EQ(s.ring.size, c.ring);
        EXPECT_LE(s.ring.size, kLargestRing);
        EXPECT_EQ(s.buffer.size, c.modelBytes - 184);
        ASSERT_EQ(log.count(0, 29), c.warned ? 1 : 0);
        if (c.warned) {
            EXPECT_NE(log.events[0].text.find("Video vbv_size (" + std::to_string(c.vbvUnits * 2048) +
                                              ") > allowed by profile & level\n"),
                      std::string::npos);
        }
    }
}

}  // namespace
