// The packet-clock loop that runs a built mux context, and the slot helpers of its nodes.
#include "mux/mux_context.h"

#include <algorithm>
#include <limits>
#include <new>

#include "mux/events.h"
#include "mux/packets.h"
#include "mux/pcr.h"
#include "mux/psi.h"

namespace {

constexpr std::int64_t kResyncInterval = 100000;

// The slot's choice: the due node with the smallest deadline, and the due
// priority node with the earliest time (the first of equals in list order).
struct Selection {
    StreamNode* chosen = nullptr;
    StreamNode* priority = nullptr;
    bool allDone = true;
    bool tablesPending = false;
};

// Adds a node to the slot's choice at now; true when it is due.
inline bool considerNode(Selection& s, StreamNode& node, ClockValue now)
{
    const std::uint32_t flags = node.flags;
    if (!(flags & NodeFlag::Done)) {
        s.allDone = false;
        if (flags & NodeFlag::PsiTable)
            s.tablesPending = true;
    }
    if ((flags & NodeFlag::Retired) || clockCompare(node.nextTime, now) > 0)
        return false;
    if (!s.chosen || clockCompare(s.chosen->deadline, node.deadline) > 0)
        s.chosen = &node;
    if ((flags & NodeFlag::Priority) &&
        (!s.priority || clockCompare(s.priority->nextTime, node.nextTime) > 0))
        s.priority = &node;
    return true;
}

using clockdetail::isNormalised;

// Whether the clock can be counted in packets: every packet written moves it
// on by the packet period, which must be normalised and less than a quarter
// of the ring for a distance to come out as a number of periods.
bool isCountingPeriod(ClockValue period)
{
    return isNormalised(period) && period.baseHigh == 0 && clockdetail::ringPosition(period) > 0;
}

// Makes, slot after slot, the choice a pass over the whole stream list would
// make, without looking at every node in every slot. Only the node a slot is
// given to changes (its step, or the slot it gives up while held), so a node
// that is not due stays as it is, and not due, until the clock reaches its
// time. Such quiet nodes are left out until the first of them falls due (the
// wake), when a full pass sorts the list again; the others are
// looked at in every slot, in list order, and one that is due neither in this
// slot nor in the next goes quiet. A node that has retired never sends again
// and stays quiet for good.
//
// Why that holds: each quiet node that has not retired lies ahead of now by
// less than half the ring, normalised, where clockCompare is the comparison of
// the distance round the ring. Every packet written moves the clock on by the
// packet period (normalised, less than a quarter of the ring), so a quiet node
// falls due after as many packets as its distance takes periods, rounded up;
// the wake is the packet count at which the first of them does. A clock that
// moves otherwise is announced by invalidate. The record serves one call of
// the loop: between calls anything may change.
class SlotSchedule {
public:
    explicit SlotSchedule(const MuxContext& mux)
        : period_(clockdetail::ringPosition(mux.packetPeriod)),
          usable_(isCountingPeriod(mux.packetPeriod))
    {
    }

    // The choice for the slot at mux.now; next is the time of the slot after it.
    Selection select(MuxContext& mux, ClockValue next)
    {
        if (!valid_ || mux.packetsWritten >= wakeAt_)
            return fullPass(mux, next);
        const ClockValue now = mux.now;
        Selection s;
        s.allDone = quietAllDone_;
        s.tablesPending = quietTablesPending_;
        bool settled = true;
        for (StreamNode* node : active_)
            if (!considerNode(s, *node, now) && staysQuiet(*node, next))
                settled = false;
        if (!settled)
            quietenActive(mux, next);
        return s;
    }

    // The clock has moved other than by one packet period.
    void invalidate() { valid_ = false; }

private:
    // Out of line, as is quietenActive: in the loop's body these rare passes
    // would crowd the registers of every slot.
    [[gnu::noinline]] Selection fullPass(MuxContext& mux, ClockValue next)
    {
        const ClockValue now = mux.now;
        Selection s;
        active_.clear();
        wakeAt_ = kNever;
        quietAllDone_ = true;
        quietTablesPending_ = false;
        for (auto& owned : mux.streams) {
            StreamNode& node = *owned;
            if (considerNode(s, node, now) || !staysQuiet(node, next))
                active_.push_back(&node);
            else
                makeQuiet(node, mux);
        }
        valid_ = usable_ && isNormalised(now);
        return s;
    }

