/*
 * Tests the video stream of the multiplexer from two sides. One group writes an elementary stream
 * to a temporary file, runs a whole job and reads the transport stream back with the tests' own TS
 * and PES readers; the other opens a stream node on a hand-made mux context and inspects its state
 * before anything is sent. Most input comes from a StreamPlan, which gives the bytes through
 * plannedStream and the expected time stamps through plannedTimes, so both must follow the same
 * picture pattern. Times are in 90 kHz units in PES headers and in 27 MHz ticks elsewhere, a
 * factor of 300 apart. The last test runs recorded streams through ffmpeg as a second opinion and
 * is skipped where ffmpeg is missing.
 */
#include "streams/video_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "job/mux_create.h"
#include "mux/events.h"
#include "mux/packets.h"
#include "streams/pes_header.h"
#include "streams/video_parser.h"
#include "streams/video_stream_state.h"
#include "tests/support/job_runner.h"
#include "tests/support/pes_reader.h"
#include "tests/support/test_support.h"
#include "tests/support/ts_reader.h"
#include "tests/streams/video_test_support.h"

using namespace videotest;
using testsupport::TempDir;

namespace {

// One picture period at 25 Hz in 27 MHz ticks: 27000000 / 25 = 1080000, the same span as 3600
// units at 90 kHz.
constexpr double kP25 = 1080000.0;

// ---------------------------------------------------------------------------
// A transport stream read back with a reader of the tests' own.

using testsupport::readStamp;
using testsupport::readTs;
using testsupport::TsPacket;

using testsupport::elementaryStream;
using testsupport::expectContinuity;
using testsupport::PesPacket;
using testsupport::readPes;

// ---------------------------------------------------------------------------
// Jobs run through the engine's entry points.

struct Job {
    std::unique_ptr<TransportParams> transport = newTransportParams();
    ProgramParams* program = nullptr;
    VideoParams* video = nullptr;

