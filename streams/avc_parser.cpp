// The H.264 byte-stream parser. It touches every input byte once, in the
// ring; only the first bytes of the NAL units whose headers it reads are
// copied, with emulation prevention removed.
#include "streams/avc_parser.h"

#include <algorithm>
#include <memory>

#include "mux/events.h"

namespace {

// Splits an H.264 byte stream in the ring into NAL units, groups these into access units and gives
// them decoding and display times. An access unit is registered at its first slice and gets its
// size when the next one begins. Progress is kept in AvcStreamState, so a run that stops at
// ring.write or at a pause resumes where it stood. prescanAvc runs the same parser over the bytes
// already in the ring, lists the units it meets and then restarts from ring.read; reorderDepth and
// measuredPeakRate work on such a list. The remaining functions probe a linear buffer for its
// format or map slice types to a delimiter code.
constexpr std::size_t kSliceHeaderBytes = 160;
constexpr std::size_t kPpsBytes = 64;
// Both the pause limit of the pre-scan and the capacity reserved for its list, so the list does
// not reallocate while it grows.
constexpr std::size_t kMaxPrescanUnits = 2048;

using namespace h264;

// Holds nothing but references and is built anew for each run, so anything that must survive
// between runs has to live in the stream state.
class AvcParser {
public:
    AvcParser(MuxContext& mux, StreamNode& node, AvcStreamState& s)
        : mux_(mux), node_(node), s_(s), ring_(s.ring)
    {
    }

    // One pass of the loop takes a linear stretch up to the next start code, the write position or
    // the ring's physical end, whichever comes first.
    void run()
    {
        std::size_t pos = ring_.parse;
        const std::uint8_t* data = ring_.start();
        while (pos != ring_.write && !paused()) {
            // When the write position lies below pos the data wraps: this pass ends at the ring's
            // end and the next one continues at 0.
            const std::size_t end = ring_.write > pos ? ring_.write : ring_.size;
            int zeros = 0;
            const std::size_t stop = findPrefixEnd(pos, end, zeros);
            // The stretch includes the zeros that lead the next start code; endNal trims them off
            // a unit that is still being gathered.
            if (s_.scan.inNal)
                feed(data + pos, stop - pos);
            if (stop == end) {
                // The trailing zeros are carried over, so a prefix split between two fills or
                // across the ring's end is still found: 00 00 now and 01 as the next byte give a
                // count of 2.
                s_.scan.zeros = zeros;
                pos = end == ring_.size ? 0 : end;
                continue;
            }
            // A start code: its 01 at stop, a zero_byte before the prefix when
            // three zeros lead it.
            const std::size_t back = zeros >= 3 ? 3 : 2;
            // The size is added first because the prefix may begin before the wrap: with stop at 1
            // and three zeros the unit starts at size - 2.
            const std::size_t nalStart = (stop + ring_.size - back) % ring_.size;
            // The old unit must be closed before nalStart is overwritten, since a slice processed
            // here may begin an access unit at its own nalStart.
            endNal();
            s_.scan.inNal = true;
            s_.scan.typeKnown = false;
            s_.scan.decided = false;
            s_.scan.nalStart = nalStart;
            s_.scan.zeros = 0;
            pos = ring_.advance(stop, 1);
        }
        ring_.parse = pos;
        // Flushing waits for a pause to end, because closing the last NAL unit may still register
        // one more access unit.
        if (s_.inputEnded && pos == ring_.write && !paused())
            flush();
        else
            updateSafeEnd();
    }

private:
    bool paused() const
    {
        // The check comes before each stretch, and a stretch closes at most one NAL unit, so at
        // most one access unit is registered between two checks.
        if (s_.prescan)
            return s_.prescanUnits.size() >= kMaxPrescanUnits;
        return s_.queue.count >= kAvcQueuePause || s_.scheduleCount >= 128;
    }

