// One entry of a stream's decode schedule: when an access unit leaves the
// modelled decoder buffer, and how many bytes it takes with it. Shared by the
// video and audio streams.
#pragma once

#include "mux/clock_value.h"

struct DecodeEntry {
    ClockValue time;
    int size = 0;
};
