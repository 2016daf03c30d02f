// Each libx264 fixture multiplexed by the console program: the PID carries
// the input's NAL units unchanged (delimiters aside) with a delimiter first in
// every access unit, every picture's PTS-DTS and DTS step equal those of
// FFmpeg's own transport stream of the same encode, FFmpeg and GStreamer
// decode every frame without an error, and the tests' buffer model finds MB
// within its size, EB within the level's or the HRD's CPB and no unit late,
// alone and beside an audio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/avc_ts_reader.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;

struct Fixture {
    const char* name;
    // EB and Rx by hand: cpbBrNalFactor x MaxCPB and 1.2 x cpbBrNalFactor x
    // MaxBR of the level (H.264 Tables ), or the HRD's CpbSize and
    // 1.2 x BitRate.
    double ebBytes;
    double rxBytesPerSecond;
    // MB and its leak by hand, in 1200-bit units of the level whatever the
    // profile: (0.004 + 1/750) x max(1200 x MaxBR, 2 Mbit/s) plus 1200 x
    // MaxCPB less the stream's CPB where that is more; Rbx = 1200 x MaxBR.
    double mbBytes;
    double rbxBytesPerSecond;
    bool delimiters;  // the input has its own
};

constexpr double kMbShare = 0.004 + 1.0 / 750.0;

const Fixture kFixtures[] = {
    // High at level 3.1: MaxCPB 14000, MaxBR 14000, factor 1500.
    {"avc_720p25_high_pyramid", 14000.0 * 1500 / 8, 1.2 * 14000 * 1500 / 8,
     kMbShare * 14000 * 1200 / 8, 14000.0 * 1200 / 8, true},
    // High at level 4.0: MaxCPB 25000, MaxBR 20000.
    {"avc_1080i2997_interlaced", 25000.0 * 1500 / 8, 1.2 * 20000 * 1500 / 8,
     kMbShare * 20000 * 1200 / 8, 20000.0 * 1200 / 8, false},
    // Constrained Baseline at level 3.0: 10000 and 10000, factor 1200.
    {"avc_576p25_baseline", 10000.0 * 1200 / 8, 1.2 * 10000 * 1200 / 8,
     kMbShare * 10000 * 1200 / 8, 10000.0 * 1200 / 8, false},
    // Main at level 3.2 (MaxCPB and MaxBR 20000) with a NAL HRD of 1.2
    // Mbit/s and a 1.2 Mbit CPB: MB also holds the rest of the level's CPB.
    {"avc_720p5994_main_hrd", 1200000.0 / 8, 1.2 * 1200000 / 8,
     (kMbShare * 20000 * 1200 + 20000.0 * 1200 - 1200000) / 8, 20000.0 * 1200 / 8, false},
    // High 10 at level 4.0: factor 3600.
    {"avc_1080p23976_high10", 25000.0 * 3600 / 8, 1.2 * 20000 * 3600 / 8,
     kMbShare * 20000 * 1200 / 8, 20000.0 * 1200 / 8, false},
    // Main at level 1.3: 2000 and 768, factor 1200; MB from the 2 Mbit/s floor.
    {"avc_352p25_pic_timing", 2000.0 * 1200 / 8, 1.2 * 768 * 1200 / 8, kMbShare * 2000000 / 8,
     768.0 * 1200 / 8, false},
};

std::string fixture(const std::string& name, const char* extension)
{
    return testsupport::dataPath("h264/" + name + extension);
}

struct Mux {
    int exitCode = -1;
    std::string console;
    std::vector<std::uint8_t> ts;
};

Mux runQuarvel(const TempDir& dir, const std::string& videoKeys, const std::string& extra = "",
               const std::string& transportKeys = "")
{
    const std::string config = "Transport*\nFile = out.ts\n" + transportKeys +
                               "\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n" + videoKeys +
                               "PID = 0x101\n" + extra;
    testsupport::writeFile(dir.file("job.cfg"), config);
    const auto run = runCommand(shellQuote(QUARVEL_BIN) + " job.cfg", dir.path().string());
    Mux m;
    m.exitCode = run.exitCode;
    m.console = run.output;
    if (std::filesystem::exists(dir.file("out.ts")))
        m.ts = testsupport::readBytes(dir.file("out.ts"));
    return m;
}

