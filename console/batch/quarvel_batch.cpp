// quarvel-batch: runs one job of a job list, for batch engines that start one
// process per index (Kubernetes Indexed Jobs, Slurm job arrays, AWS Batch
// array jobs). quarvel writes the job's outputs under temporary names; they
// get their final names only when the job is done, so a retried job never
// meets a half-written output. One JSON line on standard output tells the
// engine's log what happened.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_reader.h"
#include "console/batch/batch_console.h"
#include "console/batch/batch_list.h"
#include "console/batch/batch_outputs.h"
#include "mux/packets.h"

extern char** environ;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: quarvel-batch [--check] LIST [INDEX]\n"
    "       quarvel-batch --count LIST\n"
    "Runs job INDEX (from 0) of LIST: one job a line, a configuration file and\n"
    "quarvel's own arguments. Without INDEX it is taken from JOB_COMPLETION_INDEX,\n"
    "SLURM_ARRAY_TASK_ID or AWS_BATCH_JOB_ARRAY_INDEX. See quarvel-batch(1).\n";

// The index variables of the batch engines, in the order they are asked.
constexpr const char* kIndexVariables[] = {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID",
                                           "AWS_BATCH_JOB_ARRAY_INDEX"};

// A stop signal that reached this process, and the child it is passed to:
// the engine stops a job with SIGTERM, and the job must not leave its
// temporary files behind.
volatile sig_atomic_t gStopSignal = 0;
volatile pid_t gChild = 0;

