// Transport packet helpers: the PCR carrier's schedule and adaptation fields,
// the PCR-only node, and the null packet with the bit stream in its last byte.
#include "mux/packets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>


namespace {

constexpr std::string_view kIdentification =
    "Veltrana Systems QUARVEL Transport Stream Multiplexer";
// Bytes 4 to 56 hold the identification and 57 to 63 the version, back to back; moving or resizing
// one means adjusting the other.
constexpr std::size_t kIdentificationStart = 4;
constexpr std::size_t kIdentificationSize = 53;
constexpr std::size_t kVersionStart = 57;
constexpr std::size_t kVersionSize = 7;
// Without this check the copy loop would silently cut a longer text at 53 bytes.
static_assert(kIdentification.size() <= kIdentificationSize);

constexpr Packet makeNullTemplate()
{
    Packet p{};
    writeTsHeader(p, {.pid = 0x1FFF});
    for (std::size_t i = 0; i < kIdentificationSize; ++i)
        p[kIdentificationStart + i] =
            i < kIdentification.size() ? static_cast<std::uint8_t>(kIdentification[i]) : ' ';
    for (std::size_t i = 0; i < kVersionSize; ++i)
        p[kVersionStart + i] = ' ';
    return p;
}

// Shared by every MuxContext and changed in place, so a reference handed out earlier shows later
// changes; copy the packet to keep its contents.
Packet gNullPacket = makeNullTemplate();

// The texts of the hidden bit stream, each with its terminating zero.
constexpr std::uint8_t kMarker[] = {0xFF, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF, 0x00};
constexpr char kTitle[] = "\nVeltrana Systems MPEG-2 Transport Stream ";
constexpr char kProduct[] = "Multiplexer ";
constexpr char kNotice[] = "Copyright (c) Veltrana Systems. All rights reserved.\n";
constexpr char kEmpty[] = "";

struct HiddenText {
    const std::uint8_t* bytes;
    std::size_t size;  // including the terminating zero
};

// N counts the terminating zero, so size is at least 1 and byte index 0 is valid for each text.
template <std::size_t N>
HiddenText hiddenText(const char (&text)[N])
{
    return {reinterpret_cast<const std::uint8_t*>(text), N};
}

const std::array<HiddenText, 7> kHiddenTexts = {
    HiddenText{kMarker, sizeof kMarker},
    hiddenText(kTitle),
    hiddenText(kProduct),
    hiddenText(kVersionText),
    hiddenText(kNotice),
    hiddenText(kEmpty),
    hiddenText(kEmpty),
};

}  // namespace







// Here n counts every byte added, including the length and flags bytes of a new field. The last n
// payload bytes are pushed out of the packet, so the caller must have left that much room.
void addStuffing(PacketSpan packet, int n)
{
    if (n < 1)
        return;
    int length;
    if (hasAdaptationField(packet)) {
        length = std::min<int>(packet[4], 183);
        n = std::min(n, 183 - length);  // the field cannot outgrow the packet
        if (n > 0) {
            const int start = 5 + length;
            // With length 7 and n 10, the 166 bytes from 12 on move to 22 and end exactly at 188.
            std::memmove(packet.data() + start + n, packet.data() + start,
                         static_cast<std::size_t>(183 - length - n));
            std::fill(packet.begin() + start, packet.begin() + start + n, 0xFF);
            length += n;
        }
    } else {
        n = std::min(n, 184);
        packet[3] |= 0x20;
        std::memmove(packet.data() + 4 + n, packet.data() + 4, static_cast<std::size_t>(184 - n));
        // The length byte does not count itself: n = 1 leaves a lone zero length, n = 184 gives
        // 183.
        length = n - 1;
        if (n > 1)
            packet[5] = 0x00;  // no flags
        if (n > 2)
            std::fill(packet.begin() + 6, packet.begin() + 4 + n, 0xFF);
    }
    packet[4] = static_cast<std::uint8_t>(length);
    // updateContinuity reads this payload bit and holds the counter when it is clear.
    if (length >= 183)
        packet[3] &= ~0x10;  // no room left for a payload
}


const Packet& nextNullPacket(MuxContext& mux)
{
    HiddenBitState& h = mux.hidden;
    if (h.enabled) {
        // The text index is settled first because the byte position is checked against that text's
        // size.
        if (h.textIndex < 0 || h.textIndex >= static_cast<int>(kHiddenTexts.size()))
            h.textIndex = 0;
        const HiddenText& text = kHiddenTexts[static_cast<std::size_t>(h.textIndex)];
        if (h.bytePosition < 0 || static_cast<std::size_t>(h.bytePosition) >= text.size)
            h.bytePosition = 0;
        if (h.bitNumber < 0 || h.bitNumber > 7)
            h.bitNumber = 7;
        const std::uint8_t byte = text.bytes[h.bytePosition];
        gNullPacket[187] = (byte >> h.bitNumber) & 1;
        // Bits go out highest first, one per packet, so the 11-byte marker spans 88 packets.
        if (--h.bitNumber < 0) {
            h.bitNumber = 7;
            if (static_cast<std::size_t>(h.bytePosition) + 1 == text.size) {
                h.bytePosition = 0;
                h.textIndex = (h.textIndex + 1) % static_cast<int>(kHiddenTexts.size());
            } else {
                h.bytePosition += 1;
            }
        }
    }
    return gNullPacket;
}

// Reads the template without advancing the hidden bits, which suits idle PSI slots whose packets
// the loop drops.
const Packet& nullPacketTemplate()
{
    return gNullPacket;
}

void setNullPacketVersion(std::string_view version)
{
    // Padding with spaces wipes what a longer earlier version left behind.
    for (std::size_t i = 0; i < kVersionSize; ++i)
        gNullPacket[kVersionStart + i] =
            i < version.size() ? static_cast<std::uint8_t>(version[i]) : ' ';
}
