// The video stream: its set-up from the pre-scanned sequence, the decoder
// buffer model and the packet step that cuts PES packets at picture starts.
#include "streams/video_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "mux/clock_value.h"
#include "mux/events.h"
#include "mux/packets.h"
#include "streams/avc_parser.h"
#include "streams/avc_stream.h"
#include "streams/hdv_aux.h"
#include "streams/pes_header.h"
#include "streams/video_parser.h"
#include "streams/video_stream_state.h"

namespace {

constexpr std::size_t kVideoRingSize = 250000;
constexpr double kMaxStartFill = 26000000.0;  // ticks; caps the start of a VBR stream

constexpr int kDefaultVbvBufferSize = 112;
constexpr int kDefaultProfileLimit = 229376;
constexpr int kDefaultBitRateValue = 7500;
constexpr std::int64_t kDefaultBitRate = 3000000;
constexpr int kDefaultVbvDelay = 30000;
constexpr int kVariableVbvDelay = 65535;

constexpr int kMainProfile = 4;
constexpr int kMainLevel = 8;

// VBV buffer maxima in bytes by profile (Simple, Main, SNR, Spatial, High) and
// level (High, High 1440, Main, Low); 0 where the combination is not defined.
constexpr int kProfileLimits[5][4] = {
    {0, 0, 229376, 0},                    // Simple
    {1222656, 917504, 229376, 59392},     // Main
    {0, 0, 229376, 59392},                // SNR
    {0, 917504, 0, 0},                    // Spatial
    {1527808, 1222656, 305152, 0},        // High
};

int levelColumn(int level)
{
    switch (level) {
    case 4:
        return 0;
    case 6:
        return 1;
    case 8:
        return 2;
    case 10:
        return 3;
    default:
        return -1;
    }
}

// The profile and level limit, or -1 for a reserved profile_and_level_indication.
int profileLimit(const VideoStreamState& s)
{
    if (s.sequence.profileEscape) {
        if (s.sequence.profile != 0)
            return -1;
        switch (s.sequence.level) {
        case 2:
            return 5898240;  // 4:2:2 at High level
        case 5:
            return 1179648;  // 4:2:2 at Main level
        case 10:
            return 1987310;  // Multi-view at High level
        case 11:
            return 1527808;  // Multi-view at High 1440 level
        case 13:
            return 380928;   // Multi-view at Main level
        case 14:
            return 118784;   // Multi-view at Low level
        default:
            return -1;
        }
    }
    const int column = levelColumn(s.sequence.level);
    if (s.sequence.profile < 1 || s.sequence.profile > 5 || column < 0)
        return -1;
    return kProfileLimits[5 - s.sequence.profile][column];
}

int truncateToInt(double v)
{
    if (!(v > static_cast<double>(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();  // also a value that is not a number
    return static_cast<int>(std::min(v, static_cast<double>(std::numeric_limits<int>::max())));
}

// A configured Rate in whole bit/s. The configuration's range lies far inside
// these bounds; they only keep the conversion defined for any value.
std::int64_t wholeBitRate(double rate)
{
    if (!(rate >= 1.0))
        return 1;
    return static_cast<std::int64_t>(std::min(rate, 1e12));
}

void refill(VideoStreamState& s)
{
    muxHooks().input(s.source, s.ring);
}

// Moves the buffered bytes (which begin at the ring start during set-up) into a
// larger ring, so that an access unit as large as the VBV buffer fits.
void enlargeRing(MuxContext& mux, VideoStreamState& s, std::size_t size)
{
    enlargeRingStorage(&mux, s.ring, size);
    refill(s);
    s.scan.pictureStart = s.ring.read;
}

bool isFirstVideo(const MuxContext& mux)
{
    return std::none_of(mux.streams.begin(), mux.streams.end(),
                        [](const auto& node) { return node && node->kind == kKindVideo; });
}

// kMaxBufferedAhead as a clock value: 90000 units, no extension.
const ClockValue kBufferedAheadClock = clockFromTicks(kMaxBufferedAhead);

// Whether the oldest picture is due more than kMaxBufferedAhead after now.
// Asked in every packet, it compares the picture's PTS less kMaxBufferedAhead
// (kept while the PTS stays) with now instead of the PTS with now plus
// kMaxBufferedAhead: with no extension to add and now's in range, the same
// bases and extensions meet, so the answer is the same.
bool bufferedTooFarAhead(VideoStreamState& s, ClockValue now)
{
    const double pts = s.pictures[0].pts;
    if (kBufferedAheadClock.extension != 0 || now.extension >= kExtensionPerBase)
        return clockCompare(clockFromTicks(pts), clockAdd(now, kBufferedAheadClock)) > 0;
    if (!(pts == s.aheadPts)) {
        s.aheadPts = pts;
        s.aheadLimit = clockSub(clockFromTicks(pts), kBufferedAheadClock);
    }
    return clockCompare(s.aheadLimit, now) > 0;
}

bool mustHold(VideoStreamState& s, ClockValue now, int room)
{
    // Only a picture still to leave the buffer with a known size can make room
    // in it. The newest picture's size is known only once the next one begins,
    // and the last picture's never is: once it alone is left, a full buffer
    // would hold the stream's last bytes for ever.
    const VideoDecoderBuffer& b = s.buffer;
    const bool roomToCome =
        b.scheduleCount > 1 || (b.scheduleCount == 1 && b.schedule[0].size > 0);
    if (roomToCome && b.fullness + room >= b.size)
        return true;
    if (s.pictures.count > 0 && bufferedTooFarAhead(s, now))
        return true;
    return b.scheduleCount >= kSchedulePause;
}

// The node with its input and what the configuration says of its packets.
std::unique_ptr<StreamNode> newVideoNode(MuxContext& mux, const VideoParams& video)
{
    std::unique_ptr<StreamNode> owned = newStreamNode();
    StreamNode& node = *owned;
    auto state = std::make_unique<VideoStreamState>();
    VideoStreamState& s = *state;
    node.privateState = std::move(state);
    node.nextTime = clockFromTicks(0.0);
    ringInit(&mux, s.ring, kVideoRingSize);
    initInputSource(s.source, &mux, video.inputFiles, video.announceFiles);

    setVideoIdentity(node, video);
    applyPesOptions(node, mux, {video.InitDI, video.PESalign, video.RAI, video.PEScopyrt});

    if (video.Rate != 0.0) {
        s.rateConfigured = true;
        s.bitRate = wholeBitRate(video.Rate);
    }
    s.quad.enabled = video.QuadByte != 0;
    if (s.quad.enabled)
        node.flags |= kAlignmentInForce;
    return owned;
}

// The pre-scan reads the sequence header and the first pictures, then the
// parser starts again from the first byte. A stream without a frame rate, or
// without profile and level, is taken as 29.97 Hz Main profile at Main level.
void prescanSequence(MuxContext& mux, StreamNode& node, VideoStreamState& s, VideoParams& video)
{
    s.dtsClock = 0.0;
    refill(s);
    prepareVideoPrescan(s);
    parseVideo(mux, node, &video);
    restartVideoParser(s);

    if (s.sequence.frameRateCode == 0)
        s.sequence.frameRateCode = 4;
    if (!s.sequence.profileEscape && (s.sequence.profile == 0 || s.sequence.level == 0)) {
        s.sequence.profile = kMainProfile;
        s.sequence.level = kMainLevel;
    }
}

// The VBV limit of the profile and level; a ring too small for an access unit
// of that size is enlarged. A reserved profile_and_level_indication is fatal.
void setProfileLimit(MuxContext& mux, const StreamNode& node, VideoStreamState& s)
{
    const VideoSequence& q = s.sequence;
    if (!q.profileEscape && q.profile == kMainProfile && q.level == kMainLevel) {
        s.buffer.profileLimit = s.sequence.recordedVbvBytes;
        return;
    }
    const int limit = profileLimit(s);
    if (limit < 0)
        reportEvent(&mux, FatalCode::VideoProfileReserved, node.pid());
    s.buffer.profileLimit = std::max(limit, 0);
    std::size_t needed = static_cast<std::size_t>(s.buffer.profileLimit) +
                         static_cast<std::size_t>(s.buffer.profileLimit / 8);
    if (mux.hdv.HDVModeHD2)
        needed *= 2;
    if (needed > s.ring.size)
        enlargeRing(mux, s, needed);
}

// Defaults for what the sequence header left out.
void fillMissingHeaderValues(VideoStreamState& s)
{
    if (s.sequence.vbvBufferSize == 0) {
        s.sequence.vbvBufferSize = kDefaultVbvBufferSize;
        s.buffer.profileLimit = kDefaultProfileLimit;
    }
    if (s.sequence.bitRateValue == 0) {
        s.sequence.bitRateValue = kDefaultBitRateValue;
        if (!s.rateConfigured)
            s.bitRate = kDefaultBitRate;
    }
    // No picture header at all counts as a missing vbv_delay.
    s.picture.vbvDelay = s.firstVbvDelay > 0 ? s.firstVbvDelay : kDefaultVbvDelay;
}

// Main profile at Main level takes the stream's own VBV size as its limit,
// but no profile and level allows more than kMaxVbvBytes: a header that
// claims more is warned of, and the buffer model keeps to a decoder that
// exists rather than admit hundreds of megabytes no decoder can hold.
void setBufferModel(MuxContext& mux, const StreamNode& node, VideoStreamState& s,
                    const VideoParams& video)
{
    const std::int64_t vbvBytes = static_cast<std::int64_t>(s.sequence.vbvBufferSize) * 2048;
    if (vbvBytes > s.buffer.profileLimit || vbvBytes > kMaxVbvBytes)
        reportEvent(&mux, WarningCode::VbvTooLarge, node.pid(),
                    static_cast<std::int32_t>(vbvBytes));
    const std::int64_t modelVbvBytes = std::min<std::int64_t>(vbvBytes, kMaxVbvBytes);
    s.buffer.size =
        truncateToInt(static_cast<double>(modelVbvBytes) - 184.0 - video.Rate * 0.0005);
}

// Ticks that fill the modelled buffer at the stream's bit rate; a double so
// that no product of a configured value overflows.
double bufferFillTicks(const VideoStreamState& s)
{
    const double bitRate = static_cast<double>(std::max<std::int64_t>(s.bitRate, 1));
    return static_cast<double>(s.buffer.size) * kTicksPerByteAtOneBit / bitRate;
}

// The first decoding time in ticks, not yet wrapped. The first video starts
// after its vbv_delay (a variable-rate stream after the buffer's fill time,
// capped); another video keeps to startOffset, a picture period earlier when
// it opens with a reordered anchor.
double firstDecodingTime(const MuxContext& mux, const VideoStreamState& s, const VideoParams& video,
                         bool firstVideo, double startOffset, double fillTicks)
{
    double t = 0.0;
    if (firstVideo) {
        if (s.picture.vbvDelay >= kVariableVbvDelay)
            t = std::min(fillTicks, kMaxStartFill) + static_cast<double>(video.Delay) * 300.0;
        else
            t = (static_cast<double>(s.picture.vbvDelay) + static_cast<double>(video.Delay)) *
                300.0;
    } else {
        t = static_cast<double>(video.Delay) * 300.0 + startOffset;
        if (!s.sequence.lowDelay && s.firstPictureType != kPictureB)
            t -= frameRateInfo(s.sequence.frameRateCode).period;
    }
    t += static_cast<double>(mux.leader) * 300.0 + static_cast<double>(video.StreamDelay) * 300.0;
    return t;
}

// The first picture's QuadByte zeros are pending from the start.
void takeFirstQuadPadding(VideoStreamState& s)
{
    if (s.pictures.count == 0)
        return;
    s.quad.pending = s.pictures[0].quadPadCount;
    s.quad.pendingPos = s.pictures[0].quadPadOffset;
    s.pictures[0].quadPadCount = 0;
}

// The earliest presentation among the first three pictures, or the first
// decoding time without pictures.
double displayStart(const VideoStreamState& s)
{
    double start = s.dtsClock;
    if (s.pictures.count > 0) {
        start = s.pictures[0].pts;
        for (int i = 1; i < std::min(s.pictures.count, 3); ++i)
            start = std::min(start, s.pictures[i].pts);
    }
    return start;
}

// What a video step has learnt of its packet besides the bytes.
struct VideoPacketPlan {
    int available = 0;  // bytes in the ring
    int toPicture = 0;  // bytes of the current picture before the next one begins
    int quadRoom = 0;   // bytes kept in front of the payload for QuadByte zeros
    bool zeroByte = false;  // the last byte is a zero before a start code
    std::size_t decidedStart = kNoPosition;  // ring position of the picture decided here
    int payload = 0;    // bytes this packet takes from the ring
};

// A packet the decoder buffer cannot take yet, or one with no bytes left to
// send, goes without payload and gives up the slot.
bool holdOrRetire(StreamNode& node, VideoStreamState& s, ClockValue now,
                  const StreamPacket& out)
{
    if (mustHold(s, now, out.room())) {
        writeHeldPacket(node, out.bytes, out.used);
        consumeSlot(node);
        dropMissedSlots(node, now);
        return true;
    }
    if (s.ring.valid() != 0)
        return false;
    node.flags |= NodeFlag::Done | NodeFlag::Retired;
    writeHeldPacket(node, out.bytes, out.used);
    consumeSlot(node);
    return true;
}

VideoPacketPlan planPacket(const VideoStreamState& s)
{
    const InputRing& ring = s.ring;
    VideoPacketPlan plan;
    plan.available = static_cast<int>(ring.valid());
    plan.toPicture = s.pictures.count > 0
                         ? static_cast<int>(ring.distance(ring.read, s.pictures[0].start))
                         : plan.available;
    return plan;
}

// Room for QuadByte zero bytes in this packet, kept in front of the payload:
// the next picture's zeros when they fall inside it, else those still pending.
void reserveQuadBytes(VideoStreamState& s, VideoPacketPlan& plan, StreamPacket& out)
{
    if (!s.quad.enabled)
        return;
    int k = 0;
    PictureEntry& next = s.pictures[0];
    if (s.pictures.count > 0 && next.quadPadCount != 0 &&
        plan.toPicture + next.quadPadOffset < out.room()) {
        s.quad.pending = next.quadPadCount;
        next.quadPadCount = 0;
        s.quad.pendingPos = plan.toPicture + next.quadPadOffset;
        k = kPacketSize - s.quad.pendingPos - out.used;
    } else if (s.quad.pending != 0 && s.quad.pendingPos + out.used < kPacketSize) {
        k = std::min(s.quad.pending, out.room());
    }
    k = std::min(std::max(k, 0), s.quad.pending);
    out.used += k;
    s.quad.pending -= k;
    plan.quadRoom = k;
}

// With alignment a picture that will start a PES packet begins a payload, so
// this packet is stuffed to end where the picture begins. Only such a picture
// is aligned: the rate budgets one extra packet per PES packet, not per
// picture. Returns false when one zero byte pads instead and the decision
// waits for the next packet.
bool alignPictureStart(const MuxContext& mux, const StreamNode& node, VideoStreamState& s,
                       VideoPacketPlan& plan, StreamPacket& out)
{
    const int p = plan.toPicture;
    const bool aligned = (node.flags & kAlignmentInForce) != 0;
    if (!aligned || node.streamCounters[kAuCountdown] > 1 || p <= 0 || p >= out.room())
        return true;
    if (mux.NoEmptyAF && out.room() - p == 1) {
        // A zero byte before the next start code instead of an empty
        // adaptation field.
        out.bytes[kPacketSize - 1] = 0x00;
        plan.zeroByte = true;
        if (s.quad.enabled) {
            // Zeros of this packet go at its payload's end, the ones left at
            // the next payload's start: both right before the start code.
            s.quad.pending += 3;
            s.quad.pendingPos = p;
        }
        return false;
    }
    out.stuff(out.room() - p);
    return true;
}

// The PES header of a picture that starts a PES packet. A picture that needs
// both time stamps but whose PTS is still its DTS gets none: with alignment
// a PES header without them, otherwise none at all.
void writePicturePesHeader(MuxContext& mux, StreamNode& node, ClockValue now,
                           const PictureEntry& pic, bool withDts, StreamPacket& out)
{
    const bool aligned = (node.flags & kAlignmentInForce) != 0;
    int headerLength = 0;
    if (withDts && pic.pts == pic.dts) {
        if (aligned)
            headerLength =
                writePesHeader(out.bytes, 0.0, 0.0, false, node.streamId, 0, false, node.pesFlags);
    } else {
        if ((node.flags & kRaiFlag) && aligned && pic.sequenceHeader && pic.codingType == kPictureI)
            markRandomAccess(mux, node, now, out);
        headerLength = writePesHeader(out.bytes, pic.pts, pic.dts, withDts, node.streamId, 0, true,
                                      node.pesFlags);
    }
    out.used += headerLength;
}

// The PES decision, once for each picture, taken in the packet whose room
// reaches the picture's start: every PESnau-th picture starts a PES packet. The picture
// leaves the queue with it.
void decidePes(MuxContext& mux, StreamNode& node, VideoStreamState& s, ClockValue now,
               VideoPacketPlan& plan, StreamPacket& out)
{
    if (s.pictures.count == 0 || s.pesHeaderPushed || s.pictures[0].pesDecided)
        return;
    if (!alignPictureStart(mux, node, s, plan, out) || plan.toPicture >= out.room())
        return;
    PictureEntry& pic = s.pictures[0];
    if (node.flags & NodeFlag::PcrPes)
        out.used += forcePcr(mux, node, now, out.bytes);
    const bool withDts = pic.lowDelay ? false : pic.codingType != kPictureB;
    // The next anchor is not parsed yet: its DTS is the best known PTS.
    if (withDts && pic.pts == pic.dts && s.pictures.count == 1)
        pic.pts = s.dtsClock;
    int& countdown = node.streamCounters[kAuCountdown];
    countdown -= 1;
    if (countdown <= 0) {
        countdown = node.streamCounters[kAccessUnitsPerPes];
        writePicturePesHeader(mux, node, now, pic, withDts, out);
        pic.pesDecided = true;
    }
    if (mux.hdv.HDVModeHD2)
        auxVideoPesDecision(s, mux);
    plan.decidedStart = pic.start;
    s.pictures.pop(1);
}

// The payload fills the room left; the last data is stuffed so that it ends
// at the packet's end, and the node retires.
void takeLastData(MuxContext& mux, StreamNode& node, VideoStreamState& s, VideoPacketPlan& plan,
                  StreamPacket& out)
{
    plan.payload = out.room() - (plan.zeroByte ? 1 : 0);
    if (plan.payload < plan.available)
        return;
    node.flags |= NodeFlag::Done | NodeFlag::Retired;
    if (mux.hdv.HDVModeHD2)
        keepForAuxVideo(node, s);  // until the last groups' AUX-V packets are out
    out.stuff(plan.payload - plan.available);
    plan.payload = plan.available;
}

// Pictures that begin inside this payload continue the PES packet and leave
// the queue. When the payload ends before the picture decided in this packet
// begins, the next step takes no decision.
void passBegunPictures(StreamNode& node, VideoStreamState& s, const VideoPacketPlan& plan)
{
    const InputRing& ring = s.ring;
    int begun = 0;
    while (begun < s.pictures.count &&
           static_cast<int>(ring.distance(ring.read, s.pictures[begun].start)) < plan.payload)
        ++begun;
    node.streamCounters[kAuCountdown] -= begun;
    if (begun > 0)  // most packets begin no picture: nothing moves
        s.pictures.pop(begun);
    s.pesHeaderPushed =
        plan.decidedStart != kNoPosition &&
        static_cast<int>(ring.distance(ring.read, plan.decidedStart)) >= plan.payload;
}

// The QuadByte zeros go right before the start code they pad; when that lies
// beyond this packet, the room becomes stuffing and the zeros wait.
void keepQuadRoom(VideoStreamState& s, VideoPacketPlan& plan, StreamPacket& out)
{
    if (plan.quadRoom > 0 && s.quad.pendingPos > plan.payload) {
        addStuffing(out.bytes, plan.quadRoom);
        s.quad.pending += plan.quadRoom;
        plan.quadRoom = 0;
    }
}

// The payload was copied behind the kept room: the bytes before the start
// code move up into it and the zeros follow them.
void placeQuadZeros(VideoStreamState& s, const VideoPacketPlan& plan, StreamPacket& out)
{
    const int k = plan.quadRoom;
    if (k > 0) {
        const int pos = std::max(s.quad.pendingPos, 0);
        std::uint8_t* payload = out.bytes.data() + out.used;
        std::memmove(payload - k, payload, static_cast<std::size_t>(pos));
        std::memset(payload - k + pos, 0x00, static_cast<std::size_t>(k));
        s.quad.pendingPos = 0;
    }
    if (s.quad.pendingPos >= plan.payload && s.quad.pending != 0)
        s.quad.pendingPos -= plan.payload;
}

}  // namespace

double videoRate(const StreamNode& node, const VideoStreamState& s, const MuxContext& mux)
{
    const double fr = frameRateInfo(s.sequence.frameRateCode).rate;
    const double n = node.streamCounters[kAccessUnitsPerPes];
    const double perTimestamp = node.streamCounters[kPesPerTimestamp];
    // 80 bits of time stamps and 72 of fixed PES header per PES packet.
    double rate = (fr * 80.0 / (n * perTimestamp) + fr * 72.0 / n + static_cast<double>(s.bitRate)) *
                  kPacketOverhead;
    if (node.flags & kAlignmentInForce)
        rate += fr * 1504.0 / n;  // up to one extra packet per PES packet
    if (s.quad.enabled)
        rate += 720.0;
    if (mux.hdv.HDVModeHD2)
        rate += fr * 1504.0;  // one auxiliary packet per picture
    return rate;
}

void updateVideoRate(StreamNode& node, VideoStreamState& s, MuxContext& mux)
{
    node.rate = videoRate(node, s, mux);
    node.period = nodePeriod(node.rate);
    s.rateKnown = true;
}

std::unique_ptr<StreamNode> openVideoStream(MuxContext& mux, VideoParams& video, int /*slot*/,
                                            double startOffset)
{
    // Timing and the display start follow the order among the videos present,
    // not the slot: a lone second video is the program's first.
    const bool firstVideo = isFirstVideo(mux);

    std::unique_ptr<StreamNode> owned = newVideoNode(mux, video);
    StreamNode& node = *owned;
    VideoStreamState& s = videoState(node);
    // The first fill tells the format, MPEG video first; an H.264 stream
    // takes the input over into a node of its own.
    refill(s);
    if (!hasMpegSequenceHeader(s.ring.start() + s.ring.read, s.ring.valid()) &&
        looksLikeAvc(s.ring.start() + s.ring.read, s.ring.valid()))
        return openAvcStream(mux, video, firstVideo, startOffset, std::move(s.source),
                             std::move(s.ring));
    if (video.FrameRate.set())
        reportEvent(&mux, WarningCode::FrameRateIgnored, node.pid());
    prescanSequence(mux, node, s, video);
    if (mux.framePeriod == 0.0) {
        const FrameRateInfo frame = frameRateInfo(s.sequence.frameRateCode);
        mux.framePeriod = frame.period;
        mux.frameRate = frame.rate;
    }
    setProfileLimit(mux, node, s);
    fillMissingHeaderValues(s);
    setBufferModel(mux, node, s, video);
    node.rate = videoRate(node, s, mux);

    const double fillTicks = bufferFillTicks(s);
    const double first = firstDecodingTime(mux, s, video, firstVideo, startOffset, fillTicks);
    // A negative start (a large negative Delay) wraps like any time stamp; the
    // buffer model then reports the underflow.
    s.dtsClock = wrapTicks(first);
    holdUntilFull(node, first, fillTicks);

    parseVideo(mux, node, nullptr);
    takeFirstQuadPadding(s);

    video.StreamType =
        video.StreamType != 0 ? video.StreamType : (s.sequence.mpegVersion == 1 ? 1 : 2);
    video.PESid = node.streamId;
    node.step = videoStep;
    if (firstVideo)
        mux.videoDisplayStart = displayStart(s);
    // HDV: data_alignment_indicator stayed clear; the first group's AUX-V packet.
    if (mux.hdv.HDVModeHD2)
        setUpAuxVideo(s, mux);
    return owned;
}

void videoStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux)
{
    VideoStreamState& s = videoState(node);
    // HDV: a due AUX-V packet takes the slot before anything else of the step.
    if (mux.hdv.HDVModeHD2 && auxVideoSendCheck(node, s, now, packet, mux))
        return;

    drainDecodeSchedule(s.buffer, now, mux, node.pid(), WarningCode::VideoUnderflow);

    StreamPacket out = startStreamPacket(mux, node, now, packet, true);
    if (holdOrRetire(node, s, now, out))
        return;
    VideoPacketPlan plan = planPacket(s);
    reserveQuadBytes(s, plan, out);
    decidePes(mux, node, s, now, plan, out);
    takeLastData(mux, node, s, plan, out);
    passBegunPictures(node, s, plan);
    keepQuadRoom(s, plan, out);

    s.buffer.fullness += plan.payload;
    copyPayload(s.ring, out, plan.payload);
    placeQuadZeros(s, plan, out);

    refill(s);
    parseVideo(mux, node, nullptr);
    consumeSlot(node);
}