    // The first 01 in [pos, end) led by at least two zeros, or end; zeros
    // receives the zeros that lead it (up to three), or those that end the
    // stretch when there is none.
    std::size_t findPrefixEnd(std::size_t pos, std::size_t end, int& zeros) const
    {
        const std::uint8_t* data = ring_.start();
        auto zerosBefore = [&](std::size_t p) {
            int n = 0;
            while (n < 3 && p > pos && data[p - 1] == 0x00) {
                --p;
                ++n;
            }
            // The count reached the start of the stretch, so the zeros carried from before
            // continue it: one zero here after one carried makes 2.
            if (p == pos)
                n = std::min(3, n + s_.scan.zeros);
            return n;
        };
        // The first two positions may take their zeros from before pos.
        for (std::size_t p = pos; p < std::min(pos + 2, end); ++p) {
            if (data[p] == 0x01 && zerosBefore(p) >= 2) {
                zeros = zerosBefore(p);
                return p;
            }
        }
        // With no prefix in the stretch this yields end, and the count below then gives the zeros
        // to carry over.
        const std::size_t p = findStartCodePrefix(data, pos, end);
        zeros = zerosBefore(p);
        return p;
    }

    void feed(const std::uint8_t* bytes, std::size_t count)
    {
        if (count == 0)
            return;
        // The first byte after the start code is the NAL header; it is kept apart from the
        // gathered payload and settles what is gathered.
        if (!s_.scan.typeKnown) {
            s_.scan.typeKnown = true;
            s_.scan.header = bytes[0];
            ++bytes;
            --count;
            onNalHeader();
        }
        if (s_.scan.decided || count == 0)
            return;
        s_.scan.rbsp.take(bytes, count);
        // A long slice is judged as soon as its header bytes are in, without waiting for the unit
        // to end.
        if (s_.scan.rbsp.full())
            process();
    }

    void endNal()
    {
        // Units shorter than their gathering limit are judged here; decided keeps one already
        // processed by feed from being processed twice.
        if (s_.scan.inNal && s_.scan.typeKnown && !s_.scan.decided) {
            s_.scan.rbsp.trimTrailingZeros();
            process();
        }
        s_.scan.inNal = false;
    }

    void collect(std::size_t bytes)
    {
        s_.scan.rbsp.reset(bytes);
    }

    // A unit that begins a new access unit when it follows a picture's slices.
    void boundaryNal()
    {
        // beginUnit clears afterVcl, so a delimiter, SPS, PPS and SEI that follow a picture open
        // one access unit together, not four.
        if (s_.au.afterVcl)
            beginUnit(s_.scan.nalStart);
    }

    // Runs on the header byte alone, so a boundary unit completes the previous access unit before
    // its own payload is read.
    void onNalHeader()
    {
        const int header = s_.scan.header;
        if (header & 0x80) {
            // No NAL unit has the forbidden bit set; an MPEG video sequence
            // header after H.264 slices means the input changed format.
            if (header == 0xB3 && s_.acquired)
                reportEvent(&mux_, FatalCode::VideoFormatChange, node_.pid());
            s_.scan.decided = true;
            return;
        }
        switch (nalType(static_cast<std::uint8_t>(header))) {
        case kSps:
        case kSei:
            boundaryNal();
            collect(kNalHeaderCapacity);
            break;
        case kPps:
            boundaryNal();
            collect(kPpsBytes);
            break;
        case kAud:
            boundaryNal();
            // A delimiter counts when it is the first thing in its access unit; completeUnit
            // allows kAudLength extra bytes for a unit without one.
            if (s_.au.start == s_.scan.nalStart)
                s_.au.hasAud = true;
            s_.scan.decided = true;
            break;
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
            boundaryNal();
            s_.scan.decided = true;
            break;
        // A slice makes no boundary by its type: slice() must compare its header with the
        // picture's first slice. Partition A is the partition that carries that header.
        case kSliceNonIdr:
        case kSlicePartitionA:
        case kSliceIdr:
            collect(kSliceHeaderBytes);
            break;
        default:
            s_.scan.decided = true;  // the unit belongs to the access unit it is in
            break;
        }
    }

