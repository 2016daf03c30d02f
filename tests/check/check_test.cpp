// The transport stream check on streams the built quarvel writes: each fault
// injected by a small byte editor is found with its PID, packet and kind, the
// untouched streams and every fixture job pass, and FFmpeg's outputs are
// judged as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "check/ts_check.h"
#include "console/probe/check_command.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

constexpr int kVideoPid = 0x101;
constexpr int kAudioPid = 0x102;

std::string faultList(const CheckReport& r)
{
    std::string s;
    for (const Fault& f : r.faults)
        s += std::string(faultKindName(f.kind)) + " " + f.buffer + " pid " + std::to_string(f.pid) +
             " packet " + std::to_string(f.firstPacket) + " x" + std::to_string(f.count) + ": " +
             f.detail + "\n";
    return s.empty() ? r.error : s;
}

CheckReport check(const std::string& file, Ac3Buffer ac3 = Ac3Buffer::Atsc)
{
    CheckOptions options;
    options.file = file;
    options.ac3Buffer = ac3;
    return checkTransportStream(options);
}

// Runs the built quarvel on a job whose output is out.ts in the directory.
std::string mux(const TempDir& dir, const std::string& rate, const std::string& body,
                const std::string& transport = "", const std::string& name = "out.ts")
{
    const std::string config = "Transport*\nFile = " + dir.file(name) + "\nRate = " + rate + "\n" +
                               transport + "\n" + body;
    testsupport::writeFile(dir.file("job.cfg"), config);
    const auto r = testsupport::runCommand(testsupport::shellQuote(QUARVEL_BIN) + " job.cfg",
                                           dir.path().string());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir.file(name);
}

std::string video(const std::string& file, const std::string& extra = "")
{
    return "Video1$\nFile = " + testsupport::dataPath("video/" + file) + "\nPID = 0x101\n" + extra +
           "\n";
}

std::string audio(const std::string& file, const std::string& extra = "")
{
    return "Audio1$\nFile = " + testsupport::dataPath("audio/" + file) + "\nPID = 0x102\n" + extra +
           "\n";
}

// ---- A small byte editor for transport packets ----

