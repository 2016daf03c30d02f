/*
 * Cuts MPEG video and several formats of framed audio into access units and reports their byte
 * offsets and durations to an AccessUnitSink. Both parsers take the stream in pieces of whatever
 * size and keep in members what a later call needs, so a header may straddle two calls. The video
 * side finds start codes, captures the few header bytes behind them and decodes a capture once it
 * is complete. The audio side slides a short window over the bytes and steps from frame to frame
 * by the lengths the headers give.
 */
#include "check/access_units.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "streams/audio_headers.h"
#include "streams/audio_parser.h"

// ---- Video access units ----

namespace {

// Codes outside 1 to 8 give 0.0, on which parseCaptured() keeps the frame period it had.
double frameRate(int code)
{
    static constexpr double kRates[] = {0.0, 24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001,
                                        30.0, 50.0, 60000.0 / 1001, 60.0};
    return code >= 1 && code <= 8 ? kRates[code] : 0.0;
}

}  // namespace

// The old unit ends at the very offset where the new one begins. The duration set here is
// provisional: the picture's start code and its coding extension may replace it before the next
// call reports it.
void VideoAuParser::boundary(std::int64_t at)
{
    if (started_)
        sink_.endUnit(at, duration_);
    started_ = true;
    picture_ = false;
    duration_ = info_.framePeriod;
    sink_.beginUnit(at);
}

void VideoAuParser::startCode(std::uint8_t code, std::int64_t at)
{
    // A start code inside a capture abandons it, so parseCaptured() sees only complete headers.
    captureWanted_ = 0;
    switch (code) {
    case 0xB3:  // sequence_header
    case 0xB8:  // group_of_pictures: both belong to the picture that follows
        // The first header after a picture opens the unit and later ones join it: sequence header,
        // group header, picture make one boundary, at the sequence header.
        if (!headerPending_)
            boundary(at);
        headerPending_ = true;
        if (code == 0xB3) {
            captureCode_ = code;
            captureWanted_ = 8;
            captureHave_ = 0;
        } else {
            groupStart_ = true;
        }
        break;
    case 0x00:  // picture
        if (!headerPending_)
            boundary(at);
        headerPending_ = false;
        picture_ = true;
        // Set again because a sequence header in this same unit is decoded after boundary() ran
        // and may have changed the frame period.
        duration_ = info_.framePeriod;
        sink_.stampPoint(at);
        captureCode_ = code;
        captureWanted_ = 2;  // temporal_reference
        captureHave_ = 0;
        break;
    case 0xB5:  // extension
        captureCode_ = code;
        captureWanted_ = 6;
        captureHave_ = 0;
        break;
    default:
        break;
    }
}

void VideoAuParser::parseCaptured()
{
    const std::uint8_t* b = capture_;
    if (captureCode_ == 0x00) {
        // Eight bits come from the first byte and two from the second, so 0x01 0x40 gives 5. The
        // group flag is handed over once, to the first picture after the group header.
        sink_.picture((b[0] << 2) | (b[1] >> 6), groupStart_);
        groupStart_ = false;
        return;
    }
    if (captureCode_ == 0xB3) {
        const double rate = frameRate(b[3] & 0x0F);
        if (rate > 0.0)
            info_.framePeriod = 1.0 / rate;
        const int bitRateValue = (b[4] << 10) | (b[5] << 2) | (b[6] >> 6);
        const int vbv = ((b[6] & 0x1F) << 5) | (b[7] >> 3);
        // Once an MPEG-2 extension was read, a repeated sequence header leaves these two values
        // alone: its fields hold just the low bits and would wipe out the extension's share.
        if (!info_.sequence || !info_.mpeg2) {
            info_.bitRate = bitRateValue * 400.0;
            info_.vbvBytes = vbv * 2048.0;
        }
        info_.constrained = (b[7] >> 2) & 1;
        info_.sequence = true;
        return;
    }
    const int id = b[0] >> 4;
    if (id == 1) {  // sequence_extension
        info_.mpeg2 = true;
        info_.profileLevel = ((b[0] & 0x0F) << 4) | (b[1] >> 4);
        progressive_ = (b[1] >> 3) & 1;
        const int bitRateExt = ((b[2] & 0x1F) << 7) | (b[3] >> 1);
        const int vbvExt = b[4];
        // The extension bits lie above the header's values, which the header kept.
        const double baseRate = std::fmod(info_.bitRate / 400.0, 262144.0);
        const double baseVbv = std::fmod(info_.vbvBytes / 2048.0, 1024.0);
        // The fmod above strips what an earlier extension added, so a repeated one does not add
        // twice: 37500 with extension 1 becomes 299644 units, and next time 299644 mod 262144 is
        // 37500 again.
        info_.bitRate = (baseRate + bitRateExt * 262144.0) * 400.0;
        info_.vbvBytes = (baseVbv + vbvExt * 1024.0) * 2048.0;
    } else if (id == 8) {  // picture_coding_extension
        const int structure = b[2] & 0x03;
        const bool topFirst = (b[3] >> 7) & 1;
        const bool repeat = (b[3] >> 1) & 1;
        // A field picture lasts half a frame. A repeated first field adds half a frame in an
        // interlaced sequence, while a progressive one shows the whole frame two or three times.
        // At 30000/1001 frames a second, 1.5 periods are 0.05005 s.
        if (structure != 3)
            duration_ = info_.framePeriod / 2.0;
        else if (repeat)
            duration_ = info_.framePeriod * (progressive_ ? (topFirst ? 3.0 : 2.0) : 1.5);
    }
}

