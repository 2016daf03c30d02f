// What the fuzz targets share: sinks that swallow messages and events.
#pragma once
#include <cstdint>

void quietConfigSink(void* context, int isError, int code, const char* text);
void quietEventSink(void* userData, int fatal, int code, const char* text);
void discardOutput(void* context, const std::uint8_t* data, int length, int kind);