class TsEdit {
public:
    explicit TsEdit(const std::string& file) : bytes_(testsupport::readBytes(file)) {}
    std::size_t count() const { return bytes_.size() / 188; }
    std::uint8_t* packet(std::size_t i) { return bytes_.data() + 188 * i; }
    int pid(std::size_t i) { return ((packet(i)[1] & 0x1F) << 8) | packet(i)[2]; }
    bool start(std::size_t i) { return packet(i)[1] & 0x40; }
    bool hasPcr(std::size_t i)
    {
        const std::uint8_t* p = packet(i);
        return (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10);
    }
    std::uint8_t* payload(std::size_t i)
    {
        std::uint8_t* p = packet(i);
        return (p[3] & 0x20) ? p + 5 + p[4] : p + 4;
    }
    std::vector<std::size_t> where(const std::function<bool(std::size_t)>& test)
    {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < count(); ++i)
            if (test(i))
                found.push_back(i);
        return found;
    }
    std::vector<std::size_t> pesStarts(int wanted)
    {
        return where([&](std::size_t i) { return pid(i) == wanted && start(i); });
    }
    // Adds delta (90 kHz) to the PTS and DTS of a PES header at a packet.
    void shiftStamps(std::size_t i, std::int64_t delta)
    {
        std::uint8_t* h = payload(i);
        const int flags = h[7] >> 6;
        if (flags & 2)
            writeStamp(h + 9, readStamp(h + 9) + delta);
        if (flags == 3)
            writeStamp(h + 14, readStamp(h + 14) + delta);
    }
    static std::int64_t readStamp(const std::uint8_t* b)
    {
        return (static_cast<std::int64_t>((b[0] >> 1) & 7) << 30) | (b[1] << 22) |
               ((b[2] >> 1) << 15) | (b[3] << 7) | (b[4] >> 1);
    }
    static void writeStamp(std::uint8_t* b, std::int64_t v)
    {
        v &= (std::int64_t{1} << 33) - 1;
        b[0] = static_cast<std::uint8_t>((b[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
        b[1] = static_cast<std::uint8_t>(v >> 22);
        b[2] = static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 1);
        b[3] = static_cast<std::uint8_t>(v >> 7);
        b[4] = static_cast<std::uint8_t>(((v << 1) & 0xFE) | 1);
    }
    void addToPcr(std::size_t i, std::int64_t ticks)
    {
        std::uint8_t* p = packet(i);
        std::int64_t base = (static_cast<std::int64_t>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) |
                            (p[9] << 1) | (p[10] >> 7);
        std::int64_t ext = ((p[10] & 1) << 8) | p[11];
        std::int64_t v = base * 300 + ext + ticks;
        base = v / 300;
        ext = v % 300;
        p[6] = static_cast<std::uint8_t>(base >> 25);
        p[7] = static_cast<std::uint8_t>(base >> 17);
        p[8] = static_cast<std::uint8_t>(base >> 9);
        p[9] = static_cast<std::uint8_t>(base >> 1);
        p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
        p[11] = static_cast<std::uint8_t>(ext);
    }
    void dropPcr(std::size_t i)
    {
        std::uint8_t* p = packet(i);
        p[5] &= ~0x10;
        std::fill(p + 6, p + 12, 0xFF);  // the PCR's bytes become stuffing
    }
    // Makes packet i a null packet; the PID's later counters close the gap.
    void toNull(std::size_t i)
    {
        const int was = pid(i);
        std::uint8_t* p = packet(i);
        p[1] = 0x1F;
        p[2] = 0xFF;
        p[3] = 0x10;
        for (std::size_t k = i + 1; k < count(); ++k)
            if (pid(k) == was && (packet(k)[3] & 0x10))
                packet(k)[3] = static_cast<std::uint8_t>((packet(k)[3] & 0xF0) | ((packet(k)[3] + 15) & 0x0F));
    }
    std::string save(const TempDir& dir, const std::string& name)
    {
        testsupport::writeFile(dir.file(name), std::string(bytes_.begin(), bytes_.end()));
        return dir.file(name);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// ---- The fault table ----

struct FaultCase {
    const char* name;
    bool lowLevelVideo;  // the video whose sequence extension says Main profile at Low level
    // Injects the fault; returns the packet where it must be reported.
    std::function<std::size_t(TsEdit&)> inject;
    FaultKind kind;
    int pid;
    const char* buffer;
    bool atOrAfter;  // a buffer fills up some packets after the edit
};

// Four seconds of mpeg2_25_ibbp.m2v with profile_and_level_indication 0x4A:
// Main profile at Low level, whose decoder holds far less than Main level's.
std::string lowLevelVideo(const TempDir& dir)
{
    std::string es = testsupport::readFile(testsupport::dataPath("video/mpeg2_25_ibbp.m2v"));
    for (std::size_t at = es.find(std::string("\0\0\1\xB5", 4)); at != std::string::npos;
         at = es.find(std::string("\0\0\1\xB5", 4), at + 4)) {
        if ((static_cast<unsigned char>(es[at + 4]) >> 4) == 1) {  // sequence_extension
            es[at + 4] = static_cast<char>((es[at + 4] & 0xF0) | 0x04);
            es[at + 5] = static_cast<char>((es[at + 5] & 0x0F) | 0xA0);
        }
    }
    testsupport::writeFile(dir.file("low.m2v"), es + es + es + es);
    return dir.file("low.m2v");
}

TEST(CheckFaults, EachInjectedFaultIsFoundWithItsPidPacketAndKind)
{
    TempDir dir;
    const std::string base =
        mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_25_ibbp.m2v") +
                                audio("mp2_48k_192k.mp2"),
            "", "base.ts");
    const std::string lowVideo = lowLevelVideo(dir);
    const std::string low = mux(dir, "1000000",
                                "Program1*\nPMTPID = 0x100\n\nVideo1$\nFile = " + lowVideo +
                                    "\nPID = 0x101\n",
                                "", "low.ts");
    for (const std::string& clean : {base, low}) {
        const CheckReport r = check(clean);
        EXPECT_EQ(r.status, 0) << clean << "\n" << faultList(r);
    }

    const FaultCase cases[] = {
        {"a continuity counter gap", false,
         [](TsEdit& ts) {
             const auto v = ts.where([&](std::size_t i) { return ts.pid(i) == kVideoPid; });
             for (std::size_t k = 200; k < v.size(); ++k) {
                 std::uint8_t* p = ts.packet(v[k]);
                 p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | ((p[3] + 1) & 0x0F));
             }
             return v[200];
         },
         FaultKind::Continuity, kVideoPid, "", false},
        {"a late PCR", false,
         [](TsEdit& ts) {
             const auto pcr = ts.where([&](std::size_t i) { return ts.hasPcr(i); });
             ts.dropPcr(pcr[5]);  // 90 ms apart: the next one comes 180 ms after the last
             return pcr[6];
         },
         FaultKind::PcrInterval, kVideoPid, "", false},
        {"a PCR 1 us off its line", false,
         [](TsEdit& ts) {
             const auto pcr = ts.where([&](std::size_t i) { return ts.hasPcr(i); });
             ts.addToPcr(pcr[8], 27);
             return pcr[8];
         },
         FaultKind::PcrAccuracy, kVideoPid, "", false},
        {"a PAT gap of 600 ms", false,
         [](TsEdit& ts) {
             const auto pat = ts.where([&](std::size_t i) { return ts.pid(i) == 0; });
             for (std::size_t k = 3; k < 8; ++k)  // five of the PATs sent every 100 ms
                 ts.toNull(pat[k]);
             return pat[8];
         },
         FaultKind::PatInterval, 0, "", false},
        {"a video buffer overflow: pictures sent 1.5 s before their time", true,
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kVideoPid);
             for (std::size_t k = 6; k < pes.size(); ++k)
                 ts.shiftStamps(pes[k], 135000);
             return pes[6];
         },
         FaultKind::BufferOverflow, kVideoPid, "MB", true},
        {"an audio buffer overflow: frames sent 0.3 s before their time", false,
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kAudioPid);
             for (std::size_t k = 2; k < pes.size(); ++k)
                 ts.shiftStamps(pes[k], 27000);
             return pes[2];
         },
         FaultKind::BufferOverflow, kAudioPid, "B", true},
        {"a DTS out of order", false,
         [](TsEdit& ts) {
             // Two B pictures in a row carry their decoding time as PTS: swap them.
             const auto pes = ts.pesStarts(kVideoPid);
             for (std::size_t k = 1; k < pes.size(); ++k) {
                 std::uint8_t* a = ts.payload(pes[k - 1]);
                 std::uint8_t* b = ts.payload(pes[k]);
                 if ((a[7] >> 6) == 2 && (b[7] >> 6) == 2) {
                     const auto first = TsEdit::readStamp(a + 9);
                     TsEdit::writeStamp(a + 9, TsEdit::readStamp(b + 9));
                     TsEdit::writeStamp(b + 9, first);
                     return pes[k];
                 }
             }
             return std::size_t{0};
         },
         FaultKind::DtsOrder, kVideoPid, "", false},
        {"a PES length that lies", false,
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kAudioPid);
             std::uint8_t* h = ts.payload(pes[6]);
             const int length = ((h[4] << 8) | h[5]) + 10;
             h[4] = static_cast<std::uint8_t>(length >> 8);
             h[5] = static_cast<std::uint8_t>(length);
             return pes[6];
         },
         FaultKind::PesLength, kAudioPid, "", false},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TsEdit ts(c.lowLevelVideo ? low : base);
        const std::size_t at = c.inject(ts);
        ASSERT_GT(at, 0u);
        const CheckReport r = check(ts.save(dir, "fault.ts"));
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.faults.empty());
        const Fault& f = r.faults.front();  // the first fault the stream shows
        EXPECT_EQ(f.kind, c.kind) << faultList(r);
        EXPECT_EQ(f.pid, c.pid) << faultList(r);
        EXPECT_EQ(f.buffer, c.buffer) << faultList(r);
        if (c.atOrAfter)
            EXPECT_GE(f.firstPacket, static_cast<std::int64_t>(at)) << faultList(r);
        else
            EXPECT_EQ(f.firstPacket, static_cast<std::int64_t>(at)) << faultList(r);
        EXPECT_GE(f.firstTime, 0.0);
    }
}

