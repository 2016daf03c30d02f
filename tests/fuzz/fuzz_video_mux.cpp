// A one-video job (muxCreate and muxRun) on arbitrary bytes.
#include "tests/fuzz/fuzz_stream_mux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzOneStreamJob(FuzzStream::Video, data, size);
    return 0;
}
