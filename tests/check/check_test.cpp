// The transport stream check on streams the built quarvel writes: each fault
// injected by a small byte editor is found with its PID, packet and kind, the
// untouched streams and every fixture job pass, and FFmpeg's outputs are
// judged as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/ts_check.h"
#include "tests/support/check_streams.h"
#include "tests/support/test_support.h"

namespace {

using namespace checksupport;

// The check as the console runs it without options: buffers by signalling.
CheckReport check(const std::string& file, std::optional<Ac3Buffer> ac3 = std::nullopt)
{
    CheckOptions options;
    options.file = file;
    // An unset value leaves the buffer sizes to the stream's signalling; a set one takes its
    // place, as the AC-3 test further down uses to judge one file twice.
    options.ac3Buffer = ac3;
    return checkTransportStream(options);
}

// ---- The fault table ----

struct FaultCase {
    // Shown by SCOPED_TRACE, so a failed expectation says which case it belongs to.
    const char* name;
    bool lowLevelVideo;  // the video whose sequence extension says Main profile at Low level
    // Injects the fault; returns the packet where it must be reported.
    std::function<std::size_t(TsEdit&)> inject;
    // Compared with the first fault in the report, so an injection must not cause a fault of
    // another kind that is listed before the intended one.
    FaultKind kind;
    int pid;
    // The name of the decoder buffer that overflows, or an empty string for the kinds that have
    // nothing to do with a buffer.
    const char* buffer;
    bool atOrAfter;  // a buffer fills up some packets after the edit
};

// Four seconds of mpeg2_25_ibbp.m2v with profile_and_level_indication 0x4A:
// Main profile at Low level, whose decoder holds far less than Main level's.
std::string lowLevelVideo(const TempDir& dir)
{
    std::string es = testsupport::readFile(testsupport::dataPath("video/mpeg2_25_ibbp.m2v"));
    // The length 4 is needed because the start code begins with zero bytes: without it the string
    // would end at the first of them and be empty. The search goes on behind each match, so
    // repeated sequence headers are changed too.
    for (std::size_t at = es.find(std::string("\0\0\1\xB5", 4)); at != std::string::npos;
         at = es.find(std::string("\0\0\1\xB5", 4), at + 4)) {
        // B5 begins several kinds of extension. The upper four bits of the next byte tell them
        // apart, and the others must stay as they are.
        if ((static_cast<unsigned char>(es[at + 4]) >> 4) == 1) {  // sequence_extension
            // The eight bits of the indication straddle two bytes: 0x4A puts its 4 into the low
            // half of this byte and its A into the high half of the next. The masks keep the
            // neighbouring fields, so this byte becomes 0x14.
            es[at + 4] = static_cast<char>((es[at + 4] & 0xF0) | 0x04);
            es[at + 5] = static_cast<char>((es[at + 5] & 0x0F) | 0xA0);
        }
    }
    testsupport::writeFile(dir.file("low.m2v"), es + es + es + es);
    return dir.file("low.m2v");
}

// Two streams are multiplexed once and must pass. Then each case edits its own copy of one of
// them, saves it and compares the first reported fault with the table. The packet number returned
// by the injection links the edit to the report.
TEST(CheckFaults, EachInjectedFaultIsFoundWithItsPidPacketAndKind)
{
    TempDir dir;
    const std::string base =
        mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_25_ibbp.m2v") +
                                audio("mp2_48k_192k.mp2"),
            "", "base.ts");
    const std::string lowVideo = lowLevelVideo(dir);
    // The PID is written out here because the job names its own file instead of using video(). The
    // edits look for the video on kVideoPid, so this job has to put it there as well.
    const std::string low = mux(dir, "1000000",
                                "Program1*\nPMTPID = 0x100\n\nVideo1$\nFile = " + lowVideo +
                                    "\nPID = 0x101\n",
                                "", "low.ts");
    // Without this a fault found below could come from the multiplexed stream itself and not from
    // the edit.
    for (const std::string& clean : {base, low}) {
        const CheckReport r = check(clean);
        EXPECT_EQ(r.status, CheckStatus::Pass) << clean << "\n" << faultList(r);
    }

