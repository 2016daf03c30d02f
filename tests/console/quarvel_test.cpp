// The console program as a user runs it: arguments, the configuration path,
// and a whole job, checked on its console output, exit status and output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the built program through the shell in a temporary directory and checks what a user would
// see. Each test writes the configuration it needs, or pipes it in, runs one or more commands, and
// compares console text and, in most cases, the exit status; one job also has its output file
// checked byte by byte. Where the whole console output is compared, the banner and usage constants
// stand for the fixed parts, so any change of wording in the program must be made here too. Longer
// runs are checked by searching for fragments instead.
const std::string kBanner =
    "\nVeltrana Systems MPEG-2 Transport Stream Multiplexer v4.0.1\n"
    "for Single Programs\n"
    "Copyright (c) Veltrana Systems. All rights reserved.\n"
    "\n";

const std::string kUsage =
    "\nUsage: quarvel config_file {-o OutputFile} {-v InputVideo} {-a InputAudio}\n"
    "  See the users manual, quarvel(1), for a complete description of the\n"
    "  available options for the configuration file and limitations when\n"
    "  specifying input or output files.\n"
    "\n";

// Only the low eight bits of an exit status reach the parent process, so -1 arrives as 255. The
// job tests below expect the same value for a run that ended with nothing worse than a warning.
constexpr int kExitFailure = 255;  // exit(-1) as the shell sees it

testsupport::CommandResult quarvel(const TempDir& dir, const std::string& arguments)
{
    return runCommand(shellQuote(QUARVEL_BIN) + " " + arguments, dir.path().string());
}

TEST(QuarvelArguments, ErrorsPrintTheirMessageAndTheUsage)
{
    TempDir dir;
    // The file must exist so that the cases naming it fail on their options and not on opening it;
    // missing.cfg is deliberately never written.
    writeFile(dir.file("job.cfg"), "Transport*\nFile = out.ts\n");
    struct Case {
        const char* arguments;
        std::string message;
    };
    // An empty message means the usage follows the banner directly: no arguments, a stray word and
    // joined option letters get no explanation. The case "-v a -o" shows that a complete option
    // does not excuse a later one without its argument.
    const Case cases[] = {
        {"", ""},
        {"missing.cfg", "\nFile open error on input file: missing.cfg\n"},
        {"job.cfg foo", ""},
        {"job.cfg -ov a", ""},
        {"job.cfg -o", "\nAdditional arguments expected\n"},
        {"job.cfg -v a -o", "\nAdditional arguments expected\n"},
        {"job.cfg -x file", "\nUnknown option: -x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = quarvel(dir, c.arguments);
        EXPECT_EQ(r.exitCode, kExitFailure);
        EXPECT_EQ(r.output, kBanner + c.message + kUsage);
    }
}

// Help prints the same text as a run without arguments, so only the exit status tells the two
// apart.
TEST(QuarvelArguments, HelpAndVersionAnswerAndSucceed)
{
    TempDir dir;
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const auto r = quarvel(dir, option);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, kBanner + kUsage);
    }
    // The version line comes without the banner, which the exact comparison below would catch.
    const auto version = quarvel(dir, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "quarvel 4.0.1\n");

    // A configuration file of such a name is reached by its path.
    writeFile(dir.file("--help"), "Rate = 1\n");
    // The leading "./" keeps the name from being taken as an option. The file holds a key outside
    // any section, so the complaint about the Transport section proves that it was read and that
    // help was not printed.
    const auto file = quarvel(dir, "./--help");
    EXPECT_EQ(file.exitCode, kExitFailure);
    EXPECT_NE(file.output.find("No Transport section"), std::string::npos) << file.output;
}

TEST(QuarvelArguments, OverrideListsReplaceTheConfiguredFiles)
{
    TempDir dir;
    writeFile(dir.file("job.cfg"),
              "Transport*\nFile = out.ts\n\nProgram1*\n\nVideo1$\nFile = configured.m2v\n");

    // Two output names without a FileSize: the reader sees both.
    auto r = quarvel(dir, "job.cfg -o a.ts b.ts");
    EXPECT_EQ(r.exitCode, kExitFailure);
    EXPECT_NE(r.output.find("Multiple output files specified w/o a size"), std::string::npos)
        << r.output;

    // "-o" directly followed by another option adds nothing and is no error;
    // upper-case letters are accepted.
    r = quarvel(dir, "job.cfg -o -V c.m2v");
    // The indented line comes from the configuration listing and shows the name given with -V. The
    // two checks after it show that the empty -o left the configured out.ts in force. No exit
    // status is checked, as c.m2v does not exist in the directory.
    EXPECT_NE(r.output.find("        File = c.m2v\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Multiple output files"), std::string::npos);
    EXPECT_EQ(r.output.find("No output file"), std::string::npos);
}

