// AAC in ADTS framing: an MPEG audio style sync word with layer bits 00, whose
// header carries the frame length itself.
#include <algorithm>
#include <array>
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_parser.h"

namespace {

constexpr int kAdtsHeaderBytes = 7;  // without the optional CRC

constexpr std::array<int, 16> kAdtsRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                            24000, 22050, 16000, 12000, 11025, 8000,
                                            8000,  8000,  8000,  8000};

int aacFrameLength(const std::uint8_t* b)
{
    return ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
}

}  // namespace

HeaderProbe probeAdtsHeader(const std::uint8_t* b)
{
    if (b[0] != 0xFF)
        return {0, 0};
    if (b[1] < 0xF0 || ((b[1] >> 1) & 3) != kLayerAdts)
        return {0, 1};
    // A frame shorter than its own header would never reach a boundary.
    const int length = aacFrameLength(b);
    if (length < kAdtsHeaderBytes)
        return {0, 3};
    return {length, 0};
}

int adtsSampleRate(int samplingFrequencyIndex)
{
    return kAdtsRates[samplingFrequencyIndex & 0xF];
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
    s.frameBytesBase = aacFrameLength(h.data());
    s.paddingBytes = 0;
    s.frameBytes = s.frameBytesBase;
    const std::int64_t rated = std::int64_t{std::max(s.frameBytes, 184)} * adtsSampleRate(index);
    s.bitRate = static_cast<int>((rated >> 6) + 1);
    s.paramsChanged = true;
}
