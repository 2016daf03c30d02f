/*
 * Checks PSI sections byte for byte, the stream nodes built around them, and the packets those
 * nodes emit over time. The fixture supplies a fresh mux and transport; a test edits the
 * parameters, calls a section builder or buildPsiStreams, and then inspects the result or drives
 * one node through runNode. Nodes come back with the PAT first, the PMT second and a requested DIT
 * or SIT third, and the tests index them by that order. Warnings and fatal errors arrive in the
 * shared gEvents list, so a test that provokes events in several rounds has to clear it in
 * between.
 */
#include "mux/psi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mux/events.h"
#include "mux/packets.h"
#include "tests/support/event_recorder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Ticks of the 27 MHz system clock in one millisecond.
constexpr double kMs = 27000.0;

// The engine's events, recorded by the sink the tests install.
std::vector<testsupport::RecordedEvent>& gEvents = testsupport::recordedEvents();
constexpr auto captureEvent = testsupport::recordEvent;

// Holds the inputs of one test. The transport has a program but no streams, so a test that wants
// no empty-PMT warning from buildPsiStreams must add a stream first.
class Psi : public ::testing::Test {
protected:
    // The event list outlives a single test, so it is emptied here before the recording hook goes
    // in; otherwise the exact event counts would include those of earlier tests.
    void SetUp() override
    {
        gEvents.clear();
        setMuxHooks(nullptr, nullptr, captureEvent, nullptr);
        mux = std::make_unique<MuxContext>();
        mux->recovery = 1;
        transport.program = std::make_unique<ProgramParams>();
    }
    // The hooks are global, so they are taken out again and cannot reach into tests that follow.
    void TearDown() override { setMuxHooks(nullptr, nullptr, nullptr, nullptr); }

    // Puts new parameters into the given slot and destroys those it held, so a reference from an
    // earlier call for the same slot is then dangling.
    VideoParams& addVideo(int slot, int pid, int streamType)
    {
        auto& v = transport.program->videos[static_cast<std::size_t>(slot)];
        v = std::make_unique<VideoParams>();
        v->PID = pid;
        v->StreamType = streamType;
        return *v;
    }
    AudioParams& addAudio(int slot, int pid, int streamType)
    {
        auto& a = transport.program->audios[static_cast<std::size_t>(slot)];
        a = std::make_unique<AudioParams>();
        a->PID = pid;
        a->StreamType = streamType;
        return *a;
    }

    std::unique_ptr<MuxContext> mux;
    TransportParams transport;
};

// The bytes before the CRC, and the property that the CRC over a section and
// its CRC is zero.
void expectSection(const Bytes& section, const Bytes& body)
{
    // A failed ASSERT leaves this helper only, not the calling test. It also guards the next line,
    // where a section shorter than four bytes would make end() - 4 invalid.
    ASSERT_EQ(section.size(), body.size() + 4);
    EXPECT_EQ(Bytes(section.begin(), section.end() - 4), body);
    // Running the CRC over data followed by its own CRC leaves a remainder of zero, so the four
    // CRC bytes need no literal in each test.
    EXPECT_EQ(crc32Mpeg(section.data(), section.size()), 0u);
}