    // The slot picks which entry of the program's video array is filled. Slot 1 alone leaves slot
    // 0 empty, which is how a lone second video is set up.
    explicit Job(int slot = 0)
    {
        program = newProgramParams(*transport);
        program->videos[static_cast<std::size_t>(slot)] = std::make_unique<VideoParams>();
        video = program->videos[static_cast<std::size_t>(slot)].get();
        video->PID = 0x100;
    }
};

using JobResult = testsupport::JobRun;
using testsupport::eventCodes;

// Runs the job with the output written to a file in dir.
JobResult runJob(Job& job, const TempDir& dir, const std::string& name = "out.ts")
{
    return testsupport::runJob(*job.transport, dir.file(name));
}

// Runs the job with the output collected in memory.
JobResult runInMemory(Job& job)
{
    return testsupport::runJob(*job.transport);
}

bool haveFfmpeg()
{
    // The static local runs the command once per process; later calls reuse the answer.
    static const bool have = testsupport::runCommand("ffmpeg -version").exitCode == 0;
    return have;
}

std::string fixture(const std::string& name)
{
    return testsupport::dataPath("video/" + name);
}

// Joins the files in list order. The result is the elementary stream expected from a job that was
// given the same files as its inputs.
std::vector<std::uint8_t> concat(const std::vector<std::string>& files)
{
    std::vector<std::uint8_t> all;
    for (const auto& f : files) {
        const auto b = testsupport::readBytes(f);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

std::string writeEs(const TempDir& dir, const std::string& name, const EsBuilder& b)
{
    testsupport::writeFile(dir.file(name), b.str());
    return dir.file(name);
}

// The decoder buffer as a decoder sees it: payload bytes arrive with their
// packet, each access unit leaves at its decoding time (from its PES header).
struct BufferTrace {
    int maxFullness = 0;
    int minAfterRemoval = 0;  // before the last access unit, whose removal is not checked
};

// Replays the output packet by packet, using the packet index as the clock. The access unit sizes
// come from the input stream es, so the figures hold only when the output carries the same bytes
// and every picture has a PES packet of its own.
BufferTrace traceDecoderBuffer(const JobResult& r, int pid, const std::vector<std::uint8_t>& es)
{
    const auto ts = readTs(r.output);
    const auto pes = readPes(ts, pid);
    auto starts = accessUnitStarts(es);
    EXPECT_EQ(pes.size(), starts.size()) << "one PES packet per picture expected";
    // The end of the stream acts as one more start, so that starts[next + 1] also exists for the
    // last access unit.
    starts.push_back(es.size());
    BufferTrace trace;
    std::size_t next = 0;
    int fullness = 0;
    std::size_t pesIndex = 0;
    // The loop runs over the packets of all PIDs because each one takes up time; only those with
    // video payload change the fullness.
    for (std::size_t k = 0; k < ts.size(); ++k) {
        if (ts[k].pid != pid || ts[k].payload.empty())
            continue;
        const double now = static_cast<double>(k) * r.packetTicks();
        // Removals due by now come before this packet's bytes are added. A picture whose decoding
        // time has come must therefore be complete from earlier packets, or the fullness goes
        // below zero.
        while (next < pes.size()) {
            // A PES packet without a DTS gives a negative dts here; its PTS is then the decoding
            // time too.
            const std::int64_t stamp = pes[next].dts >= 0 ? pes[next].dts : pes[next].pts;
            if (static_cast<double>(stamp) * 300.0 > now)
                break;
            fullness -= static_cast<int>(starts[next + 1] - starts[next]);
            if (next + 1 < pes.size())
                trace.minAfterRemoval = std::min(trace.minAfterRemoval, fullness);
            ++next;
        }
        int bytes = static_cast<int>(ts[k].payload.size());
        // The packet that starts a PES packet also carries the PES header, which does not enter
        // the decoder buffer. The header is 9 fixed bytes plus the length in its ninth byte: with
        // both time stamps that length is 10, so 19 bytes are taken off.
        if (pesIndex < pes.size() && pes[pesIndex].packetIndex == k) {
            bytes -= 9 + ts[k].payload[8];
            ++pesIndex;
        }
        fullness += bytes;
        trace.maxFullness = std::max(trace.maxFullness, fullness);
    }
    return trace;
}

// ---------------------------------------------------------------------------
// Hand-built streams.

struct StreamPlan {
    int pictures = 25;
    int vbvDelay = 9000;  // 0.1 s
    SequenceFields sequence{};
    SequenceExtensionFields extension{};
    bool mpeg1 = false;
    int iSize = 3000;
    int pSize = 1900;
    int bSize = 1200;
    // GOPs (every 12 pictures) that repeat the sequence header; others carry a GOP header only.
    std::vector<int> sequenceAt = {0, 1, 2, 3, 4};
};

int planType(const StreamPlan& plan, int i)
{
    if (i % 12 == 0)
        return kPictureI;
    if (i == plan.pictures - 1)
        return kPictureP;
    return i % 3 == 1 ? kPictureP : kPictureB;
}

// I P B B P B B ... in coding order, a GOP of 12, ending with a P picture.
EsBuilder plannedStream(const StreamPlan& plan)
{
    EsBuilder b;
    for (int i = 0; i < plan.pictures; ++i) {
        const int type = planType(plan, i);
        if (type == kPictureI) {
            const int gop = i / 12;
            if (std::find(plan.sequenceAt.begin(), plan.sequenceAt.end(), gop) !=
                plan.sequenceAt.end()) {
                b.sequenceHeader(plan.sequence);
                if (!plan.mpeg1)
                    b.sequenceExtension(plan.extension);
            }
            b.gop();
        }
        const int size = type == kPictureI ? plan.iSize : type == kPictureP ? plan.pSize : plan.bSize;
        if (plan.mpeg1)
            b.mpeg1Picture(type, size, plan.vbvDelay);
        else
            b.mpeg2Picture(type, {}, size, plan.vbvDelay);
    }
    return b;
}

// Decoding and presentation times of a planned stream in 90 kHz units, first DTS t0.
struct PlannedTimes {
    std::vector<std::int64_t> dts, pts;
};

// A B picture is shown when it is decoded, so its two times agree. An anchor is shown when the
// next anchor is decoded: for I P B B P the first P, decoded at t0 + 3600, is shown at t0 + 4 *
// 3600, after the B pictures at t0 + 2 * 3600 and t0 + 3 * 3600.
PlannedTimes plannedTimes(const StreamPlan& plan, std::int64_t t0)
{
    PlannedTimes t;
    const std::int64_t period = 3600;  // 25 Hz
    for (int i = 0; i < plan.pictures; ++i) {
        t.dts.push_back(t0 + i * period);
        t.pts.push_back(t0 + i * period);
    }
    int lastAnchor = -1;
    for (int i = 0; i < plan.pictures; ++i) {
        if (planType(plan, i) == kPictureB)
            continue;
        // The PTS of an anchor is known only once the next anchor turns up, so each pass completes
        // the one before it.
        if (lastAnchor >= 0)
            t.pts[static_cast<std::size_t>(lastAnchor)] = t.dts[static_cast<std::size_t>(i)];
        lastAnchor = i;
    }
    // The last anchor is shown after its own decoding period.
    t.pts[static_cast<std::size_t>(lastAnchor)] += period;
    return t;
}

// The output elementary stream is the input with zero bytes inserted only
// where a start code follows (zero_byte stuffing); gives the count inserted,
// or -1 when anything else differs.
int zerosInsertedBeforeStartCodes(const std::vector<std::uint8_t>& in,
                                  const std::vector<std::uint8_t>& out)
{
    // Counts the zero bytes from the given position on, stopping at the end of the data.
    auto zeros = [](const std::vector<std::uint8_t>& v, std::size_t at) {
        std::size_t n = 0;
        while (at + n < v.size() && v[at + n] == 0)
            ++n;
        return n;
    };
    std::size_t i = 0, j = 0;
    int inserted = 0;
    while (i < in.size() && j < out.size()) {
        const std::size_t zi = zeros(in, i);
        // Two or more zeros followed by a 1 are a start code with its leading zeros. Such a run
        // may have grown in the output but not shrunk: 00 00 01 against 00 00 00 01 counts one
        // inserted byte. Zeros not followed by a 1 fall through to the byte comparison below and
        // must match exactly.
        if (zi >= 2 && i + zi < in.size() && in[i + zi] == 1) {
            const std::size_t zj = zeros(out, j);
            if (zj < zi || j + zj >= out.size() || out[j + zj] != 1)
                return -1;
            inserted += static_cast<int>(zj - zi);
            i += zi;
            j += zj;
            continue;
        }
        if (in[i] != out[j])
            return -1;
        ++i;
        ++j;
    }
    // Both streams must be used up together; a tail left over on either side counts as a
    // difference.
    return i == in.size() && j == out.size() ? inserted : -1;
}

struct Snapshot {
    std::vector<TsPacket> ts;
    std::vector<PesPacket> pes;
    std::vector<std::uint8_t> es;
};

// Takes the output apart in three stages, packets to PES packets to elementary stream, and checks
// the continuity counters of the PID on the way, so every test that calls it covers them too.
Snapshot snapshot(const JobResult& r, int pid = 0x100)
{
    Snapshot s;
    s.ts = readTs(r.output);
    s.pes = readPes(s.ts, pid);
    s.es = elementaryStream(s.pes);
    expectContinuity(s.ts, pid);
    return s;
}

// The list also holds packets of the PID that carry only a PCR and no payload. Tests that look for
// the first payload have to step over those.
std::vector<std::size_t> videoPacketIndexes(const std::vector<TsPacket>& ts, int pid = 0x100)
{
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (ts[i].pid == pid)
            v.push_back(i);
    return v;
}

class VideoStreamTest : public ::testing::Test {
protected:
    TempDir dir;
    Job job;

    // Writes the stream, makes it the only input and runs the job in memory. Other settings of the
    // job stay as they are, so a test can change one parameter and run again.
    JobResult run(const EsBuilder& es)
    {
        job.video->inputFiles = {writeEs(dir, "in.m2v", es)};
        return runInMemory(job);
    }
};

TEST_F(VideoStreamTest, EveryPictureStartsAPesPacketWithItsTimes)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    const JobResult r = run(es);
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);

    const PlannedTimes t = plannedTimes(plan, 9000);  // the first DTS is the vbv_delay
    ASSERT_EQ(s.pes.size(), static_cast<std::size_t>(plan.pictures));
    bool tailBeforePicture = false;
    const auto starts = accessUnitStarts(es.bytes);
    // Offset in the elementary stream at which the current PES packet's data begins.
    std::size_t at = 0;
    for (int i = 0; i < plan.pictures; ++i) {
        SCOPED_TRACE(i);
        const PesPacket& p = s.pes[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.streamId, 0xE0);
        EXPECT_EQ(p.flags, 0x80);  // no data_alignment_indicator
        EXPECT_EQ(p.pts, t.pts[static_cast<std::size_t>(i)]);
        // Flags 2 stand for a PTS alone and 3 for PTS and DTS. A DTS is left out where it would
        // equal the PTS, which in this stream is the case for the B pictures.
        if (planType(plan, i) == kPictureB) {
            EXPECT_EQ(p.ptsDtsFlags, 2);
        } else {
            EXPECT_EQ(p.ptsDtsFlags, 3);
            EXPECT_EQ(p.dts, t.dts[static_cast<std::size_t>(i)]);
        }
        // The PES packet holds the start of its picture, maybe after the
        // previous picture's tail.
        EXPECT_LE(at, starts[static_cast<std::size_t>(i)]);
        EXPECT_LT(starts[static_cast<std::size_t>(i)], at + p.data.size());
        tailBeforePicture |= at < starts[static_cast<std::size_t>(i)];
        at += p.data.size();
    }
    // At least one PES packet has to begin with the end of the previous picture. Without this
    // check, a stream that was aligned throughout would pass the bounds above as well.
    EXPECT_TRUE(tailBeforePicture);

    // The last packet ends with the last byte of the stream, stuffed in front.
    const auto video = videoPacketIndexes(s.ts);
    const TsPacket& last = s.ts[video.back()];
    EXPECT_TRUE(last.hasAdaptation);
    EXPECT_EQ(std::vector<std::uint8_t>(last.raw.end() - 4, last.raw.end()),
              std::vector<std::uint8_t>(es.bytes.end() - 4, es.bytes.end()));
}

TEST_F(VideoStreamTest, PesAlignStartsEveryPesPacketWithItsPicture)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    job.video->PESalign = 1;
    const JobResult r = run(es);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);
    const auto starts = accessUnitStarts(es.bytes);
    ASSERT_EQ(s.pes.size(), starts.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < s.pes.size(); ++i) {
        SCOPED_TRACE(i);
        // Aligned means equal here, where the unaligned test allows the PES packet to begin before
        // its picture.
        EXPECT_EQ(at, starts[i]);
        EXPECT_EQ(s.pes[i].flags, 0x84);  // data_alignment_indicator
        at += s.pes[i].data.size();
    }
}

