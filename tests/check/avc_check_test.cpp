// The check on H.264 streams: quarvel's outputs of every libx264 fixture
// pass with the AVC buffer sizes, and each fault injected into them (early
// pictures, a rate too low, PTS out of display order, a missing delimiter) is
// found with its PID, packet and time, the same in the text and the JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "check/ts_check.h"
#include "tests/support/check_streams.h"
#include "tests/support/test_support.h"

namespace {

using namespace checksupport;

CheckReport check(const std::string& file)
{
    CheckOptions options;
    options.file = file;
    return checkTransportStream(options);
}

std::string h264(const std::string& name)
{
    return testsupport::dataPath("h264/" + name + ".h264");
}

std::string avcJob(const TempDir& dir, const std::string& rate, const std::string& files,
                   const std::string& name)
{
    return mux(dir, rate, "Program1*\nPMTPID = 0x100\n\nVideo1$\n" + files + "PID = 0x101\n", "",
               name);
}

const PidReport* findPid(const CheckReport& r, int pid)
{
    for (const PidReport& p : r.pids)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

std::string printed(const CheckReport& r, void (*print)(const CheckReport&, std::FILE*))
{
    std::FILE* f = std::tmpfile();
    print(r, f);
    std::string s(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    s.resize(std::fread(s.data(), 1, s.size(), f));
    std::fclose(f);
    return s;
}

// The fault as the text and the JSON say it.
void expectSaidAlike(const CheckReport& r, const Fault& f)
{
    const std::string text = printed(r, printCheckReport);
    const std::string json = printed(r, writeCheckJson);
    char line[256];
    std::snprintf(line, sizeof line, "PID 0x%04X %s%s%s: ", f.pid, faultKindName(f.kind),
                  f.buffer.empty() ? "" : " ", f.buffer.c_str());
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("first at packet " + std::to_string(f.firstPacket) + " (", at),
              std::string::npos)
        << text;
    std::snprintf(line, sizeof line, "{\"kind\":\"%s\",\"pid\":%d,\"buffer\":\"%s\"",
                  faultKindName(f.kind), f.pid, f.buffer.c_str());
    const std::size_t j = json.find(line);
    ASSERT_NE(j, std::string::npos) << json;
    EXPECT_NE(json.find("\"firstPacket\":" + std::to_string(f.firstPacket) + ",", j),
              std::string::npos)
        << json;
}

// ---- Editing the H.264 PES packets ----

// Where the elementary stream of a PES packet begins in its first packet.
std::uint8_t* esStart(TsEdit& ts, std::size_t i)
{
    std::uint8_t* h = ts.payload(i);
    return h + 9 + h[8];
}

// Each sequence parameter set's level_idc in the stream becomes level.
void relabelLevel(TsEdit& ts, int level)
{
    for (const std::size_t i : ts.where([&](std::size_t k) { return ts.pid(k) == kVideoPid; })) {
        std::uint8_t* p = ts.packet(i);
        for (std::size_t k = 4; k + 7 <= 188; ++k)
            if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1 && (p[k + 3] & 0x1F) == 7)
                p[k + 6] = static_cast<std::uint8_t>(level);
    }
}

// Removes the access unit delimiter that begins a PES packet: the PES header
// moves up over it and the adaptation field grows by its size. Returns false
// when the packet does not begin so.
bool removeDelimiter(TsEdit& ts, std::size_t i)
{
    std::uint8_t* p = ts.packet(i);
    std::uint8_t* h = ts.payload(i);
    std::uint8_t* es = esStart(ts, i);
    std::size_t size = 0;
    if (es[0] == 0 && es[1] == 0 && es[2] == 0 && es[3] == 1 && (es[4] & 0x1F) == 9)
        size = 6;
    else if (es[0] == 0 && es[1] == 0 && es[2] == 1 && (es[3] & 0x1F) == 9)
        size = 5;
    if (size == 0)
        return false;
    const std::vector<std::uint8_t> header(h, es);
    const std::vector<std::uint8_t> rest(es + size, p + 188);
    std::vector<std::uint8_t> field;  // adaptation_field_length and what follows it
    if (p[3] & 0x20)
        field.assign(p + 4, p + 5 + p[4]);
    else
        field = {0};
    if (field.size() == 1 && size > 0)
        field.push_back(0x00);  // flags of a field that had none
    const std::size_t wanted = 188 - 4 - header.size() - rest.size();
    field.resize(wanted, 0xFF);
    field[0] = static_cast<std::uint8_t>(wanted - 1);
    p[3] = static_cast<std::uint8_t>(p[3] | 0x30);
    std::uint8_t* out = p + 4;
    for (const std::uint8_t b : field)
        *out++ = b;
    for (const std::uint8_t b : header)
        *out++ = b;
    for (const std::uint8_t b : rest)
        *out++ = b;
    std::uint8_t* moved = p + 4 + field.size();
    const int length = (moved[4] << 8) | moved[5];
    if (length > 0) {
        moved[4] = static_cast<std::uint8_t>((length - size) >> 8);
        moved[5] = static_cast<std::uint8_t>(length - size);
    }
    return true;
}

TEST(AvcCheck, QuarvelsOutputOfEachFixturePassesWithTheAvcBuffers)
{
    struct Expect {
        const char* name;
        double eb, mb;  // bytes, from H.264 Tables or the HRD
    };
    constexpr double kShare = 0.004 + 1.0 / 750.0;
    const Expect fixtures[] = {
        {"avc_720p25_high_pyramid", 14000.0 * 1500 / 8, kShare * 14000 * 1200 / 8},
        {"avc_1080i2997_interlaced", 25000.0 * 1500 / 8, kShare * 20000 * 1200 / 8},
        {"avc_576p25_baseline", 10000.0 * 1200 / 8, kShare * 10000 * 1200 / 8},
        {"avc_720p5994_main_hrd", 1200000.0 / 8,
         (kShare * 20000 * 1200 + 20000.0 * 1200 - 1200000) / 8},
        {"avc_1080p23976_high10", 25000.0 * 3600 / 8, kShare * 20000 * 1200 / 8},
        {"avc_352p25_pic_timing", 2000.0 * 1200 / 8, kShare * 2000000 / 8},
    };
    for (const Expect& e : fixtures) {
        SCOPED_TRACE(e.name);
        TempDir dir;
        const CheckReport r = check(avcJob(dir, "4000000", "File = " + h264(e.name) + "\n", "out.ts"));
        EXPECT_EQ(r.status, CheckStatus::Pass) << faultList(r);
        const PidReport* v = findPid(r, kVideoPid);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->format, "H.264 video");
        ASSERT_EQ(v->buffers.size(), 3u);
        EXPECT_NEAR(v->buffers[1].size, e.mb, 1.0);
        EXPECT_NEAR(v->buffers[2].size, e.eb, 1.0);
        // The plots draw these series: every buffer has its fill over time.
        for (const BufferReport& b : v->buffers)
            EXPECT_FALSE(b.fill.empty()) << b.name;
        EXPECT_GT(v->buffers[2].highest, 0.0);
    }
}

