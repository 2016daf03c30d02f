// The audio stream: set-up (preload, first decoding time, buffer size, stream
// type) on a hand-made mux context, and whole jobs through the engine's entry
// points, read back with a transport stream reader of the tests' own and
// demultiplexed by FFmpeg as an independent peer.
#include "streams/audio_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mux/clock_value.h"
#include "job/mux_create.h"
#include "mux/events.h"
#include "mux/file_layers.h"
#include "mux/packets.h"
#include "streams/audio_parser.h"
#include "streams/audio_stream_state.h"
#include "tests/support/event_recorder.h"
#include "tests/support/job_runner.h"
#include "tests/support/pes_reader.h"
#include "tests/support/test_support.h"
#include "tests/support/ts_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;
using ::testing::HasSubstr;

constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x110;
constexpr int kAudio2Pid = 0x111;

// Frame durations in 27 MHz ticks at 48 kHz.
constexpr double kAc3Frame = 864000.0;   // 1536 samples
constexpr double kMpegFrame = 648000.0;  // 1152 samples
constexpr double kAacFrame = 576000.0;   // 1024 samples
constexpr double kDtsFrame = 288000.0;   // 512 samples

// ---------------------------------------------------------------------------
// Events.

using SeenEvent = testsupport::LoggedEvent;
using testsupport::EventLog;
using testsupport::HookScope;

// ---------------------------------------------------------------------------
// Fixtures and their frame lists (ffprobe's, written by the fixture script).

std::string audioPath(const std::string& name)
{
    return testsupport::dataPath("audio/" + name);
}

Bytes fixture(const std::string& name)
{
    return testsupport::readBytes(audioPath(name));
}

// Offsets of the frames in a fixture.
std::vector<std::size_t> frameOffsets(const std::string& name)
{
    std::ifstream in(audioPath(name) + ".frames");
    std::vector<std::size_t> out;
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("pos=");
        if (at != std::string::npos)
            out.push_back(std::stoul(line.substr(at + 4)));
    }
    return out;
}

bool haveFfmpeg()
{
    return testsupport::runCommand("ffmpeg -version").exitCode == 0;
}

// ---------------------------------------------------------------------------
// A transport stream read back.

using testsupport::readStamp;
using testsupport::readTs;
using testsupport::TsPacket;

using testsupport::elementaryStream;
using testsupport::expectContinuity;
using testsupport::PesPacket;
using testsupport::readPes;

void expectExactLengths(const std::vector<PesPacket>& pes)
{
    for (std::size_t k = 0; k < pes.size(); ++k)
        EXPECT_EQ(static_cast<std::size_t>(pes[k].pesPacketLength), pes[k].bytesAfterLength)
            << "PES packet " << k;
}

// Frame starts that lie inside a PES packet's payload.
int framesBeginningIn(const PesPacket& p, const std::vector<std::size_t>& frames)
{
    return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](std::size_t f) {
        return f >= p.esOffset && f < p.esOffset + p.data.size();
    }));
}

// Index of the first frame beginning at or after a PES packet's first byte.
std::size_t firstFrameIn(const PesPacket& p, const std::vector<std::size_t>& frames)
{
    return static_cast<std::size_t>(
        std::lower_bound(frames.begin(), frames.end(), p.esOffset) - frames.begin());
}

// Every PTS is the first PTS plus the frames between them, each lasting
// frameTicks: truncation to 90 kHz leaves at most one unit.
void expectPtsFollowFrames(const std::vector<PesPacket>& pes, const std::vector<std::size_t>& frames,
                           double frameTicks)
{
    ASSERT_FALSE(pes.empty());
    ASSERT_TRUE(pes[0].hasPts);
    const std::size_t first = firstFrameIn(pes[0], frames);
    for (std::size_t k = 1; k < pes.size(); ++k) {
        if (!pes[k].hasPts)
            continue;
        const double frames90k =
            static_cast<double>(firstFrameIn(pes[k], frames) - first) * frameTicks / 300.0;
        EXPECT_NEAR(static_cast<double>(pes[k].pts - pes[0].pts), frames90k, 1.0)
            << "PES packet " << k;
    }
}

// ---------------------------------------------------------------------------
// Jobs through the engine's entry points.

struct Job {
    std::unique_ptr<TransportParams> transport = newTransportParams();
    ProgramParams* program = nullptr;

    Job() { program = newProgramParams(*transport); }

    AudioParams& addAudio(const std::string& name, int pid = kAudioPid)
    {
        AudioParams* a = addAudioParams(*program);
        a->PID = pid;
        a->inputFiles = {audioPath(name)};
        return *a;
    }
    VideoParams& addVideo(const std::string& name = "mpeg2_25_ibbp.m2v")
    {
        VideoParams* v = addVideoParams(*program);
        v->PID = kVideoPid;
        v->inputFiles = {testsupport::dataPath("video/" + name)};
        return *v;
    }
};

// The shared run, with the output file's name and its packets read back.
struct JobResult : testsupport::JobRun {
    std::string file;
    std::vector<TsPacket> ts;
};

