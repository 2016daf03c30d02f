// Sections out of transport packets: the pointer_field, sections that span
// packets or share one, stuffing; and the CRC_32 that closes the long form.
// The assembler keeps one section at a time and reports what it cannot read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// MPEG-2 CRC-32: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, most
// significant bit first, no final inversion. A section with its CRC_32 gives 0.
std::uint32_t sectionCrc32(const std::uint8_t* data, std::size_t n);

enum class SectionProblem {
    PointerBeyondPacket,  // pointer_field points past the payload
    LengthBeyondLimit,    // section_length above 1021 (PSI) or 4093 (private)
};

class SectionSink {
public:
    virtual ~SectionSink() = default;
    // A complete section; packet and time are those of its first byte.
    virtual void section(const std::vector<std::uint8_t>& bytes, std::int64_t packet,
                         double time) = 0;
    // value: the pointer_field, or the section_length beyond limit.
    virtual void sectionProblem(SectionProblem problem, int value, int limit, std::int64_t packet,
                                double time) = 0;
};

class SectionAssembler {
public:
    // The payload of one packet of the PID, whose first byte is the
    // pointer_field when unitStart is set.
    void feed(const std::uint8_t* payload, std::size_t n, bool unitStart, std::int64_t packet,
              double time, SectionSink& sink);
    // A packet was lost: the section being collected cannot be completed.
    void reset() { collecting_ = false; }

private:
    void bytes(const std::uint8_t* data, std::size_t n, std::int64_t packet, double time,
               SectionSink& sink);

    std::vector<std::uint8_t> section_;
    bool collecting_ = false;
    std::int64_t packet_ = -1;
    double time_ = 0.0;
};
