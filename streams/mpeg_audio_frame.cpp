// MPEG-1 audio Layer I, II and III frame headers as the stream takes them:
// every header is read with the MPEG-1 tables (the parser refuses a header
// whose ID bit is 0 before it gets here).
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_headers.h"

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
    s.paddingBytes = mpegPaddingBytes(s.layerCode, index, b2);
    s.frameBytesBase = kMpegFrameBytes[s.layerCode][index][code - 1];
    s.frameBytes = s.frameBytesBase + s.paddingBytes;
    s.bitRate = kMpegBitRates[s.layerCode][code - 1];
}
