// The decoder buffers of an H.264 stream in the transport stream system
// target decoder: transport buffer TB, multiplexing buffer MB and elementary
// stream buffer EB, after the AVC extension of the T-STD in ISO/IEC 13818-1
// (2013 edition, 2.14.3.1). The step asks the model before each packet and
// holds payload that would overflow any of the three.
#pragma once
#include <cstdint>

#include "mux/clock_value.h"
#include "streams/h264_syntax.h"

struct DecodeEntryTicks {
    ClockValue time;  // when the access unit leaves EB
    int size = 0;     // bytes, 0 until the unit is complete
};

struct AvcBufferSizes {
    double tb = 512.0;  // bytes
    double rx = 0.0;    // bytes per second out of TB
    double mb = 0.0;    // bytes
    double rbx = 0.0;   // bytes per second out of MB (leak method)
    double eb = 0.0;    // bytes: the CPB
    bool fromHrd = false;
};

// The sizes and rates: from the stream's HRD parameters where it has them
// (EB = CpbSize, Rx = 1.2 x BitRate), otherwise from the level's MaxBR and
// MaxCPB of H.264 Table A-1 with the profile's cpbBrNalFactor.
AvcBufferSizes avcBufferSizes(const h264::Sps& sps);

struct AvcBuffers {
    AvcBufferSizes size;
    double tb = 0.0;         // bytes of whole packets in TB
    double tbPayload = 0.0;  // elementary stream bytes among them
    double mb = 0.0;
    double eb = 0.0;
    double lastTicks = 0.0;  // of the last flow, wrapped
    bool started = false;
};

// Lets the bytes flow from TB to MB to EB up to now; removals at their times
// in between are the caller's (advance to each removal time, then remove).
void avcBuffersFlow(AvcBuffers& b, ClockValue now);
// Whether a packet with payload elementary stream bytes fits all three buffers now.
bool avcBuffersRoom(const AvcBuffers& b, int payload);
// A packet of the PID enters TB.
inline void avcBuffersAdd(AvcBuffers& b, int payload)
{
    b.tb += 188.0;
    b.tbPayload += payload;
}
