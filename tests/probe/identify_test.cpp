#include "probe/identify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "probe/identify_probes.h"
#include "tests/support/test_support.h"
#include "tests/support/h264_builder.h"
#include "tests/support/stream_builder.h"

using namespace identtest;
using testsupport::dataPath;

namespace {

const std::string kNotRecognised =
    "The format of the input file was not recognized.\n\nSorvane supports the following "
    "formats:\n\n    MPEG-1 Video Elementary Streams\n    MPEG-2 Video Elementary Streams\n"
    "    MPEG Audio Elementary Streams\n    AC-3 Audio Elementary Streams\n"
    "    AAC Elementary Streams\n    MPEG-1 System Streams\n    MPEG-2 Program Streams\n"
    "    MPEG-2 Transport Streams\n\nInput File";

// Identifies a block held in an allocation of exactly its size, so that
// AddressSanitizer sees any read past it.
int identify(const Bytes& block, std::int64_t fileSize = 0)
{
    setNotedFileSize(fileSize ? fileSize : static_cast<std::int64_t>(block.size()));
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[block.size()]);
    std::copy(block.begin(), block.end(), exact.get());
    return identifyBlock(exact.get(), block.size(), block.size());
}

// A sequence header (see sequenceHeader) followed by an I picture's header,
// as every video elementary stream begins.
Bytes videoStart(int bitRateValue, int profileLevel = -1, int bitRateExtension = 0)
{
    Bytes b = sequenceHeader(bitRateValue, profileLevel, bitRateExtension);
    append(b, {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8});  // temporal_reference 0, I
    return b;
}

// n E-AC-3 frames at 48 kHz, six blocks, 384 bytes each (frmsiz 191, bsid
// 16), each optionally preceded by a 16-byte time code block.
Bytes eac3Frames(int n, bool timeCodes = false)
{
    Bytes b;
    for (int i = 0; i < n; ++i) {
        if (timeCodes)
            b.insert(b.end(), 16, 0x00);
        Bytes f(384, 0x55);
        f[0] = 0x0B;
        f[1] = 0x77;
        f[2] = 0x00;  // strmtyp 0, substreamid 0, frmsiz bits 10..8
        f[3] = 0xBF;  // frmsiz bits 7..0
        f[4] = 0x34;  // fscod 0, numblkscod 3, acmod 2, lfeon 0
        f[5] = 0x80;  // bsid 16
        append(b, f);
    }
    return b;
}

// n DTS core frames: 16 blocks of 32 samples at 48 kHz, 428 bytes each.
Bytes dtsFrames(int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i) {
        Bytes f(428, 0x55);
        const Bytes header = {0x7F, 0xFE, 0x80, 0x01,  // SYNC
                              0xFC,                    // FTYPE 1, SHORT 31, CPF 0, NBLKS bit 6
                              0x3C,                    // NBLKS 15, FSIZE bits 13..12
                              0x1A, 0xB0,              // FSIZE 427, AMODE bits 5..4
                              0xB5};                   // AMODE, SFREQ 13, RATE bits 4..3
        std::copy(header.begin(), header.end(), f.begin());
        append(b, f);
    }
    return b;
}

// Null packets up to the 2041 bytes a transport stream needs, then the given
// packets: the last of them ends the block, so that a read past it is a read
// past the allocation.
Bytes padded(const Bytes& head, const std::vector<Bytes>& packets)
{
    Bytes ts = head;
    while (ts.size() + 188 * packets.size() < 11 * 188)
        append(ts, tsPacket(0x1FFF, {}));
    for (const Bytes& p : packets)
        append(ts, p);
    return ts;
}

// A transport stream of PAT, PMT and the given packets behind them.
Bytes transport(const std::vector<Bytes>& packets, const std::vector<PmtStream>& streams = {},
                int pmtPid = 0x1000)
{
    Bytes ts = tsPacket(0, psiPayload(section(0, patBody({{1, pmtPid}}))), {.unitStart = true});
    append(ts, tsPacket(pmtPid, psiPayload(section(2, pmtBody(1, 0x100, streams))),
                        {.unitStart = true}));
    return padded(ts, packets);
}

}  // namespace

TEST(Identify, TextsOfEveryCode)
{
    const std::pair<int, std::string> cases[] = {
        {0, kNotRecognised},
        {1, "MPEG-1 Video"},
        {2, "MPEG-2 Video"},
        {3, "MPEG Audio"},
        {4, "Dolby AC-3 Audio"},
        {5, "MPEG-1 System Stream"},
        {6, "MPEG-2 Program Stream"},
        {7, "MPEG-2 Transport Stream"},
        {8, "Undetermined"},
        {-1, "File open error"},
        {-2, "Insufficient memory"},
        {-3, "File is empty"},
        {-4, "PAT too large"},
        {-5, kNotRecognised},
        {9, ""},  // a content type only: unrecognised bytes
        {10, "AAC"},
        {11, "E-AC-3"},
        {12, "DTS"},
        {13, "H.264 Video"},
        {14, ""},
        {-6, ""},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(identificationText(code), text);
    }
}

TEST(Identify, StreamTypeNames)
{
    struct Case {
        int content, layer, streamId, streamType;
        std::string name;
    };
    const Case cases[] = {
        {3, 0, 0xC0, 15, "Advanced Audio Coding"},
        {3, 1, 0xC0, 3, "MPEG Layer I Audio"},
        {3, 2, 0xC0, 3, "MPEG Layer II Audio"},
        {3, 3, 0xC0, 3, "MPEG Layer III Audio"},
        {3, 7, 0xC0, 3, "MPEG Audio"},
        {8, 0, 0xBD, 6, "SMPTE 302M"},
        {2, 0, 0xE0, 2, "MPEG-2 Video"},
        {4, 0, 0xBD, 129, "Dolby AC-3 Audio"},
        {7, 0, 0, 0, "MPEG-2 Transport Stream"},
        {0, 0, 0, 134, "User Private"},
        {9, 0, 0, 5, "Private Sections"},
        {9, 0, 0, 6, "Private PES packets"},
        {9, 0, 0xBD, 6, "Private Stream"},
        {9, 0, 0xBF, 0, "Private Stream"},
        {9, 0, 0xE0, 27, ""},
        {0, 0, 0xC0, 3, kNotRecognised},
        {9, 0, 0, 128, ""},  // 128 is not above 128
        {10, 0, 0xC0, 15, "AAC"},
        {11, 0, 0xBD, 135, "E-AC-3"},
        {12, 0, 0xBD, 6, "DTS"},
        {13, 0, 0xE0, 27, "H.264 Video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streamTypeName(c.content, c.layer, c.streamId, c.streamType), c.name);
    }
}

TEST(Identify, FileSizeInWords)
{
    testsupport::TempDir dir;
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 bytes"},
        {99999, "99999 bytes"},
        {100000, "98 KB"},  // (100000 + 512) / 1024
        {99999999, "97656 KB"},
        {100000000, "95 MB"},
        {5000000000LL, "4768 MB"},  // past 32 bits
    };
    for (const auto& [size, text] : cases) {
        SCOPED_TRACE(text);
        const std::string path = dir.file("f" + std::to_string(size));
        testsupport::writeFile(path, "");
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));  // sparse
        std::string words;
        ASSERT_EQ(noteFileSize(path, &words), 0);
        EXPECT_EQ(words, text);
        EXPECT_EQ(notedFileSize(), size);
    }
    std::string words = "kept";
    EXPECT_EQ(noteFileSize(dir.file("missing"), &words), -1);
    EXPECT_EQ(words, "kept");
    EXPECT_EQ(notedFileSize(), 5000000000LL);  // unchanged by the failure
}

TEST(Identify, DurationFromRate)
{
    struct Case {
        std::int64_t size, rate;
        int seconds;
    };
    const Case cases[] = {
        {1000000, 0, -1},
        {1000000, -5, -1},
        {1000000, 8000000, 1},
        {1000000, 16000001, 0},      // 0.49999 rounds down
        {1000000, 16000000, 1},      // 0.5 rounds up
        {3000000000LL, 8, -1},       // 3e9 seconds does not fit 32 bits
        {268435455LL, 1, 2147483640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        setNotedFileSize(c.size);
        EXPECT_EQ(durationFromRate(c.rate), c.seconds);
    }
}

TEST(Identify, FileFailures)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("empty"), "");
    EXPECT_EQ(identifyFile(dir.file("empty"), kIdentifyBlockSize), kIdentEmpty);
    EXPECT_EQ(identifyFile(dir.file("missing"), kIdentifyBlockSize), kIdentOpenError);
    EXPECT_EQ(identifyFile(dir.path().string(), kIdentifyBlockSize), kIdentEmpty);  // a directory reads nothing
    testsupport::writeFile(dir.file("text"), std::string(3000, 'x'));
    EXPECT_EQ(identifyFile(dir.file("text"), kIdentifyBlockSize), kIdentNotRecognised);
}

