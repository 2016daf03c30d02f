// The video elementary stream parser. It touches every input byte once, in the
// ring, and keeps all its state in the stream's VideoStreamState.
#include "streams/video_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mux/events.h"
#include "streams/video_stream.h"

namespace {

constexpr std::array<FrameRateInfo, 9> kFrameRates = {{
    {0.0, 0.0},
    {23.976023976023978, 1126125.0},
    {24.0, 1125000.0},
    {25.0, 1080000.0},
    {29.97002997002997, 900900.0},
    {30.0, 900000.0},
    {50.0, 540000.0},
    {59.94005994005994, 450450.0},
    {60.0, 450000.0},
}};

constexpr std::uint8_t kPictureStartCode = 0x00;
constexpr std::uint8_t kLastSliceStartCode = 0xAF;
constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kExtensionStartCode = 0xB5;
constexpr std::uint8_t kGroupStartCode = 0xB8;

constexpr int kSequenceExtensionId = 1;
constexpr int kPictureCodingExtensionId = 8;

// Event values are 32-bit; a larger number is shown at the limit.
std::int32_t eventNumber(std::int64_t v)
{
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

class VideoParser {
public:
    VideoParser(MuxContext& mux, StreamNode& node, VideoStreamState& s)
        : mux_(mux), node_(node), s_(s), ring_(s.ring)
    {
    }

    // Returns when the bytes are used up, a pause limit holds or, in the
    // pre-scan, the first picture's data has been reached.
    void run(bool prescan)
    {
        std::size_t pos = ring_.parse;
        while (pos != ring_.write && s_.pictures.count < kPicturePause &&
               s_.buffer.scheduleCount < kSchedulePause) {
            if (prescan && s_.pictureDataReached)
                break;
            if (s_.scan.state <= 2) {
                // Bytes that cannot end a start code prefix change nothing but
                // the counters and the zero count: skip them in bulk.
                pos = skipToPrefixEnd(pos);
                if (pos == ring_.write)
                    break;
            }
            ++s_.scan.bytesSinceStartCode;
            ++s_.scan.bytesInPicture;
            byte(ring_.storage[pos], pos);
            pos = ring_.advance(pos, 1);
        }
        ring_.parse = pos;
    }

    void finishPrescan()
    {
        if (s_.sequence.mpegVersion == 1) {
            s_.picture.repeatFirstField = false;
            if (!s_.bPicturesSeen)
                lookAheadForB();
            s_.sequence.lowDelay = !s_.bPicturesSeen;
            s_.sequence.progressiveSequence = true;
        } else if (s_.sequence.mpegVersion == -1) {
            fatal(FatalCode::VideoNeverAcquired);
        }
    }

    void checkAccessUnitSize()
    {
        if (s_.scan.bytesInPicture >= s_.buffer.size)
            fatal(FatalCode::VideoAccessUnitSize);
    }

private:
    // From pos, with the scanner looking for a prefix (states 0 to 2, the count
    // of zeros just seen), moves to the first 01 that completes 00 00 01 within
    // the contiguous bytes up to the write position or the end of storage, or
    // past them all. The counters and the state come out as the byte machine
    // would leave them; the 01 itself is left to it.
    std::size_t skipToPrefixEnd(std::size_t pos)
    {
        const std::uint8_t* data = ring_.start();
        const std::size_t end = ring_.write > pos ? ring_.write : ring_.size;
        const int zerosBefore = s_.scan.state;
        // Zeros that lead position p, counting those before pos; only up to two matter.
        auto zerosLeading = [&](std::size_t p) {
            if (p >= pos + 2)  // the usual case: both bytes lie in this stretch
                return data[p - 1] != 0x00 ? 0 : data[p - 2] != 0x00 ? 1 : 2;
            int n = 0;
            while (n < 2 && p > pos && data[p - 1] == 0x00) {
                --p;
                ++n;
            }
            return p == pos ? std::min(2, n + zerosBefore) : n;
        };
        std::size_t at = pos;
        std::size_t stop = end;
        while (at < end) {
            const void* hit = std::memchr(data + at, 0x01, end - at);
            if (!hit)
                break;
            const auto p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
            if (zerosLeading(p) == 2) {
                stop = p;
                break;
            }
            at = p + 1;
        }
        const int skipped = static_cast<int>(stop - pos);
        s_.scan.bytesSinceStartCode += skipped;
        s_.scan.bytesInPicture += skipped;
        s_.scan.state = zerosLeading(stop);
        return stop == ring_.size ? 0 : stop;
    }

    void fatal(FatalCode code, EventValue value = {})
    {
        reportEvent(&mux_, code, node_.pid(), value);
    }
    void warning(WarningCode code, EventValue value = {})
    {
        reportEvent(&mux_, code, node_.pid(), value);
    }

    void byte(std::uint8_t b, std::size_t pos)
    {
        switch (s_.scan.state) {
        case 0:
        case 1:
            s_.scan.state = b == 0x00 ? s_.scan.state + 1 : 0;
            break;
        case 2:
            // Any number of zero bytes may lead the 01.
            if (b == 0x01)
                s_.scan.state = 3;
            else if (b != 0x00)
                s_.scan.state = 0;
            break;
        case 3:
            startCode(b, pos);
            break;
        default:
            headerByte(b);
            break;
        }
    }

    void startCode(std::uint8_t b, std::size_t pos)
    {
        s_.scan.lastStartCodePos = (pos + ring_.size - 3) % ring_.size;
        if (b == kPictureStartCode || b == kSequenceHeaderCode || b == kExtensionStartCode ||
            b == kGroupStartCode) {
            s_.scan.startCode = b;
            s_.scan.state = 4;
            if (b == kPictureStartCode) {
                latchAnchor();
                recordQuadPadding();
            }
            if (b != kExtensionStartCode && s_.scan.pictureStart == kNoPosition)
                beginAccessUnit();
            s_.scan.bytesSinceStartCode = 0;
            return;
        }
        if (b >= 0x01 && b <= kLastSliceStartCode) {
            if (s_.sequence.mpegVersion != -1 && avcParameterSet(b, pos))
                fatal(FatalCode::VideoFormatChange);
            if (s_.sequence.mpegVersion == -1 && s_.picture.codingType != 0) {
                // A slice straight after a picture header: MPEG-1. The sequence
                // header read so far could not yet record its rate and VBV size.
                s_.sequence.mpegVersion = 1;
                if (!s_.rateConfigured)
                    bitRateChange(s_.sequence.bitRateValue * 400);
                vbvChange(s_.sequence.vbvBufferSize * 2048);
                registerPicture();
            } else if (s_.sequence.mpegVersion != -1 && s_.picture.codingType != 0 &&
                       s_.sequence.recordedVbvBytes != 0) {
                s_.pictureDataReached = true;
            }
        }
        s_.scan.state = 0;
        s_.scan.bytesSinceStartCode = 0;
    }

    // An H.264 sequence parameter set where no slice of the picture size may
    // begin: its NAL header (type 7) as a start code value beyond the last
    // macroblock row, then a profile_idc. The input has changed format.
    bool avcParameterSet(std::uint8_t b, std::size_t pos) const
    {
        const int rows = (s_.sequence.verticalSize + 15) / 16;
        if ((b & 0x9F) != 0x07 || s_.sequence.verticalSize > 2800 || b <= rows)
            return false;
        const std::size_t next = ring_.advance(pos, 1);
        if (next == ring_.write)
            return false;
        switch (ring_.storage[next]) {
        case 66: case 77: case 88: case 100: case 110: case 122: case 244: case 44:
            return true;
        default:
            return false;
        }
    }

    // The anchor before the picture that starts now decides the DTS step of the
    // next anchor; a field pair counts once, at its second field.
    void latchAnchor()
    {
        if (s_.picture.codingType != kPictureI && s_.picture.codingType != kPictureP)
            return;
        const bool frame = s_.picture.structure == kFramePicture;
        if (frame || s_.picture.fieldPairToggle) {
            s_.picture.latchedRepeatFirstField = s_.picture.repeatFirstField;
            s_.picture.latchedTopFieldFirst = s_.picture.topFieldFirst;
            s_.picture.latchedFramePicture = frame;
        }
        s_.picture.fieldPairToggle = !frame && !s_.picture.fieldPairToggle;
    }

    void recordQuadPadding()
    {
        s_.quad.seenCount = 0;
        s_.quad.seenOffset = 0;
        if (!s_.quad.enabled)
            return;
        const int r = s_.scan.bytesSinceStartCode % 4;
        if (r == 0)
            return;
        s_.quad.seenCount = 4 - r;
        if (s_.scan.pictureStart != kNoPosition)
            s_.quad.seenOffset =
                static_cast<int>(ring_.distance(s_.scan.pictureStart, s_.scan.lastStartCodePos));
    }

    void beginAccessUnit()
    {
        s_.scan.pictureStart = s_.scan.lastStartCodePos;
        if (s_.pictures.count <= 0)
            fatal(FatalCode::VideoEncoderUnderflow);
        else
            s_.pictures[s_.pictures.count - 1].size = s_.scan.bytesInPicture;
        if (s_.buffer.scheduleCount <= 0)
            fatal(FatalCode::VideoDecoderUnderflow);
        else
            s_.buffer.schedule[s_.buffer.scheduleCount - 1].size = s_.scan.bytesInPicture;
        s_.scan.bytesInPicture = 0;
    }

    void headerByte(std::uint8_t b)
    {
        switch (s_.scan.startCode) {
        case kSequenceHeaderCode:
            sequenceHeaderByte(b);
            break;
        case kExtensionStartCode:
            extensionByte(b);
            break;
        case kPictureStartCode:
            pictureHeaderByte(b);
            break;
        default:
            // A group of pictures: only its boundary counts.
            s_.scan.state = 0;
            break;
        }
    }

    void sequenceHeaderByte(std::uint8_t b)
    {
        switch (s_.scan.state) {
        case 4:
            s_.sequence.horizontalSize = b * 16;
            break;
        case 5:
            s_.sequence.horizontalSize += b >> 4;
            s_.sequence.verticalSize = (b & 0x0F) * 256;
            break;
        case 6:
            s_.sequence.verticalSize += b;
            break;
        case 7:
            s_.sequence.aspectRatioInformation = b >> 4;
            s_.sequence.frameRateCode = b & 0x0F;
            if (s_.sequence.frameRateCode == 0 || s_.sequence.frameRateCode > 8)
                fatal(FatalCode::VideoFrameRateCode);
            break;
        case 8:
            s_.sequence.bitRateValue = static_cast<std::int64_t>(b) * 1024;
            break;
        case 9:
            s_.sequence.bitRateValue += b * 4;
            break;
        case 10:
            s_.sequence.bitRateValue += b >> 6;
            // Before the stream is known to be MPEG-1 the rate waits for the first
            // slice: an MPEG-2 sequence extension may still add its high bits.
            if (s_.sequence.mpegVersion == 1 && !s_.rateConfigured)
                bitRateChange(s_.sequence.bitRateValue * 400);
            s_.sequence.vbvBufferSize = (b & 0x1F) * 32;
            break;
        case 11:
            s_.sequence.vbvBufferSize += b >> 3;
            if (s_.sequence.mpegVersion == 1)
                vbvChange(s_.sequence.vbvBufferSize * 2048);
            s_.picture.sequenceHeaderSeen = true;
            s_.scan.state = 0;  // quantiser matrices are of no interest
            return;
        }
        ++s_.scan.state;
    }

    void extensionByte(std::uint8_t b)
    {
        if (s_.scan.state == 4) {
            s_.scan.extensionId = b >> 4;
            if (s_.scan.extensionId == kSequenceExtensionId) {
                s_.sequence.profileEscape = ((b >> 3) & 1) != 0;
                s_.sequence.profile = b & 0x07;
            } else if (s_.scan.extensionId != kPictureCodingExtensionId) {
                s_.scan.state = 0;
                return;
            }
            ++s_.scan.state;
            return;
        }
        if (s_.scan.extensionId == kSequenceExtensionId)
            sequenceExtensionByte(b);
        else
            pictureCodingExtensionByte(b);
    }

    // The extension supplies the high bits of the sequence header's values. It
    // replaces them rather than adding to them, so that a stream repeating the
    // extension after one sequence header does not pile them up (and overflow).
    void sequenceExtensionByte(std::uint8_t b)
    {
        switch (s_.scan.state) {
        case 5:
            s_.sequence.level = b >> 4;
            s_.sequence.progressiveSequence = ((b >> 3) & 1) != 0;
            s_.sequence.chromaFormat = (b >> 1) & 3;
            s_.sequence.horizontalSize =
                (s_.sequence.horizontalSize & 0x0FFF) + ((b & 1) ? 8192 : 0);
            break;
        case 6:
            if (b & 0x80)
                s_.sequence.horizontalSize += 4096;
            s_.sequence.verticalSize = (s_.sequence.verticalSize & 0x0FFF) + ((b >> 5) & 3) * 4096;
            s_.sequence.bitRateValue = (s_.sequence.bitRateValue & 0x3FFFF) +
                                       (static_cast<std::int64_t>(b & 0x1F) << 25);
            break;
        case 7:
            s_.sequence.bitRateValue += static_cast<std::int64_t>(b >> 1) << 18;
            if (!s_.rateConfigured)
                bitRateChange(s_.sequence.bitRateValue * 400);
            break;
        case 8:
            s_.sequence.vbvBufferSize = (s_.sequence.vbvBufferSize & 0x3FF) + b * 1024;
            vbvChange(s_.sequence.vbvBufferSize * 2048);
            break;
        case 9:
            s_.sequence.lowDelay = (b >> 7) != 0;
            mpeg2Seen();
            return;
        }
        ++s_.scan.state;
    }

    void pictureCodingExtensionByte(std::uint8_t b)
    {
        switch (s_.scan.state) {
        case 6:
            s_.picture.structure = b & 3;
            break;
        case 7:
            s_.picture.topFieldFirst = (b >> 7) != 0;
            s_.picture.repeatFirstField = ((b >> 1) & 1) != 0;
            break;
        case 8:
            registerPicture();
            mpeg2Seen();
            return;
        }
        ++s_.scan.state;
    }

    void mpeg2Seen()
    {
        s_.scan.state = 0;
        if (s_.sequence.mpegVersion == 1)
            fatal(FatalCode::VideoMpeg1ToMpeg2);
        s_.sequence.mpegVersion = 0;
    }

    void pictureHeaderByte(std::uint8_t b)
    {
        switch (s_.scan.state) {
        case 5: {
            int type = (b >> 3) & 7;
            if (type == 0 || type > kPictureD ||
                (type == kPictureD && s_.sequence.mpegVersion == 0))
                fatal(FatalCode::VideoFrameType);
            if (type == kPictureD)
                type = kPictureI;
            s_.picture.codingType = type;
            if (type == kPictureB) {
                s_.bPicturesSeen = true;
                if (s_.sequence.lowDelay) {
                    warning(WarningCode::LowDelayB);
                    s_.sequence.lowDelay = false;
                }
            }
            if (s_.firstPictureType == -1)
                s_.firstPictureType = type;
            s_.picture.vbvDelay = (b & 7) * 8192;
            break;
        }
        case 6:
            s_.picture.vbvDelay += b * 32;
            break;
        case 7:
            s_.picture.vbvDelay += b >> 3;
            if (s_.firstVbvDelay == -1)
                s_.firstVbvDelay = s_.picture.vbvDelay;
            s_.scan.state = 0;
            if (s_.sequence.mpegVersion == 1)
                registerPicture();
            return;
        }
        ++s_.scan.state;
    }

    void bitRateChange(std::int64_t r)
    {
        // A header without a rate (0 is not a legal value) keeps the rate in
        // force, which may be the default the set-up chose.
        if (r == 0)
            return;
        // No profile and level allows more; a 30-bit bit_rate_value can claim
        // over a thousand times as much, which would set the transport rate
        // of a job without Rate and the length of every packet slot.
        r = std::min(r, kMaxVideoBitRate);
        if (r == s_.bitRate)
            return;
        if (s_.rateKnown)
            warning(WarningCode::VideoBitRate, eventNumber(r));
        s_.bitRate = r;
        updateVideoRate(node_, s_, mux_);
    }

    void vbvChange(int v)
    {
        if (s_.sequence.vbvKnown && v != s_.sequence.recordedVbvBytes)
            warning(WarningCode::VbvSize, v);
        s_.sequence.recordedVbvBytes = v;
        s_.sequence.vbvKnown = true;
    }

    void registerPicture()
    {
        if (s_.pictures.count < 0)
            s_.pictures.count = 0;
        if (s_.scan.pictureStart == kNoPosition)
            s_.scan.pictureStart = ring_.read;
        // The pause limits keep both counts below these; the checks come first
        // so that nothing is stored past the arrays.
        if (s_.buffer.scheduleCount >= kScheduleCapacity - 1)
            fatal(FatalCode::VideoDecoderDelay, s_.buffer.scheduleCount + 1);
        if (s_.pictures.count >= kPictureCapacity)
            fatal(FatalCode::VideoFrameLimit, s_.pictures.count + 1);
        if (s_.buffer.scheduleCount >= kScheduleCapacity || s_.pictures.count >= kPictureCapacity)
            return;

        PictureEntry e;
        e.start = s_.scan.pictureStart;
        e.dts = s_.dtsClock;
        e.pts = s_.dtsClock;
        e.vbvDelay = s_.picture.vbvDelay;
        e.quadPadCount = s_.quad.seenCount;
        e.quadPadOffset = s_.quad.seenOffset;
        e.codingType = s_.picture.codingType;
        e.lowDelay = s_.sequence.lowDelay;
        e.sequenceHeader = s_.picture.sequenceHeaderSeen;
        s_.quad.seenCount = 0;
        s_.quad.seenOffset = 0;
        s_.picture.sequenceHeaderSeen = false;
        s_.scan.pictureStart = kNoPosition;

        s_.dtsClock = wrapTicks(s_.dtsClock + pictureDuration(s_, e.codingType));

        // An anchor fixes the presentation time of the anchor before it.
        if (e.codingType != kPictureB && !s_.sequence.lowDelay) {
            for (int i = s_.pictures.count - 1; i >= 0; --i) {
                if (s_.pictures[i].codingType != kPictureB) {
                    s_.pictures[i].pts = e.dts;
                    break;
                }
            }
        }

        s_.scan.state = 0;
        s_.buffer.schedule[s_.buffer.scheduleCount] = DecodeEntry{clockFromTicks(e.dts), 0};
        ++s_.buffer.scheduleCount;
        s_.pictures.push(e);
    }

    // MPEG-1 has no low_delay flag: a stream is low delay when the buffered
    // data holds no B picture.
    void lookAheadForB()
    {
        int state = 0;  // 0, 1: zeros seen; 2: start code prefix; 3..5: picture header bytes
        for (std::size_t pos = ring_.parse; pos != ring_.write; pos = ring_.advance(pos, 1)) {
            const std::uint8_t b = ring_.storage[pos];
            switch (state) {
            case 0:
            case 1:
                state = b == 0x00 ? state + 1 : 0;
                break;
            case 2:
                state = b == 0x01 ? 3 : b == 0x00 ? 2 : 0;
                break;
            case 3:
                state = b == kPictureStartCode ? 4 : 0;
                break;
            case 4:
                state = 5;  // temporal_reference
                break;
            default:
                if (((b >> 3) & 7) == kPictureB) {
                    s_.bPicturesSeen = true;
                    return;
                }
                state = b == 0x00 ? 1 : 0;
                break;
            }
        }
    }

    MuxContext& mux_;
    StreamNode& node_;
    VideoStreamState& s_;
    InputRing& ring_;
};

}  // namespace

FrameRateInfo frameRateInfo(int frameRateCode)
{
    if (frameRateCode < 1 || frameRateCode > 8)
        return {};
    return kFrameRates[static_cast<std::size_t>(frameRateCode)];
}

double pictureDuration(const VideoStreamState& s, int codingType)
{
    const double p = frameRateInfo(s.sequence.frameRateCode).period;
    const bool anchor = codingType != kPictureB;
    const bool frame = s.picture.structure == kFramePicture;
    const bool rff = s.picture.repeatFirstField;
    const bool tff = s.picture.topFieldFirst;
    const bool latchedRff = s.picture.latchedRepeatFirstField;
    const bool latchedTff = s.picture.latchedTopFieldFirst;
    if (s.sequence.lowDelay) {
        if (s.sequence.progressiveSequence)
            return anchor && rff ? (tff ? 3 * p : 2 * p) : p;
        if (anchor && frame)
            return rff ? 1.5 * p : p;
        return p / 2;
    }
    // Without low delay an anchor is decoded while the anchor before it is
    // shown, so it advances the clock by that picture's display duration.
    if (s.sequence.progressiveSequence) {
        if (!anchor)
            return rff ? (tff ? 3 * p : 2 * p) : p;
        return latchedRff ? (latchedTff ? 3 * p : 2 * p) : p;
    }
    if (!anchor)
        return frame ? (rff ? 1.5 * p : p) : p / 2;
    if (frame)
        return latchedRff ? 1.5 * p : p;
    if (s.picture.structure == kBottomField)
        return latchedRff && s.picture.latchedFramePicture ? p : p / 2;
    return p / 2;
}

void parseVideo(MuxContext& mux, StreamNode& node, const VideoParams* setupConfig)
{
    VideoStreamState& s = videoState(node);
    VideoParser parser(mux, node, s);
    const bool prescan = setupConfig != nullptr;
    parser.run(prescan);
    if (prescan)
        parser.finishPrescan();
    else
        parser.checkAccessUnitSize();
}

void prepareVideoPrescan(VideoStreamState& s)
{
    s.sequence.mpegVersion = -1;
    s.firstPictureType = -1;
    s.firstVbvDelay = -1;
    s.scan.pictureStart = s.ring.read;
    s.bPicturesSeen = false;
    s.pictureDataReached = false;
    s.scan.bytesInPicture = -4;
}

void restartVideoParser(VideoStreamState& s)
{
    s.ring.parse = s.ring.read;
    s.scan.pictureStart = s.ring.read;
    s.pictures.count = 0;
    s.buffer.scheduleCount = 0;
    s.scan.state = 0;
    // Sizes run from one start code value byte to the next; the first access
    // unit's count starts four bytes early so that it, too, comes out exact.
    s.scan.bytesInPicture = -4;
    s.picture.repeatFirstField = false;
    s.picture.structure = 0;
    s.picture.topFieldFirst = false;
    s.picture.latchedRepeatFirstField = false;
    s.picture.latchedTopFieldFirst = false;
    s.picture.latchedFramePicture = false;
    s.picture.sequenceHeaderSeen = false;
    s.quad.seenCount = 0;
    s.quad.seenOffset = 0;
}
