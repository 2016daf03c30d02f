// quarvel-probe as a script sees it: its output and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

using testsupport::dataPath;
using testsupport::runCommand;
using testsupport::shellQuote;

namespace {

// Runs the quarvel-probe binary through the shell and compares its text, exit status and extracted
// files with what the fixtures should give. The argument text is appended as it is, so callers
// quote each path themselves and can add options freely. The tests go from listings of transport,
// program and elementary streams to extraction, checked byte for byte against reference files,
// then to the exit statuses and a stream built in memory.
testsupport::CommandResult probe(const std::string& args)
{
    return runCommand(shellQuote(QUARVEL_PROBE_BIN) + " " + args);
}

}  // namespace

TEST(Probe, ListsATransportStream)
{
    const std::string file = dataPath("identify/ts_two_programs.ts");
    const auto r = probe(shellQuote(file));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The whole output is compared here, so an added line or a changed space fails this test,
    // while the others look for parts. The size fits the packet size: 44932 bytes are 239 packets
    // of 188.
    EXPECT_EQ(r.output,
              "File: " + file + "\n"
              "Size: 44932 bytes\n"
              "Type: MPEG-2 Transport Stream\n"
              "Packet size: 188\n"
              "Transport stream id: 1\n"
              "Transport rate: 519366 bit/s\n"
              "Duration: 1 s\n"
              "Program Number 1\n"
              "  PID 0x100  stream_type 0x2  MPEG-1 Video  (176x144, 25.00 frames/s, aspect code 1, "
              "bit rate 400000 bit/s)\n"
              "  PID 0x101  stream_type 0x81  Dolby AC-3 Audio  (48000 Hz, bit rate 96000 bit/s)\n"
              "Program Number 2\n"
              "  PID 0x102  stream_type 0xf  AAC  (48000 Hz, bit rate unknown)\n"
              "  PID 0x103  stream_type 0x3  MPEG Layer III Audio  (48000 Hz, bit rate 64000 bit/s)\n");
}

