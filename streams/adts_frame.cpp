// AAC in ADTS framing as the stream takes it: an MPEG audio style sync word
// with layer bits 00, whose header carries the frame length itself.
#include <algorithm>
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_headers.h"

int adtsSampleRate(int samplingFrequencyIndex)
{
    return kAdtsMultiplexSampleRates[samplingFrequencyIndex & 0xF];
}

void applyAdtsHeader(AudioStreamState& s, MuxContext& mux, int pid)
{
    applyMpegLayerBits(s, mux, pid);
    const auto& h = s.sync.header;
    const int index = (h[2] >> 2) & 0xF;
    if (index != s.sampleRateCode)
        reportAudioChange(s, mux, pid, WarningCode::AudioSampleRateSecond, index);
    s.sampleRateCode = index;
    s.aacChannels = ((h[2] & 1) << 2) + (h[3] >> 6);
    s.frameBytesBase = adtsFrameLengthField(h.data());
    s.paddingBytes = 0;
    s.frameBytes = s.frameBytesBase;
    const std::int64_t rated = std::int64_t{std::max(s.frameBytes, 184)} * adtsSampleRate(index);
    s.bitRate = static_cast<int>((rated >> 6) + 1);
    s.paramsChanged = true;
}
