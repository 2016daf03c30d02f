// The transport-stream system target decoder of one elementary stream. A video
// stream runs through a transport buffer TB, a multiplexing buffer MB and an
// elementary buffer EB (leak method); an audio stream through TB and B. Times
// are seconds from the first packet, sizes bytes.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <functional>
#include <string>
#include <vector>

#include "check/access_units.h"
#include "check/check_report.h"

// Reports every overflow or underflow: kind, buffer, packet index, time and a
// description.
using ModelFault = std::function<void(FaultKind, const std::string&, std::int64_t, double,
                                      const std::string&)>;

class DecoderChain {
public:
    static constexpr double kTransportBuffer = 512.0;

    // rx: TB drain rate; mbSize and rbx: MB size and leak rate; ebSize: EB size.
    void configureVideo(double rx, double mbSize, double rbx, double ebSize);
    void configureAudio(double rx, double bSize);
    bool configured() const { return configured_; }

    // A packet of this PID arrives at time and lasts duration seconds;
    // useful bytes of it reach the next buffer.
    void arrive(double time, double duration, double useful, std::int64_t packet);
    // An access unit that ends at the given cumulative offset of the last
    // buffer is removed at its decoding time.
    void addAccessUnit(double decodingTime, double endOffset, std::int64_t packet);
    // Removes the access units due up to time (keeping the fill levels current).
    void advance(double time, std::int64_t packet);
    // The end of the file: every queued access unit is removed at its time.
    void finish(std::int64_t packet);
    // An access unit without a known decoding time leaves at once.
    void discardTo(double endOffset);

    std::vector<BufferReport>& buffers() { return buffers_; }
    void setFaultSink(ModelFault sink) { fault_ = std::move(sink); }

private:
    struct Removal {
        double time;
        double end;
    };
    void flow(double time);
    void removeDue(double time, std::int64_t packet);
    void checkLevels(double time);
    void remember(double time);
    void record(std::size_t index, double time, double value);

    bool configured_ = false;
    bool video_ = false;
    double rx_ = 0.0, rbx_ = 0.0;
    double now_ = 0.0;
    bool started_ = false;
    double tb_ = 0.0, tbUseful_ = 0.0, mb_ = 0.0;
    double arrived_ = 0.0;  // cumulative bytes into EB (video) or B (audio)
    double removed_ = 0.0;  // cumulative bytes removed with access units
    std::int64_t accessUnit_ = 0;
    std::int64_t lastPacket_ = -1;
    std::deque<Removal> removals_;
    // (time, cumulative arrivals) of the last packets, for access units whose
    // end shows only after their decoding time.
    std::array<std::pair<double, double>, 256> history_{};
    std::size_t historyNext_ = 0;
    std::vector<BufferReport> buffers_;
    ModelFault fault_;
};

// The standard's figures for a video stream: Rmax, VBV maximum, and whether known.
struct VideoLevelLimits {
    double maxRate = 0.0;   // bit/s
    double maxVbv = 0.0;    // bytes
};
VideoLevelLimits videoLevelLimits(const VideoInfo& info);
