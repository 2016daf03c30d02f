// The video elementary stream parser (MPEG-1 and MPEG-2 video): finds start
// codes in the stream's input ring without copying, reads the few header fields
// that multiplexing needs, cuts the stream into access units and gives each
// picture its decoding and presentation time and its decode-schedule entry.
#pragma once
#include "config/config_records.h"
#include "mux/mux_context.h"
#include "streams/video_stream_state.h"

struct FrameRateInfo {
    double rate = 0.0;    // pictures per second
    double period = 0.0;  // 27 MHz ticks per picture
};
// frame_rate_code 1 to 8; any other code gives zeros.
FrameRateInfo frameRateInfo(int frameRateCode);

// Parses from ring.parse up to ring.write or until a pause limit holds. With a
// configuration it runs as the pre-scan, which ends at the first picture's data
// and settles what MPEG-1 leaves unsaid (low delay, progressive sequence).
void parseVideo(MuxContext& mux, StreamNode& node, const VideoParams* setupConfig);

// Prepares a fresh state for the pre-scan.
void prepareVideoPrescan(VideoStreamState& state);
// Throws away what the pre-scan queued and starts again at ring.read; the
// sequence fields stay.
void restartVideoParser(VideoStreamState& state);

// The DTS step after a picture of the given type, from the current flags.
double pictureDuration(const VideoStreamState& state, int codingType);
