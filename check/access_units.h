// The access-unit parsers of the check: they find where each picture or
// audio frame begins and ends in an elementary stream, what its header says
// (the buffer sizes and rates, the picture's temporal_reference) and how long
// it lasts, for the decoder model and the time stamp checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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

// Where a video unit's bytes end: after the last byte of data that is not
// zero (data starts at stream offset offset), or dataEnd when every byte is.
// Trailing zeros belong to the next start code, not to the unit.
inline std::int64_t afterLastNonZero(const std::uint8_t* data, std::size_t n, std::int64_t offset,
                                     std::int64_t dataEnd)
{
    for (std::size_t k = n; k > 0; --k)
        if (data[k - 1] != 0)
            return offset + static_cast<std::int64_t>(k);
    return dataEnd;
}

// Where the access-unit parsers report: an access unit begins at an
// elementary-stream offset, the point its time stamp belongs to (a picture
// start code, a frame header), and where it ends with its duration.
class AccessUnitSink {
public:
    virtual ~AccessUnitSink() = default;
    virtual void beginUnit(std::int64_t offset) = 0;
    virtual void stampPoint(std::int64_t offset) = 0;
    virtual void endUnit(std::int64_t endOffset, double duration) = 0;
    // A picture header: its temporal_reference, and whether a
    // group_of_pictures header came since the last picture.
    virtual void picture(int /*temporalReference*/, bool /*groupStart*/) {}
    // An H.264 picture's order count; sequenceStart for an IDR picture.
    virtual void displayOrder(std::int64_t /*order*/, bool /*sequenceStart*/) {}
    // The access unit just begun has this NAL unit first, not an access unit
    // delimiter.
    virtual void missingDelimiter(int /*nalType*/) {}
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
    bool groupStart_ = false;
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

