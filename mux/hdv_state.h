// What the HDV auxiliary streams share through the mux context: the
// transport's HDV settings, which the PMT and the PES headers read too, and
// the AUX table through which the video announces its groups of pictures to
// the audio. The rules that fill and read the table are the streams'.
#pragma once
#include <array>
#include <cstdint>

// A group of pictures the video has announced, for the audio's AUX-A packets.
struct AuxTableEntry {
    std::int64_t groupStart = 0;  // ticks: the group's first display time
    std::int64_t groupEnd = 0;    // ticks: one picture period after its anchor's display time
    std::int32_t count = 0;       // the group's count value
};
inline constexpr int kAuxTableSize = 16;


struct HdvState {
    int HDVModeHD2 = 0;
    int AUXVpid = 0;
    int AUXApid = 0;
    int HDVDropFrame = 0;
    std::array<AuxTableEntry, kAuxTableSize> auxTable{};
    int auxWrite = 0;  // advanced by the video stream
    int auxRead = 0;   // advanced by the audio stream
};
