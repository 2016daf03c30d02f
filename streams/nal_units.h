// The NAL-unit layer of the video codecs that frame their streams as Annex B
// byte streams (H.264 now, H.265 later): the start-code scan, an RBSP bit
// reader with the Exp-Golomb codes, and the bounded copy of a NAL unit's
// first bytes, with emulation prevention removed, that a header parser reads.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Reads the bits of a raw byte sequence payload, most significant bit first.
// Reading past the end gives zeros and sets overrun, so a damaged or cut
// header ends in a checkable state rather than in a read out of bounds.
class RbspReader {
public:
    RbspReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint32_t u(int bits);  // up to 32 bits
    bool flag() { return u(1) != 0; }
    // Exp-Golomb codes; a code longer than 32 bits is a damaged stream and sets overrun.
    std::uint32_t ue();
    std::int32_t se();
    // Whether RBSP data other than the trailing bits follows.
    bool moreRbspData() const;
    bool overrun() const { return overrun_; }
    std::size_t bitPosition() const { return bit_; }
    bool byteAligned() const { return (bit_ & 7) == 0; }
    void skipBits(std::size_t bits);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t bit_ = 0;
    bool overrun_ = false;
};

// The first bytes of one NAL unit as its RBSP (emulation_prevention_three_byte
// removed), gathered as the scanner passes them. A unit longer than the
// capacity keeps its first bytes only: headers lie at the front.
inline constexpr std::size_t kNalHeaderCapacity = 1024;

class NalHeaderBytes {
public:
    void reset(std::size_t want)
    {
        size_ = 0;
        zeros_ = 0;
        want_ = want < kNalHeaderCapacity ? want : kNalHeaderCapacity;
    }
    // Takes raw bytes of the unit; stops taking once it holds what was wanted.
    void take(const std::uint8_t* raw, std::size_t count);
    bool full() const { return size_ >= want_; }
    // The unit ended: trailing zero bytes (trailing_zero_8bits, the next start
    // code's zeros that the scanner passed on) are not part of its RBSP.
    void trimTrailingZeros()
    {
        while (size_ > 0 && bytes_[size_ - 1] == 0x00)
            --size_;
    }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

private:
    std::array<std::uint8_t, kNalHeaderCapacity> bytes_{};
    std::size_t size_ = 0;
    std::size_t want_ = 0;
    int zeros_ = 0;  // zero bytes just taken, for the emulation prevention byte
};

// The first position p in [from, end) with the prefix 00 00 01 at p - 2 to
// p, both zeros at or after from; end when there is none. Sixteen positions
// are tried at once where the processor has the vector instructions: in
// coded data a 01 byte comes every 256 bytes or so, a start code seldom.
std::size_t findStartCodePrefix(const std::uint8_t* data, std::size_t from, std::size_t end);

// RBSP of a complete NAL unit payload given in raw form (for tests and
// one-shot readers); at most kNalHeaderCapacity bytes are kept.
NalHeaderBytes rbspOf(const std::uint8_t* raw, std::size_t count);
