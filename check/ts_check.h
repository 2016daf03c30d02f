// The transport stream compliance check: one pass over a file in constant
// memory (a fixed read buffer, state per PID, PCRs judged window by window),
// measuring packets, PSI, PCR, PES and the system target decoder's buffers,
// and a verdict.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "check/check_report.h"

// Called every few thousand packets; returning false cancels the check.
using CheckProgress = bool (*)(void* userData, std::int64_t bytesRead, std::int64_t fileSize);
// Writes the pictures of a report into a directory; 0 on success, else it
// has put a message into error.
using PlotWriter = int (*)(const CheckReport& report, const std::string& directory,
                           std::string* error);

struct CheckOptions {
    std::string file;
    bool json = false;
    std::string plotDirectory;  // empty: no plots
    // AC-3 and E-AC-3 buffers follow each stream's signalling unless this says otherwise.
    std::optional<Ac3Buffer> ac3Buffer;
    bool dvb = false;  // DVB's 40 ms PCR interval counts as a fault
    CheckProgress progress = nullptr;
    void* progressUserData = nullptr;
    PlotWriter plotWriter = nullptr;  // needed when plotDirectory is set
};

// Runs the check; the report's status says whether a fault was found, or
// whether the file could not be checked (unreadable, no transport stream,
// cancelled).
CheckReport checkTransportStream(const CheckOptions& options);

void printCheckReport(const CheckReport& report, std::FILE* out);
// The text printCheckReport prints, for a window to show.
std::string checkReportText(const CheckReport& report);
void writeCheckJson(const CheckReport& report, std::FILE* out);
