/*
 * Checks the extraction of one elementary stream from transport, program and MPEG-1 system
 * streams. Two paths are driven: ElementaryExtractor, fed in memory with fixtures or hand-built
 * packets, and extractToFile, whose output is compared with reference files. The file-based tests
 * first run identifyFile, because selectIdentifiedStream takes no file and answers from the
 * identification made last. The hand-built tests skip that step and fill an ExtractSelection
 * themselves. The rest covers cancelling and failures, the parsing of stream selectors, suggested
 * extensions and the summary line.
 */
#include "probe/demux_extract.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "probe/identify.h"
#include "tests/support/test_support.h"
#include "tests/support/stream_builder.h"

using namespace identtest;
using testsupport::dataPath;

namespace {

// Runs the extractor over bytes fed in pieces of the given size.
Bytes extractBytes(const Bytes& input, const ExtractSelection& selection, std::size_t piece)
{
    // The sink appends each run it is handed, so the result is the concatenation in the order of
    // delivery. The extractor is never told that the input has ended; it sees nothing but the feed
    // calls.
    Bytes out;
    ElementaryExtractor x(selection, [&out](const std::uint8_t* d, std::size_t n) {
        out.insert(out.end(), d, d + n);
        return true;
    });
    // piece must be above 0, or the loop would not advance. The last piece is cut to what is left:
    // 10 bytes in pieces of 4 are fed as 4, 4 and 2. Empty input makes no feed call.
    for (std::size_t at = 0; at < input.size(); at += piece)
        x.feed(input.data() + at, std::min(piece, input.size() - at));
    return out;
}

// Fields not set here, packetSize among them, keep the defaults of ExtractSelection, which have to
// suit the 188-byte packets these tests feed.
ExtractSelection transportSelection(int pid)
{
    ExtractSelection s;
    s.container = kIdentMpeg2Transport;
    s.id = pid;
    return s;
}

// A substream of -1 asks for the whole stream_id, substream headers included, as the
// private_stream_1 case in ProgramStreamRules expects. For an MPEG-1 system stream the caller
// overwrites container afterwards.
ExtractSelection programSelection(int id, int substream = -1)
{
    ExtractSelection s;
    s.container = kIdentMpeg2Program;
    s.id = id;
    s.substreamId = substream;
    return s;
}

// Cuts a byte run into transport packets on pid, the first with PUSI.
std::vector<Bytes> packetize(int pid, const Bytes& data, int firstCc = 0)
{
    std::vector<Bytes> packets;
    // 184 is what a 188-byte packet holds behind its 4-byte header. cc counts up from firstCc, so
    // a caller can continue the numbering of packets it has built itself. Empty data gives no
    // packets.
    for (std::size_t at = 0, cc = firstCc; at < data.size(); at += 184, ++cc) {
        const Bytes piece(data.begin() + at, data.begin() + std::min(data.size(), at + 184));
        TsOptions o{.unitStart = at == 0, .cc = static_cast<int>(cc)};
        // The adaptation field takes its length byte plus adaptationLength bytes. For a last piece
        // of 100 bytes the length is 83, and 1 + 83 + 100 fills the 184. A piece of 183 bytes gets
        // length 0, the length byte alone.
        if (piece.size() < 184)
            o.adaptationLength = static_cast<int>(183 - piece.size());  // stuffing, not payload
        packets.push_back(tsPacket(pid, piece, o));
    }
    return packets;
}

}  // namespace

