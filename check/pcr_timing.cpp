#include "check/pcr_timing.h"

#include <algorithm>
#include <cstring>

#include "check/check_report.h"
#include "check/check_text.h"
#include "probe/ts_packet.h"

namespace {

// Packets waiting for a PCR: about 15 MB; a stream whose PCRs are further
// apart than this is timed by extrapolation.
constexpr std::size_t kMaxPending = 65536;
constexpr double kPcrLimit = 0.1;        // PCRs at least every 100 ms
constexpr double kPcrLimitDvb = 0.04;    // DVB's 40 ms
constexpr double kPcrJump = 1.0;         // a PCR step beyond this is a jump
constexpr double kPcrAccuracyNs = 500.0;
// A signalled discontinuity whose step keeps the rate within this is none:
// the 33-bit wrap and a multiplexer that flags it both keep the clock going.
constexpr double kSameRate = 0.01;
// The rate between neighbouring PCRs of a constant-rate stream moves only
// by the PCR's jitter (under 1e-5); a variable-rate stream's by percents.
constexpr double kRateSpread = 1e-3;
// PCRs judged together against one line: about 15 minutes at 10 per second.
constexpr std::size_t kPcrWindow = 8192;

}  // namespace

void ArrivalClock::add(const std::uint8_t* p, std::int64_t index, double position)
{
    TimedPacket pk;
    pk.event = ReadEvent::Packet;
    pk.byte = 0;
    std::memcpy(pk.bytes.data(), p, 188);
    pk.index = index;
    pk.position = position;
    pk.ticks = NAN;
    pk.offset = anchorOffset_;
    pk.period = period_;
    pending_.push_back(pk);

    const TsPacketView v{p};
    if (!v.transportError() && v.adaptationFits() && v.hasPcr() &&
        (timingPid_ < 0 || v.pid() == timingPid_)) {
        timingPid_ = v.pid();
        const double raw = static_cast<double>(v.pcr());
        // The same PCR again (a duplicate packet) gives no new time.
        if (raw == lastRaw_)
            return;
        if (!std::isnan(lastRaw_) && raw < lastRaw_ - kClockWrap / 2)
            unwrap_ += kClockWrap;
        lastRaw_ = raw;
        timePending(position, raw + unwrap_, v.discontinuity());
    } else if (pending_.size() >= kMaxPending) {
        flushPending(pending_.size() / 2);
    }
}

void ArrivalClock::addEvent(ReadEvent event, std::int64_t index, double position, std::int64_t byte)
{
    TimedPacket pk;
    pk.event = event;
    pk.byte = byte;
    pk.bytes.fill(0);
    pk.index = index;
    pk.position = position;
    pk.ticks = NAN;
    pk.offset = anchorOffset_;
    pk.period = period_;
    pending_.push_back(pk);
    if (pending_.size() >= kMaxPending)
        flushPending(pending_.size() / 2);
}

// A PCR of the timing PID: the packets since the last one get their times.
void ArrivalClock::timePending(double pcrPosition, double pcrValue, bool discontinuity)
{
    if (anchorPosition_ < 0) {
        anchorPosition_ = pcrPosition;
        anchorTicks_ = pcrValue;
        anchorOffset_ = 0.0;
        pending_.back().offset = 0.0;
        return;  // one PCR gives no rate yet
    }
    const double packets = pcrPosition - anchorPosition_;
    double ticks = pcrValue + anchorOffset_;
    const double step = ticks - anchorTicks_;
    bool broken = !(step > 0.0) || step > kPcrJump * kTicksPerSecond || !(packets > 0.0);
    if (!broken && discontinuity)
        broken = std::isnan(period_) || std::fabs(step / packets / period_ - 1.0) > kSameRate;
    if (broken) {
        // A new time base: the timeline goes on at the last rate.
        const double p = std::isnan(period_) ? 0.0 : period_;
        ticks = anchorTicks_ + packets * p;
        anchorOffset_ = ticks - pcrValue;
    }
    const double period = broken ? (std::isnan(period_) ? 0.0 : period_) : step / packets;
    if (std::isnan(t0_))
        t0_ = anchorTicks_ - anchorPosition_ * period;
    for (TimedPacket& pk : pending_) {
        if (!std::isnan(pk.ticks))
            continue;
        pk.ticks = anchorTicks_ + (pk.position - anchorPosition_) * period;
        pk.period = period;
    }
    pending_.back().offset = anchorOffset_;
    anchorPosition_ = pcrPosition;
    anchorTicks_ = ticks;
    if (!broken)
        period_ = period;
    flushPending(pending_.size());
}

