// The audio stream's set-up. The audio elementary stream code is not built
// yet, so a configuration with an audio stream is refused at set-up.
#include "streams/audio_stream.h"

#include "mux/events.h"

std::unique_ptr<StreamNode> openAudioStream(MuxContext& mux, AudioParams&, double, int)
{
    reportEvent(&mux, Severity::Fatal, 19, 0);  // "Audio never acquired."
    return nullptr;
}