// The committed fixtures as the identification sees them.
TEST(Identify, Fixtures)
{
    struct Case {
        const char* file;
        int code;
        int packetSize;        // item 49 for transport streams
        int programs;          // transport: programs; packet streams: streams
        std::vector<int> ids;  // PIDs, or stream_ids, in listing order
        std::vector<int> contents;
    };
    const Case cases[] = {
        {"identify/ts_m2v_mp2.ts", 7, 188, 1, {0x100, 0x101}, {2, 3}},
        {"identify/ts_m2v_mp2_204.ts", 7, 204, 1, {0x100, 0x101}, {2, 3}},
        // FFmpeg's ADTS carries the MPEG-4 ID bit (0).
        {"identify/ts_two_programs.ts", 7, 188, 2, {0x100, 0x101, 0x102, 0x103}, {1, 4, 10, 3}},
        // E-AC-3 on stream_type 0x87 and DTS on 0x82.
        {"identify/ts_eac3_dts.ts", 7, 188, 1, {0x100, 0x101}, {11, 12}},
        {"identify/ts_s302m.ts", 7, 188, 1, {0x1E1, 0x1E2}, {2, 8}},
        {"identify/ts_h264_mp2.ts", 7, 188, 1, {0x100, 0x101}, {13, 3}},
        {"h264/avc_1080i2997_interlaced.ts", 7, 188, 1, {0x100}, {13}},
        // FFmpeg writes H.264 in a program stream on stream_id 0xE2.
        {"identify/ps_h264_mp2.mpg", 6, -1, 2, {0xE2, 0xC0}, {13, 3}},
        {"identify/mpeg1_system.mpg", 5, -1, 2, {0xE0, 0xC0}, {1, 3}},
        {"identify/ps_m2v_mp2.mpg", 6, -1, 2, {0xE0, 0xC0}, {2, 3}},
        {"identify/ps_dvd_ac3.vob", 6, -1, 4, {0xBF, 0xE0, 0xBD, 0xBD}, {9, 2, 4, 4}},
        {"identify/ps_dvd_lpcm.vob", 6, -1, 3, {0xBF, 0xE0, 0xBD}, {9, 2, 9}},
        {"video/mpeg2_25_ip.m2v", 2, -1, -1, {}, {}},
        {"video/mpeg1_ip.m1v", 1, -1, -1, {}, {}},
        {"audio/mp2_48k_128k.mp2", 3, -1, -1, {}, {}},
        {"audio/ac3_48k_448k.ac3", 4, -1, -1, {}, {}},
        {"audio/eac3_48k_192k.eac3", 11, -1, -1, {}, {}},
        {"h264/avc_576p25_baseline.h264", 13, -1, -1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dataPath(c.file);
        ASSERT_EQ(noteFileSize(path), 0);
        ASSERT_EQ(identifyFile(path, kDemuxBlockSize), c.code);
        EXPECT_EQ(identificationInfo(kInfoPacketSize, 0, 0), c.packetSize);
        std::vector<int> ids, contents;
        int count = 0;
        if (c.code == 7) {
            for (int p = 0; identificationInfo(kInfoProgramNumber, p, 0) >= 0; ++p, ++count)
                for (int s = 0; identificationInfo(kInfoStreamType, p, s) >= 0; ++s) {
                    ids.push_back(identificationInfo(kInfoStreamPid, p, s));
                    contents.push_back(identificationInfo(kInfoContentType, p, s));
                }
        } else if (c.code == 5 || c.code == 6) {
            for (int s = 0; identificationInfo(kInfoContentType, s, 0) >= 0; ++s, ++count) {
                ids.push_back(identificationInfo(kInfoPsStreamId, s, 0));
                contents.push_back(identificationInfo(kInfoContentType, s, 0));
            }
        } else {
            count = -1;
        }
        EXPECT_EQ(count, c.programs);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(contents, c.contents);
    }
}

// Every elementary format the multiplexer takes, as the window and the
// console probe name it: the identification text, the stream name and the
// probed rates.
TEST(Identify, EveryFormatTheMultiplexerTakes)
{
    struct Case {
        const char* file;
        std::string text, name;
        int samplingRate, bitRate;
    };
    const Case cases[] = {
        {"audio/mp2_48k_128k.mp2", "MPEG Audio", "MPEG Layer II Audio", 48000, 128000},
        {"audio/mp3_48k_128k.mp3", "MPEG Audio", "MPEG Layer III Audio", 48000, 128000},
        {"audio/ac3_48k_448k.ac3", "Dolby AC-3 Audio", "Dolby AC-3 Audio", 48000, 448000},
        {"identify/es_aac_mpeg4.aac", "AAC", "AAC", 48000, -1},  // FFmpeg: ID bit 0
        {"identify/es_aac_mpeg2.aac", "AAC", "AAC", 48000, -1},  // ID bit 1
        {"audio/aac_48k_128k.aac", "AAC", "AAC", 48000, -1},
        {"identify/es_eac3.eac3", "E-AC-3", "E-AC-3", 48000, 192000},
        {"audio/eac3_48k_192k.eac3", "E-AC-3", "E-AC-3", 48000, 192000},
        {"identify/es_dts.dts", "DTS", "DTS", 48000, 321000},  // 428 bytes per 512 samples
        {"audio/dts_48k_320k_long.dts", "DTS", "DTS", 48000, 321000},
        {"video/mpeg1_ip.m1v", "MPEG-1 Video", "MPEG-1 Video", -1, -1},
        {"video/mpeg2_25_ip.m2v", "MPEG-2 Video", "MPEG-2 Video", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dataPath(c.file);
        ASSERT_EQ(noteFileSize(path), 0);
        const int code = identifyFile(path, kIdentifyBlockSize);
        EXPECT_EQ(identificationText(code), c.text);
        const IdentifyResult& r = identifyResult();
        const bool video = identifiesVideo(code);
        EXPECT_EQ(identifiesAudio(code), !video);
        const StreamProbe& p = video ? r.video : r.audio;
        EXPECT_EQ(p.contentType, code);
        EXPECT_EQ(streamTypeName(p.contentType, p.layer, 0, 0), c.name);
        if (!video) {
            EXPECT_EQ(identificationInfo(kInfoAudioSamplingRate, 0, 0), c.samplingRate);
            EXPECT_EQ(identificationInfo(kInfoAudioBitRate, 0, 0), c.bitRate);
        }
    }
}

// Audio files holding a whole legal video start (sequence header, picture
// start code) inside a frame's payload are still audio: a stray 00 00 01 B3
// once made FFmpeg's AAC and an E-AC-3 file "MPEG-1 Video".
TEST(Identify, AudioWithAStrayVideoStartIsAudio)
{
    struct Case {
        const char* file;
        std::size_t at;  // inside the third frame's payload
        int code;
    };
    const Case cases[] = {
        {"identify/es_aac_mpeg4.aac", 0, kIdentAacAudio},
        {"identify/es_aac_mpeg2.aac", 0, kIdentAacAudio},
        {"identify/es_eac3.eac3", 2 * 768 + 100, kIdentEac3Audio},
        {"identify/es_dts.dts", 2 * 428 + 50, kIdentDtsAudio},
        {"audio/ac3_48k_448k.ac3", 2 * 1792 + 100, kIdentAc3Audio},
    };
    const Bytes stray = videoStart(2500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes audio = testsupport::readBytes(dataPath(c.file));
        std::size_t at = c.at;
        if (at == 0) {  // ADTS: find the third frame by its aac_frame_length fields
            for (int frame = 0; frame < 2; ++frame)
                at += ((audio[at + 3] & 3) << 11) | (audio[at + 4] << 3) | (audio[at + 5] >> 5);
            at += 20;
        }
        ASSERT_LT(at + stray.size(), audio.size());
        std::copy(stray.begin(), stray.end(), audio.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_EQ(identify(audio), c.code);
        // The planted bytes alone are video: the audio probe, not luck, decides.
        const auto planted = audio.begin() + static_cast<std::ptrdiff_t>(at);
        EXPECT_EQ(identify(Bytes(planted, planted + static_cast<std::ptrdiff_t>(stray.size()))),
                  kIdentMpeg1Video);
    }
}

// Items by type: what each kind of file answers, and -1 where an item does not
// exist for the type or an index is out of range.
TEST(Identify, ItemsByType)
{
    struct Case {
        const char* file;
        int item, program, stream, value;
    };
    const Case cases[] = {
        {"video/mpeg2_25_ip.m2v", kInfoVideoWidth, 0, 0, 176},
        {"video/mpeg2_25_ip.m2v", kInfoVideoFrameRate, 0, 0, 25},
        {"video/mpeg2_25_ip.m2v", kInfoAudioLayer, 0, 0, -1},
        {"video/mpeg2_25_ip.m2v", kInfoMuxRate, 0, 0, -1},
        {"audio/mp2_48k_128k.mp2", kInfoAudioLayer, 0, 0, 2},
        {"audio/mp2_48k_128k.mp2", kInfoAudioSamplingRate, 0, 0, 48000},
        {"audio/mp2_48k_128k.mp2", kInfoAudioBitRate, 0, 0, 128000},
        {"audio/mp2_48k_128k.mp2", kInfoVideoBitRate, 0, 0, -1},
        {"audio/ac3_48k_448k.ac3", kInfoAudioSamplingRate, 0, 0, 48000},
        {"audio/ac3_48k_448k.ac3", kInfoAudioBitRate, 0, 0, 448000},
        {"audio/ac3_44k_192k.ac3", kInfoAudioBitRate, 0, 0, -1},  // 6 frames are no run
        {"identify/ts_m2v_mp2.ts", kInfoTransportStreamId, 0, 0, 1},
        {"identify/ts_m2v_mp2.ts", kInfoProgramMapPid, 0, 0, 0x1000},
        {"identify/ts_m2v_mp2.ts", kInfoPcrPid, 0, 0, 0x100},
        {"identify/ts_m2v_mp2.ts", kInfoProgramNumber, 1, 0, -1},
        {"identify/ts_m2v_mp2.ts", kInfoStreamType, 0, 2, -1},
        {"identify/ts_m2v_mp2.ts", kInfoStreamId, 0, 0, 0xE0},
        {"identify/ts_m2v_mp2.ts", kInfoStreamId, 0, 1, 0xC0},
        {"identify/ts_m2v_mp2.ts", kInfoStreamVideoBase + kInfoVideoHeight, 0, 0, 144},
        {"identify/ts_m2v_mp2.ts", kInfoStreamBitRate, 0, 1, 128000},
        {"identify/ts_m2v_mp2.ts", kInfoStreamLayer, 0, 1, 2},
        {"identify/ts_m2v_mp2.ts", kInfoPsStreamId, 0, 0, -1},
        {"identify/ts_s302m.ts", kInfoStreamChannels, 0, 1, 2},
        {"identify/ts_s302m.ts", kInfoStreamBitsPerSample, 0, 1, 16},
        {"identify/ts_s302m.ts", kInfoStreamId, 0, 1, 0xBD},
        {"identify/ps_m2v_mp2.mpg", kInfoMuxRate, 0, 0, 564400},
        {"identify/ps_m2v_mp2.mpg", kInfoPsSubstreamId, 1, 0, -1},
        {"identify/ps_m2v_mp2.mpg", kInfoStreamBitRate, 1, 0, 128000},
        {"identify/ps_m2v_mp2.mpg", kInfoStreamChannels, 1, 0, -1},  // transport only
        {"identify/ps_m2v_mp2.mpg", kInfoPacketSize, 0, 0, -1},
        {"identify/ps_m2v_mp2.mpg", kInfoPsStreamId, 2, 0, -1},
        {"identify/ps_dvd_ac3.vob", kInfoPsSubstreamId, 2, 0, 0x80},
        {"identify/ps_dvd_ac3.vob", kInfoPsSubstreamId, 3, 0, 0x81},
        {"identify/ps_dvd_ac3.vob", kInfoStreamBitRate, 3, 0, 96000},
        {"identify/ts_eac3_dts.ts", kInfoStreamSamplingRate, 0, 0, 48000},
        {"identify/ts_eac3_dts.ts", kInfoStreamBitRate, 0, 0, 192000},
        {"identify/ts_eac3_dts.ts", kInfoStreamBitRate, 0, 1, 321000},
        {"identify/ts_eac3_dts.ts", kInfoStreamId, 0, 1, 0xBD},
        {"identify/es_dts.dts", kInfoAudioLayer, 0, 0, 0},
        {"identify/es_dts.dts", kInfoVideoWidth, 0, 0, -1},
        {"identify/es_eac3.eac3", kInfoDuration, 0, 0, 0},  // 7680 bytes at 192 kbit/s
        {"h264/avc_1080i2997_interlaced.h264", kInfoVideoInterlaced, 0, 0, 1},
        {"h264/avc_1080i2997_interlaced.h264", kInfoVideoHeight, 0, 0, 1080},
        {"h264/avc_1080p23976_high10.h264", kInfoVideoBitDepth, 0, 0, 10},
        {"h264/avc_1080p23976_high10.h264", kInfoVideoChromaFormat, 0, 0, 1},
        {"h264/avc_1080p23976_high10.h264", kInfoAudioLayer, 0, 0, -1},
        {"video/mpeg2_25_ip.m2v", kInfoVideoBitDepth, 0, 0, 0},  // H.264 only
        {"h264/avc_1080i2997_interlaced.ts", kInfoStreamVideoBase + kInfoVideoInterlaced, 0, 0, 1},
        {"h264/avc_1080p23976_high10.ts", kInfoStreamVideoBase + kInfoVideoBitDepth, 0, 0, 10},
        {"h264/avc_720p5994_main_hrd.ts", kInfoStreamVideoBase + kInfoVideoBitRate, 0, 0, 1200000},
        {"identify/ps_h264_mp2.mpg", kInfoStreamVideoBase + kInfoVideoWidth, 0, 0, 176},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " item " + std::to_string(c.item));
        identifyFile(dataPath(c.file), kDemuxBlockSize);
        EXPECT_EQ(identificationInfo(c.item, c.program, c.stream), c.value);
    }
}

TEST(Identify, TransportRateAndDuration)
{
    // PCRs on PID 0x100: 10 packets apart, 40 ms apart (1 080 000 ticks).
    const auto pcrPacket = [](std::int64_t pcr, std::uint8_t flags = 0) {
        return tsPacket(0x100, {}, {.adaptationLength = 183, .adaptationFlags = flags,
                                    .payload = false, .pcr = pcr});
    };
    std::vector<Bytes> spaced = {pcrPacket(27000000)};
    for (int i = 0; i < 9; ++i)
        spaced.push_back(tsPacket(0x1FFF, {}));
    spaced.push_back(pcrPacket(27000000 + 1080000));
    const int expectedRate = 10 * 1504 * 25;  // 10 packets in 1/25 s

    Bytes ts = transport(spaced);
    EXPECT_EQ(identify(ts, 376000), 7);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), expectedRate);
    EXPECT_EQ(identificationInfo(kInfoDuration, 0, 0), 8);  // 376000 * 8 / 376000

    // The same with 204-byte packets still counts 1504 bits a packet.
    Bytes ts204;
    for (std::size_t i = 0; i < ts.size(); i += 188) {
        ts204.insert(ts204.end(), ts.begin() + i, ts.begin() + i + 188);
        ts204.insert(ts204.end(), 16, 0x00);
    }
    EXPECT_EQ(identify(ts204), 7);
    EXPECT_EQ(identificationInfo(kInfoPacketSize, 0, 0), 204);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), expectedRate);

    // A PCR that wraps between first and last still gives a positive interval.
    const std::int64_t wrap = 2576980377600LL;
    spaced.front() = pcrPacket(wrap - 540000);
    spaced.back() = pcrPacket(540000);
    EXPECT_EQ(identify(transport(spaced)), 7);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), expectedRate);

    // A discontinuity starts a new segment: the jump between them is not counted.
    std::vector<Bytes> segments = spaced;
    segments.front() = pcrPacket(27000000);
    segments.back() = pcrPacket(27000000 + 1080000);
    segments.push_back(pcrPacket(900000000, 0x80));
    for (int i = 0; i < 4; ++i)
        segments.push_back(tsPacket(0x1FFF, {}));
    segments.push_back(pcrPacket(900000000 + 540000));  // 5 packets in 1/50 s
    EXPECT_EQ(identify(transport(segments)), 7);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), 15 * 1504 * 1000 / 60);

    // No PCR at all: rate and duration unknown.
    EXPECT_EQ(identify(transport({})), 7);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), -1);
    EXPECT_EQ(identificationInfo(kInfoDuration, 0, 0), -1);

    // 11 ticks for one packet: a rate past 32 bits counts as unknown.
    EXPECT_EQ(identify(transport({pcrPacket(1000), pcrPacket(1011)})), 7);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), -1);
}