TEST(CheckFaults, PacketAndSectionDamageIsFound)
{
    TempDir dir;
    const std::string base =
        mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_25_ip.m2v"), "", "base.ts");
    struct Case {
        const char* name;
        std::function<std::size_t(TsEdit&)> inject;
        FaultKind kind;
        int pid;
    };
    const Case cases[] = {
        {"a lost sync byte",
         [](TsEdit& ts) {
             ts.packet(40)[0] = 0x00;
             return std::size_t{40};
         },
         FaultKind::SyncLoss, -1},
        {"transport_error_indicator",
         [](TsEdit& ts) {
             const auto v = ts.where([&](std::size_t i) { return ts.pid(i) == kVideoPid; });
             ts.packet(v[30])[1] |= 0x80;
             return v[30];
         },
         FaultKind::TransportError, kVideoPid},
        {"a PMT CRC",
         [](TsEdit& ts) {
             const auto pmt = ts.where([&](std::size_t i) { return ts.pid(i) == 0x100; });
             ts.payload(pmt[2])[1 + 12] ^= 0x01;  // a byte of the program's descriptors or streams
             return pmt[2];
         },
         FaultKind::SectionCrc, 0x100},
        {"a PID no table names",
         [](TsEdit& ts) {
             const auto nulls = ts.where([&](std::size_t i) { return ts.pid(i) == 0x1FFF; });
             ts.packet(nulls[3])[1] = 0x02;  // PID 0x2FF
             ts.packet(nulls[3])[2] = 0xFF;
             return nulls[3];
         },
         FaultKind::PidNotInPmt, 0x2FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsEdit ts(base);
        const std::size_t at = c.inject(ts);
        const CheckReport r = check(ts.save(dir, "fault.ts"));
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.faults.empty());
        EXPECT_EQ(r.faults.front().kind, c.kind) << faultList(r);
        EXPECT_EQ(r.faults.front().pid, c.pid) << faultList(r);
        EXPECT_EQ(r.faults.front().firstPacket, static_cast<std::int64_t>(at)) << faultList(r);
    }
}

