// DTS core frame headers as the stream takes them: the 32-bit sync word
// 7F FE 80 01 and the frame fields up to SFREQ.
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_headers.h"

int dtsSampleRate(int sfreq)
{
    return kDtsMultiplexSampleRates[sfreq & 0xF];
}

void applyDtsHeader(AudioStreamState& s, MuxContext& mux, int pid)
{
    const auto* h = s.sync.header.data();
    const int blocks = dtsBlocks(h);
    if (blocks != s.dtsBlocks) {
        reportAudioChange(s, mux, pid, WarningCode::DtsBlocks, blocks);
        s.paramsChanged = true;
    }
    s.dtsBlocks = blocks;
    const int size = dtsFrameBytes(h);
    if (size != s.frameBytesBase) {
        reportAudioChange(s, mux, pid, WarningCode::DtsFrameSize, size);
        s.paramsChanged = true;
    }
    s.frameBytesBase = size;
    const int sfreq = (h[8] >> 2) & 0xF;
    if (sfreq != s.sampleRateCode) {
        reportAudioChange(s, mux, pid, WarningCode::AudioSampleRate, sfreq);
        s.paramsChanged = true;
    }
    s.sampleRateCode = sfreq;
    s.paddingBytes = 0;
    s.frameBytes = s.frameBytesBase;
    s.bitRate = (dtsSampleRate(sfreq) >> 2) * s.frameBytes / s.dtsBlocks;
}
