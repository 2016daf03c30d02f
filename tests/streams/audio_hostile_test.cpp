// Hostile audio input: half-copied files, files spliced in mid-frame and files
// that are not audio at all. Each job must end with its designed events (or
// none), within a bounded number of loop iterations per packet, and whatever
// reaches the output must be the input's own bytes, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mux/events.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"
#include "tests/support/job_runner.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

constexpr int kAudioPid = 0x110;

// A node gives up its slot at most a few times at one packet time; a spinning
// loop passes this at once.
constexpr int kIterationsPerPacket = 16;

// The spin watch: the progress hook stops a run that spins, so a fault
// shows as a failed check instead of a hang.
struct SpinWatch {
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
        w.stopped = w.worst > kIterationsPerPacket;
        return w.stopped ? 1 : 0;
    }
};

// One job's events, collected output and spin watch.
struct HostileRun : SpinWatch {
    std::vector<testsupport::LoggedEvent> events;
    Bytes ts;
    bool created = false;
    long result = 0;

    std::string codes() const { return testsupport::eventCodes(events); }
};

// One audio stream at 2 Mbit/s, to the end of its input.
HostileRun runAudioJob(const std::string& file)
{
    HostileRun r;
    auto transport = newTransportParams();
    transport->Rate = 2000000;
    AudioParams& audio = *addAudioParams(*newProgramParams(*transport));
    audio.PID = kAudioPid;
    audio.inputFiles = {file};
    SpinWatch& spin = r;
    testsupport::JobRun run =
        testsupport::runJob(*transport, {}, {.progress = &SpinWatch::hook, .progressUserData = &spin});
    r.events = std::move(run.events);
    r.ts = std::move(run.output);
    r.created = run.created;
    r.result = run.runResult;
    freeConfig(std::move(transport));
    return r;
}

// The audio PID read back with a reader of the test's own: the carried bytes,
// and whether every PES_packet_length matched the bytes that followed it and
// every continuity_counter stepped by one.
struct Carried {
    Bytes es;
    int pesPackets = 0;
    int pesLengthMismatches = 0;
    int continuityErrors = 0;
};

Carried readAudioPid(const Bytes& ts)
{
    Carried c;
    long declared = -1;  // PES bytes after PES_packet_length, as declared
    long seen = 0;
    int lastCc = -1;
    auto closePes = [&] {
        if (declared >= 0 && declared != seen)
            ++c.pesLengthMismatches;
    };
    for (std::size_t at = 0; at + kPacketSize <= ts.size(); at += kPacketSize) {
        const std::uint8_t* p = ts.data() + at;
        if ((((p[1] & 0x1F) << 8) | p[2]) != kAudioPid || !(p[3] & 0x10))
            continue;
        const int cc = p[3] & 0x0F;
        if (lastCc >= 0 && cc != ((lastCc + 1) & 0x0F))
            ++c.continuityErrors;
        lastCc = cc;
        std::size_t start = (p[3] & 0x20) ? 5 + p[4] : 4;
        if (p[1] & 0x40) {
            closePes();
            ++c.pesPackets;
            declared = (p[start + 4] << 8) | p[start + 5];
            seen = static_cast<long>(kPacketSize - start) - 6;  // the length counts from byte 6
            start += 9 + p[start + 8];
        } else {
            seen += static_cast<long>(kPacketSize - start);
        }
        c.es.insert(c.es.end(), p + start, p + kPacketSize);
    }
    closePes();
    return c;
}

Bytes fixture(const std::string& name)
{
    return testsupport::readBytes(testsupport::dataPath("audio/" + name));
}

Bytes prefix(const Bytes& b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string writeInput(const TempDir& dir, const Bytes& bytes)
{
    const std::string path = dir.file("input.es");
    testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

struct Expected {
    int fatal;
    int code;
    const char* message;
};

struct HostileCase {
    const char* name;
    Bytes input;
    bool created;  // muxCreate gives a context
    std::vector<Expected> events;
    std::size_t carriedBytes;  // from the input's first byte
};

constexpr std::size_t kAc3Frame448 = 1792;  // ac3_48k_448k.ac3, 48 kHz at 448 kbit/s
constexpr std::size_t kDtsFrame = 428;      // dts_48k_320k_long.dts

TEST(AudioHostileTest, HostileFilesEndWithTheirDesignedEvents)
{
    const Bytes ac3 = fixture("ac3_48k_448k.ac3");
    const Bytes ac3Other = fixture("ac3_48k_192k.ac3");
    const Bytes dts = fixture("dts_48k_320k_long.dts");
    const HostileCase cases[] = {
        // A copy that stopped in mid-frame: the partial frame still goes out whole
        // as far as it is there, in PES packets whose lengths are exact.
        {"AC-3 cut in mid-frame", prefix(ac3, 5 * kAc3Frame448 + 1000), true, {},
         5 * kAc3Frame448 + 1000},
        {"DTS cut in mid-frame", prefix(dts, 7 * kDtsFrame + 300), true, {}, 7 * kDtsFrame + 300},
        // A copy that stopped inside a header: the bytes after the last
        // complete header are sent in a last PES packet without time stamps.
        {"AC-3 cut in a header", prefix(ac3, 5 * kAc3Frame448 + 3), true, {}, 5 * kAc3Frame448 + 3},
        // Two files spliced in mid-frame: the next frame is not where the
        // last header said, found while the stream is set up.
        {"AC-3 spliced in mid-frame",
         concat(prefix(ac3, 5 * kAc3Frame448 + 1000), ac3Other),
         false,
         {{1, 13, "Audio lost sync in input file.  Saw 0x"}},
         0},
        // Not audio at all.
        {"an MPEG-2 video",
         testsupport::readBytes(testsupport::dataPath("video/mpeg2_25_ibbp.m2v")),
         false,
         {{1, 19, "Audio never acquired.\n"}},
         0},
        {"an empty file", {}, false, {{1, 19, "Audio never acquired.\n"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const HostileRun r = runAudioJob(writeInput(dir, c.input));
        EXPECT_FALSE(r.stopped) << "the loop spun at packet " << r.lastPackets;
        ASSERT_EQ(r.created, c.created) << r.codes();
        if (c.created) {
            EXPECT_EQ(r.result, 2000000) << r.codes();  // a normal end
        }
        ASSERT_EQ(r.events.size(), c.events.size()) << r.codes();
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.events[i].fatal, c.events[i].fatal);
            EXPECT_EQ(r.events[i].code, c.events[i].code);
            EXPECT_NE(r.events[i].text.find(c.events[i].message), std::string::npos)
                << r.events[i].text;
        }
        const Carried carried = readAudioPid(r.ts);
        EXPECT_TRUE(carried.es == prefix(c.input, c.carriedBytes));
        EXPECT_EQ(carried.es.size(), c.carriedBytes);
        EXPECT_EQ(carried.pesLengthMismatches, 0);
        EXPECT_EQ(carried.continuityErrors, 0);
        if (c.carriedBytes > 0) {
            EXPECT_GT(carried.pesPackets, 1);
        }
    }
}

}  // namespace