// The file written for each container fixture and stream is byte-identical
// to what FFmpeg's demultiplexer extracted from it (the .ID.EXT beside it).
TEST(Extract, MatchesFfmpegForEveryFixtureStream)
{
    // substream is handed to selectIdentifiedStream separately, since the id texts in this table
    // carry no substream part.
    struct Case {
        const char* file;
        const char* id;
        int substream;
        const char* reference;
    };
    // The 204-byte fixture is held against the references of its 188-byte twin, so the 16 extra
    // bytes of each packet must not reach the output. The two 0xbd rows pick different AC-3
    // substreams out of one stream_id.
    const Case cases[] = {
        {"ts_m2v_mp2.ts", "0x100", -1, "ts_m2v_mp2.ts.0x100.m2v"},
        {"ts_m2v_mp2.ts", "0x101", -1, "ts_m2v_mp2.ts.0x101.mp2"},
        {"ts_m2v_mp2_204.ts", "0x100", -1, "ts_m2v_mp2.ts.0x100.m2v"},
        {"ts_m2v_mp2_204.ts", "0x101", -1, "ts_m2v_mp2.ts.0x101.mp2"},
        {"ts_two_programs.ts", "0x100", -1, "ts_two_programs.ts.0x100.m1v"},
        {"ts_two_programs.ts", "0x101", -1, "ts_two_programs.ts.0x101.ac3"},
        {"ts_two_programs.ts", "0x102", -1, "ts_two_programs.ts.0x102.aac"},
        {"ts_two_programs.ts", "0x103", -1, "ts_two_programs.ts.0x103.mp3"},
        {"ts_s302m.ts", "0x1e1", -1, "ts_s302m.ts.0x1e1.m2v"},
        {"ts_s302m.ts", "0x1e2", -1, "ts_s302m.ts.0x1e2.302"},
        {"mpeg1_system.mpg", "0xe0", -1, "mpeg1_system.mpg.0xe0.m1v"},
        {"mpeg1_system.mpg", "0xc0", -1, "mpeg1_system.mpg.0xc0.mp2"},
        {"ps_m2v_mp2.mpg", "0xe0", -1, "ps_m2v_mp2.mpg.0xe0.m2v"},
        {"ps_m2v_mp2.mpg", "0xc0", -1, "ps_m2v_mp2.mpg.0xc0.mp2"},
        {"ps_dvd_ac3.vob", "0xe0", -1, "ps_dvd_ac3.vob.0xe0.m2v"},
        {"ps_dvd_ac3.vob", "0xbd", 0x80, "ps_dvd_ac3.vob.0xbd_0x80.ac3"},
        {"ps_dvd_ac3.vob", "0xbd", 0x81, "ps_dvd_ac3.vob.0xbd_0x81.ac3"},
        {"ts_h264_mp2.ts", "0x100", -1, "ts_h264_mp2.ts.0x100.h264"},
        {"ts_h264_mp2.ts", "0x101", -1, "ts_h264_mp2.ts.0x101.mp2"},
        {"ps_h264_mp2.mpg", "0xe2", -1, "ps_h264_mp2.mpg.0xe2.h264"},
        {"ps_h264_mp2.mpg", "0xc0", -1, "ps_h264_mp2.mpg.0xc0.mp2"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.id);
        const std::string input = dataPath(std::string("identify/") + c.file);
        int id = 0, substream = -1;
        // The substream that the parser sets is not used further; the one from the table goes into
        // the selection.
        ASSERT_TRUE(parseStreamSelector(c.id, id, substream));
        noteFileSize(input);
        // Has to come before selectIdentifiedStream, which looks the id up in this result and
        // fills in the container and packet size.
        identifyFile(input, kDemuxBlockSize);
        ExtractSelection selection;
        ASSERT_TRUE(selectIdentifiedStream(id, c.substream, selection));
        // Each case writes to the same name, so a run must replace the earlier output; appending
        // to it would break the comparison from the second case on.
        const std::string out = dir.file("out");
        const ExtractResult r = extractToFile(input, out, selection, nullptr);
        ASSERT_EQ(r.status, ExtractStatus::Done);
        const Bytes expected = testsupport::readBytes(dataPath(std::string("identify/") + c.reference));
        // With an empty reference, an extraction that wrote nothing would pass the comparison
        // below.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(testsupport::readBytes(out), expected);
        EXPECT_EQ(r.bytesWritten, static_cast<std::int64_t>(expected.size()));
        // The input is read to its end even though a single stream of it is written.
        EXPECT_EQ(r.bytesRead, static_cast<std::int64_t>(std::filesystem::file_size(input)));
    }
}

