// The frame length probes over a table of headers, and the frame durations.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "streams/audio_parser.h"

namespace {

// One row of the length table: a header, the probe that reads it and the result it must give. Rows
// for different formats share a table because the probes have the same signature.
struct ProbeCase {
    const char* name;
    // Takes only a pointer, so the probe cannot tell how many bytes a row supplies. The row itself
    // must be long enough.
    int (*probe)(const std::uint8_t*);
    // Six bytes for the MPEG, ADTS, AC-3 and E-AC-3 rows and nine for DTS, whose SFREQ field lies
    // in byte 8. A shorter row would make the probe read past the vector.
    std::vector<std::uint8_t> bytes;
    // Whole frame in bytes, header included; 0 means that the probe refuses the header.
    int length;
};

const ProbeCase kProbeCases[] = {
    // MPEG audio: FF, then 1111 ID layer protection, then bitrate sfreq padding private.
    {"Layer II 44.1 kHz 128 kbit/s", mpegFrameLength, {0xFF, 0xFD, 0x80, 0x04, 0, 0}, 417},
    {"Layer II 44.1 kHz padded", mpegFrameLength, {0xFF, 0xFD, 0x82, 0x04, 0, 0}, 418},
    {"Layer II 48 kHz padding bit ignored", mpegFrameLength, {0xFF, 0xFD, 0x86, 0, 0, 0}, 384},
    {"Layer II 32 kHz 384 kbit/s", mpegFrameLength, {0xFF, 0xFD, 0xE8, 0, 0, 0}, 1728},
    {"Layer III 48 kHz 320 kbit/s", mpegFrameLength, {0xFF, 0xFB, 0xE4, 0, 0, 0}, 960},
    {"Layer III 44.1 kHz 32 kbit/s padded", mpegFrameLength, {0xFF, 0xFB, 0x12, 0, 0, 0}, 105},
    {"Layer I 44.1 kHz padded by 4", mpegFrameLength, {0xFF, 0xFF, 0x12, 0, 0, 0}, 36},
    {"Layer I 32 kHz 448 kbit/s", mpegFrameLength, {0xFF, 0xFF, 0xE8, 0, 0, 0}, 672},
    {"MPEG reserved sampling index", mpegFrameLength, {0xFF, 0xFD, 0x8C, 0, 0, 0}, 0},
    {"MPEG bitrate index 15", mpegFrameLength, {0xFF, 0xFD, 0xF0, 0, 0, 0}, 0},
    {"MPEG bitrate index 0 (free format)", mpegFrameLength, {0xFF, 0xFD, 0x00, 0, 0, 0}, 0},
    {"MPEG 2.5 sync (second byte below F0)", mpegFrameLength, {0xFF, 0xE3, 0x80, 0, 0, 0}, 0},
    {"MPEG first byte not FF", mpegFrameLength, {0xFE, 0xFD, 0x80, 0, 0, 0}, 0},
    // ADTS: aac_frame_length is bits 1..0 of byte 3, byte 4, bits 7..5 of byte 5.
    {"ADTS 137 bytes", mpegFrameLength, {0xFF, 0xF1, 0x4C, 0x80, 0x11, 0x3F}, 137},
    {"ADTS longest", mpegFrameLength, {0xFF, 0xF1, 0x4C, 0x83, 0xFF, 0xE0}, 8191},
    {"ADTS as long as its header", mpegFrameLength, {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xE0}, 7},
    {"ADTS shorter than its header", mpegFrameLength, {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xC0}, 0},
    {"ADTS length 0", mpegFrameLength, {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F}, 0},
    // AC-3: 0B 77, crc1, fscod|frmsizecod, bsid|bsmod.
    {"AC-3 48 kHz 192 kbit/s", ac3FrameLength, {0x0B, 0x77, 0, 0, 0x14, 0x40}, 768},
    {"AC-3 44.1 kHz padded", ac3FrameLength, {0x0B, 0x77, 0, 0, 0x55, 0x40}, 836},
    {"AC-3 32 kHz 640 kbit/s", ac3FrameLength, {0x0B, 0x77, 0, 0, 0xA4, 0x40}, 3840},
    {"AC-3 48 kHz padding bit ignored", ac3FrameLength, {0x0B, 0x77, 0, 0, 0x15, 0x40}, 768},
    {"AC-3 fscod 3", ac3FrameLength, {0x0B, 0x77, 0, 0, 0xD4, 0x40}, 0},
    {"AC-3 frame size code 19", ac3FrameLength, {0x0B, 0x77, 0, 0, 0x26, 0x40}, 0},
    {"AC-3 frame size code 31", ac3FrameLength, {0x0B, 0x77, 0, 0, 0x3E, 0x40}, 0},
    {"bsid 17 reads as AC-3", ac3FrameLength, {0x0B, 0x77, 0, 0, 0x14, 0x88}, 768},
    {"AC-3 second sync byte wrong", ac3FrameLength, {0x0B, 0x78, 0, 0, 0x14, 0x40}, 0},
    // E-AC-3: strmtyp|substreamid|frmsiz(10..8), frmsiz(7..0), fscod|fscod2 or numblkscod, bsid.
    {"E-AC-3 frmsiz 191", ac3FrameLength, {0x0B, 0x77, 0x00, 0xBF, 0x34, 0x87}, 384},
    {"E-AC-3 frmsiz 2047", ac3FrameLength, {0x0B, 0x77, 0x07, 0xFF, 0x34, 0x58}, 4096},
    {"E-AC-3 frame size code bits ignored", ac3FrameLength, {0x0B, 0x77, 0, 0xBF, 0x3E, 0x80}, 384},
    {"E-AC-3 reduced rate fscod2 1", ac3FrameLength, {0x0B, 0x77, 0, 0xBF, 0xD0, 0x80}, 384},
    {"E-AC-3 fscod2 3 reserved", ac3FrameLength, {0x0B, 0x77, 0, 0xBF, 0xF0, 0x80}, 0},
    {"E-AC-3 shorter than its header", ac3FrameLength, {0x0B, 0x77, 0, 0x01, 0x34, 0x80}, 0},
    {"E-AC-3 as long as its header", ac3FrameLength, {0x0B, 0x77, 0, 0x02, 0x34, 0x80}, 6},
    // DTS: sync, FTYPE..NBLKS(6), NBLKS(5..0)|FSIZE(13..12), FSIZE, FSIZE(3..0)|AMODE, SFREQ.
    {"DTS 48 kHz 428 bytes", dtsFrameLength,
     {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1A, 0xB0, 0xB5}, 428},
    {"DTS shortest", dtsFrameLength, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x05, 0xE0, 0xB5}, 95},
    {"DTS one byte too short", dtsFrameLength,
     {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x05, 0xD0, 0xB5}, 0},
    {"DTS longest", dtsFrameLength, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3D, 0xFF, 0xF0, 0xB5}, 8192},
    {"DTS one byte too long", dtsFrameLength,
     {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3E, 0x00, 0x00, 0xB5}, 0},
    {"DTS NBLKS 3", dtsFrameLength, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x0C, 0x1A, 0xB0, 0xB5}, 0},
    {"DTS NBLKS 4", dtsFrameLength, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x10, 0x1A, 0xB0, 0xB5}, 428},
    {"DTS NBLKS 64 (bit in byte 4)", dtsFrameLength,
     {0x7F, 0xFE, 0x80, 0x01, 0xFD, 0x00, 0x1A, 0xB0, 0xB5}, 428},
    {"DTS SFREQ 0", dtsFrameLength, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1A, 0xB0, 0x81}, 0},
    {"DTS third sync byte wrong", dtsFrameLength,
     {0x7F, 0xFE, 0x81, 0x01, 0xFC, 0x3C, 0x1A, 0xB0, 0xB5}, 0},
};

