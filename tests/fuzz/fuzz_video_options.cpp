// A one- or two-video job on arbitrary bytes, with the stream, program and
// transport options that change the video path taken from the input's end.
#include "tests/fuzz/fuzz_stream_mux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzVideoOptionsJob(data, size);
    return 0;
}