void ArrivalClock::flushPending(std::size_t count)
{
    while (count-- > 0 && !pending_.empty()) {
        TimedPacket& pk = pending_.front();
        if (std::isnan(pk.ticks) && !std::isnan(period_) && anchorPosition_ >= 0) {
            pk.ticks = anchorTicks_ + (pk.position - anchorPosition_) * period_;
            pk.period = period_;
            if (std::isnan(t0_))
                t0_ = anchorTicks_ - anchorPosition_ * period_;
        }
        if (!std::isnan(pk.ticks))
            lastTicks_ = pk.ticks;
        sink_.timedPacket(pk);
        pending_.pop_front();
    }
}

// ---- PcrTrack ----

void PcrTrack::pcr(double raw, bool discontinuity, std::int64_t index, double position,
                   double time)
{
    ++count;
    if (!std::isnan(lastRaw_)) {
        double step = raw - lastRaw_;
        if (step < -kClockWrap / 2) {
            unwrap_ += kClockWrap;  // the 33-bit base wrapped: the clock goes on
            step += kClockWrap;
        }
        const double interval = step / kTicksPerSecond;
        const double packets = position - lastPosition_;
        const double rate = step > 0.0 ? packets / step : NAN;
        bool broken = !(interval > 0.0) || interval > kPcrJump;
        if (!broken && discontinuity)
            broken = std::isnan(lastRate_) || std::fabs(rate / lastRate_ - 1.0) > kSameRate;
        if (broken) {
            ++discontinuities;
            ++segment_;
            if (!discontinuity)
                checker_.fault(FaultKind::PcrJump, pid_, index, time,
                               checkText("the PCR moves by %.6f s without discontinuity_indicator",
                                         interval));
            lastRate_ = NAN;
        } else {
            largestInterval = std::max(largestInterval, interval);
            if (interval > kPcrLimit)
                checker_.fault(FaultKind::PcrInterval, pid_, index, time,
                               checkText("%.1f ms since the last PCR (limit 100 ms)",
                                         interval * 1000.0));
            else if (interval > kPcrLimitDvb)
                checker_.fault(FaultKind::PcrIntervalDvb, pid_, index, time,
                               checkText("%.1f ms since the last PCR (DVB: 40 ms)",
                                         interval * 1000.0));
            lastRate_ = rate;
        }
    }
    lastRaw_ = raw;
    lastPosition_ = position;
    points_.push_back({index, position, raw + unwrap_, time, segment_});
    if (points_.size() >= kPcrWindow)
        evaluate();
}

// Whether the rate between neighbouring PCRs changes beyond their jitter in
// more than a quarter of the intervals: one PCR far off its place moves two.
bool PcrTrack::variableRate(std::size_t begin, std::size_t end) const
{
    std::vector<double> rates;
    for (std::size_t i = begin + 1; i < end; ++i) {
        const double ticks = points_[i].value - points_[i - 1].value;
        const double packets = points_[i].position - points_[i - 1].position;
        if (ticks > 0.0 && packets > 0.0)
            rates.push_back(packets / ticks);
    }
    if (rates.size() < 3)
        return false;
    std::vector<double> sorted = rates;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    const auto apart = std::count_if(rates.begin(), rates.end(), [&](double r) {
        return std::fabs(r / median - 1.0) > kRateSpread;
    });
    return apart > std::max<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(rates.size() / 4));
}

