// quarvel-probe --check's command line: its arguments, statuses, usage and
// the JSON a script reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/probe/check_command.h"
#include "tests/support/check_streams.h"
#include "tests/support/test_support.h"

namespace {

using namespace checksupport;

// Calls runCheckCommand inside the test process and matches the status it returns and the text it
// writes. Sound streams come from mux; TsEdit then flips header bits in one packet and saves the
// result under another name, leaving the sound file for other rows. The helper here joins what was
// written to both output streams, so a row does not say which of them carried its text. The second
// test passes the JSON report to Python, which has to parse it.
std::string runCommandLine(std::vector<std::string> args, int* status)
{
    // The pointers refer to the strings in args, which is taken by value so that they are writable
    // and live through the call. The list starts at the first option, with no program name before
    // it.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    *status = runCheckCommand(static_cast<int>(argv.size()), argv.data(), out, err, nullptr);
    std::string text;
    // The order is by stream, not by time: everything written to out comes before everything
    // written to err.
    for (std::FILE* f : {out, err}) {
        // C requires a repositioning call between writing a stream and reading it back; this one
        // also returns to the first byte.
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
    // The line below changes byte 3 of the 21st video packet. Its low four bits are the continuity
    // counter, so XOR with 0x05 turns a 4 into a 1, for example, and leaves the flags in the upper
    // half alone.
    TsEdit damaged(good);
    // A continuity counter out of its row.
    damaged.packet(damaged.where([&](std::size_t i) { return damaged.pid(i) == kVideoPid; })[20])[3] ^= 0x05;
    const std::string bad = damaged.save(dir, "bad.ts");
    testsupport::writeFile(dir.file("text.txt"), "not a transport stream\n");
    // Bytes with a 0x47 here and there, but never a run of packets.
    std::string noise(100000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    // 997 is prime, so two of these bytes are a multiple of 188 apart only after 188 steps, or
    // 187436 bytes, which is more than the buffer holds. They can never line up as packet starts.
    for (std::size_t i = 0; i < noise.size(); i += 997)
        noise[i] = 0x47;
    testsupport::writeFile(dir.file("noise.bin"), noise);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;  // a text the output holds
    };
    // Status 0 means no fault, 1 means faults were found, and 2 means that the file could not be
    // checked or the arguments were wrong. The same sound file gives 0 by default and 1 with
    // --dvb.
    const Case cases[] = {
        {{"--check", good}, 0, "Verdict: no fault found\n"},
        {{"--check", bad}, 1, " continuity: "},
        {{"--check", dir.file("missing.ts")}, 2, "cannot be checked: cannot open the file"},
        {{"--check", dir.file("text.txt")}, 2, "cannot be checked: no transport packet"},
        {{"--check", dir.file("noise.bin")}, 2, "cannot be checked: no transport packet"},
        {{"--check", testsupport::dataPath("video/mpeg2_25_ip.m2v")}, 2,
         "cannot be checked: no transport packet"},
        // quarvel's PCRs come every 90 ms: a note, and a fault by DVB's 40 ms.
        {{"--check", good}, 0, "PCR interval DVB"},
        {{"--check", good, "--dvb"}, 1, "2.3 PCR_error                    fail"},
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
    // Python is tried first, so a machine without it skips this test and does not report a fault
    // in the JSON.
    if (testsupport::runCommand("python3 -c 1").exitCode != 0)
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const std::string ts = mux(dir, "1000000", "Program1*\nPMTPID = 0x100\n\n" + video("mpeg2_25_ip.m2v"));
    TsEdit damaged(ts);
    damaged.packet(damaged.where([&](std::size_t i) { return damaged.pid(i) == kVideoPid; })[20])[3] ^= 0x03;
    // The name holds a double quote and a backslash, which JSON must escape inside a string; left
    // raw, they would break the report or alter the name.
    const std::string bad = damaged.save(dir, "we\"ird\\name.ts");
    int status = -1;
    const std::string json = runCommandLine({"--check", bad, "--json"}, &status);
    EXPECT_EQ(status, 1);
    testsupport::writeFile(dir.file("report.json"), json);
    // The name is unescaped three times. The C++ literal's eight backslashes become four for the
    // shell, two for Python's source and one in the compared string; the quote loses its own
    // escapes on the way.
    const auto r = testsupport::runCommand(
        "python3 -c \"import json,sys; r=json.load(open('report.json')); "
        "print(r['file'].endswith('we\\\"ird\\\\\\\\name.ts'), r['status'], r['faults'][0]['kind'], "
        "[p['kind'] for p in r['pids']])\"",
        dir.path().string());
    // Python prints the four values with spaces between them and the list in its own notation, so
    // the order of the PIDs is checked as well.
    EXPECT_EQ(r.output, "True 1 continuity ['PAT', 'PMT', 'video', 'null']\n");
}

}  // namespace
