// What the video tests share: an elementary stream builder, for rules shown
// more directly than an encoder's output shows them (slice data is filler
// without zero bytes, so no start code is emulated); the event recorder comes
// from the tests' support.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mux/mux_context.h"
#include "tests/support/event_recorder.h"

namespace videotest {

using RecordedEvent = testsupport::LoggedEvent;
using EventLog = testsupport::EventLog;
using HookScope = testsupport::HookScope;

struct SequenceFields {
    int width = 176;
    int height = 144;
    int aspect = 1;
    int frameRateCode = 3;        // 25 Hz
    int bitRateValue = 1000;      // 18 bits, units of 400 bit/s
    int vbvBufferSize = 20;       // 10 bits, units of 16 kbit
};

struct SequenceExtensionFields {
    int profileAndLevel = 0x48;  // Main profile at Main level
    int progressive = 1;
    int chroma = 1;
    int widthExtension = 0;   // 2 bits
    int heightExtension = 0;  // 2 bits
    int bitRateExtension = 0;  // 12 bits
    int vbvExtension = 0;      // 8 bits
    int lowDelay = 0;
};

struct CodingExtensionFields {
    int structure = 3;  // frame picture
    int topFieldFirst = 0;
    int repeatFirstField = 0;
    int progressiveFrame = 1;
};

class EsBuilder {
public:
    std::vector<std::uint8_t> bytes;

    EsBuilder& raw(std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    EsBuilder& startCode(int value, int leadingZeros = 2)
    {
        for (int i = 0; i < leadingZeros; ++i)
            bytes.push_back(0x00);
        return raw({0x01, value});
    }
    EsBuilder& sequenceHeader(const SequenceFields& f = {})
    {
        startCode(0xB3);
        return raw({
            f.width >> 4,                                              // horizontal_size
            ((f.width & 0x0F) << 4) | (f.height >> 8),                 // vertical_size
            f.height & 0xFF,
            (f.aspect << 4) | f.frameRateCode,                         // aspect, frame_rate_code
            (f.bitRateValue >> 10) & 0xFF,                             // bit_rate_value
            (f.bitRateValue >> 2) & 0xFF,
            ((f.bitRateValue & 3) << 6) | 0x20 | (f.vbvBufferSize >> 5),  // marker, vbv_buffer_size
            (f.vbvBufferSize & 0x1F) << 3,                            // no matrices
        });
    }
    EsBuilder& sequenceExtension(const SequenceExtensionFields& f = {})
    {
        startCode(0xB5);
        return raw({
            0x10 | (f.profileAndLevel >> 4),                           // id 1, profile_and_level
            ((f.profileAndLevel & 0x0F) << 4) | (f.progressive << 3) | (f.chroma << 1) |
                (f.widthExtension >> 1),
            ((f.widthExtension & 1) << 7) | (f.heightExtension << 5) | (f.bitRateExtension >> 7),
            ((f.bitRateExtension & 0x7F) << 1) | 1,                    // marker
            f.vbvExtension,
            f.lowDelay << 7,                                           // frame_rate_extension 0
        });
    }
    EsBuilder& gop()
    {
        startCode(0xB8);
        return raw({0x00, 0x08, 0x00, 0x40});  // time code with marker, closed_gop
    }
    EsBuilder& pictureHeader(int type, int vbvDelay = 0xFFFF, int temporalReference = 0)
    {
        startCode(0x00);
        return raw({
            temporalReference >> 2,
            ((temporalReference & 3) << 6) | ((type & 7) << 3) | ((vbvDelay >> 13) & 7),
            (vbvDelay >> 5) & 0xFF,
            ((vbvDelay & 0x1F) << 3) | 0x04,  // full_pel / f_code bits
        });
    }
    EsBuilder& codingExtension(const CodingExtensionFields& f = {})
    {
        startCode(0xB5);
        return raw({
            0x8F,                                 // id 8, f_code[0][0]
            0xFF,                                 // f_code[0][1], f_code[1][0]
            0xF0 | f.structure,                   // f_code[1][1], intra_dc_precision
            (f.topFieldFirst << 7) | (f.repeatFirstField << 1) | 0x01,
            f.progressiveFrame << 7,
        });
    }
    EsBuilder& slice(int length = 40, int number = 1)
    {
        startCode(number);
        for (int i = 0; i < length; ++i)
            bytes.push_back(0x5A);
        return *this;
    }
    EsBuilder& userData(const std::string& text)
    {
        startCode(0xB2);
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    EsBuilder& sequenceEnd() { return startCode(0xB7); }

    // An MPEG-2 picture: header, coding extension, one slice.
    EsBuilder& mpeg2Picture(int type, const CodingExtensionFields& f = {}, int sliceLength = 40,
                            int vbvDelay = 0xFFFF)
    {
        return pictureHeader(type, vbvDelay).codingExtension(f).slice(sliceLength);
    }
    // An MPEG-1 picture: header and one slice.
    EsBuilder& mpeg1Picture(int type, int sliceLength = 40, int vbvDelay = 0xFFFF)
    {
        return pictureHeader(type, vbvDelay).slice(sliceLength);
    }
    // Sequence header and extension.
    EsBuilder& mpeg2Sequence(const SequenceFields& f = {}, const SequenceExtensionFields& e = {})
    {
        return sequenceHeader(f).sequenceExtension(e);
    }

    std::size_t size() const { return bytes.size(); }
    std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

// Offsets of the access units of an elementary stream, found independently of
// the parser under test: an access unit begins at a sequence header, a group of
// pictures or a picture start code not preceded by one of them in the same unit.
inline std::vector<std::size_t> accessUnitStarts(const std::vector<std::uint8_t>& es)
{
    std::vector<std::size_t> starts;
    bool inHeaders = false;  // a sequence header or GOP began the current unit
    for (std::size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const int v = es[i + 3];
        if (v == 0xB3 || v == 0xB8) {
            if (!inHeaders)
                starts.push_back(i);
            inHeaders = true;
        } else if (v == 0x00) {
            if (!inHeaders)
                starts.push_back(i);
            inHeaders = false;
        }
    }
    return starts;
}

}  // namespace videotest