// ---- Whole jobs ----

// A file of 204-byte packets is checked as its 188-byte twin: the 16 bytes
// after each packet are passed over, not taken for lost sync.
TEST(CheckPackets, TwoHundredFourByteFileGivesItsTwinsReport)
{
    const CheckReport plain = check(testsupport::dataPath("identify/ts_m2v_mp2.ts"));
    const CheckReport padded = check(testsupport::dataPath("identify/ts_m2v_mp2_204.ts"));
    ASSERT_EQ(plain.status, 1) << faultList(plain);
    EXPECT_EQ(plain.packetSize, 188);
    EXPECT_EQ(padded.packetSize, 204);
    EXPECT_EQ(padded.status, plain.status);
    EXPECT_EQ(padded.packets, plain.packets);
    EXPECT_EQ(padded.bytes, plain.packets * 204);
    EXPECT_EQ(faultList(padded), faultList(plain));
    EXPECT_EQ(padded.transportRate, plain.transportRate);
}

TEST(CheckJobs, EveryFixtureJobPasses)
{
    const std::string pmt = "Program1*\nPMTPID = 0x100\n";
    const std::string hdv = testsupport::dataPath("hdv/");
    struct Job {
        const char* name;
        const char* rate;
        std::string body;
        std::string transport = "";
        Ac3Buffer ac3 = Ac3Buffer::Atsc;
    };
    const std::vector<Job> jobs = {
        {"MPEG-2 25 Hz IBBP", "1000000", pmt + "\n" + video("mpeg2_25_ibbp.m2v")},
        {"MPEG-2 29.97 Hz IP", "1000000", pmt + "\n" + video("mpeg2_2997_ip.m2v")},
        {"MPEG-2 interlaced, QuadByte", "1000000",
         pmt + "\n" + video("mpeg2_interlaced.m2v", "QuadByte = yes\n")},
        {"MPEG-2 1440x1080", "8000000", pmt + "\n" + video("mpeg2_1440.m2v")},
        {"MPEG-1 IBBP", "1000000", pmt + "\n" + video("mpeg1_ibbp.m1v")},
        {"MPEG-1 IP", "1000000", pmt + "\n" + video("mpeg1_ip.m1v")},
        {"PESnau 3", "1000000", pmt + "\n" + video("mpeg2_25_ibbp.m2v", "PESnau = 3\n")},
        {"aligned, NoEmptyAF", "1000000", pmt + "\n" + video("mpeg2_25_ibbp.m2v", "PESalign = yes\n"),
         "NoEmptyAF = yes\n"},
        {"PCR on every PES, RAI", "1000000",
         pmt + "PCRPES = yes\n\n" + video("mpeg2_2997_ibbp.m2v", "RAI = yes\n")},
        {"PCR-only PID, 40 ms", "1000000", pmt + "PCRPID = 0x1ff\nPCRper = 40\n\n" +
                                               video("mpeg2_25_ibbp.m2v")},
        {"MPEG audio Layer II", "1000000", pmt + "\n" + video("mpeg2_25_ibbp.m2v") + audio("mp2_48k_192k.mp2")},
        {"MPEG audio 44.1 kHz aligned", "1000000",
         pmt + "\n" + video("mpeg2_25_ip.m2v") + audio("mp2_44k_128k.mp2", "PESalign = yes\n")},
        {"Layer III", "1000000", pmt + "\n" + video("mpeg2_25_ibbp.m2v") + audio("mp3_48k_128k.mp3")},
        {"AAC", "1000000", pmt + "\n" + video("mpeg2_25_ibbp.m2v") + audio("aac_48k_128k.aac")},
        {"AC-3, ATSC buffer", "2000000",
         pmt + "\n" + video("mpeg2_interlaced.m2v", "PESalign = yes\nRAI = yes\n") +
             audio("ac3_48k_448k.ac3", "ATSCbuf = yes\n")},
        {"AC-3, DVB buffer", "2000000",
         pmt + "\n" + video("mpeg2_interlaced.m2v") + audio("ac3_48k_192k.ac3", "DVBbuf = yes\n"), "",
         Ac3Buffer::Dvb},
        {"E-AC-3, ATSC buffer", "1000000",
         pmt + "\n" + video("mpeg2_25_ibbp.m2v") + audio("eac3_48k_192k.eac3", "ATSCbuf = yes\n")},
        {"DTS", "1000000", pmt + "\n" + video("mpeg2_25_ibbp.m2v") + audio("dts_48k_320k_long.dts")},
        {"audio only", "1000000", pmt + "\n" + audio("mp2_48k_128k.mp2")},
        {"two videos", "3000000",
         pmt + "\n" + video("mpeg2_25_ibbp.m2v") + "Video2$\nFile = " +
             testsupport::dataPath("video/mpeg2_25_ip.m2v") + "\nPID = 0x103\n\n"},
        {"HDV video and Layer II", "25000000",
         pmt + "\nVideo1$\nFile = " + hdv + "hdv_1440_25.m2v\nPID = 0x101\n\nAudio1$\nFile = " + hdv +
             "hdv_mp2_384k.mp2\nPID = 0x102\n"},
        {"the sample job", "3750000",
         "Program1*\nPMTPID = 0x1e0\n\nVideo1$\nFile = " SAMPLES_DIR "/sample.m2v\nPID = 0x1e1\n"
         "PESalign = yes\nRAI = yes\n\nAudio1$\nFile = " SAMPLES_DIR "/sample.ac3\nPID = 0x1e2\n"
         "ATSCbuf = yes\n"},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        TempDir dir;
        const CheckReport r = check(mux(dir, job.rate, job.body, job.transport), job.ac3);
        EXPECT_EQ(r.status, 0) << faultList(r);
        EXPECT_GT(r.packets, 100);
        // Every stream was modelled: its buffers exist and were filled.
        for (const PidReport& p : r.pids) {
            if (p.kind != "video" && p.kind != "audio")
                continue;
            EXPECT_FALSE(p.buffers.empty()) << p.pid;
            for (const BufferReport& b : p.buffers) {
                if (b.name != "TB" && b.name != "MB") {
                    EXPECT_GT(b.highest, 0.0) << p.pid << " " << b.name;
                }
            }
        }
    }
}

