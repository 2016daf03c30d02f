// The audio stream: set-up of an audio node from its configuration (preload,
// first decoding time, buffer size) and its packet step.
#pragma once
#include <memory>

#include "config/config_records.h"
#include "mux/mux_context.h"

// Builds the node of one audio; startOffset in 27 MHz ticks. A fatal event
// unwinds to muxCreate.
std::unique_ptr<StreamNode> openAudioStream(MuxContext& mux, AudioParams& audio,
                                            double startOffset, int programNumber);
