// What quarvel-batch reads back from quarvel's console text: the output
// files it opened, its summary, and the first fatal message as the reason a
// job failed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ConsoleReport {
    std::vector<std::string> openedOutputs;  // "Opened output file: " lines, in order
    bool complete = false;                   // "Stream Complete" and its counts line
    std::int64_t bytes = -1;                 // "Output file size = N bytes"
    int errors = 0;                          // from the summary, else the fatal messages
    int warnings = 0;                        // from the summary, else the warnings
    bool stoppedOnError = false;             // "QUARVEL stopped on error."
    std::string firstFatal;                  // the first fatal message on one line
};

ConsoleReport readConsoleText(std::string_view text);
