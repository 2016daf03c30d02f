// The transport-stream system target decoder of one elementary stream, and the
// access-unit parsers that tell it how large each access unit is. A video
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

// What the video parser learnt from the sequence header and its extension.
struct VideoInfo {
    bool sequence = false;
    bool mpeg2 = false;
    int profileLevel = 0;      // profile_and_level_indication
    double bitRate = 0.0;      // bit/s
    double vbvBytes = 0.0;
    bool constrained = false;  // MPEG-1 constrained_parameters_flag
    double framePeriod = 0.04; // seconds
};

struct AudioInfo {
    std::string format;  // "MPEG audio", "AAC", "AC-3", "E-AC-3", "DTS"; empty until found
    int channels = 2;
    int frameBytes = 0;
};

// Where the access-unit parsers report: an access unit begins at an
// elementary-stream offset, the point its time stamp belongs to (a picture
// start code, a frame header), and where it ends with its duration.
class AccessUnitSink {
public:
    virtual ~AccessUnitSink() = default;
    virtual void beginUnit(std::int64_t offset) = 0;
    virtual void stampPoint(std::int64_t offset) = 0;
    virtual void endUnit(std::int64_t endOffset, double duration) = 0;
};

class VideoAuParser {
public:
    explicit VideoAuParser(AccessUnitSink& sink) : sink_(sink) {}
    void feed(const std::uint8_t* data, std::size_t n);
    // The stream ends: the last access unit ends with it.
    void finish();
    const VideoInfo& info() const { return info_; }

private:
    void startCode(std::uint8_t code, std::int64_t at);
    void boundary(std::int64_t at);
    void parseCaptured();
    AccessUnitSink& sink_;
    VideoInfo info_;
    std::int64_t offset_ = 0;
    std::int64_t dataEnd_ = 0;  // after the last byte that is not zero
    std::uint32_t shift_ = 0xFFFFFFFFu;
    bool headerPending_ = false;  // a sequence or GOP header already began this access unit
    bool started_ = false;
    bool picture_ = false;  // the access unit being read has its picture
    bool progressive_ = false;
    double duration_ = 0.0;       // of the access unit being read
    std::uint8_t captureCode_ = 0;
    int captureWanted_ = 0;
    int captureHave_ = 0;
    std::uint8_t capture_[12] = {};
};

class AudioAuParser {
public:
    explicit AudioAuParser(AccessUnitSink& sink) : sink_(sink) {}
    void feed(const std::uint8_t* data, std::size_t n);
    const AudioInfo& info() const { return info_; }

private:
    static constexpr int kWindow = 10;
    bool tryHeader(std::int64_t at);
    AccessUnitSink& sink_;
    AudioInfo info_;
    std::int64_t offset_ = 0;      // of the next byte fed
    std::int64_t frameEnd_ = -1;   // -1: hunting for a header
    bool inFrame_ = false;
    double duration_ = 0.0;
    std::uint8_t window_[kWindow] = {};
};

// The standard's figures for a video stream: Rmax, VBV maximum, and whether known.
struct VideoLevelLimits {
    double maxRate = 0.0;   // bit/s
    double maxVbv = 0.0;    // bytes
};
VideoLevelLimits videoLevelLimits(const VideoInfo& info);
