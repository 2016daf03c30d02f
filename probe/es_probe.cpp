// The payload probes: MPEG audio, ADTS, AC-3 and ADIF runs, the video
// sequence header, and SMPTE 302M's AES3 headers. The MPEG audio and AC-3
// frame lengths are the multiplexer's own header arithmetic.
#include <array>
#include <cstring>

#include "probe/identify_probes.h"
#include "streams/audio_headers.h"

namespace {

constexpr int kRunLength = 8;  // consecutive audio headers that make a run
constexpr int kAes3Run = 7;
constexpr int kAc3TimeCodeBlock = 16;

// The identification names the ADTS rates of indexes 0 to 11 only.
constexpr int kAdtsNamedRates = 12;
constexpr std::array<double, 16> kFrameRates = {0, 23.97, 24, 25, 29.97, 30, 50, 59.94,
                                                60, 0, 0, 0, 0, 0, 0, 0};

// The length of the MPEG audio or ADTS header at pos, 0 when there is none
// wholly inside the block.
int mpegHeaderLength(const std::uint8_t* data, std::size_t n, std::size_t pos)
{
    if (pos + 2 > n || data[pos] != 0xFF || (data[pos + 1] >> 4) != 0xF)
        return 0;
    const std::uint8_t* b = data + pos;
    if (((b[1] >> 1) & 3) == kLayerAdts) {
        if (pos + 6 > n || !(b[1] & 0x08))
            return 0;
        return ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
    }
    if (pos + 3 > n)
        return 0;
    return probeMpegLayerHeader(b).length;
}

// AC-3 by the AC-3 frame-size table alone: the bsid byte is masked so that
// the engine's probe never takes the Enhanced AC-3 path.
int ac3HeaderLength(const std::uint8_t* data, std::size_t n, std::size_t pos)
{
    if (pos + 5 > n)
        return 0;
    std::array<std::uint8_t, 6> h{};
    std::memcpy(h.data(), data + pos, 5);
    return probeAc3Header(h.data()).length;
}

template <typename Length>
bool headerRun(const std::uint8_t* data, std::size_t n, std::size_t o, int gap, Length length)
{
    std::size_t pos = o;
    for (int i = 0; i < kRunLength; ++i) {
        const int len = length(data, n, pos);
        if (len <= 0)
            return false;
        pos += static_cast<std::size_t>(len) + gap;
    }
    return true;
}

void setDuration(std::int32_t bitRate)
{
    mutableIdentifyResult().duration = durationFromRate(bitRate);
}

}  // namespace

std::ptrdiff_t findStartCode(const std::uint8_t* data, std::size_t n, std::uint8_t code)
{
    for (std::size_t i = 0; i + 3 < n; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code)
            return static_cast<std::ptrdiff_t>(i + 3);
    }
    return -1;
}

int audioProbe(const std::uint8_t* data, std::size_t n, StreamProbe& p)
{
    p.bitRate = -1;
    for (std::size_t o = 0; o < n; ++o) {
        if (headerRun(data, n, o, 0, mpegHeaderLength)) {
            const std::uint8_t* b = data + o;
            const int layerCode = (b[1] >> 1) & 3;
            p.contentType = kContentMpegAudio;
            if (layerCode == kLayerAdts) {
                p.layer = 0;
                const int index = (b[2] >> 2) & 0xF;
                p.samplingRate = index < kAdtsNamedRates ? kAdtsStandardSampleRates[index] : -1;
                p.bitRate = -1;
            } else {
                p.layer = 4 - layerCode;
                p.samplingRate = kMpegSampleRates[(b[2] >> 2) & 3];
                p.bitRate = kMpegBitRates[layerCode][(b[2] >> 4) - 1];
            }
            setDuration(p.bitRate);
            return p.contentType;
        }
        if (headerRun(data, n, o, 0, ac3HeaderLength) ||
            headerRun(data, n, o, kAc3TimeCodeBlock, ac3HeaderLength)) {
            const std::uint8_t* b = data + o;
            p.contentType = kContentAc3;
            p.layer = 0;
            p.samplingRate = kAc3SampleRates[b[4] >> 6];
            p.bitRate = kAc3BitRates[(b[4] >> 1) & 0x1F];
            setDuration(p.bitRate);
            return p.contentType;
        }
        // ADIF: the identifier, the optional copyright_id and four bytes of
        // bitstream_type and bitrate must all lie in the block.
        if (o + 17 <= n && std::memcmp(data + o, "ADIF", 4) == 0) {
            std::size_t q = o + 4;
            if (data[q] & 0x80)
                q += 9;
            p.contentType = kContentMpegAudio;
            p.layer = 0;
            p.samplingRate = 0;
            p.variableRate = (data[q] >> 4) & 1;
            p.bitRate = ((data[q] & 0x0F) << 19) | (data[q + 1] << 11) | (data[q + 2] << 3) |
                        (data[q + 3] >> 5);
            setDuration(p.bitRate);
            return p.contentType;
        }
    }
    return 0;
}