JobResult runJob(Job& job, const TempDir& dir, InputReader input = nullptr)
{
    JobResult r;
    r.file = dir.file("out.ts");
    static_cast<testsupport::JobRun&>(r) =
        testsupport::runJob(*job.transport, r.file, {.input = input});
    r.ts = readTs(r.output);
    return r;
}

std::string describe(const std::vector<SeenEvent>& events)
{
    std::string s;
    for (const auto& e : events)
        s += e.text;
    return s;
}

// FFmpeg's view: the audio stream demultiplexed with its raw muxer, and a full
// decode that must print nothing.
void expectPeerAgrees(const JobResult& r, const TempDir& dir, int audioIndex,
                      const std::string& muxer, const Bytes& expected)
{
    const std::string back = dir.file("back" + std::to_string(audioIndex));
    const auto demux = testsupport::runCommand(
        "ffmpeg -v error -y -i " + testsupport::shellQuote(r.file) + " -map 0:a:" +
        std::to_string(audioIndex) + " -c copy -f " + muxer + " " + testsupport::shellQuote(back));
    EXPECT_EQ(demux.exitCode, 0) << demux.output;
    EXPECT_TRUE(testsupport::readBytes(back) == expected) << "ffmpeg's demultiplexed stream differs";
    const auto decode = testsupport::runCommand("ffmpeg -v error -i " +
                                                testsupport::shellQuote(r.file) + " -f null -");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");
}

struct FormatCase {
    const char* file;
    const char* muxer;  // FFmpeg's raw muxer; the MP3 one would add an ID3 tag and a Xing frame
    double frameTicks;
    int streamId;
};

const FormatCase kFormats[] = {
    {"ac3_48k_448k.ac3", "ac3", kAc3Frame, 0xBD},
    {"eac3_48k_192k.eac3", "eac3", kAc3Frame, 0xBD},
    {"mp2_48k_192k.mp2", "mp2", kMpegFrame, 0xC0},
    {"mp3_48k_128k.mp3", "mp3 -id3v2_version 0 -write_xing 0", kMpegFrame, 0xC0},
    {"aac_48k_128k.aac", "adts", kAacFrame, 0xC0},
    {"dts_48k_320k_long.dts", "dts", kDtsFrame, 0xBD},
};

// What every regular job must show on one audio PID.
void expectCleanAudio(const JobResult& r, int pid, const FormatCase& f, int pesnau)
{
    const auto pes = readPes(r.ts, pid);
    ASSERT_GT(pes.size(), 2u);
    expectExactLengths(pes);
    expectContinuity(r.ts, pid);
    EXPECT_TRUE(elementaryStream(pes) == fixture(f.file));
    const auto frames = frameOffsets(f.file);
    for (std::size_t k = 0; k < pes.size(); ++k) {
        SCOPED_TRACE("PES packet " + std::to_string(k));
        EXPECT_EQ(pes[k].streamId, f.streamId);
        EXPECT_TRUE(pes[k].hasPts);
        if (k + 1 < pes.size()) {
            EXPECT_EQ(framesBeginningIn(pes[k], frames), pesnau);
        }
    }
    expectPtsFollowFrames(pes, frames, f.frameTicks);
}

TEST(AudioStreamJob, EveryFormatComesBackByteForByteAloneAndWithVideo)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const bool withVideo : {false, true}) {
        for (const auto& f : kFormats) {
            SCOPED_TRACE(std::string(f.file) + (withVideo ? " with video" : " alone"));
            TempDir dir;
            Job job;
            if (withVideo)
                job.addVideo();
            job.addAudio(f.file);
            const JobResult r = runJob(job, dir);
            ASSERT_TRUE(r.created) << describe(r.events);
            EXPECT_GT(r.runResult, 0);
            EXPECT_EQ(r.errors, 0);
            EXPECT_EQ(r.warnings, 0) << describe(r.events);
            expectCleanAudio(r, kAudioPid, f, 2);
            expectPeerAgrees(r, dir, 0, f.muxer, fixture(f.file));
        }
    }
}

TEST(AudioStreamJob, TwoAudioStreamsBesideAVideo)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    Job job;
    job.addVideo();
    job.addAudio(kFormats[0].file, kAudioPid);
    job.addAudio(kFormats[2].file, kAudio2Pid).PESnau = 3;
    const JobResult r = runJob(job, dir);
    ASSERT_TRUE(r.created) << describe(r.events);
    EXPECT_EQ(r.errors + r.warnings, 0) << describe(r.events);
    expectCleanAudio(r, kAudioPid, kFormats[0], 2);
    expectCleanAudio(r, kAudio2Pid, kFormats[2], 3);
    expectPeerAgrees(r, dir, 0, kFormats[0].muxer, fixture(kFormats[0].file));
    expectPeerAgrees(r, dir, 1, kFormats[2].muxer, fixture(kFormats[2].file));
    // Both start with the video's display start, the first video PTS shown.
    const auto video = readPes(r.ts, kVideoPid);
    ASSERT_FALSE(video.empty());
    std::int64_t displayStart = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < std::min<std::size_t>(3, video.size()); ++k)
        displayStart = std::min(displayStart, video[k].pts);
    EXPECT_EQ(readPes(r.ts, kAudioPid).front().pts, displayStart);
    EXPECT_EQ(readPes(r.ts, kAudio2Pid).front().pts, displayStart);
}