TEST(Identify, TransportSync)
{
    Bytes ts = transport({});
    // 2040 bytes of perfect sync are not enough.
    EXPECT_EQ(identify(Bytes(ts.begin(), ts.begin() + 2040)), 0);
    EXPECT_EQ(identify(Bytes(ts.begin(), ts.begin() + 2041)), 7);
    // Junk ahead of the first packet: found at offset 203, not at 204.
    for (int junk : {203, 204}) {
        SCOPED_TRACE(junk);
        Bytes shifted(junk, 0x00);
        append(shifted, ts);
        EXPECT_EQ(identify(shifted), junk <= 203 ? 7 : 0);
    }
}

TEST(Identify, ProgramTables)
{
    // A PAT listing program_number 0 (the network PID) and program 1.
    Bytes pat = tsPacket(0, psiPayload(section(0, patBody({{0, 0x10}, {1, 0x1000}}))),
                         {.unitStart = true});
    Bytes pmt = tsPacket(0x1000, psiPayload(section(2, pmtBody(1, 0x101, {{2, 0x101}, {3, 0x102}}))),
                         {.unitStart = true});
    Bytes ts = pat;
    append(ts, pmt);
    while (ts.size() < 11 * 188)
        append(ts, tsPacket(0x1FFF, {}));
    ASSERT_EQ(identify(ts), 7);
    EXPECT_EQ(identificationInfo(kInfoProgramNumber, 0, 0), 0);
    EXPECT_EQ(identificationInfo(kInfoStreamType, 0, 0), -1);  // no streams
    EXPECT_EQ(identificationInfo(kInfoPcrPid, 0, 0), 0);
    EXPECT_EQ(identificationInfo(kInfoProgramNumber, 1, 0), 1);
    EXPECT_EQ(identificationInfo(kInfoPcrPid, 1, 0), 0x101);
    EXPECT_EQ(identificationInfo(kInfoStreamPid, 1, 1), 0x102);
    EXPECT_EQ(identificationInfo(kInfoContentType, 1, 1), 0);  // nothing collected
    EXPECT_EQ(identifyResult().transportParseStatus, 0);

    // A PAT of two sections is read from its first; the outcome says so.
    Bytes split = tsPacket(0, psiPayload(section(0, patBody({{1, 0x1000}}, 0, 1))),
                           {.unitStart = true});
    while (split.size() < 11 * 188)
        append(split, tsPacket(0x1FFF, {}));
    ASSERT_EQ(identify(split), 7);
    EXPECT_EQ(identificationInfo(kInfoProgramNumber, 0, 0), 1);
    EXPECT_EQ(identifyResult().transportParseStatus, kIdentPatTooLarge);

    // A PAT section spread over two packets is assembled.
    Bytes many;
    std::vector<std::pair<int, int>> programs;
    for (int i = 1; i <= 60; ++i)
        programs.push_back({i, 0x1000 + i});
    const Bytes big = psiPayload(section(0, patBody(programs)));
    ASSERT_GT(big.size(), 184u);
    append(many, tsPacket(0, Bytes(big.begin(), big.begin() + 184), {.unitStart = true}));
    append(many, tsPacket(0, Bytes(big.begin() + 184, big.end()), {.cc = 1}));
    while (many.size() < 11 * 188)
        append(many, tsPacket(0x1FFF, {}));
    ASSERT_EQ(identify(many), 7);
    EXPECT_EQ(identificationInfo(kInfoProgramNumber, 59, 0), 60);
    EXPECT_EQ(identificationInfo(kInfoProgramMapPid, 59, 0), 0x1000 + 60);
    EXPECT_EQ(identificationInfo(kInfoProgramNumber, 60, 0), -1);
}

