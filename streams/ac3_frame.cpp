// AC-3 (ATSC A/52) and Enhanced AC-3 frame headers as the stream takes them:
// the syncinfo and the bsi bytes up to bsid, which tells the two apart.
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_headers.h"

int ac3SampleRate(const AudioStreamState& s)
{
    if (s.sampleRateCode >= 0 && s.sampleRateCode < 3)
        return kAc3SampleRates[s.sampleRateCode];
    if (s.sampleRateCode == 3 && s.eac3Fscod2 >= 0 && s.eac3Fscod2 < 3)
        return kEac3ReducedSampleRates[s.eac3Fscod2];
    return 0;
}

void applyAc3Header(AudioStreamState& s, MuxContext& mux, int pid)
{
    const auto& h = s.sync.header;
    s.eac3Words = (((h[2] & 7) << 8) | h[3]) + 1;
    s.eac3Fscod2 = (h[4] >> 4) & 3;
    const int fscod = h[4] >> 6;
    if (fscod != s.sampleRateCode)
        reportAudioChange(s, mux, pid, WarningCode::AudioSampleRate, fscod);
    s.sampleRateCode = fscod;

    // This frame's bsid decides which fields byte 4 holds: an E-AC-3 byte 4
    // read as frmsizecod would index past the AC-3 tables.
    if (isEac3Header(h.data())) {
        s.eac3 = true;
        s.paddingBytes = 0;
        s.frameBytes = s.eac3Words * 2;
        if (s.frameBytes != s.frameBytesBase) {
            s.frameBytesBase = s.frameBytes;
            s.paramsChanged = true;
            const std::int64_t bits = std::int64_t{s.frameBytes} * ac3SampleRate(s) * 8;
            s.bitRate = static_cast<int>(bits / kAc3SamplesPerFrame + 1);
        }
        return;
    }

    s.eac3 = false;
    const int sizeCode = (h[4] >> 1) & 0x1F;
    if (sizeCode != s.frameSizeCode) {
        reportAudioChange(s, mux, pid, WarningCode::AudioFrameSize, sizeCode);
        s.paramsChanged = true;
    }
    s.frameSizeCode = sizeCode;
    s.paddingBytes = fscod == 1 ? (h[4] & 1) * 2 : 0;
    s.frameBytesBase = kAc3FrameBytes[fscod][sizeCode];
    s.frameBytes = s.frameBytesBase + s.paddingBytes;
    s.bitRate = kAc3BitRates[sizeCode];
}
