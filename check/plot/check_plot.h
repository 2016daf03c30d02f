// Pictures of a transport stream check: per PID, the fill level of each
// decoder buffer over time against its size, and the PCR's deviation from its
// constant-rate line against +-500 ns. Drawn with QPainter into PNG files.
#pragma once
#include <string>

#include "check/check_report.h"

// Writes "pid_0xNNNN.png" into directory (created when missing) for every PID
// that has buffers or PCRs. Works from a console program: without a
// QGuiApplication it starts one on the offscreen platform. Returns 0, or 1
// with a message in error; the signature is the check's PlotWriter.
int writeCheckPlots(const CheckReport& report, const std::string& directory, std::string* error);