// The reader only warns about PID 8191, which is 0x1FFF, so validation still runs and reports all
// four bad values before the program stops. Comparing the whole output fixes the order of the
// messages and shows that nothing follows them.
TEST(QuarvelConfiguration, PrintsReaderAndValidationMessagesAndStops)
{
    TempDir dir;
    writeFile(dir.file("job.cfg"),
              "Transport*\nFile = out.ts\nPATvsn = 40\nRate=50000\n\n"
              "Program1*\nPCRPID=5\n\nVideo1$\nFile=in.m2v\nPID=8191\n");
    const auto r = quarvel(dir, "job.cfg");
    EXPECT_EQ(r.exitCode, kExitFailure);
    EXPECT_EQ(r.output, kBanner +
                            "Warning: parsing configuration file: # 19:\n"
                            "Warning parsing configuration file:\n"
                            "Elementary stream PID = 0x1FFF, illegal value\n\n"
                            "Fatal Error (301): Configuration parameter out of bounds:\n"
                            "PATvsn was 40, must be [0, 31]\n"
                            "Fatal Error (318): Configuration parameter out of bounds:\n"
                            "Rate was 50000, must be 0 or [100000, 1000000000]\n"
                            "Fatal Error (325): Configuration parameter out of bounds:\n"
                            "PCRPID was 5, must be 0, 1, or [16, 8191]\n"
                            "Fatal Error (332): Configuration parameter out of bounds:\n"
                            "Video PID was 8191, must be [16, 8190]\n");
}

TEST(QuarvelConfiguration, ReaderErrorsStopBeforeValidation)
{
    TempDir dir;
    // PATvsn = 40 would bring fatal error 301 if validation ran; its absence from the exact output
    // below shows that reader errors end the run first.
    writeFile(dir.file("job.cfg"), "Transport*\nFile = out.ts\nPATtsid = ten\nRate2 = 5\n"
                                   "PATvsn = 40\n");
    const auto r = quarvel(dir, "job.cfg");
    EXPECT_EQ(r.exitCode, kExitFailure);
    // The unknown parameter is reported before the bad value although it stands later in the file.
    // It is quoted with its blanks removed, while the bad value's line is quoted as written.
    EXPECT_EQ(r.output, kBanner +
                            "Fatal Error: parsing configuration file: # 3:\n"
                            "Error parsing configuration file:\n"
                            "Unrecognized parameter seen in line:'Rate2=5'\n\n"
                            "Fatal Error: parsing configuration file: # 4:\n"
                            "Error parsing configuration file:\n"
                            "Error parsing parameter value in line:'PATtsid = ten'\n\n");
}

// Every line of the listing, in order; listing.expected was checked line by
// line against the listing's formats.
TEST(QuarvelConfiguration, ListsTheConfigurationBeforeMultiplexing)
{
    TempDir dir;
    writeFile(dir.file("listing.cfg"),
              testsupport::readFile(testsupport::dataPath("console/listing.cfg")));
    const auto r = quarvel(dir, "listing.cfg");
    const std::string expected =
        testsupport::readFile(testsupport::dataPath("console/listing.expected"));
    // Only the start of the output is compared, from its first byte, so whatever the job prints
    // after the listing is free to change.
    ASSERT_GE(r.output.size(), expected.size());
    EXPECT_EQ(r.output.substr(0, expected.size()), expected);
}

TEST(QuarvelConfiguration, ConfigurationWithoutTransportSection)
{
    TempDir dir;
    // The length is passed because the text holds a zero byte, where a plain C string would end
    // after nine characters. The 18 counts the literal's 17 characters and its closing zero.
    writeFile(dir.file("job.cfg"), std::string("\x01\x02garbage\0\xff\n=*$#\n", 18));
    const auto r = quarvel(dir, "job.cfg");
    EXPECT_EQ(r.exitCode, kExitFailure);
    EXPECT_EQ(r.output, kBanner +
                            "Fatal Error: parsing configuration file: # 2:\n"
                            "Error parsing configuration file:\n"
                            "No Transport section seen\n");
}

TEST(QuarvelConfiguration, ReadsFromAPipe)
{
    TempDir dir;
    // The shell's printf turns each \n into a line break. A pipe cannot be rewound, so the
    // configuration has to be readable in one forward pass. The listing shows 1e6 written out with
    // six decimals.
    const auto r = runCommand("printf 'Transport*\\nFile = out.ts\\nRate = 1e6\\n' | " +
                                  shellQuote(QUARVEL_BIN) + " /dev/stdin",
                              dir.path().string());
    EXPECT_NE(r.output.find("Transport Rate = 1000000.000000\n"), std::string::npos) << r.output;
}

