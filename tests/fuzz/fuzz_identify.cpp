// Identification of any block: every probe and every item read-out stays
// inside the block and the result's lists.
#include <cstddef>
#include <cstdint>

#include "probe/demux_listing.h"
#include "probe/identify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A file larger than the block, so that durations come out non-trivial.
    setNotedFileSize(static_cast<std::int64_t>(size) * 1000);
    const int code = identifyBlock(data, size, size);
    const DemuxListing listing = listIdentification(code);
    for (const ListedEntry& e : listing.entries)
        (void)streamTypeName(e.contentType, e.layer, e.id, e.streamType);
    // Every item with indices just inside and just outside the lists.
    for (int item = 0; item <= 90; ++item)
        for (int program = -1; program <= 3; ++program)
            for (int stream = -1; stream <= 3; ++stream)
                (void)identificationInfo(item, program, stream);
    (void)identificationText(code);
    return 0;
}