struct AvcFault {
    const char* name;
    std::function<std::size_t(TsEdit&)> inject;  // returns the packet of the fault, 0 if none
    FaultKind kind;
    const char* buffer;
    bool atOrAfter;  // a buffer fills up some packets after the edit
};

TEST(AvcCheck, EachInjectedFaultIsFoundWithItsPidPacketAndTime)
{
    TempDir dir;
    // The HRD fixture labelled level 2.0, so that MB holds little more than
    // the CPB the stream declares.
    const std::string base =
        avcJob(dir, "2000000", "File = " + h264("avc_720p5994_main_hrd") + "\n", "hrd.ts");
    const std::string pyramid =
        avcJob(dir, "1000000", "File = " + h264("avc_720p25_high_pyramid") + "\n", "pyramid.ts");
    {
        TsEdit clean(base);
        relabelLevel(clean, 20);
        for (const std::string& twin : {clean.save(dir, "clean.ts"), pyramid}) {
            const CheckReport r = check(twin);
            EXPECT_EQ(r.status, CheckStatus::Pass) << twin << "\n" << faultList(r);
        }
    }
    const AvcFault cases[] = {
        {"pictures decoded 3 s later than sent: the buffers overflow",
         [](TsEdit& ts) {
             relabelLevel(ts, 20);
             const auto pes = ts.pesStarts(kVideoPid);
             for (const std::size_t i : pes)
                 ts.shiftStamps(i, 270000);
             return pes[0];
         },
         FaultKind::BufferOverflow, "MB", true},
        {"two B pictures' PTS swapped",
         [](TsEdit& ts) {
             // A B picture and the non-reference one decoded after it, next
             // in display order too: swapped, only their own order breaks,
             // shown by the later. The second, which has no DTS, takes one
             // tick less so that its decoding time still comes before the next.
             const auto pes = ts.pesStarts(kVideoPid);
             const auto decoding = [&](std::size_t k) {
                 const std::uint8_t* h = ts.payload(pes[k]);
                 return TsEdit::readStamp(h + ((h[7] >> 6) == 3 ? 14 : 9));
             };
             for (std::size_t k = 2; k + 1 < pes.size(); ++k) {
                 std::uint8_t* a = ts.payload(pes[k - 1]);
                 std::uint8_t* b = ts.payload(pes[k]);
                 if ((a[7] >> 6) != 3 || (b[7] >> 6) != 2)
                     continue;
                 const auto ptsA = TsEdit::readStamp(a + 9), ptsB = TsEdit::readStamp(b + 9);
                 if (ptsA - ptsB != 3600 || ptsB < TsEdit::readStamp(a + 14) ||
                     decoding(k + 1) <= ptsA - 1)
                     continue;
                 TsEdit::writeStamp(a + 9, ptsB);
                 TsEdit::writeStamp(b + 9, ptsA - 1);
                 return pes[k];
             }
             return std::size_t{0};
         },
         FaultKind::PtsOrder, "", false},
        {"an access unit delimiter removed",
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kVideoPid);
             return removeDelimiter(ts, pes[10]) ? pes[10] : std::size_t{0};
         },
         FaultKind::AudMissing, "", false},
    };
    for (const AvcFault& c : cases) {
        SCOPED_TRACE(c.name);
        TsEdit ts(c.kind == FaultKind::BufferOverflow ? base : pyramid);
        const std::size_t at = c.inject(ts);
        ASSERT_GT(at, 0u);
        const CheckReport r = check(ts.save(dir, "fault.ts"));
        EXPECT_EQ(r.status, CheckStatus::Fault);
        ASSERT_FALSE(r.faults.empty());
        const Fault& f = r.faults.front();
        EXPECT_EQ(f.kind, c.kind) << faultList(r);
        EXPECT_EQ(f.pid, kVideoPid) << faultList(r);
        EXPECT_EQ(f.buffer, c.buffer) << faultList(r);
        if (c.atOrAfter)
            EXPECT_GE(f.firstPacket, static_cast<std::int64_t>(at)) << faultList(r);
        else
            EXPECT_EQ(f.firstPacket, static_cast<std::int64_t>(at)) << faultList(r);
        EXPECT_GT(f.firstTime, 0.0);
        expectSaidAlike(r, f);
        if (c.kind == FaultKind::AudMissing) {
            const auto row = std::find_if(r.indicators.begin(), r.indicators.end(),
                                          [](const Indicator& i) { return i.name == "access unit delimiters"; });
            ASSERT_NE(row, r.indicators.end());
            EXPECT_EQ(row->state, IndicatorState::Fail);
        }
    }
}

