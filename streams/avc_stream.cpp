// The H.264 video stream: set-up from the pre-scanned stream, and the packet
// step that cuts PES packets at access units and keeps TB, MB and EB within
// their sizes.
#include "streams/avc_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "mux/clock_value.h"
#include "mux/events.h"
#include "mux/packets.h"
#include "streams/avc_parser.h"
#include "streams/avc_stream_state.h"
#include "streams/pes_header.h"

namespace {

// The ring holds at least the level's CPB and an eighth more, so that a unit
// as large as the buffer fits beside the look-ahead; within these bounds.
constexpr std::size_t kAvcMinRing = std::size_t{2} << 20;
constexpr std::size_t kAvcMaxRing = std::size_t{48} << 20;
constexpr double kMaxStartFill = 26000000.0;  // ticks; caps the start without buffering-period SEI
constexpr std::int64_t kDefaultBitRate = 3000000;
constexpr int kNalAud = 9;

// While the job runs the input is read a window ahead of the read position,
// in a small ring, and further, up to the large ring's size, only where a
// choice could depend on the bytes beyond: the choices are those a ring of
// the large size always kept full would give, at a fraction of its memory.
constexpr std::size_t kAvcWindow = std::size_t{256} << 10;
constexpr std::size_t kAvcReadStep = std::size_t{64} << 10;
constexpr std::size_t kAvcSmallRing = std::size_t{1} << 20;
constexpr std::size_t kReleaseBytes = std::size_t{64} << 10;

// How far before the read position the unit being gathered begins; its size
// is measured from there, so a smaller ring must keep that distance.
std::size_t bytesBehind(const AvcStreamState& s)
{
    const InputRing& ring = s.ring;
    if (ring.distance(ring.read, s.au.start) <= ring.valid())
        return 0;
    return ring.distance(s.au.start, ring.read);
}

// Moves the valid bytes into a ring of size bytes and every position the
// stream keeps with them, each at its distance from the read position.
void resizeRing(MuxContext& mux, AvcStreamState& s, std::size_t size)
{
    InputRing& ring = s.ring;
    std::unique_ptr<std::uint8_t[]> storage(new (std::nothrow) std::uint8_t[size]);
    if (!storage) {
        reportEvent(&mux, FatalCode::OutOfMemory, 0);
        return;
    }
    const std::size_t valid = ring.valid();
    // A unit that began more than the ring before the read position is
    // measured short, as a ring of the large size measures it.
    const std::size_t base = std::min(bytesBehind(s), size - 1 - valid);
    copyRingBytes(ring, ring.read, storage.get() + base, valid);
    auto moved = [&](std::size_t p) {
        const std::size_t ahead = ring.distance(ring.read, p);
        if (ahead <= valid)
            return base + ahead;
        return base - std::min(base, ring.distance(p, ring.read));
    };
    s.safeEnd = moved(s.safeEnd);
    s.scan.nalStart = moved(s.scan.nalStart);
    s.au.start = moved(s.au.start);
    for (int i = 0; i < s.queue.count; ++i)
        s.queue[static_cast<std::size_t>(i)].start = moved(s.queue[static_cast<std::size_t>(i)].start);
    ring.parse = moved(ring.parse);
    ring.storage = std::move(storage);
    ring.size = size;
    ring.read = base;
    ring.write = base + valid;
    s.releasedTo = base;
}

// Gives back the pages of the large ring that hold no valid byte: those the
// read position has passed and no refill has reached since. Only the large
// ring does this; the small one stays resident, as a ring that is reused.
void releaseFree(AvcStreamState& s)
{
#ifdef __linux__
    InputRing& ring = s.ring;
    if (ring.size <= kAvcSmallRing)
        return;
    std::size_t from = s.releasedTo;
    std::size_t length = ring.distance(from, ring.read);
    if (length < kReleaseBytes)
        return;
    const std::size_t free = ring.read == ring.write ? ring.size : ring.distance(ring.write, ring.read);
    if (length > free) {
        // A refill went on into the bytes passed since the last release.
        from = ring.write;
        length = free;
    }
    const long page = sysconf(_SC_PAGESIZE);
    const auto mask = static_cast<std::uintptr_t>(page > 0 ? page : 4096) - 1;
    auto release = [&](std::size_t at, std::size_t n) {
        const auto begin = reinterpret_cast<std::uintptr_t>(ring.start() + at);
        const std::uintptr_t first = (begin + mask) & ~mask;
        const std::uintptr_t last = (begin + n) & ~mask;
        if (last > first)
            madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    };
    const std::size_t toEnd = std::min(length, ring.size - from);
    release(from, toEnd);
    release(0, length - toEnd);
    s.releasedTo = ring.read;
#else
    (void)s;
#endif
}

// Reads until the ring holds wanted valid bytes (at most its large size
// less one), or the input ends. The readers fill all the free space up to
// the read position; the fill is stopped short by showing them a read
// position just past the wanted bytes.
void fillTo(MuxContext& mux, AvcStreamState& s, std::size_t wanted)
{
    wanted = std::min(wanted, s.ringCapacity - 1);
    if (s.ring.valid() >= wanted)
        return;
    if (s.ring.size < s.ringCapacity && bytesBehind(s) + wanted + 1 > s.ring.size)
        resizeRing(mux, s, s.ringCapacity);
    InputRing& ring = s.ring;
    if (wanted + 1 >= ring.size) {
        muxHooks().input(s.source, ring);
    } else {
        const std::size_t read = ring.read;
        ring.read = ring.advance(read, wanted + 1);
        muxHooks().input(s.source, ring);
        ring.read = read;
    }
    s.inputEnded = ring.valid() < wanted;
}

// The refill after a packet: to the window and a step beyond it once the
// window runs short, in the small ring once what the large one must keep
// fits there.
void refill(MuxContext& mux, AvcStreamState& s)
{
    releaseFree(s);
    if (s.ring.valid() >= kAvcWindow || s.inputEnded)
        return;
    if (s.ring.size > kAvcSmallRing &&
        bytesBehind(s) + std::max(s.ring.valid(), kAvcWindow + kAvcReadStep) + kAvcReadStep <
            kAvcSmallRing)
        resizeRing(mux, s, kAvcSmallRing);
    fillTo(mux, s, kAvcWindow + kAvcReadStep);
}

// Reads one step more; false when the ring holds its large size or the
// input has ended.
bool readMore(MuxContext& mux, AvcStreamState& s)
{
    const std::size_t valid = s.ring.valid();
    if (valid + 1 >= s.ringCapacity || s.inputEnded)
        return false;
    fillTo(mux, s, valid + kAvcReadStep);
    return s.ring.valid() > valid;
}

std::int64_t wholeBitRate(double rate)
{
    if (!(rate >= 1.0))
        return 1;
    return static_cast<std::int64_t>(std::min(rate, 1e12));
}

// Ticks per clock tick (a field): FrameRate where it is set, else the
// stream's timing_info. Neither is fatal before anything is written.
double clockTickTicks(MuxContext& mux, const StreamNode& node, const VideoParams& video,
                      const h264::Sps& sps, bool& overridden)
{
    overridden = false;
    double fromStream = 0.0;
    if (sps.timingInfo)
        fromStream = kTicksPerSecond * static_cast<double>(sps.numUnitsInTick) /
                     static_cast<double>(sps.timeScale);
    if (video.FrameRate.set()) {
        const double den = video.FrameRate.denominator > 0 ? video.FrameRate.denominator : 1;
        const double configured = kTicksPerSecond * den / (2.0 * video.FrameRate.numerator);
        if (fromStream != 0.0 && std::fabs(configured - fromStream) > 0.5) {
            reportEvent(&mux, WarningCode::FrameRateDiffers, node.pid());
            overridden = true;
        }
        return configured;
    }
    if (fromStream == 0.0)
        reportEvent(&mux, FatalCode::VideoNoFrameRate, node.pid());
    return fromStream;
}

double accessUnitRate(const AvcStreamState& s)
{
    return kTicksPerSecond / (2.0 * s.tickTicks) * (s.fieldPictures ? 2.0 : 1.0);
}

double avcRate(const StreamNode& node, const AvcStreamState& s)
{
    const double au = accessUnitRate(s);
    const double n = std::max(1, node.streamCounters[kAccessUnitsPerPes]);
    // Time stamps (80 bits) and the fixed PES header (72) per PES packet, a
    // delimiter (48) per unit, and up to one stuffed packet per PES packet.
    return (au * 80.0 / n + au * 72.0 / n + au * 48.0 + static_cast<double>(s.bitRate)) *
               kPacketOverhead +
           au * 1504.0 / n;
}

// Removes from EB the units whose decoding time has come, letting the bytes
// flow up to each removal; a unit not wholly in EB at its time is late.
void drainBuffers(AvcStreamState& s, ClockValue now, MuxContext& mux, int pid)
{
    while (s.scheduleCount > 0 && clockCompare(s.schedule[0].time, now) <= 0) {
        avcBuffersFlow(s.buffer, s.schedule[0].time);
        const int size = s.schedule[0].size;
        s.buffer.eb -= size;
        std::copy(s.schedule.begin() + 1, s.schedule.begin() + s.scheduleCount, s.schedule.begin());
        s.scheduleCount -= 1;
        if (size == 0)
            break;  // a unit whose end was not parsed yet
        if (s.buffer.eb < -0.5)
            reportEvent(&mux, WarningCode::VideoUnderflow, pid,
                        static_cast<std::int32_t>(std::min(-s.buffer.eb, 2e9)));
    }
    avcBuffersFlow(s.buffer, now);
}

// Whether the oldest unit is due more than aheadTicks after now; its DTS less
// aheadTicks is kept as a clock value while the unit stays at the front.
bool tooFarAhead(AvcStreamState& s, ClockValue now)
{
    const double dts = s.queue[0].dts;
    if (!(dts == s.aheadDts)) {
        s.aheadDts = dts;
        s.aheadLimit = clockSub(clockFromTicks(dts), clockFromTicks(s.aheadTicks));
    }
    return clockCompare(s.aheadLimit, now) > 0;
}

bool mustHold(AvcStreamState& s, ClockValue now, int room, bool frontAtRead)
{
    const AvcBuffers& b = s.buffer;
    if (b.tb + 188.0 > b.size.tb)
        return true;
    const double inFlight = b.tbPayload + b.mb + room;
    if (inFlight > b.size.mb)
        return true;
    // Only a unit still to leave EB with a known size makes room in it.
    const bool roomToCome =
        s.scheduleCount > 1 || (s.scheduleCount == 1 && s.schedule[0].size > 0);
    if (roomToCome && b.eb + inFlight > b.size.eb)
        return true;
    if (s.scheduleCount >= 128)
        return true;
    if (s.queue.count > 0 && tooFarAhead(s, now))
        return true;
    if (s.flushed)
        return false;
    if (frontAtRead && (!s.queue[0].complete || !s.queue[0].ptsKnown))
        return true;
    return s.audLeft == 0 && s.ring.distance(s.ring.read, s.safeEnd) == 0;
}

void holdPacket(StreamNode& node, AvcStreamState& s, ClockValue now, const StreamPacket& out)
{
    if (out.used != 4)
        avcBuffersAdd(s.buffer, 0);  // an adaptation-field-only packet still enters TB
    writeHeldPacket(node, out.bytes, out.used);
    consumeSlot(node);
    dropMissedSlots(node, now);
}

void setDelimiter(AvcStreamState& s, int sliceTypes)
{
    s.aud = {0x00, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(kNalAud),
             static_cast<std::uint8_t>((primaryPicType(sliceTypes) << 5) | 0x10)};
    s.audLeft = kAudLength;
}

// Whether the two times give different 90 kHz time stamps.
bool differentStamps(double a, double b)
{
    return static_cast<std::int64_t>(a * 0.0033333333333333335) !=
           static_cast<std::int64_t>(b * 0.0033333333333333335);
}

// The unit at the payload's start: the PES header every PESnau-th unit, with
// random_access_indicator where a decoder may start, and its delimiter.
bool startUnit(MuxContext& mux, StreamNode& node, AvcStreamState& s, ClockValue now,
               StreamPacket& out)
{
    const AvcAccessUnit u = s.queue[0];
    s.queue.pop(1);
    int& countdown = node.streamCounters[kAuCountdown];
    countdown -= 1;
    bool header = false;
    if (countdown <= 0) {
        countdown = node.streamCounters[kAccessUnitsPerPes];
        if (node.flags & NodeFlag::PcrPes)
            out.used += forcePcr(mux, node, now, out.bytes);
        if (u.randomAccess && (node.flags & kRaiFlag))
            markRandomAccess(mux, node, now, out);
        out.used += writePesHeader(out.bytes, u.pts, u.dts, differentStamps(u.pts, u.dts),
                                   node.streamId, 0, true, node.pesFlags);
        header = true;
    }
    if (!u.hasAud)
        setDelimiter(s, u.sliceTypes);
    return header;
}

// The parser may lag behind the refills by up to this many bytes: it then
// reads them in one go rather than a packet's worth at a time.
constexpr std::size_t kParseLag = 16384;

// Whether parsing the bytes the parser has not read yet now gives what
// parsing them at each refill would have: the parser pauses only on a full
// queue, whose count no hold changes, and never on the schedule, which may
// shrink in holds, when the queue's room cannot bring it to its limit.
bool mayDeferParse(const AvcStreamState& s)
{
    return !s.inputEnded && s.ring.distance(s.ring.parse, s.ring.write) < kParseLag &&
           s.scheduleCount - s.queue.count + kAvcQueueCapacity < 128 &&
           s.queue.count < kAvcQueuePause;
}

// Whether this step's choices could depend on the bytes the parser has not
// read yet: they only touch the units parsed already while the front unit
// and the next are known, no unit whose end is not parsed is due or inside
// the packet, and the settled bytes fill a packet.
bool lagMatters(const AvcStreamState& s, ClockValue now)
{
    const InputRing& ring = s.ring;
    // Bytes not read yet count as bytes not parsed.
    if (ring.parse == ring.write && (s.inputEnded || ring.valid() + 1 >= s.ringCapacity))
        return false;
    const AvcQueue& q = s.queue;
    if (q.count < 2 || s.scheduleCount < 2)
        return true;
    if (clockCompare(s.schedule[static_cast<std::size_t>(s.scheduleCount - 1)].time, now) <= 0)
        return true;
    if (s.audLeft == 0 && q[0].start == ring.read && !q[0].ptsKnown)
        return true;
    constexpr std::size_t kRoom = kPacketSize - 4;
    if (ring.distance(ring.read, s.safeEnd) < kRoom)
        return true;
    const AvcAccessUnit& newest = q[static_cast<std::size_t>(q.count - 1)];
    return !newest.complete && ring.distance(ring.read, newest.start) < kRoom;
}

// After a packet with payload: the ring refilled, the new bytes parsed (or
// left for later while that cannot change a choice). A full ring with
// nothing it may send holds a unit larger than the ring.
void finishStep(MuxContext& mux, StreamNode& node, AvcStreamState& s)
{
    refill(mux, s);
    // Where parsing could bring the schedule to its limit, how far the
    // parser gets before it pauses depends on how much it can read: it gets
    // all the large ring holds.
    if (s.scheduleCount - s.queue.count + kAvcQueueCapacity >= 128)
        fillTo(mux, s, s.ringCapacity);
    if (!mayDeferParse(s))
        parseAvc(mux, node);
    auto stuck = [&s] { return !s.flushed && s.safeEnd == s.ring.read && s.audLeft == 0; };
    if (stuck()) {
        parseAvc(mux, node);
        while (stuck() && readMore(mux, s))
            parseAvc(mux, node);
        // Nothing may go out of a full ring: it holds a unit larger than itself.
        if (stuck() && s.ring.valid() + 1 >= s.ringCapacity)
            reportEvent(&mux, FatalCode::VideoAccessUnitSize, node.pid());
    }
    consumeSlot(node);
}

}  // namespace