// ADTS rows go through mpegFrameLength and E-AC-3 rows through ac3FrameLength, so this also checks
// that each probe tells its two formats apart, by the layer bits and by bsid.
TEST(AudioProbe, FrameLengthsOverHeaderTable)
{
    for (const auto& c : kProbeCases) {
        // All rows share one expectation line, so without the trace a failure would not say which
        // header it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.probe(c.bytes.data()), c.length);
    }
}

// A length of 0 does not say why a header was refused. These checks pin the zero-based index of
// the byte blamed for it.
TEST(AudioProbe, FaultByteNamesTheInvalidField)
{
    // The high four bits of byte 2 are the bitrate index, here 15.
    const std::uint8_t layerBitrate15[] = {0xFF, 0xFD, 0xF0, 0, 0, 0};
    EXPECT_EQ(probeMpegLayerHeader(layerBitrate15).faultByte, 2);
    // 0xD4 has its top two bits set, which is fscod 3.
    const std::uint8_t ac3Fscod3[] = {0x0B, 0x77, 0, 0, 0xD4, 0x40};
    EXPECT_EQ(probeAc3Header(ac3Fscod3).faultByte, 4);
    // bsid 0x80 >> 3 = 16 selects E-AC-3. A frmsiz of 0 means 2 bytes, less than the 6-byte
    // header, and the low byte of frmsiz gets the blame.
    const std::uint8_t eac3Short[] = {0x0B, 0x77, 0, 0x00, 0x34, 0x80};
    EXPECT_EQ(probeAc3Header(eac3Short).faultByte, 3);
    // SFREQ is bits 5..2 of byte 8: 0x81 gives 0, while the 0xB5 of the valid rows gives 13.
    const std::uint8_t dtsSfreq0[] = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1A, 0xB0, 0x81};
    EXPECT_EQ(probeDtsHeader(dtsSfreq0).faultByte, 8);
    // NBLKS straddles bytes 4 and 5. Here it is 0x0C >> 2 = 3, one below the smallest accepted
    // value, and the second of the two bytes is reported.
    const std::uint8_t dtsNblks3[] = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x0C, 0x1A, 0xB0, 0xB5};
    EXPECT_EQ(probeDtsHeader(dtsNblks3).faultByte, 5);
}

