/*
 * Simulates a decoder's buffers as fluid levels and reports when one overflows or runs dry.
 * Packets enter TB, which drains at a fixed rate into B for audio, or into MB and then EB for
 * video; access units queued with their decoding times take bytes out of the last buffer. That
 * buffer's fill is the difference of two running byte counts, one of bytes in and one of bytes
 * out, so an access unit is described only by the offset of its end. Calls must come in stream
 * order, because the model's clock moves forward only. A lookup at the end gives the rate and
 * buffer limits of a video stream.
 */
#include "check/tstd_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "check/check_text.h"

namespace {

// Fluid levels carry fractions of a byte; less than this is no fault.
constexpr double kTolerance = 0.5;
// Bounds the memory of the removal queue if decoding times lie so far ahead that nothing falls
// due.
constexpr std::size_t kMaxQueuedUnits = 8192;

// Only the first occurrence of a fault keeps its text: a stream that
// overflows on every packet is not formatted on every packet.
template <typename Text>
std::string firstOnly(std::int64_t occurrence, Text text)
{
    // The text is a callable, so later occurrences skip the formatting; the fault itself is still
    // reported, with an empty text.
    return occurrence == 1 ? text() : std::string();
}

BufferReport makeBuffer(const char* name, double size, double rate)
{
    BufferReport b;
    b.name = name;
    b.size = size;
    b.rate = rate;
    return b;
}

}  // namespace

// Keeps the lowest and highest value per time bucket in bounded memory. The first finite time
// fixes the origin, and an earlier one is counted in the first bucket. NaN marks a bucket that has
// no sample.
void TimeSeries::add(double time, double value)
{
    if (!std::isfinite(time))
        return;
    if (low.empty())
        start = time;
    if (time < start)
        time = start;
    auto index = static_cast<std::size_t>((time - start) / width);
    // Each round doubles the width and so halves the index: 1000 becomes 500. With an odd count
    // the last bucket pairs with itself, so 5 buckets become 3.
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
    // The byte counts are left alone, so offsets counted before configuration stay valid. The
    // order of the buffers matters: other methods use index 0 for TB, 1 for MB and the last for
    // EB. EB has rate 0 because access units empty it.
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

// The fill can be negative after an underflow, so the plotted value is held at zero.
void DecoderChain::record(std::size_t index, double time, double value)
{
    BufferReport& b = buffers_[index];
    b.highest = std::max(b.highest, value);
    b.fill.add(time, std::max(value, 0.0));
}

// Moves the fluid from the model's clock to the given time. The first call only sets the clock,
// and a time not later than the clock changes nothing.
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
    // TB also holds bytes that go no further, such as headers, and the useful share leaves in
    // proportion: with 188 bytes of which 184 are useful, draining 94 passes on 92.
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
    // EB gets no overflow test because flow moves no more into it than it has room for; a full EB
    // shows up as MB filling.
    if (video_) {
        if (mb_ > buffers_[1].size + kTolerance) {
            ++buffers_[1].overflows;
            if (fault_)
                fault_(FaultKind::BufferOverflow, "MB", lastPacket_, time,
                       firstOnly(buffers_[1].overflows, [&] {
                           return checkText("%.0f bytes in a %.0f-byte buffer", mb_, buffers_[1].size);
                       }));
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
                   firstOnly(buffers_[1].overflows, [&] {
                       return checkText("%.0f bytes in a %.0f-byte buffer", fill, buffers_[1].size);
                   }));
    }
    record(1, time, fill);
}

void DecoderChain::remember(double time)
{
    history_[historyNext_] = {time, arrived_};
    historyNext_ = (historyNext_ + 1) % history_.size();
}

