// The RBSP bit reader and the NAL header gatherer.
#include "streams/nal_units.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Finds 00 00 01 prefixes in raw bytes, copies the front of a NAL unit without its emulation
// prevention bytes, and decodes bits and Exp-Golomb codes. The escapes must go before bits are
// read, because RbspReader counts plain bit offsets. Its overrun flag stays set once raised, so a
// parser can read several fields and test it once.
std::size_t findStartCodePrefix(const std::uint8_t* data, std::size_t from, std::size_t end)
{
    std::size_t q = from;  // where the prefix's first zero would be
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // The load at offset 2 reads up to q + 17, hence the bound of 18 bytes.
    for (; q + 18 <= end; q += 16) {
        const auto* at = data + q;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
        const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                          _mm_cmpeq_epi8(c, one));
        const int mask = _mm_movemask_epi8(hit);
        // The lowest mask bit is the earliest candidate; adding 2 moves from its first zero to the
        // 01.
        if (mask != 0)
            return q + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) + 2;
    }
#endif
    for (; q + 2 < end; ++q)
        if (data[q + 2] == 0x01 && data[q + 1] == 0x00 && data[q] == 0x00)
            return q + 2;
    return end;
}

std::uint32_t RbspReader::u(int bits)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
        std::uint32_t bit = 0;
        if (bit_ < size_ * 8)
            bit = (data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1u;
        else
            overrun_ = true;
        ++bit_;
        v = (v << 1) | bit;
    }
    return v;
}

std::uint32_t RbspReader::ue()
{
    int zeros = 0;
    while (!overrun_ && u(1) == 0) {
        if (++zeros > 31) {
            overrun_ = true;
            return 0;
        }
    }
    if (overrun_)
        return 0;
    if (zeros == 0)
        return 0;
    // For the code 00101, two leading zeros and the suffix 01 give 3 + 1 = 4.
    const std::uint64_t v = (std::uint64_t{1} << zeros) - 1 + u(zeros);
    return v > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(v);
}

std::int32_t RbspReader::se()
{
    // Codes 1, 2, 3, 4 become 1, -1, 2, -2.
    const std::uint32_t k = ue();
    const std::int64_t magnitude = (static_cast<std::int64_t>(k) + 1) / 2;
    return static_cast<std::int32_t>((k & 1) ? magnitude : -magnitude);
}

bool RbspReader::moreRbspData() const
{
    if (bit_ >= size_ * 8)
        return false;
    // The last set bit of the payload is the rbsp_stop_one_bit.
    std::size_t last = size_;
    while (last > 0 && data_[last - 1] == 0)
        --last;
    if (last == 0)
        return false;
    const std::uint8_t b = data_[last - 1];
    int lowest = 0;
    while (((b >> lowest) & 1) == 0)
        ++lowest;
    // Positions count from the most significant bit: a final byte 0x68 has its lowest set bit at
    // 3, so the stop bit is at offset 4 in that byte.
    const std::size_t stopBit = (last - 1) * 8 + static_cast<std::size_t>(7 - lowest);
    return bit_ < stopBit;
}

void RbspReader::skipBits(std::size_t bits)
{
    bit_ += bits;
    if (bit_ > size_ * 8)
        overrun_ = true;
}

void NalHeaderBytes::take(const std::uint8_t* raw, std::size_t count)
{
    for (std::size_t i = 0; i < count && size_ < want_; ++i) {
        const std::uint8_t b = raw[i];
        // zeros_ persists between calls, so a 03 is dropped even when its two zeros came in an
        // earlier piece.
        if (zeros_ >= 2 && b == 0x03) {
            zeros_ = 0;  // emulation_prevention_three_byte
            continue;
        }
        zeros_ = b == 0x00 ? zeros_ + 1 : 0;
        bytes_[size_++] = b;
    }
}

NalHeaderBytes rbspOf(const std::uint8_t* raw, std::size_t count)
{
    NalHeaderBytes out;
    out.reset(kNalHeaderCapacity);
    out.take(raw, count);
    out.trimTrailingZeros();
    return out;
}