    // Moves the active nodes that are due neither now nor in the next slot among the quiet.
    [[gnu::noinline]] void quietenActive(const MuxContext& mux, ClockValue next)
    {
        std::size_t kept = 0;
        for (StreamNode* node : active_) {
            Selection unused;
            if (considerNode(unused, *node, mux.now) || !staysQuiet(*node, next))
                active_[kept++] = node;
            else
                makeQuiet(*node, mux);
        }
        active_.resize(kept);
    }

    // A node that has retired, or one (not due now) that is not due before
    // the slot at t either.
    static bool staysQuiet(const StreamNode& node, ClockValue t)
    {
        return (node.flags & NodeFlag::Retired) ||
               (isNormalised(node.nextTime) && clockCompare(node.nextTime, t) > 0);
    }

    void makeQuiet(const StreamNode& node, const MuxContext& mux)
    {
        if (!(node.flags & NodeFlag::Done)) {
            quietAllDone_ = false;
            if (node.flags & NodeFlag::PsiTable)
                quietTablesPending_ = true;
        }
        if (node.flags & NodeFlag::Retired)
            return;
        // Ahead of now by less than half the ring: the distance, and the
        // packets until the node falls due.
        const std::uint64_t distance = clockdetail::ringDistance(mux.now, node.nextTime);
        const auto packets = static_cast<std::int64_t>((distance + period_ - 1) / period_);
        wakeAt_ = std::min(wakeAt_, mux.packetsWritten + packets);
    }

    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    std::uint64_t period_;  // the packet period's length in ring positions
    bool usable_;           // the packet period is a step the reasoning above allows
    bool valid_ = false;
    std::vector<StreamNode*> active_;  // in list order
    std::int64_t wakeAt_ = kNever;     // packets written when the first quiet node falls due
    bool quietAllDone_ = true;
    bool quietTablesPending_ = false;
};

// Just after a PCR went out in the slot at mux.now: the packet count before
// which the loop's rescue cannot fall due, so that it need not be asked. The
// rescue is due in the slot whose next slot lies past the PCR's lateAt; with the
// clock counted in packets that is not before as many slots as the distance
// to it holds whole periods. 0 asks in every slot.
std::int64_t rescueQuietUntil(const MuxContext& mux)
{
    using namespace clockdetail;
    if (!isCountingPeriod(mux.packetPeriod) || !isNormalised(mux.now) ||
        !isNormalised(mux.pcr.lateAt))
        return 0;
    const std::uint64_t distance = ringDistance(mux.now, mux.pcr.lateAt);
    if (distance >= kRingPositions / 2)
        return 0;
    return mux.packetsWritten +
           static_cast<std::int64_t>(distance / ringPosition(mux.packetPeriod));
}

long endRun(MuxContext& mux)
{
    closeOutput(mux);
    return static_cast<long>(mux.transportRate);
}

long runLoop(MuxContext& mux)
{
    if (!mux.started) {
        mux.started = 1;
        mux.packetPeriod = clockFromTicks(kTicksPerPacketAtOneBit / mux.transportRate);
        mux.now = clockFromTicks(0.0);
    }
    // Normalised once: every later value of now is a sum of clockAdd or a
    // wrapped grid time, whose base has 33 bits.
    mux.now = clockNormalize(mux.now);
    SlotSchedule schedule(mux);
    std::int64_t rescueQuiet = 0;  // see rescueQuietUntil
    for (;;) {
        if (mux.sliceLength != 0) {
            if (mux.sliceCounter >= mux.sliceLength) {
                mux.sliceCounter = 0;
                return 0;
            }
            ++mux.sliceCounter;
        }
        if (mux.packetLimit != 0 && mux.packetsWritten >= mux.packetLimit)
            return endRun(mux);
        if (const ProgressHook progress = muxHooks().progress)
            if (progress(mux.progressUserData, mux.packetsWritten) != 0)
                return endRun(mux);

        // Put the clock back on the packet grid, removing what repeated additions
        // rounded away. Done for the whole run: the grid time is wrapped like
        // every clock value, so long runs at high rates keep their PCRs exact.
        if (++mux.resyncCounter > kResyncInterval) {
            mux.resyncCounter = 0;
            mux.now = clockFromTicks(wrapTicks(static_cast<double>(mux.packetsWritten) /
                                               mux.transportRate * kTicksPerPacketAtOneBit));
            schedule.invalidate();
            rescueQuiet = 0;
        }

        // The next slot's time, for the schedule, the rescue's look ahead and
        // the clock's step.
        const ClockValue next = clockAdd(mux.now, mux.packetPeriod);
        Selection s = schedule.select(mux, next);
        if (s.allDone)
            return endRun(mux);
        StreamNode* chosen = s.chosen;
        if (!s.tablesPending && s.priority)
            chosen = s.priority;
        if (chosen && (chosen->pesFlags & kPesHold)) {
            if (clockCompare(mux.now, chosen->holdTime) < 0) {
                consumeSlot(*chosen);
                chosen = nullptr;
            } else {
                chosen->pesFlags &= ~kPesHold;
            }
        }
        const PacketSpan packet(mux.packet);
        if (mux.packetsWritten >= rescueQuiet && pcrRescueDue(mux.pcr, next) && !s.tablesPending &&
            !(chosen && carrierSendsPcrNow(mux, *chosen))) {
            buildRescuePcrPacket(mux, packet);
            rescueQuiet = rescueQuietUntil(mux);
            writePacket(mux, packet.data(), kPacketKindOther);
            mux.now = next;
            continue;
        }
        if (!chosen) {
            writePacket(mux, nextNullPacket(mux).data(), kPacketKindNull);
            mux.now = next;
            continue;
        }

        chosen->step(*chosen, mux.now, packet, mux);
        if (chosen->flags & NodeFlag::HasPcr)
            writePcr(packet, mux.now);
        // A step with nothing to send leaves a null packet: the slot is offered again.
        if ((packet[1] & 0x1F) == 0x1F && packet[2] == 0xFF)
            continue;
        // An HDV auxiliary packet goes in its stream's slot on a PID of its own.
        if (chosen == mux.pcr.carrier && (((packet[1] & 0x1F) << 8) | packet[2]) == chosen->pid()) {
            mux.pcr.carrierContinuity = packet[3] & 0x0F;
            if (chosen->flags & NodeFlag::HasPcr) {
                notePcrSent(mux);
                rescueQuiet = rescueQuietUntil(mux);
            }
        }
        writePacket(mux, packet.data(), kPacketKindOther);
        mux.now = next;
    }
}

}  // namespace

