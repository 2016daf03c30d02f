// quarvel-probe's --check: its arguments, its usage text and the run that
// prints the report and writes the plots.
#include "console/probe/check_command.h"

#include <cstdio>
#include <string>
#include <string_view>

int runCheck(const CheckOptions& options, std::FILE* out, std::FILE* err)
{
    CheckReport report = checkTransportStream(options);
    if (options.json)
        writeCheckJson(report, out);
    else
        printCheckReport(report, out);
    // An unreadable input still gets its report but no plots, so its own status is what comes
    // back. A plot failure, by contrast, returns 2 in place of the report's status, although the
    // report has already been written.
    if (report.status != CheckStatus::Unreadable && !options.plotDirectory.empty()) {
        std::string error;
        if (!options.plotWriter) {
            std::fprintf(err, "quarvel-probe: this build writes no plots\n");
            return 2;
        }
        if (options.plotWriter(report, options.plotDirectory, &error) != 0) {
            std::fprintf(err, "quarvel-probe: plots not written: %s\n", error.c_str());
            return 2;
        }
    }
    // The enumerators' numbers go to the caller as they are, so renumbering CheckStatus changes
    // the exit status of --check.
    return static_cast<int>(report.status);
}

int runCheckCommand(int argc, char** argv, std::FILE* out, std::FILE* err, PlotWriter plotWriter)
{
    const char* usage =
        "usage: quarvel-probe --check FILE [--json] [--plot DIR] [--ac3-buffer atsc|dvb] [--dvb]\n";
    CheckOptions options;
    options.plotWriter = plotWriter;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--json") {
            options.json = true;
        } else if (a == "--dvb") {
            options.dvb = true;
        } else if (a == "--plot" && i + 1 < argc) {
            // The value is taken whatever it looks like, even with leading dashes. When --plot is
            // the last argument the condition fails and it ends in the final branch as unexpected.
            options.plotDirectory = argv[++i];
        } else if (a == "--ac3-buffer" && i + 1 < argc) {
            const std::string_view v = argv[++i];
            if (v == "atsc") {
                options.ac3Buffer = Ac3Buffer::Atsc;
            } else if (v == "dvb") {
                options.ac3Buffer = Ac3Buffer::Dvb;
            } else {
                std::fprintf(err, "quarvel-probe: --ac3-buffer takes atsc or dvb\n%s", usage);
                return 2;
            }
        } else if (!a.starts_with("--") && options.file.empty()) {
            // Only the first bare word is the input; with "a.ts b.ts" the second finds the file
            // already set and is refused below.
            options.file = argv[i];
        } else {
            std::fprintf(err, "quarvel-probe: unexpected argument %s\n%s", argv[i], usage);
            return 2;
        }
    }
    if (options.file.empty()) {
        std::fprintf(err, "%s", usage);
        return 2;
    }
    options.plotWriter = plotWriter;
    const int status = runCheck(options, out, err);
    std::fflush(out);
    return status;
}
