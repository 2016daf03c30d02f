// The H.264 video stream: set-up of a video node whose input is an H.264
// byte stream (timing, buffer sizes, rate, first decoding time) and its
// packet step, which cuts one PES packet per access unit, puts an access
// unit delimiter in front of each unit that has none and keeps the AVC
// buffers of the system target decoder from overflowing.
#pragma once
#include <memory>

#include "config/config_records.h"
#include "mux/file_layers.h"
#include "mux/mux_context.h"

// Builds the node of an H.264 video from the input already opened (and the
// ring already filled) by the video set-up. A fatal event unwinds to muxCreate.
std::unique_ptr<StreamNode> openAvcStream(MuxContext& mux, VideoParams& video, bool firstVideo,
                                          double startOffset, InputSource source, InputRing ring);

void avcStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux);