TEST(Crc, MpegCrc32)
{
    // The customary nine-digit check input, for which CRC-32/MPEG-2 has a published result.
    const std::string check = "123456789";
    EXPECT_EQ(crc32Mpeg(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0x0376E6E7u);
    // The last four bytes are filler: crcMpeg must overwrite 1, 2, 3, 4 with the CRC of the first
    // four for the check over all eight to give zero.
    std::uint8_t buffer[8] = {0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4};
    crcMpeg(buffer, 4);
    EXPECT_EQ(crc32Mpeg(buffer, 8), 0u);
    // With no bytes to process, the initial register value comes back unchanged.
    EXPECT_EQ(crc32Mpeg(buffer, 0), 0xFFFFFFFFu);
}

TEST_F(Psi, DefaultPatSection)
{
    // The full section is spelled out, CRC included, to pin the defaults: transport stream 1,
    // version 0, program 2 on PMT PID 0x20. Its length 0x0D is 5 header bytes, one 4-byte entry
    // and 4 of CRC.
    EXPECT_EQ(buildPatSection(transport),
              (Bytes{0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x02, 0xE0, 0x20, 0xA0,
                     0xAA, 0xDC, 0xC8}));
}

TEST_F(Psi, PatWithNetworkPidAndVersion)
{
    // A network PID adds a 4-byte entry for program 0 ahead of the program's own, so the length
    // rises from 13 to 17. Version 3 sits above the current_next bit: 0xC1 | 3 << 1 is 0xC7.
    transport.NITPID = 16;
    transport.PATtsid = 0x1234;
    transport.PATvsn = 3;
    expectSection(buildPatSection(transport), {
        0x00,              // table_id
        0xB0, 0x11,        // section_length 17
        0x12, 0x34,        // transport_stream_id
        0xC7,              // version 3, current_next_indicator
        0x00, 0x00,        // section_number, last_section_number
        0x00, 0x00, 0xE0, 0x10,  // program 0: network_PID 16
        0x00, 0x02, 0xE0, 0x20,  // program 2: PMT PID 0x20
    });
}

TEST_F(Psi, PmtSection)
{
    ProgramParams& program = *transport.program;
    program.PMTvsn = 1;
    // 0x21E1 & 0x1FFF is 0x1E1; with the three reserved bits set it is written as E1 E1.
    program.effectivePcrPid = 0x21E1;  // taken by the video: the low 13 bits count
    // The explicit length keeps zero bytes in a descriptor, which construction from a plain C
    // string would cut off.
    program.descriptors = {std::string("\x05\x04QVL1", 6)};
    addVideo(0, 0x1E1, 0x02).descriptors = {std::string("\x02\x01\x48", 3)};
    // The literal is split because \x04 followed directly by 'e' would be read as one longer hex
    // escape. Audio slot 0 stays empty, so this also shows that an unused slot adds no entry.
    addAudio(1, 0x1E2, 0x81).descriptors = {std::string("\x0A\x04" "eng\x00", 6)};
    // The length of 38 is made up of 9 fixed bytes, 6 of program descriptors, 5 + 3 for the video,
    // 5 + 6 for the audio and 4 of CRC.
    expectSection(buildPmtSection(*mux, transport), {
        0x02,                                // table_id
        0xB0, 0x26,                          // section_length 38
        0x00, 0x02,                          // program_number
        0xC3,                                // version 1, current_next_indicator
        0x00, 0x00,                          // section_number, last_section_number
        0xE1, 0xE1,                          // PCR_PID 0x1E1
        0xF0, 0x06,                          // program_info_length
        0x05, 0x04, 'Q', 'V', 'L', '1',      // registration descriptor
        0x02, 0xE1, 0xE1, 0xF0, 0x03,        // MPEG-2 video, PID 0x1E1, ES_info_length 3
        0x02, 0x01, 0x48,
        0x81, 0xE1, 0xE2, 0xF0, 0x06,        // AC-3, PID 0x1E2, ES_info_length 6
        0x0A, 0x04, 'e', 'n', 'g', 0x00,
    });
}

TEST_F(Psi, PmtWithHdvEntriesAndWithoutPcr)
{
    // 8191 is 0x1FFF, the PID value that stands for no PCR; with the reserved bits it becomes FF
    // FF.
    transport.program->effectivePcrPid = 8191;
    addVideo(0, 0x810, 0x02);
    // This mode appends the two AUX entries behind the video. The length 0x1C is 9 fixed bytes,
    // three 5-byte entries and 4 of CRC.
    mux->hdv.HDVModeHD2 = 1;
    mux->hdv.AUXApid = 0x811;
    mux->hdv.AUXVpid = 0x812;
    expectSection(buildPmtSection(*mux, transport), {
        0x02, 0xB0, 0x1C, 0x00, 0x02, 0xC1, 0x00, 0x00,
        0xFF, 0xFF,                    // no PCR
        0xF0, 0x00,                    // no program descriptors
        0x02, 0xE8, 0x10, 0xF0, 0x00,  // video
        0xA0, 0xE8, 0x11, 0xF0, 0x00,  // AUX-A
        0xA1, 0xE8, 0x12, 0xF0, 0x00,  // AUX-V
    });
}

TEST_F(Psi, DitAndSitSections)
{
    // A DIT carries no CRC, so it is compared whole and not through expectSection. The transition
    // flag is the top bit of its one payload byte, and the other seven are reserved ones.
    transport.DITtransition = 1;
    EXPECT_EQ(buildDitSection(transport), (Bytes{0x7E, 0x70, 0x01, 0xFF}));
    transport.DITtransition = 0;
    EXPECT_EQ(buildDitSection(transport), (Bytes{0x7E, 0x70, 0x01, 0x7F}));

    transport.SITversion = 2;
    transport.SITserviceID = 0x0102;
    // The status goes into bits 4 to 6 below a reserved one: 0x80 | 4 << 4 is 0xC0. The service
    // loop length of 5 covers both service descriptors, 3 + 2 bytes.
    transport.SITrunningStatus = 4;
    transport.SITtransDescr = {std::string("\x63\x02\xAB\xCD", 4)};
    transport.SITsvcDescr = {std::string("\x48\x01\x00", 3), std::string("\x4A\x00", 2)};
    expectSection(buildSitSection(transport), {
        0x7F,                    // table_id
        0xF0, 0x18,              // section_length 24
        0xFF, 0xFF,              // reserved
        0xC5,                    // version 2, current_next_indicator
        0x00, 0x00,              // section_number, last_section_number
        0xF0, 0x04,              // transmission_info_loop_length
        0x63, 0x02, 0xAB, 0xCD,
        0x01, 0x02,              // service_id
        0xC0, 0x05,              // running_status 4, service_loop_length 5
        0x48, 0x01, 0x00, 0x4A, 0x00,
    });
}

TEST_F(Psi, DefaultNodes)
{
    addVideo(0, 0x1E1, 0x02);
    auto nodes = buildPsiStreams(*mux, transport);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(gEvents.empty());
    const int pids[] = {0, 0x20};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const StreamNode& n = *nodes[static_cast<std::size_t>(i)];
        EXPECT_EQ(n.pid(), pids[i]);
        // Beyond its PID the node may carry the table flag and nothing else, so a stray priority
        // or PCR flag fails here.
        EXPECT_EQ(n.flags & ~NodeFlag::PidMask, NodeFlag::PsiTable);
        EXPECT_EQ(n.kind, kKindPsi);
        EXPECT_EQ(n.step, psiStep);
        EXPECT_EQ(n.rate, 15040.0);  // 1504 x 10 x 1
        // One 1504-bit packet at 15040 bit/s lasts 100 ms, which matches ten repetitions a second.
        EXPECT_EQ(clockCompare(n.period, clockFromTicks(100 * kMs)), 0);
        EXPECT_EQ(clockCompare(n.nextTime, ClockValue{}), 0);
        EXPECT_EQ(clockCompare(n.deadline, ClockValue{}), 0);
        // The cast to a reference throws if the private state has another type, so a wrong node
        // type fails the test instead of being read wrongly.
        const auto& list = dynamic_cast<const PsiTableList&>(*n.privateState);
        ASSERT_EQ(list.sections.size(), 1u);
        EXPECT_EQ(list.count, 1);
        EXPECT_EQ(list.sent, 0);
        EXPECT_EQ(clockCompare(list.sections[0]->period, clockFromTicks(100 * kMs)), 0);
        EXPECT_EQ(list.sections[0]->pidAndFlags, static_cast<std::uint32_t>(pids[i]));
    }
}