void VideoAuParser::feed(const std::uint8_t* data, std::size_t n)
{
    dataEnd_ = afterLastNonZero(data, n, offset_, dataEnd_);
    const std::int64_t base = offset_;
    std::size_t i = 0;
    while (i < n) {
        // Between headers only a 0x01 byte can end a start code prefix: the
        // bytes before the next one are passed over, unless the bytes already
        // read end in a prefix whose code byte is next.
        if (captureWanted_ == 0 && i >= 4 && (shift_ & 0xFFFFFFu) != 0x000001u) {
            const auto* found = static_cast<const std::uint8_t*>(std::memchr(data + i, 1, n - i));
            const std::size_t j = found ? static_cast<std::size_t>(found - data) : n;
            if (j >= i + 3) {
                i = j - 2;  // the prefix's two zeros, if any, are read again
                // The test i >= 4 keeps these four bytes inside the current piece. With i at 10
                // and the next 0x01 at 20, reading resumes at 18, so bytes 18 to 20 pass through
                // shift_ as usual and the code byte at 21 is recognised.
                shift_ = (std::uint32_t{data[i - 4]} << 24) | (std::uint32_t{data[i - 3]} << 16) |
                         (std::uint32_t{data[i - 2]} << 8) | data[i - 1];
                if (!found) {
                    // No prefix in the rest: keep the last bytes for the next call.
                    for (; i < n; ++i)
                        shift_ = (shift_ << 8) | data[i];
                    break;
                }
            }
        }
        const std::uint8_t byte = data[i];
        const std::int64_t at = base + static_cast<std::int64_t>(i);
        // Runs before shift_ is tested, so a start code's own byte stays out of its capture, and a
        // header completed by this byte is decoded before startCode() can reset the capture.
        if (captureWanted_ > 0) {
            capture_[captureHave_++] = byte;
            if (captureHave_ == captureWanted_) {
                captureWanted_ = 0;
                parseCaptured();
            }
        }
        shift_ = (shift_ << 8) | byte;
        if ((shift_ & 0xFFFFFF00u) == 0x00000100u)
            startCode(byte, at - 3);
        ++i;
    }
    offset_ = base + static_cast<std::int64_t>(n);
}

// A last unit with headers alone gets no endUnit(), though its beginUnit() was already reported.
void VideoAuParser::finish()
{
    // Headers after the last picture (a sequence end) make no access unit.
    // Zero stuffing that ends the stream is no part of the last picture.
    if (started_ && picture_)
        sink_.endUnit(dataEnd_, duration_);
    started_ = false;
}

// ---- Audio access units ----

