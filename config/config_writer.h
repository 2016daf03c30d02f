// Printing a configuration: as a configuration file the reader reads back, and
// as the readable listing the console shows before it multiplexes.
#pragma once
#include <cstdio>

#include "config/config_records.h"

// Writes the sections (not the editor's heading lines). Returns false, writing
// nothing, when some value cannot be written as a line the reader accepts; the
// reason then goes to the sink as an error.
bool writeConfig(const TransportParams& transport, std::FILE* file, ConfigSink sink = nullptr,
                 void* sinkContext = nullptr);

// Prints the listing on standard output (or on the given stream).
void listConfig(const TransportParams& transport, std::FILE* out = stdout);