    const FaultCase cases[] = {
        {"a continuity counter gap", false,
         [](TsEdit& ts) {
             const auto v = ts.where([&](std::size_t i) { return ts.pid(i) == kVideoPid; });
             // The packets after the gap are raised as well, so the count breaks at v[200] alone.
             // Raising just that one would give it the counter of the packet behind it and disturb
             // the sequence a second time.
             for (std::size_t k = 200; k < v.size(); ++k) {
                 std::uint8_t* p = ts.packet(v[k]);
                 // The counter is the low half of the fourth byte and wraps at 16: 15 becomes (15
                 // + 1) & 0x0F = 0. The high half, with the scrambling and adaptation field bits,
                 // is kept.
                 p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | ((p[3] + 1) & 0x0F));
             }
             return v[200];
         },
         FaultKind::Continuity, kVideoPid, "", false},
        {"a late PCR", false,
         [](TsEdit& ts) {
             const auto pcr = ts.where([&](std::size_t i) { return ts.hasPcr(i); });
             ts.dropPcr(pcr[5]);  // 90 ms apart: the next one comes 180 ms after the last
             // The gap shows when the next PCR arrives, so the fault belongs to that packet and
             // not to the one that lost its PCR.
             return pcr[6];
         },
         FaultKind::PcrInterval, kVideoPid, "", false},
        {"a PCR 1 us off its line", false,
         [](TsEdit& ts) {
             const auto pcr = ts.where([&](std::size_t i) { return ts.hasPcr(i); });
             // The PCR counts in units of 27 MHz, so 27 of them are 1 us. One value is moved and
             // the later ones stay, which makes it a single point off the line and not a jump of
             // the clock.
             ts.addToPcr(pcr[8], 27);
             return pcr[8];
         },
         FaultKind::PcrAccuracy, kVideoPid, "", false},
        {"a PAT gap of 600 ms", false,
         [](TsEdit& ts) {
             const auto pat = ts.where([&](std::size_t i) { return ts.pid(i) == 0; });
             // With PATs 3 to 7 gone, numbers 2 and 8 are neighbours, 6 x 100 ms = 600 ms apart.
             // Null packets take their places, so the packets behind them keep their numbers and
             // their times.
             for (std::size_t k = 3; k < 8; ++k)  // five of the PATs sent every 100 ms
                 ts.toNull(pat[k]);
             return pat[8];
         },
         FaultKind::PatInterval, 0, "", false},
        {"a video buffer overflow: pictures sent 1.5 s before their time", true,
         [](TsEdit& ts) {
             // From a group's start, so that the pictures keep their display order.
             const auto pes = ts.pesStarts(kVideoPid);
             // Starting at the seventh picture leaves some untouched ones in front. The search
             // then moves on to the next picture that begins a group.
             std::size_t first = 6;
             while (first < pes.size() && !ts.beginsGroup(pes[first]))
                 ++first;
             // 135000 units of 90 kHz are 1.5 s. Stamps that lie later against an unchanged PCR
             // keep the pictures waiting longer in the decoder, so data piles up. Moving all the
             // rest by the same amount keeps the distances between them.
             for (std::size_t k = first; k < pes.size(); ++k)
                 ts.shiftStamps(pes[k], 135000);
             return pes[first];
         },
         FaultKind::BufferOverflow, kVideoPid, "MB", true},
        {"an audio buffer overflow: frames sent 0.3 s before their time", false,
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kAudioPid);
             // 27000 units of 90 kHz are 0.3 s. At 192 kbit/s that is 24000 x 0.3 = 7200 bytes
             // more waiting in the decoder, which builds up over some packets; the case is
             // therefore marked atOrAfter.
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
                 // The top two bits of this header byte are the PTS_DTS_flags: 2 means a PTS
                 // alone, 3 a PTS and a DTS. With 2 the PTS, which begins at offset 9, also serves
                 // as the decoding time.
                 if ((a[7] >> 6) == 2 && (b[7] >> 6) == 2) {
                     const auto first = TsEdit::readStamp(a + 9);
                     // The first stamp was saved before it is overwritten here. At 25 Hz a pair
                     // such as 7200 and 10800 becomes 10800 and 7200, so time runs backwards at
                     // the second picture, and its packet is the one returned.
                     TsEdit::writeStamp(a + 9, TsEdit::readStamp(b + 9));
                     TsEdit::writeStamp(b + 9, first);
                     return pes[k];
                 }
             }
             // Zero says that no such pair was found. The loop below asserts that the packet
             // number is above zero, so the case fails instead of checking an unedited stream.
             return std::size_t{0};
         },
         FaultKind::DtsOrder, kVideoPid, "", false},
        {"a PES length that lies", false,
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kAudioPid);
             std::uint8_t* h = ts.payload(pes[6]);
             // The length is stored with its high byte first. Both bytes are written back because
             // adding 10 can carry: 0x01F8 + 10 = 0x0202. The data itself is not changed, so it no
             // longer matches the header.
             const int length = ((h[4] << 8) | h[5]) + 10;
             h[4] = static_cast<std::uint8_t>(length >> 8);
             h[5] = static_cast<std::uint8_t>(length);
             return pes[6];
         },
         FaultKind::PesLength, kAudioPid, "", false},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is loaded again for each case, so the edits do not add up.
        TsEdit ts(c.lowLevelVideo ? low : base);
        const std::size_t at = c.inject(ts);
        ASSERT_GT(at, 0u);
        const CheckReport r = check(ts.save(dir, "fault.ts"));
        EXPECT_EQ(r.status, CheckStatus::Fault);
        ASSERT_FALSE(r.faults.empty());
        const Fault& f = r.faults.front();  // the first fault the stream shows
        // The fault list is printed with a mismatch, as it shows what was found in place of the
        // expected fault.
        EXPECT_EQ(f.kind, c.kind) << faultList(r);
        EXPECT_EQ(f.pid, c.pid) << faultList(r);
        EXPECT_EQ(f.buffer, c.buffer) << faultList(r);
        // An overflow needs time to build up, so its packet has just a lower limit. The other
        // faults must be reported at exactly the packet that the injection returned.
        if (c.atOrAfter)
            EXPECT_GE(f.firstPacket, static_cast<std::int64_t>(at)) << faultList(r);
        else
            EXPECT_EQ(f.firstPacket, static_cast<std::int64_t>(at)) << faultList(r);
        EXPECT_GE(f.firstTime, 0.0);
    }
}

