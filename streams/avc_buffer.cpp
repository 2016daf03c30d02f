// The TB, MB and EB model of an H.264 stream.
#include "streams/avc_buffer.h"

#include <algorithm>

AvcBufferSizes avcBufferSizes(const h264::Sps& sps)
{
    AvcBufferSizes s;
    const bool baselineFamily =
        sps.profileIdc == 66 || sps.profileIdc == 77 || sps.profileIdc == 88;
    const h264::LevelLimits level =
        h264::levelLimits(sps.levelIdc, baselineFamily && (sps.constraintFlags & 0x10) != 0);
    const double factor = h264::cpbBrNalFactor(sps.profileIdc);
    // Level 5.1 where the level is not one of Table A-1: the largest buffers
    // a common decoder has.
    const double levelBr = static_cast<double>(level.maxBr != 0 ? level.maxBr : 240000);
    const double levelCpb = static_cast<double>(level.maxCpb != 0 ? level.maxCpb : 240000);
    const h264::Hrd& hrd = sps.nalHrd.present ? sps.nalHrd : sps.vclHrd;
    // Without HRD parameters the stream's are the level's, with the
    // profile's NAL factor.
    double bitRate = levelBr * factor;   // bit/s
    double cpbSize = levelCpb * factor;  // bits
    if (hrd.present && hrd.bitRate > 0 && hrd.cpbSize > 0) {
        bitRate = static_cast<double>(hrd.bitRate);
        cpbSize = static_cast<double>(hrd.cpbSize);
        s.fromHrd = true;
    }
    s.rx = 1.2 * bitRate / 8.0;
    s.eb = cpbSize / 8.0;
    // The multiplex buffer is sized and drained by the level alone, in units
    // of 1200 bits whatever the profile: the multiplexing slack of 4 ms and
    // the PES overhead of 1/750 s, both at the level's rate but at least
    // 2 Mbit/s, plus what of the level's CPB the stream's own leaves unused.
    // It leaks into EB at the level's rate.
    const double muxRate = std::max(1200.0 * levelBr, 2000000.0);
    const double bsMux = 0.004 * muxRate;
    const double bsOh = muxRate / 750.0;
    s.mb = (bsMux + bsOh + std::max(0.0, 1200.0 * levelCpb - cpbSize)) / 8.0;
    s.rbx = 1200.0 * levelBr / 8.0;
    return s;
}

void avcBuffersFlow(AvcBuffers& b, ClockValue now)
{
    // Ticks as doubles: asked before every packet, the flow costs no clock
    // arithmetic; the 33-bit wrap is one addition.
    constexpr double kWrap = 2576980377600.0;
    const double t = clockToTicks(clockNormalize(now));
    if (!b.started) {
        b.lastTicks = t;
        b.started = true;
        return;
    }
    double ticks = t - b.lastTicks;
    if (ticks < -kWrap / 2)
        ticks += kWrap;
    if (ticks <= 0.0 || ticks > kWrap / 2)
        return;  // not later than the last flow
    b.lastTicks = t;
    const double dt = ticks / kTicksPerSecond;
    const double out = std::min(b.tb, b.size.rx * dt);
    if (b.tb > 0.0) {
        const double payload = b.tbPayload * out / b.tb;
        b.tb -= out;
        b.tbPayload -= payload;
        b.mb += payload;
    }
    const double leak = std::min(b.mb, b.size.rbx * dt);
    b.mb -= leak;
    b.eb += leak;
}

bool avcBuffersRoom(const AvcBuffers& b, int payload)
{
    if (b.tb + 188.0 > b.size.tb)
        return false;
    const double inFlight = b.tbPayload + b.mb + payload;
    if (inFlight > b.size.mb)
        return false;
    return b.eb + inFlight <= b.size.eb;
}