// Every read stays inside the packet and the block: crafted packets whose
// fields point past them.
TEST(Identify, TransportBounds)
{
    struct Case {
        const char* name;
        Bytes ts;
        int programs;
        int status;
    };
    // The pointer_field is the packet's last byte and points past it.
    Bytes lastPointer = tsPacket(0, {0xB0}, {.unitStart = true, .adaptationLength = 182});
    // An adaptation field that fills the packet leaves no pointer_field.
    Bytes fullAdaptation = tsPacket(0, {}, {.unitStart = true, .adaptationLength = 183});
    // section_length 5: (5 - 9) / 4 is no program at all.
    Bytes shortPat = tsPacket(0, {0x00, 0x00, 0xB0, 0x05, 0x00, 0x01, 0xC1, 0x00, 0x00},
                              {.unitStart = true});
    const Case cases[] = {
        {"pointer past packet", lastPointer, 0, kIdentNoPat},
        {"adaptation fills packet", fullAdaptation, 0, kIdentNoPat},
        {"negative program count", shortPat, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(identify(padded({}, {c.ts})), 7);
        EXPECT_EQ(identifyResult().programs.size(), static_cast<std::size_t>(c.programs));
        EXPECT_EQ(identifyResult().transportParseStatus, c.status);
    }

    // A PMT whose program_info_length runs past its section has no streams.
    Bytes pmtBody_ = pmtBody(1, 0x100, {{2, 0x100}});
    pmtBody_[7] = 0xF3;  // program_info_length 0x3FF
    pmtBody_[8] = 0xFF;
    const Bytes pat = tsPacket(0, psiPayload(section(0, patBody({{1, 0x1000}}))), {.unitStart = true});
    ASSERT_EQ(identify(padded(pat, {tsPacket(0x1000, psiPayload(section(2, pmtBody_)),
                                             {.unitStart = true})})),
              7);
    EXPECT_EQ(identificationInfo(kInfoPcrPid, 0, 0), 0x100);
    EXPECT_EQ(identificationInfo(kInfoStreamType, 0, 0), -1);

    // A PES header that does not fit behind the adaptation field: no
    // stream_id is read and nothing is collected.
    const Bytes header = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80};
    Bytes cut = transport({tsPacket(0x100, header, {.unitStart = true, .adaptationLength = 176})},
                          {{2, 0x100}});
    ASSERT_EQ(identify(cut), 7);
    EXPECT_EQ(identificationInfo(kInfoStreamId, 0, 0), 0);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 0);

    // At the edge: behind an adaptation field of 174 bytes the nine bytes up to
    // PES_header_data_length end with the packet's last byte, and stream_id is
    // read; behind 175 the length byte would be the byte past the packet (the
    // packet ends the block, so a read there is a read past the allocation).
    for (const auto& [adaptation, streamId] : {std::pair{174, 0xE0}, std::pair{175, 0}}) {
        SCOPED_TRACE(adaptation);
        const Bytes nine = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
        Bytes edge = transport(
            {tsPacket(0x100, nine, {.unitStart = true, .adaptationLength = adaptation})},
            {{2, 0x100}});
        ASSERT_EQ(identify(edge), 7);
        EXPECT_EQ(identificationInfo(kInfoStreamId, 0, 0), streamId);
        EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 0);  // no payload behind it
    }

    // A PES_header_data_length pointing past the packet collects nothing either.
    Bytes far = transport({tsPacket(0x100, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0xFF},
                                    {.unitStart = true})},
                          {{2, 0x100}});
    ASSERT_EQ(identify(far), 7);
    EXPECT_EQ(identificationInfo(kInfoStreamId, 0, 0), 0xE0);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 0);
}

TEST(Identify, TransportPayloadProbes)
{
    // Layer II audio in PES on stream_type 3, the payload running over packets.
    const Bytes audio = pes(0xC0, mp2Frames(9));
    std::vector<Bytes> packets;
    for (std::size_t at = 0, cc = 0; at < audio.size(); at += 184, ++cc)
        packets.push_back(tsPacket(
            0x101, Bytes(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 184)),
            {.unitStart = at == 0, .cc = static_cast<int>(cc)}));
    ASSERT_EQ(identify(transport(packets, {{3, 0x101}})), 7);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 3);
    EXPECT_EQ(identificationInfo(kInfoStreamLayer, 0, 0), 2);
    EXPECT_EQ(identificationInfo(kInfoStreamSamplingRate, 0, 0), 48000);

    // The same bytes declared as stream_type 27 are collected but not probed.
    ASSERT_EQ(identify(transport(packets, {{27, 0x101}})), 7);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 9);
}