TEST_F(Psi, TwoPacketPmtRateAndRepeatPeriod)
{
    // 16 + 179 descriptor bytes + 5 for the video entry: 200 bytes, 2 packets.
    transport.program->descriptors = {"\x80\xB1" + std::string(177, 'x')};
    addVideo(0, 0x1E1, 0x02);
    auto nodes = buildPsiStreams(*mux, transport);
    ASSERT_EQ(nodes.size(), 2u);
    const StreamNode& pmt = *nodes[1];
    EXPECT_EQ(dynamic_cast<const PsiTableList&>(*pmt.privateState).sections[0]->size(), 200);
    // Two packets ten times a second: 1504 x 10 x 2. The node period halves to 50 ms because it
    // spaces packets, while the table itself still repeats every 100 ms.
    EXPECT_EQ(pmt.rate, 30080.0);
    EXPECT_EQ(clockCompare(pmt.period, clockFromTicks(50 * kMs)), 0);
    // PAT and PMT packets together exceed 2: the PMT node repeats at 1 Mbit/s spacing.
    EXPECT_TRUE(pmt.flags & NodeFlag::RepeatPeriod);
    // 1504 bits at 1 Mbit/s take 1.504 ms, or 40608 ticks.
    EXPECT_EQ(clockCompare(pmt.repeatPeriod, clockFromTicks(40608.0)), 0);
    EXPECT_FALSE(nodes[0]->flags & NodeFlag::RepeatPeriod);
}