// A rate too low for the pictures: quarvel warns of each late unit, and the
// check finds the first where quarvel said it, while the same job at a
// sufficient rate passes.
TEST(AvcCheck, APictureLateForItsDecodingTimeIsFoundWhereQuarvelWarned)
{
    TempDir dir;
    const std::string file = "File = " + h264("avc_720p5994_main_hrd") + "\n";
    EXPECT_EQ(check(avcJob(dir, "2000000", file, "fast.ts")).status, CheckStatus::Pass);
    const std::string config = "Transport*\nFile = " + dir.file("slow.ts") +
                               "\nRate = 700000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n" + file +
                               "PID = 0x101\n";
    testsupport::writeFile(dir.file("slow.cfg"), config);
    const auto run = testsupport::runCommand(
        testsupport::shellQuote(QUARVEL_BIN) + " slow.cfg", dir.path().string());
    const std::size_t warning = run.output.find("Video decoder underflow");
    ASSERT_NE(warning, std::string::npos) << run.output;
    long long packet = -1;
    double time = -1.0;
    const std::size_t line = run.output.rfind("Warning: packet = ", warning);
    ASSERT_NE(line, std::string::npos);
    ASSERT_EQ(std::sscanf(run.output.c_str() + line, "Warning: packet = %lld, PID = 0x0101, time = %lfs",
                          &packet, &time),
              2);
    const CheckReport r = check(dir.file("slow.ts"));
    ASSERT_FALSE(r.faults.empty());
    const Fault& f = r.faults.front();
    EXPECT_EQ(f.kind, FaultKind::BufferUnderflow) << faultList(r);
    EXPECT_EQ(f.buffer, "EB");
    EXPECT_EQ(f.pid, kVideoPid);
    // The check names the packet that completes the unit, quarvel the one it
    // was writing when the time passed.
    EXPECT_NEAR(static_cast<double>(f.firstPacket), static_cast<double>(packet), 2.0);
    EXPECT_NEAR(f.firstTime, time, 0.01);
    expectSaidAlike(r, f);
}

}  // namespace