    void process()
    {
        // Set before parsing, so a unit whose parse fails is not tried again.
        s_.scan.decided = true;
        const std::uint8_t* rbsp = s_.scan.rbsp.data();
        const std::size_t size = s_.scan.rbsp.size();
        switch (nalType(static_cast<std::uint8_t>(s_.scan.header))) {
        case kSps: {
            Sps sps;
            // A parameter set that does not parse is dropped, and an earlier one with the same id
            // stays in force.
            if (parseSps(rbsp, size, sps)) {
                s_.sps[static_cast<std::size_t>(sps.id)] = sps;
                s_.lastSps = sps.id;
                s_.au.hasSps = true;
            }
            break;
        }
        case kPps: {
            Pps pps;
            if (parsePps(rbsp, size, pps)) {
                s_.pps[static_cast<std::size_t>(pps.id)] = pps;
                s_.au.hasPps = true;
            }
            break;
        }
        case kSei:
            // SEI timing fields are laid out by the SPS, and no slice has yet named one for this
            // unit, so the latest SPS read is used. SEI before the first SPS is skipped.
            if (s_.lastSps >= 0)
                parseSei(rbsp, size, s_.sps[static_cast<std::size_t>(s_.lastSps)], s_.au.sei);
            break;
        default:
            slice();
            break;
        }
    }

    void slice()
    {
        SliceHeader h;
        if (!parseSliceHeader(s_.scan.rbsp.data(), s_.scan.rbsp.size(), s_.scan.header, s_.sps,
                              s_.pps, h))
            return;  // a damaged slice stays with the unit it is in
        const Sps& sps = s_.sps[static_cast<std::size_t>(s_.pps[static_cast<std::size_t>(h.ppsId)].spsId)];
        if (s_.au.afterVcl) {
            // A further slice of the same picture just adds its type to the unit's mask. The
            // lookup can come back empty, as in the pre-scan, which queues nothing.
            if (!firstSliceOfNewPicture(s_.au.firstSlice, h, sps)) {
                if (AvcAccessUnit* u = s_.queue.find(s_.au.serial))
                    u->sliceTypes |= 1 << h.sliceType;
                return;
            }
            beginUnit(s_.scan.nalStart);
        }
        // These follow beginUnit, which resets the whole gathering and would wipe them.
        s_.au.firstSlice = h;
        s_.au.afterVcl = true;
        s_.acquired = true;
        s_.activeSps = sps.id;
        registerUnit(h, sps);
    }

    void beginUnit(std::size_t pos)
    {
        // The new start is also the old unit's end, so the units join without gaps.
        if (s_.au.registered)
            completeUnit(pos);
        s_.au = AvcGathering{};
        s_.au.open = true;
        s_.au.start = pos;
    }

    void completeUnit(std::size_t end)
    {
        const int size = static_cast<int>(ring_.distance(s_.au.start, end)) +
                         (s_.au.hasAud ? 0 : kAudLength);
        if (s_.prescan) {
            if (!s_.prescanUnits.empty())
                s_.prescanUnits.back().size = size;
            return;
        }
        if (AvcAccessUnit* u = s_.queue.find(s_.au.serial))
            u->complete = true;
        // scheduleSerial names the newest schedule entry; the size is written when that entry
        // belongs to this unit and the schedule still holds something.
        if (s_.scheduleCount > 0 && s_.scheduleSerial == s_.au.serial)
            s_.schedule[static_cast<std::size_t>(s_.scheduleCount - 1)].size = size;
    }

