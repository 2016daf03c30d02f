// PCR timing. The arrival clock gives every packet its arrival time from the
// PCRs of one timing PID: the rate is constant between two neighbouring PCRs,
// so packets wait in a bounded queue until the next PCR. A PCR track checks
// the PCRs of one PID: their intervals, their breaks and, for a
// constant-rate stream, how far each lies from the constant-rate line.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "check/check_context.h"
#include "check/check_report.h"

// What the reader found at a place of the file: a packet, or damage that
// gets its time from the same clock.
enum class ReadEvent { Packet, SyncByte, SyncLoss, Truncated };

struct TimedPacket {
    ReadEvent event;
    std::int64_t byte;  // the file offset where it was found
    std::array<std::uint8_t, 188> bytes;
    std::int64_t index;
    double position;  // packets' worth of bytes before it, so lost bytes keep their time
    double ticks;     // timeline time; NaN unknown
    double offset;    // timeline minus the PCR's own clock at this packet
    double period;    // ticks per packet
};

class TimedPacketSink {
public:
    virtual ~TimedPacketSink() = default;
    virtual void timedPacket(const TimedPacket& packet) = 0;
};

class ArrivalClock {
public:
    explicit ArrivalClock(TimedPacketSink& sink) : sink_(sink) {}
    // The next packet of the file; index counts packets, position bytes in packets.
    void add(const std::uint8_t* p, std::int64_t index, double position);
    // Damage found by the reader: no packet, but a place in time.
    void addEvent(ReadEvent event, std::int64_t index, double position, std::int64_t byte);
    // The end of the file: the waiting packets are timed at the last rate.
    void flush() { flushPending(pending_.size()); }
    double seconds(double ticks) const
    {
        return std::isnan(ticks) || std::isnan(t0_) ? -1.0 : (ticks - t0_) / kTicksPerSecond;
    }
    double period() const { return period_; }  // ticks per packet, NaN unknown
    double lastTicks() const { return lastTicks_; }

private:
    void timePending(double pcrPosition, double pcrTicks, bool discontinuity);
    void flushPending(std::size_t count);

    TimedPacketSink& sink_;
    int timingPid_ = -1;
    double lastRaw_ = NAN;
    double unwrap_ = 0.0;
    double anchorPosition_ = -1.0;  // of the last timing PCR
    double anchorTicks_ = NAN;
    double anchorOffset_ = 0.0;
    double period_ = NAN;  // ticks per packet of the last interval
    double t0_ = NAN;
    double lastTicks_ = NAN;
    std::deque<TimedPacket> pending_;
};

class PcrTrack {
public:
    PcrTrack(CheckContext& checker, int pid) : checker_(checker), pid_(pid) {}
    // A PCR of this PID (raw 27 MHz ticks, as the packet carries it).
    void pcr(double raw, bool discontinuity, std::int64_t index, double position, double time);
    // The end of the stream: the accuracy of every PCR, into report.
    void finish(PcrReport& report);
    double lastRaw() const { return lastRaw_; }
    std::int64_t count = 0;
    double largestInterval = 0.0;
    std::int64_t discontinuities = 0;

private:
    struct Point {
        std::int64_t packet;
        double position;
        double value;  // unwrapped ticks
        double time;   // seconds
        int segment;
    };
    bool variableRate(std::size_t begin, std::size_t end) const;
    void evaluate();

    CheckContext& checker_;
    int pid_;
    double lastRaw_ = NAN;
    double lastPosition_ = 0.0;
    double lastRate_ = NAN;  // packets per tick of the last interval
    double unwrap_ = 0.0;
    int segment_ = 0;
    std::vector<Point> points_;  // of the window being collected
    PcrReport result_;
    std::int64_t variableWindows_ = 0, constantWindows_ = 0;
};