namespace {

// The byte stream without its access unit delimiters (each with its start
// code): emulation prevention keeps 00 00 01 out of every NAL unit, so a
// start code followed by the header byte 09 is always a delimiter.
Bytes withoutDelimiters(const Bytes& in, int& removed)
{
    Bytes out;
    removed = 0;
    for (std::size_t i = 0; i < in.size();) {
        // The four-byte form is tested first, while i is still on its leading zero. Testing for 00
        // 00 01 alone would copy that zero to the output before the delimiter was noticed. Each
        // test checks the size up to the header byte before reading it.
        const bool code4 = i + 4 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 0 &&
                           in[i + 3] == 1 && in[i + 4] == 0x09;
        const bool code3 = i + 3 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 &&
                           in[i + 3] == 0x09;
        if (!code4 && !code3) {
            out.push_back(in[i++]);
            continue;
        }
        ++removed;
        // Steps over the start code and the header byte 09; the loop below then drops the
        // delimiter's payload.
        i += code4 ? 5 : 4;
        // Stops at 00 00 01 or 00 00 00, the latter so that the leading zero of a four-byte start
        // code is kept. From 00 00 00 01 09 F0 00 00 00 01 67, i goes to 5, skips F0 and stops at
        // 6, which leaves 00 00 00 01 67 and one removal.
        while (i + 2 < in.size() && !(in[i] == 0 && in[i + 1] == 0 && in[i + 2] <= 1))
            ++i;
        // Fewer than three bytes left cannot hold another start code, so they belong to the
        // delimiter and go with it. A stream ending in 09 F0 thus loses the F0 as well.
        if (i + 2 >= in.size())
            i = in.size();
    }
    return out;
}

}  // namespace

// The H.264 encodes in FFmpeg's transport streams give back their PES
// payload byte for byte. FFmpeg's transport muxer puts an access unit
// delimiter (00 00 00 01 09 F0) in front of every access unit that lacks one,
// so the payload is the encoder's byte stream with one delimiter per PES
// packet; the encode made with delimiters is carried unchanged. With FFmpeg
// installed, the extraction also equals its `-c copy -f h264` of the file,
// which writes the PES payload as it is.
TEST(Extract, H264PayloadOfFfmpegTransportStreams)
{
    // Asked once for all encodes. Without FFmpeg the comparison with its output is skipped, and
    // the checks against the committed encodes still run.
    const bool ffmpeg = testsupport::runCommand("ffmpeg -version").exitCode == 0;
    testsupport::TempDir dir;
    for (const char* name : {"avc_720p25_high_pyramid", "avc_1080i2997_interlaced",
                             "avc_576p25_baseline", "avc_720p5994_main_hrd",
                             "avc_1080p23976_high10", "avc_352p25_pic_timing"}) {
        SCOPED_TRACE(name);
        const std::string ts = dataPath(std::string("h264/") + name + ".ts");
        noteFileSize(ts);
        ASSERT_EQ(identifyFile(ts, kDemuxBlockSize), kIdentMpeg2Transport);
        ASSERT_EQ(identificationInfo(kInfoContentType, 0, 0), kContentH264Video);
        ExtractSelection selection;
        ASSERT_TRUE(selectIdentifiedStream(0x100, -1, selection));
        const std::string out = dir.file("out.h264");
        const ExtractResult r = extractToFile(ts, out, selection, nullptr);
        ASSERT_EQ(r.status, ExtractStatus::Done);
        const Bytes extracted = testsupport::readBytes(out);
        const Bytes encoded = testsupport::readBytes(dataPath(std::string("h264/") + name + ".h264"));
        int extractedDelimiters = 0, encodedDelimiters = 0;
        // Delimiters are taken out of both sides, so one comparison serves encodes with and
        // without their own. It also sets the two counts that the checks below use.
        EXPECT_EQ(withoutDelimiters(extracted, extractedDelimiters),
                  withoutDelimiters(encoded, encodedDelimiters));
        EXPECT_EQ(extractedDelimiters, r.pesPackets);  // one access unit per PES packet
        // An encode that has delimiters gets none added, so here even the unstripped bytes must
        // agree. For the others the added delimiters would make this fail.
        if (encodedDelimiters > 0)
            EXPECT_EQ(extracted, encoded);
        if (ffmpeg) {
            const std::string reference = dir.file("ffmpeg.h264");
            // -y lets FFmpeg overwrite the reference left by the previous encode, and -nostdin
            // keeps it from reading the test's own input.
            ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                              testsupport::shellQuote(ts) +
                                              " -map 0:v -c copy -f h264 " +
                                              testsupport::shellQuote(reference))
                          .exitCode,
                      0);
            EXPECT_EQ(extracted, testsupport::readBytes(reference));
        }
    }
}