TEST_F(VideoStreamTest, NoEmptyAfEndsAPacketWithAZeroByteInsteadOfAnEmptyField)
{
    // The first access unit is 348 bytes: 165 go behind the first packet's PES
    // header, the second packet has one byte more room than the 183 left.
    EsBuilder es;
    es.mpeg2Sequence().gop().mpeg2Picture(kPictureI, {}, 297, 9000);
    // The sizes in this test work only with this exact length: 348 - 165 = 183 bytes for a packet
    // with room for 184. A change to the builder's headers has to be balanced in the picture size
    // 297.
    ASSERT_EQ(es.size(), 348u);
    for (int i = 0; i < 6; ++i)
        es.mpeg2Picture(kPictureP, {}, 400 + 50 * i, 9000);
    job.video->PESalign = 1;
    job.program->PCRPID = 0x1FF;  // a PCR of its own keeps the video packets plain

    for (int noEmptyAf : {0, 1}) {
        SCOPED_TRACE(noEmptyAf);
        job.transport->NoEmptyAF = noEmptyAf;
        const JobResult r = run(es);
        EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
        const Snapshot s = snapshot(r);
        const auto video = videoPacketIndexes(s.ts);
        ASSERT_GE(video.size(), 3u);
        const TsPacket& second = s.ts[video[1]];
        EXPECT_TRUE(s.ts[video[2]].pusi);
        std::vector<std::uint8_t> expected = es.bytes;
        // One spare byte is too little for anything but an adaptation field made of its length
        // byte alone. With NoEmptyAF that byte becomes a zero at the end of the payload, so the
        // elementary stream grows by one byte at offset 348.
        if (noEmptyAf) {
            EXPECT_FALSE(second.hasAdaptation);
            EXPECT_EQ(second.raw[187], 0x00);
            expected.insert(expected.begin() + 348, 0x00);  // joins the next start code's zeros
        } else {
            EXPECT_EQ(second.adaptationLength, 0);
        }
        EXPECT_EQ(s.es, expected);
    }
}

TEST_F(VideoStreamTest, PesNauThreeAlignsOnlyThePicturesThatStartAPesPacket)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    job.video->PESnau = 3;
    job.video->PESalign = 1;
    const JobResult r = run(es);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);

    const PlannedTimes t = plannedTimes(plan, 9000);
    const auto starts = accessUnitStarts(es.bytes);
    // 25 pictures in groups of three give eight full PES packets and a ninth that holds only
    // picture 24.
    ASSERT_EQ(s.pes.size(), 9u);  // pictures 0, 3, ..., 24
    std::size_t at = 0;
    for (std::size_t i = 0; i < s.pes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(at, starts[3 * i]);
        EXPECT_EQ(s.pes[i].pts, t.pts[3 * i]);
        at += s.pes[i].data.size();
    }
    // Stuffing only ends a PES packet (or the stream); the pictures within a PES
    // packet follow each other without padding.
    const auto video = videoPacketIndexes(s.ts);
    for (std::size_t k = 0; k + 1 < video.size(); ++k) {
        const TsPacket& p = s.ts[video[k]];
        // An adaptation field without the PCR flag 0x10, in a packet that also has payload, is
        // taken as stuffing. PCR packets are left out because their field may fall in the middle
        // of a PES packet.
        const bool stuffed = p.hasAdaptation && !(p.adaptationFlags & 0x10) && p.hasPayload;
        if (stuffed) {
            EXPECT_TRUE(s.ts[video[k + 1]].pusi) << "packet " << video[k];
        }
    }
}

TEST_F(VideoStreamTest, RaiMarksIPicturesThatCarryASequenceHeader)
{
    StreamPlan plan;
    plan.pictures = 26;
    plan.sequenceAt = {0, 2};  // the I picture at 12 has a GOP header only
    const EsBuilder es = plannedStream(plan);
    job.video->RAI = 1;
    const JobResult r = run(es);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);
    ASSERT_EQ(s.pes.size(), 26u);
    for (std::size_t i = 0; i < s.pes.size(); ++i) {
        SCOPED_TRACE(i);
        const TsPacket& p = s.ts[s.pes[i].packetIndex];
        // Bit 0x40 of the adaptation flags is the random access indicator. It is looked up in the
        // packet that starts the PES packet, since the mark belongs to the picture starting there.
        const bool rai = p.hasAdaptation && (p.adaptationFlags & 0x40);
        EXPECT_EQ(rai, i == 0 || i == 24);
        EXPECT_EQ(s.pes[i].flags, 0x84);  // RAI aligns too
    }
}

TEST_F(VideoStreamTest, PcrPesPutsAPcrIntoEveryPesStart)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    job.program->PCRPES = 1;
    const JobResult r = run(es);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);
    ASSERT_EQ(s.pes.size(), 25u);
    // Counts every PCR on the PID, including those in packets that start no PES packet, so the
    // total may exceed the 25 pictures but not fall short of them.
    int pcrs = 0;
    for (const auto& t : s.ts)
        pcrs += t.pid == 0x100 && t.hasAdaptation && (t.adaptationFlags & 0x10);
    for (const auto& p : s.pes) {
        const TsPacket& t = s.ts[p.packetIndex];
        EXPECT_TRUE(t.hasAdaptation && (t.adaptationFlags & 0x10)) << "packet " << p.packetIndex;
    }
    EXPECT_GE(pcrs, 25);
}