TEST_F(Psi, RateAndRepetitionEvents)
{
    // Each table takes 1504 x 30 = 45120 bit/s. Together that is 90240, which passes the 80000
    // limit by the 10240 in the message. It is only a warning, so both nodes are still returned.
    transport.PSIPATrep = 30;
    transport.PSIPMTrep = 30;
    addVideo(0, 0x1E1, 0x02);
    auto nodes = buildPsiStreams(*mux, transport);
    ASSERT_EQ(nodes.size(), 2u);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].fatal, 0);
    EXPECT_EQ(gEvents[0].code, 16);
    EXPECT_EQ(gEvents[0].text, "Warning: packet = 0, PID = 0x0020, time = 0.00s\n"
                               "PSI aggregate bitrate exceeds 80Kbps limit by 10240 bps.\n");
}

TEST_F(Psi, RefusedRepetitionRates)
{
    struct Case {
        const char* name;
        double pat, pmt;
        int code;
        std::string text;
    };
    const Case kCases[] = {
        {"PAT 0", 0.0, 10.0, 41,
         "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
         "PSIPATrep = 0, must be greater than zero.\n"},
        {"PAT negative", -2.5, 10.0, 41,
         "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
         "PSIPATrep = -2, must be greater than zero.\n"},
        {"PMT 0", 10.0, 0.0, 42,
         "Fatal Error: packet = 0, time = 0.00s\nPSIPMTrep = 0, must be greater than zero.\n"},
    };
    // Each case sets both rates, so nothing carries over from the one before. The event is
    // recorded before the exception leaves buildPsiStreams, which is why it can be checked after
    // the throw.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        transport.PSIPATrep = c.pat;
        transport.PSIPMTrep = c.pmt;
        EXPECT_THROW(buildPsiStreams(*mux, transport), FatalEvent);
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0].code, c.code);
        EXPECT_EQ(gEvents[0].text, c.text);
    }
}

TEST_F(Psi, ProgramWithoutStreamsGetsAnEmptyPmt)
{
    // Without any stream the PMT shrinks to its 9 fixed bytes and the CRC, giving length 13. That
    // draws a warning, and the node is built all the same.
    transport.program->effectivePcrPid = 8191;
    auto nodes = buildPsiStreams(*mux, transport);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].text, "Warning: packet = 0, time = 0.00s\n"
                               "Program1: No elementary streams seen: created empty PMT.\n");
    ASSERT_EQ(nodes.size(), 2u);
    const auto& pmt = dynamic_cast<const PsiTableList&>(*nodes[1]->privateState).sections[0]->data;
    expectSection(pmt, {0x02, 0xB0, 0x0D, 0x00, 0x02, 0xC1, 0x00, 0x00, 0xFF, 0xFF, 0xF0, 0x00});
}