// The same procedure as for the fault table above, for damage to single packets and sections.
// These faults can all be placed exactly and involve no buffer, so the table has neither of those
// two fields.
TEST(CheckFaults, PacketAndSectionDamageIsFound)
{
    TempDir dir;
    const std::string base =
        mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_25_ip.m2v"), "", "base.ts");
    struct Case {
        const char* name;
        std::function<std::size_t(TsEdit&)> inject;
        FaultKind kind;
        // It is -1 where the fault is reported without a PID, as for a wrong sync byte.
        int pid;
    };
    const Case cases[] = {
        {"a wrong sync byte",
         [](TsEdit& ts) {
             // One wrong byte between two good packets is a sync byte fault and not yet a loss of
             // sync, so the check has to go on with the next packet.
             ts.packet(40)[0] = 0x00;
             return std::size_t{40};
         },
         FaultKind::SyncByte, -1},
        {"transport_error_indicator",
         [](TsEdit& ts) {
             const auto v = ts.where([&](std::size_t i) { return ts.pid(i) == kVideoPid; });
             // The bit shares its byte with the upper part of the PID. It is set with OR, so the
             // packet still counts as video and is reported on that PID.
             ts.packet(v[30])[1] |= 0x80;
             return v[30];
         },
         FaultKind::TransportError, kVideoPid},
        {"a PMT CRC",
         [](TsEdit& ts) {
             const auto pmt = ts.where([&](std::size_t i) { return ts.pid(i) == 0x100; });
             // The 1 passes over the pointer_field and the 12 over the fixed start of the PMT, up
             // to and including program_info_length. The lengths therefore stay right, and a
             // single flipped bit is enough for the CRC to fail.
             ts.payload(pmt[2])[1 + 12] ^= 0x01;  // a byte of the program's descriptors or streams
             return pmt[2];
         },
         FaultKind::SectionCrc, 0x100},
        {"a PID no table names",
         [](TsEdit& ts) {
             const auto nulls = ts.where([&](std::size_t i) { return ts.pid(i) == 0x1FFF; });
             // A null packet is taken so that no real stream loses data. Writing 0x02 to the whole
             // byte also leaves the error and unit start bits clear, so the unknown PID is the
             // intended finding.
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
        EXPECT_EQ(r.status, CheckStatus::Fault);
        // front() needs a list that is not empty, so the test stops here when nothing was found.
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
    // This fixture does have faults. The comparison of the two lists below therefore covers the
    // reported packets and times, and not two empty texts.
    ASSERT_EQ(plain.status, CheckStatus::Fault) << faultList(plain);
    EXPECT_EQ(plain.packetSize, 188);
    EXPECT_EQ(padded.packetSize, 204);
    EXPECT_EQ(padded.status, plain.status);
    EXPECT_EQ(padded.packets, plain.packets);
    // The bytes are counted as they lie in the file, including the 16 after each packet, while the
    // packet count and the rate must be those of the 188-byte file.
    EXPECT_EQ(padded.bytes, plain.packets * 204);
    EXPECT_EQ(faultList(padded), faultList(plain));
    EXPECT_EQ(padded.transportRate, plain.transportRate);
}

// Builds a range of jobs with different codecs, rates and options, and expects a pass from each.
// It also looks into the report, because a pass would mean little if the buffers had not been
// modelled at all.
TEST(CheckJobs, EveryFixtureJobPasses)
{
    const std::string pmt = "Program1*\nPMTPID = 0x100\n";
    const std::string hdv = testsupport::dataPath("hdv/");
    struct Job {
        const char* name;
        // The transport rate in bits per second, as the text that goes into the job.
        const char* rate;
        std::string body;
        // Further lines for mux, empty for most rows. With the defaults here and below, a row may
        // stop after its body.
        std::string transport = "";
        std::optional<Ac3Buffer> ac3 = std::nullopt;  // by the signalling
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
        // DVBbuf writes stream_type 0x06: DVB's sizes by the signalling alone.
        {"AC-3, DVB buffer", "2000000",
         pmt + "\n" + video("mpeg2_interlaced.m2v") + audio("ac3_48k_192k.ac3", "DVBbuf = yes\n")},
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
        EXPECT_EQ(r.status, CheckStatus::Pass) << faultList(r);
        // An almost empty output could pass without having tested anything, so a minimum size is
        // asked for.
        EXPECT_GT(r.packets, 100);
        // Every stream was modelled: its buffers exist and were filled. The
        // first PCR's discontinuity_indicator starts the clock and breaks nothing.
        for (const PidReport& p : r.pids) {
            EXPECT_EQ(p.pcr.discontinuities, 0) << p.pid;
            // Tables and a PID that carries nothing but the PCR have no elementary stream buffers
            // to look at, so they end here.
            if (p.kind != "video" && p.kind != "audio")
                continue;
            EXPECT_FALSE(p.buffers.empty()) << p.pid;
            for (const BufferReport& b : p.buffers) {
                // TB and MB are let off: a buffer that drains as fast as it fills need not show a
                // level above zero. The others hold data until its decoding time and must have
                // held something.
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
    // A frame of 448 kbit/s AC-3 at 48 kHz lasts 32 ms and has 1792 bytes. ATSC's 2592 bytes hold
    // one whole frame but not two (3584), while DVB's 5696 hold three (5376).
    const CheckReport atsc = check(ts, Ac3Buffer::Atsc);
    ASSERT_EQ(atsc.status, CheckStatus::Fault);
    EXPECT_EQ(atsc.faults.front().kind, FaultKind::BufferOverflow) << faultList(atsc);
    EXPECT_EQ(atsc.faults.front().pid, kAudioPid);
    const CheckReport dvb = check(ts, Ac3Buffer::Dvb);  // the larger buffer holds it
    EXPECT_EQ(dvb.status, CheckStatus::Pass) << faultList(dvb);
}

bool haveFfmpeg()
{
    // The exit code is enough to tell whether the program can be run; its output is ignored.
    return testsupport::runCommand("ffmpeg -version").exitCode == 0;
}

bool hasFault(const CheckReport& r, FaultKind kind, int pid)
{
    // Searches the whole list, unlike the tests that look at the first fault, because a foreign
    // stream may show other faults earlier. An empty list gives false.
    return std::any_of(r.faults.begin(), r.faults.end(),
                       [&](const Fault& f) { return f.kind == kind && f.pid == pid; });
}

TEST(CheckJobs, FfmpegAtItsDefaultsOverflowsTheVideoAndAc3Buffers)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::string out = dir.file("ffmpeg.ts");
    // The streams are copied, not encoded again. The raw video brings no stamps, so genpts makes
    // them, at the picture rate given by -r.
    const auto r = testsupport::runCommand(
        "ffmpeg -hide_banner -loglevel error -y -fflags +genpts -r 30000/1001 -i " SAMPLES_DIR
        "/sample.m2v -i " SAMPLES_DIR "/sample.ac3 -map 0 -map 1 -c copy -f mpegts " +
        testsupport::shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // FFmpeg puts the video on 0x100 and the audio on 0x101.
    for (const Ac3Buffer ac3 : {Ac3Buffer::Atsc, Ac3Buffer::Dvb}) {
        // The option sets the AC-3 size in both rounds, so the result does not depend on how
        // FFmpeg signals the audio: it overflows even the larger of the two buffers.
        const CheckReport report = check(out, ac3);
        EXPECT_EQ(report.status, CheckStatus::Fault);
        EXPECT_TRUE(hasFault(report, FaultKind::BufferOverflow, 0x100)) << faultList(report);
        EXPECT_TRUE(hasFault(report, FaultKind::BufferOverflow, 0x101)) << faultList(report);
    }
}

// GStreamer's multiplexer stamps the sample's IBBP pictures in the order it
// receives them: each PTS equal to its decoding time, so the B pictures
// would be shown after the anchor that follows them.
TEST(CheckJobs, GstreamerIbbpWithStampsInCodedOrderFailsTheDisplayOrder)
{
    if (testsupport::runCommand("gst-inspect-1.0 mpegtsmux").exitCode != 0)
        GTEST_SKIP() << "GStreamer's mpegtsmux is not installed";
    TempDir dir;
    const std::string out = dir.file("gst.ts");
    const auto r = testsupport::runCommand("gst-launch-1.0 -q filesrc location=" SAMPLES_DIR
                                           "/sample.m2v ! mpegvideoparse ! mpegtsmux ! filesink location=" +
                                           testsupport::shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const CheckReport report = check(out);
    EXPECT_EQ(report.status, CheckStatus::Fault);
    // Exactly one entry is allowed: apart from the stamps the stream must pass, so the order of
    // display alone decides the verdict.
    ASSERT_EQ(report.faults.size(), 1u) << faultList(report);
    EXPECT_EQ(report.faults[0].kind, FaultKind::PtsOrder);

    // Its clean twin: the same pictures remultiplexed from FFmpeg's stream
    // keep their stamps, and pass.
    if (!haveFfmpeg())
        return;
    const std::string ff = dir.file("ff.ts");
    const std::string remux = dir.file("remux.ts");
    ASSERT_EQ(testsupport::runCommand("ffmpeg -hide_banner -loglevel error -y -fflags +genpts -r 30000/1001 -i " SAMPLES_DIR
                                      "/sample.m2v -c copy -f mpegts " + testsupport::shellQuote(ff))
                  .exitCode,
              0);
    // Here tsdemux hands on the stamps that FFmpeg wrote, while the multiplexer is the same as
    // above. A pass therefore shows that the fault came from the stamps and not from GStreamer's
    // packets.
    ASSERT_EQ(testsupport::runCommand("gst-launch-1.0 -q filesrc location=" + testsupport::shellQuote(ff) +
                                      " ! tsdemux ! mpegvideoparse ! mpegtsmux ! filesink location=" +
                                      testsupport::shellQuote(remux))
                  .exitCode,
              0);
    const CheckReport twin = check(remux);
    EXPECT_EQ(twin.status, CheckStatus::Pass) << faultList(twin);
}

TEST(CheckProgress, TheCallbackSeesTheBytesAndCanCancel)
{
    TempDir dir;
    // The high rate fills the stream up with null packets, so that the file is long enough for at
    // least one call of the callback, which takes 4096 packets or 770048 bytes.
    const std::string ts = mux(dir, "30000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_interlaced.m2v"));
    // The callback captures nothing and reaches this state through the user pointer, so the object
    // has to live until the check returns.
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
            // Seen starts at zero, so the first call must already report some bytes, and each
            // later call more than the one before.
            EXPECT_GT(bytes, s.bytes);
            s.bytes = bytes;
            s.size = size;
            return !s.cancel;
        };
        const CheckReport r = checkTransportStream(options);
        const auto size = static_cast<std::int64_t>(testsupport::readFile(ts).size());
        ASSERT_GE(seen.calls, 1);
        EXPECT_EQ(seen.size, size);
        // The callback comes after whole blocks of packets, so the last value may lie short of the
        // end of the file.
        EXPECT_LE(seen.bytes, size);
        // A cancelled check has seen part of the stream and gives no verdict on it: the status is
        // Unreadable, and the separate flag tells the reason.
        EXPECT_EQ(r.status, cancel ? CheckStatus::Unreadable : CheckStatus::Pass) << faultList(r);
        EXPECT_EQ(r.cancelled, cancel);
        // One call falls on each full block of 4096 packets and none on the rest: 2,000,000 bytes
        // are 10638 packets and give 2 calls. After a cancel there must be no second call.
        EXPECT_EQ(seen.calls, cancel ? 1 : static_cast<int>(size / 188 / 4096));
        // The window shows the same text the console prints.
        EXPECT_NE(checkReportText(r).find(cancel ? "cannot be checked: cancelled" : "Verdict: no fault found"),
                  std::string::npos);
    }
}

}  // namespace
