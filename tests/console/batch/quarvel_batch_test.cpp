// quarvel-batch as a batch engine runs it: a list of jobs, the index from
// the argument or the engine's variable, the outputs under their final names
// only when the job is done, and one JSON line that says what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::dataPath;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

// --- a reader for the one flat JSON object a job prints -------------------

using JsonValue = std::variant<std::nullptr_t, double, std::string, Names>;
using JsonObject = std::map<std::string, JsonValue>;

// Reads the object from left to right with i_ as the cursor; each step either moves past what it
// recognised or makes the whole read fail with an empty optional. Values may be strings, numbers,
// null or lists of strings, but not nested objects, true or false. The text is held by reference
// and must outlive the reader.
class JsonLine {
public:
    explicit JsonLine(const std::string& text) : s_(text) {}

    std::optional<JsonObject> object()
    {
        JsonObject o;
        if (!eat('{'))
            return std::nullopt;
        // An empty object has to be handled here, because the loop below expects at least one key.
        if (eat('}'))
            return end(o);
        do {
            auto key = string();
            if (!key || !eat(':'))
                return std::nullopt;
            auto value = this->value();
            if (!value)
                return std::nullopt;
            // If a key came twice, the later value would replace the earlier one.
            o[*key] = *value;
        } while (eat(','));
        if (!eat('}'))
            return std::nullopt;
        return end(o);
    }

private:
    std::optional<JsonObject> end(const JsonObject& o)
    {
        // Exactly one newline must follow the closing brace. Any further text, a second line or a
        // missing newline makes the whole line unreadable, so the tests also notice stray output.
        return s_.substr(i_) == "\n" ? std::optional(o) : std::nullopt;
    }
    // Moves on only when the character matches, so a failed call can be followed by another
    // attempt. Blanks are not skipped anywhere, so the object has to be written without spaces
    // between its parts.
    bool eat(char c)
    {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::optional<std::string> string()
    {
        if (!eat('"'))
            return std::nullopt;
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            // JSON does not allow bare control characters inside a string. A line break or tab in
            // a reason must arrive escaped, or the read fails.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c == '\\') {
                if (i_ >= s_.size())
                    return std::nullopt;
                const char e = s_[i_++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                // These three stand for themselves after the backslash. Escapes not listed in this
                // switch make the read fail.
                case '"': case '\\': case '/': c = e; break;
                case 'u':
                    // All four digits must be there before they are cut out; a string that breaks
                    // off inside the escape is refused.
                    if (i_ + 4 > s_.size())
                        return std::nullopt;
                    c = static_cast<char>(std::stoi(s_.substr(i_, 4), nullptr, 16));
                    i_ += 4;
                    break;
                default: return std::nullopt;
                }
            }
            out += c;
        }
        if (!eat('"'))
            return std::nullopt;
        return out;
    }
    // The first character decides the kind of value: a quote starts a string, a bracket a list,
    // and what is neither of these nor null is tried as a number.
    std::optional<JsonValue> value()
    {
        if (i_ < s_.size() && s_[i_] == '"')
            return string();
        if (s_.compare(i_, 4, "null") == 0) {
            i_ += 4;
            return JsonValue(nullptr);
        }
        if (eat('[')) {
            Names names;
            // An empty list is a value of its own, the one a job without outputs prints.
            if (eat(']'))
                return JsonValue(names);
            do {
                auto name = string();
                if (!name)
                    return std::nullopt;
                names.push_back(*name);
            } while (eat(','));
            if (!eat(']'))
                return std::nullopt;
            return JsonValue(names);
        }
        const std::size_t start = i_;
        // Collects digits, points and minus signs and leaves the conversion to stod. An exponent
        // is not covered: the scan would stop at the e, and the object would then fail for want of
        // a comma or brace.
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) ||
                                  s_[i_] == '.' || s_[i_] == '-'))
            ++i_;
        // Nothing was collected, so the value is of a kind this reader does not know, such as
        // true.
        if (i_ == start)
            return std::nullopt;
        return JsonValue(std::stod(s_.substr(start, i_ - start)));
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

// --- the jobs ---------------------------------------------------------------

