// Each indicator of the check on one injected fault, found with its PID,
// packet and time, the same in text and JSON; and clean twins of the edits a
// stream may legally carry (a duplicate packet, a signalled PCR
// discontinuity, the wrap of the 33-bit clock, the end of a recording, AC-3
// in DVB's signalling), which must pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/ts_check.h"
#include "check/tstd_model.h"
#include "probe/psi_section.h"
#include "tests/support/check_streams.h"
#include "tests/support/test_support.h"

namespace {

using namespace checksupport;

// Must agree with the PMTPID in the jobs of this file, since the edits find the PMT by it.
constexpr int kPmtPid = 0x100;

CheckReport check(const std::string& file, std::optional<Ac3Buffer> ac3 = std::nullopt)
{
    CheckOptions options;
    options.file = file;
    options.ac3Buffer = ac3;
    return checkTransportStream(options);
}

// Runs one of the report writers, which expect a FILE, on a stream in memory and returns what it
// wrote, so that the text and the JSON can be searched.
std::string captured(void (*write)(const CheckReport&, std::FILE*), const CheckReport& r)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    write(r, out);
    // The pointer and the size are up to date only after a flush or a close, so the stream is
    // closed before they are read. The memory then belongs to the caller and is freed below.
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// Finds the first entry of this kind and PID wherever it stands in the list, as an edit may cause
// other faults as well. The result points into the report and is valid as long as the report
// lives; it is null when nothing matches.
const Fault* findFault(const CheckReport& r, FaultKind kind, int pid)
{
    for (const Fault& f : r.faults)
        if (f.kind == kind && f.pid == pid)
            return &f;
    return nullptr;
}

const Indicator* findIndicator(const CheckReport& r, const std::string& name)
{
    // The name must match exactly. As above, the result points into the report, and null means
    // that there is no such indicator.
    for (const Indicator& i : r.indicators)
        if (i.name == name)
            return &i;
    return nullptr;
}

std::string baseStream(const TempDir& dir, const std::string& extraProgram = "")
{
    // The extra lines go into the program's section of the job. The second file name keeps a
    // stream built with them from overwriting the plain one in the same directory.
    return mux(dir, "1000000",
               "Program1*\nPMTPID = 0x100\n" + extraProgram + "\n" + video("mpeg2_25_ibbp.m2v") +
                   audio("mp2_48k_192k.mp2"),
               "", extraProgram.empty() ? "base.ts" : "base2.ts");
}

// A section of DVB's service information on a PID, long form with its CRC.
std::vector<std::uint8_t> longSection(int table, bool goodCrc)
{
    std::vector<std::uint8_t> s = {static_cast<std::uint8_t>(table), 0xB0, 0, 0x00, 0x01, 0xC1,
                                   0x00, 0x00, 0xF0, 0x00, 0xF0, 0x00};
    // The section length counts what follows its own field: 12 bytes here, plus 4 of the CRC still
    // to come, less the first 3, gives 13. It is filled in before the CRC, which covers it.
    s[2] = static_cast<std::uint8_t>(s.size() + 4 - 3);
    TsEdit::appendCrc(s);
    // One flipped bit in the last byte of the CRC leaves the contents and the length valid, so the
    // CRC is the one thing wrong.
    if (!goodCrc)
        s.back() ^= 0x01;
    return s;
}

// Finds a null packet that an edit can overwrite without taking data from a stream. The packet at
// from itself counts as well, and 0 means that none was found.
std::size_t nullAfter(TsEdit& ts, std::size_t from)
{
    for (std::size_t i = from; i < ts.count(); ++i)
        if (ts.pid(i) == 0x1FFF)
            return i;
    return 0;
}

struct IndicatorCase {
    const char* name;
    // The name of the indicator exactly as the report carries it, since it is looked up in the
    // list and also searched for in the JSON.
    const char* indicator;
    // Injects the fault; returns the packet where it must be reported, -1
    // when it belongs to no packet.
    std::function<std::int64_t(TsEdit&)> inject;
    FaultKind kind;
    int pid;
    bool atOrAfter = false;  // found some packets after the edit
};

// Each case edits a fresh copy of one clean stream and is then checked four ways: the fault, the
// indicator that sums it up, the printed text and the JSON.
TEST(CheckIndicators, EachIndicatorFailsOnItsFaultWithPidPacketAndTime)
{
    TempDir dir;
    const std::string base = baseStream(dir);
    {
        const CheckReport r = check(base);
        ASSERT_EQ(r.status, CheckStatus::Pass) << faultList(r);
        // The test asks for no failure instead of a pass, so an indicator may also be in another
        // state.
        for (const Indicator& i : r.indicators)
            EXPECT_NE(i.state, IndicatorState::Fail) << i.name;
    }
    const auto packetsOf = [](TsEdit& ts, int pid) {
        return ts.where([&](std::size_t i) { return ts.pid(i) == pid; });
    };
    const IndicatorCase cases[] = {
        {"five sync bytes lost", "TS_sync_loss",
         [](TsEdit& ts) {
             // These are packets 40 to 44. A single wrong byte, as in the next case, must leave
             // sync intact, so the length of the run makes the difference.
             for (std::size_t i = 40; i < 45; ++i)
                 ts.packet(i)[0] = 0x46;
             return std::int64_t{41};  // the second wrong one loses sync
         },
         FaultKind::SyncLoss, -1},
        {"one sync byte", "Sync_byte_error",
         [](TsEdit& ts) {
             ts.packet(60)[0] = 0x48;
             return std::int64_t{60};
         },
         FaultKind::SyncByte, -1},
        {"a scrambled PAT", "PAT_error",
         [&](TsEdit& ts) {
             const auto pat = packetsOf(ts, 0);
             // The top two bits of this byte are transport_scrambling_control. Setting one of them
             // is enough to mark the packet as scrambled; its payload stays as it was.
             ts.packet(pat[3])[3] |= 0x80;
             return static_cast<std::int64_t>(pat[3]);
         },
         FaultKind::PatScrambled, 0},
        {"a PMT on the PAT's PID", "PAT_error",
         [&](TsEdit& ts) {
             const auto pat = packetsOf(ts, 0);
             // Index 1 lies behind the pointer_field. The CRC no longer fits this section either,
             // but the case looks for its own kind among the faults.
             ts.payload(pat[2])[1] = 0x02;  // table_id
             return static_cast<std::int64_t>(pat[2]);
         },
         FaultKind::PatTableId, 0},
        {"a packet repeated with other bytes", "Continuity_count_error",
         [&](TsEdit& ts) {
             const auto v = packetsOf(ts, kVideoPid);
             const std::size_t n = nullAfter(ts, v[50]);
             std::copy(ts.packet(v[50]), ts.packet(v[50]) + 188, ts.packet(n));
             // A repeated packet is legal when it is a true copy. One changed byte turns it into a
             // second packet with the same counter but other contents.
             ts.packet(n)[100] ^= 0x55;
             // Moved after the original: the copy is the second packet with that counter.
             return static_cast<std::int64_t>(n);
         },
         FaultKind::Continuity, kVideoPid},
        {"a scrambled PMT", "PMT_error",
         [&](TsEdit& ts) {
             const auto pmt = packetsOf(ts, kPmtPid);
             ts.packet(pmt[4])[3] |= 0xC0;
             return static_cast<std::int64_t>(pmt[4]);
         },
         FaultKind::PmtScrambled, kPmtPid},
        {"a stream the PMT names never comes", "PID_error",
         [&](TsEdit& ts) {
             // The PMT still lists the audio while all its packets are null. There is no packet to
             // point at, hence the -1.
             for (const std::size_t i : packetsOf(ts, kAudioPid))
                 ts.toNull(i);
             return std::int64_t{-1};
         },
         FaultKind::PmtPidAbsent, kAudioPid},
        {"a SIT with a wrong CRC", "CRC_error",
         [](TsEdit& ts) {
             const std::size_t n = nullAfter(ts, 300);
             // The section is complete and its length right, so the check has to compute the CRC
             // on this PID to find anything.
             ts.putSection(n, 0x1F, longSection(0x7F, false));
             return static_cast<std::int64_t>(n);
         },
         FaultKind::SectionCrc, 0x1F},
        {"a PCR jump without discontinuity_indicator", "PCR_error",
         [](TsEdit& ts) {
             const auto pcr = ts.where([&](std::size_t i) { return ts.hasPcr(i); });
             // All PCRs from the ninth on move by 2 s, so there is one jump and no way back.
             // Moving a single one would put a point off the line, which is another fault.
             for (std::size_t k = 8; k < pcr.size(); ++k)
                 ts.addToPcr(pcr[k], 2 * 27000000LL);
             return static_cast<std::int64_t>(pcr[8]);
         },
         FaultKind::PcrJump, kVideoPid},
        {"no PTS for a second", "PTS_error",
         [&](TsEdit& ts) {
             const auto pes = ts.pesStarts(kVideoPid);
             // The loop ends before the last picture, which keeps its stamp. The fault lies some
             // packets after the first edit because the time without a stamp has to grow too long
             // first.
             for (std::size_t k = 3; k + 1 < pes.size(); ++k)
                 ts.payload(pes[k])[7] &= 0x3F;  // PTS_DTS_flags 00; the bytes become stuffing
             return static_cast<std::int64_t>(pes[3]);
         },
         FaultKind::PtsMissing, kVideoPid, true},
        {"scrambled packets without a CAT", "CAT_error",
         [&](TsEdit& ts) {
             const auto a = packetsOf(ts, kAudioPid);
             // All later audio packets are marked, but the missing table is one fault: it is
             // expected at the first scrambled packet and without a PID.
             for (std::size_t k = 30; k < a.size(); ++k)
                 ts.packet(a[k])[3] |= 0x80;
             return static_cast<std::int64_t>(a[30]);
         },
         FaultKind::CatMissing, -1},
        {"a PMT on the CAT's PID", "CAT_error",
         [](TsEdit& ts) {
             const std::size_t n = nullAfter(ts, 200);
             // The CRC is good, so the wrong table_id is what remains to be found on this PID.
             ts.putSection(n, 0x01, longSection(0x02, true));
             return static_cast<std::int64_t>(n);
         },
         FaultKind::CatTableId, 1},
        {"adaptation_field_control 00", "adaptation_field_control",
         [&](TsEdit& ts) {
             const auto v = packetsOf(ts, kVideoPid);
             // The mask clears the two bits between the scrambling bits and the counter and keeps
             // both of those. The value 00 is reserved: it says neither payload nor adaptation
             // field.
             ts.packet(v[70])[3] &= 0xCF;
             return static_cast<std::int64_t>(v[70]);
         },
         FaultKind::AdaptationControl, kVideoPid},
        {"an anchor picture shown at its decoding time", "PTS display order",
         [](TsEdit& ts) {
             // The B pictures after it in the stream come earlier on screen.
             const auto pes = ts.pesStarts(kVideoPid);
             for (std::size_t k = 8; k + 1 < pes.size(); ++k) {
                 std::uint8_t* h = ts.payload(pes[k]);
                 // Flags of 3 mean that both stamps are there, the PTS at offset 9 and the DTS
                 // five bytes later at 14. Pictures with a PTS alone have no difference that could
                 // be taken away.
                 if ((h[7] >> 6) == 3) {
                     // At 25 Hz an anchor decoded at 3600 may be shown at 14400, with the next B
                     // picture at 7200. With its PTS set to 3600 it would come before that B
                     // picture, so the order breaks when the following picture arrives.
                     TsEdit::writeStamp(h + 9, TsEdit::readStamp(h + 14));
                     return static_cast<std::int64_t>(pes[k + 1]);
                 }
             }
             return std::int64_t{0};
         },
         FaultKind::PtsOrder, kVideoPid},
        {"no packet_start_code_prefix", "PES start code and header",
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kAudioPid);
             // The prefix is 00 00 01, and its third byte becomes 02. The packet still says that a
             // PES packet starts here, so the contradiction has to be reported.
             ts.payload(pes[4])[2] = 0x02;
             return static_cast<std::int64_t>(pes[4]);
         },
         FaultKind::PesSyntax, kAudioPid},
        {"a PTS before its DTS", "PTS not before DTS",
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kVideoPid);
             for (std::size_t k = 4; k < pes.size(); ++k) {
                 std::uint8_t* h = ts.payload(pes[k]);
                 if ((h[7] >> 6) == 3) {
                     // 1800 units of 90 kHz put the PTS 20 ms before the DTS: the picture would be
                     // shown before it is decoded. The fault lies in this one header, so its own
                     // packet is returned.
                     TsEdit::writeStamp(h + 9, TsEdit::readStamp(h + 14) - 1800);
                     return static_cast<std::int64_t>(pes[k]);
                 }
             }
             return std::int64_t{0};
         },
         FaultKind::PtsBeforeDts, kVideoPid},
        {"an adaptation field past the packet", "adaptation_field_length",
         [&](TsEdit& ts) {
             const auto v = packetsOf(ts, kVideoPid);
             std::uint8_t* p = ts.packet(v[90]);
             p[3] = static_cast<std::uint8_t>((p[3] & 0xCF) | 0x30);  // adaptation field and payload
             // After the four header bytes and the length byte, 183 bytes are left. With a payload
             // announced at least one of them must belong to it, so 182 is the limit and 183 is
             // one too many.
             p[4] = 183;
             return static_cast<std::int64_t>(v[90]);
         },
         FaultKind::AdaptationField, kVideoPid},
        {"no PCR on the PCR_PID", "PCR on the PCR_PID",
         [](TsEdit& ts) {
             for (const std::size_t i : ts.where([&](std::size_t k) { return ts.hasPcr(k); }))
                 ts.dropPcr(i);
             return std::int64_t{-1};
         },
         FaultKind::PcrMissing, kVideoPid},
        {"a file cut inside a packet", "whole packets",
         [](TsEdit& ts) {
             // The number is taken before the cut: packets 0 to n - 1 stay, and the 100 bytes
             // added behind them are the start of packet n, short of its 188.
             const std::size_t n = ts.count() - 10;
             ts.truncate(n);
             ts.appendBytes(100);
             return static_cast<std::int64_t>(n);
         },
         FaultKind::TruncatedPacket, -1},
        {"a descriptor longer than its loop: 05 04 41 42", "descriptor loops",
         [](TsEdit& ts) {
             ts.editPmt(kPmtPid, [](std::vector<std::uint8_t>& s) {
                 // The descriptor announces four bytes of data but brings two.
                 const std::uint8_t d[] = {0x05, 0x04, 0x41, 0x42};
                 s.insert(s.begin() + 12, d, d + 4);
                 // The loop has a 12-bit length in bytes 10 and 11, in front of the inserted bytes
                 // and so not moved by them. Adding 4 makes the loop cover the whole insertion, so
                 // the fault lies in the descriptor's own length; a loop of 0 becomes 4.
                 const int info = (((s[10] & 0x0F) << 8) | s[11]) + 4;
                 s[10] = static_cast<std::uint8_t>((s[10] & 0xF0) | (info >> 8));
                 s[11] = static_cast<std::uint8_t>(info);
             });
             return static_cast<std::int64_t>(ts.where([&](std::size_t i) { return ts.pid(i) == kPmtPid; })[0]);
         },
         FaultKind::DescriptorLoop, kPmtPid},
    };
    for (const IndicatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TsEdit ts(base);
        const std::int64_t at = c.inject(ts);
        // Injections that find no place for their edit return 0, while -1 is a valid answer here,
        // so the test is for zero alone.
        ASSERT_NE(at, 0);
        const CheckReport r = check(ts.save(dir, "fault.ts"));
        EXPECT_EQ(r.status, CheckStatus::Fault);
        const Fault* f = findFault(r, c.kind, c.pid);
        ASSERT_NE(f, nullptr) << faultList(r);
        if (c.atOrAfter) {
            EXPECT_GE(f->firstPacket, at) << faultList(r);
        } else {
            EXPECT_EQ(f->firstPacket, at) << faultList(r);
        }
        if (at >= 0) {
            // A fault that belongs to a packet has a time in the stream, while those at -1 are
            // left out.
            EXPECT_GT(f->firstTime, 0.0) << faultList(r);
        }
        const Indicator* i = findIndicator(r, c.indicator);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->state, IndicatorState::Fail) << faultList(r);
        // The text and the JSON say the same.
        char pidText[16];
        // The text is formatted before the sign of the PID is looked at. Even -1, printed as
        // FFFFFFFF, fits: 15 characters and the final zero fill the 16 bytes.
        std::snprintf(pidText, sizeof pidText, "PID 0x%04X ", f->pid);
        const std::string text = captured(printCheckReport, r);
        // Faults without a PID are printed as faults of the stream, and the count takes the
        // singular for one.
        const std::string line = (f->pid < 0 ? std::string("stream ") : std::string(pidText)) +
                                 faultKindName(f->kind) + ": " + std::to_string(f->count) +
                                 (f->count == 1 ? " time" : " times");
        // The packet is part of the expected text only when there is one; a fault at -1 is
        // searched for without it.
        EXPECT_NE(text.find(line + (f->firstPacket >= 0 ? ", first at packet " + std::to_string(f->firstPacket) : "")),
                  std::string::npos)
            << text;
        const std::string json = captured(writeCheckJson, r);
        // The search runs over one string, so it also fixes the order of the keys and the absence
        // of spaces. The JSON keeps -1 as a number for a missing PID or packet, unlike the text.
        EXPECT_NE(json.find("{\"kind\":\"" + std::string(faultKindName(f->kind)) + "\",\"pid\":" +
                            std::to_string(f->pid) + ",\"buffer\":\"\",\"count\":" +
                            std::to_string(f->count) + ",\"firstPacket\":" + std::to_string(f->firstPacket)),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("\"name\":\"" + std::string(c.indicator) + "\",\"state\":\"fail\""),
                  std::string::npos);
    }
}