// One row of the duration table: a parsed stream state and the time one of its frames lasts.
struct DurationCase {
    const char* name;
    AudioStreamState state;
    // In 27 MHz ticks; 0.0 stands for a state that gives no duration.
    double ticks;
};

// Builds a state directly, without parsing a header, so a row can hold combinations that the
// probes would refuse. The trailing defaults suit formats that use neither the E-AC-3 fields nor
// the DTS block count.
AudioStreamState stateOf(int type, int layer, int rateCode, int frameBytes, int bitRate,
                         int eac3 = 0, int fscod2 = 0, int blocks = 0)
{
    AudioStreamState s;
    s.audioType = type;
    s.layerCode = layer;
    // The meaning depends on the format: code 0 is 48 kHz for AC-3 but 44.1 kHz for MPEG layers.
    s.sampleRateCode = rateCode;
    s.frameBytes = frameBytes;
    s.bitRate = bitRate;
    s.eac3 = eac3;
    s.eac3Fscod2 = fscod2;
    s.dtsBlocks = blocks;
    return s;
}

// Covers both ways to a duration: samples over sampling rate, and frame bytes over bit rate.
TEST(AudioProbe, FrameDurations)
{
    // 612.2448979591837 is 27e6 / 44100, the ticks of one sample. The AC-3 row at 44.1 kHz shows
    // why samples matter there: 836 x 8 x 27e6 / 192000 would give 940500, not 940408.16. E-AC-3
    // rates such as 96001 are one above the exact value, so a duration taken from them would miss
    // 864000.
    const DurationCase cases[] = {
        {"E-AC-3 48 kHz", stateOf(kAudioAc3, 0, 0, 384, 96001, 1), 864000.0},
        {"E-AC-3 44.1 kHz", stateOf(kAudioAc3, 0, 1, 384, 88201, 1), 940408.1632653062},
        {"E-AC-3 32 kHz", stateOf(kAudioAc3, 0, 2, 384, 64001, 1), 1296000.0},
        {"E-AC-3 24 kHz", stateOf(kAudioAc3, 0, 3, 384, 48001, 1, 0), 1728000.0},
        {"E-AC-3 22.05 kHz", stateOf(kAudioAc3, 0, 3, 384, 44101, 1, 1), 1880816.3265306123},
        {"E-AC-3 16 kHz", stateOf(kAudioAc3, 0, 3, 384, 32001, 1, 2), 2592000.0},
        {"E-AC-3 reserved fscod2 gives no time", stateOf(kAudioAc3, 0, 3, 384, 1, 1, 3), 0.0},
        {"AC-3 48 kHz from its bit rate", stateOf(kAudioAc3, 0, 0, 768, 192000), 864000.0},
        {"AC-3 32 kHz from its bit rate", stateOf(kAudioAc3, 0, 2, 1152, 192000), 1296000.0},
        {"AC-3 44.1 kHz", stateOf(kAudioAc3, 0, 1, 836, 192000), 1536 * 612.2448979591837},
        {"Layer II 44.1 kHz", stateOf(kAudioMpeg, 2, 0, 418, 128000), 1152 * 612.2448979591837},
        {"Layer III 44.1 kHz", stateOf(kAudioMpeg, 1, 0, 418, 128000), 1152 * 612.2448979591837},
        {"Layer I 44.1 kHz", stateOf(kAudioMpeg, 3, 0, 36, 32000), 384 * 612.2448979591837},
        {"Layer II 48 kHz", stateOf(kAudioMpeg, 2, 1, 384, 128000), 648000.0},
        // 253 x 8 x 27e6 / 56000 = 975857.14...
        {"Layer III 32 kHz truncates", stateOf(kAudioMpeg, 1, 2, 253, 56000), 975857.0},
        {"ADTS 48 kHz", stateOf(kAudioMpeg, 0, 3, 137, 138001), 576000.0},
        {"ADTS 8 kHz (index 15)", stateOf(kAudioMpeg, 0, 15, 137, 23001), 3456000.0},
        {"DTS 48 kHz 16 blocks", stateOf(kAudioDts, 0, 13, 428, 321000, 0, 0, 16), 288000.0},
        {"DTS 44.1 kHz 16 blocks", stateOf(kAudioDts, 0, 8, 428, 321000, 0, 0, 16),
         16 * 32 * 27000000.0 / 44100},
        {"DTS SFREQ 0 gives no time", stateOf(kAudioDts, 0, 0, 428, 0, 0, 0, 16), 0.0},
        {"no frame yet", stateOf(kAudioUnknown, 0, 0, 512, 0), 0.0},
        {"MPEG without a bit rate", stateOf(kAudioMpeg, 2, 1, 384, 0), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double d = audioFrameDuration(c.state);
        // A zero bit rate or an unknown sampling rate must not turn into a division by zero, whose
        // infinity or NaN would spread into later time stamps.
        EXPECT_TRUE(std::isfinite(d));
        // Allows a few units in the last place, since the 44.1 kHz values have no exact binary
        // form.
        EXPECT_DOUBLE_EQ(d, c.ticks);
    }
}

}  // namespace