    // Fixes the unit's decoding time and serial, then either lists it for the pre-scan or queues
    // it for sending and display ordering.
    void registerUnit(const SliceHeader& h, const Sps& sps)
    {
        const AvcGathering& au = s_.au;
        // tickTicks is one field's time: at 25 frames per second it is 540000 ticks, and a picture
        // of two fields lasts 1080000.
        const double duration = fieldCount(au.sei.picStruct, h.fieldPic) * s_.tickTicks;
        // The picture order state depends on the pictures before, so it must advance for each
        // registered picture in decoding order. A new period keeps later counts from being
        // compared directly with earlier ones.
        const PocState::Result order = s_.poc.next(h, sps);
        if (order.newPeriod)
            ++s_.period;
        const bool seiTimed = s_.useSeiDelays && au.sei.delaysPresent;
        double dts = s_.dtsClock;
        if (seiTimed && s_.anchorSet) {
            const double timed = wrapTicks(s_.anchorDts + au.sei.cpbRemovalDelay * s_.tickTicks);
            // A removal time before the unit's place in the stream is a new
            // stream's count starting again (the next file of a list): the
            // decoding clock goes on instead, and the next buffering period
            // anchors there.
            const double ahead = wrapTicks(timed - s_.dtsClock + kClockWrapTicks / 2) - kClockWrapTicks / 2;
            // The distance is signed and wrap-aware: a time of 200 against a clock 100 ticks below
            // the wrap is 300 ahead. Half a tick of lag is tolerated.
            if (ahead >= -0.5 * s_.tickTicks)
                dts = timed;
        }
        // Removal delays count from the previous buffering period, so this unit's time is taken
        // from the old anchor before it becomes the new one.
        if (!s_.anchorSet || (seiTimed && au.sei.bufferingPeriod)) {
            s_.anchorDts = dts;
            s_.anchorSet = true;
        }
        // The clock continues from the time actually chosen, so a following unit without SEI
        // timing is placed right after this one.
        s_.dtsClock = wrapTicks(dts + duration);
        const std::int64_t serial = s_.serial++;
        s_.au.registered = true;
        s_.au.serial = serial;

        if (s_.prescan) {
            if (serial == 0 && au.sei.bufferingPeriod) {
                s_.firstBufferingPeriod = true;
                s_.firstInitialDelay = au.sei.initialCpbRemovalDelay;
            }
            s_.seiDelaysSeen = s_.seiDelaysSeen || au.sei.delaysPresent;
            s_.fieldPictures = s_.fieldPictures || h.fieldPic;
            // The size is 0 until completeUnit fills it in at the next unit's start or at the
            // flush.
            s_.prescanUnits.push_back({dts, 0, s_.period, order.poc});
            return;
        }

        AvcAccessUnit u;
        u.serial = serial;
        u.start = au.start;
        u.dts = dts;
        u.hasAud = au.hasAud;
        u.sliceTypes = 1 << h.sliceType;
        // Decoding can start here only if both parameter sets travel in the same unit as the IDR
        // picture or recovery point.
        u.randomAccess = (h.idr || au.sei.recoveryPoint) && au.hasSps && au.hasPps;
        if (seiTimed) {
            u.pts = wrapTicks(dts + au.sei.dpbOutputDelay * s_.tickTicks);
            u.ptsKnown = true;
        }
        s_.queue.push(u);
        s_.schedule[static_cast<std::size_t>(s_.scheduleCount++)] = {clockFromTicks(dts), 0};
        s_.scheduleSerial = serial;
        if (!seiTimed) {
            if (s_.reorderCount < kReorderCapacity)
                s_.reorder[static_cast<std::size_t>(s_.reorderCount++)] = {s_.period, order.poc,
                                                                           serial, duration};
            // Field pictures take two entries per frame, so the depth doubles. With a depth of 1
            // and order counts 0, 4, 2 arriving, 4 pushes out 0, then 2 leaves before 4.
            const int depth = s_.reorderFrames * (h.fieldPic ? 2 : 1);
            while (s_.reorderCount > depth)
                bump();
        }
    }

    // Displays the waiting picture that comes first in display order.
    void bump()
    {
        int best = 0;
        for (int i = 1; i < s_.reorderCount; ++i) {
            const AvcReorderEntry& a = s_.reorder[static_cast<std::size_t>(i)];
            const AvcReorderEntry& b = s_.reorder[static_cast<std::size_t>(best)];
            // The period outranks the order count: a count of 8 from the old period is shown
            // before 0 of the new one.
            if (a.period < b.period || (a.period == b.period && a.poc < b.poc))
                best = i;
        }
        const AvcReorderEntry e = s_.reorder[static_cast<std::size_t>(best)];
        std::copy(s_.reorder.begin() + best + 1, s_.reorder.begin() + s_.reorderCount,
                  s_.reorder.begin() + best);
        --s_.reorderCount;
        if (!s_.displayStarted) {
            s_.displayStarted = true;
            // The first display lags the first decoding by the reorder depth, at two field ticks
            // per frame, so reordered pictures are decoded before they are due.
            s_.nextDisplay = wrapTicks(s_.firstDts + s_.reorderFrames * 2.0 * s_.tickTicks);
        }
        if (AvcAccessUnit* u = s_.queue.find(e.serial)) {
            u->pts = s_.nextDisplay;
            u->ptsKnown = true;
        }
        // The display clock moves on even when the unit is no longer queued, so later pictures
        // keep their times.
        s_.nextDisplay = wrapTicks(s_.nextDisplay + e.duration);
    }

