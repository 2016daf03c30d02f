// One entry of a stream's decode schedule: when an access unit leaves the
// modelled decoder buffer, and how many bytes it takes with it. Shared by the
// video and audio streams.
#pragma once
#include <algorithm>

#include "mux/clock_value.h"
#include "mux/events.h"

struct DecodeEntry {
    ClockValue time;
    int size = 0;
};

// Removes from the modelled decoder buffer the access units whose decoding
// time has come (the buffer record's schedule, scheduleCount and fullness), reporting
// the underflow warning of the stream for each that finds too few bytes. The
// removal that empties the schedule is not checked: the last unit's size is
// not known.
template <typename DecoderBuffer>
void drainDecodeSchedule(DecoderBuffer& s, ClockValue now, MuxContext& mux, int pid,
                         WarningCode underflowWarning)
{
    while (s.scheduleCount > 0 && clockCompare(s.schedule[0].time, now) <= 0) {
        s.fullness -= s.schedule[0].size;
        std::copy(s.schedule.begin() + 1, s.schedule.begin() + s.scheduleCount, s.schedule.begin());
        s.scheduleCount -= 1;
        if (s.scheduleCount == 0)
            break;
        if (s.fullness < 0)
            reportEvent(&mux, underflowWarning, pid, -s.fullness);
    }
}
