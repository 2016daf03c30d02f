// The audio frame parser: finds the frames of an AC-3, E-AC-3, MPEG audio,
// ADTS or DTS elementary stream in the stream's ring, reads the header fields
// the multiplex needs and queues every frame with its decoding time.
#pragma once
#include <cstdint>

#include "config/config_records.h"
#include "mux/mux_context.h"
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

// Frame length probes: the frame length in bytes of the header at b (six bytes
// for the AC-3 and MPEG families, nine for DTS), or 0 when it is not a valid
// header of that kind.
int mpegFrameLength(const std::uint8_t* b);  // MPEG audio Layers I-III and ADTS
int ac3FrameLength(const std::uint8_t* b);   // AC-3 and E-AC-3
int dtsFrameLength(const std::uint8_t* b);

// A Layer I-III header whose ID bit is 0 (MPEG-2 low sampling frequency): the
// multiplex refuses such a stream, so it is never timed with MPEG-1 tables.
bool mpegLowSamplingHeader(const std::uint8_t* b);
// The length of a Layer I-III frame by the tables of its own ID bit (ADTS as
// mpegFrameLength); used while hunting so that a low sampling frequency stream
// is recognised whatever its frame lengths.
int mpegStreamFrameLength(const std::uint8_t* b);

// A probe's verdict: the frame length, or 0 and the index of the header byte
// whose field is invalid.
struct HeaderProbe {
    int length = 0;
    int faultByte = 0;
};
HeaderProbe probeMpegLayerHeader(const std::uint8_t* b);  // needs b0..b2
HeaderProbe probeAdtsHeader(const std::uint8_t* b);
HeaderProbe probeAc3Header(const std::uint8_t* b);
HeaderProbe probeDtsHeader(const std::uint8_t* b);
