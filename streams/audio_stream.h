// The audio stream: set-up of an audio node from its configuration (preload,
// first decoding time aligned to the video, decoder buffer size) and its
// packet step, which cuts PES packets with an exact PES_packet_length.
#pragma once
#include <memory>

#include "config/config_records.h"
#include "mux/mux_context.h"

struct AudioStreamState;

// Builds the node of one audio; startOffset in 27 MHz ticks: the first video's
// display start less its StreamDelay and the Leader, or 0 without video. Writes
// the effective stream_type and stream_id back into audio.StreamType and
// audio.PESid. A fatal event unwinds to muxCreate.
std::unique_ptr<StreamNode> openAudioStream(MuxContext& mux, AudioParams& audio,
                                            double startOffset, int programNumber);

// The node's step: one packet of the stream, or a null packet to give up the slot.
void audioStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux);

// Sets node.rate, the decoder buffer size and node.period for frames of
// frameBytes at bitRate bit/s; called when a frame whose parameters changed
// leaves the queue.
void updateAudioRate(int bitRate, StreamNode& node, MuxContext& mux, int frameBytes);

// The decoder buffer size in bytes for the stream's format and buffer keys; a
// frame too large for the standard buffer is fatal 60.
int audioBufferSize(const AudioStreamState& state, MuxContext& mux, int pid, int bitRate,
                    int frameBytes);