TEST_F(Psi, OversizedPmtIsFatal7)
{
    addVideo(0, 0x1E1, 0x02);
    const std::string descriptor = "\x80\xFF" + std::string(255, 'x');  // 257 bytes
    // Four descriptors of 257 bytes, 16 bytes of header and CRC and the 5-byte video entry come to
    // 1049, beyond the 1024 a single section may hold.
    transport.program->descriptors = {descriptor, descriptor, descriptor, descriptor};
    EXPECT_THROW(buildPsiStreams(*mux, transport), FatalEvent);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x0020, time = 0.00s\n"
                               "PMT size = 1049, exceeds single section limit.\n");
}

TEST_F(Psi, OversizedSitIsRefusedNamingTheDescriptor)
{
    addVideo(0, 0x1E1, 0x02);
    transport.SIT = 1;
    const std::string descriptor = "\x80\xFF" + std::string(255, 'x');  // 257 bytes
    // 18 + 2 x 257 transmission + 2 x 257 service bytes: the fourth passes 1024.
    transport.SITtransDescr = {descriptor, descriptor};
    // Numbering runs across both loops, so the second service descriptor is reported as
    // Descriptor4. The total at that point would be 18 + 4 x 257 = 1046.
    transport.SITsvcDescr = {descriptor, descriptor};
    EXPECT_THROW(buildPsiStreams(*mux, transport), FatalEvent);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].code, 1);
    EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x001F, time = 0.00s\n"
                               "Descriptors limited to 256 bytes, Descriptor4 too large.\n");

    // Three of them fit.
    gEvents.clear();
    // One service descriptor fewer brings the section to 18 + 3 x 257 = 789 bytes, which fits.
    transport.SITsvcDescr = {descriptor};
    auto nodes = buildPsiStreams(*mux, transport);
    EXPECT_EQ(nodes.size(), 3u);
    EXPECT_TRUE(gEvents.empty());
}

// A single-node packet loop: every slot of 1 ms at which the node is due calls
// its step; packets on PID 0x1FFF are dropped as the mux loop drops them.
struct Sent {
    double ms;
    Packet packet;
};

// Drives one node alone and returns what it sent, with the slot time of each packet. At most one
// packet is kept per slot. The end time is exclusive: a run to 2500 ms in 10 ms slots ends with
// the slot at 2490.
std::vector<Sent> runNode(StreamNode& node, MuxContext& mux, double untilMs, double slotMs = 1.0)
{
    std::vector<Sent> sent;
    // The slot lengths in use are whole milliseconds, so the running sum stays exact in a double
    // and the tests may compare times for equality.
    for (double ms = 0.0; ms < untilMs; ms += slotMs) {
        const ClockValue now = clockFromTicks(ms * kMs);
        // A node may be offered the same slot again after a dropped packet.
        for (int again = 0; again < 4 && clockCompare(node.nextTime, now) <= 0; ++again) {
            // A zeroed packet for each attempt, so nothing left by a dropped one shows through.
            Packet p{};
            node.step(node, now, p, mux);
            // The step only reserves room for the PCR; its value is written afterwards from the
            // slot's own time.
            if (node.flags & NodeFlag::HasPcr)
                writePcr(p, now);
            if ((p[1] & 0x1F) == 0x1F && p[2] == 0xFF)
                continue;
            sent.push_back({ms, p});
            break;
        }
    }
    return sent;
}

int continuityOf(const Packet& p)
{
    return p[3] & 0x0F;
}

TEST_F(Psi, DefaultPatPacket)
{
    addVideo(0, 0x1E1, 0x02);
    auto nodes = buildPsiStreams(*mux, transport);
    StreamNode& pat = *nodes[0];
    const auto sent = runNode(pat, *mux, 250.0);
    Packet expected;
    std::fill(expected.begin(), expected.end(), 0xFF);
    const Bytes head = {
        0x47, 0x40, 0x00, 0x10,  // payload_unit_start_indicator, PID 0, payload only
        0x00,                    // pointer_field
        0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x02, 0xE0, 0x20,
        0xA0, 0xAA, 0xDC, 0xC8,
    };
    std::copy(head.begin(), head.end(), expected.begin());
    // The PAT repeats every 100 ms, so a run of 250 ms holds exactly three.
    ASSERT_EQ(sent.size(), 3u);  // at 0, 100 and 200 ms
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        expected[3] = static_cast<std::uint8_t>(0x10 | i);  // continuity_counter 0, 1, 2
        EXPECT_EQ(sent[i].packet, expected);
        EXPECT_EQ(sent[i].ms, 100.0 * static_cast<double>(i));
    }
    // Done means that every section has gone out once. It does not stop the node, which goes on
    // repeating its table.
    EXPECT_TRUE(pat.flags & NodeFlag::Done);
}

