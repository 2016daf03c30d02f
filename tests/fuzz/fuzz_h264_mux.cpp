// A one-video job (muxCreate and muxRun) on arbitrary bytes, seeded with H.264
// byte streams and a NAL-unit dictionary, so that the H.264 parser, its
// header readers and its buffer model are what the inputs reach.
#include "tests/fuzz/fuzz_stream_mux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzOneStreamJob(FuzzStream::Video, data, size);
    return 0;
}
