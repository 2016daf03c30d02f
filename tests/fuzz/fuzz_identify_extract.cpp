// Extraction from any bytes: the streams the identification lists, and one
// selection taken from the input itself, fed in pieces of changing size.
#include <cstddef>
#include <cstdint>

#include "probe/demux_extract.h"
#include "probe/demux_listing.h"
#include "probe/identify.h"

namespace {

void extract(const ExtractSelection& selection, const std::uint8_t* data, std::size_t size)
{
    std::size_t written = 0;
    ElementaryExtractor x(selection, [&written](const std::uint8_t*, std::size_t n) {
        written += n;
        return true;
    });
    // Pieces of 1 to 4096 bytes, sized by the bytes themselves.
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece = 1 + (data[at] * 16 + (at & 15)) % 4096;
        const std::size_t n = piece < size - at ? piece : size - at;
        x.feed(data + at, n);
        at += n;
    }
    // The payload can never exceed the input.
    if (written > size || x.bytesWritten() != static_cast<std::int64_t>(written))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int code = identifyBlock(data, size, size);
    int listed = 0;
    for (const ListedEntry& e : listIdentification(code).entries) {
        ExtractSelection s;
        if (e.kind != ListedEntry::Kind::Stream || !selectIdentifiedStream(e.id, e.substreamId, s))
            continue;
        extract(s, data, size);
        if (++listed == 4)
            break;
    }
    if (size < 4)
        return 0;
    // A selection from the first bytes, over the whole input.
    static constexpr int kContainers[] = {kIdentMpeg1System, kIdentMpeg2Program, kIdentMpeg2Transport};
    ExtractSelection s;
    s.container = kContainers[data[0] % 3];
    s.packetSize = data[0] & 0x80 ? 204 : 188;
    s.id = s.container == kIdentMpeg2Transport ? ((data[1] & 0x1F) << 8) | data[2] : data[1];
    s.substreamId = data[3] & 0x80 ? data[3] : -1;
    extract(s, data, size);
    return 0;
}