// At 448 kbit/s a PES packet of two 1792-byte frames spans about 20 packets.
// Unaligned, each ends with the last whole packet before the packet in which
// the next PES packet's first frame begins, so the next PES packet starts
// with the tail of a frame, shorter than one payload. (Measured from the
// wrong place, every PES packet ran one packet long and took a third frame.)
void expectTwoFramesPerPesPacket(const std::vector<TsPacket>& ts, bool predictedPcrs = true)
{
    const auto frames = frameOffsets("ac3_48k_448k.ac3");
    const auto pes = readPes(ts, kAudioPid);
    ASSERT_EQ(pes.size(), (frames.size() + 1) / 2);
    expectExactLengths(pes);
    EXPECT_TRUE(elementaryStream(pes) == fixture("ac3_48k_448k.ac3"));
    // The predicted lengths fit the packets: none before the last is stuffed.
    std::size_t lastPacket = 0;
    for (std::size_t i = 0; i < ts.size() && predictedPcrs; ++i)
        lastPacket = ts[i].pid == kAudioPid ? i : lastPacket;
    for (std::size_t i = 0; i < lastPacket; ++i) {
        if (ts[i].pid == kAudioPid && ts[i].hasPayload) {
            EXPECT_EQ(ts[i].payload.size(), (ts[i].adaptationFlags & 0x10) ? 176u : 184u)
                << "packet " << i;
        }
    }
    for (std::size_t k = 0; k + 1 < pes.size(); ++k) {
        SCOPED_TRACE("PES packet " + std::to_string(k));
        EXPECT_EQ(framesBeginningIn(pes[k], frames), 2);
        const PesPacket& next = pes[k + 1];
        const std::size_t tail = frames[firstFrameIn(next, frames)] - next.esOffset;
        EXPECT_GT(tail, 0u);
        EXPECT_LT(tail, 184u);
    }
}

TEST(AudioStreamJob, Ac3At448kGivesTwoFramesPerPesPacket)
{
    for (const bool withVideo : {false, true}) {
        SCOPED_TRACE(withVideo ? "the video carries the PCR" : "the audio carries the PCR");
        TempDir dir;
        Job job;
        if (withVideo)
            job.addVideo();
        job.addAudio("ac3_48k_448k.ac3");
        const JobResult r = runJob(job, dir);
        ASSERT_TRUE(r.created) << describe(r.events);
        EXPECT_EQ(r.errors + r.warnings, 0) << describe(r.events);
        EXPECT_EQ(r.count(0, 2), 0);
        // An audio carrier's PCRs mostly go into the loop's own PCR packets,
        // which the prediction cannot foresee: the stream steps alone below.
        expectTwoFramesPerPesPacket(r.ts, withVideo);
    }
}

TEST(AudioStreamJob, AlignedPesPacketsBeginWithAFrame)
{
    const struct {
        const char* file;
        double frameTicks;
        int pesnau;
        bool rai;
    } cases[] = {
        {"ac3_48k_448k.ac3", kAc3Frame, 2, false},
        {"ac3_48k_448k.ac3", kAc3Frame, 3, true},
        {"aac_48k_128k.aac", kAacFrame, 1, false},
        // 96-byte frames: a PES packet ends inside what would be one payload.
        {"mp2_48k_32k.mp2", kMpegFrame, 1, false},
        {"mp2_48k_32k.mp2", kMpegFrame, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " PESnau " + std::to_string(c.pesnau) +
                     (c.rai ? " RAI" : ""));
        TempDir dir;
        Job job;
        AudioParams& a = job.addAudio(c.file);
        a.PESalign = 1;
        a.RAI = c.rai ? 1 : 0;
        a.PESnau = c.pesnau;
        const JobResult r = runJob(job, dir);
        ASSERT_TRUE(r.created) << describe(r.events);
        EXPECT_EQ(r.errors + r.warnings, 0) << describe(r.events);

        const auto pes = readPes(r.ts, kAudioPid);
        const auto frames = frameOffsets(c.file);
        ASSERT_EQ(pes.size(), (frames.size() + c.pesnau - 1) / c.pesnau);
        expectExactLengths(pes);
        expectContinuity(r.ts, kAudioPid);
        EXPECT_TRUE(elementaryStream(pes) == fixture(c.file));
        for (std::size_t k = 0; k < pes.size(); ++k) {
            SCOPED_TRACE("PES packet " + std::to_string(k));
            EXPECT_TRUE(std::binary_search(frames.begin(), frames.end(), pes[k].esOffset));
            EXPECT_EQ(pes[k].flags & 0x04, 0x04);  // data_alignment_indicator
            const TsPacket& start = r.ts[pes[k].packetIndex];
            if (c.rai) {
                EXPECT_EQ(start.adaptationFlags & 0x40, 0x40);  // random_access_indicator
            }
            if (k + 1 < pes.size()) {
                EXPECT_EQ(framesBeginningIn(pes[k], frames), c.pesnau);
            }
        }
        expectPtsFollowFrames(pes, frames, c.frameTicks);
    }
}

