// One whole job on arbitrary elementary stream bytes: a one-stream program is
// multiplexed from them, read from memory through the input hook, and the
// output is discarded by the output hook, so no file is touched.
// A loop that spins at one packet count aborts, so that a hang shows at once
// and minimises like a crash; a job that runs on far past the fixed length
// (to the end of a stream sent at a few bits per second) is cancelled.
#pragma once
#include <cstddef>
#include <cstdint>

enum class FuzzStream { Video, Audio };

// The fixed job: 2 Mbit/s for five seconds.
void fuzzOneStreamJob(FuzzStream kind, const std::uint8_t* data, std::size_t size);

// The fixed job with options for the video stream, the program and the
// transport taken from the last four bytes; the bytes before them are the stream.
void fuzzVideoOptionsJob(const std::uint8_t* data, std::size_t size);
