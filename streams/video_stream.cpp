// The video stream's set-up. The video elementary stream code is not built
// yet, so a configuration with a video stream is refused at set-up.
#include "streams/video_stream.h"

#include "mux/events.h"

std::unique_ptr<StreamNode> openVideoStream(MuxContext& mux, VideoParams&, int, double)
{
    reportEvent(&mux, Severity::Fatal, 23, 0);  // "Video never acquired."
    return nullptr;
}
