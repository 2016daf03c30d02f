// Readers of the H.264 headers, written after the syntax tables of ITU-T
// H.264 (7.3.2.1 sequence parameter set, E.1 VUI, 7.3.2.2 picture parameter
// set, 7.3.3 slice header, D.1 SEI payloads) and its picture order count
// process (8.2.1).
#include "streams/h264_syntax.h"

#include <algorithm>

namespace h264 {

namespace {

// Sizes beyond these are no stream any level allows (level 6.2 has 139264
// macroblocks per frame); a header claiming them is damaged.
constexpr std::uint32_t kMaxMbsPerDimension = 1024;

// Selects the profiles whose sequence parameter set carries chroma format, bit depth and scaling
// fields. The answer decides how parseSps lays out the bits: a profile wrongly left out or added
// would shift every field read after the level and id.
bool highProfile(int profileIdc)
{
    switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// False for a delta_scale outside -128 to 127: no stream has one.
bool skipScalingList(RbspReader& r, int size)
{
    // The list values are not kept, but they must still be tracked, because the number of codes in
    // the stream depends on them. Once next becomes 0 no more deltas are read and the remaining
    // entries repeat last. With last at 8, a first delta of -8 gives (8 - 8 + 256) % 256 = 0, so
    // the whole list takes just one code.
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !r.overrun(); ++j) {
        if (next != 0) {
            const std::int32_t delta = r.se();
            if (delta < -128 || delta > 127)
                return false;
            // Adding 256 keeps the left operand of % from going negative: last 8 and delta -128
            // give 136, where a plain C++ remainder would give -120.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// Reads one set of hypothetical decoder parameters and leaves the reader on the bit after it, so
// readVui can go on. False means a damaged count or too few bits, and parseSps then rejects the
// whole parameter set, including an h already marked present.
bool readHrd(RbspReader& r, Hrd& h)
{
    h.present = true;
    const std::uint32_t cpbCountMinus1 = r.ue();
    if (cpbCountMinus1 > 31)
        return false;
    h.cpbCount = static_cast<int>(cpbCountMinus1) + 1;
    const int bitRateScale = static_cast<int>(r.u(4));
    const int cpbSizeScale = static_cast<int>(r.u(4));
    for (int i = 0; i < h.cpbCount; ++i) {
        // Widening to 64 bits comes before the addition and the shift, since the shift reaches 21
        // places and would overflow 32 bits. A coded value of 15624 with scale 0 gives 15625 << 6
        // = 1000000 bits per second.
        const std::int64_t bitRate = (static_cast<std::int64_t>(r.ue()) + 1)
                                     << (6 + bitRateScale);
        const std::int64_t cpbSize = (static_cast<std::int64_t>(r.ue()) + 1)
                                     << (4 + cpbSizeScale);
        const bool cbr = r.flag();
        // Just the first schedule is kept, but the others have to be read through, as the field
        // lengths below come after the last of them.
        if (i == 0) {
            h.bitRate = bitRate;
            h.cpbSize = cpbSize;
            h.cbr = cbr;
        }
    }
    // These lengths set how many bits parseSei takes for each delay. Five bits plus one give 1 to
    // 32, so a delay field is never empty; the time offset length has no plus one and may be 0.
    h.initialCpbRemovalDelayLength = static_cast<int>(r.u(5)) + 1;
    h.cpbRemovalDelayLength = static_cast<int>(r.u(5)) + 1;
    h.dpbOutputDelayLength = static_cast<int>(r.u(5)) + 1;
    h.timeOffsetLength = static_cast<int>(r.u(5));
    return !r.overrun();
}

// Walks the optional display and timing fields in stream order. Most are read merely to reach the
// timing, the decoder buffer parameters and the reorder depth, so a skip of the wrong width would
// corrupt all three. False makes parseSps fail.
bool readVui(RbspReader& r, Sps& s)
{
    if (r.flag()) {  // aspect_ratio_info_present_flag
        // An extended ratio is followed by two 16-bit numbers, width and height, which the 32
        // skipped bits cover.
        if (r.u(8) == 255)  // Extended_SAR
            r.skipBits(32);
    }
    if (r.flag())  // overscan_info_present_flag
        r.skipBits(1);
    if (r.flag()) {  // video_signal_type_present_flag
        r.skipBits(4);
        if (r.flag())  // colour_description_present_flag
            r.skipBits(24);
    }
    if (r.flag()) {  // chroma_loc_info_present_flag
        r.ue();
        r.ue();
    }
    s.timingInfo = r.flag();
    if (s.timingInfo) {
        s.numUnitsInTick = r.u(32);
        s.timeScale = r.u(32);
        s.fixedFrameRate = r.flag();
        // A zero in either field would lead to a division by zero or a zero rate later, so the
        // timing is treated as absent. Parsing goes on, because the rest of the set is still
        // usable.
        if (s.numUnitsInTick == 0 || s.timeScale == 0)
            s.timingInfo = false;  // no rate can be taken from it
    }
    // The flag is read in either case and the parameters only when it is set; the order inside the
    // condition matters.
    if (r.flag() && !readHrd(r, s.nalHrd))
        return false;
    if (r.flag() && !readHrd(r, s.vclHrd))
        return false;
    // This bit is in the stream once if either parameter set is there, not once for each.
    if (s.nalHrd.present || s.vclHrd.present)
        r.skipBits(1);  // low_delay_hrd_flag
    s.picStructPresent = r.flag();
    s.bitstreamRestriction = r.flag();
    if (s.bitstreamRestriction) {
        r.skipBits(1);  // motion_vectors_over_pic_boundaries_flag
        r.ue();         // max_bytes_per_pic_denom
        r.ue();         // max_bits_per_mb_denom
        r.ue();         // log2_max_mv_length_horizontal
        r.ue();         // log2_max_mv_length_vertical
        // The cap of 16 is the largest number of frames a decoded picture buffer holds. It is
        // applied before the cast, so a huge damaged code cannot turn into a negative int.
        s.numReorderFrames = static_cast<int>(std::min<std::uint32_t>(r.ue(), 16));
        s.maxDecFrameBuffering = static_cast<int>(std::min<std::uint32_t>(r.ue(), 16));
    }
    return !r.overrun();
}

// Steps over the list changes so that the weight table and the marking commands after them can be
// reached. Each command other than 3 carries one value. The limit of 100 rounds and the overrun
// test end the loop on damaged data that never gives a 3.
void skipRefPicListModification(RbspReader& r)
{
    if (!r.flag())
        return;
    for (int i = 0; i < 100 && !r.overrun(); ++i) {
        const std::uint32_t idc = r.ue();
        if (idc == 3)
            return;
        r.ue();  // abs_diff_pic_num_minus1 or long_term_pic_num
    }
}

// l0 and l1 must be the active reference counts after any override in the slice header, as the
// table has one entry for each reference and nothing in it marks its end.
void skipPredWeightTable(RbspReader& r, const Sps& sps, int l0, int l1, bool bSlice)
{
    r.ue();  // luma_log2_weight_denom
    // Without chroma the stream has neither the chroma denominator nor the chroma flags, so
    // reading them would take bits of the next field.
    const bool chroma = sps.chromaArrayType() != 0;
    if (chroma)
        r.ue();
    for (int list = 0; list < (bSlice ? 2 : 1); ++list) {
        const int n = list == 0 ? l0 : l1;
        for (int i = 0; i < n && !r.overrun(); ++i) {
            if (r.flag()) {
                r.se();
                r.se();
            }
            if (chroma && r.flag()) {
                // Four codes: a weight and an offset for each of the two chroma components.
                for (int k = 0; k < 4; ++k)
                    r.se();
            }
        }
    }
}

}  // namespace

// Parses into a freshly reset s and sets valid as the last step, so a failure at any point leaves
// a record that parseSliceHeader refuses. A caller that must keep an earlier good set should parse
// into a temporary and copy on success.
bool parseSps(const std::uint8_t* rbsp, std::size_t size, Sps& s)
{
    s = Sps{};
    RbspReader r(rbsp, size);
    s.profileIdc = static_cast<int>(r.u(8));
    s.constraintFlags = static_cast<int>(r.u(8));
    s.levelIdc = static_cast<int>(r.u(8));
    const std::uint32_t id = r.ue();
    // The range is tested while the value is unsigned, because the id later serves as an index
    // into the table of sets.
    if (id >= kMaxSpsCount)
        return false;
    s.id = static_cast<int>(id);
    if (highProfile(s.profileIdc)) {
        const std::uint32_t chromaFormat = r.ue();
        if (chromaFormat > 3)
            return false;
        s.chromaFormatIdc = static_cast<int>(chromaFormat);
        if (s.chromaFormatIdc == 3)
            s.separateColourPlane = r.flag();
        const std::uint32_t luma = r.ue();
        const std::uint32_t chroma = r.ue();
        if (luma > 6 || chroma > 6)
            return false;
        s.bitDepthLuma = 8 + static_cast<int>(luma);
        s.bitDepthChroma = 8 + static_cast<int>(chroma);
        r.skipBits(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) {  // seq_scaling_matrix_present_flag
            // The first six lists are 4x4 with 16 entries and the others 8x8 with 64. Format 3 has
            // full-size chroma and so has 8x8 lists for chroma too, 12 in all instead of 8.
            const int lists = s.chromaFormatIdc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (r.flag() && !skipScalingList(r, i < 6 ? 16 : 64))
                    return false;
        }
    }
    const std::uint32_t log2FrameNum = r.ue();
    // The field is coded less 4, so 0 to 12 means a frame number of 4 to 16 bits. parseSliceHeader
    // reads that many bits and PocState::next wraps at that power of two.
    if (log2FrameNum > 12)
        return false;
    s.log2MaxFrameNum = static_cast<int>(log2FrameNum) + 4;
    const std::uint32_t pocType = r.ue();
    if (pocType > 2)
        return false;
    s.pocType = static_cast<int>(pocType);
    // Type 2 has no fields of its own here, since its order count follows from the frame number
    // alone.
    if (s.pocType == 0) {
        const std::uint32_t log2Lsb = r.ue();
        if (log2Lsb > 12)
            return false;
        s.log2MaxPocLsb = static_cast<int>(log2Lsb) + 4;
    } else if (s.pocType == 1) {
        s.deltaPicOrderAlwaysZero = r.flag();
        s.offsetForNonRefPic = r.se();
        s.offsetForTopToBottomField = r.se();
        const std::uint32_t cycle = r.ue();
        // Checked before the loop, which writes one array element per round.
        if (cycle > 255)
            return false;
        s.numRefFramesInPocCycle = static_cast<int>(cycle);
        for (int i = 0; i < s.numRefFramesInPocCycle; ++i)
            s.offsetForRefFrame[static_cast<std::size_t>(i)] = r.se();
    }
    s.maxNumRefFrames = static_cast<int>(r.ue());
    r.skipBits(1);  // gaps_in_frame_num_value_allowed_flag
    const std::uint32_t width = r.ue() + 1;
    const std::uint32_t height = r.ue() + 1;
    // 1024 macroblocks of 16 samples allow up to 16384 luma samples each way. The height counts
    // map units, which span two macroblock rows when the stream may contain fields.
    if (width > kMaxMbsPerDimension || height > kMaxMbsPerDimension)
        return false;
    s.widthInMbs = static_cast<int>(width);
    s.heightInMapUnits = static_cast<int>(height);
    s.frameMbsOnly = r.flag();
    if (!s.frameMbsOnly)
        s.mbAdaptiveFrameField = r.flag();
    r.skipBits(1);  // direct_8x8_inference_flag
    if (r.flag()) {  // frame_cropping_flag
        s.cropLeft = r.ue();
        s.cropRight = r.ue();
        s.cropTop = r.ue();
        s.cropBottom = r.ue();
    }
    if (r.flag() && !readVui(r, s))
        return false;
    // The reader is tested once here rather than after each field, so values taken past the end
    // are discarded together with the set.
    if (r.overrun())
        return false;
    s.valid = true;
    return true;
}

// Stops after the redundant picture flag, the last field parseSliceHeader needs; the optional tail
// goes unread, so no sequence set is required here. The sequence set id is checked for range but
// not for presence, which lets a picture set arrive before the set it names.
bool parsePps(const std::uint8_t* rbsp, std::size_t size, Pps& p)
{
    p = Pps{};
    RbspReader r(rbsp, size);
    const std::uint32_t id = r.ue();
    const std::uint32_t spsId = r.ue();
    if (id >= kMaxPpsCount || spsId >= kMaxSpsCount)
        return false;
    p.id = static_cast<int>(id);
    p.spsId = static_cast<int>(spsId);
    p.entropyCodingMode = r.flag();
    p.bottomFieldPicOrderInFramePresent = r.flag();
    const std::uint32_t groups = r.ue() + 1;
    if (groups > 8)
        return false;
    // Only more than one slice group brings a map description, and its layout depends on the type.
    // Type 1 has no fields, so no branch handles it.
    if (groups > 1) {
        const std::uint32_t mapType = r.ue();
        if (mapType == 0) {
            for (std::uint32_t i = 0; i < groups; ++i)
                r.ue();  // run_length_minus1
        } else if (mapType == 2) {
            // One rectangle fewer than there are groups: the last group takes whatever the
            // rectangles leave.
            for (std::uint32_t i = 0; i + 1 < groups; ++i) {
                r.ue();  // top_left
                r.ue();  // bottom_right
            }
        } else if (mapType >= 3 && mapType <= 5) {
            r.skipBits(1);
            r.ue();
        } else if (mapType == 6) {
            const std::uint32_t units = r.ue() + 1;
            if (units > kMaxMbsPerDimension * kMaxMbsPerDimension)
                return false;
            int bits = 0;
            // Finds the width of one group number, the smallest bits with 2^bits >= groups. For 5
            // groups it passes 1, 2 and 4 and stops at 8, giving 3 bits.
            while ((1u << bits) < groups)
                ++bits;
            r.skipBits(static_cast<std::size_t>(units) * static_cast<std::size_t>(bits));
        } else if (mapType > 6) {
            return false;
        }
    }
    // These defaults hold for each slice that does not override them, and they size the weight
    // table that parseSliceHeader skips.
    const std::uint32_t l0 = r.ue() + 1;
    const std::uint32_t l1 = r.ue() + 1;
    if (l0 > 32 || l1 > 32)
        return false;
    p.numRefIdxL0DefaultActive = static_cast<int>(l0);
    p.numRefIdxL1DefaultActive = static_cast<int>(l1);
    p.weightedPred = r.flag();
    p.weightedBipredIdc = static_cast<int>(r.u(2));
    r.se();  // pic_init_qp_minus26
    r.se();  // pic_init_qs_minus26
    r.se();  // chroma_qp_index_offset
    r.skipBits(2);  // deblocking_filter_control_present_flag, constrained_intra_pred_flag
    p.redundantPicCntPresent = r.flag();
    if (r.overrun())
        return false;
    p.valid = true;
    return true;
}

// Works in two stages. Up to the overrun test every field is required, and a failure returns
// false. After it, a short buffer still returns true and markingRead tells whether the reference
// marking was reached. Both parameter sets must already be in the tables, because they fix field
// widths and which fields exist.
bool parseSliceHeader(const std::uint8_t* rbsp, std::size_t size, int nalHeader,
                      const std::array<Sps, kMaxSpsCount>& spsTable,
                      const std::array<Pps, kMaxPpsCount>& ppsTable, SliceHeader& h)
{
    h = SliceHeader{};
    h.nalType = nalType(static_cast<std::uint8_t>(nalHeader));
    h.nalRefIdc = nalRefIdc(static_cast<std::uint8_t>(nalHeader));
    h.idr = h.nalType == kSliceIdr;
    RbspReader r(rbsp, size);
    h.firstMb = static_cast<int>(std::min<std::uint32_t>(r.ue(), 1u << 20));
    const std::uint32_t type = r.ue();
    if (type > 9)
        return false;
    h.sliceType = static_cast<int>(type % 5);
    const std::uint32_t ppsId = r.ue();
    if (ppsId >= kMaxPpsCount || !ppsTable[ppsId].valid)
        return false;
    h.ppsId = static_cast<int>(ppsId);
    const Pps& pps = ppsTable[ppsId];
    const Sps& sps = spsTable[static_cast<std::size_t>(pps.spsId)];
    if (!sps.valid)
        return false;
    // With separately coded colour planes a two-bit plane number comes before the frame number.
    if (sps.separateColourPlane)
        r.skipBits(2);
    h.frameNum = static_cast<int>(r.u(sps.log2MaxFrameNum));
    if (!sps.frameMbsOnly) {
        h.fieldPic = r.flag();
        if (h.fieldPic)
            h.bottomField = r.flag();
    }
    if (h.idr)
        h.idrPicId = static_cast<int>(std::min<std::uint32_t>(r.ue(), 65535));
    if (sps.pocType == 0) {
        h.pocLsb = static_cast<int>(r.u(sps.log2MaxPocLsb));
        // A single field has no second field to place, so the bottom delta is in the stream for
        // frames alone.
        if (pps.bottomFieldPicOrderInFramePresent && !h.fieldPic)
            h.deltaPocBottom = r.se();
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        h.deltaPoc[0] = r.se();
        if (pps.bottomFieldPicOrderInFramePresent && !h.fieldPic)
            h.deltaPoc[1] = r.se();
    }
    if (pps.redundantPicCntPresent)
        h.redundantPicCnt = static_cast<int>(std::min<std::uint32_t>(r.ue(), 127));
    if (r.overrun())
        return false;

    // What follows matters only for a reset of the order count (a
    // memory_management_control_operation 5); a header cut short keeps the
    // fields read so far.
    const bool bSlice = h.sliceType == kSliceB;
    const bool pSlice = h.sliceType == kSliceP || h.sliceType == kSliceSP;
    if (bSlice)
        r.skipBits(1);  // direct_spatial_mv_pred_flag
    // Starts from the picture set's defaults; an override replaces them for this slice, and the
    // second count is coded only for B slices.
    int l0 = pps.numRefIdxL0DefaultActive;
    int l1 = pps.numRefIdxL1DefaultActive;
    if (pSlice || bSlice) {
        if (r.flag()) {  // num_ref_idx_active_override_flag
            l0 = static_cast<int>(std::min<std::uint32_t>(r.ue() + 1, 32));
            if (bSlice)
                l1 = static_cast<int>(std::min<std::uint32_t>(r.ue() + 1, 32));
        }
    }
    if (h.sliceType != kSliceI && h.sliceType != kSliceSI) {
        skipRefPicListModification(r);
        if (bSlice)
            skipRefPicListModification(r);
    }
    // A B slice has a table only for mode 1, explicit weights. In mode 2 the decoder derives the
    // weights, so nothing is in the stream.
    if ((pps.weightedPred && pSlice) || (pps.weightedBipredIdc == 1 && bSlice))
        skipPredWeightTable(r, sps, l0, l1, bSlice);
    if (h.nalRefIdc != 0) {
        if (h.idr) {
            r.skipBits(2);  // no_output_of_prior_pics_flag, long_term_reference_flag
        } else if (r.flag()) {  // adaptive_ref_pic_marking_mode_flag
            // Each command is followed by its own number of values: 3 takes two, 5 takes none, and
            // the others take one. Missing a value would make the next one look like a command and
            // could fake a reset. The limit of 66 bounds the loop on damaged data.
            for (int i = 0; i < 66 && !r.overrun(); ++i) {
                const std::uint32_t op = r.ue();
                if (op == 0)
                    break;
                if (op == 5)
                    h.mmco5 = true;
                if (op == 1 || op == 3)
                    r.ue();
                if (op == 2)
                    r.ue();
                if (op == 3 || op == 6)
                    r.ue();
                if (op == 4)
                    r.ue();
            }
        }
    }
    // A reset found in a list that then ran out of bits is dropped, as it may have been read from
    // padding. Believing it would make PocState::next open a new period in the wrong place.
    h.markingRead = !r.overrun();
    if (!h.markingRead)
        h.mmco5 = false;
    return true;
}

// Compares a slice a already gathered with the next slice b, both under the same sps, and is true
// when they cannot be of one picture. The first macroblock number is not used, so lost or
// reordered slices do not split or join pictures.
bool firstSliceOfNewPicture(const SliceHeader& a, const SliceHeader& b, const Sps& sps)
{
    if (b.redundantPicCnt > 0)
        return false;  // a redundant picture belongs to the primary one before it
    if (a.frameNum != b.frameNum || a.ppsId != b.ppsId || a.fieldPic != b.fieldPic ||
        a.bottomField != b.bottomField)
        return true;
    // Only zero against non-zero counts here; two non-zero values may differ within one picture.
    if ((a.nalRefIdc == 0) != (b.nalRefIdc == 0))
        return true;
    if (sps.pocType == 0 && (a.pocLsb != b.pocLsb || a.deltaPocBottom != b.deltaPocBottom))
        return true;
    if (sps.pocType == 1 && (a.deltaPoc[0] != b.deltaPoc[0] || a.deltaPoc[1] != b.deltaPoc[1]))
        return true;
    if (a.idr != b.idr)
        return true;
    // Two IDR pictures in a row can agree in all the fields above, for instance frame number 0 and
    // order count 0, and then just this id separates them.
    return a.idr && b.idr && a.idrPicId != b.idrPicId;
}

// Walks the messages of one unit and adds what it finds to t without clearing it, so several units
// can fill one record. False means a message was cut; what was read before stays in t. The sps
// must be the one in force, since it gives the width of the delays.
bool parseSei(const std::uint8_t* rbsp, std::size_t size, const Sps& sps, SeiTiming& t)
{
    std::size_t at = 0;
    while (at < size) {
        if (at + 1 == size && rbsp[at] == 0x80)
            return true;  // rbsp_trailing_bits
        int type = 0;
        // Type and length are coded as a run of 0xFF bytes, each worth 255, plus a final smaller
        // byte: FF 05 means 260.
        while (at < size && rbsp[at] == 0xFF) {
            type += 255;
            ++at;
        }
        if (at >= size)
            return false;
        type += rbsp[at++];
        std::size_t length = 0;
        while (at < size && rbsp[at] == 0xFF) {
            length += 255;
            ++at;
        }
        if (at >= size)
            return false;
        length += rbsp[at++];
        // A message cut by the gatherer's capacity is read as far as it goes.
        const std::size_t avail = std::min(length, size - at);
        // The reader sees this message alone, so a damaged payload cannot run into the next one,
        // and the step to the next message relies on the stated length rather than on the bits
        // used.
        RbspReader r(rbsp + at, avail);
        if (type == 0) {  // buffering_period
            r.ue();  // seq_parameter_set_id
            const Hrd& hrd = sps.hrd();
            if (hrd.present) {
                // Takes the delay of the first schedule, the one readHrd keeps. The number is
                // stored even if the bits ran out, so bufferingPeriod has to be tested before it
                // is used.
                t.initialCpbRemovalDelay = r.u(hrd.initialCpbRemovalDelayLength);
                if (!r.overrun())
                    t.bufferingPeriod = true;
            }
        } else if (type == 1) {  // pic_timing
            // The delays precede the picture structure, so they must be consumed first. Whether
            // either is there is told by the sequence set, not by the message.
            if (sps.cpbDpbDelaysPresent()) {
                const Hrd& hrd = sps.hrd();
                t.cpbRemovalDelay = r.u(hrd.cpbRemovalDelayLength);
                t.dpbOutputDelay = r.u(hrd.dpbOutputDelayLength);
                t.delaysPresent = !r.overrun();
            }
            if (sps.picStructPresent) {
                const int ps = static_cast<int>(r.u(4));
                // Values 9 to 15 have no meaning, so they leave picStruct as it was and fieldCount
                // can fall back on the slice.
                if (!r.overrun() && ps <= 8)
                    t.picStruct = ps;
            }
            t.pictureTiming = !r.overrun();
        } else if (type == 6) {  // recovery_point
            r.ue();
            t.recoveryPoint = !r.overrun();
        }
        if (avail < length)
            return false;
        at += length;
    }
    return true;
}

// Gives the display time of a picture in fields. A frame that repeats its first field lasts 3,
// which is how 24 frames per second fill 60 fields. Without a known structure the slice decides: 1
// for a field, 2 for a frame.
int fieldCount(int picStruct, bool fieldPic)
{
    switch (picStruct) {
    case 1:
    case 2:
        return 1;
    case 0:
    case 3:
    case 4:
        return 2;
    case 5:
    case 6:
        return 3;
    case 7:
        return 4;  // frame doubling
    case 8:
        return 6;  // frame tripling
    default:
        return fieldPic ? 1 : 2;
    }
}

// Must be called once for each picture, in decoding order, because each call stores what the next
// one builds on; a repeated or left-out call can move later counts. Counts compare only within one
// period, and newPeriod tells the caller that a new one starts with this picture.
PocState::Result PocState::next(const SliceHeader& h, const Sps& sps)
{
    Result result;
    const std::int64_t maxFrameNum = std::int64_t{1} << sps.log2MaxFrameNum;
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    std::int64_t frameNumOffset = 0;
    if (sps.pocType == 0) {
        const std::int64_t maxLsb = std::int64_t{1} << sps.log2MaxPocLsb;
        std::int64_t prevMsb = prevPocMsb_;
        std::int64_t prevLsb = prevPocLsb_;
        if (h.idr) {
            prevMsb = 0;
            prevLsb = 0;
        } else if (prevRefMmco5_) {
            // After a reset the earlier counts no longer apply. The next picture builds on the top
            // count left relative to the reset, or on 0 if the reset came with a bottom field.
            prevMsb = 0;
            prevLsb = prevRefBottomField_ ? 0 : prevRefTopAfterReset_;
        }
        const std::int64_t lsb = h.pocLsb;
        std::int64_t msb = prevMsb;
        // The stream sends only the low bits, so a jump of half the range or more is taken as a
        // wrap. With maxLsb 16 and 14 before, a 2 is 12 lower, so msb grows by 16 and the count is
        // 18. The other branch undoes this for a picture shown before the wrap.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb = prevMsb + maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb = prevMsb - maxLsb;
        top = msb + lsb;
        bottom = h.fieldPic ? msb + lsb : top + h.deltaPocBottom;
        // Only reference pictures move the base, so losing or dropping a non-reference picture
        // does not disturb later counts.
        if (h.nalRefIdc != 0) {
            prevPocMsb_ = msb;
            prevPocLsb_ = lsb;
        }
    } else {
        // Types 1 and 2 count from the frame number, extended past its wrap. With 4 bits, 15
        // followed by 0 adds 16 to the offset. After a reset the offset starts again from 0.
        std::int64_t prevOffset = prevMmco5_ ? 0 : prevFrameNumOffset_;
        if (h.idr)
            frameNumOffset = 0;
        else if (prevFrameNum_ > h.frameNum)
            frameNumOffset = prevOffset + maxFrameNum;
        else
            frameNumOffset = prevOffset;
        if (sps.pocType == 1) {
            std::int64_t absFrameNum =
                sps.numRefFramesInPocCycle != 0 ? frameNumOffset + h.frameNum : 0;
            if (h.nalRefIdc == 0 && absFrameNum > 0)
                absFrameNum -= 1;
            std::int64_t expected = 0;
            if (absFrameNum > 0) {
                std::int64_t deltaPerCycle = 0;
                for (int i = 0; i < sps.numRefFramesInPocCycle; ++i)
                    deltaPerCycle += sps.offsetForRefFrame[static_cast<std::size_t>(i)];
                // A positive absFrameNum implies a non-empty cycle, so the division is defined.
                // With offsets 2 and 4 and absFrameNum 5 there are 2 full cycles and position 0,
                // giving 2 * 6 + 2 = 14.
                const std::int64_t cycles = (absFrameNum - 1) / sps.numRefFramesInPocCycle;
                const std::int64_t inCycle = (absFrameNum - 1) % sps.numRefFramesInPocCycle;
                expected = cycles * deltaPerCycle;
                for (std::int64_t i = 0; i <= inCycle; ++i)
                    expected += sps.offsetForRefFrame[static_cast<std::size_t>(i)];
            }
            if (h.nalRefIdc == 0)
                expected += sps.offsetForNonRefPic;
            if (!h.fieldPic) {
                top = expected + h.deltaPoc[0];
                bottom = top + sps.offsetForTopToBottomField + h.deltaPoc[1];
            } else {
                top = bottom = h.bottomField
                                   ? expected + sps.offsetForTopToBottomField + h.deltaPoc[0]
                                   : expected + h.deltaPoc[0];
            }
        } else {
            // Output order equals decoding order here. Frame number 3 gives 6 for a reference
            // picture and 5 for a non-reference one, which therefore sorts before the reference
            // picture sharing its number.
            std::int64_t temp = 0;
            if (!h.idr)
                temp = 2 * (frameNumOffset + h.frameNum) - (h.nalRefIdc == 0 ? 1 : 0);
            top = bottom = temp;
        }
        prevFrameNumOffset_ = frameNumOffset;
    }
    std::int64_t poc = h.fieldPic ? (h.bottomField ? bottom : top) : std::min(top, bottom);
    result.newPeriod = h.idr;
    if (h.mmco5) {
        // The picture's counts become relative to itself: it opens a new period at 0.
        const std::int64_t temp = poc;
        poc = 0;
        result.newPeriod = true;
        if (sps.pocType == 0 && h.nalRefIdc != 0) {
            // Taken relative to the picture's own count, which has just become 0: top 21 and
            // bottom 20 leave 1.
            prevRefTopAfterReset_ = h.fieldPic ? 0 : top - temp;
            prevRefBottomField_ = h.fieldPic && h.bottomField;
        }
    }
    // Two flags are needed: type 0 looks back to the last reference picture, so a non-reference
    // one must not clear it, while types 1 and 2 look at the picture just before.
    if (h.nalRefIdc != 0)
        prevRefMmco5_ = h.mmco5;
    prevMmco5_ = h.mmco5;
    prevFrameNum_ = h.mmco5 ? 0 : h.frameNum;
    result.poc = poc;
    return result;
}

// Gives the level's greatest bit rate and buffer size in units that still need the profile's
// factor from cpbBrNalFactor. Level 4.1 in High profile allows 50000 * 1500 = 75000000 bits per
// second. A level not listed gives a default record, which callers must tell from a real limit.
LevelLimits levelLimits(int levelIdc, bool constraintSet3)
{
    switch (levelIdc) {
    case 9:
        return {128, 350};  // level 1b
    case 10:
        return {64, 175};
    case 11:
        // Level code 11 stands for two levels: with the constraint flag set it is 1b, with the
        // lower limits also given for code 9.
        return constraintSet3 ? LevelLimits{128, 350} : LevelLimits{192, 500};
    case 12:
        return {384, 1000};
    case 13:
        return {768, 2000};
    case 20:
        return {2000, 2000};
    case 21:
    case 22:
        return {4000, 4000};
    case 30:
        return {10000, 10000};
    case 31:
        return {14000, 14000};
    case 32:
        return {20000, 20000};
    case 40:
        return {20000, 25000};
    case 41:
    case 42:
        return {50000, 62500};
    case 50:
        return {135000, 135000};
    case 51:
    case 52:
        return {240000, 240000};
    case 60:
        return {240000, 240000};
    case 61:
        return {480000, 480000};
    case 62:
        return {800000, 800000};
    default:
        return {};
    }
}

// The factor covers whole NAL units, headers included, so it suits limits on the byte stream
// rather than on the slice data alone. A profile not listed gets 1200, the lowest factor here.
int cpbBrNalFactor(int profileIdc)
{
    switch (profileIdc) {
    case 100:
        return 1500;  // High
    case 110:
        return 3600;  // High 10
    case 122:
    case 244:
    case 44:
        return 4800;  // High 4:2:2, High 4:4:4
    default:
        return 1200;  // Baseline, Main, Extended
    }
}

}  // namespace h264
