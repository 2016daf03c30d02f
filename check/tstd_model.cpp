#include "check/tstd_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "check/check_text.h"
#include "streams/audio_parser.h"

namespace {

// Fluid levels carry fractions of a byte; less than this is no fault.
constexpr double kTolerance = 0.5;
constexpr std::size_t kMaxQueuedUnits = 8192;

BufferReport makeBuffer(const char* name, double size, double rate)
{
    BufferReport b;
    b.name = name;
    b.size = size;
    b.rate = rate;
    return b;
}

}  // namespace

void TimeSeries::add(double time, double value)
{
    if (!std::isfinite(time))
        return;
    if (low.empty())
        start = time;
    if (time < start)
        time = start;
    auto index = static_cast<std::size_t>((time - start) / width);
    while (index >= kBuckets) {
        // Halve the resolution: pairs of buckets become one.
        const std::size_t half = (low.size() + 1) / 2;
        for (std::size_t i = 0; i < half; ++i) {
            const std::size_t a = 2 * i, b = std::min(2 * i + 1, low.size() - 1);
            low[i] = std::isnan(low[a]) ? low[b] : std::isnan(low[b]) ? low[a] : std::min(low[a], low[b]);
            high[i] = std::isnan(high[a]) ? high[b] : std::isnan(high[b]) ? high[a] : std::max(high[a], high[b]);
        }
        low.resize(half);
        high.resize(half);
        width *= 2.0;
        index = static_cast<std::size_t>((time - start) / width);
    }
    if (index >= low.size()) {
        low.resize(index + 1, std::numeric_limits<float>::quiet_NaN());
        high.resize(index + 1, std::numeric_limits<float>::quiet_NaN());
    }
    const auto v = static_cast<float>(value);
    low[index] = std::isnan(low[index]) ? v : std::min(low[index], v);
    high[index] = std::isnan(high[index]) ? v : std::max(high[index], v);
}

// ---- DecoderChain ----

void DecoderChain::configureVideo(double rx, double mbSize, double rbx, double ebSize)
{
    configured_ = true;
    video_ = true;
    rx_ = rx;
    rbx_ = rbx;
    buffers_.clear();
    buffers_.push_back(makeBuffer("TB", kTransportBuffer, rx));
    buffers_.push_back(makeBuffer("MB", mbSize, rbx));
    buffers_.push_back(makeBuffer("EB", ebSize, 0.0));
}

void DecoderChain::configureAudio(double rx, double bSize)
{
    configured_ = true;
    video_ = false;
    rx_ = rx;
    buffers_.clear();
    buffers_.push_back(makeBuffer("TB", kTransportBuffer, rx));
    buffers_.push_back(makeBuffer("B", bSize, 0.0));
}

void DecoderChain::record(std::size_t index, double time, double value)
{
    BufferReport& b = buffers_[index];
    b.highest = std::max(b.highest, value);
    b.fill.add(time, std::max(value, 0.0));
}

void DecoderChain::flow(double time)
{
    if (!started_) {
        started_ = true;
        now_ = time;
        return;
    }
    const double dt = time - now_;
    if (!(dt > 0.0))
        return;
    const double out = std::min(tb_, rx_ * dt);
    const double useful = tb_ > 0.0 ? out * tbUseful_ / tb_ : 0.0;
    tb_ = std::max(0.0, tb_ - out);
    tbUseful_ = std::max(0.0, tbUseful_ - useful);
    if (video_) {
        // Leak method: MB empties into EB at Rbx for as long as EB has room.
        mb_ += useful;
        const double room = std::max(0.0, buffers_[2].size - (arrived_ - removed_));
        const double moved = std::min({mb_, rbx_ * dt, room});
        mb_ -= moved;
        arrived_ += moved;
    } else {
        arrived_ += useful;
    }
    now_ = time;
}

void DecoderChain::checkLevels(double time)
{
    if (video_) {
        if (mb_ > buffers_[1].size + kTolerance) {
            ++buffers_[1].overflows;
            if (fault_)
                fault_(FaultKind::BufferOverflow, "MB", lastPacket_, time,
                       checkText("%.0f bytes in a %.0f-byte buffer", mb_, buffers_[1].size));
        }
        record(1, time, mb_);
        record(2, time, arrived_ - removed_);
        return;
    }
    const double fill = arrived_ - removed_;
    if (fill > buffers_[1].size + kTolerance) {
        ++buffers_[1].overflows;
        if (fault_)
            fault_(FaultKind::BufferOverflow, "B", lastPacket_, time,
                   checkText("%.0f bytes in a %.0f-byte buffer", fill, buffers_[1].size));
    }
    record(1, time, fill);
}

void DecoderChain::remember(double time)
{
    history_[historyNext_] = {time, arrived_};
    historyNext_ = (historyNext_ + 1) % history_.size();
}