// The multiplexer's own output gives back exactly the elementary streams it
// was made from.
TEST(Extract, QuarvelOutputGivesBackItsInputs)
{
    testsupport::TempDir dir;
    const std::string video = dataPath("video/mpeg2_25_ip.m2v");
    const std::string audio = dataPath("audio/ac3_48k_448k.ac3");
    // out.ts is a relative name, so the multiplexer has to run in the temporary directory for the
    // file to turn up where the test looks for it.
    testsupport::writeFile(dir.file("job.cfg"),
                           "Transport*\nFile = out.ts\nRate = 6000000\n\nProgram1*\nPMTPID = 0x1e0\n\n"
                           "Video1$\nFile = " + video + "\nPID = 0x1e1\n\nAudio1$\nFile = " + audio +
                               "\nPID = 0x1e2\n");
    const auto run = testsupport::runCommand(std::string(QUARVEL_BIN) + " job.cfg", dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string ts = dir.file("out.ts");
    noteFileSize(ts);
    ASSERT_EQ(identifyFile(ts, kDemuxBlockSize), kIdentMpeg2Transport);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), kContentMpeg2Video);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 1), kContentAc3);
    // One identification serves both selections: the extraction of the video must leave the
    // identified streams in place for the audio lookup that follows.
    for (const auto& [pid, source] : {std::pair{0x1e1, video}, std::pair{0x1e2, audio}}) {
        SCOPED_TRACE(pid);
        ExtractSelection selection;
        ASSERT_TRUE(selectIdentifiedStream(pid, -1, selection));
        ASSERT_EQ(extractToFile(ts, dir.file("es"), selection, nullptr).status, ExtractStatus::Done);
        EXPECT_EQ(testsupport::readBytes(dir.file("es")), testsupport::readBytes(source));
    }
}

