// The audio stream: its set-up from the pre-scanned first frame, the decoder
// buffer model, and the packet step that gives every PES packet its exact
// length by looking ahead at the frames that will fill it.
#include "streams/audio_stream.h"

#include <algorithm>

#include "mux/clock_value.h"
#include "mux/events.h"
#include "mux/packets.h"
#include "streams/audio_parser.h"
#include "streams/audio_stream_state.h"
#include "streams/hdv_aux.h"
#include "streams/pes_header.h"

namespace {

constexpr int kPayloadBytes = 184;     // a packet with no adaptation field
constexpr int kPcrPayloadBytes = 176;  // a packet whose adaptation field carries a PCR

// Buffer preload, in bytes sent at the stream's bit rate, of an audio-only program.
constexpr int kPreloadBytes = 3072;
constexpr int kPreloadBytesEac3 = 5000;

// A PES packet never holds more than the ring, so its length always fits 16 bits.
static_assert(kAudioRingSize + 19 - 6 <= 0xFFFF);

void refill(AudioStreamState& s)
{
    muxHooks().input(s.source, s.ring);
}

bool isEac3(const AudioStreamState& s)
{
    return s.audioType == kAudioAc3 && s.eac3;
}

int distanceTo(const InputRing& ring, std::size_t position)
{
    return static_cast<int>(ring.distance(ring.read, position));
}

// Sets node.rate and the buffer size; the period too unless the stream is
// being set up (the mux context sets it then).
void setAudioRate(int bitRate, StreamNode& node, MuxContext& mux, int frameBytes, bool setUp)
{
    AudioStreamState& s = audioState(node);
    const double d = bitRate;
    const double n = node.streamCounters[kAccessUnitsPerPes];
    const double perTimestamp = node.streamCounters[kPesPerTimestamp];
    const double bytes = std::max(frameBytes, 1);
    const double e = n * bytes;
    const bool aligned = (node.flags & kAlignmentInForce) != 0;
    // 40 bits of PTS and 72 of fixed PES header per PES packet.
    const double f = d * 5.0 / (perTimestamp * n * bytes) + d * 9.0 / e;
    double rate = (d + f) * kPacketOverhead + 1.0;
    if (!aligned && frameBytes < kPayloadBytes)
        rate += f * kPayloadBytes / e * kPacketOverhead;
    if (aligned)
        rate += d / e * kPayloadBytes;  // up to one extra packet per PES packet
    if (node.flags & NodeFlag::PcrCarrier)
        rate += pcrBudgetRate(node) + 1.0;
    s.buffer.size = audioBufferSize(s, mux, node.pid(), bitRate, frameBytes);
    if (s.aux.active)
        rate += d * 188.0 / std::max(s.frameBytesBase, 1);  // one auxiliary packet per frame
    node.rate = rate;
    if (!setUp)
        node.period = nodePeriod(rate);
}

// The first queued frame has begun in the output: it leaves the queue, and the
// rate follows its parameters when they changed.
void frameLeaves(StreamNode& node, AudioStreamState& s, MuxContext& mux)
{
    const AudioFrameEntry left = s.frames[0];
    s.frames.pop(1);
    if (s.frames.count > 0 && left.paramsChanged)
        updateAudioRate(left.bitRate, node, mux, left.size);
}

bool mustHold(const AudioStreamState& s, ClockValue now, int room)
{
    if (s.buffer.fullness + room >= s.buffer.size)
        return true;
    if (s.frames.count > 0 &&
        clockCompare(clockFromTicks(s.frames[0].dts), clockAddTicks(now, kMaxBufferedAhead)) > 0)
        return true;
    return s.buffer.scheduleCount >= kAudioSchedulePause;
}

// Payload bytes of the whole packets that follow this one and come before the
// packet in which a frame N bytes after their start begins.
int predictFollowingPayload(const StreamNode& node, int n)
{
    const bool carrier = (node.flags & NodeFlag::PcrCarrier) != 0;
    // The next packet's reference time is the current deadline (consumeSlot).
    ClockValue ref = node.deadline;
    ClockValue nextPcr = node.nextPcr;
    int total = 0;
    for (;;) {
        int q = kPayloadBytes;
        if (carrier) {
            // The rule addPcr applies, so the prediction sees the packets the step builds.
            if (pcrDue(ref, nextPcr, node.period)) {
                nextPcr = clockAdd(ref, node.pcrInterval);
                q = kPcrPayloadBytes;
            }
            ref = clockAdd(ref, node.period);
        }
        if (n < q)
            return total;
        total += q;
        n -= q;
    }
}

// What an audio step has learnt of its packet besides the bytes.
struct AudioPacketPlan {
    int available = 0;          // bytes in the ring
    int beforeFrame = 0;        // bytes before the next frame begins
    bool trailingData = false;  // bytes after the last known frame
    int pesStart = -1;          // offset of a PES header written in this packet
    int pesHeaderLength = 0;
    int payload = 0;            // bytes this packet takes from the ring
};

// Stuffing in front of the payload, which moves a PES header begun here back.
void stuffBeforePayload(AudioPacketPlan& plan, StreamPacket& out, int n)
{
    out.stuff(n);
    if (plan.pesStart >= 0)
        plan.pesStart += n;
}

// The PES packet being sent ends in this packet: stuff so that it ends at
// the packet's end and the next one begins with the next payload. With
// alignment this is what puts a PES packet's first frame at the start of
// a payload, since the aligned PES packet ends where that frame begins.
void endPesPacketHere(const AudioStreamState& s, StreamPacket& out)
{
    if (s.pesRemaining > 0 && s.pesRemaining < out.room())
        out.stuff(out.room() - s.pesRemaining);
}

AudioPacketPlan planPacket(MuxContext& mux, StreamNode& node, const AudioStreamState& s)
{
    AudioPacketPlan plan;
    const int avail = static_cast<int>(s.ring.valid());
    plan.beforeFrame = avail;
    if (s.frames.count > 0) {
        plan.beforeFrame = distanceTo(s.ring, s.frames[0].start);
        if (s.pesRemaining <= 0 && plan.beforeFrame >= kPayloadBytes)
            reportEvent(&mux, WarningCode::AudioPesLengthIncorrect, node.pid(), -s.pesRemaining);
    }
    // Bytes after the last known frame go in a PES packet without time stamps.
    if (s.pesRemaining <= 0 && s.frames.count == 0 && avail > 0) {
        int& pesCountdown = node.streamCounters[kPesCountdown];
        pesCountdown = std::max(pesCountdown, 2);
        node.streamCounters[kAuCountdown] = 0;
        plan.beforeFrame = 0;
        plan.trailingData = true;
    }
    return plan;
}

// A PES header whose length is set once the payload is known; time stamps
// every kPesPerTimestamp-th PES packet, with the random access marking.
void writeFramePesHeader(MuxContext& mux, StreamNode& node, const AudioStreamState& s,
                         ClockValue now, AudioPacketPlan& plan, StreamPacket& out)
{
    int& pesCountdown = node.streamCounters[kPesCountdown];
    pesCountdown -= 1;
    const bool withTimeStamps = pesCountdown <= 0;
    if (withTimeStamps) {
        pesCountdown = node.streamCounters[kPesPerTimestamp];
        if ((node.flags & kRaiFlag) && (node.flags & kAlignmentInForce))
            markRandomAccess(mux, node, now, out);
    }
    plan.pesStart = (out.bytes[3] & 0x20) ? 5 + out.bytes[4] : 4;
    const double pts = withTimeStamps ? s.frames[0].dts : 0.0;
    plan.pesHeaderLength = writePesHeader(out.bytes, pts, 0.0, false, node.streamId, 0,
                                          withTimeStamps, node.pesFlags);
    out.used += plan.pesHeaderLength;
}

// The packet where the next frame begins (or the first after a complete PES
// packet) counts that frame, which leaves the queue; after a complete PES
// packet a new one starts here.
void decidePes(MuxContext& mux, StreamNode& node, AudioStreamState& s, ClockValue now,
               AudioPacketPlan& plan, StreamPacket& out)
{
    if (s.frames.count == 0 && !plan.trailingData)
        return;
    if (plan.beforeFrame >= out.room() && s.pesRemaining > 0)
        return;
    int& auCountdown = node.streamCounters[kAuCountdown];
    auCountdown -= 1;
    if (s.pesRemaining <= 0) {
        auCountdown = node.streamCounters[kAccessUnitsPerPes];
        writeFramePesHeader(mux, node, s, now, plan, out);
    }
    if (!plan.trailingData)
        frameLeaves(node, s, mux);
}

// The payload fills the room left; the last data ends at the packet's end and
// the node retires. With nothing left at all the packet goes without payload
// or PCR and the answer is false.
bool takeLastData(StreamNode& node, const AudioStreamState& s, AudioPacketPlan& plan,
                  StreamPacket& out)
{
    plan.available = static_cast<int>(s.ring.valid());
    plan.payload = out.room();
    if (plan.payload < plan.available)
        return true;
    node.flags |= NodeFlag::Done | NodeFlag::Retired;
    if (plan.available == 0) {
        node.flags &= ~NodeFlag::HasPcr;
        writeHeldPacket(node, out.bytes, 4);
        consumeSlot(node);
        return false;
    }
    stuffBeforePayload(plan, out, plan.payload - plan.available);
    plan.payload = plan.available;
    return true;
}

// The exact PES_packet_length of the PES packet begun here: up to the first
// frame of the following PES packet, counting the payload the packets in
// between will carry. With alignment this packet ends where that frame begins
// when it lies inside it.
void setPesPacketLength(MuxContext& mux, StreamNode& node, AudioStreamState& s,
                        AudioPacketPlan& plan, StreamPacket& out)
{
    const int n = node.streamCounters[kAccessUnitsPerPes];
    if (s.pesRemaining != 0)
        reportEvent(&mux, WarningCode::AudioPesLengthTooLarge, node.pid(), s.pesRemaining);
    if (s.frames.count < n) {
        s.pesRemaining = s.aux.active ? s.frameBytes : plan.available;
    } else {
        const int toNext = distanceTo(s.ring, s.frames[static_cast<std::size_t>(n - 1)].start);
        if (node.flags & kAlignmentInForce) {
            if (toNext < plan.payload) {
                // Frames smaller than a payload: end the packet where the
                // next PES packet's first frame begins.
                stuffBeforePayload(plan, out, plan.payload - toNext);
                plan.payload = toNext;
                if (plan.payload < plan.available)
                    node.flags &= ~(NodeFlag::Done | NodeFlag::Retired);
            }
            s.pesRemaining = toNext;
        } else if (toNext < plan.payload) {
            s.pesRemaining = plan.payload;
        } else {
            s.pesRemaining = plan.payload + predictFollowingPayload(node, toNext - plan.payload);
        }
    }
    const int pesPacketLength = plan.pesHeaderLength + s.pesRemaining - 6;
    const std::size_t at = static_cast<std::size_t>(plan.pesStart);
    // PES_packet_length
    out.bytes[at + 4] = static_cast<std::uint8_t>((pesPacketLength >> 8) & 0xFF);
    out.bytes[at + 5] = static_cast<std::uint8_t>(pesPacketLength & 0xFF);
}

// Frames that begin inside this payload continue the current PES packet.
void passBegunFrames(StreamNode& node, AudioStreamState& s, MuxContext& mux,
                     const AudioPacketPlan& plan)
{
    while (s.frames.count > 0 && distanceTo(s.ring, s.frames[0].start) < plan.payload) {
        node.streamCounters[kAuCountdown] -= 1;
        frameLeaves(node, s, mux);
    }
}

int effectiveStreamType(const AudioStreamState& s, const AudioParams& audio)
{
    if (audio.StreamType != 0)
        return audio.StreamType;
    switch (s.audioType) {
    case kAudioDts:
        return 6;
    case kAudioAc3:
        if (audio.DVBbuf)
            return 6;
        return s.eac3 ? 135 : 129;
    default:
        if (s.layerCode == kLayerAdts)
            return 15;
        return s.layerCode == kLayerIII ? 4 : 3;
    }
}

}  // namespace

