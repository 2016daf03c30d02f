// The transport stream compliance check: one pass over a file in constant
// memory (a fixed read buffer, state per PID, the list of PCRs), measuring
// packets, PSI, PCR, PES and the system target decoder's buffers, and a verdict.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "check/check_report.h"

enum class Ac3Buffer { Atsc, Dvb };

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
    Ac3Buffer ac3Buffer = Ac3Buffer::Atsc;
    CheckProgress progress = nullptr;
    void* progressUserData = nullptr;
    PlotWriter plotWriter = nullptr;  // needed when plotDirectory is set
};

// Runs the check; the report's status is 0 (no fault), 1 (a fault) or 2 (the
// file cannot be read, or the check was cancelled).
CheckReport checkTransportStream(const CheckOptions& options);

void printCheckReport(const CheckReport& report, std::FILE* out);
// The text printCheckReport prints, for a window to show.
std::string checkReportText(const CheckReport& report);
void writeCheckJson(const CheckReport& report, std::FILE* out);