// Takes out the units due by the given time, each at its own decoding time. Only the front of the
// queue is looked at, so a unit with an early time waits behind a later one.
void DecoderChain::removeDue(double time, std::int64_t packet)
{
    while (!removals_.empty() && removals_.front().time <= time) {
        const Removal r = removals_.front();
        removals_.pop_front();
        flow(r.time);
        // Levels are checked before the removal, when the buffer is at its fullest.
        checkLevels(r.time);
        ++accessUnit_;
        const std::size_t last = buffers_.size() - 1;
        if (arrived_ + kTolerance < r.end) {
            ++buffers_[last].underflows;
            if (fault_)
                fault_(FaultKind::BufferUnderflow, buffers_[last].name, packet, r.time,
                       firstOnly(buffers_[last].underflows, [&] {
                           return checkText("an access unit lacked %.0f of its bytes at its "
                                            "decoding time (%.0f bytes in the buffer)",
                                            r.end - arrived_, arrived_ - removed_);
                       }));
        }
        // Removal goes to the unit's end even if bytes are missing. With 4000 arrived and an end
        // of 5000 the fill becomes -1000, and the next 1000 bytes only bring it back to zero.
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
    // Units due earlier must leave first, since the room they free in EB decides how much flow can
    // move.
    removeDue(time, packet);
    flow(time);
    checkLevels(time);
    // The packet's bytes come in at the transport rate while TB drains at Rx.
    const double peak = tb_ + std::max(0.0, 188.0 - rx_ * duration);
    // The peak allows for draining during the packet: at 1,000,000 bytes/s and 0.0001 s, 100 bytes
    // leave and the packet adds 88. The full 188 go into TB afterwards, because the next flow
    // drains from the packet's start.
    if (peak > kTransportBuffer + kTolerance) {
        ++buffers_[0].overflows;
        if (fault_)
            fault_(FaultKind::BufferOverflow, "TB", packet, time,
                   firstOnly(buffers_[0].overflows, [&] {
                       return checkText("%.0f bytes in a %.0f-byte buffer", peak, kTransportBuffer);
                   }));
    }
    record(0, time, peak);
    // The history holds the count before this packet, so an entry proves what was in the buffer at
    // its time.
    remember(time);
    tb_ += 188.0;
    tbUseful_ += useful;
    // Set last, so that an overflow found by checkLevels above names the preceding packet, whose
    // bytes were already in the model.
    lastPacket_ = packet;
}

// The end offset counts useful bytes on the same scale as arrive. Without a configured model the
// unit is removed at once and no fault can arise.
void DecoderChain::addAccessUnit(double decodingTime, double endOffset, std::int64_t packet)
{
    if (!configured_) {
        discardTo(endOffset);
        return;
    }
    // An access unit found complete only after its decoding time: late unless
    // the recent history shows its last byte in the buffer by then.
    bool late = started_ && decodingTime < now_;
    // For a decoding time of 10.0 with the clock at 10.2, an entry of 50000 bytes at 9.9 clears a
    // unit ending at 49000; it is queued and leaves at the next removal.
    for (const auto& [time, arrived] : history_)
        if (time <= decodingTime && arrived + kTolerance >= endOffset)
            late = false;
    if (late) {
        const std::size_t last = buffers_.size() - 1;
        ++buffers_[last].underflows;
        if (fault_)
            fault_(FaultKind::BufferUnderflow, buffers_[last].name, packet, decodingTime,
                   firstOnly(buffers_[last].underflows, [&] {
                       return checkText("an access unit was still arriving %.6f s after its "
                                        "decoding time",
                                        now_ - decodingTime);
                   }));
        // A late unit is taken out here and not queued, so it counts as one underflow only.
        removed_ = std::max(removed_, endOffset);
        return;
    }
    // When the queue is full the oldest unit leaves unchecked, but its bytes are still removed so
    // the fill stays right.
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
    // An infinite time makes every queued unit due, and each is still judged at its own decoding
    // time.
    removeDue(std::numeric_limits<double>::infinity(), packet);
}

// ---- Level limits ----

VideoLevelLimits videoLevelLimits(const VideoInfo& info)
{
    // Rates here are in bits per second and sizes in bytes: 20 x 16384 bits are 40960 bytes.
    // DecoderChain multiplies its rates by seconds to get bytes, so a rate needs dividing by 8
    // before it goes there.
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
    // A profile and level not in the table falls back on the stream's own figures.
    return {info.bitRate, info.vbvBytes};
}
