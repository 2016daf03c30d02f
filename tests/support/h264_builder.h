// Builds H.264 byte streams for the tests, written from the syntax tables
// with a bit writer of the tests' own: parameter sets, slice headers whose
// slice data is filler, SEI and delimiters, each with emulation prevention
// and a start code. Only what the header readers look at is variable.
#pragma once
#include <cstdint>
#include <vector>

namespace testsupport {

class BitWriter {
public:
    std::vector<std::uint8_t> bytes;

    void u(int bits, std::uint64_t v)
    {
        for (int i = bits - 1; i >= 0; --i)
            bit(((v >> i) & 1) != 0);
    }
    void ue(std::uint64_t v)
    {
        const std::uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        u(len + 1, x);
    }
    void se(std::int64_t v) { ue(v > 0 ? 2 * static_cast<std::uint64_t>(v) - 1 : 2 * static_cast<std::uint64_t>(-v)); }
    void trailing()
    {
        bit(true);
        while (count_ % 8)
            bit(false);
    }

private:
    void bit(bool b)
    {
        if (count_ % 8 == 0)
            bytes.push_back(0);
        if (b)
            bytes.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    int count_ = 0;
};

struct SpsFields {
    int profile = 100;
    int level = 30;
    int widthMbs = 22;
    int heightMapUnits = 18;
    bool frameMbsOnly = true;
    int pocType = 0;
    int log2MaxFrameNum = 4;
    int log2MaxPocLsb = 6;
    bool timing = true;
    std::uint32_t numUnitsInTick = 1;
    std::uint32_t timeScale = 50;
    bool picStruct = false;
    int reorderFrames = -1;  // -1: no bitstream_restriction
    bool nalHrd = false;
    int hrdBitRateMinus1 = 1000000 / 64 - 1;  // scale 0: units of 64 bit/s
    int hrdCpbSizeMinus1 = 1000000 / 16 - 1;  // scale 0: units of 16 bits
    std::uint64_t hrdCpbCountMinus1 = 0;  // claimed; the fields of one CPB follow
    std::uint64_t chromaFormat = 1;       // of the High profiles
    bool scalingDelta = false;            // one scaling list with the first delta below
    std::int64_t firstScalingDelta = 0;
};

class H264Builder {
public:
    std::vector<std::uint8_t> bytes;

