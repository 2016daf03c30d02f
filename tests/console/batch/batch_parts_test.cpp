// The parts of quarvel-batch that read text: the job list and its words,
// quarvel's command line as the job gives it, quarvel's console text, and
// the temporary names of the outputs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/batch/batch_console.h"
#include "console/batch/batch_list.h"
#include "console/batch/batch_outputs.h"

namespace {

using Words = std::vector<std::string>;

TEST(BatchList, JobLinesSkipBlankAndCommentLines)
{
    const auto jobs = listJobs("# library\n"
                               "a.cfg\n"
                               "\n"
                               "   \t\n"
                               "  # indented comment\n"
                               "b.cfg -o b.ts\r\n"
                               "c.cfg #not a comment");
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].line, 2);
    EXPECT_EQ(jobs[0].text, "a.cfg");
    EXPECT_EQ(jobs[1].line, 6);
    EXPECT_EQ(jobs[1].text, "b.cfg -o b.ts");
    EXPECT_EQ(jobs[2].line, 7);
    // A # begins a comment only as the first character after any blanks; later in the line it is
    // part of the job.
    EXPECT_EQ(jobs[2].text, "c.cfg #not a comment");
    EXPECT_TRUE(listJobs("").empty());
    EXPECT_TRUE(listJobs("\n\n# only comments\n").empty());
}