TEST_F(Psi, TwoPacketPmtGoesOutInConsecutiveSlotsThenEvery100Ms)
{
    transport.program->descriptors = {"\x80\xB1" + std::string(177, 'x')};
    addVideo(0, 0x1E1, 0x02);
    auto nodes = buildPsiStreams(*mux, transport);
    StreamNode& pmtNode = *nodes[1];
    // This is a copy, so the comparisons below do not depend on what the run does to the node's
    // list; a one-shot table leaves that list empty.
    const Bytes section = dynamic_cast<const PsiTableList&>(*pmtNode.privateState).sections[0]->data;
    const auto sent = runNode(pmtNode, *mux, 260.0);
    ASSERT_EQ(sent.size(), 6u);
    // Until the table has gone out once its packets take consecutive slots;
    // after that the node sends one packet per node period (50 ms).
    EXPECT_EQ(sent[0].ms, 0.0);
    EXPECT_EQ(sent[1].ms, 1.0);
    // The check starts at the fourth packet because the wait between the first table and the
    // second is not one node period; the bounds at the end cover that gap.
    for (std::size_t i = 3; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].ms - sent[i - 1].ms, 50.0) << i;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const Packet& p = sent[i].packet;
        EXPECT_EQ(continuityOf(p), static_cast<int>(i % 16));
        // The 200-byte section splits as 183 + 17. An even packet starts the table and spends a
        // byte on the pointer_field; an odd one has neither start flag nor pointer, and is stuffed
        // with 0xFF from byte 21.
        if (i % 2 == 0) {
            EXPECT_EQ(Bytes(p.begin(), p.begin() + 5), (Bytes{0x47, 0x40, 0x20, p[3], 0x00}));
            EXPECT_EQ(Bytes(p.begin() + 5, p.end()), Bytes(section.begin(), section.begin() + 183));
        } else {
            EXPECT_EQ(Bytes(p.begin(), p.begin() + 3), (Bytes{0x47, 0x00, 0x20}));
            EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 21), Bytes(section.begin() + 183, section.end()));
            EXPECT_TRUE(std::all_of(p.begin() + 21, p.end(), [](std::uint8_t b) { return b == 0xFF; }));
        }
    }
    // A table never starts before its period has passed.
    EXPECT_GE(sent[2].ms, 100.0);
    EXPECT_GE(sent[4].ms, sent[2].ms + 100.0);
}

TEST_F(Psi, ContinuityCounterWrapsAndSkipsAdaptationOnlyPackets)
{
    std::vector<ContinuityEntry> list;
    Packet p{};
    p[3] = 0x10;
    updateContinuity(*mux, list, p, 0x20);
    EXPECT_EQ(p[3], 0x10);  // the first packet of a PID carries 0
    for (int i = 1; i <= 16; ++i) {
        // The counter of the previous round is cleared from the low bits so that the expected
        // value can only come from the list. At i = 16 it wraps to 0.
        p[3] = 0x10;
        updateContinuity(*mux, list, p, 0x20);
        EXPECT_EQ(p[3], 0x10 | (i % 16)) << i;
    }
    Packet af{};
    af[3] = 0x20;  // adaptation field only
    updateContinuity(*mux, list, af, 0x20);
    EXPECT_EQ(af[3], 0x20);  // counter still 0
    p[3] = 0x10;
    updateContinuity(*mux, list, p, 0x21);  // another PID starts at 0
    EXPECT_EQ(p[3], 0x10);
}