// The modelled decoder buffer, rebuilt from the output alone: every packet's
// payload arrives at its slot time, every frame leaves at its decoding time.
TEST(AudioStreamJob, DecoderBufferNeitherOverflowsNorUnderflows)
{
    const struct {
        const char* name;
        bool withVideo;
        bool atsc;
        int bufferSize;  // expected decoder buffer
    } cases[] = {
        {"alone, standard buffer", false, false, 3400 - 224},
        {"with video, ATSC buffer", true, true, 1792 + 750},
    };
    const std::string file = "ac3_48k_448k.ac3";
    const auto frames = frameOffsets(file);
    const std::size_t esSize = fixture(file).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Job job;
        if (c.withVideo)
            job.addVideo();
        job.addAudio(file).ATSCbuf = c.atsc ? 1 : 0;
        job.transport->Rate = 3000000.0;  // idle slots: the buffer model decides
        const JobResult r = runJob(job, dir);
        ASSERT_TRUE(r.created) << describe(r.events);
        EXPECT_EQ(r.errors + r.warnings, 0) << describe(r.events);
        const double slot = 4.0608e10 / r.transportRate;
        const auto pes = readPes(r.ts, kAudioPid);
        ASSERT_FALSE(pes.empty());
        // Decoding times are known to within one 90 kHz unit.
        const double firstDecode = static_cast<double>(pes[0].pts) * 300.0;
        auto frameSize = [&](std::size_t k) {
            return static_cast<std::int64_t>((k + 1 < frames.size() ? frames[k + 1] : esSize) -
                                             frames[k]);
        };
        std::int64_t arrived = 0;
        std::int64_t removed = 0;
        std::size_t nextRemoval = 0;
        std::int64_t most = 0;
        for (std::size_t i = 0; i < r.ts.size(); ++i) {
            const double t = static_cast<double>(i) * slot;
            // Frames surely decoded by now leave; each must have fully arrived.
            while (nextRemoval < frames.size() &&
                   firstDecode + static_cast<double>(nextRemoval) * kAc3Frame + 300.0 <= t) {
                removed += frameSize(nextRemoval);
                // The last frame is not checked: its end is the stream's end.
                if (nextRemoval + 1 < frames.size()) {
                    EXPECT_GE(arrived, removed) << "underflow at frame " << nextRemoval;
                }
                ++nextRemoval;
            }
            const TsPacket& p = r.ts[i];
            if (p.pid != kAudioPid || p.payload.empty())
                continue;
            std::size_t es = p.payload.size();
            if (p.pusi)
                es -= 9 + p.payload[8];
            arrived += static_cast<std::int64_t>(es);
            most = std::max(most, arrived - removed);
        }
        EXPECT_EQ(arrived, static_cast<std::int64_t>(esSize));
        EXPECT_LE(most, c.bufferSize);
    }
}

// A decoding time before the stream can be sent underflows the buffer.
TEST(AudioStreamJob, ADecodingTimeTooEarlyIsAnUnderflow)
{
    TempDir dir;
    Job job;
    job.addAudio("ac3_48k_448k.ac3").Delay = -90000;
    const JobResult r = runJob(job, dir);
    ASSERT_TRUE(r.created) << describe(r.events);
    ASSERT_GT(r.count(0, 1), 0) << describe(r.events);
    for (const auto& e : r.events) {
        if (e.code == 1) {
            EXPECT_THAT(e.text, HasSubstr("Audio decoder underflow by "));
        }
    }
    // The run still delivers the whole stream.
    EXPECT_TRUE(elementaryStream(readPes(r.ts, kAudioPid)) == fixture("ac3_48k_448k.ac3"));
}

// An input that brings a few bytes per refill: PES packets are cut from what
// is buffered, lengths stay exact, and bytes that follow the last known frame
// go in PES packets without time stamps.
int gTrickleCalls = 0;

void trickleInput(InputSource& source, InputRing& ring)
{
    // Enough for the pre-scan's three frames, then less than a packet until
    // the ring holds less than a frame, then a little more than a packet.
    ++gTrickleCalls;
    const std::size_t piece = gTrickleCalls == 1 ? 3600 : gTrickleCalls <= 70 ? 150 : 190;
    if (ring.read == ring.write)
        ring.read = ring.write = ring.parse = 0;
    std::size_t free = ring.write >= ring.read ? ring.size - ring.write - (ring.read == 0 ? 1 : 0)
                                               : ring.read - ring.write - 1;
    free = std::min(free, piece);
    const int got = inputRead(source, ring.start() + ring.write, static_cast<int>(free));
    ring.write = ring.advance(ring.write, static_cast<std::size_t>(got));
}