constexpr const char* kIndexVariables = "-u JOB_COMPLETION_INDEX -u SLURM_ARRAY_TASK_ID "
                                        "-u AWS_BATCH_JOB_ARRAY_INDEX";

// One MPEG-2 video and one AC-3 audio, about a second at 2 Mbit/s.
std::string jobConfig(const std::string& outputLines, bool atscBuffer = true)
{
    // The output lines must end with a newline, because Rate follows them directly. ATSCbuf comes
    // last so that it lands in the Audio1$ section.
    return "Transport*\n" + outputLines + "Rate = 2000000\n\nProgram1*\n\nVideo1$\nFile = " +
           dataPath("video/mpeg2_25_ip.m2v") + "\n\nAudio1$\nFile = " +
           dataPath("audio/ac3_48k_192k.ac3") + "\n" + (atscBuffer ? "ATSCbuf = yes\n" : "");
}

struct BatchResult {
    int exitCode = -1;
    std::string stdoutText;
    std::string stderrText;
    JsonObject json;  // empty when standard output held no JSON line
};

// A scratch folder with jobs/, out/ and the list jobs.list.
class BatchDir {
public:
    // The two folders lie side by side, so a job started in jobs/ reaches its outputs as ../out/.
    BatchDir()
    {
        std::filesystem::create_directories(dir_.path() / "jobs");
        std::filesystem::create_directories(dir_.path() / "out");
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string path() const { return dir_.path().string(); }
    void write(const std::string& name, const std::string& text) const
    {
        writeFile(file(name), text);
    }

    // variables: "NAME=value ..." for env; arguments after the program.
    BatchResult run(const std::string& variables, const std::string& arguments,
                    const std::string& program = QUARVEL_BATCH_BIN) const
    {
        // The index variables are removed first and the case's own are set after that, so a test
        // that itself runs inside a batch job does not pick up that job's index. Standard error
        // goes to a file in the scratch folder, outside out/, where it cannot disturb the JSON
        // line or the list of outputs.
        const auto r = runCommand(std::string("{ env ") + kIndexVariables + " " + variables + " " +
                                      shellQuote(program) + " " + arguments +
                                      " 2>../stderr.txt; }",
                                  file("jobs"));
        BatchResult b;
        b.exitCode = r.exitCode;
        b.stdoutText = r.output;
        b.stderrText = readFile(file("stderr.txt"));
        if (auto o = JsonLine(r.output).object())
            b.json = *o;
        return b;
    }

    // The names in out/, sorted.
    Names outFiles() const
    {
        Names names;
        // The iterator also returns names that start with a dot, so a temporary file left behind
        // shows up in the list. Its order is not specified, hence the sort.
        for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "out"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir dir_;
};

// A missing key or a value of another type gives -1, which none of the tests expects as a count, a
// size or an exit code.
double number(const JsonObject& o, const std::string& key)
{
    const auto it = o.find(key);
    return it != o.end() && std::holds_alternative<double>(it->second)
               ? std::get<double>(it->second)
               : -1.0;
}

// The marker tells a missing key from one that holds an empty string.
std::string text(const JsonObject& o, const std::string& key)
{
    const auto it = o.find(key);
    return it != o.end() && std::holds_alternative<std::string>(it->second)
               ? std::get<std::string>(it->second)
               : "<none>";
}

// A missing key gives a list with the marker, which cannot be confused with the empty list of a
// failed job.
Names names(const JsonObject& o, const std::string& key)
{
    const auto it = o.find(key);
    return it != o.end() && std::holds_alternative<Names>(it->second) ? std::get<Names>(it->second)
                                                                       : Names{"<none>"};
}

// The key must be present and null; a missing key gives false.
bool isNull(const JsonObject& o, const std::string& key)
{
    const auto it = o.find(key);
    return it != o.end() && std::holds_alternative<std::nullptr_t>(it->second);
}

// What quarvel itself writes for a configuration, run in a folder of its own.
std::string quarvelOutput(const std::string& config)
{
    // The configuration has to name out.ts as its output, since that is the file read back.
    TempDir dir;
    writeFile(dir.file("job.cfg"), config);
    const auto r = runCommand(shellQuote(QUARVEL_BIN) + " job.cfg", dir.path().string());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return readFile(dir.file("out.ts"));
}

// The multiplexer runs once, on the first call, and later calls in the same process share the
// bytes. They serve as the reference for jobs whose configuration differs only in the names or the
// splitting of the output.
const std::string& referenceOutput()
{
    static const std::string bytes = quarvelOutput(jobConfig("File = out.ts\n"));
    return bytes;
}

// The list runs from the jobs/ folder: names are relative to it.
constexpr const char* kList =
    "# three assets of the library\n"
    "a.cfg\n"
    "\n"
    "a.cfg -o '../out/b c.ts'\n"
    "  # the third has lost its video\n"
    "a.cfg -v missing.m2v -o ../out/c.ts\n";

// Gives three jobs on one configuration: job 0 writes the output named in it, job 1 a name with a
// blank in it, and job 2 fails because its video does not exist. The comments and the blank line
// in the list must not shift these numbers.
void writeThreeJobs(const BatchDir& d)
{
    d.write("jobs/a.cfg", jobConfig("File = ../out/a.ts\n"));
    d.write("jobs/jobs.list", kList);
}

TEST(QuarvelBatch, RunsTheJobOfEachWayOfGivingTheIndex)
{
    struct Case {
        const char* name;
        const char* variables;
        const char* index;  // the argument, if any
        int job;
    };
    // The argument wins over the variables, and among these the order is Kubernetes, Slurm, AWS.
    // Wherever two sources are set, they name different jobs, so the job that ran shows which one
    // was used.
    const Case cases[] = {
        {"argument", "", "0", 0},
        {"Kubernetes", "JOB_COMPLETION_INDEX=1", "", 1},
        {"Slurm", "SLURM_ARRAY_TASK_ID=2", "", 2},
        {"AWS Batch", "AWS_BATCH_JOB_ARRAY_INDEX=1", "", 1},
        {"argument first", "JOB_COMPLETION_INDEX=2 SLURM_ARRAY_TASK_ID=2", "0", 0},
        {"Kubernetes before Slurm", "JOB_COMPLETION_INDEX=0 SLURM_ARRAY_TASK_ID=2", "", 0},
        {"Slurm before AWS", "SLURM_ARRAY_TASK_ID=1 AWS_BATCH_JOB_ARRAY_INDEX=2", "", 1},
        {"an empty variable is not set", "JOB_COMPLETION_INDEX= SLURM_ARRAY_TASK_ID=2", "", 2},
    };
    // Indexed by job number. The configuration is the same for all three because only the options
    // on the job lines differ.
    const struct {
        const char* output;
        const char* config;
    } jobs[] = {{"a.ts", "a.cfg"}, {"b c.ts", "a.cfg"}, {"c.ts", "a.cfg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that out/ holds nothing but the files of this one job.
        BatchDir d;
        writeThreeJobs(d);
        const auto r = d.run(c.variables, std::string("jobs.list ") + c.index);
        ASSERT_FALSE(r.json.empty()) << r.stdoutText;
        EXPECT_EQ(number(r.json, "index"), c.job);
        EXPECT_EQ(text(r.json, "config"), jobs[c.job].config);
        const std::string output = std::string("../out/") + jobs[c.job].output;
        // The log takes the name of the first output with .log added, and it exists for failed
        // jobs too.
        EXPECT_EQ(text(r.json, "log"), output + ".log");
        const Names left = d.outFiles();
        if (c.job == 2) {
            // The failed job: nothing under its final name, no temporary
            // file, and the reason from quarvel's fatal message.
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(number(r.json, "exit"), 1);
            EXPECT_EQ(names(r.json, "outputs"), Names{});
            EXPECT_EQ(number(r.json, "errors"), 1);
            EXPECT_NE(text(r.json, "reason").find("stopped on error: Fatal Error: packet = 0"),
                      std::string::npos)
                << r.stdoutText;
            EXPECT_NE(text(r.json, "reason").find("Filename = missing.m2v."), std::string::npos)
                << r.stdoutText;
            EXPECT_EQ(left, Names({"c.ts.log"}));
            EXPECT_NE(readFile(d.file("out/c.ts.log")).find("\nQUARVEL stopped on error.\n"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << r.stdoutText;
        EXPECT_EQ(number(r.json, "exit"), 0);
        EXPECT_EQ(text(r.json, "reason"), "done");
        EXPECT_EQ(names(r.json, "outputs"), Names{output});
        EXPECT_EQ(number(r.json, "errors"), 0);
        EXPECT_EQ(number(r.json, "warnings"), 0);
        EXPECT_EQ(number(r.json, "bytes"), static_cast<double>(referenceOutput().size()));
        EXPECT_GE(number(r.json, "seconds"), 0.0);
        EXPECT_EQ(left, Names({jobs[c.job].output, std::string(jobs[c.job].output) + ".log"}));
        // Compared inside EXPECT_TRUE so that a difference is reported as false instead of
        // printing the bytes of both files.
        EXPECT_TRUE(readFile(d.file(std::string("out/") + jobs[c.job].output)) ==
                    referenceOutput());
        const std::string log = readFile(d.file(std::string("out/") + jobs[c.job].output + ".log"));
        EXPECT_NE(log.find("0 errors, 0 warnings\n"), std::string::npos) << log;
        // The log also holds quarvel-batch's own notes, here that the temporary file was given its
        // final name.
        EXPECT_NE(log.find("quarvel-batch: renamed ../out/."), std::string::npos) << log;
    }
}

TEST(QuarvelBatch, SplitAndNumberedOutputsGetTheirFinalNames)
{
    // 94000 bytes are 500 packets of 188. The stream fills three such files and part of a fourth,
    // or all of it, so each case below expects four names.
    const std::string fileSize = "FileSize = 94000\n";  // 500 packets
    struct Case {
        const char* name;
        std::string outputLines;
        const char* line;
        Names outputs;
    };
    // The listed case has a fifth name that is never needed and must not show up among the
    // outputs. In the last case File2 of the configuration stays unused, because a numbered first
    // name provides all the others.
    const Case cases[] = {
        {"numbered", "File = ../out/s%i.ts\n" + fileSize, "s.cfg",
         {"s1.ts", "s2.ts", "s3.ts", "s4.ts"}},
        {"listed", "File1 = ../out/p1.ts\nFile2 = ../out/p2.ts\nFile3 = ../out/p3.ts\n"
                   "File4 = ../out/p4.ts\nFile5 = ../out/unused.ts\n" + fileSize,
         "s.cfg", {"p1.ts", "p2.ts", "p3.ts", "p4.ts"}},
        // -o replaces File1 only, as the reader replaces a list.
        {"-o in place of the first", "File1 = ../out/p1.ts\nFile2 = ../out/p2.ts\n"
                                     "File3 = ../out/p3.ts\nFile4 = ../out/p4.ts\n" + fileSize,
         "s.cfg -o ../out/first.ts", {"first.ts", "p2.ts", "p3.ts", "p4.ts"}},
        {"-o numbered", "File1 = ../out/p1.ts\nFile2 = ../out/p2.ts\n" + fileSize,
         "s.cfg -o ../out/n%i.ts", {"n1.ts", "n2.ts", "n3.ts", "n4.ts"}},
    };
    // With and without the check the outputs have to be the same; the check only adds its verdict
    // to the log.
    for (const bool check : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (check ? " --check" : ""));
            BatchDir d;
            d.write("jobs/s.cfg", jobConfig(c.outputLines));
            d.write("jobs/jobs.list", std::string(c.line) + "\n");
            const auto r = d.run("", std::string(check ? "--check " : "") + "jobs.list 0");
            EXPECT_EQ(r.exitCode, 0) << r.stdoutText;
            Names finals;
            std::string joined;
            for (const auto& n : c.outputs) {
                finals.push_back("../out/" + n);
                // The pieces are joined in the order of their names. The sum must equal the
                // unsplit stream, so no packet is lost, repeated or out of order at a split.
                joined += readFile(d.file("out/" + n));
            }
            EXPECT_EQ(names(r.json, "outputs"), finals);
            EXPECT_TRUE(joined == referenceOutput());
            EXPECT_EQ(number(r.json, "bytes"), static_cast<double>(referenceOutput().size()));
            Names expected = c.outputs;
            // There is one log for the whole job, named after the first output, not one for each
            // file.
            expected.push_back(c.outputs.front() + ".log");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(d.outFiles(), expected);
            if (check) {
                EXPECT_NE(readFile(d.file("out/" + c.outputs.front() + ".log"))
                              .find("Verdict: no fault found"),
                          std::string::npos);
            }
        }
    }
}

TEST(QuarvelBatch, WarningsKeepTheOutputsAndAreCounted)
{
    BatchDir d;
    // A program without streams: warning 9, and quarvel exits with -1.
    d.write("jobs/w.cfg", "Transport*\nFile = ../out/w.ts\nRate = 1000000\n"
                          "Duration = 00:00:10:00\n\nProgram1*\nPCRPID = 0x100\n");
    d.write("jobs/jobs.list", "w.cfg\n");
    const auto r = d.run("", "jobs.list 0");
    // Quarvel's own exit code does not decide by itself: a run that completed with warnings and no
    // errors counts as done and keeps its output.
    EXPECT_EQ(r.exitCode, 0) << r.stdoutText;
    EXPECT_EQ(text(r.json, "reason"), "done with warnings");
    EXPECT_EQ(number(r.json, "errors"), 0);
    EXPECT_EQ(number(r.json, "warnings"), 1);
    // 564 bytes are three packets of 188.
    EXPECT_EQ(number(r.json, "bytes"), 564);
    EXPECT_EQ(names(r.json, "outputs"), Names{"../out/w.ts"});
    EXPECT_EQ(d.outFiles(), Names({"w.ts", "w.ts.log"}));
    EXPECT_EQ(readFile(d.file("out/w.ts")).size(), 564u);
}

TEST(QuarvelBatch, CheckFailsAJobWhoseOutputHasFaults)
{
    BatchDir d;
    d.write("jobs/good.cfg", jobConfig("File = ../out/good.ts\n"));
    // Without ATSCbuf the audio is multiplexed for the larger buffer, which
    // overflows the ATSC buffer the check applies.
    d.write("jobs/dvb.cfg", jobConfig("File = ../out/dvb.ts\n", false));
    d.write("jobs/jobs.list", "good.cfg\ndvb.cfg\n");

    // This run comes first, so the outputs of job 0 are already in out/ when the failing job below
    // runs in the same folder.
    auto r = d.run("", "--check jobs.list 0");
    EXPECT_EQ(r.exitCode, 0) << r.stdoutText;
    EXPECT_EQ(names(r.json, "outputs"), Names{"../out/good.ts"});
    EXPECT_NE(readFile(d.file("out/good.ts.log")).find("Verdict: no fault found"),
              std::string::npos);

    r = d.run("", "--check jobs.list 1");
    EXPECT_EQ(r.exitCode, 1) << r.stdoutText;
    EXPECT_EQ(number(r.json, "exit"), 1);
    // Quarvel itself succeeded here, but a fault found by the check keeps the output from getting
    // its final name.
    EXPECT_EQ(names(r.json, "outputs"), Names{});
    EXPECT_EQ(text(r.json, "reason"),
              "the check found faults in ../out/dvb.ts (quarvel-probe --check exited with 1)");
    // The log of the refused output stays behind to show the fault, and the files of the earlier
    // job are untouched.
    EXPECT_EQ(d.outFiles(), Names({"dvb.ts.log", "good.ts", "good.ts.log"}));
    EXPECT_NE(readFile(d.file("out/dvb.ts.log")).find("buffer overflow B"), std::string::npos);

    // The same job without the check is done: the check failed it.
    r = d.run("", "jobs.list 1");
    EXPECT_EQ(r.exitCode, 0) << r.stdoutText;
    EXPECT_EQ(d.outFiles(), Names({"dvb.ts", "dvb.ts.log", "good.ts", "good.ts.log"}));
}

TEST(QuarvelBatch, ListAndUsageErrorsRunNothing)
{
    // Each case has to end with exit code 2 and leave out/ empty. Once the index is known, the
    // failure is reported as a JSON line, even when the list cannot be read; before that there is
    // only a message on standard error.
    struct Case {
        const char* name;
        const char* line;  // the list's one job
        const char* arguments;
        const char* variables;
        bool json;          // a JSON line is printed (the index is known)
        const char* words;  // in the reason, or on standard error without JSON
    };
    // The index counts from 0, so a list with one job has no job 1, while line numbers in the
    // messages count from 1. A -1 after the list is taken as a bad index and not as an unknown
    // option.
    const Case cases[] = {
        {"past the end", "a.cfg", "jobs.list 1", "", true,
         "the list jobs.list has no job 1 (it has 1, counted from 0)"},
        {"no list", "a.cfg", "other.list 0", "", true, "cannot read the list other.list"},
        {"open quote", "a.cfg -o 'x.ts", "jobs.list 0", "", true,
         "jobs.list line 1: a ' quote is not closed"},
        {"not an option", "a.cfg x.ts", "jobs.list 0", "", true,
         "jobs.list line 1: 'x.ts' is not an option of quarvel"},
        {"unknown option", "a.cfg -x x.ts", "jobs.list 0", "", true, "unknown option -x"},
        {"option at the end", "a.cfg -o", "jobs.list 0", "", true, "option -o has no file name"},
        {"no index", "a.cfg", "jobs.list", "", false, "no INDEX given"},
        {"index not a number", "a.cfg", "jobs.list -1", "", false,
         "the INDEX argument is '-1', not a job index"},
        {"variable not a number", "a.cfg", "jobs.list", "SLURM_ARRAY_TASK_ID=1-3", false,
         "SLURM_ARRAY_TASK_ID is '1-3', not a job index"},
        {"unknown batch option", "a.cfg", "--frob jobs.list 0", "", false,
         "unknown option --frob"},
        {"too many arguments", "a.cfg", "jobs.list 0 1", "", false, "usage: quarvel-batch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchDir d;
        d.write("jobs/a.cfg", jobConfig("File = ../out/a.ts\n"));
        d.write("jobs/jobs.list", std::string(c.line) + "\n");
        const auto r = d.run(c.variables, c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.stdoutText << r.stderrText;
        if (c.json) {
            EXPECT_EQ(number(r.json, "exit"), 2) << r.stdoutText;
            EXPECT_NE(text(r.json, "reason").find(c.words), std::string::npos) << r.stdoutText;
            // No log was opened for a job that never started, so the key is there but null.
            EXPECT_TRUE(isNull(r.json, "log"));
        } else {
            // Standard output stays empty, so a caller that collects the JSON lines gets none for
            // this run.
            EXPECT_EQ(r.stdoutText, "");
            EXPECT_NE(r.stderrText.find(c.words), std::string::npos) << r.stderrText;
        }
        EXPECT_EQ(d.outFiles(), Names{});
    }
}

TEST(QuarvelBatch, NoOutputReplacesTheJobsOwnFiles)
{
    BatchDir d;
    const std::string video = readFile(dataPath("video/mpeg2_25_ip.m2v"));
    // This file serves as input and as output of job 0, which would destroy the video if the job
    // were allowed to run.
    d.write("out/in.m2v", video);
    d.write("jobs/a.cfg", jobConfig("File = ../out/a.ts\n"));
    std::filesystem::create_directories(d.file("out/dir.ts"));
    // The second job names the configuration through a link and an extra ./, so comparing the
    // names as text would not find the clash. The third has a directory where the output should
    // go.
    d.write("jobs/jobs.list", "a.cfg -v ../out/in.m2v -o ../out/in.m2v\n"
                              "a.cfg -o ../out/./a.cfg\n"
                              "a.cfg -o ../out/dir.ts\n");
    // A link to the configuration by another name.
    std::filesystem::create_symlink(d.file("jobs/a.cfg"), d.file("out/a.cfg"));
    const struct {
        const char* index;
        const char* reason;
    } cases[] = {
        {"0", "output ../out/in.m2v is one of the job's own files"},
        {"1", "output ../out/./a.cfg is one of the job's own files"},
        {"2", "../out/dir.ts exists and is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto r = d.run("", std::string("jobs.list ") + c.index);
        // The index and the line are valid, so these count as failed jobs with code 1, not as
        // usage errors with code 2.
        EXPECT_EQ(r.exitCode, 1) << r.stdoutText;
        EXPECT_EQ(text(r.json, "reason"), c.reason);
        EXPECT_EQ(names(r.json, "outputs"), Names{});
    }
    EXPECT_TRUE(readFile(d.file("out/in.m2v")) == video);
    EXPECT_EQ(readFile(d.file("jobs/a.cfg")), jobConfig("File = ../out/a.ts\n"));
    // Only what the test itself put there is left: no log, no temporary file and no new output.
    EXPECT_EQ(d.outFiles(), Names({"a.cfg", "dir.ts", "in.m2v"}));
}

TEST(QuarvelBatch, AFailedRetryLeavesTheEarlierOutputWhole)
{
    BatchDir d;
    d.write("jobs/a.cfg", jobConfig("File = ../out/a.ts\n"));
    // The same first output, split in files of 500 packets with a name for
    // two of the four: the job fails after it has written two files.
    d.write("jobs/short.cfg",
            jobConfig("File1 = ../out/a.ts\nFile2 = ../out/a2.ts\nFileSize = 94000\n"));
    d.write("jobs/jobs.list", "a.cfg\nshort.cfg\n");
    // This run has to succeed first, since it makes the output that the failing job must not harm.
    ASSERT_EQ(d.run("", "jobs.list 0").exitCode, 0);
    const auto r = d.run("", "jobs.list 1");
    EXPECT_EQ(r.exitCode, 1) << r.stdoutText;
    // Two files of 94000 bytes were written before the names ran out. The size is reported
    // although both files are removed again.
    EXPECT_EQ(number(r.json, "bytes"), 188000) << r.stdoutText;
    EXPECT_NE(text(r.json, "reason").find("Additional output files required."), std::string::npos)
        << r.stdoutText;
    // The failing job wrote its first file under a temporary name, so the finished a.ts still has
    // the bytes of the first run.
    EXPECT_TRUE(readFile(d.file("out/a.ts")) == referenceOutput());
    EXPECT_EQ(d.outFiles(), Names({"a.ts", "a.ts.log"}));
    const std::string log = readFile(d.file("out/a.ts.log"));
    // Both temporary files are removed, and each removal is noted in the log that the two jobs
    // share by name.
    EXPECT_NE(log.find("quarvel-batch: removed ../out/.a.ts."), std::string::npos) << log;
    EXPECT_NE(log.find("quarvel-batch: removed ../out/.a2.ts."), std::string::npos) << log;
}

TEST(QuarvelBatch, FindsQuarvelBesideItselfElseOnThePath)
{
    BatchDir d;
    writeThreeJobs(d);
    std::filesystem::create_directories(d.file("bin"));
    // The copy lies in a folder of its own with no quarvel next to it, so the search has to go on
    // to the path.
    const std::string copy = d.file("bin/quarvel-batch");
    std::filesystem::copy_file(QUARVEL_BATCH_BIN, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string buildDir = std::filesystem::path(QUARVEL_BIN).parent_path().string();

    // The build folder is where quarvel lies, and it is reachable only through this path.
    auto r = d.run("PATH=" + shellQuote(buildDir + ":/usr/bin:/bin"), "jobs.list 0", copy);
    EXPECT_EQ(r.exitCode, 0) << r.stdoutText;
    EXPECT_TRUE(readFile(d.file("out/a.ts")) == referenceOutput());

    // The copy still starts, because it is called by its full path; only its search for quarvel
    // fails.
    r = d.run("PATH=/nonexistent", "jobs.list 1", copy);
    EXPECT_EQ(r.exitCode, 1) << r.stdoutText;
    EXPECT_EQ(text(r.json, "reason"), "cannot run quarvel: No such file or directory");
    // The job that could not start leaves a log but no output, and the files of job 0 remain.
    EXPECT_EQ(d.outFiles(), Names({"a.ts", "a.ts.log", "b c.ts.log"}));
}

TEST(QuarvelBatch, CountsTheJobsOfAList)
{
    BatchDir d;
    writeThreeJobs(d);
    auto r = d.run("", "--count jobs.list");
    EXPECT_EQ(r.exitCode, 0);
    // Comment and blank lines are not counted, so the valid indexes for this list are 0 to 2.
    EXPECT_EQ(r.stdoutText, "3\n");
    r = d.run("", "--count missing.list");
    // An unreadable list gives the same code as a usage error, so it cannot be mistaken for a
    // count of 0.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.stderrText.find("cannot read the list missing.list"), std::string::npos);
}

}  // namespace