std::unique_ptr<StreamNode> openAvcStream(MuxContext& mux, VideoParams& video, bool firstVideo,
                                          double startOffset, InputSource source, InputRing ring)
{
    std::unique_ptr<StreamNode> owned = newStreamNode();
    StreamNode& node = *owned;
    auto state = std::make_unique<AvcStreamState>();
    AvcStreamState& s = *state;
    node.privateState = std::move(state);
    s.source = std::move(source);
    s.ring = std::move(ring);
    node.nextTime = clockFromTicks(0.0);
    setVideoIdentity(node, video);
    // Every PES packet starts with an access unit, marked by
    // data_alignment_indicator, and a unit where decoding may start carries
    // random_access_indicator.
    applyPesOptions(node, mux, {video.InitDI, 1, 1, video.PEScopyrt});
    if (video.QuadByte)
        reportEvent(&mux, WarningCode::QuadByteIgnored, node.pid());
    if (mux.hdv.HDVModeHD2)
        reportEvent(&mux, FatalCode::HdvNeedsMpegVideo, node.pid());
    if (video.Rate != 0.0) {
        s.rateConfigured = true;
        s.bitRate = wholeBitRate(video.Rate);
    }

    // The first fill lies at the ring's start; its first parameter set gives
    // the timing and the buffer sizes before the pre-scan.
    h264::Sps sps;
    looksLikeAvc(s.ring.start(), s.ring.valid(), &sps);
    bool overridden = false;
    s.tickTicks = clockTickTicks(mux, node, video, sps, overridden);
    s.buffer.size = avcBufferSizes(sps);
    const auto eb = static_cast<std::size_t>(s.buffer.size.eb);
    const std::size_t needed = std::clamp(eb + eb / 8, kAvcMinRing, kAvcMaxRing);
    if (needed > s.ring.size)
        enlargeRingStorage(&mux, s.ring, needed);
    s.ringCapacity = s.ring.size;
    fillTo(mux, s, s.ringCapacity);

    prescanAvc(mux, node);
    if (s.activeSps >= 0)
        sps = s.sps[static_cast<std::size_t>(s.activeSps)];
    s.reorderFrames = sps.numReorderFrames >= 0
                          ? sps.numReorderFrames
                          : reorderDepth(s.prescanUnits.data(), s.prescanUnits.size());
    s.useSeiDelays = sps.cpbDpbDelaysPresent() && s.seiDelaysSeen && !overridden;
    const h264::Hrd& hrd = sps.hrd();
    if (!s.rateConfigured) {
        if (hrd.present && hrd.bitRate > 0)
            s.bitRate = hrd.bitRate;
        else
            s.bitRate = measuredPeakRate(s.prescanUnits.data(), s.prescanUnits.size(),
                                         2.0 * s.tickTicks);
        if (s.bitRate <= 0)
            s.bitRate = kDefaultBitRate;
    }
    s.prescanUnits = {};
    node.rate = avcRate(node, s);

    const double frameTicks = 2.0 * s.tickTicks;
    if (mux.framePeriod == 0.0) {
        mux.framePeriod = frameTicks;
        mux.frameRate = kTicksPerSecond / frameTicks;
    }
    // First decoding time: the buffering period's initial delay where the
    // stream gives one, else the time EB takes to fill at the stream's rate,
    // capped; another video keeps to the first video's display start.
    const double bitRate = static_cast<double>(std::max<std::int64_t>(s.bitRate, 1));
    const bool initialDelay = s.useSeiDelays && s.firstBufferingPeriod;
    const double fillTicks = initialDelay ? s.firstInitialDelay * 300.0
                                          : s.buffer.size.eb * kTicksPerByteAtOneBit / bitRate;
    double t = 0.0;
    if (firstVideo)
        t = (initialDelay ? fillTicks : std::min(fillTicks, kMaxStartFill)) +
            static_cast<double>(video.Delay) * 300.0;
    else
        t = static_cast<double>(video.Delay) * 300.0 + startOffset - s.reorderFrames * frameTicks;
    t += static_cast<double>(mux.leader) * 300.0 + static_cast<double>(video.StreamDelay) * 300.0;
    s.aheadTicks = std::max(kMaxBufferedAhead, std::min(fillTicks, 10.0 * kTicksPerSecond) +
                                                    kSendLead);
    s.dtsClock = wrapTicks(t);
    s.firstDts = s.dtsClock;
    holdUntilFull(node, t, fillTicks);

    parseAvc(mux, node);

    video.StreamType = video.StreamType != 0 ? video.StreamType : 0x1B;
    video.PESid = node.streamId;
    node.step = avcStep;
    if (firstVideo) {
        double start = wrapTicks(s.firstDts + s.reorderFrames * frameTicks);
        bool known = false;
        for (int i = 0; i < std::min(s.queue.count, 3); ++i) {
            if (!s.queue[static_cast<std::size_t>(i)].ptsKnown)
                continue;
            const double pts = s.queue[static_cast<std::size_t>(i)].pts;
            start = known ? std::min(start, pts) : pts;
            known = true;
        }
        mux.videoDisplayStart = start;
    }
    return owned;
}

void avcStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux)
{
    AvcStreamState& s = avcState(node);
    InputRing& ring = s.ring;
    if (lagMatters(s, now)) {
        parseAvc(mux, node);
        while (lagMatters(s, now) && readMore(mux, s))
            parseAvc(mux, node);
    }
    drainBuffers(s, now, mux, node.pid());

    StreamPacket out = startStreamPacket(mux, node, now, packet, true);
    if (s.flushed && ring.valid() == 0 && s.audLeft == 0) {
        node.flags |= NodeFlag::Done | NodeFlag::Retired;
        writeHeldPacket(node, out.bytes, out.used);
        consumeSlot(node);
        return;
    }
    const bool frontAtRead = s.queue.count > 0 && s.audLeft == 0 && s.queue[0].start == ring.read;
    // A unit goes out only once its end is known: one that ends beyond all
    // the large ring holds would be held for ever.
    if (frontAtRead && !s.flushed && !s.queue[0].complete && ring.parse == ring.write &&
        ring.valid() + 1 >= s.ringCapacity)
        reportEvent(&mux, FatalCode::VideoAccessUnitSize, node.pid());
    if (mustHold(s, now, out.room(), frontAtRead)) {
        holdPacket(node, s, now, out);
        return;
    }
    const bool header = frontAtRead && startUnit(mux, node, s, now, out);

    // The payload: delimiter bytes owed, then the input up to the next unit
    // that starts a PES packet (or is not complete yet), putting a delimiter
    // in front of each unit inside it that has none.
    std::array<std::uint8_t, kPacketSize> payload;  // filled up to take below
    const int budget = out.room();
    int take = 0;
    int countdown = node.streamCounters[kAuCountdown];
    int begun = 0;
    bool atUnit = false;
    const std::size_t safe = s.flushed ? ring.valid() : ring.distance(ring.read, s.safeEnd);
    std::size_t ringTaken = 0;
    const std::size_t toFront = s.queue.count > 0 ? ring.distance(ring.read, s.queue[0].start)
                                                  : std::numeric_limits<std::size_t>::max();
    const auto room = static_cast<std::size_t>(budget);
    if (s.audLeft == 0 && toFront >= room && safe >= room) {
        // Most packets: input bytes only, straight into the packet.
        takeRingBytes(ring, out.bytes.data() + out.used, room);
        avcBuffersAdd(s.buffer, budget);
        finishStep(mux, node, s);
        return;
    }
    while (take < budget) {
        if (s.audLeft > 0) {
            const int n = std::min(budget - take, s.audLeft);
            std::memcpy(payload.data() + take, s.aud.data() + (kAudLength - s.audLeft),
                        static_cast<std::size_t>(n));
            take += n;
            s.audLeft -= n;
            continue;
        }
        const std::size_t toNext = begun < s.queue.count
                                       ? ring.distance(ring.read, s.queue[begun].start)
                                       : std::numeric_limits<std::size_t>::max();
        if (toNext == 0) {
            const AvcAccessUnit& u = s.queue[begun];
            atUnit = true;
            if (countdown - 1 <= 0 || (!u.complete && !s.flushed))
                break;  // it begins the next packet's payload
            countdown -= 1;
            ++begun;
            atUnit = false;
            if (!u.hasAud)
                setDelimiter(s, u.sliceTypes);
            continue;
        }
        const std::size_t n = std::min({static_cast<std::size_t>(budget - take), toNext,
                                        safe - ringTaken});
        if (n == 0)
            break;
        takeRingBytes(ring, payload.data() + take, n);
        take += static_cast<int>(n);
        ringTaken += n;
    }
    node.streamCounters[kAuCountdown] = countdown;
    if (begun > 0)
        s.queue.pop(begun);
    const bool last = s.flushed && ring.valid() == 0 && s.audLeft == 0 && s.queue.count == 0;
    if (take == 0 && !header) {
        holdPacket(node, s, now, out);
        return;
    }
    if (take < budget) {
        // A zero byte before the next unit's start code rather than an
        // adaptation field of length 0.
        if (mux.NoEmptyAF && atUnit && budget - take == 1)
            payload[static_cast<std::size_t>(take++)] = 0x00;
        else
            out.stuff(budget - take);
    }
    std::memcpy(out.bytes.data() + out.used, payload.data(), static_cast<std::size_t>(take));
    avcBuffersAdd(s.buffer, take);
    if (last)
        node.flags |= NodeFlag::Done | NodeFlag::Retired;
    finishStep(mux, node, s);
}