// Each twin is an edit close to one of the faults above but within the rules. It must pass and
// then meet its own extra expectation. The blocks at the end take three of these edits one step
// too far.
TEST(CheckIndicators, LegalEditsPass)
{
    TempDir dir;
    const std::string base = baseStream(dir);
    // Every video PES start carries a PCR: a discontinuity can sit at a group's start.
    const std::string pcrPes = baseStream(dir, "PCRPES = yes\n");
    struct Twin {
        const char* name;
        // Points to one of the two streams above, so a row can choose without copying a file name.
        const std::string* stream;
        std::function<void(TsEdit&)> edit;
        // Runs after the verdict and looks for the trace that the edit should leave in the report,
        // where there is one.
        std::function<void(const CheckReport&)> expect;
    };
    const auto videoPacket = [](TsEdit& ts, std::size_t from, bool pcr) {
        // The packet must have a payload, as asked by the 0x10 bit, because the counter matters
        // there. The two null packets behind it make room for up to two copies without loss to
        // other streams. Zero means that no such place exists.
        for (std::size_t i = from; i + 3 < ts.count(); ++i)
            if (ts.pid(i) == kVideoPid && (ts.packet(i)[3] & 0x10) && ts.hasPcr(i) == pcr &&
                ts.pid(i + 1) == 0x1FFF && ts.pid(i + 2) == 0x1FFF)
                return i;
        return std::size_t{0};
    };
    const auto discontinuity = [](TsEdit& ts, bool flagged) {
        const auto pes = ts.pesStarts(kVideoPid);
        std::size_t at = 0;
        // The first ten pictures are passed over, and the loop stops at the first match because at
        // is then no longer zero.
        for (std::size_t k = 10; k < pes.size() && !at; ++k)
            if (ts.beginsGroup(pes[k]) && ts.hasPcr(pes[k]))
                at = pes[k];
        ASSERT_GT(at, 0u);
        // The clock and the stamps of both streams move by the same 3 s from the chosen packet on,
        // in 27 MHz and in 90 kHz units. The data therefore keeps its distance to the clock, and
        // the step in the PCR is the one irregularity.
        for (std::size_t i = at; i < ts.count(); ++i) {
            if (ts.hasPcr(i))
                ts.addToPcr(i, 3 * 27000000LL);
            if (ts.start(i) && (ts.pid(i) == kVideoPid || ts.pid(i) == kAudioPid))
                ts.shiftStamps(i, 3 * 90000);
        }
        // The top bit of the flags in the adaptation field is discontinuity_indicator. Byte 5
        // holds these flags because the packet was chosen for its PCR and so has such a field.
        if (flagged)
            ts.packet(at)[5] |= 0x80;
    };
    const Twin twins[] = {
        {"a legal duplicate", &base,
         [&](TsEdit& ts) { ts.repeat(videoPacket(ts, 100, false), 1); },
         [](const CheckReport& r) {
             for (const PidReport& p : r.pids)
                 if (p.pid == kVideoPid) {
                     EXPECT_EQ(p.duplicatePackets, 1);
                 }
         }},
        {"a legal duplicate with its PCR brought up to date", &base,
         [&](TsEdit& ts) {
             const std::size_t i = videoPacket(ts, 100, true);
             ASSERT_GT(i, 0u);
             ts.repeat(i, 1);
             // The copy is sent one packet later, and its PCR must say so: 188 x 8 bits at 1
             // Mbit/s take 1504 us, and 1504 x 27 = 40608.
             ts.addToPcr(i + 1, 40608);  // one packet at 1 Mbit/s
         },
         [](const CheckReport&) {}},
        {"a signalled PCR discontinuity", &pcrPes, [&](TsEdit& ts) { discontinuity(ts, true); },
         [](const CheckReport& r) {
             for (const PidReport& p : r.pids)
                 if (p.pid == kVideoPid) {
                     EXPECT_EQ(p.pcr.discontinuities, 1);
                 }
         }},
        {"the 33-bit wrap of PCR and PTS", &base,
         [](TsEdit& ts) {
             const auto pcr = ts.where([&](std::size_t i) { return ts.hasPcr(i); });
             const std::uint8_t* p = ts.packet(pcr[pcr.size() / 2]);
             // The 33 bits of the PCR base are spread over five bytes: four whole ones and the top
             // bit of the fifth. The first is widened before the shift because its result can need
             // more than 32 bits.
             const std::int64_t mid = (std::int64_t{p[6]} << 25) | (p[7] << 17) | (p[8] << 9) |
                                      (p[9] << 1) | (p[10] >> 7);
             // Added to the middle PCR this gives exactly 2^33, which is stored as zero. The wrap
             // therefore falls in the middle of the stream, with ordinary values on both sides.
             const std::int64_t shift = (std::int64_t{1} << 33) - mid;  // 90 kHz units
             // A multiplexer may flag the wrap: the clock still goes on.
             ts.packet(pcr[pcr.size() / 2])[5] |= 0x80;
             for (std::size_t i = 0; i < ts.count(); ++i) {
                 // All clock values and stamps move by the same time, so the stream is unchanged
                 // but for its origin. The shift is in 90 kHz units, and the PCR counts 300 times
                 // as fast.
                 if (ts.hasPcr(i))
                     ts.addToPcr(i, shift * 300);
                 if (ts.start(i) && (ts.pid(i) == kVideoPid || ts.pid(i) == kAudioPid))
                     ts.shiftStamps(i, shift);
             }
         },
         [](const CheckReport& r) {
             for (const PidReport& p : r.pids)
                 if (p.hasPcr) {
                     // The flag set above must not be counted, since the clock runs on across the
                     // wrap without a step.
                     EXPECT_EQ(p.pcr.discontinuities, 0);
                 }
         }},
        {"a recording that stops inside a PES packet", &base,
         [](TsEdit& ts) {
             const auto pes = ts.pesStarts(kAudioPid);
             // The file ends with the first packet of the seventh audio PES packet. A frame of 192
             // kbit/s Layer II has 576 bytes and one packet carries at most 184, so the rest is
             // cut off.
             ts.truncate(pes.at(6) + 1);
         },
         [](const CheckReport& r) {
             bool inside = false;
             for (const PidReport& p : r.pids)
                 inside = inside || p.endsInsidePes;
             EXPECT_TRUE(inside);
         }},
        {"a valid SIT and DIT", &base,
         [](TsEdit& ts) {
             ts.putSection(nullAfter(ts, 300), 0x1F, longSection(0x7F, true));
             // This is a short section without a CRC: the length 1 covers the single byte behind
             // it.
             ts.putSection(nullAfter(ts, 400), 0x1E, {0x7E, 0x70, 0x01, 0x7F});
         },
         [](const CheckReport&) {}},
    };
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.name);
        TsEdit ts(*t.stream);
        t.edit(ts);
        const CheckReport r = check(ts.save(dir, "twin.ts"));
        EXPECT_EQ(r.status, CheckStatus::Pass) << faultList(r);
        t.expect(r);
    }
    // The faulty twins: the same discontinuity unsignalled, a third copy, a DIT too long.
    {
        // The same edit as in the table, but without the flag: the step of 3 s must now be a
        // fault.
        TsEdit ts(pcrPes);
        discontinuity(ts, false);
        const CheckReport r = check(ts.save(dir, "jump.ts"));
        EXPECT_NE(findFault(r, FaultKind::PcrJump, kVideoPid), nullptr) << faultList(r);
    }
    {
        TsEdit ts(base);
        const std::size_t i = videoPacket(ts, 100, false);
        // Two copies make three equal packets in a row. One copy is legal, so the fault belongs to
        // the second one at i + 2.
        ts.repeat(i, 2);
        const CheckReport r = check(ts.save(dir, "triple.ts"));
        ASSERT_EQ(r.faults.size(), 1u) << faultList(r);  // nothing beside the counter
        EXPECT_EQ(r.faults[0].kind, FaultKind::Continuity);
        EXPECT_EQ(r.faults[0].firstPacket, static_cast<std::int64_t>(i + 2));
        EXPECT_EQ(r.faults[0].detail,
                  "continuity_counter " + std::to_string(ts.packet(i)[3] & 0x0F) + " a third time");
    }
    {
        TsEdit ts(base);
        const std::size_t n = nullAfter(ts, 400);
        // The length says 2 and two bytes follow, so the section is whole in itself; it is merely
        // one byte longer than the table allows.
        ts.putSection(n, 0x1E, {0x7E, 0x70, 0x02, 0x7F, 0xFF});
        const CheckReport r = check(ts.save(dir, "dit.ts"));
        const Fault* f = findFault(r, FaultKind::SectionSyntax, 0x1E);
        ASSERT_NE(f, nullptr) << faultList(r);
        EXPECT_EQ(f->firstPacket, static_cast<std::int64_t>(n));
    }
}