TEST(Identify, AudioProbe)
{
    struct Case {
        const char* name;
        Bytes block;
        int code, layer, samplingRate, bitRate, variableRate;
    };
    Bytes adts;
    for (int i = 0; i < 8; ++i) {
        Bytes f(100, 0x00);
        // syncword, ID 1 (MPEG-2), layer 00, no CRC; profile 1, 44.1 kHz; length 100
        f[0] = 0xFF; f[1] = 0xF9; f[2] = 0x50; f[3] = 0x80; f[4] = 100 >> 3; f[5] = (100 & 7) << 5;
        append(adts, f);
    }
    Bytes adtsId0 = adts;
    for (std::size_t i = 0; i < adtsId0.size(); i += 100)
        adtsId0[i + 1] = 0xF1;
    // The eighth ADTS header needs its six bytes, no more, inside the block.
    Bytes adtsTight(adts.begin(), adts.end() - 100 + 6);
    // ADIF: "ADIF", no copyright_id, bitstream_type 1, bitrate 256000.
    const int rate = 256000;
    Bytes adif = {'A', 'D', 'I', 'F', std::uint8_t(0x10 | (rate >> 19)), std::uint8_t(rate >> 11),
                  std::uint8_t(rate >> 3), std::uint8_t((rate & 7) << 5)};
    adif.resize(17, 0x00);
    Bytes adifShort(adif.begin(), adif.end() - 1);
    // With copyright_id the fields come 9 bytes later.
    Bytes adifCopyright = {'A', 'D', 'I', 'F', 0x80, 0, 0, 0, 0, 0, 0, 0, 0,
                           std::uint8_t(rate >> 19), std::uint8_t(rate >> 11),
                           std::uint8_t(rate >> 3), std::uint8_t((rate & 7) << 5)};
    Bytes mp2Junk(5, 0x00);
    append(mp2Junk, mp2Frames(8));
    // The eighth header needs only its own three bytes inside the block.
    Bytes mp2Tight = mp2Frames(7);
    append(mp2Tight, {0xFF, 0xFD, 0x84});
    // Seven Layer II headers and an eighth of Layer III are no run.
    Bytes mixedLayers = mp2Frames(7);
    append(mixedLayers, {0xFF, 0xFB, 0x84});
    // ... nor is a Layer II frame with seven ADTS headers behind it.
    Bytes mp2ThenAdts = mp2Frames(1);
    append(mp2ThenAdts, adts);
    mp2ThenAdts.resize(384 + 6 * 100);
    append(mp2ThenAdts, Bytes(mp2ThenAdts.begin() + 384, mp2ThenAdts.begin() + 390));
    const Bytes ac3 = ac3Frames(8);
    const Bytes ac3Tight(ac3.begin(), ac3.end() - 768 + 6);  // the bsid byte decides E-AC-3
    const Bytes ac3TimeCodes = ac3Frames(8, true);
    const Bytes ac3TimeCodesTight(ac3TimeCodes.begin(), ac3TimeCodes.end() - 768 + 6);
    const Bytes eac3 = eac3Frames(8);
    const Bytes eac3Tight(eac3.begin(), eac3.end() - 384 + 6);
    // An AC-3 core whose frames each carry an E-AC-3 dependent substream (7.1).
    Bytes ac3Extended;
    for (int i = 0; i < 4; ++i) {
        append(ac3Extended, ac3Frames(1));
        Bytes dependent = eac3Frames(1);
        dependent[2] |= 0x40;  // strmtyp 1
        append(ac3Extended, dependent);
    }
    const Bytes dts = dtsFrames(8);
    const Bytes dtsTight(dts.begin(), dts.end() - 428 + 9);
    Bytes dtsDoubled = dts;  // SFREQ 14: taken by the multiplexer, no standard rate
    for (std::size_t i = 0; i < dtsDoubled.size(); i += 428)
        dtsDoubled[i + 8] = std::uint8_t((dtsDoubled[i + 8] & 0xC3) | (14 << 2));
    const Case cases[] = {
        {"8 Layer II frames", mp2Frames(8), 3, 2, 48000, 128000, 0},
        {"7 frames are no run", mp2Frames(7), 0, 0, 0, 0, 0},
        {"8th header at the block end", mp2Tight, 3, 2, 48000, 128000, 0},
        {"8th header cut", Bytes(mp2Tight.begin(), mp2Tight.end() - 1), 0, 0, 0, 0, 0},
        {"junk ahead", mp2Junk, 3, 2, 48000, 128000, 0},
        {"ADTS", adts, 10, 0, 44100, -1, 0},
        {"ADTS with ID bit 0", adtsId0, 10, 0, 44100, -1, 0},
        {"8th ADTS header at the block end", adtsTight, 10, 0, 44100, -1, 0},
        {"8th ADTS header cut", Bytes(adtsTight.begin(), adtsTight.end() - 1), 0, 0, 0, 0, 0},
        {"Layer III header in a Layer II run", mixedLayers, 0, 0, 0, 0, 0},
        {"ADTS behind Layer II", mp2ThenAdts, 0, 0, 0, 0, 0},
        {"8th AC-3 header at the block end", ac3Tight, 4, 0, 48000, 192000, 0},
        {"8th AC-3 header cut", Bytes(ac3Tight.begin(), ac3Tight.end() - 1), 0, 0, 0, 0, 0},
        {"8th time-coded AC-3 header at the block end", ac3TimeCodesTight, 4, 0, 48000, 192000, 0},
        {"8th time-coded AC-3 header cut",
         Bytes(ac3TimeCodesTight.begin(), ac3TimeCodesTight.end() - 1), 0, 0, 0, 0, 0},
        {"E-AC-3", eac3, 11, 0, 48000, 96000, 0},  // 384 bytes per 1536 samples
        {"E-AC-3 with time codes", eac3Frames(8, true), 11, 0, 48000, 96000, 0},
        {"8th E-AC-3 header at the block end", eac3Tight, 11, 0, 48000, 96000, 0},
        {"8th E-AC-3 header cut", Bytes(eac3Tight.begin(), eac3Tight.end() - 1), 0, 0, 0, 0, 0},
        {"7 E-AC-3 frames", eac3Frames(7), 0, 0, 0, 0, 0},
        // Four 1536-sample frames of 768 + 384 bytes each.
        {"AC-3 with E-AC-3 dependent substreams", ac3Extended, 11, 0, 48000, 288000, 0},
        {"DTS", dts, 12, 0, 48000, 321000, 0},  // 428 bytes per 512 samples
        {"8th DTS header at the block end", dtsTight, 12, 0, 48000, 321000, 0},
        {"8th DTS header cut", Bytes(dtsTight.begin(), dtsTight.end() - 1), 0, 0, 0, 0, 0},
        {"7 DTS frames", dtsFrames(7), 0, 0, 0, 0, 0},
        {"DTS at a rate only the multiplexer knows", dtsDoubled, 12, 0, -1, -1, 0},
        {"AC-3", ac3, 4, 0, 48000, 192000, 0},
        {"AC-3 with time codes", ac3Frames(8, true), 4, 0, 48000, 192000, 0},
        {"7 AC-3 frames", ac3Frames(7), 0, 0, 0, 0, 0},
        {"ADIF in 17 bytes", adif, 3, 0, 0, rate, 1},
        {"ADIF in 16 bytes", adifShort, 0, 0, 0, 0, 0},
        {"ADIF with copyright_id", adifCopyright, 3, 0, 0, rate, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(identify(c.block, 64000), c.code);
        if (c.code == 0)
            continue;
        EXPECT_EQ(identificationInfo(kInfoAudioLayer, 0, 0), c.layer);
        EXPECT_EQ(identificationInfo(kInfoAudioSamplingRate, 0, 0), c.samplingRate);
        EXPECT_EQ(identificationInfo(kInfoAudioBitRate, 0, 0), c.bitRate);
        EXPECT_EQ(identificationInfo(kInfoAudioVariableRate, 0, 0), c.variableRate);
        // 64000 bytes at the bit rate, rounded to seconds
        EXPECT_EQ(identificationInfo(kInfoDuration, 0, 0),
                  c.bitRate > 0 ? static_cast<int>(512000.0 / c.bitRate + 0.5) : -1);
    }
}

TEST(Identify, VideoProbe)
{
    struct Case {
        const char* name;
        Bytes block;
        int code, profile, level, bitRate, duration;
    };
    Bytes cut = videoStart(5000);
    cut.resize(4 + 7);  // one byte short of the 8 behind the code
    // The picture start code is the block's last four bytes, or cut by one.
    Bytes pictureLast = sequenceHeader(2500);
    append(pictureLast, {0x00, 0x00, 0x01, 0x00});
    const Bytes pictureCut(pictureLast.begin(), pictureLast.end() - 1);
    const Case cases[] = {
        {"MPEG-1", videoStart(2500), 1, 0, 0, 1000000, 1},
        {"MPEG-1 variable rate", videoStart(0x3FFFF), 1, 0, 0, 104857200, -1},
        {"MPEG-2 main at main", videoStart(2500, 0x48), 2, 4, 8, 1000000, 1},
        {"MPEG-2 escape 0x85", videoStart(2500, 0x85), 2, 6, 8, 1000000, 1},
        {"MPEG-2 escape 0x8E", videoStart(2500, 0x8E), 2, 7, 10, 1000000, 1},
        {"MPEG-2 escape unknown", videoStart(2500, 0x81), 2, 0, 0, 1000000, 1},
        {"MPEG-2 rate extension", videoStart(2500, 0x48, 1), 2, 4, 8, (2500 + (1 << 18)) * 400, 0},
        {"MPEG-2 rate past 32 bits", videoStart(0x3FFFF, 0x48, 0xFFF), 2, 4, 8, -1, -1},
        {"header cut", cut, 0, 0, 0, 0, 0},
        {"picture start code ends the block", pictureLast, 1, 0, 0, 1000000, 1},
        {"picture start code cut", pictureCut, 0, 0, 0, 0, 0},
        {"no picture behind the header", sequenceHeader(2500), 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(identify(c.block, 125000), c.code);
        if (c.code == 0)
            continue;
        EXPECT_EQ(identificationInfo(kInfoVideoWidth, 0, 0), 720);
        EXPECT_EQ(identificationInfo(kInfoVideoHeight, 0, 0), 576);
        EXPECT_EQ(identificationInfo(kInfoVideoAspect, 0, 0), 2);
        EXPECT_EQ(identificationInfo(kInfoVideoFrameRate, 0, 0), 25);
        EXPECT_EQ(identificationInfo(kInfoVideoProfile, 0, 0), c.profile);
        EXPECT_EQ(identificationInfo(kInfoVideoLevel, 0, 0), c.level);
        EXPECT_EQ(identificationInfo(kInfoVideoBitRate, 0, 0), c.bitRate);
        EXPECT_EQ(identificationInfo(kInfoDuration, 0, 0), c.duration);
    }
}

// A sequence header is only taken with the fields a real stream has: each
// case spoils one of them in an otherwise good MPEG-1 start.
TEST(Identify, VideoProbeWantsLegalSequenceHeaderFields)
{
    struct Edit {
        std::size_t at;  // index behind 00 00 01 B3
        std::uint8_t mask, value;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
    };
    const Case cases[] = {
        {"horizontal_size 0", {{0, 0xFF, 0x00}, {1, 0xF0, 0x00}}},
        {"vertical_size 0", {{1, 0x0F, 0x00}, {2, 0xFF, 0x00}}},
        {"aspect_ratio_information 0", {{3, 0xF0, 0x00}}},
        {"aspect_ratio_information 15", {{3, 0xF0, 0xF0}}},
        {"frame_rate_code 0", {{3, 0x0F, 0x00}}},
        {"frame_rate_code 9", {{3, 0x0F, 0x09}}},
        {"frame_rate_code 15", {{3, 0x0F, 0x0F}}},
        {"marker bit 0", {{6, 0x20, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block = videoStart(2500);
        for (const Edit& e : c.edits)
            block[4 + e.at] = std::uint8_t((block[4 + e.at] & ~e.mask) | e.value);
        EXPECT_EQ(identify(block), 0);
    }
    // A spoilt header ahead of a good one: the good one is taken.
    Bytes twice = videoStart(2500);
    twice[7] = 0x20;  // frame_rate_code 0
    append(twice, videoStart(5000));
    ASSERT_EQ(identify(twice), 1);
    EXPECT_EQ(identificationInfo(kInfoVideoBitRate, 0, 0), 2000000);
}

TEST(Identify, PacketStreams)
{
    // MPEG-2 program stream: a pack, Layer II audio in two packets, video.
    Bytes ps = pack2(25200);
    const Bytes frames = mp2Frames(9);
    append(ps, pes(0xC0, Bytes(frames.begin(), frames.begin() + 2000)));
    append(ps, pes(0xC0, Bytes(frames.begin() + 2000, frames.end())));
    append(ps, pes(0xE0, videoStart(2500, 0x48)));
    ASSERT_EQ(identify(ps, 1260000), 6);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), 10080000);
    EXPECT_EQ(identificationInfo(kInfoDuration, 0, 0), 1);  // the file's estimate wins
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 0, 0), 0xC0);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 3);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 1, 0), 0xE0);
    EXPECT_EQ(identificationInfo(kInfoContentType, 1, 0), 2);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 2, 0), -1);

    // MPEG-1 system stream: stuffing, STD buffer and PTS fields in front.
    Bytes sys = pack1(1000);
    Bytes packet = {0x00, 0x00, 0x01, 0xC0, 0, 0, 0xFF, 0xFF, 0x60, 0x20,
                    0x21, 0x00, 0x01, 0x00, 0x01};
    append(packet, frames);
    const std::size_t length = packet.size() - 6;
    packet[4] = std::uint8_t(length >> 8);
    packet[5] = std::uint8_t(length);
    append(sys, packet);
    ASSERT_EQ(identify(sys), 5);
    EXPECT_EQ(identificationInfo(kInfoMuxRate, 0, 0), 400000);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 3);

    // Nothing recognisable in the packets: the elementary probes run over the
    // block and find the Layer II frames that a video packet carries.
    Bytes hidden = pack1(1000);
    append(hidden, pes(0xE0, frames));
    EXPECT_EQ(identify(hidden), 3);
}

