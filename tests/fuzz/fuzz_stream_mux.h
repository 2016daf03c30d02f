// One whole job on arbitrary elementary stream bytes: the bytes go to a file,
// a one-stream program is multiplexed from it, and the output is discarded.
#pragma once
#include <cstddef>
#include <cstdint>

enum class FuzzStream { Video, Audio };

void fuzzOneStreamJob(FuzzStream kind, const std::uint8_t* data, std::size_t size);
