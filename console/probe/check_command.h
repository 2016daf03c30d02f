// quarvel-probe's --check command line, kept apart from the check itself so
// that the check knows nothing of the program that runs it.
#pragma once
#include <cstdio>

#include "check/ts_check.h"

// The check as the console runs it: the report as text or JSON on out, the
// plots when asked (their failures on err); returns the report's status.
int runCheck(const CheckOptions& options, std::FILE* out, std::FILE* err = stderr);

// The command line "--check FILE [--json] [--plot DIR] [--ac3-buffer atsc|dvb] [--dvb]"
// (argv[0] is "--check"). Prints usage errors on err and returns 2 for them.
int runCheckCommand(int argc, char** argv, std::FILE* out, std::FILE* err,
                    PlotWriter plotWriter);