TEST(Identify, StreamMap)
{
    // A program stream map declaring MPEG-2 video (0xE0) and Layer II (0xC0).
    const auto streamMap = [](int esMapLength) {
        Bytes m = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00,  // no descriptors
                   std::uint8_t(esMapLength >> 8), std::uint8_t(esMapLength),
                   0x02, 0xE0, 0x00, 0x00,
                   0x03, 0xC0, 0x00, 0x00};
        const std::size_t length = m.size() - 6 + 4;
        m[4] = std::uint8_t(length >> 8);
        m[5] = std::uint8_t(length);
        appendCrc(m);
        return m;
    };
    Bytes ps = pack2(25200);
    append(ps, streamMap(8));
    append(ps, pes(0xC0, mp2Frames(9)));
    ASSERT_EQ(identify(ps), 6);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 0, 0), 0xE0);
    EXPECT_EQ(identificationInfo(kInfoPsStreamType, 0, 0), 2);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 0);  // declared, never seen
    EXPECT_EQ(identificationInfo(kInfoPsStreamType, 1, 0), 3);
    EXPECT_EQ(identificationInfo(kInfoContentType, 1, 0), 3);

    // An elementary_stream_map_length past the map reads only what the map holds.
    Bytes longer = pack2(25200);
    append(longer, streamMap(0xFFFF));
    append(longer, pes(0xC0, mp2Frames(9)));
    ASSERT_EQ(identify(longer), 6);
    EXPECT_EQ(identificationInfo(kInfoPsStreamType, 1, 0), 3);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 2, 0), -1);

    // A map whose CRC fails declares nothing.
    Bytes bad = pack2(25200);
    Bytes m = streamMap(8);
    m[12] = 0x01;
    append(bad, m);
    append(bad, pes(0xC0, mp2Frames(9)));
    ASSERT_EQ(identify(bad), 6);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 0, 0), 0xC0);

    // A map cut by the block end is no map.
    Bytes cut = pack2(25200);
    append(cut, pes(0xC0, mp2Frames(9)));
    const Bytes full = streamMap(8);
    append(cut, Bytes(full.begin(), full.end() - 3));
    ASSERT_EQ(identify(cut), 6);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 0, 0), 0xC0);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 1, 0), -1);
}

TEST(Identify, PrivateStreamSubstreams)
{
    // AC-3 in substream 0x80 beside LPCM-like bytes in 0xA0.
    const auto substream = [](int id, const Bytes& audio) {
        Bytes b = {std::uint8_t(id), 0x01, 0x00, 0x01};
        append(b, audio);
        return b;
    };
    const Bytes ac3 = ac3Frames(9);
    Bytes withAc3 = pack2(25200);
    append(withAc3, pes(0xBD, substream(0x80, Bytes(ac3.begin(), ac3.begin() + 4000))));
    append(withAc3, pes(0xBD, substream(0xA0, Bytes(3000, 0x12))));
    append(withAc3, pes(0xBD, substream(0x80, Bytes(ac3.begin() + 4000, ac3.end()))));
    ASSERT_EQ(identify(withAc3), 6);
    EXPECT_EQ(identificationInfo(kInfoPsSubstreamId, 0, 0), 0x80);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), 4);
    EXPECT_EQ(identificationInfo(kInfoPsSubstreamId, 1, 0), 0xA0);
    EXPECT_EQ(identificationInfo(kInfoContentType, 1, 0), 9);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 2, 0), -1);  // the whole 0xBD is gone

    // No AC-3 among the substreams: only the whole 0xBD stream stays. The
    // MPEG audio on 0xC0 makes the file recognised.
    Bytes noAc3 = pack2(25200);
    append(noAc3, pes(0xBD, substream(0xA0, Bytes(3000, 0x12))));
    append(noAc3, pes(0xC0, mp2Frames(9)));
    ASSERT_EQ(identify(noAc3), 6);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 0, 0), 0xBD);
    EXPECT_EQ(identificationInfo(kInfoPsSubstreamId, 0, 0), -1);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 1, 0), 0xC0);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 2, 0), -1);

    // A private_stream_1 payload of 4 bytes makes no substream entry.
    Bytes four = pack2(25200);
    append(four, pes(0xBD, {0x80, 0x01, 0x00, 0x01}));
    append(four, pes(0xC0, mp2Frames(9)));
    ASSERT_EQ(identify(four), 6);
    EXPECT_EQ(identificationInfo(kInfoPsSubstreamId, 0, 0), -1);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 1, 0), 0xC0);
    EXPECT_EQ(identificationInfo(kInfoPsStreamId, 2, 0), -1);
}

// Packets whose own lengths point past them or the block: read nothing
// outside (AddressSanitizer watches the exact allocation).
TEST(Identify, PacketStreamBounds)
{
    struct Case {
        const char* name;
        Bytes tail;
        int code;
    };
    // PES_header_data_length 200 in a packet of 10 bytes: an empty payload,
    // no substream id.
    Bytes headerPast = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x04, 0x80, 0x00, 0xC8, 0x80};
    // The last bytes hold a start code and a stream id but no length.
    Bytes fiveLeft = {0x00, 0x00, 0x01, 0xE0, 0x00};
    // A packet whose length runs past the block ends the scan.
    Bytes lengthPast = {0x00, 0x00, 0x01, 0xC0, 0x10, 0x00, 0x80, 0x00, 0x00};
    // An MPEG-2 header too short to hold PES_header_data_length.
    Bytes noHeaderLength = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x02, 0x80, 0x00};
    const Case cases[] = {
        {"header past packet", headerPast, 6},
        {"five bytes left", fiveLeft, 6},
        {"length past block", lengthPast, 6},
        {"no header length", noHeaderLength, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ps = pack2(25200);
        append(ps, pes(0xC0, mp2Frames(9)));
        append(ps, c.tail);
        ASSERT_EQ(identify(ps), c.code);
        EXPECT_EQ(identificationInfo(kInfoPsStreamId, 0, 0), 0xC0);
        EXPECT_EQ(identificationInfo(kInfoPsStreamId, 1, 0), -1);
    }
    // The same tails ahead of a system stream's frames.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("MPEG-1 ") + c.name);
        Bytes sys = pack1(1000);
        append(sys, c.tail);
        EXPECT_EQ(identify(sys), 0);
    }
}

TEST(Identify, Smpte302mProbe)
{
    // 7 AES3 headers: audio_packet_size 8, 2 channels, id 0, 24 bits.
    Bytes aes;
    for (int i = 0; i < 7; ++i) {
        append(aes, {0x00, 0x08, 0x00, 0x20});
        aes.insert(aes.end(), 8, std::uint8_t(0x50 + i));
    }
    StreamProbe probe;
    EXPECT_EQ(smpte302mProbe(aes.data(), aes.size(), probe), 8);
    EXPECT_EQ(probe.channels, 2);
    EXPECT_EQ(probe.bitsPerSample, 24);
    EXPECT_EQ(probe.bitRate, -1);

    // Six headers and a seventh cut after three bytes.
    Bytes six(aes.begin(), aes.end() - 9);
    StreamProbe none;
    EXPECT_EQ(smpte302mProbe(six.data(), six.size(), none), 0);
}