TEST_F(VideoStreamTest, DecoderBufferStaysWithinTheVbvSize)
{
    StreamPlan plan;
    plan.sequence.vbvBufferSize = 4;  // 8192 bytes
    const EsBuilder es = plannedStream(plan);
    const struct {
        const char* name;
        // At 2000000 bit/s the packets could arrive about five times as fast as the 400000 bit/s
        // of the header. Only holding back by the buffer model then keeps the fullness within 8192
        // bytes.
        double rate;
    } cases[] = {{"the header's rate", 0.0}, {"a much faster configured rate", 2000000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        job.video->Rate = c.rate;
        const JobResult r = run(es);
        EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
        EXPECT_EQ(snapshot(r).es, es.bytes);
        const BufferTrace trace = traceDecoderBuffer(r, 0x100, es.bytes);
        EXPECT_LE(trace.maxFullness, 8192);
        EXPECT_GE(trace.minAfterRemoval, 0);
    }
}

TEST_F(VideoStreamTest, HoldsUntilTheFirstSendTime)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    job.video->Delay = 180000;  // 2 s
    const JobResult r = run(es);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);
    // First DTS (9000 + 180000) x 300; the buffer of 40960 - 184 bytes fills in
    // 40776 x 216e6 / 400000 ticks, and sending starts 0.1 s before that.
    const double sendTime = (9000.0 + 180000.0) * 300.0 - 40776.0 * 216e6 / 400000.0 - 2.7e6;
    // Before it, the video PID carries only the program's PCR.
    const auto video = videoPacketIndexes(s.ts);
    std::size_t k = 0;
    while (k < video.size() && !s.ts[video[k]].hasPayload)
        ++k;
    ASSERT_LT(k, video.size());
    const double first = static_cast<double>(video[k]) * r.packetTicks();
    EXPECT_GE(first, sendTime);
    // 4.0608e10 is 188 * 8 * 27e6, the ticks one packet takes at 1 bit/s. At 400000 bit/s that is
    // 101520 ticks, so the first payload may come up to three packet times after the send time.
    EXPECT_LT(first, sendTime + 3 * 4.0608e10 / 400000.0);
    EXPECT_EQ(s.pes.front().dts, 9000 + 180000);
}

TEST_F(VideoStreamTest, APictureMoreThanASecondAheadHoldsPayloadButNotPcrs)
{
    StreamPlan plan;
    // 112 * 2048 - 184 = 229192 bytes take 123763680 ticks at 400000 bit/s, far more than the
    // first DTS of 43200000. The computed send time lies before zero, so what delays the payload
    // here is the one-second rule alone.
    plan.sequence.vbvBufferSize = 112;  // fills in more than 4 s: no hold by the send time
    const EsBuilder es = plannedStream(plan);
    job.video->Delay = 135000;  // 1.5 s
    const JobResult r = run(es);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);

    // The I picture is shown at (9000 + 135000 + 3600) x 300 ticks; no payload
    // leaves more than 1 s before.
    const double firstPts = (9000.0 + 135000.0 + 3600.0) * 300.0;
    const auto video = videoPacketIndexes(s.ts);
    std::size_t k = 0;
    int heldPcrs = 0;
    while (k < video.size() && !s.ts[video[k]].hasPayload) {
        const TsPacket& held = s.ts[video[k]];
        // A length of 183 plus the length byte itself fills all 184 bytes behind the packet
        // header, which leaves no room for payload.
        EXPECT_EQ(held.adaptationLength, 183);
        EXPECT_TRUE(held.adaptationFlags & 0x10);
        ++heldPcrs;
        ++k;
    }
    // The wait ends at 44280000 - 27000000 = 17280000 ticks, or 0.64 s, which has room for about
    // seven intervals of 90 ms; six leaves a margin for where they fall.
    EXPECT_GE(heldPcrs, 6);  // every 90 ms while the payload waits
    ASSERT_LT(k, video.size());
    // Packets without payload do not advance the continuity counter, so the first payload packet
    // has 1 however many PCR packets came before it.
    EXPECT_EQ(s.ts[video[k]].cc, 1);
    const double first = static_cast<double>(video[k]) * r.packetTicks();
    EXPECT_GE(first, firstPts - 27e6);
    EXPECT_LT(first, firstPts - 27e6 + 3 * 4.0608e10 / 400000.0);
}

TEST_F(VideoStreamTest, ANegativeStartWrapsAndTheBufferModelReportsTheUnderflow)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    job.video->Delay = -99000;  // 1.1 s before the start: the first DTS is -0.1 s
    const JobResult r = run(es);
    ASSERT_TRUE(r.created);
    EXPECT_GT(r.runResult, 0);
    EXPECT_EQ(r.errors, 0);
    int underflows = 0;
    for (const auto& e : r.events) {
        // The only events allowed are non-fatal ones with code 0. The run itself still has to
        // finish and deliver the whole stream.
        EXPECT_EQ(e.fatal, 0);
        EXPECT_EQ(e.code, 0) << e.text;
        underflows += e.code == 0;
    }
    EXPECT_GT(underflows, 0);
    EXPECT_NE(r.events.at(0).text.find("Video decoder underflow by "), std::string::npos);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);
    // 9000 - 99000 = -90000 does not fit a time stamp, which has 33 bits, so it appears as 2^33 -
    // 90000.
    EXPECT_EQ(s.pes.front().dts, (std::int64_t{1} << 33) - 90000);
}

TEST_F(VideoStreamTest, ALoneSecondVideoBehavesLikeALoneFirstVideo)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    const JobResult first = run(es);

    Job second(1);
    // Uses the file that the first run wrote, so the slot is the only difference between the two
    // jobs and the outputs can be compared byte for byte.
    second.video->inputFiles = job.video->inputFiles;
    const JobResult r = runInMemory(second);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    EXPECT_TRUE(r.output == first.output) << "the output differs from the slot 0 job";
    EXPECT_EQ(snapshot(r).pes.front().dts, 9000);
}

TEST_F(VideoStreamTest, ASecondVideoStartsAtTheFirstVideosDisplayStart)
{
    const StreamPlan plan;
    const EsBuilder es = plannedStream(plan);
    job.video->inputFiles = {writeEs(dir, "in.m2v", es)};
    job.program->videos[1] = std::make_unique<VideoParams>();
    VideoParams& other = *job.program->videos[1];
    other.PID = 0x101;
    other.inputFiles = job.video->inputFiles;
    // The extra 900 units should show up unchanged as the distance between the two videos' time
    // stamps.
    other.Delay = 900;
    const JobResult r = runInMemory(job);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const auto ts = readTs(r.output);
    const auto firstPes = readPes(ts, 0x100);
    const auto secondPes = readPes(ts, 0x101);
    ASSERT_EQ(secondPes.size(), firstPes.size());
    // The first video is shown from 9000 + 3600; the second decodes its I picture
    // one period before that, plus its own Delay, so both show in step.
    for (std::size_t i = 0; i < firstPes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(secondPes[i].pts, firstPes[i].pts + 900);
    }
    // The display start is 12600, one period of 3600 back gives 9000, and the Delay of 900 makes
    // 9900.
    EXPECT_EQ(secondPes.front().dts, 9000 + 900);
    EXPECT_EQ(elementaryStream(secondPes), es.bytes);
}