// One PCR 3 ms off its place is one fault: the line is fitted through the
// PCRs that lie on it, so the outlier does not put its neighbours off too.
TEST(CheckIndicators, OnePcrFarOffIsOneAccuracyFault)
{
    TempDir dir;
    TsEdit ts(baseStream(dir));
    const auto pcr = ts.where([&](std::size_t i) { return ts.hasPcr(i); });
    // 27000 units of the PCR are 1 ms, so this one lies 3 ms late.
    ts.addToPcr(pcr[8], 3 * 27000);
    const CheckReport r = check(ts.save(dir, "outlier.ts"));
    const Fault* f = findFault(r, FaultKind::PcrAccuracy, kVideoPid);
    ASSERT_NE(f, nullptr) << faultList(r);
    // The count covers all the PCRs with this fault on the PID, so a neighbour judged against a
    // bent line would raise it above one.
    EXPECT_EQ(f->count, 1) << faultList(r);
    EXPECT_EQ(f->firstPacket, static_cast<std::int64_t>(pcr[8]));
    for (const PidReport& p : r.pids)
        if (p.pid == kVideoPid) {
            // A single outlier must not make the check take the stream for one of variable rate,
            // either.
            EXPECT_FALSE(p.pcr.variableRate);
        }
}

// The buffer sizes of AC-3 follow the stream's signalling; the option overrides it.
TEST(CheckIndicators, Ac3BuffersFollowTheSignalling)
{
    TempDir dir;
    // 448 kbit/s AC-3 muxed without a buffer rule fills more than ATSC's
    // 2592 bytes and less than DVB's 5696.
    const std::string ts = mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" +
                                                   video("mpeg2_25_ibbp.m2v") + audio("ac3_48k_448k.ac3"));
    // Each row rewrites how the PMT announces the same audio and may add the option. Expected are
    // the buffer that follows from it and the words in which the report explains the choice.
    struct Case {
        const char* name;
        int streamType;
        // Put into the audio's entry in the PMT; left empty, nothing is added.
        std::vector<std::uint8_t> descriptor;
        // The word is special to C++ only in certain places of a declaration, so it can name a
        // field.
        std::optional<Ac3Buffer> override;
        bool overflows;
        const char* rule;
    };
    const Case cases[] = {
        {"stream_type 0x81", 0x81, {}, std::nullopt, true, "ATSC (stream_type 0x81)"},
        {"registration AC-3", 0x06, {0x05, 0x04, 'A', 'C', '-', '3'}, std::nullopt, true,
         "ATSC (registration descriptor \"AC-3\")"},
        {"DVB AC-3 descriptor", 0x06, {0x6A, 0x01, 0x00}, std::nullopt, false,
         "DVB (stream_type 0x06 with an AC-3 descriptor)"},
        {"bare 0x06", 0x06, {}, std::nullopt, false, "DVB (stream_type 0x06 carrying AC-3)"},
        {"0x81 with --ac3-buffer dvb", 0x81, {}, Ac3Buffer::Dvb, false, "DVB (--ac3-buffer dvb)"},
        {"bare 0x06 with --ac3-buffer atsc", 0x06, {}, Ac3Buffer::Atsc, true, "ATSC (--ac3-buffer atsc)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsEdit edit(ts);
        // Only the PMT changes; the audio packets and their timing stay the same. Any difference
        // between the rows therefore comes from the buffer that the check chose.
        edit.editPmt(kPmtPid, [&](std::vector<std::uint8_t>& s) {
            TsEdit::setStreamType(s, kAudioPid, c.streamType);
            if (!c.descriptor.empty())
                TsEdit::addEsDescriptor(s, kAudioPid, c.descriptor);
        });
        const CheckReport r = check(edit.save(dir, "ac3.ts"), c.override);
        // Compared as a yes or no: the rows with ATSC's size must overflow, and the rows with
        // DVB's must not.
        EXPECT_EQ(findFault(r, FaultKind::BufferOverflow, kAudioPid) != nullptr, c.overflows)
            << faultList(r);
        EXPECT_EQ(r.ac3BufferRule, c.rule);
        // The short name is the rule up to its first space, so "ATSC (stream_type 0x81)" gives
        // "ATSC".
        EXPECT_EQ(r.ac3Buffer, std::string(c.rule).substr(0, std::string(c.rule).find(' ')));
    }
}

