// Range checks of the configuration, optionally repairing bad values, and the
// automatic stream PIDs. Every message is an error sent to the sink.
#pragma once
#include "config/config_records.h"

void validateConfig(TransportParams* transport, ConfigSink sink, void* sinkContext, bool repair);
void validateTransportParams(TransportParams& transport, ConfigSink sink, void* sinkContext,
                             bool repair);
void validateProgramParams(ProgramParams& program, ConfigSink sink, void* sinkContext, bool repair);
void validateVideoParams(VideoParams& video, ConfigSink sink, void* sinkContext, bool repair,
                         int automaticPid);
void validateAudioParams(AudioParams& audio, ConfigSink sink, void* sinkContext, bool repair,
                         int automaticPid);
