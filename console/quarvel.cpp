// quarvel: the console multiplexer. Reads one configuration file (whose file
// names the command line may override), lists it, multiplexes and prints a
// summary. Everything after the argument scan is a fixed sequence of engine calls.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "config/config_reader.h"
#include "config/config_records.h"
#include "config/config_validate.h"
#include "config/config_writer.h"
#include "console/quarvel_progress.h"
#include "mux/file_layers.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"
#include "mux/packets.h"

namespace {

constexpr const char* kProgramName = "quarvel";
// Both formats must take a string, an integer and a string, in that order, because consoleSink
// passes them to printf with exactly those arguments.
constexpr const char* kReaderFormat = "%s: parsing configuration file: # %i:\n%s\n";
constexpr const char* kValidationFormat = "%s (%i): %s\n";

// The sink returns nothing, so this count is how runJob learns that reading or validating reported
// a fatal error.
int gFatalMessages = 0;

// The context is the printf format itself, which lets one sink serve the reader and the validator
// with different layouts. Warnings are printed but not counted.
void consoleSink(void* context, int isError, int code, const char* text)
{
    std::printf(static_cast<const char*>(context), isError ? "Fatal Error" : "Warning", code, text);
    if (isError)
        ++gFatalMessages;
}

void printBanner()
{
    std::printf("\nVeltrana Systems MPEG-2 Transport Stream ");
    std::printf("Multiplexer v%s", kVersionText);
    std::printf("\n");
    std::printf("for Single Programs\n");
    std::printf("Copyright (c) Veltrana Systems. All rights reserved.\n");
    // More than printing happens here: the engine is given the version too, so the banner has to
    // come before the job is run.
    setNullPacketVersion(kVersionText);
    std::printf("\n");
}

void printUsage()
{
    std::printf("\n");
    std::printf("Usage: %s config_file {-o OutputFile} {-v InputVideo} {-a InputAudio}\n",
                kProgramName);
    std::printf("  See the users manual, quarvel(1), for a complete description of the\n");
    std::printf("  available options for the configuration file and limitations when\n");
    std::printf("  specifying input or output files.\n");
    std::printf("\n");
}

// The three override lists; each exists once its option has been given.
struct Overrides {
    std::optional<ByteStringList> output;
    std::optional<ByteStringList> video;
    std::optional<ByteStringList> audio;
};

// Usage makes main print the usage text after any message; Failed means the message already
// printed is enough.
enum class ScanResult { Ok, Usage, Failed };

ScanResult scanOptions(int argc, char** argv, Overrides& overrides)
{
    int i = 2;
    while (i < argc) {
        const std::string_view option = argv[i];
        // The inner loop below stops only at a dash or at the end, so a bare word can arrive here
        // only directly after the configuration file.
        if (option.size() != 2 || option[0] != '-')
            return ScanResult::Usage;
        if (i + 1 >= argc) {
            std::printf("\nAdditional arguments expected\n");
            return ScanResult::Usage;
        }
        std::optional<ByteStringList>* list = nullptr;
        switch (option[1]) {
        case 'o':
        case 'O':
            list = &overrides.output;
            break;
        case 'v':
        case 'V':
            list = &overrides.video;
            break;
        case 'a':
        case 'A':
            list = &overrides.audio;
            break;
        default:
            std::printf("\nUnknown option: %s\n", argv[i]);
            return ScanResult::Usage;
        }
        try {
            if (!*list)
                list->emplace();
            // The first step moves past the option itself. A name beginning with a dash would be
            // taken for the next option, so such a file must be written as ./-name.
            for (++i; i < argc && argv[i][0] != '-'; ++i)
                (*list)->emplace_back(argv[i]);
        } catch (const std::bad_alloc&) {
            std::printf("Memory error\n");
            return ScanResult::Failed;
        }
    }
    return ScanResult::Ok;
}

// Turns the flag on in the transport and in each stream present; a missing program and empty
// stream slots are passed over.
void announceFiles(TransportParams& transport)
{
    transport.announceFiles = 1;
    if (!transport.program)
        return;
    for (auto& video : transport.program->videos)
        if (video)
            video->announceFiles = 1;
    for (auto& audio : transport.program->audios)
        if (audio)
            audio->announceFiles = 1;
}

// The rate divides the byte count, so it must be positive; runJob calls this only with a result of
// at least 1.
void printSummary(const MuxContext& mux, long rate, long runTime)
{
    std::int64_t bytes = 0;
    int errors = 0;
    int warnings = 0;
    muxStatistics(mux, &bytes, &errors, &warnings);
    // Rounds to the nearest second: 1880000 bytes at 4000000 bps last 3.76 s, and adding 0.5
    // before the cut gives 4, shown as 00:00:04.
    const long d = static_cast<long>(static_cast<double>(bytes) * 8.0 / static_cast<double>(rate) + 0.5);
    std::printf("\nStream Complete\n");
    std::printf("Run Time = %li seconds\n", runTime);
    std::printf("Output file size = %" PRId64 " bytes\n", bytes);
    std::printf("Duration (hh:mm:ss) = %02li:%02li:%02li\n", d / 3600, (d % 3600) / 60, d % 60);
    std::printf("Output bitrate = %li bps\n", rate);
    std::printf("%i errors, %i warnings\n", errors, warnings);
}

// Reads, validates, lists and runs one configuration, returning 0 only for a job that ended
// without errors or warnings. The fatal count is tested after reading and again after validating,
// so no multiplexing starts from a refused configuration.
int runJob(std::FILE* file, const char* configName, const Overrides& overrides)
{
    // The job starts with no hooks; startConsoleProgress puts its own in later, and only on a
    // terminal.
    setMuxHooks(nullptr, nullptr, nullptr, nullptr);
    gFatalMessages = 0;
    static const ByteStringList kEmpty;
    auto transport = readConfig(file, overrides.output ? &*overrides.output : &kEmpty,
                                overrides.video ? &*overrides.video : &kEmpty,
                                overrides.audio ? &*overrides.audio : &kEmpty,
                                const_cast<char*>(kReaderFormat), consoleSink);
    // A record can come back even though fatal messages were reported, so both conditions are
    // needed.
    if (!transport || gFatalMessages != 0)
        return -1;
    transport->configFile = configName;
    announceFiles(*transport);
    validateConfig(transport.get(), consoleSink, const_cast<char*>(kValidationFormat), false);
    if (gFatalMessages != 0)
        return -1;
    listConfig(*transport);
    // The progress line goes to standard error, so the listing is pushed out first to keep the two
    // in order on a shared terminal.
    std::fflush(stdout);

    long rate = 0;
    auto mux = muxCreate(*transport, &rate);
    ConsoleProgress progress;
    // The short circuit matters: without a context there is nothing to dereference or to hang the
    // progress on.
    const bool showProgress = mux && startConsoleProgress(progress, *mux, *transport);
    const std::time_t started = std::time(nullptr);
    const long result = muxRun(mux.get());
    const std::time_t finished = std::time(nullptr);
    // The hooks hold the address of the local progress record, so they must be removed before this
    // function returns.
    if (showProgress)
        endConsoleProgress(progress);
    int status = -1;
    if (result < 1) {
        std::printf("\nQUARVEL stopped on error.\n");
    } else {
        printSummary(*mux, result, static_cast<long>(finished - started));
        int errors = 0;
        int warnings = 0;
        muxStatistics(*mux, nullptr, &errors, &warnings);
        // Warnings alone also make the job fail for the caller; a POSIX shell sees -1 as 255.
        status = (errors == 0 && warnings == 0) ? 0 : -1;
    }
    // The context was created from the transport record, so it is released first.
    muxFree(std::move(mux));
    freeConfig(std::move(transport));
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Asked for the version alone, scripts want one line. A configuration
    // file of one of these names is still reachable as ./--help.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "--version") {
        std::printf("%s %s\n", kProgramName, kVersionText);
        return 0;
    }
    printBanner();
    if (argc < 2) {
        printUsage();
        return -1;
    }
    if (first == "--help" || first == "-h") {
        printUsage();
        return 0;
    }
    // Opened before the options are scanned, so a missing configuration file is reported ahead of
    // a bad option.
    const FileHandle file = openInputFile(argv[1]);
    if (!file) {
        std::printf("\nFile open error on input file: %s\n", argv[1]);
        printUsage();
        return -1;
    }
    Overrides overrides;
    switch (scanOptions(argc, argv, overrides)) {
    case ScanResult::Ok:
        break;
    case ScanResult::Usage:
        printUsage();
        return -1;
    case ScanResult::Failed:
        return -1;
    }
    const int status = runJob(file.get(), argv[1], overrides);
    std::fflush(stdout);
    return status;
}