int audioBufferSize(const AudioStreamState& s, MuxContext& mux, int pid, int bitRate,
                    int frameBytes)
{
    // The ATSC and DVB buffer keys describe AC-3 family decoders only.
    if (s.audioType == kAudioAc3 && s.atscBuffer)
        return s.eac3 ? 5000 : frameBytes + 750;
    if (s.audioType == kAudioAc3 && s.dvbBuffer)
        return 5320;
    if (s.audioType == kAudioDts)
        return frameBytes != 0 ? frameBytes + 800 : 3584;
    if (s.audioType == kAudioMpeg && s.layerCode == kLayerAdts)
        return std::max(s.aacChannels, 1) * 1056 + 344;
    const int size = std::max(3400 - static_cast<int>(bitRate * 0.0005), 2848);
    if (frameBytes <= size - 376)
        return size;
    if (frameBytes > 3584)
        reportEvent(&mux, FatalCode::AudioFrameTooLarge, pid);
    return frameBytes < 3208 ? frameBytes + 376 : 3584;
}

void updateAudioRate(int bitRate, StreamNode& node, MuxContext& mux, int frameBytes)
{
    setAudioRate(bitRate, node, mux, frameBytes, false);
}

std::unique_ptr<StreamNode> openAudioStream(MuxContext& mux, AudioParams& audio,
                                            double startOffset, int programNumber)
{
    std::unique_ptr<StreamNode> owned = newStreamNode();
    StreamNode& node = *owned;
    auto state = std::make_unique<AudioStreamState>();
    AudioStreamState& s = *state;
    node.privateState = std::move(state);
    s.mux = &mux;
    node.nextTime = clockFromTicks(0.0);
    node.programNumber = programNumber;
    node.kind = kKindAudio;

    node.setPid(audio.PID);
    node.streamCounters[kAccessUnitsPerPes] = std::max(1, audio.PESnau);
    node.streamCounters[kAuCountdown] = 0;
    node.streamCounters[kPesPerTimestamp] = 1;
    node.streamCounters[kPesCountdown] = 0;
    node.streamId = static_cast<std::uint8_t>(audio.PESid);
    applyPesOptions(node, mux, {audio.InitDI, audio.PESalign, audio.RAI, audio.PEScopyrt});
    s.atscBuffer = audio.ATSCbuf != 0;
    s.dvbBuffer = audio.DVBbuf != 0;
    s.aux.active = mux.hdv.HDVModeHD2 != 0;

    initInputSource(s.source, &mux, audio.inputFiles, audio.announceFiles);
    ringInit(&mux, s.ring, kAudioRingSize);
    s.dtsClock = 0.0;
    s.frameBytes = 512;
    refill(s);
    parseAudio(node, mux, &audio);
    if (s.frames.count == 0 || s.buffer.scheduleCount == 0)
        reportEvent(&mux, FatalCode::AudioNeverAcquired, node.pid());

    const double duration = audioFrameDuration(s);
    if (mux.framePeriod == 0.0 && duration > 0.0) {
        mux.framePeriod = duration;
        mux.frameRate = kTicksPerSecond / duration;
    }
    if (s.bitRate == 0)
        reportEvent(&mux, FatalCode::AudioNoRate, node.pid());
    const double bitRate = std::max(s.bitRate, 1);

    // Without video the first frame waits until the buffer holds its preload.
    double preload = startOffset;
    if (preload == 0.0) {
        int bytes = kPreloadBytes;
        if (isEac3(s))
            bytes = kPreloadBytesEac3;
        else if (s.audioType == kAudioDts)
            bytes = s.frameBytes != 0 ? s.frameBytes + 500 : kPreloadBytes;
        preload = kTicksPerByteAtOneBit / bitRate * bytes;
    }
    // Doubles throughout: StreamDelay x 300 does not fit 32 bits.
    const double first = (static_cast<double>(mux.leader) + static_cast<double>(audio.Delay)) * 300.0 +
                         preload + static_cast<double>(audio.StreamDelay) * 300.0;
    s.frames[0].dts = wrapTicks(first);
    s.frames[0].paramsChanged = true;
    s.buffer.schedule[0].time = clockFromTicks(wrapTicks(first));
    s.dtsClock = wrapTicks(first + duration);

    setAudioRate(s.bitRate, node, mux, s.frameBytes, true);

    // The buffer is to be full at the second frame's decoding time.
    holdUntilFull(node, first + duration, s.buffer.size * kTicksPerByteAtOneBit / bitRate);

    refill(s);
    parseAudio(node, mux, nullptr);
    if (s.frames.count > 0)
        s.ring.read = s.frames[0].start;

    const std::int64_t pesBytes =
        static_cast<std::int64_t>(s.frameBytes) * node.streamCounters[kAccessUnitsPerPes];
    if (pesBytes >= static_cast<std::int64_t>(kAudioRingSize))
        reportEvent(&mux, WarningCode::AudioPesLengthUnknown, node.pid(), node.pid());

    audio.StreamType = effectiveStreamType(s, audio);
    if (audio.PESid == 0)
        node.streamId = (s.audioType == kAudioMpeg) ? 0xC0 : 0xBD;
    audio.PESid = node.streamId;
    node.step = audioStep;
    // HDV: the AUX-A packet of the first group the video announced.
    if (s.aux.active)
        setUpAuxAudio(s, mux);
    return owned;
}

void audioStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux)
{
    AudioStreamState& s = audioState(node);
    // HDV: a due AUX-A packet takes the slot before anything else of the step.
    if (s.aux.active && auxAudioSendCheck(node, s, packet, mux))
        return;

    drainDecodeSchedule(s.buffer, now, mux, node.pid(), WarningCode::AudioUnderflow);

    // The PCR is asked at the node's own time, so that the PES length
    // prediction can foresee the PCR packets.
    StreamPacket out = startStreamPacket(mux, node, now, packet, false);
    if (mustHold(s, now, out.room())) {
        writeHeldPacket(node, out.bytes, out.used);
        consumeSlot(node);
        return;
    }
    endPesPacketHere(s, out);
    AudioPacketPlan plan = planPacket(mux, node, s);
    decidePes(mux, node, s, now, plan, out);
    if (!takeLastData(node, s, plan, out))
        return;
    if (plan.pesStart >= 0)
        setPesPacketLength(mux, node, s, plan, out);
    passBegunFrames(node, s, mux, plan);

    s.pesRemaining -= plan.payload;
    s.buffer.fullness += plan.payload;
    copyPayload(s.ring, out, plan.payload);

    refill(s);
    parseAudio(node, mux, nullptr);
    consumeSlot(node);
}
