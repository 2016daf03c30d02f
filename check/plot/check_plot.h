// Pictures of a transport stream check: per PID, the fill level of each
// decoder buffer over time against its size with the first overflow marked,
// and the PCR's deviation from its constant-rate line against +-500 ns (on a
// logarithmic axis when an outlier would flatten the limits). Each pixel
// column shows the lowest and highest value of its time span. Drawn with
// QPainter into PNG files.
#pragma once
#include <string>

#include "check/check_report.h"

// Writes "pid_0xNNNN.png" into directory (created when missing) for every PID
// that has buffers or PCRs. Works from a console program: without a
// QGuiApplication it starts one on the offscreen platform. Returns 0, or 1
// with a message in error; the signature is the check's PlotWriter.
int writeCheckPlots(const CheckReport& report, const std::string& directory, std::string* error);

// How wide a picture is drawn, in logical pixels, and for which device pixel
// ratio: a window draws them to fit its width on its screen.
struct CheckPlotSize {
    int width = 1200;
    double pixelRatio = 1.0;
};
int writeCheckPlotsSized(const CheckReport& report, const std::string& directory,
                         std::string* error, const CheckPlotSize& size);