TEST(CheckJobs, AnAc3StreamMuxedWithoutTheAtscRuleOverflowsTheAtscBuffer)
{
    TempDir dir;
    const std::string ts = mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" +
                                                   video("mpeg2_25_ibbp.m2v") + audio("ac3_48k_448k.ac3"));
    const CheckReport atsc = check(ts, Ac3Buffer::Atsc);
    ASSERT_EQ(atsc.status, 1);
    EXPECT_EQ(atsc.faults.front().kind, FaultKind::BufferOverflow) << faultList(atsc);
    EXPECT_EQ(atsc.faults.front().pid, kAudioPid);
    const CheckReport dvb = check(ts, Ac3Buffer::Dvb);  // the larger buffer holds it
    EXPECT_EQ(dvb.status, 0) << faultList(dvb);
}

bool haveFfmpeg()
{
    return testsupport::runCommand("ffmpeg -version").exitCode == 0;
}

bool hasFault(const CheckReport& r, FaultKind kind, int pid)
{
    return std::any_of(r.faults.begin(), r.faults.end(),
                       [&](const Fault& f) { return f.kind == kind && f.pid == pid; });
}

TEST(CheckJobs, FfmpegAtItsDefaultsOverflowsTheVideoAndAc3Buffers)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::string out = dir.file("ffmpeg.ts");
    const auto r = testsupport::runCommand(
        "ffmpeg -hide_banner -loglevel error -y -fflags +genpts -r 30000/1001 -i " SAMPLES_DIR
        "/sample.m2v -i " SAMPLES_DIR "/sample.ac3 -map 0 -map 1 -c copy -f mpegts " +
        testsupport::shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // FFmpeg puts the video on 0x100 and the audio on 0x101.
    for (const Ac3Buffer ac3 : {Ac3Buffer::Atsc, Ac3Buffer::Dvb}) {
        const CheckReport report = check(out, ac3);
        EXPECT_EQ(report.status, 1);
        EXPECT_TRUE(hasFault(report, FaultKind::BufferOverflow, 0x100)) << faultList(report);
        EXPECT_TRUE(hasFault(report, FaultKind::BufferOverflow, 0x101)) << faultList(report);
    }
}

