/*
 * Splits an H.264 byte stream into access units and works out picture durations and display order
 * for an AccessUnitSink. feed() finds the start codes; nalStart() first finishes the previous NAL
 * unit, then nalHeaderKnown() decides from the type whether an access unit begins and how many
 * bytes to capture. nalEnd() strips the escape bytes and passes the capture to the parameter set
 * or slice reader. Slices look up stored parameter sets by id, so an order count comes out only
 * after those sets and an IDR picture were read. finish() must follow the last feed().
 */
#include "check/avc_units.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Exp-Golomb and fixed-width reads that stop at the end: a read beyond it
// yields 0 and marks the reader bad, so damaged bytes never run away.
class Bits {
public:
    // Keeps a reference, so the vector must outlive the reader.
    explicit Bits(const std::vector<std::uint8_t>& b) : b_(b) {}
    bool bad() const { return bad_; }
    // Reads the most significant bit first; n may be at most 32. The bad mark is never cleared, so
    // a caller can read a run of fields and check bad() once before using them.
    std::uint32_t u(int n)
    {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            if (pos_ >= b_.size() * 8) {
                bad_ = true;
                return 0;
            }
            v = (v << 1) | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return v;
    }
    // Counts leading zeros, then reads as many bits after the 1: 00101 has two zeros and the
    // suffix 01, so the value is 3 + 1 = 4. Past the end u(1) keeps giving 0, and the bad_ test is
    // what ends the loop there. The limit of 32 keeps the shift and the suffix read in range.
    std::uint64_t ue()
    {
        int zeros = 0;
        while (u(1) == 0) {
            if (bad_ || ++zeros > 32) {
                bad_ = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : ((std::uint64_t{1} << zeros) - 1 + u(zeros));
    }
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
    std::int64_t se()
    {
        const std::uint64_t k = ue();
        return (k & 1) ? static_cast<std::int64_t>((k + 1) / 2) : -static_cast<std::int64_t>(k / 2);
    }

private:
    const std::vector<std::uint8_t>& b_;
    std::size_t pos_ = 0;
    bool bad_ = false;
};

// The NAL unit's payload without its emulation_prevention_three_bytes.
std::vector<std::uint8_t> unescape(const std::vector<std::uint8_t>& raw)
{
    std::vector<std::uint8_t> out;
    out.reserve(raw.size());
    int zeros = 0;
    for (const std::uint8_t b : raw) {
        // The count restarts after a dropped byte, so 00 00 03 00 00 03 loses both of its 03
        // bytes.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// Profiles whose sequence parameter set carries chroma format, bit depth and scaling list fields.
// readSps() must know this, or it would read every later field from the wrong bit.
bool highProfile(int p)
{
    return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 ||
           p == 118 || p == 128 || p == 138 || p == 139 || p == 134 || p == 135;
}

}  // namespace

// The factor turns table units into bits: profile 100 at level 40 allows 20000 * 1500 = 30,000,000
// bit/s. An unknown level leaves both maxima at 0, and an unlisted profile keeps the default
// factor of 1200.
AvcLevelLimits avcLevelLimits(int profile, int level)
{
    struct Entry {
        int level;
        double maxBr, maxCpb;
    };
    // H.264 Table A-1; level 1b is given as 9.
    static constexpr Entry kTable[] = {
        {10, 64, 175},          {9, 128, 350},          {11, 192, 500},
        {12, 384, 1000},        {13, 768, 2000},        {20, 2000, 2000},
        {21, 4000, 4000},       {22, 4000, 4000},       {30, 10000, 10000},
        {31, 14000, 14000},     {32, 20000, 20000},     {40, 20000, 25000},
        {41, 50000, 62500},     {42, 50000, 62500},     {50, 135000, 135000},
        {51, 240000, 240000},   {52, 240000, 240000},   {60, 240000, 240000},
        {61, 480000, 480000},   {62, 800000, 800000},
    };
    AvcLevelLimits limits;
    // Table A-2: the NAL factor of the profile.
    if (profile == 100)
        limits.nalFactor = 1500.0;
    else if (profile == 110)
        limits.nalFactor = 3600.0;
    else if (profile == 122 || profile == 244 || profile == 44)
        limits.nalFactor = 4800.0;
    for (const Entry& e : kTable)
        if (e.level == level) {
            limits.maxBr = e.maxBr;
            limits.maxCpb = e.maxCpb;
        }
    return limits;
}

// nalType_ must already be that of the NAL unit opening the access unit, because
// missingDelimiter() reports it. The duration is a default until readSlice() sets the picture's
// own.
void AvcAuParser::boundary(std::int64_t at, bool delimiter)
{
    if (started_)
        sink_.endUnit(at, duration_);
    started_ = true;
    picture_ = false;
    duration_ = info_.framePeriod;
    sink_.beginUnit(at);
    sink_.stampPoint(at);
    if (!delimiter)
        sink_.missingDelimiter(nalType_);
}

void AvcAuParser::nalStart(std::int64_t at)
{
    // Must come first: the previous slice may still set the duration and display order of the
    // access unit that the new NAL unit is about to close, and the resets below discard its bytes.
    nalEnd();
    inNal_ = true;
    nalAt_ = at;
    headerHave_ = 0;
    capture_.clear();
    captureLimit_ = 0;
    parsePicture_ = false;
}

// Where an access unit begins (H.264 7.4.1.2.3): at a delimiter, at a
// parameter set or SEI after the picture, or at the first slice of the next
// primary picture, which this reader knows by first_mb_in_slice 0.
void AvcAuParser::nalHeaderKnown(std::int64_t at)
{
    const int t = nalType_;
    if (t == 9) {
        boundary(at, true);
    } else if (t == 6 || t == 7 || t == 8 || (t >= 14 && t <= 18)) {
        if (!started_ || picture_)
            boundary(at, false);
    } else if (t == 1 || t == 5) {
        // first_mb_in_slice 0 is coded as the single bit 1, so the top bit of the first payload
        // byte is enough. The second field of a pair starts at 0 too and so gets an access unit of
        // its own.
        const bool firstSlice = !capture_.empty() && (capture_[0] & 0x80);
        if (firstSlice) {
            if (!started_ || picture_)
                boundary(at, false);
            picture_ = true;
            parsePicture_ = true;
        }
    }
    // These are upper bounds, as the fields wanted from a slice stand at its start. A limit of 0
    // lets feed() skip the payload.
    captureLimit_ = t == 7 ? 1024 : t == 8 ? 16 : parsePicture_ ? 64 : 0;
}

void AvcAuParser::nalEnd()
{
    if (!inNal_ || headerHave_ == 0)
        return;
    inNal_ = false;
    if (capture_.empty())
        return;
    const std::vector<std::uint8_t> rbsp = unescape(capture_);
    if (nalType_ == 7)
        readSps(rbsp);
    else if (nalType_ == 8)
        readPps(rbsp);
    else if (parsePicture_)
        readSlice(rbsp);
}

// Builds the set in a local and stores it only if everything up to the cropping offsets was
// readable, so a damaged set leaves the one already held under its id untouched. Many fields are
// read just to move the position, so none of these reads can be dropped or reordered.
void AvcAuParser::readSps(const std::vector<std::uint8_t>& rbsp)
{
    Bits r(rbsp);
    const int profile = static_cast<int>(r.u(8));
    const int constraints = static_cast<int>(r.u(8));
    int level = static_cast<int>(r.u(8));
    const std::uint64_t id = r.ue();
    if (r.bad() || id > 31)
        return;
    // These three profiles signal level 1b as level 11 with constraint_set3_flag; 9 is the value
    // avcLevelLimits() lists it under.
    if (level == 11 && (constraints & 0x10) && (profile == 66 || profile == 77 || profile == 88))
        level = 9;  // level 1b
    Sps s;
    if (highProfile(profile)) {
        const std::uint64_t chroma = r.ue();
        if (chroma == 3)
            s.separateColourPlane = r.u(1);
        r.ue();    // bit_depth_luma_minus8
        r.ue();    // bit_depth_chroma_minus8
        r.u(1);    // qpprime_y_zero_transform_bypass_flag
        if (r.u(1)) {  // seq_scaling_matrix_present_flag
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists && !r.bad(); ++i) {
                if (!r.u(1))
                    continue;
                // The lists are not kept, but must be walked to find where they end. Once next is
                // 0, the list holds no more deltas. Adding 256 before the second remainder brings
                // negative sums into range: 8 - 10 gives 254.
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && !r.bad(); ++j) {
                    if (next != 0)
                        next = static_cast<int>(((last + r.se()) % 256 + 256) % 256);
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    const std::uint64_t frameNumBits = r.ue() + 4;
    s.pocType = static_cast<int>(r.ue());
    // readSlice() uses these widths as bit counts and shifts, so values above 16 reject the set.
    if (frameNumBits > 16 || s.pocType > 2)
        return;
    s.log2MaxFrameNum = static_cast<int>(frameNumBits);
    if (s.pocType == 0) {
        const std::uint64_t lsbBits = r.ue() + 4;
        if (lsbBits > 16)
            return;
        s.log2MaxPocLsb = static_cast<int>(lsbBits);
    } else if (s.pocType == 1) {
        s.deltaAlwaysZero = r.u(1);
        s.offsetNonRef = static_cast<int>(r.se());
        s.offsetTopToBottom = static_cast<int>(r.se());
        const std::uint64_t cycle = r.ue();
        if (cycle > 255)
            return;
        for (std::uint64_t i = 0; i < cycle && !r.bad(); ++i)
            s.refOffsets.push_back(static_cast<int>(r.se()));
    }
    r.ue();  // max_num_ref_frames
    r.u(1);  // gaps_in_frame_num_value_allowed_flag
    r.ue();  // pic_width_in_mbs_minus1
    r.ue();  // pic_height_in_map_units_minus1
    s.frameMbsOnly = r.u(1);
    if (!s.frameMbsOnly)
        r.u(1);  // mb_adaptive_frame_field_flag
    r.u(1);      // direct_8x8_inference_flag
    if (r.u(1))  // frame_cropping_flag
        for (int k = 0; k < 4; ++k)
            r.ue();
    if (r.bad())
        return;
    // The set counts as usable from here on, even if the optional VUI is cut short; timing or HRD
    // values that could not be read keep their defaults.
    s.valid = true;
    double bitRate = 0.0, cpbBits = 0.0;
    if (r.u(1)) {  // vui_parameters_present_flag
        // The short circuit matters: the ratio byte is present only when its flag is 1.
        if (r.u(1) && r.u(8) == 255)  // aspect_ratio_info: Extended_SAR
            r.u(32);
        if (r.u(1))  // overscan_info_present_flag
            r.u(1);
        if (r.u(1)) {  // video_signal_type_present_flag
            r.u(4);
            if (r.u(1))
                r.u(24);
        }
        if (r.u(1)) {  // chroma_loc_info_present_flag
            r.ue();
            r.ue();
        }
        if (r.u(1)) {  // timing_info_present_flag
            // A tick counts as one field: 1001 / 60000 gives 0.01668 s, and a frame lasts two of
            // them.
            const double tick = r.u(32);
            const double scale = r.u(32);
            r.u(1);
            if (!r.bad() && tick > 0.0 && scale > 0.0)
                s.fieldPeriod = tick / scale;
        }
        if (r.u(1)) {  // nal_hrd_parameters_present_flag: its first schedule
            r.ue();    // cpb_cnt_minus1
            const int rateScale = static_cast<int>(r.u(4));
            const int sizeScale = static_cast<int>(r.u(4));
            const double rate = static_cast<double>(r.ue()) + 1.0;
            const double size = static_cast<double>(r.ue()) + 1.0;
            if (!r.bad()) {
                // The scales are powers of two on top of 64 bit/s and 16 bits: a rate of 312500
                // with scale 0 is 20,000,000 bit/s.
                bitRate = std::ldexp(rate, 6 + rateScale);
                cpbBits = std::ldexp(size, 4 + sizeScale);
            }
        }
    }
    sps_[id] = s;
    // info_ describes the first set alone; later ones still go into sps_ for the slices that refer
    // to them.
    if (!info_.sequence) {
        info_.sequence = true;
        info_.profile = profile;
        info_.level = level;
        info_.hrdBitRate = bitRate;
        info_.hrdCpbBits = cpbBits;
        info_.framePeriod = 2.0 * s.fieldPeriod;
    }
}

// The sequence parameter set named here need not have arrived yet: readSlice() checks it when a
// slice uses the pair.
void AvcAuParser::readPps(const std::vector<std::uint8_t>& rbsp)
{
    Bits r(rbsp);
    const std::uint64_t id = r.ue();
    const std::uint64_t sps = r.ue();
    r.u(1);  // entropy_coding_mode_flag
    const bool bottom = r.u(1);
    if (r.bad() || id > 255 || sps > 31)
        return;
    pps_[id] = {static_cast<int>(sps), bottom};
}

// The picture order count of H.264 8.2.1 for the three types, from the first
// slice header. memory_management_control_operation 5 is not followed.
void AvcAuParser::readSlice(const std::vector<std::uint8_t>& rbsp)
{
    Bits r(rbsp);
    r.ue();  // first_mb_in_slice
    r.ue();  // slice_type
    const std::uint64_t ppsId = r.ue();
    if (r.bad() || ppsId > 255 || pps_[ppsId].sps < 0)
        return;
    // The layout of the rest of the slice header depends on these two sets, so nothing beyond the
    // id can be read without them.
    const Pps& p = pps_[ppsId];
    const Sps& s = sps_[p.sps];
    if (!s.valid)
        return;
    if (s.separateColourPlane)
        r.u(2);
    const int frameNum = static_cast<int>(r.u(s.log2MaxFrameNum));
    bool field = false, bottomField = false;
    if (!s.frameMbsOnly) {
        field = r.u(1);
        if (field)
            bottomField = r.u(1);
    }
    const bool idr = nalType_ == 5;
    if (idr)
        r.ue();  // idr_pic_id
    int lsb = 0;
    std::int64_t deltaBottom = 0, delta0 = 0, delta1 = 0;
    if (s.pocType == 0) {
        lsb = static_cast<int>(r.u(s.log2MaxPocLsb));
        if (p.bottomPocPresent && !field)
            deltaBottom = r.se();
    } else if (s.pocType == 1 && !s.deltaAlwaysZero) {
        delta0 = r.se();
        if (p.bottomPocPresent && !field)
            delta1 = r.se();
    }
    if (r.bad())
        return;
    // Set before the IDR test, so pictures ahead of the first IDR get their own duration even
    // though they report no display order.
    duration_ = field ? s.fieldPeriod : 2.0 * s.fieldPeriod;
    if (!idr && !anyIdr_)
        return;  // no sequence start yet: the counts mean nothing
    anyIdr_ = true;
    std::int64_t top = 0, bottom = 0;
    if (s.pocType == 0) {
        if (idr)
            prevPocMsb_ = prevPocLsb_ = 0;
        // The stream sends only the low bits, so a jump of about half the range means a wrap. With
        // 16 values, going from 14 to 2 raises msb from 0 to 16 and gives 18; going from 2 back to
        // 14 lowers it to 0 again and gives 14.
        const int maxLsb = 1 << s.log2MaxPocLsb;
        int msb = prevPocMsb_;
        if (lsb < prevPocLsb_ && prevPocLsb_ - lsb >= maxLsb / 2)
            msb += maxLsb;
        else if (lsb > prevPocLsb_ && lsb - prevPocLsb_ > maxLsb / 2)
            msb -= maxLsb;
        top = msb + lsb;
        bottom = field ? top : top + deltaBottom;
        // Only reference pictures move the base, so later counts do not depend on non-reference
        // pictures in between.
        if (refIdc_ != 0) {
            prevPocMsb_ = msb;
            prevPocLsb_ = lsb;
        }
    } else {
        std::int64_t offset = 0;
        // A frame_num lower than the one before has wrapped: with 4 bits, 15 followed by 0 adds
        // 16. An IDR picture restarts the offset at 0.
        if (!idr) {
            offset = prevFrameNumOffset_;
            if (prevFrameNum_ > frameNum)
                offset += std::int64_t{1} << s.log2MaxFrameNum;
        }
        prevFrameNum_ = frameNum;
        prevFrameNumOffset_ = offset;
        if (s.pocType == 2) {
            // With offset 16 and frame_num 3, a reference picture gets 38 and a non-reference one
            // 37, so display follows decoding order.
            top = idr ? 0 : 2 * (offset + frameNum) - (refIdc_ == 0 ? 1 : 0);
            bottom = top;
        } else {
            const std::int64_t cycle = static_cast<std::int64_t>(s.refOffsets.size());
            std::int64_t abs = cycle != 0 ? offset + frameNum : 0;
            if (refIdc_ == 0 && abs > 0)
                --abs;
            std::int64_t expected = 0;
            // abs is above 0 only when cycle is not 0, so the divisions are defined. With offsets
            // {2, 4} and abs 5, two whole cycles give 12 and the first entry of the next brings
            // 14.
            if (abs > 0) {
                std::int64_t perCycle = 0;
                for (const int o : s.refOffsets)
                    perCycle += o;
                expected = (abs - 1) / cycle * perCycle;
                for (std::int64_t i = 0; i <= (abs - 1) % cycle; ++i)
                    expected += s.refOffsets[static_cast<std::size_t>(i)];
            }
            if (refIdc_ == 0)
                expected += s.offsetNonRef;
            top = expected + delta0;
            bottom = field ? expected + s.offsetTopToBottom + delta0
                           : top + s.offsetTopToBottom + delta1;
        }
    }
    // A frame is placed by its earlier field, a single field by its own count.
    const std::int64_t poc = !field ? std::min(top, bottom) : bottomField ? bottom : top;
    sink_.displayOrder(poc, idr);
}

void AvcAuParser::feed(const std::uint8_t* data, std::size_t n)
{
    dataEnd_ = afterLastNonZero(data, n, offset_, dataEnd_);
    const std::int64_t base = offset_;
    std::size_t i = 0;
    while (i < n) {
        // Inside a NAL unit's data only a 0x01 byte can end a start code
        // prefix: the bytes before the next one are passed over.
        const bool reading = inNal_ && (headerHave_ < 2 || capture_.size() < captureLimit_);
        if (!reading) {
            const auto* found = static_cast<const std::uint8_t*>(std::memchr(data + i, 1, n - i));
            const std::size_t j = found ? static_cast<std::size_t>(found - data) : n;
            // Three bytes before the 0x01 are enough to show a prefix and a zero_byte ahead of it.
            // When fewer are passed over, all are shifted in, and what shift_ held before, perhaps
            // from the previous call, still counts.
            const std::size_t from = j >= i + 3 ? j - 3 : i;
            for (std::size_t k = from; k < j; ++k)
                shift_ = (shift_ << 8) | data[k];
            i = j;
            if (i >= n)
                break;
        }
        const std::uint8_t byte = data[i];
        const std::int64_t at = base + static_cast<std::int64_t>(i);
        if (inNal_) {
            if (headerHave_ == 0) {
                nalType_ = byte & 0x1F;
                refIdc_ = (byte >> 5) & 3;
                headerHave_ = 1;
                // A slice waits for its first payload byte, which tells whether it begins a
                // picture; for other types the header byte is enough.
                if (nalType_ != 1 && nalType_ != 5) {
                    headerHave_ = 2;
                    nalHeaderKnown(nalAt_);
                }
            } else {
                // A NAL unit shorter than its limit also captures the zeros and the 0x01 of the
                // next start code, which is recognised only after the byte is stored. The readers
                // parse from the front.
                if (headerHave_ < 2 || capture_.size() < captureLimit_)
                    capture_.push_back(byte);
                if (headerHave_ == 1) {
                    headerHave_ = 2;
                    nalHeaderKnown(nalAt_);
                }
            }
        }
        shift_ = (shift_ << 8) | byte;
        // A zero_byte before the prefix belongs to the NAL unit that follows.
        if ((shift_ & 0xFFFFFFu) == 0x000001u)
            nalStart(at - ((shift_ >> 24) == 0 && at >= 3 ? 3 : 2));
        ++i;
    }
    offset_ = base + static_cast<std::int64_t>(n);
}

void AvcAuParser::finish()
{
    // No start code follows to trigger this, and the last slice may still supply the duration that
    // endUnit() reports.
    nalEnd();
    if (started_ && picture_)
        sink_.endUnit(dataEnd_, duration_);
    started_ = false;
}