namespace {

using testsupport::BitWriter;
using testsupport::H264Builder;

// The sequence parameter set fields the identification shows (the test
// builder's own has neither cropping nor other chroma formats).
struct SpsShape {
    int profile = 100;
    int level = 40;
    int chromaFormat = 1;
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
    int widthMbs = 120;
    int heightMapUnits = 68;
    bool frameMbsOnly = true;
    std::array<int, 4> crop{};  // left, right, top, bottom
    bool timing = true;
    std::uint32_t numUnitsInTick = 1001;
    std::uint32_t timeScale = 60000;
    int hrdBitRateMinus1 = -1;  // units of 64 bit/s; -1: no NAL HRD
    int refIdc = 3;
};

Bytes spsNal(const SpsShape& f)
{
    BitWriter w;
    w.u(8, static_cast<std::uint64_t>(f.profile));
    w.u(8, 0);
    w.u(8, static_cast<std::uint64_t>(f.level));
    w.ue(0);  // seq_parameter_set_id
    if (f.profile >= 100) {
        w.ue(static_cast<std::uint64_t>(f.chromaFormat));
        if (f.chromaFormat == 3)
            w.u(1, 0);  // separate_colour_plane_flag
        w.ue(static_cast<std::uint64_t>(f.bitDepthLuma - 8));
        w.ue(static_cast<std::uint64_t>(f.bitDepthChroma - 8));
        w.u(1, 0);
        w.u(1, 0);  // no scaling matrix
    }
    w.ue(0);  // log2_max_frame_num_minus4, as the builder's slices
    w.ue(0);  // pic_order_cnt_type
    w.ue(2);  // log2_max_pic_order_cnt_lsb_minus4
    w.ue(1);
    w.u(1, 0);
    w.ue(static_cast<std::uint64_t>(f.widthMbs - 1));
    w.ue(static_cast<std::uint64_t>(f.heightMapUnits - 1));
    w.u(1, f.frameMbsOnly);
    if (!f.frameMbsOnly)
        w.u(1, 1);  // mb_adaptive_frame_field_flag
    w.u(1, 1);
    const bool cropping = f.crop != std::array<int, 4>{};
    w.u(1, cropping);
    if (cropping)
        for (int c : f.crop)
            w.ue(static_cast<std::uint64_t>(c));
    w.u(1, 1);  // vui_parameters_present_flag
    w.u(4, 0);  // aspect ratio, overscan, video signal, chroma location
    w.u(1, f.timing);
    if (f.timing) {
        w.u(32, f.numUnitsInTick);
        w.u(32, f.timeScale);
        w.u(1, 1);
    }
    w.u(1, f.hrdBitRateMinus1 >= 0);
    if (f.hrdBitRateMinus1 >= 0) {
        w.ue(0);
        w.u(4, 0);
        w.u(4, 0);
        w.ue(static_cast<std::uint64_t>(f.hrdBitRateMinus1));
        w.ue(1000);
        w.u(1, 1);
        w.u(20, (23u << 15) | (23u << 10) | (23u << 5) | 24u);
    }
    w.u(1, 0);  // vcl_hrd_parameters_present_flag
    if (f.hrdBitRateMinus1 >= 0)
        w.u(1, 0);  // low_delay_hrd_flag
    w.u(2, 0);      // pic_struct_present_flag, bitstream_restriction_flag
    w.trailing();
    H264Builder b;
    b.nal(f.refIdc, 7, w.bytes);
    return b.bytes;
}

// A delimiter, the parameter sets and an IDR picture, then P pictures, each
// behind a delimiter, with dataBytes of slice data; no picture for 0.
Bytes h264Stream(const SpsShape& f, int pictures, int dataBytes = 200)
{
    const testsupport::SpsFields slices{.frameMbsOnly = f.frameMbsOnly};
    H264Builder b;
    b.aud();
    append(b.bytes, spsNal(f));
    b.pps();
    if (pictures > 0)
        b.slice(true, 2, 0, 0, dataBytes, -1, slices);
    for (int i = 1; i < pictures; ++i) {
        b.aud();
        b.slice(false, 0, i % 16, (2 * i) % 64, dataBytes, -1, slices);
    }
    return b.bytes;
}

}  // namespace

// The committed encodes, as elementary streams and in FFmpeg's transport
// streams: the details the probe shows. A measured rate (no HRD) is that of
// the whole pictures in the block, near the file's own average.
TEST(Identify, H264Fixtures)
{
    struct Case {
        const char* name;
        int profile, level, width, height;
        double frameRate;
        int interlaced, bitDepth, frames;
        int hrdRate;  // 0: measured
    };
    const Case cases[] = {
        {"avc_720p25_high_pyramid", 100, 31, 1280, 720, 25, 0, 8, 50, 0},
        {"avc_1080i2997_interlaced", 100, 40, 1920, 1080, 30000 / 1001.0, 1, 8, 60, 0},
        {"avc_576p25_baseline", 66, 30, 720, 576, 25, 0, 8, 50, 0},
        {"avc_720p5994_main_hrd", 77, 32, 1280, 720, 60000 / 1001.0, 0, 8, 120, 1200000},
        {"avc_1080p23976_high10", 110, 40, 1920, 1080, 24000 / 1001.0, 0, 10, 48, 0},
        {"avc_352p25_pic_timing", 77, 13, 352, 288, 25, 0, 8, 75, 0},
    };
    for (const Case& c : cases) {
        for (const char* ext : {".h264", ".ts"}) {
            const std::string file = std::string("h264/") + c.name + ext;
            SCOPED_TRACE(file);
            const std::string path = dataPath(file);
            ASSERT_EQ(noteFileSize(path), 0);
            const int code = identifyFile(path, kDemuxBlockSize);
            const IdentifyResult& r = identifyResult();
            const StreamProbe* p = &r.video;
            if (ext == std::string(".ts")) {
                ASSERT_EQ(code, kIdentMpeg2Transport);
                ASSERT_EQ(r.programs.size(), 1u);
                ASSERT_EQ(r.programs[0]->streams.size(), 1u);
                EXPECT_EQ(r.programs[0]->streams[0]->streamType, 0x1B);
                p = &r.programs[0]->streams[0]->probe;
            } else {
                ASSERT_EQ(code, kIdentH264Video);
            }
            EXPECT_EQ(p->contentType, kContentH264Video);
            EXPECT_EQ(p->profile, c.profile);
            EXPECT_EQ(p->level, c.level);
            EXPECT_EQ(p->horizontalSize, c.width);
            EXPECT_EQ(p->verticalSize, c.height);
            EXPECT_NEAR(p->frameRate, c.frameRate, 1e-9);
            EXPECT_EQ(p->interlaced, c.interlaced);
            EXPECT_EQ(p->chromaFormat, 1);
            EXPECT_EQ(p->bitDepth, c.bitDepth);
            EXPECT_EQ(p->bitDepthChroma, c.bitDepth);
            if (c.hrdRate) {
                EXPECT_FALSE(p->bitRateMeasured);
                EXPECT_EQ(p->bitRate, c.hrdRate);
            } else {
                const double average = static_cast<double>(testsupport::readBytes(
                                           dataPath(std::string("h264/") + c.name + ".h264"))
                                                               .size()) *
                                       8.0 * c.frameRate / c.frames;
                EXPECT_TRUE(p->bitRateMeasured);
                EXPECT_NEAR(p->bitRate, average, 0.03 * average);
            }
        }
    }
}