namespace {

// A null format means no usable header; a duration of 0 means a frame whose sample rate is
// unknown.
struct FrameHeader {
    const char* format = nullptr;
    int length = 0;
    double duration = 0.0;
    int channels = 2;
    bool dependent = false;  // an E-AC-3 dependent substream belongs to the frame before
};

FrameHeader readFrameHeader(const std::uint8_t* h)
{
    FrameHeader f;
    if (h[0] == 0x0B && h[1] == 0x77) {
        f.length = ac3FrameLength(h);
        if (f.length <= 0)
            return {};
        const int bsid = h[5] >> 3;
        if (bsid > 10) {
            f.format = "E-AC-3";
            f.dependent = (h[2] >> 6) == 1;
            // With fscod 3 the next two bits choose a reduced rate and the block count is fixed at
            // 6; otherwise they choose the block count. Six blocks of 256 samples at 48000 Hz last
            // 0.032 s.
            const int fscod = h[4] >> 6;
            const int code = (h[4] >> 4) & 3;
            const int rate = fscod == 3 ? (code < 3 ? kEac3ReducedSampleRates[code] : 0)
                                        : kAc3SampleRates[fscod];
            const int blocks = fscod == 3 ? 6 : kEac3BlocksPerFrame[code];
            f.duration = rate ? 256.0 * blocks / rate : 0.0;
        } else {
            f.format = "AC-3";
            const int fscod = h[4] >> 6;
            const int rate = fscod < 3 ? kAc3SampleRates[fscod] : 0;
            f.duration = rate ? 1536.0 / rate : 0.0;
        }
    } else if (h[0] == 0x7F && h[1] == 0xFE && h[2] == 0x80 && h[3] == 0x01) {
        f.length = dtsFrameLength(h);
        if (f.length <= 0)
            return {};
        f.format = "DTS";
        // The field holds the count of 32-sample blocks minus one: 15 means 16 blocks, 512
        // samples, about 0.0107 s at 48000 Hz.
        const int blocks = (((h[4] & 1) << 6) | (h[5] >> 2)) + 1;
        // The standard's rates: the codes only the multiplexer accepts have none.
        const int rate = kDtsStandardSampleRates[(h[8] >> 2) & 0x0F];
        f.duration = rate ? blocks * 32.0 / rate : 0.0;
    } else if (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0) {
        f.length = mpegStreamFrameLength(h);
        if (f.length <= 0)
            return {};
        const int layerBits = (h[1] >> 1) & 3;
        if (layerBits == 0) {
            f.format = "AAC";
            const int rate = kAdtsStandardSampleRates[(h[2] >> 2) & 0x0F];
            f.duration = rate ? 1024.0 * ((h[6] & 3) + 1) / rate : 0.0;
            f.channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        } else {
            f.format = "MPEG audio";
            const bool id = (h[1] >> 3) & 1;
            const bool v25 = !((h[1] >> 4) & 1);
            const int sfi = (h[2] >> 2) & 3;
            const auto& rates = v25 ? kMpeg25SampleRates : id ? kMpegSampleRates : kMpegLowSamplingRates;
            const int rate = sfi < 3 ? rates[sfi] : 0;
            // The layer bits count down: 3 is Layer I, 1 is Layer III. Layer III at the lower
            // rates has 576 samples, so a frame lasts about 0.0261 s at 22050 Hz as well as at
            // 44100 Hz.
            const int layer = 4 - layerBits;
            const int samples = layer == 1 ? 384 : (layer == 2 || id) ? 1152 : 576;
            f.duration = rate ? static_cast<double>(samples) / rate : 0.0;
        }
    }
    return f;
}

}  // namespace

// The first accepted header fixes the format, and headers of another format are refused from then
// on. A refusal changes no state.
bool AudioAuParser::tryHeader(std::int64_t at)
{
    const FrameHeader f = readFrameHeader(window_);
    if (!f.format || (!info_.format.empty() && info_.format != f.format))
        return false;
    if (info_.format.empty()) {
        info_.format = f.format;
        info_.channels = f.channels;
        info_.frameBytes = f.length;
    }
    info_.frameBytes = std::max(info_.frameBytes, f.length);
    frameEnd_ = at + f.length;
    // A dependent substream moves frameEnd_ past itself, so the next header is sought in the right
    // place, but it opens no unit.
    if (!f.dependent) {
        inFrame_ = true;
        duration_ = f.duration;
        sink_.beginUnit(at);
        sink_.stampPoint(at);
    }
    return true;
}

// A header is read when the window is full behind it. For a 384-byte frame at offset 0,
// tryHeader() runs after 10 bytes, endUnit() after 384, and the next tryHeader(), for offset 384,
// after 394.
void AudioAuParser::feed(const std::uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::memmove(window_, window_ + 1, kWindow - 1);
        window_[kWindow - 1] = data[i];
        ++offset_;
        // The frame whose last byte this was ends here, before any header
        // bytes of the next PES packet.
        if (inFrame_ && offset_ == frameEnd_) {
            sink_.endUnit(frameEnd_, duration_);
            inFrame_ = false;
        }
        const std::int64_t at = offset_ - kWindow;  // offset of window_[0]
        if (at < 0)
            continue;
        // Inside a known frame no header is sought, since payload bytes can look like a sync word.
        if (frameEnd_ >= 0 && at < frameEnd_)
            continue;
        if (frameEnd_ >= 0 && at == frameEnd_) {
            if (!tryHeader(at)) {
                frameEnd_ = -1;  // lost: hunt from here
                if (inFrame_) {
                    sink_.endUnit(at, duration_);
                    inFrame_ = false;
                }
            }
            continue;
        }
        if (frameEnd_ < 0 || at > frameEnd_)
            tryHeader(at);
    }
}