    void flush()
    {
        // The order matters: closing the last NAL unit may register a picture, which is then
        // completed at the write position and finally displayed with those still waiting.
        endNal();
        if (s_.au.registered)
            completeUnit(ring_.write);
        s_.au.registered = false;
        while (s_.reorderCount > 0)
            bump();
        // parseAvc returns at once from here on, until a restart clears the flag.
        s_.flushed = true;
        s_.safeEnd = ring_.write;
    }

    // The step may send the bytes before the first one whose access unit is
    // not settled: an access unit not yet registered, a NAL unit not yet
    // read, zeros that may begin a start code.
    void updateSafeEnd()
    {
        std::size_t safe = ring_.distance(ring_.read, ring_.parse);
        safe -= std::min<std::size_t>(safe, static_cast<std::size_t>(s_.scan.zeros));
        // A position the step has already passed lies nearly a ring ahead of ring.read, beyond the
        // valid bytes, and is ignored. With 500 bytes parsed, 2 trailing zeros and an unregistered
        // unit at 300, safe becomes 300.
        auto limit = [&](std::size_t at) {
            const std::size_t d = ring_.distance(ring_.read, at);
            if (d <= ring_.valid())
                safe = std::min(safe, d);
        };
        if (s_.au.open && !s_.au.registered)
            limit(s_.au.start);
        if (s_.scan.inNal && !s_.scan.decided)
            limit(s_.scan.nalStart);
        s_.safeEnd = ring_.advance(ring_.read, safe);
    }

    MuxContext& mux_;
    StreamNode& node_;
    AvcStreamState& s_;
    InputRing& ring_;
};

// Calls f(header byte pointer, bytes to the next start code) for each NAL
// unit of a linear buffer.
template <typename F>
void forEachNal(const std::uint8_t* data, std::size_t size, F&& f)
{
    std::size_t i = 0;
    // Bytes before the first start code are passed over, as no unit has begun yet.
    std::size_t start = kAvcNoPosition;
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != kAvcNoPosition) {
                // The zero_byte of a four-byte start code stays with the unit before it. A false
                // answer from f ends the walk.
                std::size_t end = i;
                if (!f(data + start, end - start))
                    return;
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start != kAvcNoPosition && start < size)
        f(data + start, size - start);
}

}  // namespace

void parseAvc(MuxContext& mux, StreamNode& node)
{
    AvcStreamState& s = avcState(node);
    // Most packets bring no new bytes: safeEnd, a ring position, still holds.
    if (s.flushed || (s.ring.parse == s.ring.write && !s.inputEnded))
        return;
    // Once the input has ended this runs even without new bytes, because a pause may have put off
    // the flush.
    AvcParser(mux, node, s).run();
}

// Rewinds to ring.read without discarding bytes. Parameter sets, the acquired flag and the
// pre-scan's findings survive; dtsClock and firstDts are left to the caller.
void restartAvcParser(AvcStreamState& s)
{
    s.ring.parse = s.ring.read;
    s.scan = AvcScanner{};
    s.au = AvcGathering{};
    // An open but unregistered unit at the read position holds safeEnd there until its first slice
    // has been read.
    s.au.open = true;
    s.au.start = s.ring.read;
    s.safeEnd = s.ring.read;
    s.poc.reset();
    s.period = 0;
    s.serial = 0;
    s.reorderCount = 0;
    s.displayStarted = false;
    s.anchorSet = false;
    s.queue.count = 0;
    s.scheduleCount = 0;
    s.flushed = false;
}

void prescanAvc(MuxContext& mux, StreamNode& node)
{
    AvcStreamState& s = avcState(node);
    s.prescan = true;
    s.prescanUnits.clear();
    s.prescanUnits.reserve(kMaxPrescanUnits);
    restartAvcParser(s);
    s.dtsClock = 0.0;
    s.firstDts = 0.0;
    AvcParser(mux, node, s).run();
    // Cleared before the fatal event below, which may unwind out of this call.
    s.prescan = false;
    if (!s.acquired)
        reportEvent(&mux, FatalCode::VideoNeverAcquired, node.pid());
    // The same bytes are parsed again in normal mode, with serials, periods and order counts
    // starting afresh.
    restartAvcParser(s);
}