void onStopSignal(int signal)
{
    gStopSignal = signal;
    const pid_t child = gChild;
    if (child > 0)
        kill(child, signal);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: waitpid returns to look at the flag
    for (const int s : kStopSignals)
        sigaction(s, &action, nullptr);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// --- JSON --------------------------------------------------------------

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct JobRecord {
    long index = -1;
    std::string config;
    bool hasConfig = false;
    std::vector<std::string> outputs;  // final names that exist now
    int exit = kExitFailed;
    int errors = 0;
    int warnings = 0;
    long long bytes = 0;
    double seconds = 0.0;
    std::string reason;
    std::string log;
};

void printRecord(const JobRecord& r)
{
    std::string line = "{\"index\":" + std::to_string(r.index) + ",\"config\":" +
                       (r.hasConfig ? jsonString(r.config) : std::string("null")) +
                       ",\"outputs\":[";
    for (std::size_t i = 0; i < r.outputs.size(); ++i)
        line += (i ? "," : "") + jsonString(r.outputs[i]);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    line += "],\"exit\":" + std::to_string(r.exit) + ",\"errors\":" + std::to_string(r.errors) +
            ",\"warnings\":" + std::to_string(r.warnings) + ",\"bytes\":" +
            std::to_string(r.bytes) + ",\"seconds\":" + seconds + ",\"reason\":" +
            jsonString(r.reason) + ",\"log\":" +
            (r.log.empty() ? std::string("null") : jsonString(r.log)) + "}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// --- files -------------------------------------------------------------

bool readWholeFile(const std::string& path, std::string& text, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = errorText(errno);
        return false;
    }
    text.clear();
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const bool ok = !std::ferror(f);
    if (!ok)
        error = errorText(errno);
    std::fclose(f);
    return ok;
}

std::string readFromStart(int fd)
{
    std::string text;
    char buf[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

using FileIdentity = std::pair<dev_t, ino_t>;

// Whether a name exists at all, and whether it is a regular file.
enum class NameKind { Missing, Regular, Other };

NameKind nameKind(const std::string& name, FileIdentity* identity = nullptr)
{
    struct stat info {};
    if (name.empty() || stat(name.c_str(), &info) != 0)
        return NameKind::Missing;
    if (identity)
        *identity = {info.st_dev, info.st_ino};
    return S_ISREG(info.st_mode) ? NameKind::Regular : NameKind::Other;
}

long long fileSize(const std::string& name)
{
    struct stat info {};
    return stat(name.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

std::string folderOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Flushes a file (or a folder's entries) to the disk; a file system that
// cannot is left as it is.
void syncPath(const std::string& name, bool folder)
{
    const int fd = open(name.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// The job's own files, which no output may replace: its configuration and
// every input, a numbered input series up to its first missing number.
std::set<FileIdentity> jobFiles(const std::string& config, const TransportParams* transport)
{
    std::set<FileIdentity> files;
    FileIdentity id;
    if (nameKind(config, &id) == NameKind::Regular)
        files.insert(id);
    if (!transport || !transport->program)
        return files;
    std::vector<const ByteStringList*> lists;
    for (const auto& v : transport->program->videos)
        if (v)
            lists.push_back(&v->inputFiles);
    for (const auto& a : transport->program->audios)
        if (a)
            lists.push_back(&a->inputFiles);
    for (const ByteStringList* list : lists) {
        if (list->size() == 1 && list->front().find("%i") != std::string::npos) {
            for (int k = 1; k < INT_MAX; ++k) {
                if (nameKind(numberedOutputName(list->front(), k), &id) != NameKind::Regular)
                    break;
                files.insert(id);
            }
            continue;
        }
        for (const std::string& name : *list)
            if (nameKind(name, &id) == NameKind::Regular)
                files.insert(id);
    }
    return files;
}

// Why a final name cannot take an output, or nothing.
std::string finalNameProblem(const std::string& name, const std::set<FileIdentity>& ownFiles)
{
    FileIdentity id;
    switch (nameKind(name, &id)) {
    case NameKind::Missing:
        return {};
    case NameKind::Other:
        return name + " exists and is not a regular file";
    case NameKind::Regular:
        break;
    }
    if (ownFiles.count(id))
        return "output " + name + " is one of the job's own files";
    return {};
}

// --- programs ----------------------------------------------------------

// A program beside this one (the build folder, or the installed bin/),
// else the one found on PATH.
std::string siblingProgram(const char* name)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string path(buf, static_cast<std::size_t>(n));
        path.resize(path.rfind('/') + 1);
        path += name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return name;
}

struct Child {
    pid_t pid = 0;
    int spawnError = 0;  // the program could not be started
};

// Starts a program with standard output and error on outFd and standard
// input from inFd (or nothing), so that a stop signal is passed on to it.
Child startChild(const std::string& program, const std::vector<std::string>& arguments,
                 int outFd, int inFd = -1)
{
    Child child;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int s : kStopSignals)
        sigaddset(&stops, s);
    sigset_t defaults = stops;
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A signal between the start and noting the child would be lost to it.
    sigset_t before;
    sigprocmask(SIG_BLOCK, &stops, &before);
    if (gStopSignal == 0) {
        const bool onPath = program.find('/') == std::string::npos;
        child.spawnError = onPath ? posix_spawnp(&child.pid, program.c_str(), &actions,
                                                 &attributes, argv.data(), environ)
                                  : posix_spawn(&child.pid, program.c_str(), &actions,
                                                &attributes, argv.data(), environ);
        if (child.spawnError == 0)
            gChild = child.pid;
    } else {
        child.spawnError = EINTR;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return child;
}

// The wait status of a started child.
int waitChild(const Child& child)
{
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    gChild = 0;
    return status;
}

// Writes the files one after the other into fd; false when a file cannot be
// read (a reader that stops early is no failure of the writer).
bool feedFiles(int fd, const std::vector<std::string>& names)
{
    char buf[1 << 16];
    for (const std::string& name : names) {
        const int in = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return false;
        for (;;) {
            const ssize_t n = read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                close(in);
                return false;
            }
            if (n == 0)
                break;
            std::string_view rest(buf, static_cast<std::size_t>(n));
            while (!rest.empty()) {
                const ssize_t w = write(fd, rest.data(), rest.size());
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    close(in);
                    return true;
                }
                rest.remove_prefix(static_cast<std::size_t>(w));
            }
        }
        close(in);
    }
    return true;
}

// --- the job -------------------------------------------------------------

void ignoreSink(void*, int, int, const char*) {}

// The run's part of the temporary names: the host (a pod's name on
// Kubernetes) and the process, so two attempts at one job never share a file.
std::string runTag()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string tag;
    for (const char* p = host; *p && tag.size() < 40; ++p) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        tag += plain ? c : '_';
    }
    if (tag.empty())
        tag = "host";
    return tag + "-" + std::to_string(static_cast<long>(getpid()));
}

bool parseIndex(std::string_view text, long& index)
{
    if (text.empty() || text.size() > 9)
        return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    index = value;
    return true;
}

struct Options {
    bool check = false;
    bool count = false;
    std::string list;
    std::string indexText;
    std::string indexSource;
};

class JobRun {
public:
    JobRun(const Options& options, long index) : options_(options)
    {
        record_.index = index;
        started_ = std::chrono::steady_clock::now();
    }

    int run();

private:
    int finish(int exit, std::string reason)
    {
        // A stopped job ends as the signal would have ended it.
        record_.exit = gStopSignal != 0 ? 128 + gStopSignal : exit;
        record_.reason = std::move(reason);
        record_.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        if (logFd_ >= 0) {
            writeAll(logFd_, "\nquarvel-batch: " + record_.reason + "\n");
            close(logFd_);
            logFd_ = -1;
        }
        printRecord(record_);
        if (gStopSignal != 0) {
            const int s = gStopSignal;
            signal(s, SIG_DFL);
            raise(s);
        }
        // Still here as the process 1 of a container, which the signal does not end.
        return record_.exit;
    }

    void note(const std::string& text)
    {
        if (logFd_ >= 0)
            writeAll(logFd_, "quarvel-batch: " + text + "\n");
    }

    // The temporary files quarvel opened, with their final names.
    std::vector<std::pair<std::string, std::string>> openedOutputs(const ConsoleReport& report,
                                                                   const OutputPlan& plan) const;
    // Removes every temporary file of the plan that exists.
    void removeTemporaries(const OutputPlan& plan);
    // Runs the transport stream check on the job's output: one file as it
    // is, the files of a split output as the one stream they make. Gives
    // why the job fails, or nothing.
    std::string check(const std::vector<std::pair<std::string, std::string>>& opened);

    const Options& options_;
    JobRecord record_;
    std::chrono::steady_clock::time_point started_;
    int logFd_ = -1;
};

std::vector<std::pair<std::string, std::string>> JobRun::openedOutputs(
    const ConsoleReport& report, const OutputPlan& plan) const
{
    std::vector<std::pair<std::string, std::string>> opened;
    int count = 0;
    for (const std::string& name : report.openedOutputs) {
        ++count;
        const auto finalName = plan.finalFor(name, count);
        if (!finalName)
            continue;  // no name of ours: never touched
        bool seen = false;
        for (const auto& o : opened)
            seen = seen || o.first == name;
        if (!seen)
            opened.emplace_back(name, *finalName);
    }
    return opened;
}

void JobRun::removeTemporaries(const OutputPlan& plan)
{
    std::set<std::string> names;
    // Not only the announced files: a stopped quarvel never writes the
    // announcements waiting in its output buffer. A series is made without
    // gaps, so it ends at its first missing number.
    if (plan.numbered()) {
        for (int k = 1; k < INT_MAX; ++k) {
            const std::string name = numberedOutputName(plan.temporaries().front(), k);
            if (nameKind(name) == NameKind::Missing)
                break;
            names.insert(name);
        }
    } else {
        for (const std::string& t : plan.temporaries())
            if (!t.empty())
                names.insert(t);
    }
    for (const std::string& name : names)
        if (nameKind(name) == NameKind::Regular && unlink(name.c_str()) == 0)
            note("removed " + name);
}

std::string JobRun::check(const std::vector<std::pair<std::string, std::string>>& opened)
{
    const std::string probe = siblingProgram("quarvel-probe");
    std::string what = opened.front().second;
    Child child;
    int status = 0;
    bool fed = true;
    if (opened.size() == 1) {
        note("checking " + opened.front().first + " (" + what + ")");
        child = startChild(probe, {"--check", opened.front().first}, logFd_);
        if (child.spawnError == 0)
            status = waitChild(child);
    } else {
        // A piece of a split stream alone lacks what its neighbours carry.
        what = "the stream of " + what + " to " + opened.back().second;
        note("checking " + what + ", joined");
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return "cannot check " + what + ": " + errorText(errno);
        child = startChild(probe, {"--check", "/dev/stdin"}, logFd_, pipeFds[0]);
        close(pipeFds[0]);
        if (child.spawnError == 0) {
            std::vector<std::string> names;
            for (const auto& o : opened)
                names.push_back(o.first);
            fed = feedFiles(pipeFds[1], names);
        }
        close(pipeFds[1]);
        if (child.spawnError == 0)
            status = waitChild(child);
    }
    if (gStopSignal != 0)
        return "stopped by signal " + std::to_string(gStopSignal);
    if (child.spawnError != 0)
        return "cannot run quarvel-probe: " + errorText(child.spawnError);
    if (!fed)
        return "cannot read " + what + " for the check";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return "the check found faults in " + what + " (quarvel-probe --check " +
           (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                              : std::string("was ended by a signal")) +
           ")";
}

int JobRun::run()
{
    std::string listText;
    std::string error;
    if (!readWholeFile(options_.list, listText, error))
        return finish(kExitUsage, "cannot read the list " + options_.list + ": " + error);
    const std::vector<ListedJob> jobs = listJobs(listText);
    if (record_.index >= static_cast<long>(jobs.size()))
        return finish(kExitUsage, "the list " + options_.list + " has no job " +
                                      std::to_string(record_.index) + " (it has " +
                                      std::to_string(jobs.size()) + ", counted from 0)");
    const ListedJob& listed = jobs[static_cast<std::size_t>(record_.index)];
    const std::string where = options_.list + " line " + std::to_string(listed.line) + ": ";
    const auto words = splitWords(listed.text, &error);
    if (!words)
        return finish(kExitUsage, where + error);
    JobArguments job;
    if (!scanJobArguments(*words, job, &error))
        return finish(kExitUsage, where + error);
    record_.config = job.config;
    record_.hasConfig = true;

    // The configuration is read twice, here and by quarvel, so it must be a
    // file and not a pipe that the first reading would empty.
    if (nameKind(job.config) == NameKind::Other)
        return finish(kExitFailed, "the configuration " + job.config + " is not a regular file");
    // The output list as quarvel will see it: the configuration's, with the
    // line's -o list in its place by the reader's own rule.
    std::unique_ptr<TransportParams> transport;
    if (std::FILE* f = std::fopen(job.config.c_str(), "rb")) {
        const ByteStringList none;
        transport = readConfig(f, job.output ? &*job.output : &none,
                               job.video ? &*job.video : &none, job.audio ? &*job.audio : &none,
                               nullptr, ignoreSink);
        std::fclose(f);
    }
    std::vector<std::string> finals;
    if (transport)
        finals = transport->outputFiles;
    else if (job.output)
        finals = *job.output;
    // A configuration that does not read, or names no output, stops quarvel
    // before it writes anything (it says why in the log): nothing to guard.
    const bool guarded = transport && !finals.empty();
    const OutputPlan plan(finals, runTag());
    record_.log = (plan.firstFinal().empty() ? job.config : plan.firstFinal()) + ".log";

    const std::set<FileIdentity> ownFiles = jobFiles(job.config, transport.get());
    if (const std::string problem = finalNameProblem(record_.log, ownFiles); !problem.empty())
        return finish(kExitFailed, problem);
    if (guarded) {
        if (plan.numbered()) {
            for (int k = 1;; ++k) {
                const std::string name = numberedOutputName(plan.finals().front(), k);
                if (nameKind(name) == NameKind::Missing)
                    break;
                if (const std::string problem = finalNameProblem(name, ownFiles); !problem.empty())
                    return finish(kExitFailed, problem);
            }
        } else {
            for (const std::string& name : plan.finals())
                if (const std::string problem = finalNameProblem(name, ownFiles);
                    !problem.empty())
                    return finish(kExitFailed, problem);
        }
    }

    logFd_ = open(record_.log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (logFd_ < 0) {
        const std::string why = "cannot create the log " + record_.log + ": " + errorText(errno);
        record_.log.clear();
        return finish(kExitFailed, why);
    }
    const Child quarvel = startChild(
        siblingProgram("quarvel"), quarvelArguments(job, guarded ? &plan.temporaries() : nullptr),
        logFd_);
    const int quarvelStatus = quarvel.spawnError == 0 ? waitChild(quarvel) : 0;
    const ConsoleReport report = readConsoleText(readFromStart(logFd_));
    const auto opened = guarded ? openedOutputs(report, plan)
                                : std::vector<std::pair<std::string, std::string>>{};
    record_.errors = report.errors;
    record_.warnings = report.warnings;
    for (const auto& o : opened)
        record_.bytes += fileSize(o.first);

    auto fail = [&](std::string reason) {
        if (guarded)
            removeTemporaries(plan);
        return finish(kExitFailed, std::move(reason));
    };
    if (gStopSignal != 0)
        return fail("stopped by signal " + std::to_string(gStopSignal));
    if (quarvel.spawnError != 0)
        return fail("cannot run quarvel: " + errorText(quarvel.spawnError));
    if (WIFSIGNALED(quarvelStatus))
        return fail("quarvel was ended by signal " + std::to_string(WTERMSIG(quarvelStatus)));
    const int status = WEXITSTATUS(quarvelStatus);
    const bool warningsOnly = report.complete && report.errors == 0 && report.warnings > 0;
    if (status != 0 && !warningsOnly) {
        if (report.complete && report.errors > 0)
            return fail(std::to_string(report.errors) + " errors in the run");
        if (!report.firstFatal.empty())
            return fail((report.stoppedOnError ? "stopped on error: " : "not run: ") +
                        report.firstFatal);
        return fail("quarvel exited with status " + std::to_string(status));
    }
    if (!guarded && !report.openedOutputs.empty())
        return fail("quarvel wrote outputs that the configuration reader did not name");

    if (options_.check && !opened.empty()) {
        if (const std::string problem = check(opened); !problem.empty())
            return fail(problem);
    }

    // Every final name is looked at before the first rename, so that a job
    // is renamed whole or not at all.
    for (const auto& o : opened)
        if (const std::string problem = finalNameProblem(o.second, ownFiles); !problem.empty())
            return fail(problem);
    if (gStopSignal != 0)
        return fail("stopped by signal " + std::to_string(gStopSignal));
    std::set<std::string> folders;
    for (const auto& o : opened) {
        syncPath(o.first, false);
        folders.insert(folderOf(o.second));
    }
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const auto& [temporary, finalName] = opened[i];
        if (std::rename(temporary.c_str(), finalName.c_str()) != 0) {
            const std::string why = errorText(errno);
            // The ones already renamed are whole; the rest are not kept.
            for (std::size_t k = i; k < opened.size(); ++k)
                if (unlink(opened[k].first.c_str()) == 0)
                    note("removed " + opened[k].first);
            return finish(kExitFailed, "cannot rename " + temporary + " to " + finalName + ": " +
                                           why);
        }
        note("renamed " + temporary + " to " + finalName);
        record_.outputs.push_back(finalName);
    }
    for (const std::string& folder : folders)
        syncPath(folder, true);
    return finish(kExitDone, warningsOnly ? "done with warnings" : "done");
}

int countJobs(const std::string& list)
{
    std::string text;
    std::string error;
    if (!readWholeFile(list, text, error)) {
        std::fprintf(stderr, "quarvel-batch: cannot read the list %s: %s\n", list.c_str(),
                     error.c_str());
        return kExitUsage;
    }
    std::printf("%zu\n", listJobs(text).size());
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitDone;
        }
        if (a == "--version") {
            std::printf("quarvel-batch %s\n", kVersionText);
            return kExitDone;
        }
        if (a == "--check") {
            options.check = true;
        } else if (a == "--count") {
            options.count = true;
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "quarvel-batch: unknown option %s\n%s", argv[i], kUsage);
            return kExitUsage;
        } else {
            positional.emplace_back(a);
        }
    }
    if (options.count) {
        if (positional.size() != 1 || options.check) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        return countJobs(positional[0]);
    }
    if (positional.empty() || positional.size() > 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    options.list = positional[0];
    if (positional.size() == 2) {
        options.indexText = positional[1];
        options.indexSource = "the INDEX argument";
    } else {
        for (const char* variable : kIndexVariables) {
            const char* value = std::getenv(variable);
            if (value && *value) {
                options.indexText = value;
                options.indexSource = variable;
                break;
            }
        }
    }
    if (options.indexSource.empty()) {
        std::fprintf(stderr,
                     "quarvel-batch: no INDEX given and none of JOB_COMPLETION_INDEX, "
                     "SLURM_ARRAY_TASK_ID, AWS_BATCH_JOB_ARRAY_INDEX is set\n%s",
                     kUsage);
        return kExitUsage;
    }
    long index = 0;
    if (!parseIndex(options.indexText, index)) {
        std::fprintf(stderr, "quarvel-batch: %s is '%s', not a job index (0, 1, 2, ...)\n",
                     options.indexSource.c_str(), options.indexText.c_str());
        return kExitUsage;
    }
    installStopHandlers();
    // The check's reader may stop before the joined stream is all written.
    signal(SIGPIPE, SIG_IGN);
    JobRun job(options, index);
    return job.run();
}