// A program with a PCR PID of its own and no streams: PAT, PMT and one
// PCR-only packet, then every node is done.
TEST(QuarvelJob, ProgramWithoutStreamsWritesTablesAndOnePcr)
{
    TempDir dir;
    writeFile(dir.file("job.cfg"),
              "Transport*\nFile = out.ts\nRate = 1000000\nDuration = 00:00:10:00\n\n"
              "Program1*\nPCRPID = 0x100\n");
    const auto r = quarvel(dir, "job.cfg");
    EXPECT_EQ(r.exitCode, kExitFailure);  // warning 9
    EXPECT_NE(r.output.find("\nEvent Warning #9\n"
                            "Warning: packet = 0, time = 0.00s\n"
                            "Program1: No elementary streams seen: created empty PMT.\n"
                            "Opened output file: out.ts\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nStream Complete\n"), std::string::npos);
    // Three packets of 188 bytes make 564 bytes, or 4512 bits, which last about 4.5 ms at 1 Mbit/s
    // and so print as zero seconds. The configured ten seconds do not pad the file.
    EXPECT_NE(r.output.find("Output file size = 564 bytes\n"
                            "Duration (hh:mm:ss) = 00:00:00\n"
                            "Output bitrate = 1000000 bps\n"
                            "0 errors, 1 warnings\n"),
              std::string::npos)
        << r.output;

    const auto ts = testsupport::readBytes(dir.file("out.ts"));
    // The size must be certain before the fixed offsets below are read, so a mismatch ends the
    // test here.
    ASSERT_EQ(ts.size(), 564u);
    // The section length 0x0D is 13: five bytes up to the last section number, four for the one
    // program and four of CRC. In 0xE0 0x20 the top three bits are reserved and the other 13 are
    // the PID.
    const std::vector<std::uint8_t> pat = {
        0x47, 0x40, 0x00, 0x10,  // PID 0, payload start, cc 0
        0x00,                    // pointer_field
        0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x02, 0xE0, 0x20,  // program 2 -> 0x20
        0xA0, 0xAA, 0xDC, 0xC8};                                                 // CRC_32
    EXPECT_TRUE(std::equal(pat.begin(), pat.end(), ts.begin()));
    // The length is again 13, here nine bytes after the length field plus the CRC, which leaves no
    // room for a stream entry. The CRC itself is not compared.
    const std::vector<std::uint8_t> pmtStart = {
        0x47, 0x40, 0x20, 0x10, 0x00,  // PID 0x20, payload start, cc 0, pointer_field
        0x02, 0xB0, 0x0D, 0x00, 0x02, 0xC1, 0x00, 0x00,
        0xE1, 0x00,   // PCR_PID 0x100
        0xF0, 0x00};  // no program descriptors, no streams
    EXPECT_TRUE(std::equal(pmtStart.begin(), pmtStart.end(), ts.begin() + 188));
    // The 183 bytes of adaptation field, with four of header and the length byte, fill the 188 of
    // the packet, so there is no payload.
    const std::vector<std::uint8_t> pcrStart = {
        0x47, 0x01, 0x00, 0x20,  // PID 0x100, adaptation field only, cc 0
        0xB7, 0x90};             // length 183, discontinuity_indicator + PCR_flag
    EXPECT_TRUE(std::equal(pcrStart.begin(), pcrStart.end(), ts.begin() + 376));
    // The third slot starts at 2 x 1504 bits at 1 Mbit/s: 81216 ticks, base 270.
    const std::uint64_t base = (std::uint64_t{ts[382]} << 25) | (ts[383] << 17) |
                               (ts[384] << 9) | (ts[385] << 1) | (ts[386] >> 7);
    // A PCR base counts 300 ticks of 27 MHz: 81216 / 300 is 270 with 216 left over for the
    // extension, which is not checked. The base has 33 bits, so the fifth byte gives only its top
    // bit.
    EXPECT_EQ(base, 270u);
    // Stuffing starts after four header bytes, the length, the flags and six PCR bytes: 376 + 12 =
    // 388.
    for (std::size_t i = 388; i < 564; ++i)
        ASSERT_EQ(ts[i], 0xFF) << i;
}

TEST(QuarvelJob, UnwritableOutputStopsOnError)
{
    TempDir dir;
    writeFile(dir.file("job.cfg"),
              "Transport*\nFile = no/such/dir/out.ts\n\nProgram1*\nPCRPID = 0x100\n");
    const auto r = quarvel(dir, "job.cfg");
    EXPECT_EQ(r.exitCode, kExitFailure);
    // The packet is counted before it is handed to the writer.
    EXPECT_NE(r.output.find("\nEvent Fatal #30\n"
                            "Fatal Error: packet = 1, PID = 0x0000, time = 0.00s\n"
                            "Output file open error.  Filename = no/such/dir/out.ts.\n"),
              std::string::npos)
        << r.output;
    // A failed run ends with this line in place of "Stream Complete".
    EXPECT_NE(r.output.find("\nQUARVEL stopped on error.\n"), std::string::npos);
    EXPECT_EQ(r.output.find("Stream Complete"), std::string::npos);
}

// On Linux /dev/full opens normally and refuses every write with "No space left on device", so the
// job gets past opening and fails with event 3 instead of event 30.
TEST(QuarvelJob, FullDiskStopsOnErrorWithTheDiskFullLine)
{
    TempDir dir;
    writeFile(dir.file("job.cfg"), "Transport*\nFile = /dev/full\n\nProgram1*\nPCRPID = 0x100\n");
    const auto r = quarvel(dir, "job.cfg");
    EXPECT_EQ(r.exitCode, kExitFailure);
    EXPECT_NE(r.output.find("\nEvent Fatal #3\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Error writing to output file.\n"
                            "No space left on device: Disk Full\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nQUARVEL stopped on error.\n"), std::string::npos);
}

}  // namespace