std::string decodeErrors(const std::string& file)
{
    const auto run = runCommand("ffmpeg -nostdin -hide_banner -v error -i " + shellQuote(file) +
                                " -f null - 2>&1");
    return run.exitCode == 0 ? run.output : "exit " + std::to_string(run.exitCode) + run.output;
}

int decodedFrames(const std::string& file)
{
    const auto run = runCommand("ffprobe -v error -count_frames -select_streams v "
                                "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                shellQuote(file));
    return std::atoi(run.output.c_str());
}

void expectSameTiming(const testsupport::AvcPid& ours, const testsupport::AvcPid& encoder)
{
    ASSERT_EQ(ours.units.size(), encoder.units.size());
    for (std::size_t i = 0; i < ours.units.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const auto& a = ours.units[i];
        const auto& b = encoder.units[i];
        EXPECT_NEAR(a.pts - a.dts, b.pts - b.dts, 1);
        if (i > 0) {
            EXPECT_NEAR(a.dts - ours.units[i - 1].dts, b.dts - encoder.units[i - 1].dts, 1);
        }
    }
    // No drift: the whole run of decoding times spans the same time.
    EXPECT_NEAR(ours.units.back().dts - ours.units.front().dts,
                encoder.units.back().dts - encoder.units.front().dts, 1);
}

TEST(H264Fixtures, PayloadTimingDecodingAndBuffersMatchTheEncoder)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        const Mux m = runQuarvel(dir, "File = " + fixture(f.name, ".h264") + "\n");
        ASSERT_EQ(m.exitCode, 0) << m.console;
        EXPECT_NE(m.console.find("0 errors, 0 warnings"), std::string::npos) << m.console;

        const auto ours = testsupport::readAvcPid(m.ts, 0x101);
        const auto input = testsupport::readBytes(fixture(f.name, ".h264"));
        // Byte-exact payload: the same NAL units, and a delimiter opening every unit.
        EXPECT_EQ(testsupport::nalUnitsOf(ours.es, true), testsupport::nalUnitsOf(input, true));
        const auto carried = testsupport::nalUnitsOf(ours.es, false);
        int delimiters = 0;
        for (const auto& u : carried)
            delimiters += (u[0] & 0x1F) == 9;
        EXPECT_EQ(static_cast<std::size_t>(delimiters), ours.units.size());
        EXPECT_EQ(carried.front()[0] & 0x1F, 9);

        const auto reference = testsupport::readBytes(fixture(f.name, ".ts"));
        const auto encoder =
            testsupport::readAvcPid(reference, testsupport::findPesPid(reference, 0xE0));
        expectSameTiming(ours, encoder);
        EXPECT_TRUE(ours.units.front().randomAccess);

        EXPECT_EQ(decodeErrors(dir.file("out.ts")), "");
        EXPECT_EQ(decodedFrames(dir.file("out.ts")), decodedFrames(fixture(f.name, ".ts")));

        const auto buffers =
            testsupport::checkAvcBuffers(ours, f.rxBytesPerSecond, f.rbxBytesPerSecond);
        EXPECT_LE(buffers.largestTb, 512.0);
        EXPECT_LE(buffers.largestMb, f.mbBytes);
        EXPECT_LE(buffers.largestEb, f.ebBytes);
        EXPECT_EQ(buffers.lateUnits, 0) << buffers.firstLate;
    }
}