TEST(CheckProgress, TheCallbackSeesTheBytesAndCanCancel)
{
    TempDir dir;
    const std::string ts = mux(dir, "30000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_interlaced.m2v"));
    struct Seen {
        int calls = 0;
        std::int64_t bytes = 0, size = 0;
        bool cancel = false;
    };
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        Seen seen;
        seen.cancel = cancel;
        CheckOptions options;
        options.file = ts;
        options.progressUserData = &seen;
        options.progress = [](void* user, std::int64_t bytes, std::int64_t size) {
            auto& s = *static_cast<Seen*>(user);
            ++s.calls;
            EXPECT_GT(bytes, s.bytes);
            s.bytes = bytes;
            s.size = size;
            return !s.cancel;
        };
        const CheckReport r = checkTransportStream(options);
        const auto size = static_cast<std::int64_t>(testsupport::readFile(ts).size());
        ASSERT_GE(seen.calls, 1);
        EXPECT_EQ(seen.size, size);
        EXPECT_LE(seen.bytes, size);
        EXPECT_EQ(r.status, cancel ? 2 : 0) << faultList(r);
        EXPECT_EQ(r.cancelled, cancel);
        EXPECT_EQ(seen.calls, cancel ? 1 : static_cast<int>(size / 188 / 4096));
        // The window shows the same text the console prints.
        EXPECT_NE(checkReportText(r).find(cancel ? "cannot be checked: cancelled" : "Verdict: no fault found"),
                  std::string::npos);
    }
}

