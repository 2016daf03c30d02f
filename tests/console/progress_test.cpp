// The console's progress line: on a terminal standard error shows it and
// clears it at the end; standard output is the same as without a terminal,
// and a pipe sees nothing on standard error at all.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;

// The wall-clock line is the one line of the summary that may differ.
std::string withoutRunTime(const std::string& text)
{
    return std::regex_replace(text, std::regex("Run Time = [0-9]+ seconds\n"), "Run Time\n");
}

// A job long enough for many progress looks: sixty seconds of video at 100 Mbit/s.
std::string jobCommand(const TempDir& dir, const std::string& duration)
{
    testsupport::writeFile(dir.file("job.cfg"), "Transport*\nFile = /dev/null\nRate = 100000000\n" +
                                                    duration + "\nProgram1*\n\nVideo1$\nFile = x.m2v\n");
    std::string command = shellQuote(QUARVEL_BIN) + " " + shellQuote(dir.file("job.cfg")) + " -v";
    for (int i = 0; i < 60; ++i)
        command += " " + shellQuote(testsupport::dataPath("video/mpeg2_25_ibbp.m2v"));
    return command;
}

TEST(QuarvelProgress, ATerminalSeesTheLineAndStandardOutputStaysAsItIs)
{
    if (runCommand("script --version").exitCode != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    struct Case {
        const char* name;
        std::string duration;
    };
    const Case cases[] = {
        {"length from the input sizes", ""},
        {"length from Duration", "Duration = 00:00:30:00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string command = jobCommand(dir, c.duration);
        // Through a pipe: standard error stays empty.
        const auto piped = runCommand(command + " > piped.txt 2> errors.txt", dir.path().string());
        EXPECT_EQ(piped.exitCode, 0) << piped.output;
        EXPECT_EQ(testsupport::readFile(dir.file("errors.txt")), "");
        // On a pseudo-terminal: standard output to a file, standard error to the terminal.
        const auto tty = runCommand("script -qec " + shellQuote(command + " > tty.txt") + " /dev/null",
                                    dir.path().string());
        EXPECT_EQ(tty.exitCode, 0) << tty.output;
        const std::string screen = tty.output;
        EXPECT_EQ(withoutRunTime(testsupport::readFile(dir.file("tty.txt"))),
                  withoutRunTime(testsupport::readFile(dir.file("piped.txt"))));

        // Lines "\r<text>\033[K", the last one cleared.
        const std::regex line("\r( ?[ 0-9]{2}%  )?([0-9]+) packets, [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} output, "
                              "[0-9]+\\.[0-9]x\033\\[K");
        int lines = 0;
        int lastPercent = -1;
        long lastPackets = -1;
        for (auto it = std::sregex_iterator(screen.begin(), screen.end(), line); it != std::sregex_iterator();
             ++it) {
            ++lines;
            const long packets = std::stol((*it)[2].str());
            EXPECT_GT(packets, lastPackets);
            lastPackets = packets;
            ASSERT_TRUE((*it)[1].matched) << screen;
            const int percent = std::stoi((*it)[1].str());
            EXPECT_GE(percent, lastPercent);
            EXPECT_LE(percent, 99);
            lastPercent = percent;
        }
        EXPECT_GE(lines, 1) << screen;
        ASSERT_GE(screen.size(), 4u);
        EXPECT_EQ(screen.substr(screen.size() - 4), "\r\033[K") << screen;
    }
}

}  // namespace