// GStreamer as a second decoder: its demultiplexer, parser and decoder take
// each output without a warning or an error and hand on every picture.
TEST(H264Fixtures, GStreamerPlaysEveryOutput)
{
    if (runCommand("command -v gst-launch-1.0 > /dev/null && gst-inspect-1.0 avdec_h264 > /dev/null "
                   "2>&1 && gst-inspect-1.0 tsdemux > /dev/null 2>&1")
            .exitCode != 0)
        GTEST_SKIP() << "gst-launch-1.0 with tsdemux and avdec_h264 is not installed";
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        const Mux m = runQuarvel(dir, "File = " + fixture(f.name, ".h264") + "\n");
        ASSERT_EQ(m.exitCode, 0) << m.console;
        const auto run = runCommand(
            "gst-launch-1.0 -v filesrc location=" + shellQuote(dir.file("out.ts")) +
            " ! tsdemux ! h264parse ! avdec_h264 ! fakesink silent=false < /dev/null 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
        int pictures = 0;
        for (std::size_t at = run.output.find("last-message = chain"); at != std::string::npos;
             at = run.output.find("last-message = chain", at + 1))
            ++pictures;
        EXPECT_EQ(pictures, decodedFrames(fixture(f.name, ".ts")));
    }
}

// Beside an audio, at a fixed transport rate barely above the components,
// and split into files: the audio starts with the first picture's PTS and
// the video keeps its timing and buffers.
TEST(H264Fixtures, BesideAudioAtATightRate)
{
    const Fixture& f = kFixtures[3];  // the HRD stream: its CPB is the smallest
    TempDir dir;
    const std::string audio = "\nAudio1$\nFile = " + testsupport::dataPath("audio/ac3_48k_448k.ac3") +
                              "\nPID = 0x102\n";
    const Mux m = runQuarvel(dir, "File = " + fixture(f.name, ".h264") + "\n", audio,
                             "Rate = 2400000\n");
    ASSERT_EQ(m.exitCode, 0) << m.console;
    const auto ours = testsupport::readAvcPid(m.ts, 0x101);
    const auto reference = testsupport::readBytes(fixture(f.name, ".ts"));
    expectSameTiming(ours, testsupport::readAvcPid(reference, testsupport::findPesPid(reference, 0xE0)));
    const auto buffers =
        testsupport::checkAvcBuffers(ours, f.rxBytesPerSecond, f.rbxBytesPerSecond);
    EXPECT_LE(buffers.largestMb, f.mbBytes);
    EXPECT_LE(buffers.largestEb, f.ebBytes);
    EXPECT_EQ(buffers.lateUnits, 0) << buffers.firstLate;

    // The first audio PTS is the first displayed picture's.
    std::int64_t firstDisplay = ours.units.front().pts;
    for (const auto& u : ours.units)
        firstDisplay = std::min(firstDisplay, u.pts);
    const int audioPid = testsupport::findPesPid(m.ts, 0xBD);
    ASSERT_GT(audioPid, 0);
    const auto audioUnits = testsupport::readAvcPid(m.ts, audioPid);
    ASSERT_FALSE(audioUnits.units.empty());
    EXPECT_NEAR(audioUnits.units.front().pts, firstDisplay, 1);
    EXPECT_EQ(decodeErrors(dir.file("out.ts")), "");
}

// A transport rate far below the stream's: the engine warns of each late
// unit, and the tests' model finds as many.
TEST(H264Fixtures, ATooLowRateIsWarnedOfUnitByUnit)
{
    const Fixture& f = kFixtures[3];
    TempDir dir;
    const Mux m = runQuarvel(dir, "File = " + fixture(f.name, ".h264") + "\n", "", "Rate = 700000\n");
    EXPECT_NE(m.exitCode, 0);  // warnings were counted
    ASSERT_FALSE(m.ts.empty()) << m.console;
    EXPECT_NE(m.console.find("Components exceed configured transport rate"), std::string::npos);
    std::size_t warned = 0;
    for (std::size_t at = m.console.find("Video decoder underflow"); at != std::string::npos;
         at = m.console.find("Video decoder underflow", at + 1))
        ++warned;
    const auto buffers =
        testsupport::checkAvcBuffers(testsupport::readAvcPid(m.ts, 0x101), f.rxBytesPerSecond,
                                     f.rbxBytesPerSecond);
    EXPECT_GT(buffers.lateUnits, 10);
    EXPECT_EQ(warned, static_cast<std::size_t>(buffers.lateUnits));
}