// ---- The command line and the JSON ----

std::string runCommandLine(std::vector<std::string> args, int* status)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    *status = runCheckCommand(static_cast<int>(argv.size()), argv.data(), out, err, nullptr);
    std::string text;
    for (std::FILE* f : {out, err}) {
        std::rewind(f);
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

TEST(CheckCommand, StatusUsageAndJson)
{
    TempDir dir;
    const std::string good = mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" +
                                                     video("mpeg2_25_ibbp.m2v") + audio("ac3_48k_192k.ac3", "ATSCbuf = yes\n"));
    TsEdit damaged(good);
    // A continuity counter out of its row.
    damaged.packet(damaged.where([&](std::size_t i) { return damaged.pid(i) == kVideoPid; })[20])[3] ^= 0x05;
    const std::string bad = damaged.save(dir, "bad.ts");
    testsupport::writeFile(dir.file("text.txt"), "not a transport stream\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;  // a text the output holds
    };
    const Case cases[] = {
        {{"--check", good}, 0, "Verdict: no fault found\n"},
        {{"--check", bad}, 1, " continuity: "},
        {{"--check", dir.file("missing.ts")}, 2, "cannot be checked: cannot open the file"},
        {{"--check", dir.file("text.txt")}, 2, "cannot be checked: no transport packet"},
        {{"--check"}, 2, "usage: quarvel-probe --check FILE"},
        {{"--check", good, "--ac3-buffer", "nab"}, 2, "--ac3-buffer takes atsc or dvb"},
        {{"--check", good, "--frobnicate"}, 2, "unexpected argument --frobnicate"},
        {{"--check", good, "--plot", dir.file("plots")}, 2, "this build writes no plots"},
        {{"--check", bad, "--json", "--ac3-buffer", "dvb"}, 1, "\"kind\":\"continuity\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        int status = -1;
        const std::string output = runCommandLine(c.args, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

TEST(CheckCommand, TheJsonIsValidAndEscapesTheFileName)
{
    if (testsupport::runCommand("python3 -c 1").exitCode != 0)
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const std::string ts = mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_25_ip.m2v"));
    TsEdit damaged(ts);
    damaged.packet(damaged.where([&](std::size_t i) { return damaged.pid(i) == kVideoPid; })[20])[3] ^= 0x03;
    const std::string bad = damaged.save(dir, "we\"ird\\name.ts");
    int status = -1;
    const std::string json = runCommandLine({"--check", bad, "--json"}, &status);
    EXPECT_EQ(status, 1);
    testsupport::writeFile(dir.file("report.json"), json);
    const auto r = testsupport::runCommand(
        "python3 -c \"import json,sys; r=json.load(open('report.json')); "
        "print(r['file'].endswith('we\\\"ird\\\\\\\\name.ts'), r['status'], r['faults'][0]['kind'], "
        "[p['kind'] for p in r['pids']])\"",
        dir.path().string());
    EXPECT_EQ(r.output, "True 1 continuity ['PAT', 'PMT', 'video', 'null']\n");
}

}  // namespace
