// The payload probes: runs of MPEG audio, ADTS, AC-3/E-AC-3 and DTS frame
// headers and ADIF, the video sequence header, the H.264 parameter sets and
// slices, and SMPTE 302M's AES3 headers. The audio frame lengths are the multiplexer's own header
// arithmetic, so that whatever the multiplexer takes is recognised.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "probe/identify_probes.h"
#include "streams/audio_headers.h"
#include "streams/h264_syntax.h"

namespace {

constexpr int kRunLength = 8;  // consecutive audio headers that make a run
constexpr int kAes3Run = 7;
constexpr int kAc3TimeCodeBlock = 16;

// The identification names the ADTS rates of indexes 0 to 11 only.
constexpr int kAdtsNamedRates = 12;
constexpr std::array<double, 16> kFrameRates = {0, 23.97, 24, 25, 29.97, 30, 50, 59.94,
                                                60, 0, 0, 0, 0, 0, 0, 0};

// Each gives the frame length of a header of its kind at pos, 0 when there is
// none or it does not lie wholly inside the block.

// A Layer I-III header with the given layer bits.
int mpegLayerLength(const std::uint8_t* data, std::size_t n, std::size_t pos, int layer)
{
    if (pos + 3 > n || ((data[pos + 1] >> 1) & 3) != layer)
        return 0;
    return probeMpegLayerHeader(data + pos).length;
}

// ADTS with either ID bit: the multiplexer takes MPEG-2 and MPEG-4 AAC alike.
int adtsLength(const std::uint8_t* data, std::size_t n, std::size_t pos)
{
    if (pos + 6 > n)
        return 0;
    return probeAdtsHeader(data + pos).length;
}

// AC-3 or E-AC-3, told apart by bsid as the multiplexer does.
int ac3Length(const std::uint8_t* data, std::size_t n, std::size_t pos)
{
    if (pos + kAc3HeaderBytes > n)
        return 0;
    return ac3FrameLength(data + pos);
}

int dtsLength(const std::uint8_t* data, std::size_t n, std::size_t pos)
{
    if (pos + kDtsHeaderBytes > n)
        return 0;
    return dtsFrameLength(data + pos);
}

// Whether kRunLength headers follow one another from o, each gap bytes
// behind the frame before; each is handed to seen.
template <typename Length, typename Seen>
bool headerRun(const std::uint8_t* data, std::size_t n, std::size_t o, std::size_t gap,
               Length length, Seen seen)
{
    std::size_t pos = o;
    for (int i = 0; i < kRunLength; ++i) {
        const int len = length(data, n, pos);
        if (len <= 0)
            return false;
        seen(data + pos, len);
        pos += static_cast<std::size_t>(len) + gap;
    }
    return true;
}

template <typename Length>
bool headerRun(const std::uint8_t* data, std::size_t n, std::size_t o, std::size_t gap,
               Length length)
{
    return headerRun(data, n, o, gap, length, [](const std::uint8_t*, int) {});
}

void setDuration(std::int32_t bitRate)
{
    mutableIdentifyResult().duration = durationFromRate(bitRate);
}

// The coded rate of a run: its bytes over its play time; -1 without a time.
std::int32_t runBitRate(double bytes, double seconds)
{
    return seconds > 0 ? fitInt32(bytes * 8.0 / seconds) : -1;
}

// An AC-3 family run: AC-3 keeps its nominal rate; a run with any E-AC-3
// frame is E-AC-3, whose rate is measured, counting the time of the frames
// that begin a new block of samples (AC-3 frames and E-AC-3 independent
// substream 0) and the bytes of all, dependent substreams included.
int ac3Probe(const std::uint8_t* data, std::size_t n, std::size_t o, StreamProbe& p)
{
    bool enhanced = false;
    double bytes = 0;
    double seconds = 0;
    int rate = 0;
    const auto seen = [&](const std::uint8_t* b, int length) {
        const bool eac3 = isEac3Header(b);
        enhanced = enhanced || eac3;
        bytes += length;
        const bool independent = !eac3 || ((b[2] >> 6) != 1 && ((b[2] >> 3) & 7) == 0);
        const int frameRate = ac3FamilySampleRate(b);
        if (independent && frameRate > 0) {
            rate = rate ? rate : frameRate;
            seconds += static_cast<double>(ac3FamilySamplesPerFrame(b)) / frameRate;
        }
    };
    if (!headerRun(data, n, o, 0, ac3Length, seen)) {
        enhanced = false;
        bytes = seconds = 0;
        rate = 0;
        if (!headerRun(data, n, o, kAc3TimeCodeBlock, ac3Length, seen))
            return 0;
    }
    const std::uint8_t* b = data + o;
    p.layer = 0;
    if (enhanced) {
        p.contentType = kContentEac3;
        p.samplingRate = rate ? rate : -1;
        p.bitRate = runBitRate(bytes, seconds);
    } else {
        p.contentType = kContentAc3;
        p.samplingRate = kAc3SampleRates[b[4] >> 6];
        p.bitRate = kAc3BitRates[(b[4] >> 1) & 0x1F];
    }
    return p.contentType;
}

// A DTS run: the rates are the standard's, unknown for the codes it leaves
// invalid (the multiplexer takes those too).
int dtsProbe(const std::uint8_t* data, std::size_t n, std::size_t o, StreamProbe& p)
{
    double bytes = 0;
    double samples = 0;
    const auto seen = [&](const std::uint8_t* b, int length) {
        bytes += length;
        samples += static_cast<double>(dtsBlocks(b)) * kDtsSamplesPerBlock;
    };
    if (!headerRun(data, n, o, 0, dtsLength, seen))
        return 0;
    const int rate = kDtsStandardSampleRates[(data[o + 8] >> 2) & 0xF];
    p.contentType = kContentDts;
    p.layer = 0;
    p.samplingRate = rate ? rate : -1;
    p.bitRate = rate ? runBitRate(bytes, samples / rate) : -1;
    return p.contentType;
}

// The sequence header fields a real stream has: sizes, an aspect ratio and a
// frame rate the standards define, and the marker bit behind bit_rate_value.
bool legalSequenceHeader(const std::uint8_t* b)
{
    const int horizontal = (b[1] << 4) | (b[2] >> 4);
    const int vertical = ((b[2] & 0x0F) << 8) | b[3];
    const int aspect = b[4] >> 4;
    const int frameRateCode = b[4] & 0x0F;
    return horizontal != 0 && vertical != 0 && aspect >= 1 && aspect <= 14 &&
           frameRateCode >= 1 && frameRateCode <= 8 && (b[7] & 0x20) != 0;
}

// One NAL unit of an Annex B byte stream inside the block: where its start
// code (with a leading zero_byte) begins, its header byte, and its payload up
// to the next start code or the block end.
struct NalUnit {
    std::size_t start = 0;
    std::size_t header = 0;
    std::size_t end = 0;
};

// Walks the NAL units of data[0, n) in order; every position it reads is below n.
class NalWalk {
public:
    NalWalk(const std::uint8_t* data, std::size_t n) : data_(data), n_(n), next_(find(0)) {}

