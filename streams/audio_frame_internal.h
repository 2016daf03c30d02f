// The audio frame parsers' internals, shared by the parser and its files per
// format (AC-3, MPEG audio, ADTS, DTS) and nobody else: how a header that a
// probe accepted enters the stream state, the change warnings, and the
// sampling rates (by the multiplexer's tables) and tick constants the frame
// durations are made of.
#pragma once
#include "mux/mux_context.h"
#include "mux/event_codes.h"
#include "streams/audio_parser.h"
#include "streams/audio_stream_state.h"

// A warning about a header value that changed; silent until the stream is acquired.
void reportAudioChange(const AudioStreamState& state, MuxContext& mux, int pid, WarningCode code,
                       int value);

// Take a whole header, already accepted by its probe, into the state. Each
// updates the frame length, bit rate and change flags as its format defines.
void applyAc3Header(AudioStreamState& state, MuxContext& mux, int pid);
// The layer bits of byte 1, common to the MPEG layers and ADTS.
void applyMpegLayerBits(AudioStreamState& state, MuxContext& mux, int pid);
void applyMpegLayerHeader(AudioStreamState& state, MuxContext& mux, int pid);
void applyAdtsHeader(AudioStreamState& state, MuxContext& mux, int pid);
void applyDtsHeader(AudioStreamState& state, MuxContext& mux, int pid);

// Sampling rates in Hz by the state's codes; 0 where a code has none.
int ac3SampleRate(const AudioStreamState& state);  // fscod, or fscod2 when fscod is 3
int adtsSampleRate(int samplingFrequencyIndex);
int dtsSampleRate(int sfreq);

// The time of one 44.1 kHz sample in 27 MHz ticks (27000000 / 44100).
inline constexpr double kTicksPer44100Sample = 612.2448979591837;
