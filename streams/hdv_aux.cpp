// The HDV auxiliary streams. The video announces each group of pictures (an I
// or P picture and the B pictures after it in coding order) in an AUX-V packet
// and in the mux context's AUX table; the audio reads the table and ties its
// frames to the same groups in AUX-A packets. Both packet kinds are whole
// transport packets sent in the slots of their stream's node.
#include "streams/hdv_aux.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "mux/events.h"
#include "mux/packets.h"
#include "streams/audio_stream_state.h"
#include "streams/video_parser.h"
#include "streams/video_stream_state.h"

namespace {

// Byte offsets in the AUX-V packet; the bytes not named stay 0xFF.
namespace auxv {
constexpr std::size_t kAdaptationLength = 4;  // adaptation_field_length 118
constexpr std::size_t kAdaptationFlags = 5;   // no flags; 6..122 are stuffing
constexpr std::size_t kPesStart = 123;        // 00 00 01
constexpr std::size_t kStreamId = 126;        // private_stream_2
constexpr std::size_t kPesLength = 127;       // 2 bytes
constexpr std::size_t kPackHeader = 129;      // 0x44 0x39, fixed
constexpr std::size_t kCount = 131;           // the group's count value, 3 bytes, LSB first
constexpr std::size_t kPictures = 134;        // pictures in the group
constexpr std::size_t kFirstType = 135;       // 1 when the group starts with an I picture, else 3
constexpr std::size_t kVbvDelay = 136;        // the first picture's vbv_delay, 2 bytes
constexpr std::size_t kStartCodeUnits = 138;  // where the first picture start code ends, / 35
constexpr std::size_t kDts = 139;             // the group's first DTS in 90 kHz units, 5 bytes
constexpr std::size_t kFrameRate = 144;       // 0x40 + frame_rate_code, then 0
constexpr std::size_t kHorizontalSize = 146;  // 2 bytes
constexpr std::size_t kVerticalSize = 148;    // 2 bytes
constexpr std::size_t kAspectAndRate = 150;   // aspect_ratio_information, frame_rate_code
constexpr std::size_t kBitRate = 151;         // bit_rate_value, low 24 bits
constexpr std::size_t kVbvSize = 154;         // vbv_buffer_size, 2 bytes
constexpr std::size_t kProfileAndLevel = 156;
constexpr std::size_t kFixed157 = 157;        // 4
constexpr std::size_t kFieldRate = 158;       // 0x63 at 25 or 50 Hz, else 0x7B
constexpr std::size_t kFixed159 = 159;        // 1
constexpr std::size_t kTimeCode = 160;        // frames, seconds, minutes, hours in BCD
constexpr std::size_t kFixed172 = 172;        // 0x30
}  // namespace auxv

// Byte offsets in the AUX-A packet; the bytes not named stay 0xFF.
namespace auxa {
constexpr std::size_t kAdaptationLength = 4;  // adaptation_field_length 160
constexpr std::size_t kAdaptationFlags = 5;   // no flags; 6..164 are stuffing
constexpr std::size_t kPesStart = 165;        // 00 00 01
constexpr std::size_t kStreamId = 168;        // private_stream_2
constexpr std::size_t kPesLength = 169;       // 2 bytes
constexpr std::size_t kPackHeader = 171;      // 0x40 0x0F, fixed
constexpr std::size_t kCount = 173;           // the group's count value, 3 bytes, LSB first
constexpr std::size_t kFrames = 176;          // audio frames of this group
constexpr std::size_t kDts = 177;             // the frame's DTS in 90 kHz units, 5 bytes
constexpr std::size_t kTrailer = 182;         // 00 00 E1 20 00 20, fixed
}  // namespace auxa

constexpr double kAuxLead = 3.5;  // picture periods between an AUX-V packet and its group's DTS
constexpr double kNoDts = -1.0;   // no queued picture: times are wrapped, so never negative
constexpr int kEndOfVideoPictures = 4;
constexpr int kAudioFramesLeftWarning = 15;

// Rounded pictures per second of frame_rate_code 1 to 8.
constexpr std::array<int, 9> kNominalRates = {30, 24, 24, 25, 30, 30, 50, 60, 60};

bool isFiftyHz(int frameRateCode)
{
    return frameRateCode == 3 || frameRateCode == 6;
}

double picturePeriod(const VideoStreamState& s)
{
    return frameRateInfo(s.sequence.frameRateCode).period;
}

// The send time of a group decoded at dts; wrapped, since a stream whose first
// picture is decoded within 3.5 picture periods of the start would give a
// time before 0.
ClockValue auxSendTimeFor(const VideoStreamState& s, double dts)
{
    return clockFromTicks(wrapTicks(dts - kAuxLead * picturePeriod(s)));
}

double dtsOfPicture(const VideoStreamState& s, int index)
{
    return index < s.pictures.count ? s.pictures[static_cast<std::size_t>(index)].dts : kNoDts;
}

void putLittleEndian(std::uint8_t* out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// A 27 MHz time as 90 kHz units in 40 bits, least significant byte first.
void putStamp40(std::uint8_t* out, double ticks)
{
    putLittleEndian(out, static_cast<std::uint64_t>(std::max(ticks, 0.0) / 300.0), 5);
}

int bcd(int value, int tensMask)
{
    return (((value / 10) & tensMask) << 4) + value % 10;
}

// 1-based position, from an access unit's first byte, of the value byte 00 of
// its first picture start code; 4 when no picture start code is buffered.
int pictureStartCodePosition(const InputRing& ring, std::size_t start)
{
    int state = 0;  // 0, 1: zero bytes seen; 2: two or more; 3: 00 00 01 seen
    int d = 0;
    for (std::size_t pos = start; pos != ring.write; pos = ring.advance(pos, 1)) {
        const std::uint8_t b = ring.storage[pos];
        ++d;
        if (state == 3) {
            if (b == 0x00)
                return d;
            state = 0;
        } else if (b == 0x00) {
            state = std::min(state + 1, 2);
        } else {
            state = (b == 0x01 && state == 2) ? 3 : 0;
        }
    }
    return 4;
}

void buildAuxVideoTemplate(VideoStreamState& s, const MuxContext& mux)
{
    using namespace auxv;
    Packet& p = s.aux.packet;
    p.fill(0xFF);  // every byte not set below, the adaptation field's stuffing too
    writeTsHeader(p, {.pid = mux.hdv.AUXVpid,
                      .unitStart = true,
                      .content = PacketContent::AdaptationFieldAndPayload});
    p[kAdaptationLength] = 118;
    p[kAdaptationFlags] = 0x00;
    p[kPesStart] = 0x00;  // packet_start_code_prefix 00 00 01
    p[kPesStart + 1] = 0x00;
    p[kPesStart + 2] = 0x01;
    p[kStreamId] = 0xBF;  // private_stream_2
    p[kPesLength] = 0x00;  // PES_packet_length 59
    p[kPesLength + 1] = 0x3B;
    p[kPackHeader] = 0x44;
    p[kPackHeader + 1] = 0x39;
    p[kFrameRate] = static_cast<std::uint8_t>(0x40 + s.sequence.frameRateCode);
    p[kFrameRate + 1] = 0x00;
    putLittleEndian(&p[kHorizontalSize], static_cast<std::uint64_t>(s.sequence.horizontalSize), 2);
    putLittleEndian(&p[kVerticalSize], static_cast<std::uint64_t>(s.sequence.verticalSize), 2);
    p[kAspectAndRate] = static_cast<std::uint8_t>(s.sequence.aspectRatioInformation * 16 +
                                                  s.sequence.frameRateCode);
    putLittleEndian(&p[kBitRate], static_cast<std::uint64_t>(s.sequence.bitRateValue), 3);
    putLittleEndian(&p[kVbvSize], static_cast<std::uint64_t>(s.sequence.vbvBufferSize), 2);
    p[kProfileAndLevel] = static_cast<std::uint8_t>(s.sequence.profile * 16 + s.sequence.level);
    p[kFixed157] = 4;
    p[kFieldRate] = isFiftyHz(s.sequence.frameRateCode) ? 0x63 : 0x7B;
    p[kFixed159] = 1;
    p[kFixed172] = 0x30;
}

void buildAuxAudioTemplate(AudioStreamState& s, const MuxContext& mux)
{
    using namespace auxa;
    Packet& p = s.aux.packet;
    p.fill(0xFF);  // every byte not set below, the adaptation field's stuffing too
    writeTsHeader(p, {.pid = mux.hdv.AUXApid,
                      .unitStart = true,
                      .content = PacketContent::AdaptationFieldAndPayload});
    p[kAdaptationLength] = 160;
    p[kAdaptationFlags] = 0x00;
    p[kPesStart] = 0x00;  // packet_start_code_prefix 00 00 01
    p[kPesStart + 1] = 0x00;
    p[kPesStart + 2] = 0x01;
    p[kStreamId] = 0xBF;  // private_stream_2
    p[kPesLength] = 0x00;  // PES_packet_length 17
    p[kPesLength + 1] = 0x11;
    p[kPackHeader] = 0x40;
    p[kPackHeader + 1] = 0x0F;
    p[kTrailer] = 0x00;
    p[kTrailer + 1] = 0x00;
    p[kTrailer + 2] = 0xE1;
    p[kTrailer + 3] = 0x20;
    p[kTrailer + 4] = 0x00;
    p[kTrailer + 5] = 0x20;
}

void sendPacket(const Packet& from, PacketSpan packet)
{
    std::copy(from.begin(), from.end(), packet.begin());
}

// The loop drops a null packet and offers the slot again.
void sendNothing(PacketSpan packet)
{
    sendPacket(nullPacketTemplate(), packet);
}

}  // namespace

AuxTimeCode auxTimeCode(std::int64_t n, int frameRateCode, bool dropFrame)
{
    const bool known = frameRateCode >= 1 && frameRateCode <= 8;
    const std::int64_t f = kNominalRates[known ? static_cast<std::size_t>(frameRateCode) : 0];
    n = std::max<std::int64_t>(n, 0);
    if (dropFrame) {
        // Two frame numbers are dropped in every minute but every tenth; the
        // minutes passed depend on the numbers dropped, so count to a fixed
        // point (the sequence grows and is bounded, so it settles).
        const std::int64_t perMinute = f * 60;
        std::int64_t m = n / perMinute;
        std::int64_t k = 0;
        for (;;) {
            k = 2 * (m - m / 10);
            const std::int64_t next = (n + k) / perMinute;
            if (next == m)
                break;
            m = next;
        }
        n += k;
    }
    const std::int64_t s = n / f;
    AuxTimeCode tc;
    tc.frames = static_cast<int>(n % f);
    tc.hours = static_cast<int>(s / 3600 + 1);
    tc.minutes = static_cast<int>((s % 3600) / 60);
    tc.seconds = static_cast<int>(s % 60);
    return tc;
}

int prepareAuxVideo(VideoStreamState& s, MuxContext& mux, int index)
{
    const auto& pictures = s.pictures;
    const PictureEntry& first = pictures[static_cast<std::size_t>(index)];
    int j = 1;
    while (index + j < s.pictures.count &&
           pictures[static_cast<std::size_t>(index + j)].codingType == kPictureB)
        ++j;

    const double dts = first.dts;
    const double countTicks = isFiftyHz(s.sequence.frameRateCode)
                                  ? dts * 0.04 * 0.0002777777777777778
                                  : dts * 0.03333333333333333 * 0.000333000333000333;
    const auto count = static_cast<std::int32_t>(countTicks);

    // The group's first display time: its first B picture, or the anchor alone.
    const double shown = j > 1 ? pictures[static_cast<std::size_t>(index + 1)].pts : first.pts;
    const auto c = static_cast<std::int64_t>(shown);
    if (s.aux.timeBase == 0)
        s.aux.timeBase = c;
    std::int64_t e = c - s.aux.timeBase;
    if (e < 0)
        e += static_cast<std::int64_t>(kClockWrapTicks);  // the display time wrapped
    const double period = picturePeriod(s);
    const auto p = static_cast<std::int64_t>(period);
    const AuxTimeCode tc = auxTimeCode(e / p, s.sequence.frameRateCode, s.aux.dropFrame);

    Packet& out = s.aux.packet;
    s.aux.counter = (s.aux.counter + 1) % 16;
    out[3] = static_cast<std::uint8_t>(0x30 + s.aux.counter);  // continuity_counter
    putLittleEndian(&out[auxv::kCount], static_cast<std::uint32_t>(count), 3);
    out[auxv::kPictures] = static_cast<std::uint8_t>(j);
    out[auxv::kFirstType] = first.codingType == kPictureI ? 1 : 3;
    putLittleEndian(&out[auxv::kVbvDelay], static_cast<std::uint64_t>(first.vbvDelay), 2);
    const int d = pictureStartCodePosition(s.ring, first.start);
    out[auxv::kStartCodeUnits] = static_cast<std::uint8_t>((d + 34) / 35);
    putStamp40(&out[auxv::kDts], dts);
    const std::size_t t = auxv::kTimeCode;
    out[t] = static_cast<std::uint8_t>(0x80 + bcd(tc.frames, 3) + (s.aux.dropFrame ? 0x40 : 0));
    out[t + 1] = static_cast<std::uint8_t>(0x80 + bcd(tc.seconds, 7));
    out[t + 2] = static_cast<std::uint8_t>(0x80 + bcd(tc.minutes, 7));
    out[t + 3] = static_cast<std::uint8_t>(0xC0 + bcd(tc.hours, 3));

    AuxTableEntry& entry = mux.hdv.auxTable[static_cast<std::size_t>(mux.hdv.auxWrite)];
    entry.groupStart = c;
    entry.groupEnd = static_cast<std::int64_t>(std::trunc(period) + first.pts);
    entry.count = count;
    mux.hdv.auxWrite = (mux.hdv.auxWrite + 1) % kAuxTableSize;
    if (mux.hdv.auxWrite == mux.hdv.auxRead)
        reportEvent(&mux, FatalCode::AuxTableFull, mux.hdv.AUXVpid);

    s.aux.lastGroup = index + j >= s.pictures.count;
    return j;
}

void prepareAuxAudio(MuxContext& mux, AudioStreamState& s, int index)
{
    const AuxTableEntry& entry = mux.hdv.auxTable[static_cast<std::size_t>(mux.hdv.auxRead)];
    const AudioFrameEntry& frame = s.frames[static_cast<std::size_t>(index)];
    if (static_cast<double>(entry.groupStart) > frame.dts)
        reportEvent(&mux, WarningCode::AuxAudioEarly, mux.hdv.AUXApid);
    s.aux.frames = 1;
    while (index + s.aux.frames < s.frames.count &&
           s.frames[static_cast<std::size_t>(index + s.aux.frames)].dts <
               static_cast<double>(entry.groupEnd))
        ++s.aux.frames;

    Packet& out = s.aux.packet;
    s.aux.counter = (s.aux.counter + 1) % 16;
    out[3] = static_cast<std::uint8_t>(0x30 + s.aux.counter);  // continuity_counter
    putLittleEndian(&out[auxa::kCount], static_cast<std::uint32_t>(entry.count), 3);
    out[auxa::kFrames] = static_cast<std::uint8_t>(s.aux.frames);
    putStamp40(&out[auxa::kDts], frame.dts);
}

void setUpAuxVideo(VideoStreamState& s, MuxContext& mux)
{
    s.aux.dropFrame = mux.hdv.HDVDropFrame != 0;
    buildAuxVideoTemplate(s, mux);
    s.aux.active = s.pictures.count > 0;  // a stream without pictures has no group
    if (!s.aux.active)
        return;
    s.aux.sendTime = auxSendTimeFor(s, s.pictures[0].dts);
    const int j = prepareAuxVideo(s, mux, 0);
    s.aux.dts = dtsOfPicture(s, j);
}

void keepForAuxVideo(StreamNode& node, VideoStreamState& s)
{
    if (!s.aux.active)
        return;
    s.aux.ended = true;
    node.flags &= ~(NodeFlag::Done | NodeFlag::Retired);
}

bool auxVideoSendCheck(StreamNode& node, VideoStreamState& s, ClockValue now, PacketSpan packet,
                       MuxContext& mux)
{
    if (!s.aux.active || clockCompare(now, s.aux.sendTime) <= 0) {
        if (!s.aux.ended)
            return false;
        // Nothing but AUX-V packets left: wait for the next one, or retire.
        node.flags &= ~NodeFlag::HasPcr;
        sendNothing(packet);
        consumeSlot(node);
        if (!s.aux.active) {
            node.flags |= NodeFlag::Done | NodeFlag::Retired;
        } else if (clockCompare(node.nextTime, s.aux.sendTime) < 0) {
            node.nextTime = s.aux.sendTime;
            node.deadline = clockAdd(node.nextTime, node.period);
        }
        return true;
    }
    // The packet's adaptation field carries no PCR; a flag left from the
    // stream's own last packet must not make the loop write one into it.
    node.flags &= ~NodeFlag::HasPcr;
    auto& queue = s.aux.queue;
    if (queue[0].valid) {
        sendPacket(queue[0].packet, packet);
        s.aux.dts = queue[0].dts;
        s.aux.sendTime = queue[0].time;
        std::move(queue.begin() + 1, queue.end(), queue.begin());
        queue.back() = AuxQueueEntry{};
    } else {
        sendPacket(s.aux.packet, packet);
        if (s.aux.lastGroup) {
            s.aux.active = false;
        } else {
            int i = 0;
            while (i < s.pictures.count && s.pictures[static_cast<std::size_t>(i)].dts != s.aux.dts)
                ++i;
            if (i == s.pictures.count) {
                if (s.pictures.count < kEndOfVideoPictures) {
                    // The end of the video: no group left to describe.
                    sendNothing(packet);
                    s.aux.active = false;
                } else {
                    reportEvent(&mux, WarningCode::AuxNoVideo, mux.hdv.AUXVpid);
                    i = 0;
                }
            }
            if (s.aux.active) {
                s.aux.sendTime = auxSendTimeFor(s, s.pictures[static_cast<std::size_t>(i)].dts);
                const int j = prepareAuxVideo(s, mux, i);
                s.aux.dts = dtsOfPicture(s, i + j);
            }
        }
    }
    consumeSlot(node);
    if (s.aux.ended && !s.aux.active)
        node.flags |= NodeFlag::Done | NodeFlag::Retired;
    return true;
}

void auxVideoPesDecision(VideoStreamState& s, MuxContext& mux)
{
    if (!s.aux.active || s.pictures.count == 0)
        return;
    const double dts = s.pictures[0].dts;
    auto& queue = s.aux.queue;
    const bool begun = dts == s.aux.dts ||
                       std::any_of(queue.begin(), queue.end(),
                                   [&](const auto& q) { return q.valid && q.dts == dts; });
    if (!begun)
        return;
    const auto free =
        std::find_if(queue.begin(), queue.end(), [](const auto& q) { return !q.valid; });
    if (free == queue.end()) {
        reportEvent(&mux, FatalCode::AuxOverrun, mux.hdv.AUXVpid);
        return;
    }
    free->valid = true;
    free->packet = s.aux.packet;
    free->time = auxSendTimeFor(s, dts);
    const int j = prepareAuxVideo(s, mux, 0);
    free->dts = dtsOfPicture(s, j);
}

void setUpAuxAudio(AudioStreamState& s, MuxContext& mux)
{
    buildAuxAudioTemplate(s, mux);
    // Without a group announced (no video before the audio) there is nothing
    // to tie the frames to.
    if (mux.hdv.auxRead == mux.hdv.auxWrite || s.frames.count == 0) {
        s.aux.active = false;
        return;
    }
    prepareAuxAudio(mux, s, 0);
}

bool auxAudioSendCheck(StreamNode& node, AudioStreamState& s, PacketSpan packet, MuxContext& mux)
{
    if (!s.aux.active || s.frames.count == 0)
        return false;
    const AuxTableEntry& entry = mux.hdv.auxTable[static_cast<std::size_t>(mux.hdv.auxRead)];
    const AudioFrameEntry& next = s.frames[0];
    if (static_cast<double>(entry.groupStart) > next.dts ||
        static_cast<int>(s.ring.distance(s.ring.read, next.start)) >= s.frameBytes)
        return false;
    node.flags &= ~NodeFlag::HasPcr;  // see auxVideoSendCheck
    sendPacket(s.aux.packet, packet);
    mux.hdv.auxRead = (mux.hdv.auxRead + 1) % kAuxTableSize;
    if (mux.hdv.auxRead == mux.hdv.auxWrite) {
        // The audio has overtaken the groups the video announced.
        if (s.frames.count >= kAudioFramesLeftWarning)
            reportEvent(&mux, WarningCode::AuxNoVideo, mux.hdv.AUXApid);
        sendNothing(packet);
        s.aux.active = false;
    } else if (s.aux.frames < s.frames.count) {
        prepareAuxAudio(mux, s, s.aux.frames);
    } else {
        s.aux.active = false;  // the frames of the next group are not there: the audio has ended
    }
    consumeSlot(node);
    return true;
}
