// What quarvel answers to the inputs users really give it: empty, random or
// cut files, a format switch, directories and missing files, unwritable
// outputs, a numbered series with a gap, too few output names. Each gives the
// designed message and exit status; none crashes or hangs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::dataPath;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the quarvel binary in scratch directories and checks its exit status, its console text and
// the files it leaves. A table drives the first test: each row's prepare fills a fresh directory,
// the row's strings are assembled into job.cfg, and the program starts there, so relative names
// resolve inside that directory. A snapshot taken just before the run is compared with the same
// files afterwards. The two later tests build their directories by hand and do not use the table.
constexpr int kExitFailure = 255;

// Bytes that look like nothing in particular, the same on every run.
std::string noise(std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 0x12345678u;
    for (auto& c : s) {
        // Unsigned 32-bit arithmetic wraps modulo 2^32 by definition, so the fixed seed gives the
        // same bytes on every platform.
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly: multiplier
        // and increment are both odd, so the lowest bit of x merely alternates.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Returns the whole fixture as a string, so that a row can join two of them or cut one short with
// substr before writing it.
std::string videoFixture(const std::string& name)
{
    return readFile(dataPath("video/" + name));
}

// Rows are filled by position, so the order of the fields matters to each of them. The last two
// have defaults and may be left off; a row that needs kept but no arguments passes "" in between.
struct HostileCase {
    const char* name;
    // Runs before job.cfg is written and before the snapshot, so whatever it creates counts as a
    // file the run must not change.
    std::function<void(const TempDir&)> prepare;
    std::string transport;  // lines of the Transport section after its header
    std::string video;      // lines of the Video1 subsection
    std::string expected;   // the text that must appear in the console output
    int exitCode;
    std::string arguments = {};  // after the configuration file name
    std::string kept = {};       // an output file written before the run stopped
};

// "@DIR@" in a case's texts stands for its scratch directory.
std::string inDir(std::string text, const TempDir& dir)
{
    // Each pass searches again from the start and the loop ends when no marker is left, so the
    // directory's path must not contain the marker itself. The 5 is the marker's length. With a
    // directory /tmp/x, "File = @DIR@/in.m2v" becomes "File = /tmp/x/in.m2v".
    for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;)
        text.replace(at, 5, dir.path().string());
    return text;
}

// Every regular file in the directory with its bytes.
std::map<std::string, std::string> snapshot(const TempDir& dir)
{
    std::map<std::string, std::string> files;
    // The walk is not recursive and skips directories. is_regular_file follows symbolic links, so
    // a link to in.m2v is recorded under its own name with the target's bytes.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

// The message repeats the output name as the job spelled it, so "./in.m2v" is expected with its
// "./". The name may still hold the directory marker, since the expected text passes through inDir
// before it is compared.
std::string refused(const std::string& name)
{
    return "\nEvent Fatal #82\n"
           "Fatal Error: packet = 1, PID = 0x0000, time = 0.00s\n"
           "Output file " + name + " is also an input of this job.\n"
           "\nQUARVEL stopped on error.\n";
}

TEST(QuarvelHostileInput, EachBadInputGetsItsDesignedMessage)
{
    // Read once, ahead of the table, because the lambdas below capture it by reference and run
    // later, in the loop.
    const std::string ip = videoFixture("mpeg2_25_ip.m2v");
    // Two rows rely on Linux devices: /dev/full opens normally but fails each write with "No space
    // left on device", while /dev/null accepts everything, so the job must complete.
    const HostileCase cases[] = {
        {"empty video file", [](const TempDir& d) { writeFile(d.file("in.m2v"), ""); },
         "File = out.ts\n", "File = in.m2v\n",
         "\nEvent Fatal #23\n"
         "Fatal Error: packet = 0, PID = 0x0021, time = 0.00s\n"
         "Video never acquired.\n"
         "\nQUARVEL stopped on error.\n",
         kExitFailure},
        {"random bytes", [](const TempDir& d) { writeFile(d.file("in.m2v"), noise(50000)); },
         "File = out.ts\n", "File = in.m2v\n",
         "\nEvent Fatal #23\n"
         "Fatal Error: packet = 0, PID = 0x0021, time = 0.00s\n"
         "Video never acquired.\n",
         kExitFailure},
        {"MPEG-1 changing to MPEG-2",
         [&](const TempDir& d) {
             // The two streams are joined in one file, so the change of format comes in the middle
             // of a single input.
             writeFile(d.file("in.m2v"), videoFixture("mpeg1_ip.m1v") + ip);
         },
         "File = out.ts\n", "File = in.m2v\n",
         "\nEvent Fatal #57\n"
         "Fatal Error: packet = 0, PID = 0x0021, time = 0.00s\n"
         "Video started with MPEG-1 and changed to MPEG-2\n",
         kExitFailure},
        {"a directory as input", [](const TempDir& d) {
             // The name exists, so this differs from the missing file row, yet the same event
             // number and message are expected.
             std::filesystem::create_directory(d.path() / "adir");
         },
         "File = out.ts\n", "File = adir\n",
         "\nEvent Fatal #34\n"
         "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
         "Stream input file open error.  Filename = adir.\n",
         kExitFailure},
        {"a missing input file", [](const TempDir&) {}, "File = out.ts\n", "File = missing.m2v\n",
         "\nEvent Fatal #34\n"
         "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
         "Stream input file open error.  Filename = missing.m2v.\n",
         kExitFailure},
        {"the second file of a list missing",
         [&](const TempDir& d) { writeFile(d.file("a.m2v"), ip); },
         "File = out.ts\n", "File1 = a.m2v\nFile2 = b.m2v\n",
         "Stream input file open error.  Filename = b.m2v.\n", kExitFailure},
        {"output in a missing directory", [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File = nodir/out.ts\n", "File = in.m2v\n",
         "\nEvent Fatal #30\n"
         "Fatal Error: packet = 1, PID = 0x0000, time = 0.00s\n"
         "Output file open error.  Filename = nodir/out.ts.\n",
         kExitFailure},
        {"a full disk", [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File = /dev/full\n", "File = in.m2v\n",
         "Error writing to output file.\n"
         "No space left on device: Disk Full\n"
         "\nQUARVEL stopped on error.\n",
         kExitFailure},
        {"too few output names for the size",
         [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File1 = a.ts\nFile2 = b.ts\nFileSize = 4096\n", "File = in.m2v\n",
         "Opened output file: b.ts\n"
         "\nEvent Fatal #49\n"
         "Fatal Error: packet = 44, PID = 0x0000, time = 0.",
         kExitFailure},
        // The parser sends what the file holds; the last picture ends where the file ends.
        {"a stream cut in the middle of a picture",
         [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip.substr(0, 20000)); },
         "File = out.ts\n", "File = in.m2v\n",
         "\nStream Complete\n", 0},
        // A job never overwrites its own files, however the output's path reaches them.
        {"output named as the input", [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File = in.m2v\n", "File = in.m2v\n", refused("in.m2v"), kExitFailure},
        {"output ./ the input", [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File = ./in.m2v\n", "File = in.m2v\n", refused("./in.m2v"), kExitFailure},
        {"output the input's absolute path",
         [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); }, "File = @DIR@/in.m2v\n",
         "File = in.m2v\n", refused("@DIR@/in.m2v"), kExitFailure},
        {"output a symbolic link to the input",
         [&](const TempDir& d) {
             writeFile(d.file("in.m2v"), ip);
             // The link's target is relative and resolves against the directory that holds the
             // link. The two names differ as text, so comparing names alone would not reveal that
             // they reach one file.
             std::filesystem::create_symlink("in.m2v", d.file("link.m2v"));
         },
         "File = link.m2v\n", "File = in.m2v\n", refused("link.m2v"), kExitFailure},
        {"output a hard link to the input",
         [&](const TempDir& d) {
             writeFile(d.file("in.m2v"), ip);
             // The input has to exist before it can be linked. A hard link is a second directory
             // entry for the same file, with nothing to follow, so resolving paths does not expose
             // it; only the identity of the file does.
             std::filesystem::create_hard_link(d.file("in.m2v"), d.file("hard.m2v"));
         },
         "File = hard.m2v\n", "File = in.m2v\n", refused("hard.m2v"), kExitFailure},
        {"output the configuration file",
         [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); }, "File = job.cfg\n",
         "File = in.m2v\n", refused("job.cfg"), kExitFailure},
        {"-o naming the input", [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File = out.ts\n", "File = in.m2v\n", refused("in.m2v"), kExitFailure, "-o in.m2v"},
        {"the second output file of a list is the input",
         [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File1 = a.ts\nFile2 = in.m2v\nFileSize = 4096\n", "File = in.m2v\n",
         "Opened output file: a.ts\n\nEvent Fatal #82\n", kExitFailure, "", "a.ts"},
        {"a numbered output series reaching the input",
         [&](const TempDir& d) { writeFile(d.file("part2.ts"), ip); },
         "File = part%i.ts\nFileSize = 4096\n", "File = part2.ts\n",
         "Opened output file: part1.ts\n\nEvent Fatal #82\n", kExitFailure, "", "part1.ts"},
        {"/dev/null as the output", [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File = /dev/null\n", "File = in.m2v\n", "\nStream Complete\n", 0},
        {"a new output name", [&](const TempDir& d) { writeFile(d.file("in.m2v"), ip); },
         "File = new.ts\n", "File = in.m2v\n", "\nStream Complete\n", 0, "", "new.ts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, so that an output or link left by one case cannot
        // influence the next.
        TempDir dir;
        c.prepare(dir);
        // For the first row this gives Transport*, File = out.ts, a blank line, Program1*, a blank
        // line, Video1$ and File = in.m2v. Only transport and expected pass through inDir; a
        // marker in video or arguments would reach the program unchanged.
        writeFile(dir.file("job.cfg"), "Transport*\n" + inDir(c.transport, dir) +
                                           "\nProgram1*\n\nVideo1$\n" + c.video);
        // Has to stand after job.cfg is written, so that the configuration is guarded too, and
        // before the run, so that new outputs are not in it.
        const auto before = snapshot(dir);
        // timeout ends a run that hangs after 60 seconds and then exits with 124, which no row
        // expects, so a hang shows up as a failed case and does not stall the suite.
        const auto r = runCommand("timeout 60 " + shellQuote(QUARVEL_BIN) + " job.cfg " +
                                      c.arguments,
                                  dir.path().string());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // Only a part of the output has to match. The row with too few output names uses this by
        // ending its text at "time = 0.", which leaves the decimals open.
        EXPECT_NE(r.output.find(inDir(c.expected, dir)), std::string::npos) << r.output;
        // No run changes a file that was there before it: inputs, links, the configuration.
        for (const auto& [name, bytes] : before) {
            SCOPED_TRACE(name);
            // An output opened for writing before the check for inputs would already have emptied
            // the file, and that shows here even when the message is right.
            EXPECT_EQ(readFile(dir.file(name)), bytes);
        }
        // In the rows that stop at a later output file, the earlier one must exist and hold data.
        // With part%i.ts the run fills part1.ts first, and the next number, part2.ts, is its own
        // input. file_size throws if the file is missing, which also fails the test.
        if (!c.kept.empty()) {
            EXPECT_GT(std::filesystem::file_size(dir.file(c.kept)), 0u);
        }
        // A run that stops on error never prints a summary.
        if (c.exitCode != 0) {
            EXPECT_EQ(r.output.find("Stream Complete"), std::string::npos) << r.output;
        }
    }
}

TEST(QuarvelHostileInput, GapInANumberedSeriesEndsTheStreamThere)
{
    TempDir dir;
    const std::string ip = videoFixture("mpeg2_25_ip.m2v");
    // clip2.m2v is left out on purpose. Both clips hold the same bytes, so a run that jumped the
    // gap would last about twice as long as the duration expected below.
    writeFile(dir.file("clip1.m2v"), ip);
    writeFile(dir.file("clip3.m2v"), ip);
    writeFile(dir.file("job.cfg"),
              "Transport*\nFile = out.ts\n\nProgram1*\n\nVideo1$\nFile = clip%i.m2v\n");
    const auto r = runCommand(shellQuote(QUARVEL_BIN) + " job.cfg", dir.path().string());
    EXPECT_EQ(r.output.find("clip3.m2v"), std::string::npos) << r.output;
    // One file's worth of video: about a second.
    EXPECT_NE(r.output.find("Duration (hh:mm:ss) = 00:00:01\n"), std::string::npos) << r.output;
}

TEST(QuarvelHostileInput, ConfigurationThatIsADirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "cfgdir");
    // The directory is passed as the configuration itself, so the failure comes before any job is
    // known. Its text differs from the "Stream input file open error" that a bad video name gets.
    const auto r = runCommand(shellQuote(QUARVEL_BIN) + " cfgdir", dir.path().string());
    EXPECT_EQ(r.exitCode, kExitFailure);
    EXPECT_NE(r.output.find("\nFile open error on input file: cfgdir\n"), std::string::npos)
        << r.output;
}

}  // namespace