// A known answer: the CRC of "123456789" is 0x0376E6E7, for the check's CRC
// and for the one these tests build sections with.
TEST(CheckCrc, KnownAnswer)
{
    // Written as an array because a string literal would add a final zero, which sizeof would
    // count.
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(sectionCrc32(digits, sizeof digits), 0x0376E6E7u);
    EXPECT_EQ(TsEdit::crc32(digits, sizeof digits), 0x0376E6E7u);
    std::vector<std::uint8_t> s = longSection(0x42, true);
    // Running this CRC over a section with its own CRC at the end leaves zero. That is how a valid
    // section is recognised, and here the check's function confirms a section built by the tests'
    // own.
    EXPECT_EQ(sectionCrc32(s.data(), s.size()), 0u);
}

// TB holds 512 bytes: three packets that arrive faster than Rx drains them
// overflow it by a few bytes, and a little slower they do not.
TEST(CheckBuffers, TransportBufferOverflowsJustAbove512Bytes)
{
    struct Case {
        double drained;  // bytes Rx removes while one packet arrives
        // Three packets bring 564 bytes. Draining 16 during each removes 48 and leaves 516, which
        // is 4 too many; draining 18 removes 54 and leaves 510.
        double peak;
        int overflows;
    };
    for (const Case& c : {Case{16.0, 516.0, 1}, Case{18.0, 510.0, 0}}) {
        SCOPED_TRACE(c.drained);
        DecoderChain chain;
        const double rx = 250000.0;  // 2 Mbit/s
        chain.configureAudio(rx, 3584.0);
        std::vector<std::string> faults;
        // The sink is set before the first packet arrives, so it hears of each overflow as it
        // happens.
        chain.setFaultSink([&](FaultKind, const std::string& buffer, std::int64_t, double,
                               const std::string& detail) { faults.push_back(buffer + ": " + detail); });
        // The time one packet takes to arrive, chosen so that Rx drains the wanted bytes
        // meanwhile: 16 / 250000 s is 64 us.
        const double d = c.drained / rx;
        // Each packet begins when the one before it ends, so TB gets no pause in which to empty
        // and is fullest at the end of the third.
        for (int k = 0; k < 3; ++k)
            chain.arrive(k * d, d, 0.0, k);
        // The first buffer of the chain is TB. Its level is a sum of fractions of a second times a
        // rate, so the peak is compared with a small tolerance.
        EXPECT_NEAR(chain.buffers()[0].highest, c.peak, 1e-6);
        EXPECT_EQ(chain.buffers()[0].overflows, c.overflows);
        if (c.overflows) {
            // The detail gives the level and the size in whole bytes, and the text before the
            // colon comes from the buffer name handed to the sink.
            EXPECT_EQ(faults.at(0), "TB: 516 bytes in a 512-byte buffer");
        }
    }
}

}  // namespace