void DecoderChain::removeDue(double time, std::int64_t packet)
{
    while (!removals_.empty() && removals_.front().time <= time) {
        const Removal r = removals_.front();
        removals_.pop_front();
        flow(r.time);
        checkLevels(r.time);
        ++accessUnit_;
        const std::size_t last = buffers_.size() - 1;
        if (arrived_ + kTolerance < r.end) {
            ++buffers_[last].underflows;
            if (fault_)
                fault_(FaultKind::BufferUnderflow, buffers_[last].name, packet, r.time,
                       checkText("an access unit lacked %.0f of its bytes at its decoding time "
                                "(%.0f bytes in the buffer)",
                                r.end - arrived_, arrived_ - removed_));
        }
        removed_ = std::max(removed_, r.end);
        record(last, r.time, arrived_ - removed_);
    }
}

void DecoderChain::advance(double time, std::int64_t packet)
{
    if (!configured_)
        return;
    removeDue(time, packet);
    flow(time);
}

void DecoderChain::arrive(double time, double duration, double useful, std::int64_t packet)
{
    if (!configured_) {
        arrived_ += useful;  // no model yet: what arrives is simply there
        return;
    }
    removeDue(time, packet);
    flow(time);
    checkLevels(time);
    // The packet's bytes come in at the transport rate while TB drains at Rx.
    const double peak = tb_ + std::max(0.0, 188.0 - rx_ * duration);
    if (peak > kTransportBuffer + kTolerance) {
        ++buffers_[0].overflows;
        if (fault_)
            fault_(FaultKind::BufferOverflow, "TB", packet, time,
                   checkText("%.0f bytes in a %.0f-byte buffer", peak, kTransportBuffer));
    }
    record(0, time, peak);
    remember(time);
    tb_ += 188.0;
    tbUseful_ += useful;
    lastPacket_ = packet;
}

void DecoderChain::addAccessUnit(double decodingTime, double endOffset, std::int64_t packet)
{
    if (!configured_) {
        discardTo(endOffset);
        return;
    }
    // An access unit found complete only after its decoding time: late unless
    // the recent history shows its last byte in the buffer by then.
    bool late = started_ && decodingTime < now_;
    for (const auto& [time, arrived] : history_)
        if (time <= decodingTime && arrived + kTolerance >= endOffset)
            late = false;
    if (late) {
        const std::size_t last = buffers_.size() - 1;
        ++buffers_[last].underflows;
        if (fault_)
            fault_(FaultKind::BufferUnderflow, buffers_[last].name, packet, decodingTime,
                   checkText("an access unit was still arriving %.6f s after its decoding time",
                             now_ - decodingTime));
        removed_ = std::max(removed_, endOffset);
        return;
    }
    if (removals_.size() >= kMaxQueuedUnits) {
        removed_ = std::max(removed_, removals_.front().end);
        removals_.pop_front();
    }
    removals_.push_back({decodingTime, endOffset});
}

void DecoderChain::discardTo(double endOffset)
{
    removed_ = std::max(removed_, endOffset);
}

void DecoderChain::finish(std::int64_t packet)
{
    if (!configured_)
        return;
    removeDue(std::numeric_limits<double>::infinity(), packet);
}

// ---- Video access units ----

namespace {

double frameRate(int code)
{
    static constexpr double kRates[] = {0.0, 24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001,
                                        30.0, 50.0, 60000.0 / 1001, 60.0};
    return code >= 1 && code <= 8 ? kRates[code] : 0.0;
}

}  // namespace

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
    captureWanted_ = 0;
    switch (code) {
    case 0xB3:  // sequence_header
    case 0xB8:  // group_of_pictures: both belong to the picture that follows
        if (!headerPending_)
            boundary(at);
        headerPending_ = true;
        if (code == 0xB3) {
            captureCode_ = code;
            captureWanted_ = 8;
            captureHave_ = 0;
        }
        break;
    case 0x00:  // picture
        if (!headerPending_)
            boundary(at);
        headerPending_ = false;
        picture_ = true;
        duration_ = info_.framePeriod;
        sink_.stampPoint(at);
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
    if (captureCode_ == 0xB3) {
        const double rate = frameRate(b[3] & 0x0F);
        if (rate > 0.0)
            info_.framePeriod = 1.0 / rate;
        const int bitRateValue = (b[4] << 10) | (b[5] << 2) | (b[6] >> 6);
        const int vbv = ((b[6] & 0x1F) << 5) | (b[7] >> 3);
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
        info_.bitRate = (baseRate + bitRateExt * 262144.0) * 400.0;
        info_.vbvBytes = (baseVbv + vbvExt * 1024.0) * 2048.0;
    } else if (id == 8) {  // picture_coding_extension
        const int structure = b[2] & 0x03;
        const bool topFirst = (b[3] >> 7) & 1;
        const bool repeat = (b[3] >> 1) & 1;
        if (structure != 3)
            duration_ = info_.framePeriod / 2.0;
        else if (repeat)
            duration_ = info_.framePeriod * (progressive_ ? (topFirst ? 3.0 : 2.0) : 1.5);
    }
}

