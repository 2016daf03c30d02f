// DTS core frame headers: the 32-bit sync word 7F FE 80 01 and the frame
// fields up to SFREQ.
#include <array>
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_parser.h"

namespace {

// Indexed by SFREQ; the 0 at index 0 marks a code that has no rate.
constexpr std::array<int, 16> kDtsRates = {0,     8000,   16000, 32000, 64000, 128000,
                                           11025, 22050,  44100, 88200, 176400, 12000,
                                           24000, 48000,  96000, 192000};

constexpr int kDtsShortestFrame = 95;
constexpr int kDtsLongestFrame = 8192;

// The seven bits straddle two bytes: an even b[4] with b[5] = 0x3C gives 15 + 1 = 16 blocks.
int dtsBlocksOf(const std::uint8_t* b)
{
    return (((b[4] & 1) << 6) | (b[5] >> 2)) + 1;  // NBLKS + 1
}

// Fourteen bits over three bytes: low bits of b[5] clear, b[6] = 0x3E and b[7] = 0xD0 give 1005 +
// 1 = 1006.
int dtsBytesOf(const std::uint8_t* b)
{
    return (((b[5] & 3) << 12) | (b[6] << 4) | (b[7] >> 4)) + 1;  // FSIZE + 1
}

}  // namespace

// Needs nine readable bytes. A rejection returns length 0 and the index of the byte that settled
// it.
HeaderProbe probeDtsHeader(const std::uint8_t* b)
{
    constexpr std::array<std::uint8_t, 4> kSync = {0x7F, 0xFE, 0x80, 0x01};
    for (int i = 0; i < 4; ++i)
        if (b[i] != kSync[i])
            return {0, i};
    if ((b[8] & 0x3C) == 0)  // SFREQ 0 has no rate
        return {0, 8};
    if (dtsBlocksOf(b) <= 4)  // NBLKS must be above 3
        return {0, 5};
    const int length = dtsBytesOf(b);
    if (length < kDtsShortestFrame || length > kDtsLongestFrame)
        return {0, 7};
    return {length, 0};
}

int dtsFrameLength(const std::uint8_t* b)
{
    return probeDtsHeader(b).length;
}

int dtsSampleRate(int sfreq)
{
    return kDtsRates[sfreq & 0xF];
}

// Each field is compared with the last frame's and reported before it is overwritten;
// paramsChanged is only ever set here, not cleared.
void applyDtsHeader(AudioStreamState& s, MuxContext& mux, int pid)
{
    const auto* h = s.sync.header.data();
    const int blocks = dtsBlocksOf(h);
    if (blocks != s.dtsBlocks) {
        reportAudioChange(s, mux, pid, WarningCode::DtsBlocks, blocks);
        s.paramsChanged = true;
    }
    s.dtsBlocks = blocks;
    const int size = dtsBytesOf(h);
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
    // FSIZE already covers the whole frame.
    s.paddingBytes = 0;
    s.frameBytes = s.frameBytesBase;
    // A block is 32 samples, so rate * 8 * bytes / (32 * blocks) reduces to this; 48000 Hz, 1006
    // bytes and 16 blocks give 754500. The + 1 keeps the divisor above zero.
    s.bitRate = (dtsSampleRate(sfreq) >> 2) * s.frameBytes / s.dtsBlocks;
}
