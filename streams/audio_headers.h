// The frame-header arithmetic of the audio formats the multiplexer takes:
// MPEG-1 audio Layers I to III, AAC in ADTS framing, AC-3 and Enhanced AC-3,
// and DTS core frames. Their tables of frame lengths, bit rates and sampling
// rates and the frame length probes live here once, for the audio parser, the
// identification and the compliance check; nothing here knows a stream.
//
// Where the multiplexer deliberately reads a field otherwise than its
// standard, both tables stand side by side, each named for what it decides:
// the multiplexer's table times the frames it accepts, the standard's tells
// what a decoder would make of them.
#pragma once
#include <array>
#include <cstdint>

// The two layer bits of an MPEG audio style header (byte 1, bits 2..1).
inline constexpr int kLayerAdts = 0;
inline constexpr int kLayerIII = 1;
inline constexpr int kLayerII = 2;
inline constexpr int kLayerI = 3;

// ---- MPEG-1 audio (ISO/IEC 11172-3) ----

inline constexpr int kMpegBitRateCodes = 14;  // bitrate_index 1..14; 0 is free format, 15 forbidden
using MpegRateRow = std::array<int, kMpegBitRateCodes>;

// bit/s by layer bits (1 III, 2 II, 3 I) and bitrate_index 1..14.
inline constexpr std::array<MpegRateRow, 4> kMpegBitRates = {{
    {},
    {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
     256000, 320000},
    {32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000,
     320000, 384000},
    {32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000, 384000,
     416000, 448000},
}};

// Hz by sampling_frequency index 0..2 (3 is reserved).
inline constexpr std::array<int, 3> kMpegSampleRates = {44100, 48000, 32000};

// Samples per frame by layer bits.
inline constexpr std::array<int, 4> kMpegSamplesPerFrame = {0, 1152, 1152, 384};

// Frame bytes without padding by layer bits, sampling_frequency index and
// bitrate_index 1..14: a Layer I frame is 4 x floor(12 x bit rate / rate)
// bytes, a Layer II or III frame floor(144 x bit rate / rate).
inline constexpr auto kMpegFrameBytes = [] {
    std::array<std::array<MpegRateRow, 3>, 4> t{};
    for (int layer = kLayerIII; layer <= kLayerI; ++layer)
        for (int index = 0; index < 3; ++index)
            for (int code = 0; code < kMpegBitRateCodes; ++code) {
                const std::int64_t bits = kMpegBitRates[layer][code];
                const std::int64_t rate = kMpegSampleRates[index];
                t[layer][index][code] = static_cast<int>(
                    layer == kLayerI ? 4 * (12 * bits / rate) : 144 * bits / rate);
            }
    return t;
}();

// MPEG-2 low sampling frequencies (ID bit 0, ISO/IEC 13818-3): bit/s by layer
// bits and bitrate_index 1..14, and Hz by sampling_frequency index. The
// multiplexer refuses such streams; these measure their frames so that it
// can tell them.
inline constexpr std::array<MpegRateRow, 4> kMpegLowSamplingBitRates = {{
    {},
    {8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000,
     160000},
    {8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000,
     160000},
    {32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000,
     224000, 256000},
}};
inline constexpr std::array<int, 3> kMpegLowSamplingRates = {22050, 24000, 16000};
// MPEG 2.5 (ID 0 and bit 20 of the header 0): not a standard of ISO/IEC, so
// the multiplexer does not take it; the check still times its frames.
inline constexpr std::array<int, 3> kMpeg25SampleRates = {11025, 12000, 8000};

// ---- AAC in ADTS framing (ISO/IEC 14496-3) ----

// Hz by sampling_frequency_index as the multiplexer times ADTS frames: the
// indexes above 11 all count as 8000.
inline constexpr std::array<int, 16> kAdtsMultiplexSampleRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
    16000, 12000, 11025, 8000,  8000,  8000,  8000,  8000};
// The standard's: 12 is 7350 Hz, 13 and 14 are reserved and 15 (an explicit
// rate) cannot occur in ADTS; 0 where there is no rate.
inline constexpr std::array<int, 16> kAdtsStandardSampleRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
    16000, 12000, 11025, 8000,  7350,  0,     0,     0};

inline constexpr int kAdtsHeaderBytes = 7;  // without the optional CRC
inline constexpr int kAdtsSamplesPerBlock = 1024;

// ---- AC-3 (ATSC A/52) and Enhanced AC-3 (its Annex E) ----

inline constexpr int kAc3HeaderBytes = 6;  // syncword, crc1 or frmsiz, fscod byte, bsid byte
inline constexpr int kAc3SizeCodes = 19;   // frmsizecod / 2
inline constexpr int kAc3SamplesPerFrame = 1536;

// bit/s by frmsizecod / 2.
inline constexpr std::array<int, kAc3SizeCodes> kAc3BitRates = {
    32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000, 128000, 160000,
    192000, 224000, 256000, 320000, 384000, 448000, 512000, 576000, 640000};

