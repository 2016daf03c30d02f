// MPEG-1 audio Layer I, II and III frame headers. The frame length probe reads
// every header with the MPEG-1 tables; a header whose ID bit is 0 (MPEG-2 low
// sampling frequency) is known by its own lengths only so that the parser can
// refuse such a stream at acquisition instead of timing it as MPEG-1.
#include <array>
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_parser.h"

namespace {

constexpr int kBitRateCodes = 14;  // bitrate_index 1..14; 0 is free format, 15 forbidden
using LengthRow = std::array<int, kBitRateCodes>;

// Frame bytes without padding, by layerCode (1 III, 2 II, 3 I) and
// sampling_frequency index (0 44.1 kHz, 1 48 kHz, 2 32 kHz).
constexpr std::array<std::array<LengthRow, 3>, 4> kMpegFrameBytes = {{
    {},
    {{
        {104, 130, 156, 182, 208, 261, 313, 365, 417, 522, 626, 731, 835, 1044},
        {96, 120, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960},
        {144, 180, 216, 252, 288, 360, 432, 504, 576, 720, 864, 1008, 1152, 1440},
    }},
    {{
        {104, 156, 182, 208, 261, 313, 365, 417, 522, 626, 731, 835, 1044, 1253},
        {96, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152},
        {144, 216, 252, 288, 360, 432, 504, 576, 720, 864, 1008, 1152, 1440, 1728},
    }},
    {{
        {32, 68, 104, 136, 172, 208, 240, 276, 312, 348, 380, 416, 452, 484},
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {48, 96, 144, 192, 240, 288, 336, 384, 432, 480, 528, 576, 624, 672},
    }},
}};

// kbit/s by layerCode and bitrate_index 1..14.
constexpr std::array<LengthRow, 4> kMpegBitRates = {{
    {},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
}};

// MPEG-2 low sampling frequency: kbit/s by layerCode and bitrate_index 1..14,
// and the sampling rates of indexes 0..2.
constexpr std::array<LengthRow, 4> kLsfBitRates = {{
    {},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
}};
constexpr std::array<int, 3> kLsfRates = {22050, 24000, 16000};

// Only at 44.1 kHz does the padding bit lengthen a frame.
int paddingFor(int layer, int index, std::uint8_t b2)
{
    if (index != 0 || !(b2 & 2))
        return 0;
    return layer == kLayerI ? 4 : 1;
}

}  // namespace

HeaderProbe probeMpegLayerHeader(const std::uint8_t* b)
{
    if (b[0] != 0xFF)
        return {0, 0};
    const int layer = (b[1] >> 1) & 3;
    if (b[1] < 0xF0 || layer == kLayerAdts)
        return {0, 1};
    const int index = (b[2] >> 2) & 3;
    const int code = b[2] >> 4;
    if (index == 3 || code == 0 || code == 15)
        return {0, 2};
    return {kMpegFrameBytes[layer][index][code - 1] + paddingFor(layer, index, b[2]), 0};
}

bool mpegLowSamplingHeader(const std::uint8_t* b)
{
    return b[0] == 0xFF && b[1] >= 0xF0 && ((b[1] >> 1) & 3) != kLayerAdts && !(b[1] & 0x08);
}

int mpegStreamFrameLength(const std::uint8_t* b)
{
    if (!mpegLowSamplingHeader(b))
        return mpegFrameLength(b);
    const int layer = (b[1] >> 1) & 3;
    const int index = (b[2] >> 2) & 3;
    const int code = b[2] >> 4;
    if (index == 3 || code == 0 || code == 15)
        return 0;
    const int bitRate = kLsfBitRates[layer][code - 1] * 1000;
    const int rate = kLsfRates[index];
    const bool padded = (b[2] & 2) != 0;
    if (layer == kLayerI)
        return (12 * bitRate / rate + (padded ? 1 : 0)) * 4;
    // Layer III at a low sampling frequency has half the samples of Layer II.
    return (layer == kLayerIII ? 72 : 144) * bitRate / rate + (padded ? 1 : 0);
}

int mpegFrameLength(const std::uint8_t* b)
{
    if (b[0] != 0xFF || b[1] < 0xF0)
        return 0;
    const int layer = (b[1] >> 1) & 3;
    return layer == kLayerAdts ? probeAdtsHeader(b).length : probeMpegLayerHeader(b).length;
}

void applyMpegLayerBits(AudioStreamState& s, MuxContext& mux, int pid)
{
    const int layer = (s.sync.header[1] >> 1) & 3;
    if (layer != s.layerCode) {
        reportAudioChange(s, mux, pid, WarningCode::MpegAudioType, layer);
        s.paramsChanged = true;
    }
    s.layerCode = layer;
}

void applyMpegLayerHeader(AudioStreamState& s, MuxContext& mux, int pid)
{
    applyMpegLayerBits(s, mux, pid);
    const std::uint8_t b2 = s.sync.header[2];
    const int index = (b2 >> 2) & 3;
    if (index != s.sampleRateCode)
        reportAudioChange(s, mux, pid, WarningCode::AudioSampleRateSecond, index);
    s.sampleRateCode = index;
    const int code = b2 >> 4;
    if (code != s.frameSizeCode) {
        reportAudioChange(s, mux, pid, WarningCode::AudioFrameSizeSecond, code);
        s.paramsChanged = true;
    }
    s.frameSizeCode = code;
    s.paddingBytes = paddingFor(s.layerCode, index, b2);
    s.frameBytesBase = kMpegFrameBytes[s.layerCode][index][code - 1];
    s.frameBytes = s.frameBytesBase + s.paddingBytes;
    s.bitRate = kMpegBitRates[s.layerCode][code - 1] * 1000;
}