TEST(Probe, ListsProgramStreamSubstreams)
{
    const auto r = probe(shellQuote(dataPath("identify/ps_dvd_ac3.vob")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Type: MPEG-2 Program Stream\n"), std::string::npos);
    // The leading newline pins the entry to the start of a line, without the two spaces of indent
    // that PID lines have under a program.
    EXPECT_NE(r.output.find("\nstream_id 0xbd:0x80  stream_type 0x0  Dolby AC-3 Audio  (48000 Hz, "
                            "bit rate 96000 bit/s)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nstream_id 0xbd:0x81  "), std::string::npos);
    // Substreams share the stream ID 0xbd and are listed one by one, so the bare ID must not
    // appear as an entry of its own. The two spaces after it keep this search from matching
    // "0xbd:0x80".
    EXPECT_EQ(r.output.find("\nstream_id 0xbd  "), std::string::npos);
}

TEST(Probe, DescribesAnElementaryStream)
{
    const auto r = probe(shellQuote(dataPath("audio/mp2_48k_128k.mp2")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Both lines are in one search text, so the stream's description has to follow the type
    // directly.
    EXPECT_NE(r.output.find("Type: MPEG Audio\nStream: MPEG Layer II Audio (48000 Hz, bit rate "
                            "128000 bit/s)\n"),
              std::string::npos)
        << r.output;
}

TEST(Probe, NamesEveryAudioFormatTheMultiplexerTakes)
{
    const std::pair<const char*, std::string> cases[] = {
        {"identify/es_aac_mpeg4.aac", "Type: AAC\nStream: AAC (48000 Hz, bit rate unknown)\n"},
        {"identify/es_eac3.eac3", "Type: E-AC-3\nStream: E-AC-3 (48000 Hz, bit rate 192000 bit/s)\n"},
        {"identify/es_dts.dts", "Type: DTS\nStream: DTS (48000 Hz, bit rate 321000 bit/s)\n"},
    };
    for (const auto& [file, lines] : cases) {
        SCOPED_TRACE(file);
        const auto r = probe(shellQuote(dataPath(file)));
        // An ASSERT leaves the whole test, so after a failure here the remaining formats are not
        // tried.
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(lines), std::string::npos) << r.output;
    }
    // An elementary stream has nothing to extract, whatever its kind.
    testsupport::TempDir dir;
    const auto r = probe(shellQuote(dataPath("identify/es_dts.dts")) + " --extract 0x100 " +
                         shellQuote(dir.file("out")));
    // Status 3 stands for a well-formed request that the input cannot meet, the same as for an
    // unknown PID, and not the 1 of a wrong command line.
    EXPECT_EQ(r.exitCode, 3) << r.output;
}

TEST(Probe, ListsEnhancedAc3AndDtsInATransportStream)
{
    const auto r = probe(shellQuote(dataPath("identify/ts_eac3_dts.ts")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // One search text spans both entries, so it also checks that they are neighbours and in PID
    // order.
    EXPECT_NE(r.output.find("\n  PID 0x100  stream_type 0x87  E-AC-3  (48000 Hz, bit rate 192000 "
                            "bit/s)\n  PID 0x101  stream_type 0x82  DTS  (48000 Hz, bit rate "
                            "321000 bit/s)\n"),
              std::string::npos)
        << r.output;
}

TEST(Probe, ExtractsAsFfmpegDoes)
{
    testsupport::TempDir dir;
    const std::string out = dir.file("a.ac3");
    // The part after the colon selects one substream of 0xbd. The file also lists 0x80, so mixing
    // the two would spoil the comparison with the reference.
    const auto r = probe(shellQuote(dataPath("identify/ps_dvd_ac3.vob")) + " --extract 0xbd:0x81 " +
                         shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(testsupport::readBytes(out),
              testsupport::readBytes(dataPath("identify/ps_dvd_ac3.vob.0xbd_0x81.ac3")));
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(r.output.rfind("Demux: stream_id 0xbd:0x81 of ", 0), 0u) << r.output;

    const std::string ts = dir.file("v.m2v");
    ASSERT_EQ(probe(shellQuote(dataPath("identify/ts_m2v_mp2_204.ts")) + " --extract 0x100 " +
                    shellQuote(ts))
                  .exitCode,
              0);
    // The reference belongs to ts_m2v_mp2.ts although the input was its _204 counterpart: both
    // have to yield the same video bytes, with nothing of the packet framing left in them.
    EXPECT_EQ(testsupport::readBytes(ts),
              testsupport::readBytes(dataPath("identify/ts_m2v_mp2.ts.0x100.m2v")));
}

TEST(Probe, DescribesH264)
{
    const auto es = probe(shellQuote(dataPath("h264/avc_720p5994_main_hrd.h264")));
    ASSERT_EQ(es.exitCode, 0) << es.output;
    // This stream states its own rate in the HRD parameters, and the text says so; the transport
    // stream below has its rate marked as measured.
    EXPECT_NE(es.output.find("Type: H.264 Video\nStream: H.264 Video (1280x720, 59.94 frames/s, "
                             "progressive, 4:2:0 8 bits, Main profile level 3.2, bit rate 1200000 "
                             "bit/s from the HRD)\nDuration: 2 s\n"),
              std::string::npos)
        << es.output;
    const auto ts = probe(shellQuote(dataPath("h264/avc_1080p23976_high10.ts")));
    ASSERT_EQ(ts.exitCode, 0) << ts.output;
    // The text stops before the figure, so the measured rate is not fixed by the test; the next
    // check only requires that it is labelled as measured.
    EXPECT_NE(ts.output.find("\n  PID 0x100  stream_type 0x1b  H.264 Video  (1920x1080, 23.98 "
                             "frames/s, progressive, 4:2:0 10 bits, High 10 profile level 4.0, "
                             "bit rate "),
              std::string::npos)
        << ts.output;
    EXPECT_NE(ts.output.find(" bit/s measured)\n"), std::string::npos) << ts.output;
    const auto interlaced = probe(shellQuote(dataPath("h264/avc_1080i2997_interlaced.h264")));
    EXPECT_NE(interlaced.output.find("(1920x1080, 29.97 frames/s, interlaced, "), std::string::npos)
        << interlaced.output;

    testsupport::TempDir dir;
    const std::string out = dir.file("v.h264");
    const auto x = probe(shellQuote(dataPath("identify/ps_h264_mp2.mpg")) + " --extract 0xe2 " +
                         shellQuote(out));
    ASSERT_EQ(x.exitCode, 0) << x.output;
    // The extracted video must equal the reference exactly, so packet headers left in or bytes
    // lost at packet borders would fail here.
    EXPECT_EQ(testsupport::readBytes(out),
              testsupport::readBytes(dataPath("identify/ps_h264_mp2.mpg.0xe2.h264")));
    // An H.264 elementary stream has nothing to extract.
    EXPECT_EQ(probe(shellQuote(dataPath("h264/avc_576p25_baseline.h264")) + " --extract 0xe0 " +
                    shellQuote(dir.file("o")))
                  .exitCode,
              3);
}

TEST(Probe, ExitStatuses)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("empty"), "");
    // The letter x is 0x78, so the file has neither a 0x47 sync byte nor the zero bytes of an MPEG
    // start code. It is readable and not empty, but matches no format.
    testsupport::writeFile(dir.file("text"), std::string(3000, 'x'));
    // Quoted here once, because the rows join it directly into their argument text.
    const std::string ts = shellQuote(dataPath("identify/ts_m2v_mp2.ts"));
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::string message;
    };
    // Without --check, 1 is a wrong command line, 2 an input that cannot be opened or recognised,
    // 3 a stream that cannot be extracted and 4 an output that cannot be created. With --check
    // first, 1 means faults were found, and 2 also covers a missing file argument.
    const Case cases[] = {
        {"no arguments", "", 1, "usage: quarvel-probe FILE"},
        {"extract without output", ts + " --extract 0x100", 1, "usage:"},
        {"missing file", shellQuote(dir.file("none.ts")), 2, "File open error: "},
        {"empty file", shellQuote(dir.file("empty")), 2, "File is empty: "},
        {"unrecognised", shellQuote(dir.file("text")), 2, "The format of the input file was not recognized."},
        {"bad ID", ts + " --extract 0xzz " + shellQuote(dir.file("o")), 1, "0xzz is not a stream ID"},
        {"unknown PID", ts + " --extract 0x200 " + shellQuote(dir.file("o")), 3, "has no stream 0x200"},
        {"elementary input", shellQuote(dataPath("audio/mp2_48k_128k.mp2")) + " --extract 0xc0 " +
                                 shellQuote(dir.file("o")), 3, "nothing to demux"},
        {"unwritable output", ts + " --extract 0x100 " + shellQuote(dir.file("no/dir/o")), 4,
         "cannot create "},
        {"--help", "--help", 0, "usage: quarvel-probe FILE"},
        {"-h", "-h", 0, "       quarvel-probe --check FILE"},
        {"--version", "--version", 0, "quarvel-probe 4.0.1\n"},
        {"--check after the file", ts + " --check", 1, "usage"},
        {"check without a file", "--check", 2, "usage"},
        // FFmpeg's muxer lets this file's MPEG audio buffer overflow.
        {"check with faults", "--check " + ts, 1, "PID 0x0101 buffer overflow B"},
        {"check of an unreadable file", "--check " + shellQuote(dir.file("none.ts")), 2,
         "cannot be checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = probe(c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The rows share one directory and several name o as their output. A refused extraction
        // must not leave even an empty file, and one left behind would fail the later rows too.
        EXPECT_FALSE(std::filesystem::exists(dir.file("o")));
    }
}

TEST(Probe, SaysWhyATransportListingIsEmpty)
{
    testsupport::TempDir dir;
    std::string nulls;
    // Twelve packets make 2256 bytes, enough for the file to be recognised as a transport stream
    // although it carries no tables.
    for (int i = 0; i < 12; ++i) {
        std::string packet(188, '\xff');
        packet[0] = 0x47;
        // The low five bits here and the whole next byte form the 13-bit PID: 0x1F and 0xff give
        // 0x1FFF, the PID of null packets.
        packet[1] = 0x1F;
        packet[2] = '\xff';
        // Marks the packet as unscrambled with payload only, and counter 0. The counter may stay
        // the same throughout because it has no meaning in null packets.
        packet[3] = 0x10;
        nulls += packet;
    }
    testsupport::writeFile(dir.file("nulls.ts"), nulls);
    const auto r = probe(shellQuote(dir.file("nulls.ts")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The note has to stand between the rate and the duration. It gives the search limit of
    // 2097152 bytes, which is 2 MiB, and not the size of this much smaller file.
    EXPECT_NE(r.output.find("Transport rate: unknown\n"
                            "Note: no complete PAT was found in the first 2097152 bytes\n"
                            "Duration: unknown\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Program Number"), std::string::npos);
}