void PcrTrack::finish(PcrReport& report)
{
    evaluate();
    report.count = count;
    report.largestInterval = largestInterval;
    report.discontinuities = discontinuities;
    report.largestDeviationNs = result_.largestDeviationNs;
    report.deviationNs = std::move(result_.deviationNs);
    report.variableRate = variableWindows_ > 0 && constantWindows_ == 0;
}

// The PCRs held so far, judged and let go: a long stream is measured window
// by window, so memory stays bounded.
void PcrTrack::evaluate()
{
    PcrReport& report = result_;
    // Least squares of value over packet position, per segment between
    // discontinuities, on values taken relative to the segment's first PCR.
    std::size_t begin = 0;
    while (begin < points_.size()) {
        std::size_t end = begin;
        while (end < points_.size() && points_[end].segment == points_[begin].segment)
            ++end;
        const std::size_t n = end - begin;
        if (n >= 3 && variableRate(begin, end)) {
            ++variableWindows_;
        } else if (n >= 3) {
            ++constantWindows_;
            const double x0 = points_[begin].position;
            const double y0 = points_[begin].value;
            // The line through the PCRs that lie on it: one far off would
            // tilt a plain fit and put its neighbours off too. A first line
            // from medians (the step between neighbours, then the offset)
            // picks the points within the limit; least squares over those,
            // or over all when fewer than half are, gives the line.
            std::vector<double> v;
            for (std::size_t i = begin + 1; i < end; ++i) {
                const double dx = points_[i].position - points_[i - 1].position;
                if (dx > 0)
                    v.push_back((points_[i].value - points_[i - 1].value) / dx);
            }
            const auto median = [](std::vector<double>& a) {
                std::nth_element(a.begin(), a.begin() + a.size() / 2, a.end());
                return a[a.size() / 2];
            };
            const double step = v.empty() ? 0.0 : median(v);
            v.clear();
            for (std::size_t i = begin; i < end; ++i)
                v.push_back(points_[i].value - y0 - step * (points_[i].position - x0));
            const double offset = median(v);
            std::vector<bool> used(n);
            std::size_t kept = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const double off = points_[i].value - y0 - offset - step * (points_[i].position - x0);
                used[i - begin] = std::fabs(off * 1000.0 / 27.0) <= kPcrAccuracyNs;
                kept += used[i - begin];
            }
            if (2 * kept < n || kept < 3)
                used.assign(n, true);
            double mx = 0, my = 0, count = 0;
            for (std::size_t i = begin; i < end; ++i)
                if (used[i - begin]) {
                    mx += points_[i].position - x0;
                    my += points_[i].value - y0;
                    ++count;
                }
            mx /= count;
            my /= count;
            double sxx = 0, sxy = 0;
            for (std::size_t i = begin; i < end; ++i)
                if (used[i - begin]) {
                    const double dx = points_[i].position - x0 - mx;
                    sxx += dx * dx;
                    sxy += dx * (points_[i].value - y0 - my);
                }
            const double slope = sxx > 0 ? sxy / sxx : 0.0;
            for (std::size_t i = begin; i < end; ++i) {
                const Point& c = points_[i];
                const double fit = my + slope * (c.position - x0 - mx);
                const double ns = (c.value - y0 - fit) * 1000.0 / 27.0;
                report.largestDeviationNs = std::max(report.largestDeviationNs, std::fabs(ns));
                report.deviationNs.add(c.time, ns);
                if (std::fabs(ns) > kPcrAccuracyNs)
                    checker_.fault(FaultKind::PcrAccuracy, pid_, c.packet, c.time,
                                   checkText("%.0f ns off the constant-rate line (limit 500 ns)",
                                             ns));
            }
        }
        begin = end;
    }
    points_.clear();
}
