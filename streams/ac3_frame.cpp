// AC-3 (ATSC A/52) and Enhanced AC-3 frame headers: the syncinfo and the bsi
// bytes up to bsid, which tells the two apart.
#include <array>
#include <cstdint>

#include "streams/audio_frame_internal.h"
#include "streams/audio_parser.h"

namespace {

constexpr int kAc3HeaderBytes = 6;  // syncword, crc1 or frmsiz, fscod byte, bsid byte
constexpr int kAc3SizeCodes = 19;

constexpr std::array<std::array<int, kAc3SizeCodes>, 3> kAc3FrameBytes = {{
    {128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024, 1280, 1536, 1792, 2048,
     2304, 2560},
    {138, 174, 208, 242, 278, 348, 416, 486, 556, 696, 834, 974, 1114, 1392, 1670, 1950, 2228,
     2506, 2786},
    {192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152, 1344, 1536, 1920, 2304, 2688, 3072,
     3456, 3840},
}};

constexpr std::array<int, kAc3SizeCodes> kAc3BitRates = {
    32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000, 128000, 160000,
    192000, 224000, 256000, 320000, 384000, 448000, 512000, 576000, 640000};

constexpr std::array<int, 3> kAc3Rates = {48000, 44100, 32000};
constexpr std::array<int, 3> kEac3ReducedRates = {24000, 22050, 16000};  // by fscod2

// bsid 11 to 16 in the top five bits of byte 5.
bool isEac3(std::uint8_t b5)
{
    return b5 >= 88 && b5 <= 135;
}

}  // namespace

HeaderProbe probeAc3Header(const std::uint8_t* b)
{
    if (b[0] != 0x0B)
        return {0, 0};
    if (b[1] != 0x77)
        return {0, 1};
    const int fscod = b[4] >> 6;
    if (isEac3(b[5])) {
        // fscod 3 takes a reduced rate from fscod2, whose value 3 is reserved.
        if (fscod == 3 && ((b[4] >> 4) & 3) == 3)
            return {0, 4};
        const int length = ((((b[2] & 7) << 8) | b[3]) + 1) * 2;  // frmsiz + 1 words
        if (length < kAc3HeaderBytes)
            return {0, 3};
        return {length, 0};
    }
    const int sizeCode = (b[4] >> 1) & 0x1F;
    if (fscod >= 3 || sizeCode >= kAc3SizeCodes)
        return {0, 4};
    const int padding = (fscod == 1 && (b[4] & 1)) ? 2 : 0;
    return {kAc3FrameBytes[fscod][sizeCode] + padding, 0};
}

int ac3FrameLength(const std::uint8_t* b)
{
    return probeAc3Header(b).length;
}

int ac3SampleRate(const AudioStreamState& s)
{
    if (s.sampleRateCode >= 0 && s.sampleRateCode < 3)
        return kAc3Rates[s.sampleRateCode];
    if (s.sampleRateCode == 3 && s.eac3Fscod2 >= 0 && s.eac3Fscod2 < 3)
        return kEac3ReducedRates[s.eac3Fscod2];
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
    if (isEac3(h[5])) {
        s.eac3 = true;
        s.paddingBytes = 0;
        s.frameBytes = s.eac3Words * 2;
        if (s.frameBytes != s.frameBytesBase) {
            s.frameBytesBase = s.frameBytes;
            s.paramsChanged = true;
            const std::int64_t bits = std::int64_t{s.frameBytes} * ac3SampleRate(s) * 8;
            s.bitRate = static_cast<int>(bits / 1536 + 1);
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