TEST(AudioStreamJob, ASlowInputKeepsPesLengthsExact)
{
    const struct {
        const char* file;
        int copies;  // the file given this many times in the input list
        bool aligned;
        int pesnau;
    } cases[] = {
        {"ac3_48k_448k.ac3", 1, false, 2},
        {"ac3_48k_448k.ac3", 1, true, 2},
        {"mp2_48k_32k.mp2", 16, true, 2},
        {"mp2_48k_32k.mp2", 16, false, 1},
    };
    // Where the input runs dry depends on the schedule; the cases must show at
    // least once the PES packet without time stamps it then gets.
    int withoutTimeStamps = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.aligned ? " aligned" : "") + " PESnau " +
                     std::to_string(c.pesnau));
        gTrickleCalls = 0;
        TempDir dir;
        Job job;
        AudioParams& a = job.addAudio(c.file);
        a.inputFiles.assign(static_cast<std::size_t>(c.copies), audioPath(c.file));
        a.PESalign = c.aligned ? 1 : 0;
        a.PESnau = c.pesnau;
        const JobResult r = runJob(job, dir, trickleInput);
        ASSERT_TRUE(r.created) << describe(r.events);
        EXPECT_GT(r.runResult, 0);
        const auto pes = readPes(r.ts, kAudioPid);
        expectExactLengths(pes);
        expectContinuity(r.ts, kAudioPid);
        Bytes input;
        for (int i = 0; i < c.copies; ++i) {
            const Bytes one = fixture(c.file);
            input.insert(input.end(), one.begin(), one.end());
        }
        EXPECT_TRUE(elementaryStream(pes) == input);
        withoutTimeStamps +=
            std::any_of(pes.begin(), pes.end(), [](const PesPacket& p) { return !p.hasPts; });
    }
    EXPECT_GT(withoutTimeStamps, 0);
}

// PESnau above the parser's queue: a PES packet holds what the ring holds.
// Its next frame may then begin a few bytes into a packet that also begins a
// PES packet; padding that packet for alignment left no room for the header.
TEST(AudioStreamJob, PesPacketsLongerThanTheQueueStayIntact)
{
    TempDir dir;
    Job job;
    AudioParams& a = job.addAudio("mp2_48k_32k.mp2");
    a.inputFiles.assign(40, audioPath("mp2_48k_32k.mp2"));  // 80 640 bytes of 96-byte frames
    a.PESalign = 1;
    a.PESnau = 100;
    const JobResult r = runJob(job, dir);
    ASSERT_TRUE(r.created) << describe(r.events);
    EXPECT_GT(r.runResult, 0);
    EXPECT_EQ(r.errors + r.warnings, 0) << describe(r.events);
    const auto pes = readPes(r.ts, kAudioPid);
    EXPECT_GE(pes.size(), 2u);
    expectExactLengths(pes);
    expectContinuity(r.ts, kAudioPid);
    Bytes input;
    for (int i = 0; i < 40; ++i) {
        const Bytes one = fixture("mp2_48k_32k.mp2");
        input.insert(input.end(), one.begin(), one.end());
    }
    EXPECT_TRUE(elementaryStream(pes) == input);
}

// ---------------------------------------------------------------------------
// Set-up on a hand-made mux context.

class AudioSetUp : public ::testing::Test {
protected:
    EventLog log;
    HookScope hooks;
    MuxContext mux;
    AudioParams audio;

    AudioSetUp()
    {
        mux.recovery = 1;
        mux.eventUserData = &log;
        audio.PID = kAudioPid;
    }
    std::unique_ptr<StreamNode> open(const std::string& file, double offset = 0.0)
    {
        audio.inputFiles = {audioPath(file)};
        return openAudioStream(mux, audio, offset, 2);
    }
    int openFatal(const std::string& file)
    {
        try {
            open(file);
        } catch (const FatalEvent& e) {
            return e.code;
        }
        return -1;
    }
};

// Steps the node as the loop does when nothing else competes for its slots:
// each step at the node's own time, the PCR written from it. Gives the
// node's packets.
Bytes stepAlone(MuxContext& mux, StreamNode& node)
{
    Bytes out;
    Packet packet{};
    for (int i = 0; i < 100000 && !(node.flags & NodeFlag::Retired); ++i) {
        const ClockValue now = node.nextTime;
        mux.now = now;
        if ((node.pesFlags & kPesHold) && clockCompare(now, node.holdTime) < 0) {
            consumeSlot(node);
            continue;
        }
        node.pesFlags &= ~kPesHold;
        node.step(node, now, PacketSpan(packet), mux);
        if (node.flags & NodeFlag::HasPcr)
            writePcr(PacketSpan(packet), now);
        if ((packet[1] & 0x1F) == 0x1F && packet[2] == 0xFF)
            continue;
        out.insert(out.end(), packet.begin(), packet.end());
    }
    EXPECT_TRUE(node.flags & NodeFlag::Retired);
    return out;
}

// As the PCR carrier the node's own packets carry the PCRs, each with eight
// bytes less payload, and the prediction of a PES packet's length counts them.
TEST_F(AudioSetUp, ThePesLengthPredictionCountsThePcrPackets)
{
    for (const int pcrPeriod : {0, 90, 40, 20}) {
        SCOPED_TRACE(pcrPeriod ? "PCR every " + std::to_string(pcrPeriod) + " ms" : "no PCR");
        log.events.clear();
        auto node = open("ac3_48k_448k.ac3");
        ProgramParams program;
        program.PCRper = pcrPeriod;
        program.effectivePcrPid = pcrPeriod ? kAudioPid : 0x1FFF;
        assignPcr(*node, program);
        setStreamPeriod(mux, *node, 0);
        const auto ts = readTs(stepAlone(mux, *node));
        EXPECT_TRUE(log.events.empty()) << describe(log.events);
        expectTwoFramesPerPesPacket(ts);
        expectContinuity(ts, kAudioPid);
        int pcrPayloadPackets = 0;
        for (const auto& t : ts)
            pcrPayloadPackets += (t.adaptationFlags & 0x10) && t.payload.size() == 176;
        if (pcrPeriod)
            EXPECT_GE(pcrPayloadPackets, 500 / pcrPeriod);
        else
            EXPECT_EQ(pcrPayloadPackets, 0);
    }
}