TEST_F(VideoStreamTest, FieldPicturesAtSixtyHertzRunIntoTheScheduleLimitCleanly)
{
    // 120 fields a second: more than 128 decodings are pending once the stream
    // runs a second ahead, so parser and step wait on the schedule.
    EsBuilder es;
    // Each field is larger than a packet's payload, so each starts a PES packet.
    es.mpeg2Sequence({.frameRateCode = 8}, {.progressive = 0}).gop();
    for (int i = 0; i < 480; ++i)
        es.mpeg2Picture(i < 2 ? kPictureI : kPictureP,
                        {.structure = 1 + (i & 1), .progressiveFrame = 0}, 200 + i % 7, 9000);
    const JobResult r = run(es);
    EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
    const Snapshot s = snapshot(r);
    EXPECT_EQ(s.es, es.bytes);
    EXPECT_EQ(s.pes.size(), 480u);
    // At 60 frames a second a frame takes 90000 / 60 = 1500 units, so the last field is decoded at
    // 9000 + 479 * 750 = 368250.
    EXPECT_EQ(s.pes.back().dts, 9000 + 479 * 750);  // half of 1500 per field
    EXPECT_GE(traceDecoderBuffer(r, 0x100, es.bytes).minAfterRemoval, 0);
}

TEST_F(VideoStreamTest, QuadByteZerosGoRightBeforePictureStartCodes)
{
    // GOP headers followed by user data put the I pictures' start codes at odd
    // distances, so their padding lies inside the access unit.
    EsBuilder es;
    for (int gop = 0; gop < 3; ++gop) {
        // User data of one, two and three bytes shifts the picture start code by a different
        // amount in each GOP, so that more than one padding length is needed.
        es.mpeg2Sequence().gop().userData(std::string(static_cast<std::size_t>(gop + 1), 'u'));
        es.mpeg2Picture(kPictureI, {}, 1500 + 61 * gop, 9000);
        for (int i = 1; i < 8; ++i)
            es.mpeg2Picture(i % 3 == 1 ? kPictureP : kPictureB, {}, 700 + 37 * i + 13 * gop, 9000);
    }
    job.video->QuadByte = 1;
    for (int noEmptyAf : {0, 1}) {
        SCOPED_TRACE(noEmptyAf);
        job.transport->NoEmptyAF = noEmptyAf;
        const JobResult r = run(es);
        EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);
        const Snapshot s = snapshot(r);
        // A result of -1, meaning that something other than such zeros changed, fails this check
        // too.
        EXPECT_GT(zerosInsertedBeforeStartCodes(es.bytes, s.es), 0);
        // Every picture start code now lies a multiple of four bytes after the
        // start code before it.
        std::size_t previous = std::string::npos;
        int pictures = 0;
        for (std::size_t i = 0; i + 3 < s.es.size(); ++i) {
            if (s.es[i] != 0 || s.es[i + 1] != 0 || s.es[i + 2] != 1)
                continue;
            if (s.es[i + 3] == 0x00 && previous != std::string::npos) {
                EXPECT_EQ((i - previous) % 4, 0u) << "picture start code at " << i;
                ++pictures;
            }
            previous = i;
        }
        // Three GOPs of eight pictures. The first is counted too, because the sequence header
        // comes before it and gives it a distance to check.
        EXPECT_EQ(pictures, 24);
    }
}

// ---------------------------------------------------------------------------
// Set-up, with a mux context built by hand.

class VideoSetupTest : public ::testing::Test {
protected:
    EventLog log;
    HookScope hooks;
    TempDir dir;
    MuxContext mux;
    VideoParams video;

    VideoSetupTest()
    {
        mux.recovery = 1;
        // Directs the events of this context to the log, where the tests count them and read their
        // texts.
        mux.eventUserData = &log;
        video.PID = 0x100;
    }
    // Writes the stream to the same file name on each call and opens it. The slot and the offset
    // matter only to tests about a second video.
    std::unique_ptr<StreamNode> open(const EsBuilder& es, int slot = 0, double offset = 0.0)
    {
        video.inputFiles = {writeEs(dir, "in.m2v", es)};
        return openVideoStream(mux, video, slot, offset);
    }
    // Gives the code of the fatal event that opening throws, or -1 when it succeeds, a value none
    // of the expected codes uses.
    int openFatal(const EsBuilder& es)
    {
        try {
            open(es);
        } catch (const FatalEvent& e) {
            return e.code;
        }
        return -1;
    }
};

// Builds a short stream for set-up tests from its headers. With the default four pictures the
// coding order is I P B P, since planType turns the last one into a P picture.
EsBuilder streamWith(const SequenceFields& sequence, const SequenceExtensionFields& extension,
                     int vbvDelay = 9000, int pictures = 4)
{
    StreamPlan plan;
    plan.pictures = pictures;
    plan.sequence = sequence;
    plan.extension = extension;
    plan.vbvDelay = vbvDelay;
    return plannedStream(plan);
}

