// The console's progress line: while a job runs, and only when standard error
// is a terminal, quarvel shows on it how far the output has come (percentage
// of the estimated length, packets, output time, speed) a few times a second,
// and clears it at the end. Standard output is never touched.
#pragma once
#include <chrono>
#include <cstdint>

#include "config/config_records.h"
#include "mux/mux_context.h"

struct ConsoleProgress {
    std::int64_t expectedPackets = 0;  // 0: the length is not known
    double secondsPerPacket = 0.0;     // output time of one packet
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastShown;
    unsigned calls = 0;
    bool shown = false;  // a line stands on the terminal
};

// Installs the progress and event hooks on a created mux context when standard
// error is a terminal; returns whether it did.
bool startConsoleProgress(ConsoleProgress& progress, MuxContext& mux,
                          const TransportParams& transport);
// Removes the line, if one was shown.
void endConsoleProgress(ConsoleProgress& progress);

// The estimated number of packets of a job: from its Duration when the
// engine set a packet limit, else from the input sizes at the streams' rates.
std::int64_t estimatePackets(const MuxContext& mux, const TransportParams& transport);
// The text of the line (without control characters).
void formatProgress(char* text, std::size_t size, std::int64_t packets, std::int64_t expected,
                    double secondsPerPacket, double elapsed);