TEST_F(AudioSetUp, FirstDecodingTimeFollowsThePreloadOrTheVideo)
{
    const struct {
        const char* name;
        const char* file;
        double offset;
        int leader;
        int delay;
        int streamDelay;
        double first;  // ticks
    } cases[] = {
        // 3072 bytes at 448 kbit/s.
        {"AC-3 alone", "ac3_48k_448k.ac3", 0, 0, 0, 0, 3072 * 216e6 / 448000},
        // 5000 bytes at the E-AC-3 rate 768 x 48000 x 8 / 1536 + 1.
        {"E-AC-3 alone", "eac3_48k_192k.eac3", 0, 0, 0, 0, 5000 * 216e6 / 192001},
        // A frame and 500 bytes at (48000 >> 2) x 428 / 16 bit/s.
        {"DTS alone", "dts_48k_320k_long.dts", 0, 0, 0, 0, 928 * 216e6 / 321000},
        {"MPEG alone", "mp2_48k_192k.mp2", 0, 0, 0, 0, 3072 * 216e6 / 192000},
        {"alone, with Leader, Delay and StreamDelay", "ac3_48k_448k.ac3", 0, 9000, -4500, 1000,
         3072 * 216e6 / 448000 + (9000 - 4500 + 1000) * 300.0},
        // 2e9 x 300 overflows 32 bits: the time is still right.
        {"largest StreamDelay", "ac3_48k_448k.ac3", 0, 0, 0, 2000000000,
         3072 * 216e6 / 448000 + 6e11},
        {"with video", "ac3_48k_448k.ac3", 2700000, 0, 0, 0, 2700000},
        {"with video, Delay and StreamDelay", "mp2_48k_192k.mp2", 2700000, 900, 900, 90, 2700000 + 1890 * 300.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mux = MuxContext{};
        mux.recovery = 1;
        mux.eventUserData = &log;
        mux.leader = c.leader;
        audio.Delay = c.delay;
        audio.StreamDelay = c.streamDelay;
        auto node = open(c.file, c.offset);
        const AudioStreamState& s = audioState(*node);
        ASSERT_GT(s.frames.count, 1);
        EXPECT_NEAR(s.frames[0].dts, c.first, 1e-3);
        EXPECT_EQ(s.frames[0].paramsChanged, 1);
        EXPECT_NEAR(clockToTicks(s.buffer.schedule[0].time), c.first, 1.0);
        EXPECT_NEAR(s.frames[1].dts - s.frames[0].dts, audioFrameDuration(s), 1e-3);
        EXPECT_EQ(s.ring.read, s.frames[0].start);
    }
}

TEST_F(AudioSetUp, AnEarlyStartWrapsIntoTheTimeStampRange)
{
    audio.Delay = -90000;  // one second before a preload of about 55 ms
    auto node = open("ac3_48k_448k.ac3");
    const double first = 3072 * 216e6 / 448000 - 27e6;
    const AudioStreamState& s = audioState(*node);
    EXPECT_NEAR(s.frames[0].dts, first + kClockWrapTicks, 1e-2);
    EXPECT_NEAR(s.frames[1].dts, first + kAc3Frame + kClockWrapTicks, 1e-2);
    EXPECT_NEAR(clockToTicks(s.buffer.schedule[0].time), first + kClockWrapTicks, 1.0);
    EXPECT_FALSE(node->pesFlags & kPesHold);
}

TEST_F(AudioSetUp, HoldsUntilTheBufferMustStartFilling)
{
    // 1792-byte frames at 448 kbit/s fill 3176 bytes in 3176 x 216e6 / 448000 ticks.
    const double fill = 3176 * 216e6 / 448000 + 2700000;
    {
        auto node = open("ac3_48k_448k.ac3");
        EXPECT_FALSE(node->pesFlags & kPesHold);  // the preload is shorter than the fill
    }
    audio.StreamDelay = 90000;
    auto node = open("ac3_48k_448k.ac3");
    ASSERT_TRUE(node->pesFlags & kPesHold);
    const double second = 3072 * 216e6 / 448000 + 27e6 + kAc3Frame;
    EXPECT_NEAR(clockToTicks(node->holdTime), second - fill, 1.0);
}

TEST_F(AudioSetUp, WithoutVideoTheFirstFrameSetsThePicturePeriod)
{
    open("ac3_48k_448k.ac3");
    EXPECT_DOUBLE_EQ(mux.framePeriod, kAc3Frame);
    EXPECT_DOUBLE_EQ(mux.frameRate, 31.25);
    open("mp2_48k_192k.mp2");  // the second audio keeps it
    EXPECT_DOUBLE_EQ(mux.framePeriod, kAc3Frame);
}

TEST_F(AudioSetUp, RateAndBufferOfTheNode)
{
    // d = 448000, e = 2 x 1792: f = 448000 x 5 / 3584 + 448000 x 9 / 3584 = 1750.
    const double unaligned = (448000 + 1750) * 1.0217391304347827 + 1;
    {
        auto node = open("ac3_48k_448k.ac3");
        EXPECT_NEAR(node->rate, unaligned, 1e-6);
        EXPECT_EQ(audioState(*node).buffer.size, 3400 - 224);
    }
    {
        audio.PESalign = 1;  // one more packet per PES packet: d / e x 184
        auto node = open("ac3_48k_448k.ac3");
        EXPECT_NEAR(node->rate, unaligned + 448000.0 / 3584 * 184, 1e-6);
        // As the carrier of a 40 ms PCR, once the rate is recomputed.
        node->flags |= NodeFlag::PcrCarrier;
        node->pcrPeriodMs = 40;
        node->pcrInterval = clockFromTicks(40 * 27000.0);
        // Nine bytes a PCR, a PCR in the last slot before each 40 ms point.
        const double spacing = 40 * 27000.0 - clockToTicks(node->period);
        updateAudioRate(448000, *node, mux, 1792);
        const double carried = unaligned + 448000.0 / 3584 * 184 + 72 * 27e6 / spacing + 1;
        EXPECT_NEAR(node->rate, carried, 1e-6);
        EXPECT_NEAR(clockToTicks(node->period), 4.0608e10 / carried, 1.0);
    }
    {
        audio.PESalign = 0;
        audio.PESnau = 1;  // 96-byte frames, shorter than a payload
        auto node = open("mp2_48k_32k.mp2");
        // f = 32000 x 5 / 96 + 32000 x 9 / 96 = 4666.67; plus f x 184 / 96 x 188 / 184.
        const double f = 32000.0 * 14 / 96;
        EXPECT_NEAR(node->rate, (32000 + f) * 1.0217391304347827 + 1 + f * 184 / 96 * 1.0217391304347827,
                    1e-6);
    }
}

TEST(AudioBufferSize, FollowsTheFormatAndTheBufferKeys)
{
    struct Case {
        const char* name;
        int audioType;
        int eac3;
        int layerCode;
        int aacChannels;
        int atsc;
        int dvb;
        int bitRate;
        int frameBytes;
        int size;
    };
    const Case cases[] = {
        {"ATSC AC-3 1536-byte frames", kAudioAc3, 0, 0, 0, 1, 0, 384000, 1536, 2286},
        {"ATSC E-AC-3", kAudioAc3, 1, 0, 0, 1, 0, 192001, 768, 5000},
        {"ATSC wins over DVB", kAudioAc3, 0, 0, 0, 1, 1, 384000, 1536, 2286},
        {"DVB AC-3", kAudioAc3, 0, 0, 0, 0, 1, 384000, 1536, 5320},
        {"DVB E-AC-3", kAudioAc3, 1, 0, 0, 0, 1, 192001, 768, 5320},
        {"DTS", kAudioDts, 0, 0, 0, 0, 0, 321000, 428, 1228},
        {"DTS before a frame", kAudioDts, 0, 0, 0, 0, 0, 321000, 0, 3584},
        {"ADTS stereo", kAudioMpeg, 0, kLayerAdts, 2, 0, 0, 128000, 400, 2456},
        {"ADTS channel configuration 0", kAudioMpeg, 0, kLayerAdts, 0, 0, 0, 128000, 400, 1400},
        {"ADTS ignores DVBbuf", kAudioMpeg, 0, kLayerAdts, 6, 0, 1, 384000, 1000, 6680},
        {"AC-3 standard", kAudioAc3, 0, 0, 0, 0, 0, 448000, 1792, 3176},
        {"Layer II ignores ATSCbuf", kAudioMpeg, 0, kLayerII, 0, 1, 0, 192000, 576, 3304},
        {"standard at its floor", kAudioMpeg, 0, kLayerII, 0, 0, 0, 1200000, 500, 2848},
        {"frame too long for the size", kAudioAc3, 0, 0, 0, 0, 0, 640000, 2788, 3164},
        {"frame from 3208 bytes on", kAudioAc3, 0, 0, 0, 0, 0, 640000, 3300, 3584},
        {"frame of 3584 bytes", kAudioAc3, 0, 0, 0, 0, 0, 640000, 3584, 3584},
    };
    MuxContext mux;
    mux.recovery = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStreamState s;
        s.audioType = c.audioType;
        s.eac3 = c.eac3;
        s.layerCode = c.layerCode;
        s.aacChannels = c.aacChannels;
        s.atscBuffer = c.atsc;
        s.dvbBuffer = c.dvb;
        EXPECT_EQ(audioBufferSize(s, mux, kAudioPid, c.bitRate, c.frameBytes), c.size);
    }
}