// Hz by fscod 0..2 (3 is reserved in AC-3); E-AC-3 reduced rates by fscod2
// when fscod is 3 (fscod2 3 is reserved).
inline constexpr std::array<int, 3> kAc3SampleRates = {48000, 44100, 32000};
inline constexpr std::array<int, 3> kEac3ReducedSampleRates = {24000, 22050, 16000};

// E-AC-3 audio blocks of 256 samples by numblkscod; 6 when fscod is 3.
inline constexpr std::array<int, 4> kEac3BlocksPerFrame = {1, 2, 3, 6};

// AC-3 frame bytes without the 44.1 kHz padding word, by fscod and
// frmsizecod / 2: a frame holds 1536 samples at the nominal bit rate, in
// whole 16-bit words (rounded down at 44.1 kHz).
inline constexpr auto kAc3FrameBytes = [] {
    std::array<std::array<int, kAc3SizeCodes>, 3> t{};
    for (int fscod = 0; fscod < 3; ++fscod)
        for (int code = 0; code < kAc3SizeCodes; ++code) {
            const std::int64_t bits = std::int64_t{kAc3BitRates[code]} * kAc3SamplesPerFrame;
            t[fscod][code] = static_cast<int>(bits / (16 * std::int64_t{kAc3SampleRates[fscod]})) * 2;
        }
    return t;
}();

// ---- DTS core frames (ETSI TS 102 114) ----

inline constexpr int kDtsHeaderBytes = 9;  // up to SFREQ
inline constexpr int kDtsShortestFrame = 95;
inline constexpr int kDtsLongestFrame = 8192;
inline constexpr int kDtsSamplesPerBlock = 32;

// Hz by SFREQ as the multiplexer times DTS frames: it accepts every code but
// 0, and gives the codes the standard leaves invalid (4, 5, 9, 10, 14, 15)
// the doubled rates 64000 to 192000.
inline constexpr std::array<int, 16> kDtsMultiplexSampleRates = {
    0,     8000,  16000, 32000,  64000, 128000, 11025, 22050,
    44100, 88200, 176400, 12000, 24000, 48000,  96000, 192000};
// The standard's core sampling frequencies; 0 for the invalid codes.
inline constexpr std::array<int, 16> kDtsStandardSampleRates = {
    0,     8000, 16000, 32000, 0,     0,     11025, 22050,
    44100, 0,    0,     12000, 24000, 48000, 0,     0};

// ---- Header fields and probes ----

// A probe's verdict: the frame length, or 0 and the index of the header byte
// whose field is invalid.
struct HeaderProbe {
    int length = 0;
    int faultByte = 0;
};
HeaderProbe probeMpegLayerHeader(const std::uint8_t* b);  // b0..b2
HeaderProbe probeAdtsHeader(const std::uint8_t* b);       // b0..b5
HeaderProbe probeAc3Header(const std::uint8_t* b);        // b0..b5, AC-3 and E-AC-3
HeaderProbe probeDtsHeader(const std::uint8_t* b);        // b0..b8

// Frame length probes: the frame length in bytes of the header at b (six bytes
// for the AC-3 and MPEG families, nine for DTS), or 0 when it is not a valid
// header of that kind.
int mpegFrameLength(const std::uint8_t* b);  // MPEG audio Layers I-III and ADTS
int ac3FrameLength(const std::uint8_t* b);   // AC-3 and E-AC-3
int dtsFrameLength(const std::uint8_t* b);

// A Layer I-III header whose ID bit is 0 (MPEG-2 low sampling frequency): the
// multiplex refuses such a stream, so it is never timed with MPEG-1 tables.
bool mpegLowSamplingHeader(const std::uint8_t* b);
// The length of a Layer I-III frame by the tables of its own ID bit (ADTS as
// mpegFrameLength); used while hunting so that a low sampling frequency stream
// is recognised whatever its frame lengths.
int mpegStreamFrameLength(const std::uint8_t* b);

// Padding a Layer I-III frame adds: only at 44.1 kHz does the padding bit
// lengthen a frame (one 4-byte slot in Layer I, one byte otherwise).
int mpegPaddingBytes(int layer, int samplingIndex, std::uint8_t b2);

// ADTS aac_frame_length, the 13 bits that span bytes 3 to 5.
int adtsFrameLengthField(const std::uint8_t* b);

// bsid 11 to 16 in the top five bits of byte 5: Enhanced AC-3.
bool isEac3Header(const std::uint8_t* b);
// The sampling rate and samples per frame of an AC-3 or E-AC-3 header (b0..b5);
// 0 where a reserved code gives none.
int ac3FamilySampleRate(const std::uint8_t* b);
int ac3FamilySamplesPerFrame(const std::uint8_t* b);

// DTS NBLKS + 1 and FSIZE + 1.
int dtsBlocks(const std::uint8_t* b);
int dtsFrameBytes(const std::uint8_t* b);