// Reports an allocation failure at a recovery point; the report itself unwinds.
void reportOutOfMemory(MuxContext* mux)
{
    try {
        reportEvent(mux, FatalCode::OutOfMemory, 0);
    } catch (const FatalEvent&) {
    }
}


long muxRun(MuxContext* mux)
{
    if (!mux)
        return 0;
    if (mux->failed)
        return -1;
    try {
        return runLoop(*mux);
    } catch (const FatalEvent&) {
        mux->failed = 1;  // the output stays as written; the run cannot go on
        return -1;
    } catch (const std::bad_alloc&) {
        mux->failed = 1;
        reportOutOfMemory(mux);
        return -1;
    }
}

void muxStatistics(const MuxContext& mux, std::int64_t* bytes, int* errors, int* warnings)
{
    if (bytes)
        *bytes = mux.packetsWritten * kPacketSize;
    if (errors)
        *errors = mux.errorCount;
    if (warnings)
        *warnings = mux.warningCount;
}

void muxFree(std::unique_ptr<MuxContext> mux)
{
    mux.reset();
}

// The slot helpers every node's step uses.

ClockValue nodePeriod(double rate)
{
    // No node sends faster than the fastest transport a configuration may
    // ask for (1 Gbit/s), and none waits longer than an hour: a period of 0
    // would keep a node that gives up its slot due at the same time for
    // ever, and one beyond half the clock's range would compare as past.
    constexpr double kShortest = kTicksPerPacketAtOneBit / 1e9;
    constexpr double kLongest = 3600.0 * kTicksPerSecond;
    double ticks = kTicksPerPacketAtOneBit / rate;
    if (!(rate > 0.0) || !(ticks >= kShortest))  // also a rate that is not a number
        ticks = kShortest;
    return clockFromTicks(std::min(ticks, kLongest));
}

void setStreamPeriod(MuxContext&, StreamNode& node, int leader)
{
    node.period = nodePeriod(node.rate);
    node.nextTime = clockFromTicks(static_cast<double>(leader) * 300.0 + 1.0);
    node.deadline = clockAdd(node.nextTime, node.period);
}

std::unique_ptr<StreamNode> newStreamNode()
{
    return std::make_unique<StreamNode>();
}