TEST_F(VideoSetupTest, ProfileAndLevelGiveTheBufferLimitAndTheRingSize)
{
    const struct {
        int profileAndLevel;
        int limit;          // -1: the recorded VBV size
        std::size_t ring;
        int fatal;
    } cases[] = {
        {0x48, -1, 250000, -1},          // Main at Main: no lookup
        {0x08, -1, 250000, -1},          // profile field 0: taken as Main at Main
        {0x44, 1222656, 1375488, -1},    // Main at High
        {0x46, 917504, 1032192, -1},     // Main at High 1440
        {0x4A, 59392, 250000, -1},       // Main at Low
        {0x58, 229376, 258048, -1},      // Simple at Main
        {0x54, 0, 250000, -1},           // Simple at High: not defined
        {0x38, 229376, 258048, -1},      // SNR at Main
        {0x3A, 59392, 250000, -1},       // SNR at Low
        {0x26, 917504, 1032192, -1},     // Spatial at High 1440
        {0x14, 1527808, 1718784, -1},    // High at High
        {0x16, 1222656, 1375488, -1},    // High at High 1440
        {0x18, 305152, 343296, -1},      // High at Main
        {0x82, 5898240, 6635520, -1},    // 4:2:2 at High
        {0x85, 1179648, 1327104, -1},    // 4:2:2 at Main
        {0x8A, 1987310, 2235723, -1},    // Multi-view at High
        {0x8B, 1527808, 1718784, -1},    // Multi-view at High 1440
        {0x8D, 380928, 428544, -1},      // Multi-view at Main
        {0x8E, 118784, 250000, -1},      // Multi-view at Low
        {0x47, 0, 0, 77},                // level 7
        {0x4F, 0, 0, 77},                // level 15
        {0x64, 0, 0, 77},                // profile 6
        {0x80, 0, 0, 77},                // escape, reserved
        {0x83, 0, 0, 77},
        {0x92, 0, 0, 77},                // escape with a profile
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profileAndLevel);
        log.events.clear();
        const EsBuilder es = streamWith({}, {.profileAndLevel = c.profileAndLevel});
        if (c.fatal >= 0) {
            EXPECT_EQ(openFatal(es), c.fatal);
            continue;
        }
        auto node = open(es);
        const VideoStreamState& s = videoState(*node);
        // -1 stands for the stream's own VBV size, 20 units of 2048 bytes or 40960 bytes.
        EXPECT_EQ(s.buffer.profileLimit, c.limit < 0 ? 20 * 2048 : c.limit);
        EXPECT_EQ(s.ring.size, c.ring);
        // The buffered bytes survive an enlargement.
        EXPECT_EQ(s.ring.read, 0u);
        EXPECT_EQ(std::vector<std::uint8_t>(s.ring.storage.get(), s.ring.storage.get() + es.size()),
                  es.bytes);
        // The stream is far smaller than the ring, so opening has read it whole. Nothing has been
        // sent yet, which is why the read position is still 0.
        EXPECT_EQ(s.ring.valid(), es.size());
        // The stream's VBV size of 40960 bytes lies above a limit of 0 and below every other limit
        // in the table, so that one case gets the warning.
        EXPECT_EQ(log.count(0, 29), c.limit == 0 ? 1 : 0);
    }
}

TEST_F(VideoSetupTest, ABitRateChangeSetsRateAndPeriodAgain)
{
    EsBuilder es;
    // The field counts in units of 400 bit/s: 1000 is 400000 bit/s, and the second header's 2500
    // is the 1000000 named in the event text.
    es.mpeg2Sequence({.bitRateValue = 1000}).gop();
    es.mpeg2Picture(kPictureI, {}, 100, 9000).mpeg2Picture(kPictureP, {}, 100, 9000);
    es.mpeg2Sequence({.bitRateValue = 2500}).gop().mpeg2Picture(kPictureI, {}, 100, 9000);
    auto node = open(es);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_NE(log.events[0].text.find("Video bit rate changed to 1000000\n"), std::string::npos);
    // 80 + 72 bits per picture are 19 bytes, the size of a PES header with both time stamps, and
    // 188 / 184 adds the packet headers. The result is (2000 + 1800 + 1000000) * 188 / 184, about
    // 1025622 bit/s.
    const double expected = (25.0 * 80 + 25.0 * 72 + 1000000.0) * 188.0 / 184.0;
    EXPECT_NEAR(node->rate, expected, 1e-6);
    // The period is the time one packet takes at that rate, so it has to change together with the
    // rate.
    EXPECT_EQ(clockCompare(node->period, clockFromTicks(4.0608e10 / expected)), 0);
}

TEST_F(VideoSetupTest, HdvDoublesTheEnlargedRing)
{
    mux.hdv.HDVModeHD2 = 1;
    auto node = open(streamWith({}, {.profileAndLevel = 0x44}));
    EXPECT_EQ(videoState(*node).ring.size, 2u * 1375488u);
}

TEST_F(VideoSetupTest, ALargeAccessUnitStreamIsBufferedWholeAfterEnlargement)
{
    // Main at High level: three pictures of 100 kB, more than the default ring.
    StreamPlan plan;
    plan.pictures = 3;
    plan.iSize = plan.pSize = plan.bSize = 100000;
    plan.extension.profileAndLevel = 0x44;
    // 500 units are 1024000 bytes, below the limit of 1222656 for this profile and level, so no
    // warning is due. The log has to stay empty.
    plan.sequence.vbvBufferSize = 500;
    plan.sequence.bitRateValue = 100000;  // 40 Mbit/s
    const EsBuilder es = plannedStream(plan);
    ASSERT_GT(es.size(), 250000u);
    auto node = open(es);
    const VideoStreamState& s = videoState(*node);
    EXPECT_EQ(s.ring.valid(), es.size());
    // All three pictures are already parsed when opening returns, which needs a ring that held
    // more than its initial 250000 bytes.
    EXPECT_EQ(s.pictures.count, 3);
    EXPECT_TRUE(log.events.empty()) << eventCodes(log.events);
}

TEST_F(VideoSetupTest, MissingHeaderValuesTakeTheirDefaults)
{
    const EsBuilder es = streamWith({.bitRateValue = 0, .vbvBufferSize = 0}, {}, 0);
    auto node = open(es);
    const VideoStreamState& s = videoState(*node);
    EXPECT_EQ(s.buffer.profileLimit, 229376);
    // 112 units of 2048 bytes are the default of 229376. The size used for the model is 184 bytes
    // smaller, the payload of one packet.
    EXPECT_EQ(s.buffer.size, 112 * 2048 - 184);
    EXPECT_EQ(s.pictures[0].dts, 30000 * 300.0);  // vbv_delay 30000
    // Parsing the headers again does not take the default rate back.
    EXPECT_EQ(s.bitRate, 3000000);
    EXPECT_NEAR(node->rate, (25.0 * 80 + 25.0 * 72 + 3000000.0) * 188.0 / 184.0, 1e-6);
    EXPECT_TRUE(log.events.empty()) << eventCodes(log.events);
}

TEST_F(VideoSetupTest, WarnsWhenTheVbvSizeExceedsTheProfileLimit)
{
    // 600 * 2048 = 1228800 bytes is just above the limit of 1222656, so the stream still opens and
    // gets a single warning.
    auto node = open(streamWith({.vbvBufferSize = 600}, {.profileAndLevel = 0x44}));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].code, 29);
    EXPECT_NE(log.events[0].text.find("Video vbv_size (1228800) > allowed by profile & level\n"),
              std::string::npos);
}

TEST_F(VideoSetupTest, AnMpeg1StreamWithOneSequenceHeaderKeepsItsVbvSize)
{
    video.inputFiles = {fixture("mpeg1_ip.m1v")};
    auto node = openVideoStream(mux, video, 0, 0.0);
    const VideoStreamState& s = videoState(*node);
    EXPECT_EQ(s.sequence.mpegVersion, 1);
    // MPEG-1 has no sequence extension and therefore no profile and level to look up, so the limit
    // is the stream's own VBV size of 25 units.
    EXPECT_EQ(s.buffer.profileLimit, 25 * 2048);
    EXPECT_TRUE(s.sequence.lowDelay);
    EXPECT_TRUE(log.events.empty()) << eventCodes(log.events);
}