TEST_F(AudioSetUp, AFrameLargerThanTheStandardBufferIsFatal60)
{
    AudioStreamState s;
    s.audioType = kAudioAc3;
    try {
        audioBufferSize(s, mux, kAudioPid, 640000, 3840);  // AC-3 at 32 kHz, 640 kbit/s
        ADD_FAILURE() << "no fatal event";
    } catch (const FatalEvent& e) {
        EXPECT_EQ(e.code, 60);
    }
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_THAT(log.events[0].text, HasSubstr("Audio frame size is larger than standard decoder buffer"));
    s.dvbBuffer = 1;  // the DVB buffer takes it
    EXPECT_EQ(audioBufferSize(s, mux, kAudioPid, 640000, 3840), 5320);
}

TEST_F(AudioSetUp, BufferKeysReachTheStream)
{
    audio.ATSCbuf = 1;
    EXPECT_EQ(audioState(*open("ac3_48k_448k.ac3")).buffer.size, 1792 + 750);
    audio.ATSCbuf = 0;
    audio.DVBbuf = 1;
    EXPECT_EQ(audioState(*open("ac3_48k_448k.ac3")).buffer.size, 5320);
}

TEST_F(AudioSetUp, WarnsWhenOnePesPacketDoesNotFitTheRing)
{
    audio.PESnau = 33;  // 33 x 1792 = 59136 bytes
    open("ac3_48k_448k.ac3");
    EXPECT_EQ(log.count(0, 13), 0);
    audio.PESnau = 34;  // 60928 bytes
    open("ac3_48k_448k.ac3");
    ASSERT_EQ(log.count(0, 13), 1);
    EXPECT_THAT(log.events.back().text,
                HasSubstr("Unable to correctly set Audio PES length in PID 0x0110."));
}