TEST(BatchList, WordsSplitLikeAShellWithoutExpanding)
{
    struct Case {
        const char* line;
        Words words;
    };
    // Quoted and bare pieces that touch form one word, so "x"'y'z gives xyz, and a pair of quotes
    // with nothing inside gives an empty word. Single quotes keep backslashes as they are. Inside
    // double quotes a backslash escapes only the quote, the backslash, $ and `, so \c keeps its
    // backslash. Variables, patterns, ~ and command substitutions come through as plain text.
    const Case cases[] = {
        {"a.cfg", {"a.cfg"}},
        {"  a.cfg \t -o  x.ts  ", {"a.cfg", "-o", "x.ts"}},
        {"a.cfg -o 'out/b c.ts'", {"a.cfg", "-o", "out/b c.ts"}},
        {"a.cfg -o \"out/b c.ts\"", {"a.cfg", "-o", "out/b c.ts"}},
        {"a.cfg -o out/b\\ c.ts", {"a.cfg", "-o", "out/b c.ts"}},
        {"'it''s' \"x\"'y'z", {"its", "xyz"}},
        {"a '' \"\" b", {"a", "", "", "b"}},
        {"'a \"b\" \\c'", {"a \"b\" \\c"}},
        {"\"a \\\"b\\\" \\\\ \\$ \\` \\c\"", {"a \"b\" \\ $ ` \\c"}},
        {"$HOME/*.cfg ~/x `date` $(id) a;b|c&d>e", {"$HOME/*.cfg", "~/x", "`date`", "$(id)",
                                                    "a;b|c&d>e"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        const auto words = splitWords(c.line, &error);
        ASSERT_TRUE(words) << error;
        EXPECT_EQ(*words, c.words);
    }
    // In the third line the last quote is escaped and so closes nothing; the fourth ends in a
    // backslash with no character after it.
    for (const char* bad : {"a 'b", "a \"b", "a \"b\\\"", "a b\\"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_FALSE(splitWords(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(BatchList, JobArgumentsFollowQuarvelsCommandLine)
{
    JobArguments job;
    std::string error;
    // A repeated option adds to its list instead of replacing it, so the two -o groups give a, b,
    // c. Option letters are accepted in either case: -V fills the video list.
    ASSERT_TRUE(scanJobArguments({"c.cfg", "-o", "a", "b", "-V", "v", "-o", "c"}, job, &error));
    EXPECT_EQ(job.config, "c.cfg");
    EXPECT_EQ(job.output, Words({"a", "b", "c"}));
    EXPECT_EQ(job.video, Words({"v"}));
    // An option that was not given leaves its list unset, which differs from a list that is set
    // but empty.
    EXPECT_FALSE(job.audio);

    // An option directly followed by another gives an empty list, which
    // still replaces the configured one.
    ASSERT_TRUE(scanJobArguments({"c.cfg", "-o", "-A", "x.ac3"}, job, &error));
    // The same job object is scanned again, and its earlier a, b, c are gone: each scan starts
    // from nothing.
    EXPECT_EQ(job.output, Words{});
    EXPECT_EQ(job.audio, Words({"x.ac3"}));

    // A configuration must come first, and a bare word may only follow an option. An option
    // without names is accepted when another option follows it, as in -o -A above, but not as the
    // last word.
    for (const Words& bad : {Words{}, Words{"c.cfg", "foo"}, Words{"c.cfg", "-ov", "a"},
                             Words{"c.cfg", "-o"}, Words{"c.cfg", "-x", "a"},
                             Words{"c.cfg", "-v", "a", "-o"}}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_FALSE(scanJobArguments(bad, job, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(BatchList, QuarvelArgumentsReplaceTheOutputList)
{
    JobArguments job;
    ASSERT_TRUE(scanJobArguments({"c.cfg", "-v", "v1", "v2", "-o", "x.ts", "-a", "a1"}, job,
                                 nullptr));
    // These names stand in for the job's own outputs. With a null pointer the job's own names are
    // used.
    const Words temporaries = {".x.ts.t.part", ".y.ts.t.part"};
    // The order of the job line is not kept: the outputs come right after the configuration and
    // the other lists follow, here video and then audio.
    EXPECT_EQ(quarvelArguments(job, &temporaries),
              Words({"c.cfg", "-o", ".x.ts.t.part", ".y.ts.t.part", "-v", "v1", "v2", "-a", "a1"}));
    EXPECT_EQ(quarvelArguments(job, nullptr),
              Words({"c.cfg", "-o", "x.ts", "-v", "v1", "v2", "-a", "a1"}));

    // quarvel refuses an option with no name at the end of its command line.
    ASSERT_TRUE(scanJobArguments({"c.cfg", "-a", "a1", "-v", "-o", "x.ts"}, job, nullptr));
    // The empty -v list moves ahead of -o, so that an option with names ends the line. In the
    // usual order, outputs first, a list without names could come last.
    EXPECT_EQ(quarvelArguments(job, &temporaries),
              Words({"c.cfg", "-v", "-o", ".x.ts.t.part", ".y.ts.t.part", "-a", "a1"}));
    ASSERT_TRUE(scanJobArguments({"c.cfg"}, job, nullptr));
    EXPECT_EQ(quarvelArguments(job, nullptr), Words({"c.cfg"}));
    // A configuration named like one of quarvel's own answers stays a file.
    ASSERT_TRUE(scanJobArguments({"--version"}, job, nullptr));
    // The leading ./ names the same file but no longer looks like an option.
    EXPECT_EQ(quarvelArguments(job, nullptr), Words({"./--version"}));
}

// The banner and a line of the parameter listing, put before the messages in the tests below. It
// holds no message and no summary, so it must not change any count.
const std::string kListing =
    "\nVeltrana Systems MPEG-2 Transport Stream Multiplexer v4.0.1\n"
    "for Single Programs\n"
    "Copyright (c) Veltrana Systems. All rights reserved.\n\n"
    "Transport Rate = 2000000.000000\n";

TEST(BatchConsole, SummaryGivesCountsAndOpenedFiles)
{
    const auto r = readConsoleText(kListing +
                                   "Opened input file: v.m2v\n"
                                   "Opened output file: out/.s1.ts.t.part\n"
                                   "\nEvent Warning #9\n"
                                   "Warning: packet = 0, time = 0.00s\n"
                                   "Program1: No elementary streams seen: created empty PMT.\n"
                                   "Opened output file: out/.s2.ts.t.part\n"
                                   "\nStream Complete\n"
                                   "Run Time = 0 seconds\n"
                                   "Output file size = 188000 bytes\n"
                                   "Duration (hh:mm:ss) = 00:00:01\n"
                                   "Output bitrate = 2000000 bps\n"
                                   "0 errors, 12 warnings\n");
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.stoppedOnError);
    // The size is taken from the summary, not measured on the files.
    EXPECT_EQ(r.bytes, 188000);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.warnings, 12);  // the summary's, not the lines seen
    // Outputs are kept in the order they were opened, and the input file is left out. The position
    // in this list is what ties a temporary file to its final name.
    EXPECT_EQ(r.openedOutputs, Words({"out/.s1.ts.t.part", "out/.s2.ts.t.part"}));
    EXPECT_TRUE(r.firstFatal.empty());
}

TEST(BatchConsole, FirstFatalMessageIsTheReason)
{
    struct Case {
        const char* name;
        std::string text;
        bool stopped;
        int errors;
        int warnings;
        std::string firstFatal;
    };
    // The lines of a message are joined with single spaces into one line. It ends at a blank line,
    // as in the reader case, or where the next message starts, as in the validation case, which
    // has no blank line between its two errors.
    const Case cases[] = {
        {"event",
         kListing + "Opened output file: .a.ts.t.part\n"
                    "\nEvent Fatal #34\n"
                    "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
                    "Stream input file open error.  Filename = v.m2v.\n"
                    "\nQUARVEL stopped on error.\n",
         true, 1, 0,
         "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s "
         "Stream input file open error.  Filename = v.m2v."},
        {"reader",
         kListing + "Warning: parsing configuration file: # 19:\n"
                    "Warning parsing configuration file:\n"
                    "Elementary stream PID = 0x1FFF, illegal value\n\n"
                    "Fatal Error: parsing configuration file: # 3:\n"
                    "Error parsing configuration file:\n"
                    "Unrecognized parameter seen in line:'Rate2=5'\n\n"
                    "Fatal Error: parsing configuration file: # 4:\n"
                    "Error parsing configuration file:\n"
                    "Error parsing parameter value in line:'PATtsid = ten'\n\n",
         false, 2, 1,
         "Fatal Error: parsing configuration file: # 3: Error parsing configuration file: "
         "Unrecognized parameter seen in line:'Rate2=5'"},
        {"validation",
         kListing + "Fatal Error (301): Configuration parameter out of bounds:\n"
                    "PATvsn was 40, must be [0, 31]\n"
                    "Fatal Error (318): Configuration parameter out of bounds:\n"
                    "Rate was 50000, must be 0 or [100000, 1000000000]\n",
         false, 2, 0,
         "Fatal Error (301): Configuration parameter out of bounds: PATvsn was 40, must be [0, 31]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = readConsoleText(c.text);
        EXPECT_FALSE(r.complete);
        // Only the event case has the closing "stopped on error" line; the other two end after
        // their messages.
        EXPECT_EQ(r.stoppedOnError, c.stopped);
        // Without a summary the counts come from the messages themselves. In the reader case one
        // "Warning:" and two "Fatal Error:" headings give 1 and 2; the second heading line of each
        // message is not counted again.
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.firstFatal, c.firstFatal);
    }
}

TEST(BatchConsole, OnlyTheLastLinesAreASummary)
{
    // Lines like a summary in the middle of the text (a name in the listing)
    // do not make a stopped run complete.
    const auto r = readConsoleText(kListing +
                                   "\nStream Complete\nRun Time = 0 seconds\n"
                                   "Output file size = 1 bytes\nDuration (hh:mm:ss) = 00:00:00\n"
                                   "Output bitrate = 1 bps\n0 errors, 0 warnings\n"
                                   "\nEvent Fatal #3\n"
                                   "Fatal Error: packet = 9, PID = 0x0000, time = 0.00s\n"
                                   "Error writing to output file.\n"
                                   "No space left on device: Disk Full\n"
                                   "\nQUARVEL stopped on error.\n");
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.stoppedOnError);
    // Counted from the fatal message, since the "0 errors" line in the middle is not taken as the
    // summary.
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.firstFatal, "Fatal Error: packet = 9, PID = 0x0000, time = 0.00s "
                            "Error writing to output file. No space left on device: Disk Full");
    EXPECT_FALSE(readConsoleText("").complete);
    // The line with the counts is not enough by itself; a complete run needs the rest of the
    // summary too.
    EXPECT_FALSE(readConsoleText("0 errors, 0 warnings\n").complete);
}

TEST(BatchOutputs, TemporaryNamesStayInTheFolderAndKeepTheNumber)
{
    struct Case {
        const char* finalName;
        const char* temporary;
    };
    // The temporary name puts a dot before the file name and the tag with .part after it, and
    // leaves the folder alone. A path that starts with a dash gets ./ in front so that it cannot
    // be read as an option; -a.ts needs none, because its new dot already comes first. The %i
    // stays in place for quarvel to fill in.
    const Case cases[] = {
        {"a.ts", ".a.ts.h-1.part"},
        {"out/a.ts", "out/.a.ts.h-1.part"},
        {"/srv/media/out/a b.ts", "/srv/media/out/.a b.ts.h-1.part"},
        {"-a.ts", ".-a.ts.h-1.part"},
        {"-d/a.ts", "./-d/.a.ts.h-1.part"},
        {"out/s%i.ts", "out/.s%i.ts.h-1.part"},
        {"day%i/s%i.ts", "day%i/.s%i.ts.h-1.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finalName);
        EXPECT_EQ(temporaryOutputName(c.finalName, "h-1"), c.temporary);
    }
}

TEST(BatchOutputs, OpenedTemporaryFilesMapToTheirFinalNames)
{
    const OutputPlan list({"out/a.ts", "out/b.ts", "out/c.ts"}, "h-1");
    EXPECT_FALSE(list.numbered());
    EXPECT_EQ(list.temporaries(), Words({"out/.a.ts.h-1.part", "out/.b.ts.h-1.part",
                                         "out/.c.ts.h-1.part"}));
    EXPECT_EQ(list.finalFor("out/.b.ts.h-1.part", 1), "out/b.ts");
    // A final name is not one of the temporary names, so it maps to nothing.
    EXPECT_EQ(list.finalFor("out/b.ts", 1), std::nullopt);
    EXPECT_EQ(list.firstFinal(), "out/a.ts");

    // A series is numbered by the first name only; the first "%i" is the number.
    const OutputPlan series({"day%i/s%i.ts", "ignored.ts"}, "h-1");
    // One %i in the first name is enough to make the plan a series, and the second name is then
    // not used.
    EXPECT_TRUE(series.numbered());
    EXPECT_EQ(series.firstFinal(), "day1/s%i.ts");
    // The number is put into the temporary pattern, and the result has to equal the opened name.
    // With 12 the pattern gives day12/.s%i.ts.h-1.part, which matches; with 11 it gives day11 and
    // does not.
    EXPECT_EQ(series.finalFor("day12/.s%i.ts.h-1.part", 12), "day12/s%i.ts");
    EXPECT_EQ(series.finalFor("day12/.s%i.ts.h-1.part", 11), std::nullopt);
    // Here the second %i was filled in as well, which does not fit the rule that only the first
    // one is the number.
    EXPECT_EQ(series.finalFor("day1/.s1.ts.h-1.part", 1), std::nullopt);
    EXPECT_EQ(numberedOutputName("s%i_%i.ts", 3), "s3_%i.ts");
    // A name without %i comes back unchanged, whatever the number.
    EXPECT_EQ(numberedOutputName("plain.ts", 3), "plain.ts");

    // Without outputs there is no first name, and the answer is an empty string.
    EXPECT_EQ(OutputPlan({}, "h-1").firstFinal(), "");
}

}  // namespace