// Built streams: the display size is the coded size less the cropping in the
// chroma format's units, and the other details come from the right fields.
TEST(Identify, H264Details)
{
    struct Case {
        const char* name;
        SpsShape sps;
        int width, height, interlaced, chroma, depthLuma, depthChroma;
        double frameRate;
        int hrdRate;  // 0: measured
    };
    const auto shape = [](auto edit) {
        SpsShape s;
        edit(s);
        return s;
    };
    const Case cases[] = {
        {"4:2:0 cropped by 2 lines a unit", shape([](SpsShape& s) { s.crop = {0, 0, 0, 4}; }),
         1920, 1080, 0, 1, 8, 8, 60000 / 1001.0 / 2, 0},
        {"4:2:0 interlaced: 4 lines a unit", shape([](SpsShape& s) {
             s.frameMbsOnly = false;
             s.heightMapUnits = 34;
             s.crop = {0, 0, 0, 2};
         }),
         1920, 1080, 1, 1, 8, 8, 60000 / 1001.0 / 2, 0},
        {"4:2:2 10 bits: 2 columns, 1 line a unit", shape([](SpsShape& s) {
             s.profile = 122;
             s.chromaFormat = 2;
             s.bitDepthLuma = 10;
             s.bitDepthChroma = 9;
             s.crop = {2, 2, 0, 8};
         }),
         1912, 1080, 0, 2, 10, 9, 60000 / 1001.0 / 2, 0},
        {"4:4:4: 1 column a unit", shape([](SpsShape& s) {
             s.profile = 244;
             s.chromaFormat = 3;
             s.crop = {0, 8, 0, 8};
         }),
         1912, 1080, 0, 3, 8, 8, 60000 / 1001.0 / 2, 0},
        {"monochrome interlaced: 2 lines a unit", shape([](SpsShape& s) {
             s.chromaFormat = 0;
             s.frameMbsOnly = false;
             s.heightMapUnits = 34;
             s.crop = {0, 0, 0, 4};
         }),
         1920, 1080, 1, 0, 8, 8, 60000 / 1001.0 / 2, 0},
        {"Main profile, 25 frames/s", shape([](SpsShape& s) {
             s.profile = 77;
             s.numUnitsInTick = 1;
             s.timeScale = 50;
         }),
         1920, 1088, 0, 1, 8, 8, 25, 0},
        {"NAL HRD", shape([](SpsShape& s) { s.hrdBitRateMinus1 = 15624; }), 1920, 1088, 0, 1, 8,
         8, 60000 / 1001.0 / 2, 1000000},
        {"no timing info", shape([](SpsShape& s) { s.timing = false; }), 1920, 1088, 0, 1, 8, 8,
         0, 0},
    };
    constexpr int kPictures = 10;
    constexpr std::int64_t kFileSize = 10000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(identify(h264Stream(c.sps, kPictures), kFileSize), kIdentH264Video);
        EXPECT_EQ(identificationInfo(kInfoVideoWidth, 0, 0), c.width);
        EXPECT_EQ(identificationInfo(kInfoVideoHeight, 0, 0), c.height);
        EXPECT_EQ(identificationInfo(kInfoVideoInterlaced, 0, 0), c.interlaced);
        EXPECT_EQ(identificationInfo(kInfoVideoChromaFormat, 0, 0), c.chroma);
        EXPECT_EQ(identificationInfo(kInfoVideoBitDepth, 0, 0), c.depthLuma);
        EXPECT_EQ(identifyResult().video.bitDepthChroma, c.depthChroma);
        EXPECT_EQ(identificationInfo(kInfoVideoProfile, 0, 0), c.sps.profile);
        EXPECT_EQ(identificationInfo(kInfoVideoLevel, 0, 0), 40);
        EXPECT_DOUBLE_EQ(identifyResult().video.frameRate, c.frameRate);
        // The measured rate: the bytes ahead of the last picture over the
        // play time of the pictures before it.
        const double bytes = static_cast<double>(h264Stream(c.sps, kPictures - 1).size());
        const int rate = c.hrdRate         ? c.hrdRate
                         : c.frameRate > 0 ? static_cast<int>(bytes * 8 * c.frameRate / (kPictures - 1))
                                           : -1;
        EXPECT_EQ(identificationInfo(kInfoVideoBitRate, 0, 0), rate);
        EXPECT_EQ(identifyResult().video.bitRateMeasured, c.hrdRate == 0);
        EXPECT_EQ(identificationInfo(kInfoDuration, 0, 0),
                  rate > 0 ? static_cast<int>(kFileSize * 8.0 / rate + 0.5) : -1);
    }
}

// H.264 needs a sequence and a picture parameter set and a slice that parses
// with them; other streams holding NAL-like bytes keep their own type.
TEST(Identify, H264Recognition)
{
    const SpsShape good;
    H264Builder noSps;
    noSps.pps().slice(true, 2, 0, 0);
    H264Builder noPps;
    append(noPps.bytes, spsNal(good));
    noPps.slice(true, 2, 0, 0);
    H264Builder noSlice;
    append(noSlice.bytes, spsNal(good));
    noSlice.pps();
    H264Builder sliceFirst;  // the parameter sets come too late for it
    sliceFirst.slice(true, 2, 0, 0);
    append(sliceFirst.bytes, spsNal(good));
    sliceFirst.pps();
    SpsShape unreferenced;
    unreferenced.refIdc = 0;  // a parameter set is never sent with nal_ref_idc 0
    SpsShape cropAll;
    cropAll.crop = {0, 0, 0, 544};  // 1088 lines less 2 x 544
    const Bytes stream = h264Stream(good, 3, 40);
    Bytes mpeg2ThenH264 = videoStart(2500, 0x48);
    append(mpeg2ThenH264, stream);
    Bytes h264ThenMpeg2 = stream;
    append(h264ThenMpeg2, videoStart(2500, 0x48));
    // H.264 in the payload of the third of nine Layer II frames.
    Bytes audio = mp2Frames(9);
    ASSERT_LT(stream.size(), 380u);
    std::copy(stream.begin(), stream.end(), audio.begin() + 2 * 384 + 4);
    struct Case {
        const char* name;
        Bytes block;
        int code;
    };
    const Case cases[] = {
        {"whole stream", stream, kIdentH264Video},
        {"no sequence parameter set", noSps.bytes, 0},
        {"no picture parameter set", noPps.bytes, 0},
        {"no slice", noSlice.bytes, 0},
        {"slice ahead of its parameter sets", sliceFirst.bytes, 0},
        {"parameter set with nal_ref_idc 0", h264Stream(unreferenced, 3), 0},
        {"cropping leaves nothing", h264Stream(cropAll, 3), 0},
        {"MPEG-2 video ahead", mpeg2ThenH264, kIdentMpeg2Video},
        {"MPEG-2 video behind", h264ThenMpeg2, kIdentMpeg2Video},
        {"inside MPEG audio", audio, kIdentMpegAudio},
        {"MPEG-2 video alone", videoStart(2500, 0x48), kIdentMpeg2Video},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identify(c.block), c.code);
    }
}

// Every read stays inside the block: an H.264 stream whose last slice is cut
// byte by byte at the block end, alone and as the payload of a transport
// and a program stream whose last packet ends the block.
TEST(Identify, H264Bounds)
{
    const Bytes head = h264Stream(SpsShape{}, 0);  // delimiter and parameter sets
    H264Builder slice;
    slice.slice(true, 2, 0, 0, 0);  // 00 00 00 01 65, 20 header bits in 3 bytes, 80
    ASSERT_EQ(slice.bytes.size(), 9u);
    for (std::size_t cut = 0; cut <= 5; ++cut) {
        SCOPED_TRACE(cut);
        Bytes es = head;
        es.insert(es.end(), slice.bytes.begin(), slice.bytes.end() - static_cast<std::ptrdiff_t>(cut));
        // Without the rbsp_stop_one_bit's byte the header is still whole.
        const int code = cut <= 1 ? kIdentH264Video : 0;
        EXPECT_EQ(identify(es), code);

        std::vector<Bytes> packets;
        const Bytes payload = pes(0xE0, es);
        for (std::size_t at = 0, cc = 0; at < payload.size(); at += 184, ++cc) {
            const Bytes piece(payload.begin() + static_cast<std::ptrdiff_t>(at),
                              payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), at + 184)));
            TsOptions o{.unitStart = at == 0, .cc = static_cast<int>(cc)};
            if (piece.size() < 184)
                o.adaptationLength = static_cast<int>(183 - piece.size());
            packets.push_back(tsPacket(0x100, piece, o));
        }
        ASSERT_EQ(identify(transport(packets, {{0x1B, 0x100}})), kIdentMpeg2Transport);
        EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), code ? kContentH264Video : kContentUnknown);

        Bytes ps = pack2(25200);
        append(ps, pes(0xE0, es));
        if (code) {
            ASSERT_EQ(identify(ps), kIdentMpeg2Program);
            EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), kContentH264Video);
            EXPECT_EQ(identificationInfo(kInfoStreamVideoBase + kInfoVideoWidth, 0, 0), 1920);
        } else {
            EXPECT_EQ(identify(ps), 0);  // nothing recognised in it, nor in the block
        }
    }
    // A block that ends with a start code, or with a header byte alone.
    for (const Bytes& tail : {Bytes{0x00, 0x00, 0x01}, Bytes{0x00, 0x00, 0x01, 0x65}}) {
        Bytes es = head;
        append(es, tail);
        EXPECT_EQ(identify(es), 0);
    }
    // H.264 bytes declared as MPEG-2 video are collected, not taken for H.264.
    std::vector<Bytes> packets;
    Bytes es = h264Stream(SpsShape{}, 1, 100);
    packets.push_back(tsPacket(0x100, pes(0xE0, es), {.unitStart = true}));
    ASSERT_LE(pes(0xE0, es).size(), 184u);
    ASSERT_EQ(identify(transport(packets, {{2, 0x100}})), kIdentMpeg2Transport);
    EXPECT_EQ(identificationInfo(kInfoContentType, 0, 0), kContentUnknown);
}

TEST(Identify, H264Names)
{
    const std::pair<int, std::string> profiles[] = {
        {66, "Baseline"}, {77, "Main"}, {100, "High"}, {110, "High 10"},
        {122, "High 4:2:2"}, {244, "High 4:4:4 Predictive"}, {7, "profile 7"},
    };
    for (const auto& [idc, name] : profiles)
        EXPECT_EQ(h264ProfileName(idc), name);
    EXPECT_EQ(h264LevelName(31), "3.1");
    EXPECT_EQ(h264LevelName(40), "4.0");
    EXPECT_EQ(h264LevelName(9), "1b");
}
