// The check's own reader of an H.264 byte stream: it finds each access unit
// and whether a delimiter begins it, reads from the sequence parameter sets
// what the decoder model needs (profile, level, timing, the first schedule of
// the NAL HRD) and from each picture's first slice header its picture order
// count, so that PTS can be held to the display order. Every read is bounded:
// damaged parameter sets or slices leave the values unknown.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/access_units.h"

struct AvcInfo {
    bool sequence = false;   // a sequence parameter set was read
    int profile = 0;         // profile_idc
    int level = 0;           // level_idc; 9 for level 1b
    double hrdBitRate = 0.0; // bit/s of SchedSelIdx 0 of the NAL HRD; 0 without one
    double hrdCpbBits = 0.0;
    double framePeriod = 0.04;  // seconds, from the VUI timing where present
};

// The limits of H.264 Tables for the level: MaxBR and MaxCPB in
// their table units (1000 bits/s, 1000 bits) and cpbBrNalFactor of the
// profile. maxBr is 0 for an unknown level.
struct AvcLevelLimits {
    double maxBr = 0.0;
    double maxCpb = 0.0;
    double nalFactor = 1200.0;
};
AvcLevelLimits avcLevelLimits(int profile, int level);

class AvcAuParser {
public:
    explicit AvcAuParser(AccessUnitSink& sink) : sink_(sink) {}
    void feed(const std::uint8_t* data, std::size_t n);
    void finish();
    const AvcInfo& info() const { return info_; }

private:
    struct Sps {
        bool valid = false;
        bool separateColourPlane = false;
        int log2MaxFrameNum = 4;
        int pocType = 0;
        int log2MaxPocLsb = 4;
        bool deltaAlwaysZero = false;
        int offsetNonRef = 0;
        int offsetTopToBottom = 0;
        std::vector<int> refOffsets;
        bool frameMbsOnly = true;
        double fieldPeriod = 0.02;
    };
    struct Pps {
        int sps = -1;
        bool bottomPocPresent = false;
    };
    void nalStart(std::int64_t at);
    void nalHeaderKnown(std::int64_t at);
    void nalEnd();
    void boundary(std::int64_t at, bool delimiter);
    void readSps(const std::vector<std::uint8_t>& rbsp);
    void readPps(const std::vector<std::uint8_t>& rbsp);
    void readSlice(const std::vector<std::uint8_t>& rbsp);

    AccessUnitSink& sink_;
    AvcInfo info_;
    std::array<Sps, 32> sps_{};
    std::array<Pps, 256> pps_{};
    std::int64_t offset_ = 0;
    std::int64_t dataEnd_ = 0;
    std::uint32_t shift_ = 0xFFFFFFFFu;
    // The NAL unit being read: its start code's offset, header and first bytes.
    bool inNal_ = false;
    std::int64_t nalAt_ = 0;
    int headerHave_ = 0;  // bytes of header and first payload byte seen
    int nalType_ = 0;
    int refIdc_ = 0;
    std::vector<std::uint8_t> capture_;
    std::size_t captureLimit_ = 0;
    // The access unit being read.
    bool started_ = false;
    bool picture_ = false;     // it has its primary picture's first slice
    bool parsePicture_ = false;  // the slice being captured begins that picture
    double duration_ = 0.0;
    // Picture order count state of the coded video sequence.
    int prevPocMsb_ = 0, prevPocLsb_ = 0;
    int prevFrameNum_ = 0;
    std::int64_t prevFrameNumOffset_ = 0;
    bool anyIdr_ = false;
};
