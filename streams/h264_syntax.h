// The H.264 header syntax that multiplexing needs: sequence and picture
// parameter sets, the slice header up to the picture order count fields and
// the reference marking, the SEI messages that carry timing and random
// access, the test for the first slice of a new primary coded picture, and
// the picture order count itself. Each reader takes an RBSP and reports a
// damaged or cut header by returning false.
#pragma once
#include <array>
#include <cstdint>

#include "streams/nal_units.h"

namespace h264 {

enum NalType : int {
    kSliceNonIdr = 1,
    kSlicePartitionA = 2,
    kSliceIdr = 5,
    kSei = 6,
    kSps = 7,
    kPps = 8,
    kAud = 9,
    kEndOfSequence = 10,
    kEndOfStream = 11,
    kFiller = 12,
};

inline int nalType(std::uint8_t header) { return header & 0x1F; }
inline int nalRefIdc(std::uint8_t header) { return (header >> 5) & 3; }

inline constexpr int kMaxSpsCount = 32;
inline constexpr int kMaxPpsCount = 256;

struct Hrd {
    bool present = false;
    std::int64_t bitRate = 0;  // bit/s of the first schedule
    std::int64_t cpbSize = 0;  // bits
    bool cbr = false;
    int cpbCount = 1;
    int initialCpbRemovalDelayLength = 24;
    int cpbRemovalDelayLength = 24;
    int dpbOutputDelayLength = 24;
    int timeOffsetLength = 24;
};

struct Sps {
    bool valid = false;
    int profileIdc = 0;
    int constraintFlags = 0;
    int levelIdc = 0;
    int id = 0;
    int chromaFormatIdc = 1;
    bool separateColourPlane = false;
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    int offsetForNonRefPic = 0;
    int offsetForTopToBottomField = 0;
    int numRefFramesInPocCycle = 0;
    std::array<int, 255> offsetForRefFrame{};
    int maxNumRefFrames = 0;
    int widthInMbs = 0;
    int heightInMapUnits = 0;
    bool frameMbsOnly = true;
    bool mbAdaptiveFrameField = false;
    // frame_crop_*_offset, in the crop units of the chroma format (the
    // multiplexer does not need them; the identification shows the display size)
    std::uint32_t cropLeft = 0;
    std::uint32_t cropRight = 0;
    std::uint32_t cropTop = 0;
    std::uint32_t cropBottom = 0;
    // VUI
    bool timingInfo = false;
    std::uint32_t numUnitsInTick = 0;
    std::uint32_t timeScale = 0;
    bool fixedFrameRate = false;
    Hrd nalHrd;
    Hrd vclHrd;
    bool picStructPresent = false;
    bool bitstreamRestriction = false;
    int numReorderFrames = -1;  // -1: not given
    int maxDecFrameBuffering = -1;

    int chromaArrayType() const { return separateColourPlane ? 0 : chromaFormatIdc; }
    bool cpbDpbDelaysPresent() const { return nalHrd.present || vclHrd.present; }
    // The HRD whose delays the SEI messages carry: the NAL one where both are present.
    const Hrd& hrd() const { return nalHrd.present ? nalHrd : vclHrd; }
    int frameHeightInMbs() const { return (frameMbsOnly ? 1 : 2) * heightInMapUnits; }
};

struct Pps {
    bool valid = false;
    int id = 0;
    int spsId = 0;
    bool entropyCodingMode = false;
    bool bottomFieldPicOrderInFramePresent = false;
    int numRefIdxL0DefaultActive = 1;
    int numRefIdxL1DefaultActive = 1;
    bool weightedPred = false;
    int weightedBipredIdc = 0;
    bool redundantPicCntPresent = false;
};

enum SliceKind : int { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

struct SliceHeader {
    int nalType = 0;
    int nalRefIdc = 0;
    int firstMb = 0;
    int sliceType = 0;  // 0..4 (the value mod 5)
    int ppsId = 0;
    int frameNum = 0;
    bool fieldPic = false;
    bool bottomField = false;
    bool idr = false;
    int idrPicId = 0;
    int pocLsb = 0;
    int deltaPocBottom = 0;
    std::array<int, 2> deltaPoc{};
    int redundantPicCnt = 0;
    bool mmco5 = false;          // memory_management_control_operation 5
    bool markingRead = false;    // the reference marking was within the bytes read
};

// Reads a sequence parameter set from its RBSP (the bytes after the NAL header).
bool parseSps(const std::uint8_t* rbsp, std::size_t size, Sps& out);
// Reads a picture parameter set as far as the slice header needs.
bool parsePps(const std::uint8_t* rbsp, std::size_t size, Pps& out);
// Reads the slice header with the parameter sets in force. A header cut before
// its reference marking still gives the fields before it (markingRead false).
bool parseSliceHeader(const std::uint8_t* rbsp, std::size_t size, int nalHeader,
                      const std::array<Sps, kMaxSpsCount>& spsTable,
                      const std::array<Pps, kMaxPpsCount>& ppsTable, SliceHeader& out);

// Whether slice b (read after slice a of the same access unit) begins a new
// primary coded picture.
bool firstSliceOfNewPicture(const SliceHeader& a, const SliceHeader& b, const Sps& sps);

struct SeiTiming {
    bool bufferingPeriod = false;
    std::uint32_t initialCpbRemovalDelay = 0;  // 90 kHz units
    bool pictureTiming = false;
    bool delaysPresent = false;
    std::uint32_t cpbRemovalDelay = 0;  // clock ticks
    std::uint32_t dpbOutputDelay = 0;
    int picStruct = -1;  // -1: not given
    bool recoveryPoint = false;
};

// Reads the messages of one SEI NAL unit into timing (which keeps what an
// earlier SEI unit of the same access unit gave). sps is the one in force.
bool parseSei(const std::uint8_t* rbsp, std::size_t size, const Sps& sps, SeiTiming& timing);

// Fields of display a picture covers: pic_struct's count where given, else two
// for a frame and one for a field.
int fieldCount(int picStruct, bool fieldPic);

// The picture order count process, kept across pictures.
class PocState {
public:
    // The picture's order count (the smaller of a frame's two) and whether it
    // opens a new period (an IDR picture or one after a reset to zero).
    struct Result {
        std::int64_t poc = 0;
        bool newPeriod = false;
    };
    Result next(const SliceHeader& h, const Sps& sps);
    void reset() { *this = PocState{}; }

private:
    std::int64_t prevPocMsb_ = 0;
    std::int64_t prevPocLsb_ = 0;
    std::int64_t prevFrameNumOffset_ = 0;
    int prevFrameNum_ = 0;
    bool prevMmco5_ = false;
    bool prevRefMmco5_ = false;
    bool prevRefBottomField_ = false;
    std::int64_t prevRefTopAfterReset_ = 0;
};

// Table A-1 of H.264 for a level: MaxBR in units of 1000 bit/s (of the VCL
// factor) and MaxCPB in units of 1000 bits; zeros for an unknown level.
struct LevelLimits {
    std::int64_t maxBr = 0;
    std::int64_t maxCpb = 0;
};
LevelLimits levelLimits(int levelIdc, bool constraintSet3);
// cpbBrNalFactor of Table A-2 for a profile.
int cpbBrNalFactor(int profileIdc);

}  // namespace h264