// For each unit, counts those decoded earlier but displayed later, and takes the largest count.
// Order counts 0, 8, 4, 2 give 2, since both 8 and 4 wait for the last one. The result is capped
// at 16.
int reorderDepth(const AvcPrescanUnit* units, std::size_t count)
{
    int depth = 0;
    for (std::size_t n = 0; n < count; ++n) {
        int later = 0;
        for (std::size_t m = 0; m < n; ++m) {
            const bool after = units[m].period > units[n].period ||
                               (units[m].period == units[n].period && units[m].poc > units[n].poc);
            later += after ? 1 : 0;
        }
        depth = std::max(depth, later);
    }
    return std::min(depth, 16);
}

std::int64_t measuredPeakRate(const AvcPrescanUnit* units, std::size_t count, double unitTicks)
{
    if (count == 0 || unitTicks <= 0.0)
        return 0;
    // The last unit's own duration is added, so a single unit still has a span above zero.
    const double span = units[count - 1].dts - units[0].dts + unitTicks;
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        total += units[i].size;
    // Less than a second gives no full window, so the average stands in: 1000000 bytes in 13500000
    // ticks are 16 Mbit/s.
    if (span <= kTicksPerSecond)
        return static_cast<std::int64_t>(total * kTicksPerByteAtOneBit / span);
    double peak = 0.0;
    double window = 0.0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The one-second window slides along the list: j takes in units at the front and the
        // subtraction below drops the oldest. This relies on decoding times rising through the
        // list.
        while (j < count && units[j].dts < units[i].dts + kTicksPerSecond)
            window += units[j++].size;
        if (units[i].dts + kTicksPerSecond > units[count - 1].dts + unitTicks)
            break;  // the window would reach past what was scanned
        peak = std::max(peak, window * 8.0);
        window -= units[i].size;
    }
    // The average is a lower bound, and also the answer when no full window fitted.
    return static_cast<std::int64_t>(std::max(peak, total * kTicksPerByteAtOneBit / span));
}

bool hasMpegSequenceHeader(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i + 3 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3)
            return true;
    return false;
}

// Demands a slice header that parses against an SPS and PPS found earlier in the same buffer, so
// start codes alone do not pass. firstSps may be null, and is filled by the first SPS even if no
// slice follows.
bool looksLikeAvc(const std::uint8_t* data, std::size_t size, h264::Sps* firstSps)
{
    auto spsTable = std::make_unique<std::array<Sps, kMaxSpsCount>>();
    auto ppsTable = std::make_unique<std::array<Pps, kMaxPpsCount>>();
    bool spsFound = false;
    bool found = false;
    forEachNal(data, size, [&](const std::uint8_t* nal, std::size_t length) {
        if (length < 2 || (nal[0] & 0x80))
            return true;
        const NalHeaderBytes rbsp = rbspOf(nal + 1, length - 1);
        switch (nalType(nal[0])) {
        case kSps: {
            Sps sps;
            if (parseSps(rbsp.data(), rbsp.size(), sps)) {
                (*spsTable)[static_cast<std::size_t>(sps.id)] = sps;
                if (!spsFound && firstSps)
                    *firstSps = sps;
                spsFound = true;
            }
            break;
        }
        case kPps: {
            Pps pps;
            // A PPS is kept only when its SPS has already been read.
            if (parsePps(rbsp.data(), rbsp.size(), pps) &&
                (*spsTable)[static_cast<std::size_t>(pps.spsId)].valid)
                (*ppsTable)[static_cast<std::size_t>(pps.id)] = pps;
            break;
        }
        case kSliceNonIdr:
        case kSliceIdr: {
            SliceHeader h;
            if (parseSliceHeader(rbsp.data(), rbsp.size(), nal[0], *spsTable, *ppsTable, h)) {
                found = true;
                return false;
            }
            break;
        }
        default:
            break;
        }
        return true;
    });
    return found;
}

int primaryPicType(int sliceTypes)
{
    const int i = 1 << kSliceI;
    const int p = 1 << kSliceP;
    const int b = 1 << kSliceB;
    const int si = 1 << kSliceSI;
    const int sp = 1 << kSliceSP;
    const int allowed[8] = {i, i | p, i | p | b, si, si | sp, i | si, i | si | p | sp, 0x1F};
    for (int t = 0; t < 8; ++t)
        if ((sliceTypes & ~allowed[t]) == 0)
            return t;
    return 7;
}
