// The video stream: set-up of a video node from its configuration (profile and
// level, buffer model, first decoding time) and its packet step.
#pragma once
#include <memory>

#include "config/config_records.h"
#include "mux/mux_context.h"

struct VideoStreamState;

// Builds the node of the video in the given slot; startOffset in 27 MHz ticks.
// A fatal event unwinds to muxCreate.
std::unique_ptr<StreamNode> openVideoStream(MuxContext& mux, VideoParams& video, int slot,
                                            double startOffset);

// The node's step: one packet of the stream, or a null packet to give up the slot.
void videoStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux);

// The node's transport rate for the current bit rate and frame rate, with the
// PES and packet overhead.
double videoRate(const StreamNode& node, const VideoStreamState& state, const MuxContext& mux);
// Sets node.rate and node.period from videoRate; called when the bit rate changes.
void updateVideoRate(StreamNode& node, VideoStreamState& state, MuxContext& mux);
