// The frame length probes and header fields of the audio formats; the tables
// are in the header.
#include "streams/audio_headers.h"

namespace {

constexpr std::array<std::uint8_t, 4> kDtsSync = {0x7F, 0xFE, 0x80, 0x01};

bool mpegBitRateCode(int code)
{
    // Bounds code - 1 to 0..13, so callers must test this before indexing a bit rate row.
    return code >= 1 && code <= kMpegBitRateCodes;
}

}  // namespace

int mpegPaddingBytes(int layer, int samplingIndex, std::uint8_t b2)
{
    // At 48 and 32 kHz the tabulated bit rates divide into whole slots, so the padding bit is
    // ignored there.
    if (samplingIndex != 0 || !(b2 & 2))
        return 0;
    return layer == kLayerI ? 4 : 1;
}

HeaderProbe probeMpegLayerHeader(const std::uint8_t* b)
{
    if (b[0] != 0xFF)
        return {0, 0};
    const int layer = (b[1] >> 1) & 3;
    // Only the top four bits of byte 1 are tested as sync, so the ID bit passes unseen;
    // completeHeader screens it with mpegLowSamplingHeader first.
    if (b[1] < 0xF0 || layer == kLayerAdts)
        return {0, 1};
    const int index = (b[2] >> 2) & 3;
    const int code = b[2] >> 4;
    if (index == 3 || !mpegBitRateCode(code))
        return {0, 2};
    // FF FB 90 is Layer III, index 0, code 9: 144 x 128000 / 44100 gives 417 bytes, and 92 as the
    // third byte makes it 418.
    return {kMpegFrameBytes[layer][index][code - 1] + mpegPaddingBytes(layer, index, b[2]), 0};
}

int adtsFrameLengthField(const std::uint8_t* b)
{
    // Two, eight and three bits: low bits 0 in byte 3, then 2E and 7F, give 368 + 3 = 371.
    return ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
}

HeaderProbe probeAdtsHeader(const std::uint8_t* b)
{
    if (b[0] != 0xFF)
        return {0, 0};
    if (b[1] < 0xF0 || ((b[1] >> 1) & 3) != kLayerAdts)
        return {0, 1};
    // A frame shorter than its own header would never reach a boundary.
    const int length = adtsFrameLengthField(b);
    if (length < kAdtsHeaderBytes)
        return {0, 3};
    return {length, 0};
}

bool isEac3Header(const std::uint8_t* b)
{
    // 88 is 11 << 3 and 135 is 16 << 3 plus 7, so the low three bits may hold anything.
    return b[5] >= 88 && b[5] <= 135;
}

HeaderProbe probeAc3Header(const std::uint8_t* b)
{
    if (b[0] != 0x0B)
        return {0, 0};
    if (b[1] != 0x77)
        return {0, 1};
    const int fscod = b[4] >> 6;
    if (isEac3Header(b)) {
        // fscod 3 takes a reduced rate from fscod2, whose value 3 is reserved.
        if (fscod == 3 && ((b[4] >> 4) & 3) == 3)
            return {0, 4};
        const int length = ((((b[2] & 7) << 8) | b[3]) + 1) * 2;  // frmsiz + 1 words
        if (length < kAc3HeaderBytes)
            return {0, 3};
        return {length, 0};
    }
    const int sizeCode = (b[4] >> 1) & 0x1F;
    // Both codes can exceed the table (sizeCode reaches 31), so this must precede the lookup.
    if (fscod >= 3 || sizeCode >= kAc3SizeCodes)
        return {0, 4};
    // The low bit of frmsizecod adds one 16-bit word at 44.1 kHz: byte 4 of 5C gives 1670 bytes,
    // 5D gives 1672.
    const int padding = (fscod == 1 && (b[4] & 1)) ? 2 : 0;
    return {kAc3FrameBytes[fscod][sizeCode] + padding, 0};
}

int ac3FamilySampleRate(const std::uint8_t* b)
{
    const int fscod = b[4] >> 6;
    if (fscod < 3)
        return kAc3SampleRates[fscod];
    const int fscod2 = (b[4] >> 4) & 3;
    return isEac3Header(b) && fscod2 < 3 ? kEac3ReducedSampleRates[fscod2] : 0;
}

int ac3FamilySamplesPerFrame(const std::uint8_t* b)
{
    if (!isEac3Header(b))
        return kAc3SamplesPerFrame;
    // Bits 5..4 are fscod2 when fscod is 3, so they may index the block table only otherwise.
    const int blocks = (b[4] >> 6) == 3 ? 6 : kEac3BlocksPerFrame[(b[4] >> 4) & 3];
    return 256 * blocks;
}

int dtsBlocks(const std::uint8_t* b)
{
    return (((b[4] & 1) << 6) | (b[5] >> 2)) + 1;
}

int dtsFrameBytes(const std::uint8_t* b)
{
    return (((b[5] & 3) << 12) | (b[6] << 4) | (b[7] >> 4)) + 1;
}

HeaderProbe probeDtsHeader(const std::uint8_t* b)
{
    // The index of the first mismatch doubles as the fault byte, which completeHeader reports plus
    // one.
    for (int i = 0; i < 4; ++i)
        if (b[i] != kDtsSync[i])
            return {0, i};
    if ((b[8] & 0x3C) == 0)  // SFREQ 0 has no rate
        return {0, 8};
    if (dtsBlocks(b) <= 4)  // NBLKS must be above 3
        return {0, 5};
    const int length = dtsFrameBytes(b);
    if (length < kDtsShortestFrame || length > kDtsLongestFrame)
        return {0, 7};
    return {length, 0};
}

int mpegFrameLength(const std::uint8_t* b)
{
    if (b[0] != 0xFF || b[1] < 0xF0)
        return 0;
    const int layer = (b[1] >> 1) & 3;
    return layer == kLayerAdts ? probeAdtsHeader(b).length : probeMpegLayerHeader(b).length;
}

// A plain length in this signature lets framesFollow take any format's probe as a function
// pointer.
int ac3FrameLength(const std::uint8_t* b)
{
    return probeAc3Header(b).length;
}

int dtsFrameLength(const std::uint8_t* b)
{
    return probeDtsHeader(b).length;
}

bool mpegLowSamplingHeader(const std::uint8_t* b)
{
    // F3 in byte 1 qualifies, while FB has the ID bit set and does not.
    return b[0] == 0xFF && b[1] >= 0xF0 && ((b[1] >> 1) & 3) != kLayerAdts && !(b[1] & 0x08);
}

int mpegStreamFrameLength(const std::uint8_t* b)
{
    if (!mpegLowSamplingHeader(b))
        return mpegFrameLength(b);
    const int layer = (b[1] >> 1) & 3;
    const int index = (b[2] >> 2) & 3;
    const int code = b[2] >> 4;
    if (index == 3 || !mpegBitRateCode(code))
        return 0;
    const int bitRate = kMpegLowSamplingBitRates[layer][code - 1];
    const int rate = kMpegLowSamplingRates[index];
    const bool padded = (b[2] & 2) != 0;
    // The division truncates to whole slots before the scaling by 4: 32000 bit/s at 22050 Hz gives
    // 17 slots, 68 bytes, or 72 padded. Unlike mpegPaddingBytes, padding counts at every rate
    // here.
    if (layer == kLayerI)
        return (12 * bitRate / rate + (padded ? 1 : 0)) * 4;
    // Layer III at a low sampling frequency has half the samples of Layer II.
    return (layer == kLayerIII ? 72 : 144) * bitRate / rate + (padded ? 1 : 0);
}