    bool next(NalUnit& u)
    {
        if (next_ >= n_)
            return false;
        u.header = next_;  // the byte behind 00 00 01
        u.start = u.header >= 4 && data_[u.header - 4] == 0 ? u.header - 4 : u.header - 3;
        next_ = find(u.header);
        // The payload ends where the next start code's zeros begin (a header
        // byte 00 may itself begin the next start code: an empty payload).
        std::size_t end = next_ >= n_ ? n_ : std::max(next_ - 3, u.header + 1);
        while (end > u.header + 1 && data_[end - 1] == 0)
            --end;
        u.end = end;
        return true;
    }

private:
    // The position behind the first 00 00 01 at or after from, n when none
    // leaves a header byte inside the block.
    std::size_t find(std::size_t from) const
    {
        for (std::size_t i = from; i + 3 < n_; ++i) {
            if (data_[i + 2] > 1) {
                i += 2;  // no start code can end before i + 3
                continue;
            }
            if (data_[i] == 0 && data_[i + 1] == 0 && data_[i + 2] == 1)
                return i + 3;
        }
        return n_;
    }

    const std::uint8_t* data_;
    std::size_t n_;
    std::size_t next_;
};

// NAL unit types that open an access unit when they follow a picture's slices.
bool opensAccessUnit(int type)
{
    return type == h264::kSei || type == h264::kSps || type == h264::kPps || type == h264::kAud ||
           (type >= 14 && type <= 18);
}

// The display size: the coded size less the frame cropping, in the crop units
// of the chroma format; false when the cropping leaves nothing.
bool croppedSize(const h264::Sps& sps, std::int32_t& width, std::int32_t& height)
{
    const int chroma = sps.chromaArrayType();
    const std::int64_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    const std::int64_t unitY = (chroma == 1 ? 2 : 1) * (sps.frameMbsOnly ? 1 : 2);
    const std::int64_t w = std::int64_t{sps.widthInMbs} * 16 -
                           unitX * (std::int64_t{sps.cropLeft} + sps.cropRight);
    const std::int64_t h = std::int64_t{sps.frameHeightInMbs()} * 16 -
                           unitY * (std::int64_t{sps.cropTop} + sps.cropBottom);
    if (w <= 0 || h <= 0)
        return false;
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    return true;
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
        const int layer = (o + 1 < n && data[o] == 0xFF) ? (data[o + 1] >> 1) & 3 : -1;
        if (layer > kLayerAdts &&
            headerRun(data, n, o, 0, [layer](const std::uint8_t* d, std::size_t size,
                                             std::size_t pos) {
                return mpegLayerLength(d, size, pos, layer);
            })) {
            const std::uint8_t* b = data + o;
            p.contentType = kContentMpegAudio;
            p.layer = 4 - layer;
            p.samplingRate = kMpegSampleRates[(b[2] >> 2) & 3];
            p.bitRate = kMpegBitRates[layer][(b[2] >> 4) - 1];
            setDuration(p.bitRate);
            return p.contentType;
        }
        if (layer == kLayerAdts && headerRun(data, n, o, 0, adtsLength)) {
            const int index = (data[o + 2] >> 2) & 0xF;
            p.contentType = kContentAac;
            p.layer = 0;
            p.samplingRate = index < kAdtsNamedRates ? kAdtsStandardSampleRates[index] : -1;
            p.bitRate = -1;
            setDuration(p.bitRate);
            return p.contentType;
        }
        if (data[o] == 0x0B && ac3Probe(data, n, o, p)) {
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
        if (data[o] == 0x7F && dtsProbe(data, n, o, p)) {
            setDuration(p.bitRate);
            return p.contentType;
        }
    }
    return 0;
}

int videoProbe(const std::uint8_t* data, std::size_t n, StreamProbe& p)
{
    // The first sequence header with legal fields and a picture behind it: a
    // stray 00 00 01 B3 in other data rarely has both.
    std::size_t from = 0;
    std::size_t s = 0;
    for (;;) {
        const std::ptrdiff_t found = findStartCode(data + from, n - from, 0xB3);
        if (found < 0)
            return 0;
        s = from + static_cast<std::size_t>(found);
        from = s + 1;
        if (n - s - 1 < 8)
            return 0;
        if (!legalSequenceHeader(data + s))
            continue;
        // No picture behind this header is none behind any later one either.
        if (findStartCode(data + s + 8, n - s - 8, 0x00) < 0)
            return 0;
        break;
    }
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

int h264Probe(const std::uint8_t* data, std::size_t n, StreamProbe& p)
{
    // The tables are large; one probe at a time holds them.
    auto spsTable = std::make_unique<std::array<h264::Sps, h264::kMaxSpsCount>>();
    auto ppsTable = std::make_unique<std::array<h264::Pps, h264::kMaxPpsCount>>();
    NalWalk walk(data, n);
    NalUnit u;
    h264::SliceHeader last;
    bool haveSlice = false;
    bool accessUnitOpened = false;  // a non-VCL unit behind the last slice
    std::size_t accessUnitStart = 0;
    int spsId = -1;  // the parameter set of the first slice that parsed
    std::size_t firstPicture = 0, lastPicture = 0;
    double frames = 0;      // pictures from the first to the last one started
    double lastFrames = 0;  // the last picture's share of a frame
    while (walk.next(u)) {
        const std::uint8_t header = data[u.header];
        if (header & 0x80)
            continue;  // forbidden_zero_bit: not a NAL unit
        const int type = h264::nalType(header);
        const std::uint8_t* payload = data + u.header + 1;
        const std::size_t size = u.end - u.header - 1;
        if (opensAccessUnit(type) && !accessUnitOpened) {
            accessUnitOpened = true;
            accessUnitStart = u.start;
        }
        // Parameter sets and IDR pictures are always referenced (nal_ref_idc
        // not 0): other start codes that happen to carry these type bits, as
        // MPEG video's slice codes do, are not taken.
        if (type == h264::kSps && h264::nalRefIdc(header) != 0) {
            const NalHeaderBytes rbsp = rbspOf(payload, size);
            h264::Sps sps;
            std::int32_t w = 0, h = 0;
            if (h264::parseSps(rbsp.data(), rbsp.size(), sps) && croppedSize(sps, w, h))
                (*spsTable)[static_cast<std::size_t>(sps.id)] = sps;
        } else if (type == h264::kPps && h264::nalRefIdc(header) != 0) {
            const NalHeaderBytes rbsp = rbspOf(payload, size);
            h264::Pps pps;
            if (h264::parsePps(rbsp.data(), rbsp.size(), pps))
                (*ppsTable)[static_cast<std::size_t>(pps.id)] = pps;
        } else if (type == h264::kSliceNonIdr ||
                   (type == h264::kSliceIdr && h264::nalRefIdc(header) != 0)) {
            const NalHeaderBytes rbsp = rbspOf(payload, size);
            h264::SliceHeader slice;
            if (!h264::parseSliceHeader(rbsp.data(), rbsp.size(), header, *spsTable, *ppsTable,
                                        slice)) {
                accessUnitOpened = false;  // its picture is not measured
                continue;
            }
            const h264::Sps& sps =
                (*spsTable)[static_cast<std::size_t>((*ppsTable)[static_cast<std::size_t>(slice.ppsId)].spsId)];
            if (spsId < 0)
                spsId = static_cast<int>(&sps - spsTable->data());
            const bool newPicture =
                !haveSlice || accessUnitOpened || h264::firstSliceOfNewPicture(last, slice, sps);
            if (newPicture) {
                const std::size_t at = accessUnitOpened ? accessUnitStart : u.start;
                if (!haveSlice)
                    firstPicture = at;
                else
                    frames += lastFrames;
                lastPicture = at;
                lastFrames = slice.fieldPic ? 0.5 : 1.0;
            }
            last = slice;
            haveSlice = true;
            accessUnitOpened = false;
        }
    }
    if (spsId < 0)
        return 0;
    const h264::Sps& sps = (*spsTable)[static_cast<std::size_t>(spsId)];
    p.contentType = kContentH264Video;
    p.profile = sps.profileIdc;
    p.level = sps.levelIdc;
    croppedSize(sps, p.horizontalSize, p.verticalSize);
    // A frame lasts two ticks of the VUI clock.
    p.frameRate = sps.timingInfo ? double(sps.timeScale) / (2.0 * sps.numUnitsInTick) : 0.0;
    p.aspectRatio = 0;
    p.interlaced = sps.frameMbsOnly ? 0 : 1;
    p.chromaFormat = sps.chromaFormatIdc;
    p.bitDepth = sps.bitDepthLuma;
    p.bitDepthChroma = sps.bitDepthChroma;
    const h264::Hrd& hrd = sps.hrd();
    if (hrd.present && hrd.bitRate > 0) {
        p.bitRate = fitInt32(static_cast<double>(hrd.bitRate));
        p.bitRateMeasured = false;
    } else {
        // The bytes of the whole pictures in the block over their play time.
        p.bitRateMeasured = true;
        p.bitRate = p.frameRate > 0 && frames > 0
                        ? runBitRate(static_cast<double>(lastPicture - firstPicture),
                                     frames / p.frameRate)
                        : -1;
    }
    setDuration(p.bitRate);
    return p.contentType;
}