// Whatever the pieces the bytes arrive in, the output is the same.
TEST(Extract, PieceSizeDoesNotMatter)
{
    struct Case {
        const char* file;
        ExtractSelection selection;
    };
    const Case cases[] = {
        {"ts_two_programs.ts", transportSelection(0x101)},
        {"ps_dvd_ac3.vob", programSelection(0xBD, 0x81)},
        {"mpeg1_system.mpg", [] { auto s = programSelection(0xE0); s.container = kIdentMpeg1System; return s; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes input = testsupport::readBytes(dataPath(std::string("identify/") + c.file));
        const Bytes whole = extractBytes(input, c.selection, input.size());
        ASSERT_FALSE(whole.empty());
        // A piece of 1 cuts inside every multi-byte field. 187 is one short of a transport packet,
        // so the cut moves back by a byte from packet to packet. 4096 takes in 21 whole packets
        // and 148 bytes of the next.
        for (std::size_t piece : {1, 3, 187, 4096})
            EXPECT_EQ(extractBytes(input, c.selection, piece), whole) << piece;
    }
}

TEST(Extract, TransportPesRules)
{
    const Bytes payload = mp2Frames(2);
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        Bytes expected;
    };
    // A bounded PES followed by stuffing bytes in the same packet's payload.
    Bytes shortPes = pes(0xC0, Bytes(payload.begin(), payload.begin() + 100));
    Bytes padded = shortPes;
    // The 0xAA bytes fill the packet as payload, not as an adaptation field, so nothing but
    // PES_packet_length tells that the data ends after 100 bytes.
    padded.resize(184, 0xAA);
    // The PES header split over two packets: 5 bytes, then the rest.
    const Bytes full = pes(0xC0, payload, true, 5);
    // 178 adaptation bytes, their length byte and 5 bytes of payload make 184. The fifth byte is
    // the first half of PES_packet_length, so the extractor has to carry a half-read length into
    // the next packet.
    std::vector<Bytes> split = {
        tsPacket(0x101, Bytes(full.begin(), full.begin() + 5),
                 {.unitStart = true, .adaptationLength = 178}),
    };
    // packetize marks its first packet as a unit start, but this data continues a PES already
    // begun. Bit 0x40 of byte 1, payload_unit_start_indicator, is therefore cleared, or the rest
    // of the header would be taken for a new PES. The counter starts at 1 to follow the packet
    // above.
    for (auto& p : packetize(0x101, Bytes(full.begin() + 5, full.end()), 1)) {
        p[1] &= ~0x40;  // continuation packets
        split.push_back(p);
    }
    // A packet sent twice: same continuity_counter, the copy is dropped.
    std::vector<Bytes> twice = packetize(0x101, pes(0xC0, payload, false));
    // The counters now run 0, 1, 1, 2 and on. The repeated packet carries a full 184 bytes, which
    // would appear twice in the output if the copy were kept.
    twice.insert(twice.begin() + 1, twice[1]);
    // Bytes ahead of the first unit start and on other PIDs are not the stream's.
    std::vector<Bytes> late = {tsPacket(0x101, Bytes(50, 0x33), {.cc = 7}),
                               tsPacket(0x102, pes(0xC0, Bytes(20, 0x44)), {.unitStart = true})};
    // The counter falls from 7 on the early packet to 0 here. The jump must not cost any data,
    // since the unit start begins a new PES.
    for (auto& p : packetize(0x101, pes(0xC0, payload, false)))
        late.push_back(p);
    // A transport_error_indicator packet is skipped.
    std::vector<Bytes> errored = packetize(0x101, pes(0xC0, payload, false));
    // A full payload of 0x66 on the selected PID, none of which the expected bytes contain. Bit
    // 0x80 of byte 1 is the transport_error_indicator.
    Bytes bad = tsPacket(0x101, Bytes(184, 0x66), {.cc = 15});
    bad[1] |= 0x80;
    errored.push_back(bad);

    const Case cases[] = {
        {"stuffing behind a bounded PES", {tsPacket(0x101, padded, {.unitStart = true})},
         Bytes(payload.begin(), payload.begin() + 100)},
        {"header over two packets", split, payload},
        {"duplicate packet", twice, payload},
        {"data before the first unit start", late, payload},
        {"transport error", errored, payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ts;
        for (const Bytes& p : c.packets)
            append(ts, p);
        EXPECT_EQ(extractBytes(ts, transportSelection(0x101), ts.size()), c.expected);
    }
}

TEST(Extract, ProgramStreamRules)
{
    const Bytes ac3 = ac3Frames(2);
    // The substream id and three more bytes stand in front of the data. For the 0x80 and 0x81
    // selections all four are expected to go, for 0x20 the id alone.
    const auto substream = [](int id, const Bytes& audio) {
        Bytes b = {std::uint8_t(id), 0x01, 0x00, 0x01};
        append(b, audio);
        return b;
    };
    Bytes ps = pack2(25200);
    // The cut at 1000 falls inside the second 768-byte frame, so the two parts have to be joined
    // byte by byte, not frame by frame.
    append(ps, pes(0xBD, substream(0x80, Bytes(ac3.begin(), ac3.begin() + 1000))));
    // Filler that is no audio at all: the substream is picked by its id, not by what it holds.
    append(ps, pes(0xBD, substream(0x81, Bytes(300, 0x99))));
    append(ps, pes(0xBD, substream(0x20, Bytes(10, 0x77))));  // a subpicture: only its id goes
    // A pack with stuffing, a padding packet that looks like audio inside, and
    // the rest of substream 0x80.
    Bytes stuffedPack = pack2(25200);
    // The low three bits of the pack header's last byte give the number of stuffing bytes: 0xFA is
    // 11111 010, so two 0xFF follow before the next start code.
    stuffedPack.back() = 0xFA;  // pack_stuffing_length 2
    stuffedPack.insert(stuffedPack.end(), {0xFF, 0xFF});
    append(ps, stuffedPack);
    // The length of 8 covers the inner 00 00 01 BD and the four zeros. A parser that searched for
    // start codes instead of stepping over the packet by its length would find a private_stream_1
    // packet here.
    Bytes padding = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x08, 0x00, 0x00, 0x01, 0xBD, 0, 0, 0, 0};
    append(ps, padding);
    append(ps, pes(0xBD, substream(0x80, Bytes(ac3.begin() + 1000, ac3.end())), true, 3));
    // This code has no length field behind it, so it cannot be stepped over like a packet.
    append(ps, {0x00, 0x00, 0x01, 0xB9});  // program end code

    struct Case {
        const char* name;
        ExtractSelection selection;
        Bytes expected;
    };
    Bytes whole;  // every private_stream_1 payload with its substream header
    append(whole, substream(0x80, Bytes(ac3.begin(), ac3.begin() + 1000)));
    append(whole, substream(0x81, Bytes(300, 0x99)));
    append(whole, substream(0x20, Bytes(10, 0x77)));
    append(whole, substream(0x80, Bytes(ac3.begin() + 1000, ac3.end())));
    // The packet's payload is 14 bytes, and 13 remain once the id 0x20 is gone: these three and
    // the ten 0x77.
    Bytes subpicture = {0x01, 0x00, 0x01};
    subpicture.insert(subpicture.end(), 10, 0x77);
    const Case cases[] = {
        {"AC-3 substream", programSelection(0xBD, 0x80), ac3},
        {"other substream", programSelection(0xBD, 0x81), Bytes(300, 0x99)},
        {"subpicture substream", programSelection(0xBD, 0x20), subpicture},
        {"whole private_stream_1", programSelection(0xBD), whole},
        {"absent stream", programSelection(0xC0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractBytes(ps, c.selection, ps.size()), c.expected);
        // Pieces of 7 bytes cut through start codes, lengths and substream headers, and must give
        // the same result as the single feed.
        EXPECT_EQ(extractBytes(ps, c.selection, 7), c.expected);
    }
}

TEST(Extract, CancelAndErrorsRemoveTheOutput)
{
    testsupport::TempDir dir;
    const std::string input = dataPath("identify/ts_m2v_mp2.ts");
    const ExtractSelection selection = transportSelection(0x100);

    // Progress is reported from 0 to the whole file; Cancel on the second call.
    int calls = 0;
    std::int64_t lastTotal = 0;
    const std::string out = dir.file("cancelled.m2v");
    const ExtractResult cancelled =
        extractToFile(input, out, selection, [&](std::int64_t done, std::int64_t total) {
            EXPECT_LE(done, total);
            lastTotal = total;
            // The first call returns true and the second false. The count of exactly 2 below also
            // shows that no further call follows the refusal.
            return ++calls < 2;
        });
    EXPECT_EQ(cancelled.status, ExtractStatus::Cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(lastTotal, static_cast<std::int64_t>(std::filesystem::file_size(input)));
    EXPECT_FALSE(std::filesystem::exists(out));

    EXPECT_EQ(extractToFile(dir.file("missing.ts"), dir.file("x"), selection, nullptr).status,
              ExtractStatus::OpenError);
    // A failed open of the input must not leave an empty output behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
    EXPECT_EQ(extractToFile(input, dir.file("no/such/dir/x"), selection, nullptr).status,
              ExtractStatus::CreateError);
    // The input named as the output is left whole.
    const std::string copy = dir.file("copy.ts");
    // Works on a copy, so that an extraction that did overwrite its input would not destroy the
    // fixture.
    std::filesystem::copy_file(input, copy);
    // The clash has to be noticed before the output is opened for writing, since that would
    // truncate the input; the size check below would show it.
    EXPECT_EQ(extractToFile(copy, copy, selection, nullptr).status, ExtractStatus::SameFile);
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(input));
    // A write that fails: the file size limit stops it at 1000 bytes.
    {
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that the extractor can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Lowering the soft limit alone keeps the hard limit as it was, so the old value can be
        // put back without privileges.
        small.rlim_cur = 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const ExtractStatus status = extractToFile(input, dir.file("big.m2v"), selection, nullptr).status;
        // The limit holds for the whole process, so it is lifted before the expectations run and
        // may print to a log file. The signal handler is restored after it, once no write can hit
        // the limit any more.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(status, ExtractStatus::WriteError);
        EXPECT_FALSE(std::filesystem::exists(dir.file("big.m2v")));
    }

    // A finished run reports the whole file last.
    std::int64_t lastDone = 0;
    // Reuses the name of the cancelled run, whose file is gone by now.
    EXPECT_EQ(extractToFile(input, out, selection,
                            [&](std::int64_t done, std::int64_t) {
                                lastDone = done;
                                return true;
                            })
                  .status,
              ExtractStatus::Done);
    EXPECT_EQ(lastDone, static_cast<std::int64_t>(std::filesystem::file_size(input)));
}

TEST(Extract, StreamSelectors)
{
    // id and substream count only in rows where ok is true; what a rejected text leaves in the
    // outputs is not checked.
    struct Case {
        const char* text;
        bool ok;
        int id, substream;
    };
    // 0x2000 is one past the largest 13-bit PID, and substream 0x100 one past the largest byte.
    // The other rejected texts lack digits, have a sign or carry something behind the number.
    const Case cases[] = {
        {"0x100", true, 0x100, -1},
        {"256", true, 256, -1},
        {"0XE0", true, 0xE0, -1},
        {"0xbd:0x80", true, 0xBD, 0x80},
        {"189:128", true, 189, 128},
        {"010", true, 10, -1},  // decimal, not octal
        {"0x2000", false, 0, 0},
        {"0xbd:0x100", false, 0, 0},
        {"0x", false, 0, 0},
        {"", false, 0, 0},
        {"-1", false, 0, 0},
        {"0x1g", false, 0, 0},
        {"0xbd:", false, 0, 0},
        {"12 ", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // sub starts at 0, so the -1 expected for a selector without a substream has to be set by
        // the parser.
        int id = 0, sub = 0;
        ASSERT_EQ(parseStreamSelector(c.text, id, sub), c.ok);
        if (c.ok) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(sub, c.substream);
        }
    }
}

TEST(Extract, SelectIdentifiedStream)
{
    const std::string vob = dataPath("identify/ps_dvd_ac3.vob");
    // Each identifyFile call in this test replaces the listing of the one before, and the lookups
    // below it refer to that file alone.
    identifyFile(vob, kDemuxBlockSize);
    ExtractSelection s;
    EXPECT_TRUE(selectIdentifiedStream(0xBD, 0x81, s));
    EXPECT_EQ(s.container, kIdentMpeg2Program);
    EXPECT_FALSE(selectIdentifiedStream(0xBD, -1, s));  // listed as substreams only
    EXPECT_FALSE(selectIdentifiedStream(0xC0, -1, s));

    identifyFile(dataPath("identify/ts_m2v_mp2_204.ts"), kDemuxBlockSize);
    EXPECT_TRUE(selectIdentifiedStream(0x101, -1, s));
    // The packet size found by the identification travels in the selection, which is how the
    // extractor learns of 204-byte packets.
    EXPECT_EQ(s.packetSize, 204);
    // The PID exists, but a transport stream has no substreams to ask for.
    EXPECT_FALSE(selectIdentifiedStream(0x101, 0x80, s));
    EXPECT_FALSE(selectIdentifiedStream(0x1000, -1, s));  // the PMT is no stream

    // An elementary stream file lists no streams, so even a usual video stream_id finds nothing.
    identifyFile(dataPath("video/mpeg1_ip.m1v"), kDemuxBlockSize);
    EXPECT_FALSE(selectIdentifiedStream(0xE0, -1, s));
}

TEST(Extract, SuggestedExtensions)
{
    // Each row is a content type, a layer and the extension. The layer decides for type 3 alone,
    // where layer 0 stands for AAC. Types 0 and 9, nothing recognised, fall back to .bin.
    const std::tuple<int, int, const char*> cases[] = {
        {1, 0, ".m1v"}, {2, 0, ".m2v"}, {3, 0, ".aac"}, {3, 1, ".mp1"}, {3, 2, ".mp2"},
        {3, 3, ".mp3"}, {4, 0, ".ac3"}, {8, 0, ".302"}, {9, 0, ".bin"}, {0, 0, ".bin"},
        {10, 0, ".aac"}, {11, 0, ".eac3"}, {12, 0, ".dts"}, {13, 0, ".h264"},
    };
    for (const auto& [content, layer, ext] : cases) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(extractExtension(content, layer), ext);
    }
}

TEST(Extract, SummaryLines)
{
    // status is left at its default, which has to be Done for the "written to" line to come out.
    ExtractResult done;
    done.bytesWritten = 26104;
    done.pesPackets = 12;
    EXPECT_EQ(extractSummary(transportSelection(0x100), "in.ts", "out.m2v", done),
              "Demux: PID 0x100 of in.ts written to out.m2v (26104 bytes from 12 PES packets)");
    ExtractResult cancelled;
    cancelled.status = ExtractStatus::Cancelled;
    // The program stream form names a stream_id and appends the substream after a colon. A
    // cancelled run reports the removed file in place of the byte and packet counts.
    EXPECT_EQ(extractSummary(programSelection(0xBD, 0x80), "in.vob", "out.ac3", cancelled),
              "Demux: stream_id 0xbd:0x80 of in.vob cancelled, out.ac3 removed");
}
