// The configuration file reader: turns a configuration file into the records,
// reporting every message through the caller's ConfigSink.
#pragma once
#include <cstdio>
#include <memory>
#include <string_view>

#include "config/config_records.h"

// Reads the whole file (any kind: pipes and terminals too) and parses it.
// An override list that is null is absent; a given one, even empty, replaces
// the configured file list of its record. Returns null only when the file has
// no Transport section or memory runs out.
std::unique_ptr<TransportParams> readConfig(std::FILE* file, const ByteStringList* outputOverride,
                                            const ByteStringList* videoOverride,
                                            const ByteStringList* audioOverride, void* sinkContext,
                                            ConfigSink sink);

// The same on a configuration held in memory.
std::unique_ptr<TransportParams> readConfigText(std::string_view text,
                                                const ByteStringList* outputOverride,
                                                const ByteStringList* videoOverride,
                                                const ByteStringList* audioOverride,
                                                void* sinkContext, ConfigSink sink);