    // One NAL unit: start code (four bytes when long), header, payload with
    // emulation prevention.
    H264Builder& nal(int refIdc, int type, const std::vector<std::uint8_t>& rbsp, bool longCode = true)
    {
        if (longCode)
            bytes.push_back(0);
        bytes.insert(bytes.end(), {0, 0, 1});
        bytes.push_back(static_cast<std::uint8_t>((refIdc << 5) | type));
        int zeros = 0;
        for (std::uint8_t b : rbsp) {
            if (zeros >= 2 && b <= 3) {
                bytes.push_back(3);
                zeros = 0;
            }
            bytes.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return *this;
    }
    H264Builder& aud(int primaryPicType = 7)
    {
        return nal(0, 9, {static_cast<std::uint8_t>((primaryPicType << 5) | 0x10)});
    }
    static std::vector<std::uint8_t> spsRbsp(const SpsFields& f)
    {
        BitWriter w;
        w.u(8, static_cast<std::uint64_t>(f.profile));
        w.u(8, 0);
        w.u(8, static_cast<std::uint64_t>(f.level));
        w.ue(0);  // seq_parameter_set_id
        if (f.profile == 100 || f.profile == 110 || f.profile == 122) {
            w.ue(f.chromaFormat);
            w.ue(0);
            w.ue(0);
            w.u(1, 0);
            w.u(1, f.scalingDelta);  // seq_scaling_matrix_present_flag
            if (f.scalingDelta) {
                w.u(1, 1);  // the first list is present
                w.se(f.firstScalingDelta);
                for (int j = 1; j < 16; ++j)
                    w.se(0);
                for (int i = 1; i < 8; ++i)
                    w.u(1, 0);
            }
        }
        w.ue(static_cast<std::uint64_t>(f.log2MaxFrameNum - 4));
        w.ue(static_cast<std::uint64_t>(f.pocType));
        if (f.pocType == 0)
            w.ue(static_cast<std::uint64_t>(f.log2MaxPocLsb - 4));
        w.ue(4);    // max_num_ref_frames
        w.u(1, 0);  // gaps
        w.ue(static_cast<std::uint64_t>(f.widthMbs - 1));
        w.ue(static_cast<std::uint64_t>(f.heightMapUnits - 1));
        w.u(1, f.frameMbsOnly);
        if (!f.frameMbsOnly)
            w.u(1, 0);  // mb_adaptive_frame_field_flag
        w.u(1, 1);      // direct_8x8_inference_flag
        w.u(1, 0);      // cropping
        w.u(1, 1);      // vui_parameters_present_flag
        w.u(1, 0);      // aspect ratio
        w.u(1, 0);      // overscan
        w.u(1, 0);      // video signal
        w.u(1, 0);      // chroma loc
        w.u(1, f.timing);
        if (f.timing) {
            w.u(32, f.numUnitsInTick);
            w.u(32, f.timeScale);
            w.u(1, 1);
        }
        w.u(1, f.nalHrd);
        if (f.nalHrd) {
            w.ue(f.hrdCpbCountMinus1);
            w.u(4, 0);
            w.u(4, 0);
            w.ue(static_cast<std::uint64_t>(f.hrdBitRateMinus1));
            w.ue(static_cast<std::uint64_t>(f.hrdCpbSizeMinus1));
            w.u(1, 1);
            w.u(5, 23);
            w.u(5, 23);
            w.u(5, 23);
            w.u(5, 24);
        }
        w.u(1, 0);  // vcl hrd
        if (f.nalHrd)
            w.u(1, 0);  // low_delay_hrd_flag
        w.u(1, f.picStruct);
        w.u(1, f.reorderFrames >= 0);
        if (f.reorderFrames >= 0) {
            w.u(1, 1);
            w.ue(0);
            w.ue(0);
            w.ue(16);
            w.ue(16);
            w.ue(static_cast<std::uint64_t>(f.reorderFrames));
            w.ue(4);
        }
        w.trailing();
        return w.bytes;
    }
    H264Builder& sps(const SpsFields& f = {}) { return nal(3, 7, spsRbsp(f)); }
    H264Builder& pps()
    {
        BitWriter w;
        w.ue(0);    // pic_parameter_set_id
        w.ue(0);    // seq_parameter_set_id
        w.u(1, 0);  // entropy_coding_mode_flag
        w.u(1, 0);  // bottom_field_pic_order_in_frame_present_flag
        w.ue(0);    // one slice group
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(2, 0);
        w.se(0);
        w.se(0);
        w.se(0);
        w.u(1, 1);
        w.u(1, 0);
        w.u(1, 0);
        w.trailing();
        return nal(3, 8, w.bytes);
    }
    // A slice (type 0 P, 1 B, 2 I) with filler data of the given length.
    H264Builder& slice(bool idr, int type, int frameNum, int pocLsb, int dataBytes = 60,
                       int refIdc = -1, const SpsFields& f = {})
    {
        BitWriter w;
        w.ue(0);  // first_mb_in_slice
        w.ue(static_cast<std::uint64_t>(type + 5));
        w.ue(0);  // pps
        w.u(f.log2MaxFrameNum, static_cast<std::uint64_t>(frameNum));
        if (!f.frameMbsOnly)
            w.u(1, 0);  // field_pic_flag
        if (idr)
            w.ue(0);
        if (f.pocType == 0)
            w.u(f.log2MaxPocLsb, static_cast<std::uint64_t>(pocLsb));
        w.trailing();
        std::vector<std::uint8_t> rbsp = w.bytes;
        for (int i = 0; i < dataBytes; ++i)
            rbsp.push_back(0x5A);
        rbsp.push_back(0x80);
        const int ref = refIdc >= 0 ? refIdc : (type == 1 ? 0 : 2);
        return nal(ref, idr ? 5 : 1, rbsp);
    }
    // SEI with a picture timing message carrying pic_struct (no HRD delays).
    H264Builder& picStructSei(int picStruct)
    {
        BitWriter w;
        w.u(4, static_cast<std::uint64_t>(picStruct));
        w.u(1, 0);  // clock_timestamp_flag of the first clock
        w.trailing();
        std::vector<std::uint8_t> payload = w.bytes;
        std::vector<std::uint8_t> rbsp = {1, static_cast<std::uint8_t>(payload.size())};
        rbsp.insert(rbsp.end(), payload.begin(), payload.end());
        rbsp.push_back(0x80);
        return nal(0, 6, rbsp);
    }
};

}  // namespace testsupport