TEST_F(Psi, DitIsSentOnce)
{
    transport.DIT = 1;
    transport.DITtransition = 1;
    addVideo(0, 0x1E1, 0x02);
    auto nodes = buildPsiStreams(*mux, transport);
    ASSERT_EQ(nodes.size(), 3u);
    StreamNode& dit = *nodes[2];
    EXPECT_EQ(dit.pid(), 0x1E);
    EXPECT_EQ(dit.rate, 1.0);
    // The period is 10 s, not the 1504 s a packet would take at 1 bit/s.
    EXPECT_EQ(clockCompare(dit.period, clockFromTicks(270000000.0)), 0);
    // 25 s would leave room for a second and a third DIT at 10 s and 20 s, so a single packet
    // proves that it is not repeated.
    const auto sent = runNode(dit, *mux, 25000.0, 100.0);
    ASSERT_EQ(sent.size(), 1u);
    Packet expected;
    std::fill(expected.begin(), expected.end(), 0xFF);
    const Bytes head = {0x47, 0x40, 0x1E, 0x10, 0x00, 0x7E, 0x70, 0x01, 0xFF};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(sent[0].packet, expected);
    EXPECT_TRUE(dit.flags & NodeFlag::Done);
    const auto& list = dynamic_cast<const PsiTableList&>(*dit.privateState);
    // A section without repetition is removed from the list once sent, and the count follows.
    EXPECT_TRUE(list.sections.empty());
    EXPECT_EQ(list.count, 0);
}

TEST_F(Psi, SitOnceOrEveryPeriod)
{
    addVideo(0, 0x1E1, 0x02);
    transport.SIT = 1;
    struct Case {
        int period;
        double rate;
        std::vector<double> times;  // ms
    };
    // The section itself is always due: its node's first slot comes twice
    // (nextTime and deadline both start at 0), then every period.
    const Case kCases[] = {
        {0, 1.0, {0.0}},
        {500, 3008.0, {0.0, 10.0, 500.0, 1000.0, 1500.0, 2000.0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.period);
        // Period 0 means send once. With 500 ms the rate is 1504 x 2 = 3008 bit/s. Both cases use
        // the same mux, yet the counters start at 0 again with the newly built nodes.
        transport.SITperiod = c.period;
        auto nodes = buildPsiStreams(*mux, transport);
        ASSERT_EQ(nodes.size(), 3u);
        StreamNode& sit = *nodes[2];
        EXPECT_EQ(sit.pid(), 0x1F);
        EXPECT_EQ(sit.rate, c.rate);
        const auto sent = runNode(sit, *mux, 2500.0, 10.0);
        ASSERT_EQ(sent.size(), c.times.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].ms, c.times[i]);
            EXPECT_EQ(Bytes(sent[i].packet.begin(), sent[i].packet.begin() + 6),
                      (Bytes{0x47, 0x40, 0x1F, static_cast<std::uint8_t>(0x10 | i), 0x00, 0x7F}));
        }
    }
}

TEST_F(Psi, SectionsDueTogetherShareAPacket)
{
    // The node is built by hand, as the tables from buildPsiStreams each get a node of their own
    // and would never be chained.
    StreamNode node;
    node.flags = NodeFlag::PsiTable;
    node.setPid(0x40);
    node.step = psiStep;
    node.period = clockFromTicks(10 * kMs);
    auto list = std::make_unique<PsiTableList>();
    for (std::uint8_t tag : {0x70, 0x71}) {
        auto s = std::make_unique<PsiSection>();
        s->pidAndFlags = 0x40;
        s->data = {tag, 0x70, 0x02, 0xAB, 0xCD};
        s->period = clockFromTicks(100 * kMs);
        list->sections.push_back(std::move(s));
    }
    // The count is kept beside the vector and must agree with its size.
    list->count = 2;
    node.privateState = std::move(list);
    Packet p{};
    psiStep(node, ClockValue{}, p, *mux);
    Packet expected;
    std::fill(expected.begin(), expected.end(), 0xFF);
    const Bytes head = {0x47, 0x40, 0x40, 0x10, 0x00,
                        0x70, 0x70, 0x02, 0xAB, 0xCD,   // first section
                        0x71, 0x70, 0x02, 0xAB, 0xCD};  // chained behind it
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(p, expected);
    const auto& state = dynamic_cast<const PsiTableList&>(*node.privateState);
    // One step finished both sections, so the node is already Done. The single pointer_field
    // covers the first of them; the second is found by following the section length.
    EXPECT_EQ(state.sent, 2);
    EXPECT_TRUE(node.flags & NodeFlag::Done);
}