TEST_F(VideoSetupTest, RateBudgetsHeadersAlignmentQuadByteAndHdv)
{
    const double fr = 25.0;
    const double bitRate = 400000.0;
    const struct {
        const char* name;
        int pesNau, align, quadByte, hdv;
    } cases[] = {
        {"plain", 1, 0, 0, 0},       {"PESnau 3", 3, 0, 0, 0}, {"aligned", 1, 1, 0, 0},
        {"aligned PESnau 3", 3, 1, 0, 0}, {"QuadByte", 2, 0, 1, 0}, {"HDV", 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mux.hdv.HDVModeHD2 = c.hdv;
        video.PESnau = c.pesNau;
        video.PESalign = c.align;
        video.QuadByte = c.quadByte;
        auto node = open(streamWith({}, {}));
        // Headers and stuffing are paid once per PES packet, so their share is divided by the
        // number of pictures in one.
        const double n = c.pesNau;
        double expected = (fr * 80 / n + fr * 72 / n + bitRate) * 188.0 / 184.0;
        // Ending a PES packet early can cost up to a packet of stuffing, so 1504 bits (188 bytes)
        // are added for each. At 25 Hz with one picture per PES packet that is 37600 bit/s.
        if (c.align || c.quadByte)
            expected += fr * 1504 / n;
        if (c.quadByte)
            expected += 720;
        // This share is per picture and is not divided by n, unlike the one for alignment.
        if (c.hdv)
            expected += fr * 1504;
        EXPECT_NEAR(node->rate, expected, 1e-6);
        EXPECT_EQ((node->pesFlags & kPesDataAlignment) != 0, c.align && !c.hdv);
    }
}

TEST_F(VideoSetupTest, FirstDecodingTimeOfTheFirstVideo)
{
    video.Delay = 900;
    video.StreamDelay = 90;
    mux.leader = 450;
    // The three delays are in 90 kHz units and simply add up: 1440 * 300 = 432000 ticks.
    const double extra = (900.0 + 90.0 + 450.0) * 300.0;
    // The fill time for 40776 bytes at 400000 bit/s is 22019040 ticks, below the cap of 26000000.
    // With 112 units it would be 123763680, so the last case runs into the cap.
    const double vbr = std::min(40776.0 * 216e6 / 400000.0, 26e6);
    const struct {
        const char* name;
        int vbvDelay;
        int vbvBufferSize;
        double firstDts;
    } cases[] = {
        {"vbv_delay", 9000, 20, 9000.0 * 300.0 + extra},
        {"variable rate: the buffer fill time", 0xFFFF, 20, vbr + extra},
        {"variable rate: at most 26000000 ticks", 0xFFFF, 112, 26e6 + extra},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case has left its values in the shared context. Both are cleared so that
        // each pass starts like a fresh multiplex.
        mux.videoDisplayStart = 0;
        mux.framePeriod = 0;
        auto node = open(streamWith({.vbvBufferSize = c.vbvBufferSize}, {}, c.vbvDelay));
        const VideoStreamState& s = videoState(*node);
        EXPECT_DOUBLE_EQ(s.pictures[0].dts, c.firstDts);
        // I P B B: the B picture is shown first, one period after the I's DTS.
        EXPECT_DOUBLE_EQ(mux.videoDisplayStart, c.firstDts + kP25);
        EXPECT_EQ(mux.framePeriod, kP25);
        EXPECT_EQ(mux.frameRate, 25.0);
        EXPECT_EQ(node->step, &videoStep);
    }
}

TEST_F(VideoSetupTest, FirstDecodingTimeOfASecondVideo)
{
    // A video node already in the stream list is what makes the next one a second video.
    mux.streams.push_back(newStreamNode());
    mux.streams.back()->kind = kKindVideo;
    mux.videoDisplayStart = 123.0;
    // 900900 ticks is the period at 29.97 Hz. It differs from the new stream's 25 Hz on purpose,
    // to show which of the two periods is subtracted from the offset.
    mux.framePeriod = 900900.0;  // the first video's
    video.Delay = 900;
    video.StreamDelay = 90;
    mux.leader = 450;
    const double offset = 5e6;
    const double extra = (900.0 + 90.0 + 450.0) * 300.0;
    const struct {
        const char* name;
        int lowDelay;
        int firstType;
        double firstDts;
    } cases[] = {
        {"I first", 0, kPictureI, offset + extra - kP25},
        {"low delay", 1, kPictureI, offset + extra},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EsBuilder es;
        es.mpeg2Sequence({}, {.lowDelay = c.lowDelay}).gop();
        es.mpeg2Picture(c.firstType, {}, 100, 9000).mpeg2Picture(kPictureP, {}, 100, 9000);
        auto node = open(es, 1, offset);
        EXPECT_DOUBLE_EQ(videoState(*node).pictures[0].dts, c.firstDts);
        EXPECT_EQ(mux.videoDisplayStart, 123.0);  // only the first video sets it
        EXPECT_EQ(mux.framePeriod, 900900.0);
    }
}

TEST_F(VideoSetupTest, ALoneVideoInTheSecondSlotIsTheFirstVideo)
{
    // The stream list is empty, so the video counts as the first although its slot is 1; its start
    // comes from its own vbv_delay and it sets the display start.
    auto node = open(streamWith({}, {}), 1, 0.0);
    EXPECT_DOUBLE_EQ(videoState(*node).pictures[0].dts, 9000.0 * 300.0);
    EXPECT_DOUBLE_EQ(mux.videoDisplayStart, 9000.0 * 300.0 + kP25);
    EXPECT_EQ(node->pesFlags & kPesHold, 0u);
}

TEST_F(VideoSetupTest, SetUpTimesWrapIntoTheTimeStampRange)
{
    video.Delay = -99000;
    auto node = open(streamWith({}, {}));
    const VideoStreamState& s = videoState(*node);
    // -90000 units are -27000000 ticks; adding the wrap length brings the time back into range.
    // The next picture and the display start follow one period later and still lie below the wrap.
    const double first = (9000.0 - 99000.0) * 300.0 + kClockWrapTicks;
    EXPECT_DOUBLE_EQ(s.pictures[0].dts, first);
    EXPECT_DOUBLE_EQ(clockToTicks(s.buffer.schedule[0].time), first);
    EXPECT_DOUBLE_EQ(s.pictures[1].dts, first + kP25);
    EXPECT_DOUBLE_EQ(mux.videoDisplayStart, first + kP25);
    // As a plain number the wrapped time lies almost the whole range ahead. Taken that way it
    // would hold the node for that long, so no hold may be set.
    EXPECT_EQ(node->pesFlags & kPesHold, 0u);
}

TEST_F(VideoSetupTest, HoldsTheNodeUntilTheBufferMustStartFilling)
{
    video.Delay = 180000;
    auto node = open(streamWith({}, {}));
    // The same sum as in the full run: 31980960 ticks. Here it is checked exactly on the node
    // rather than within a few packets.
    const double sendTime = (9000.0 + 180000.0) * 300.0 - 40776.0 * 216e6 / 400000.0 - 2.7e6;
    EXPECT_NE(node->pesFlags & kPesHold, 0u);
    EXPECT_EQ(clockCompare(node->holdTime, clockFromTicks(sendTime)), 0);
}

TEST_F(VideoSetupTest, WritesBackStreamTypeAndStreamId)
{
    const struct {
        const char* name;
        bool mpeg1;
        int streamType, pesId;
        int wantType, wantId;
    } cases[] = {
        {"MPEG-2", false, 0, 0, 2, 0xE0},
        {"MPEG-1", true, 0, 0, 1, 0xE0},
        {"configured", false, 0x80, 0xE3, 0x80, 0xE3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mux.framePeriod = 0;
        // Set anew in every pass because opening replaces a 0 with the value it has chosen. Left
        // alone, the MPEG-1 case would see the MPEG-2 type as a configured one.
        video.StreamType = c.streamType;
        video.PESid = c.pesId;
        video.PEScopyrt = 1;
        StreamPlan plan;
        plan.pictures = 4;
        plan.mpeg1 = c.mpeg1;
        auto node = open(plannedStream(plan));
        EXPECT_EQ(video.StreamType, c.wantType);
        EXPECT_EQ(video.PESid, c.wantId);
        EXPECT_EQ(node->streamId, c.wantId);
        EXPECT_EQ(node->kind, kKindVideo);
        EXPECT_EQ(node->pid(), 0x100);
        EXPECT_EQ(node->pesFlags & kPesFlagBitsMask, kPesCopyright);
    }
}

// ---------------------------------------------------------------------------
// End to end: an independent demultiplexer gives back the input.

struct EndToEndCase {
    const char* name;
    std::vector<std::string> inputs;
    // Applied to a fresh job after its input files are set and before it runs.
    std::function<void(Job&)> configure;
    bool quadByte = false;  // zero bytes join some start codes
};

TEST(VideoStreamEndToEndTest, AnIndependentDemultiplexerGivesBackTheInput)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    auto none = [](Job&) {};
    const std::vector<EndToEndCase> cases = {
        {"MPEG-2 25 Hz IBBP", {"mpeg2_25_ibbp.m2v"}, none},
        {"MPEG-2 25 Hz IP", {"mpeg2_25_ip.m2v"}, none},
        {"MPEG-2 29.97 Hz IBBP", {"mpeg2_2997_ibbp.m2v"}, none},
        {"MPEG-2 29.97 Hz IP", {"mpeg2_2997_ip.m2v"}, none},
        {"MPEG-2 interlaced", {"mpeg2_interlaced.m2v"}, none},
        {"MPEG-2 1440x1080", {"mpeg2_1440.m2v"}, none},
        {"MPEG-1 IBBP", {"mpeg1_ibbp.m1v"}, none},
        {"MPEG-1 IP", {"mpeg1_ip.m1v"}, none},
        {"PESalign", {"mpeg2_25_ibbp.m2v"}, [](Job& j) { j.video->PESalign = 1; }},
        {"RAI", {"mpeg2_25_ibbp.m2v"}, [](Job& j) { j.video->RAI = 1; }},
        {"NoEmptyAF", {"mpeg2_25_ibbp.m2v"},
         [](Job& j) {
             j.video->PESalign = 1;
             j.transport->NoEmptyAF = 1;
         }},
        {"PESnau 3", {"mpeg2_25_ibbp.m2v"}, [](Job& j) { j.video->PESnau = 3; }},
        {"PESnau 3 aligned", {"mpeg1_ibbp.m1v"},
         [](Job& j) {
             j.video->PESnau = 3;
             j.video->PESalign = 1;
         }},
        {"two files as one stream", {"mpeg2_25_ibbp.m2v", "mpeg2_25_ip.m2v"}, none},
        {"PCR on every PES", {"mpeg2_2997_ibbp.m2v"},
         [](Job& j) {
             j.program->PCRPES = 1;
             j.video->RAI = 1;
         }},
        {"QuadByte", {"mpeg2_interlaced.m2v"}, [](Job& j) { j.video->QuadByte = 1; }, true},
        {"QuadByte MPEG-1", {"mpeg1_ibbp.m1v"}, [](Job& j) { j.video->QuadByte = 1; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Job job;
        std::vector<std::string> files;
        for (const auto& f : c.inputs)
            files.push_back(fixture(f));
        // Several inputs are read as one continuous stream, so the expected result is their bytes
        // joined in the same order.
        job.video->inputFiles = files;
        c.configure(job);
        const JobResult r = runJob(job, dir);
        ASSERT_TRUE(r.created) << eventCodes(r.events);
        EXPECT_GT(r.runResult, 0);
        EXPECT_EQ(r.errors, 0);
        EXPECT_EQ(r.warnings, 0) << eventCodes(r.events);

        const std::string out = dir.file("out.ts");
        // Decodes the whole output and throws the pictures away. At this log level only errors are
        // printed, and stderr is joined to the captured output, so an empty text means that no
        // error was reported.
        const auto check = testsupport::runCommand(
            "ffmpeg -hide_banner -v error -i " + testsupport::shellQuote(out) + " -f null - 2>&1");
        EXPECT_EQ(check.output, "");
        const bool mpeg1 = c.inputs[0].ends_with(".m1v");
        const std::string es = dir.file("out.es");
        // Copies the video out without decoding it, so the bytes can be compared with the input.
        // The output format has to match the MPEG version, which is taken from the first file's
        // extension.
        const auto demux = testsupport::runCommand(
            "ffmpeg -hide_banner -v error -i " + testsupport::shellQuote(out) +
            " -map 0:v -c copy -f " + (mpeg1 ? "mpeg1video " : "mpeg2video ") +
            testsupport::shellQuote(es) + " 2>&1");
        EXPECT_EQ(demux.exitCode, 0) << demux.output;
        const auto demuxed = testsupport::readBytes(es);
        // With QuadByte the stream is meant to differ from the input, but only by zeros in front
        // of start codes. The other cases have to match byte for byte.
        if (c.quadByte) {
            EXPECT_GT(zerosInsertedBeforeStartCodes(concat(files), demuxed), 0);
        } else {
            EXPECT_TRUE(demuxed == concat(files)) << "demultiplexed stream differs";
        }
    }
}

}  // namespace
