// The audio header tables against their sources: the multiplexer's own
// tables as they have always timed its frames, and the standards' where the
// multiplexer deliberately reads a field otherwise.
#include "streams/audio_headers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Row = std::vector<int>;

Row rowOf(const auto& table)
{
    return Row(table.begin(), table.end());
}

TEST(AudioHeaders, MpegFrameLengthsAndBitRates)
{
    // Bytes without padding by layer bits, sampling_frequency index, bitrate_index 1..14.
    struct Case {
        int layer, index;
        Row bytes;
    };
    const Case cases[] = {
        {kLayerIII, 0, {104, 130, 156, 182, 208, 261, 313, 365, 417, 522, 626, 731, 835, 1044}},
        {kLayerIII, 1, {96, 120, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960}},
        {kLayerIII, 2, {144, 180, 216, 252, 288, 360, 432, 504, 576, 720, 864, 1008, 1152, 1440}},
        {kLayerII, 0, {104, 156, 182, 208, 261, 313, 365, 417, 522, 626, 731, 835, 1044, 1253}},
        {kLayerII, 1, {96, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152}},
        {kLayerII, 2, {144, 216, 252, 288, 360, 432, 504, 576, 720, 864, 1008, 1152, 1440, 1728}},
        {kLayerI, 0, {32, 68, 104, 136, 172, 208, 240, 276, 312, 348, 380, 416, 452, 484}},
        {kLayerI, 1, {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {kLayerI, 2, {48, 96, 144, 192, 240, 288, 336, 384, 432, 480, 528, 576, 624, 672}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layer bits " << c.layer << " index " << c.index);
        EXPECT_EQ(rowOf(kMpegFrameBytes[c.layer][c.index]), c.bytes);
    }
    // kbit/s by bitrate_index 1..14 (ISO/IEC 11172-3).
    const std::pair<int, Row> rates[] = {
        {kLayerIII, {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {kLayerII, {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
        {kLayerI, {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
    };
    for (const auto& [layer, kbits] : rates) {
        SCOPED_TRACE(layer);
        for (std::size_t i = 0; i < kbits.size(); ++i)
            EXPECT_EQ(kMpegBitRates[layer][i], kbits[i] * 1000);
    }
    EXPECT_EQ(rowOf(kMpegSampleRates), (Row{44100, 48000, 32000}));
    // ISO/IEC 13818-3 halves the rates; MPEG 2.5 quarters them.
    EXPECT_EQ(rowOf(kMpegLowSamplingRates), (Row{22050, 24000, 16000}));
    EXPECT_EQ(rowOf(kMpeg25SampleRates), (Row{11025, 12000, 8000}));
}

TEST(AudioHeaders, Ac3FrameLengthsAndRates)
{
    // ATSC A/52 frame sizes in bytes (twice its word counts, the shorter
    // 44.1 kHz frame) by fscod and frmsizecod / 2.
    const std::array<Row, 3> bytes = {{
        {128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024, 1280, 1536, 1792,
         2048, 2304, 2560},
        {138, 174, 208, 242, 278, 348, 416, 486, 556, 696, 834, 974, 1114, 1392, 1670, 1950,
         2228, 2506, 2786},
        {192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152, 1344, 1536, 1920, 2304, 2688,
         3072, 3456, 3840},
    }};
    for (int fscod = 0; fscod < 3; ++fscod) {
        SCOPED_TRACE(fscod);
        EXPECT_EQ(rowOf(kAc3FrameBytes[fscod]), bytes[fscod]);
    }
    EXPECT_EQ(rowOf(kAc3BitRates),
              (Row{32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000, 128000, 160000,
                   192000, 224000, 256000, 320000, 384000, 448000, 512000, 576000, 640000}));
    EXPECT_EQ(rowOf(kAc3SampleRates), (Row{48000, 44100, 32000}));
    EXPECT_EQ(rowOf(kEac3ReducedSampleRates), (Row{24000, 22050, 16000}));
}

TEST(AudioHeaders, AdtsRatesOfTheMultiplexerAndOfTheStandard)
{
    // The multiplexer times every index above 11 as 8 kHz.
    EXPECT_EQ(rowOf(kAdtsMultiplexSampleRates),
              (Row{96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025,
                   8000, 8000, 8000, 8000, 8000}));
    // ISO/IEC 14496-3 sampling_frequency_index: 12 is 7350 Hz, 13 and 14 are
    // reserved, 15 (an explicit rate) has no place in ADTS.
    EXPECT_EQ(rowOf(kAdtsStandardSampleRates),
              (Row{96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025,
                   8000, 7350, 0, 0, 0}));
}

TEST(AudioHeaders, DtsRatesOfTheMultiplexerAndOfTheStandard)
{
    // The multiplexer accepts every SFREQ but 0, the codes the standard
    // leaves invalid with doubled rates.
    EXPECT_EQ(rowOf(kDtsMultiplexSampleRates),
              (Row{0, 8000, 16000, 32000, 64000, 128000, 11025, 22050, 44100, 88200, 176400,
                   12000, 24000, 48000, 96000, 192000}));
    // ETSI TS 102 114 core audio sampling frequencies; 0 for an invalid code.
    EXPECT_EQ(rowOf(kDtsStandardSampleRates),
              (Row{0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000,
                   0, 0}));
    // The two part exactly where the standard has no rate: what the
    // multiplexer accepts is a superset of what a decoder can play.
    std::vector<int> differing;
    for (int code = 0; code < 16; ++code) {
        if (kDtsStandardSampleRates[code] != 0)
            EXPECT_EQ(kDtsMultiplexSampleRates[code], kDtsStandardSampleRates[code]) << code;
        else if (kDtsMultiplexSampleRates[code] != 0)
            differing.push_back(code);
    }
    EXPECT_EQ(differing, (std::vector<int>{4, 5, 9, 10, 14, 15}));
}

TEST(AudioHeaders, Ac3FamilyRateAndSamplesPerFrame)
{
    struct Case {
        const char* name;
        std::array<std::uint8_t, 6> header;
        int rate, samples;
    };
    // Byte 4: fscod, then frmsizecod (AC-3) or fscod2/numblkscod (E-AC-3); byte 5: bsid.
    const Case cases[] = {
        {"AC-3 48 kHz", {0x0B, 0x77, 0, 0, 0x14, 0x40}, 48000, 1536},
        {"AC-3 44.1 kHz", {0x0B, 0x77, 0, 0, 0x54, 0x40}, 44100, 1536},
        {"AC-3 fscod 3", {0x0B, 0x77, 0, 0, 0xD4, 0x40}, 0, 1536},
        {"E-AC-3 48 kHz 6 blocks", {0x0B, 0x77, 0, 0xBF, 0x30, 0x80}, 48000, 1536},
        {"E-AC-3 48 kHz 1 block", {0x0B, 0x77, 0, 0xBF, 0x00, 0x80}, 48000, 256},
        {"E-AC-3 32 kHz 3 blocks", {0x0B, 0x77, 0, 0xBF, 0xA0, 0x80}, 32000, 768},
        {"E-AC-3 reduced 22.05 kHz", {0x0B, 0x77, 0, 0xBF, 0xD0, 0x80}, 22050, 1536},
        {"E-AC-3 fscod2 3 reserved", {0x0B, 0x77, 0, 0xBF, 0xF0, 0x80}, 0, 1536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ac3FamilySampleRate(c.header.data()), c.rate);
        EXPECT_EQ(ac3FamilySamplesPerFrame(c.header.data()), c.samples);
    }
}

}  // namespace