int videoProbe(const std::uint8_t* data, std::size_t n, StreamProbe& p)
{
    const std::ptrdiff_t found = findStartCode(data, n, 0xB3);
    if (found < 0 || n - static_cast<std::size_t>(found) - 1 < 8)
        return 0;
    const std::size_t s = static_cast<std::size_t>(found);
    const std::uint8_t* b = data + s;
    int horizontal = (b[1] << 4) | (b[2] >> 4);
    int vertical = ((b[2] & 0x0F) << 8) | b[3];
    p.aspectRatio = b[4] >> 4;
    p.frameRate = kFrameRates[b[4] & 0x0F];
    std::int64_t bitRateValue = (b[5] << 10) | (b[6] << 2) | (b[7] >> 6);

    int type = kContentMpeg1Video;
    p.profile = 0;
    p.level = 0;
    const std::size_t area = n - s >= 5 ? n - s - 5 : 0;
    const std::ptrdiff_t ext = n >= 5 ? findStartCode(b, area, 0xB5) : -1;
    if (ext >= 0 && (b[ext + 1] >> 4) == 1) {
        const std::uint8_t* e = b + ext;
        type = kContentMpeg2Video;
        const int pal = ((e[1] & 0x0F) << 4) | (e[2] >> 4);
        if (pal & 0x80) {
            switch (pal) {
            case 0x82: p.profile = 6; p.level = 4; break;
            case 0x85: p.profile = 6; p.level = 8; break;
            case 0x8A: p.profile = 7; p.level = 4; break;
            case 0x8B: p.profile = 7; p.level = 6; break;
            case 0x8D: p.profile = 7; p.level = 8; break;
            case 0x8E: p.profile = 7; p.level = 10; break;
            default: p.profile = 0; p.level = 0; break;
            }
        } else {
            p.profile = (pal >> 4) & 7;
            p.level = pal & 0x0F;
        }
        horizontal |= (((e[2] & 1) << 1) | (e[3] >> 7)) << 12;
        vertical |= ((e[3] >> 5) & 3) << 12;
        bitRateValue |= static_cast<std::int64_t>(((e[3] & 0x1F) << 7) | (e[4] >> 1)) << 18;
    }
    p.horizontalSize = horizontal;
    p.verticalSize = vertical;
    p.bitRate = fitInt32(static_cast<double>(bitRateValue) * 400.0);
    p.contentType = type;
    if (type == kContentMpeg1Video && bitRateValue == 0x3FFFF)
        mutableIdentifyResult().duration = -1;
    else
        setDuration(p.bitRate);
    return type;
}

int smpte302mProbe(const std::uint8_t* data, std::size_t n, StreamProbe& p)
{
    p.bitRate = -1;
    for (std::size_t o = 0; o + 3 < n; ++o) {
        std::size_t pos = o;
        int found = 0;
        for (; found < kAes3Run; ++found) {
            if (pos + 4 > n || data[pos + 2] != data[o + 2] || data[pos + 3] != data[o + 3])
                break;
            pos += ((data[pos] << 8) | data[pos + 1]) + 4;
        }
        if (found < kAes3Run)
            continue;
        const std::uint8_t* b = data + o;
        static constexpr std::array<int, 4> kBits = {16, 20, 24, 0};
        p.contentType = kContentSmpte302m;
        p.channels = 2 * ((b[2] >> 6) + 1);
        p.channelId = ((b[2] & 0x3F) << 2) | (b[3] >> 6);
        p.bitsPerSample = kBits[(b[3] >> 4) & 3];
        return p.contentType;
    }
    return 0;
}