TEST_F(AudioSetUp, WritesBackStreamTypeAndStreamId)
{
    const struct {
        const char* name;
        const char* file;
        int dvb;
        int configuredType;
        int configuredId;
        int streamType;
        int streamId;
    } cases[] = {
        {"AC-3", "ac3_48k_448k.ac3", 0, 0, 0, 129, 0xBD},
        {"AC-3 DVB", "ac3_48k_448k.ac3", 1, 0, 0, 6, 0xBD},
        {"E-AC-3", "eac3_48k_192k.eac3", 0, 0, 0, 135, 0xBD},
        {"E-AC-3 DVB", "eac3_48k_192k.eac3", 1, 0, 0, 6, 0xBD},
        {"Layer II", "mp2_48k_192k.mp2", 0, 0, 0, 3, 0xC0},
        {"Layer III", "mp3_48k_128k.mp3", 0, 0, 0, 4, 0xC0},
        {"ADTS", "aac_48k_128k.aac", 0, 0, 0, 15, 0xC0},
        {"DTS", "dts_48k_320k_long.dts", 0, 0, 0, 6, 0xBD},
        {"configured values kept", "ac3_48k_448k.ac3", 0, 0x81, 0xC1, 0x81, 0xC1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio.DVBbuf = c.dvb;
        audio.StreamType = c.configuredType;
        audio.PESid = c.configuredId;
        auto node = open(c.file);
        EXPECT_EQ(audio.StreamType, c.streamType);
        EXPECT_EQ(audio.PESid, c.streamId);
        EXPECT_EQ(node->streamId, c.streamId);
        EXPECT_EQ(node->kind, kKindAudio);
        EXPECT_EQ(node->pid(), kAudioPid);
        EXPECT_EQ(node->step, &audioStep);
    }
}

// MPEG-2 low sampling frequency audio would be timed with MPEG-1 tables, at
// half its frame duration: it is refused when it is recognised, whether its
// frame lengths happen to match MPEG-1 ones (24 kHz at 64 kbit/s) or not.
TEST_F(AudioSetUp, LowSamplingFrequencyMpegAudioIsRefused)
{
    for (const char* file : {"mp2_24k_64k.mp2", "mp2_22k_64k.mp2"}) {
        SCOPED_TRACE(file);
        log.events.clear();
        EXPECT_EQ(openFatal(file), 15);
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_THAT(log.events[0].text, HasSubstr("Audio lost sync in input file.  Saw 0xF5"));
    }
}

TEST_F(AudioSetUp, ALowSamplingFrequencyFrameAfterAcquisitionIsLostSync)
{
    // Same lengths, the ID bit of the fourth frame cleared.
    Bytes bytes = fixture("mp2_48k_192k.mp2");
    const std::size_t at = frameOffsets("mp2_48k_192k.mp2").at(3);
    bytes.at(at + 1) &= 0xF7;
    TempDir dir;
    testsupport::writeFile(dir.file("lsf.mp2"), std::string(bytes.begin(), bytes.end()));
    audio.inputFiles = {dir.file("lsf.mp2")};
    try {
        openAudioStream(mux, audio, 0.0, 2);
        ADD_FAILURE() << "no fatal event";
    } catch (const FatalEvent& e) {
        EXPECT_EQ(e.code, 15);
    }
}

TEST(AudioStreamJob, LowSamplingFrequencyFailsTheJob)
{
    TempDir dir;
    Job job;
    job.addAudio("mp2_24k_64k.mp2");
    const JobResult r = runJob(job, dir);
    EXPECT_FALSE(r.created);
    EXPECT_EQ(r.count(1, 15), 1);
}

}  // namespace