void VideoAuParser::feed(const std::uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i, ++offset_) {
        const std::uint8_t byte = data[i];
        if (byte != 0)
            dataEnd_ = offset_ + 1;
        if (captureWanted_ > 0) {
            capture_[captureHave_++] = byte;
            if (captureHave_ == captureWanted_) {
                captureWanted_ = 0;
                parseCaptured();
            }
        }
        shift_ = (shift_ << 8) | byte;
        if ((shift_ & 0xFFFFFF00u) == 0x00000100u)
            startCode(byte, offset_ - 3);
    }
}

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
            const int fscod = h[4] >> 6;
            static constexpr int kHalf[] = {24000, 22050, 16000, 0};
            static constexpr int kFull[] = {48000, 44100, 32000, 0};
            static constexpr int kBlocks[] = {1, 2, 3, 6};
            const int rate = fscod == 3 ? kHalf[(h[4] >> 4) & 3] : kFull[fscod];
            const int blocks = fscod == 3 ? 6 : kBlocks[(h[4] >> 4) & 3];
            f.duration = rate ? 256.0 * blocks / rate : 0.0;
        } else {
            f.format = "AC-3";
            static constexpr int kRates[] = {48000, 44100, 32000, 0};
            const int rate = kRates[h[4] >> 6];
            f.duration = rate ? 1536.0 / rate : 0.0;
        }
    } else if (h[0] == 0x7F && h[1] == 0xFE && h[2] == 0x80 && h[3] == 0x01) {
        f.length = dtsFrameLength(h);
        if (f.length <= 0)
            return {};
        f.format = "DTS";
        static constexpr int kRates[] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050,
                                         44100, 0, 0, 12000, 24000, 48000, 0, 0};
        const int blocks = (((h[4] & 1) << 6) | (h[5] >> 2)) + 1;
        const int rate = kRates[(h[8] >> 2) & 0x0F];
        f.duration = rate ? blocks * 32.0 / rate : 0.0;
    } else if (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0) {
        f.length = mpegStreamFrameLength(h);
        if (f.length <= 0)
            return {};
        const int layerBits = (h[1] >> 1) & 3;
        if (layerBits == 0) {
            f.format = "AAC";
            static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000, 7350, 0, 0, 0};
            const int rate = kRates[(h[2] >> 2) & 0x0F];
            f.duration = rate ? 1024.0 * ((h[6] & 3) + 1) / rate : 0.0;
            f.channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        } else {
            f.format = "MPEG audio";
            const bool id = (h[1] >> 3) & 1;
            const bool v25 = !((h[1] >> 4) & 1);
            static constexpr int kRates[3][3] = {
                {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
            const int sfi = (h[2] >> 2) & 3;
            const int rate = sfi < 3 ? kRates[v25 ? 2 : (id ? 0 : 1)][sfi] : 0;
            const int layer = 4 - layerBits;
            const int samples = layer == 1 ? 384 : (layer == 2 || id) ? 1152 : 576;
            f.duration = rate ? static_cast<double>(samples) / rate : 0.0;
        }
    }
    return f;
}

}  // namespace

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
    if (!f.dependent) {
        inFrame_ = true;
        duration_ = f.duration;
        sink_.beginUnit(at);
        sink_.stampPoint(at);
    }
    return true;
}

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

// ---- Level limits ----

VideoLevelLimits videoLevelLimits(const VideoInfo& info)
{
    if (!info.mpeg2) {
        // ISO/IEC 11172-2: a constrained parameter stream may rely on 1.856 Mbit/s
        // and 20 x 16384 bits; any other on what its own header states.
        if (info.constrained)
            return {1856000.0, 40960.0};
        return {info.bitRate, info.vbvBytes};
    }
    struct Entry {
        int indication;
        double rate;
        double vbv;
    };
    static constexpr Entry kTable[] = {
        {0x58, 15e6, 229376},    // Simple, Main
        {0x4A, 4e6, 59392},      // Main, Low
        {0x48, 15e6, 229376},    // Main, Main
        {0x46, 60e6, 917504},    // Main, High 1440
        {0x44, 80e6, 1222656},   // Main, High
        {0x3A, 4e6, 59392},      // SNR, Low
        {0x38, 15e6, 229376},    // SNR, Main
        {0x26, 60e6, 917504},    // Spatial, High 1440
        {0x18, 20e6, 305152},    // High, Main
        {0x16, 80e6, 1222656},   // High, High 1440
        {0x14, 100e6, 1527808},  // High, High
        {0x85, 50e6, 1179648},   // 4:2:2, Main
        {0x82, 300e6, 5898240},  // 4:2:2, High
        {0x8E, 8e6, 118784},     // Multi-view, Low
        {0x8D, 25e6, 380928},    // Multi-view, Main
        {0x8B, 100e6, 1527808},  // Multi-view, High 1440
        {0x8A, 130e6, 1987310},  // Multi-view, High
    };
    for (const Entry& e : kTable)
        if (e.indication == info.profileLevel)
            return {e.rate, e.vbv};
    return {info.bitRate, info.vbvBytes};
}