TEST_F(Psi, PcrOnAPsiCarrier)
{
    // PCR PID = PMT PID: the PMT node carries the PCR and fills its idle slots
    // with adaptation-only PCR packets.
    transport.program->PCRPID = 0x20;
    transport.program->effectivePcrPid = 0x20;
    transport.program->PCRper = 40;
    addVideo(0, 0x1E1, 0x02);
    auto nodes = buildPsiStreams(*mux, transport);
    StreamNode& pmt = *nodes[1];
    // Making the node a PCR carrier shortens its period from the table's 100 ms to PCRper, which
    // opens slots between the tables for PCR-only packets.
    assignPcr(pmt, *transport.program);
    ASSERT_TRUE(pmt.flags & NodeFlag::PcrCarrier);
    EXPECT_EQ(clockCompare(pmt.period, clockFromTicks(40 * kMs)), 0);

    const auto sent = runNode(pmt, *mux, 1000.0);
    ASSERT_FALSE(sent.empty());
    // A negative value stands for no PCR seen yet, and -1 below makes the first section packet
    // expect counter 0.
    double lastPcr = -1.0;
    int lastSectionCounter = -1;
    int pcrPackets = 0;
    for (const auto& s : sent) {
        SCOPED_TRACE(s.ms);
        const Packet& p = s.packet;
        ASSERT_EQ(p[1] & 0x1F, 0);
        ASSERT_EQ(p[2], 0x20);
        const bool hasField = p[3] & 0x20;
        const bool hasPayload = p[3] & 0x10;
        ASSERT_TRUE(hasField) << "every packet of this carrier holds a PCR";
        ASSERT_TRUE(p[5] & 0x10);
        EXPECT_EQ(p[5] & 0x80, lastPcr < 0 ? 0x80 : 0x00);  // discontinuity on the first PCR
        if (lastPcr >= 0) {
            EXPECT_LE(s.ms - lastPcr, 40.0);
        }
        lastPcr = s.ms;
        if (hasPayload) {
            // One flags byte and six PCR bytes. The payload therefore starts at 4 + 1 + 7 = 12.
            EXPECT_EQ(p[4], 7);
            EXPECT_EQ(p[1] & 0x40, 0x40);
            EXPECT_EQ(p[12], 0x00);  // pointer_field behind the PCR field
            EXPECT_EQ(p[13], 0x02);  // table_id
            // Section packets count on; the PCR packets between them do not.
            EXPECT_EQ(continuityOf(p), (lastSectionCounter + 1) % 16);
            lastSectionCounter = continuityOf(p);
        } else {
            ++pcrPackets;
            Packet expected;
            std::fill(expected.begin(), expected.end(), 0xFF);
            // An adaptation field of 183 bytes plus its length byte fills the packet behind the
            // header. The counter repeats that of the last section; a PCR packet ahead of the
            // first section would compare against 0xFF and fail.
            const Bytes head = {0x47, 0x00, 0x20,
                                static_cast<std::uint8_t>(0x20 | lastSectionCounter),
                                183, 0x10};
            std::copy(head.begin(), head.end(), expected.begin());
            writePcr(expected, clockFromTicks(s.ms * kMs));
            EXPECT_EQ(p, expected);
        }
    }
    // Tables at 100 ms spacing give ten in the run, numbered 0 to 9, so the counter has not
    // wrapped and its last value gives their number.
    EXPECT_EQ(lastSectionCounter, 9);  // ten PMTs in one second
    EXPECT_GT(pcrPackets, 0);
}

}  // namespace
