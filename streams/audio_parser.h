// The audio frame parser: finds the frames of an AC-3, E-AC-3, MPEG audio,
// ADTS or DTS elementary stream in the stream's ring, reads the header fields
// the multiplex needs and queues every frame with its decoding time. The
// header arithmetic it judges frames by (the frame length probes and the
// tables) is streams/audio_headers.h.
#pragma once
#include <cstdint>

#include "config/config_records.h"
#include "mux/mux_context.h"
#include "streams/audio_headers.h"
#include "streams/audio_stream_state.h"

// Parses from ring.parse up to ring.write or a pause. With the stream's
// AudioParams it is the set-up pre-scan (which honours SkipFrames and refills
// the ring through the input hook); with none it is normal mode. Every event
// goes through reportEvent with the node's PID, so under a recovering mux
// context a fatal one unwinds out of this call.
void parseAudio(StreamNode& node, MuxContext& mux, const AudioParams* setupConfig);

// Duration of the frame just parsed, in 27 MHz ticks; 0 while no frame has
// given the fields it needs.
double audioFrameDuration(const AudioStreamState& state);