// A list of two H.264 files continues as one stream; the FrameRate key
// overrides timing_info with a warning.
TEST(H264Fixtures, FileListsAndTheFrameRateKey)
{
    // The second file's decoding times go on from the first's; the stream
    // with buffering-period SEI starts its removal delays again at the second
    // file, which must not take its pictures back in time.
    const struct {
        const char* name;
        double step;  // 90 kHz ticks per picture
    } lists[] = {
        {"avc_576p25_baseline", 3600.0},
        {"avc_720p5994_main_hrd", 1501.5},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        const std::string listed = fixture(l.name, ".h264");
        TempDir single;
        const std::size_t pictures =
            testsupport::readAvcPid(runQuarvel(single, "File = " + listed + "\n").ts, 0x101).units.size();
        TempDir dir;
        const Mux m = runQuarvel(dir, "File1 = " + listed + "\nFile2 = " + listed + "\n");
        ASSERT_EQ(m.exitCode, 0) << m.console;
        const auto input = testsupport::readBytes(listed);
        auto twice = testsupport::nalUnitsOf(input, true);
        const auto once = twice;
        twice.insert(twice.end(), once.begin(), once.end());
        const auto ours = testsupport::readAvcPid(m.ts, 0x101);
        ASSERT_EQ(ours.units.size(), 2 * pictures);
        for (std::size_t i = 1; i < ours.units.size(); ++i)
            EXPECT_NEAR(ours.units[i].dts - ours.units[i - 1].dts, l.step, 0.5) << i;
        EXPECT_EQ(testsupport::nalUnitsOf(ours.es, true), twice);
        EXPECT_EQ(decodeErrors(dir.file("out.ts")), "");
    }
    const std::string file = fixture("avc_576p25_baseline", ".h264");
    {
        TempDir dir;
        const Mux m = runQuarvel(dir, "File = " + file + "\nFrameRate = 30000/1001\n");
        EXPECT_NE(m.console.find("Video FrameRate differs from the stream's timing information; "
                                 "FrameRate used"),
                  std::string::npos)
            << m.console;
        const auto ours = testsupport::readAvcPid(m.ts, 0x101);
        ASSERT_EQ(ours.units.size(), 50u);
        // 3003 ticks of 90 kHz per picture, without drift over the run.
        EXPECT_NEAR(ours.units.back().dts - ours.units.front().dts, 49 * 3003, 1);
    }
}

// Pictures of more than 1 MB after two small ones: whatever the input ring
// holds once the job runs, each of them arrives whole, the PID carries every
// input byte, and the buffers stay within the 10 Mbit CPB.
TEST(H264Fixtures, UnitsLargerThanTheWindowArriveWhole)
{
    const std::string file = fixture("avc_720p1_large_units", ".h264");
    TempDir dir;
    const Mux m = runQuarvel(dir, "File = " + file + "\n", "", "Rate = 12000000\n");
    ASSERT_FALSE(m.ts.empty()) << m.console;
    EXPECT_EQ(m.console.find("Fatal"), std::string::npos) << m.console;
    const auto ours = testsupport::readAvcPid(m.ts, 0x101);
    ASSERT_EQ(ours.units.size(), 5u);
    EXPECT_EQ(testsupport::nalUnitsOf(ours.es, true),
              testsupport::nalUnitsOf(testsupport::readBytes(file), true));
    // Level 3.1 High beside the HRD's 10 Mbit CPB, as in the table above.
    const auto buffers = testsupport::checkAvcBuffers(ours, 1.2 * 10000000 / 8, 14000.0 * 1200 / 8);
    EXPECT_LE(buffers.largestTb, 512.0);
    EXPECT_LE(buffers.largestEb, 10000000.0 / 8);
    EXPECT_EQ(decodeErrors(dir.file("out.ts")), "");
}

}  // namespace
