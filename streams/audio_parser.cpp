// The audio frame parser: hunting for the format, the per-byte header walk,
// frame boundaries (with the in-ring removal of AC-3 time code blocks), frame
// registration, the set-up pre-scan and normal mode.
#include "streams/audio_parser.h"

#include <algorithm>
#include <cmath>

#include "mux/clock_value.h"
#include "mux/events.h"
#include "mux/file_layers.h"
#include "streams/audio_frame_internal.h"

namespace {

constexpr std::size_t kTimeCodeBytes = 16;
constexpr int kProbeBytes = 6;     // AC-3 and MPEG family probes
constexpr int kDtsProbeBytes = 9;  // DTS probe

enum class Halt { None, EndOfData, Pause, Acquired };

// One call of the parser.
struct ParseRun {
    AudioStreamState& s;
    MuxContext& mux;
    int pid = 0;
    bool normal = true;         // normal mode: the pause limits apply
    bool justAcquired = false;  // the last registered frame was the stream's first
};

void fatal(ParseRun& run, FatalCode code, int value)
{
    reportEvent(&run.mux, code, run.pid, value);
}

// Copies the n bytes that begin offset bytes after pos, if they are all buffered.
bool peek(const InputRing& r, std::size_t pos, std::size_t offset, std::size_t n,
          std::uint8_t* out)
{
    if (r.distance(pos, r.write) < offset + n)
        return false;
    std::size_t q = r.advance(pos, offset);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = r.storage[q];
        q = r.advance(q, 1);
    }
    return true;
}

// Whether count frames follow in a row from pos, each preceded by gap bytes,
// their headers all within the buffered data.
bool framesFollow(const InputRing& r, std::size_t pos, int (*probe)(const std::uint8_t*),
                  std::size_t headerBytes, int count, std::size_t gap)
{
    std::uint8_t h[kAudioHeaderBytes];
    std::size_t offset = gap;
    for (int i = 0; i < count; ++i) {
        if (!peek(r, pos, offset, headerBytes, h))
            return false;
        const int length = probe(h);
        if (length == 0)
            return false;
        offset += static_cast<std::size_t>(length) + gap;
    }
    return true;
}

void beginFrame(AudioStreamState& s, std::size_t pos)
{
    s.sync.frameStart = pos;
    s.sync.header.fill(0);
    s.sync.header[0] = s.ring.storage[pos];
    s.sync.state = 1;
    s.ring.parse = s.ring.advance(pos, 1);
}

// Sync is lost inside a header or at a boundary. A recovering context has
// unwound already; otherwise hunting resumes at this byte.
void loseSync(ParseRun& run, FatalCode code, int value)
{
    fatal(run, code, value);
    run.s.sync.state = 0;
}

bool isFirstSyncByte(std::uint8_t b)
{
    return b == 0xFF || b == 0x0B || b == 0x7F;
}

// Whether a probe of hunt could match a header at p: every format's header
// begins with its own first sync byte, and the time code probe's first header
// lies kTimeCodeBytes further on.
bool mayBeginFrame(const InputRing& r, std::size_t p)
{
    if (isFirstSyncByte(r.storage[p]))
        return true;
    if (r.distance(p, r.write) <= kTimeCodeBytes)
        return false;
    std::size_t t = p + kTimeCodeBytes;
    if (t >= r.size)
        t -= r.size;
    return r.storage[t] == 0x0B;
}

// From p, where no probe matches, to the next byte where one might, stopping
// at the end of the data and, in time code mode, where the parser's pause
// limit comes into play: the byte-by-byte hunt would have advanced alone
// over every byte skipped.
std::size_t skipUnsyncedBytes(const AudioStreamState& s, std::size_t p)
{
    const InputRing& r = s.ring;
    const std::uint8_t* data = r.start();
    for (;;) {
        p = p + 1 == r.size ? 0 : p + 1;
        // Up to kTimeCodeBytes before the end of the contiguous bytes from p,
        // the byte the time code probe looks at is buffered, lies in the same
        // stretch and is far enough from the write position for no pause.
        const std::size_t end = r.write >= p ? r.write : r.size;
        if (end - p > kTimeCodeBytes) {
            const std::size_t last = end - kTimeCodeBytes;
            while (p < last && !isFirstSyncByte(data[p]) && data[p + kTimeCodeBytes] != 0x0B)
                ++p;
            if (p < last)
                return p;
        }
        if (p == r.write || (s.timeCodeMode && r.distance(p, r.write) <= kTimeCodeBytes) ||
            mayBeginFrame(r, p))
            return p;
    }
}

void hunt(ParseRun& run)
{
    AudioStreamState& s = run.s;
    InputRing& r = s.ring;
    const std::size_t p = r.parse;
    if (!mayBeginFrame(r, p)) {
        r.parse = skipUnsyncedBytes(s, p);
        return;
    }
    int found = kAudioUnknown;
    if (framesFollow(r, p, mpegStreamFrameLength, kProbeBytes, 3, 0))
        found = kAudioMpeg;
    if (framesFollow(r, p, ac3FrameLength, kProbeBytes, 3, 0))
        found = kAudioAc3;
    if (framesFollow(r, p, ac3FrameLength, kProbeBytes, 4, kTimeCodeBytes)) {
        if (removeRingBytes(r, p, kTimeCodeBytes) != 0) {
            fatal(run, FatalCode::Ac3TimeCodes, 0);
        } else {
            found = kAudioAc3;
            s.timeCodeMode = true;
        }
    }
    if (framesFollow(r, p, dtsFrameLength, kDtsProbeBytes, 3, 0))
        found = kAudioDts;
    std::uint8_t h[kProbeBytes];
    if (found == kAudioMpeg && peek(r, p, 0, kProbeBytes, h) && mpegLowSamplingHeader(h)) {
        // MPEG-2 low sampling frequency: its frames would be timed as MPEG-1.
        fatal(run, FatalCode::AudioSyncFF, h[1]);
        found = kAudioUnknown;
    }
    if (found == kAudioUnknown) {
        r.parse = r.advance(p, 1);
        return;
    }
    s.audioType = found;
    beginFrame(s, p);
}

// Header bytes the format's rules read; for MPEG the layer bits of byte 1
// decide (ADTS reads six, the layers three). Before byte 1 arrives it reads 0.
int headerLength(const AudioStreamState& s)
{
    switch (s.audioType) {
    case kAudioAc3:
        return 6;
    case kAudioMpeg:
        return ((s.sync.header[1] >> 1) & 3) == kLayerAdts ? 6 : 3;
    default:
        return 9;
    }
}

void registerFrame(ParseRun& run)
{
    AudioStreamState& s = run.s;
    if (!s.sync.acquired) {
        s.ring.read = s.sync.frameStart;  // bytes before the first frame are never sent
        s.sync.acquired = true;
        run.justAcquired = true;
    }
    if (s.frames.count < kAudioFrameCapacity)
        s.frames[s.frames.count] = {s.dtsClock, s.sync.frameStart, s.frameBytes, s.bitRate,
                                  s.paramsChanged};
    s.paramsChanged = false;

    const int pending = s.buffer.scheduleCount;
    if (pending < kAudioScheduleCapacity) {
        s.buffer.schedule[pending] = {clockFromTicks(s.dtsClock), s.frameBytes};
        s.buffer.scheduleCount = pending + 1;
    }
    if (pending >= kAudioScheduleCapacity - 1)
        fatal(run, FatalCode::AudioDecoderDelay, pending + 1);

    const int queued = s.frames.count;
    if (queued < kAudioFrameCapacity)
        s.frames.count = queued + 1;
    if (queued >= kAudioFrameCapacity)
        fatal(run, FatalCode::AudioFrameLimit, queued + 1);

    s.dtsClock = wrapTicks(s.dtsClock + audioFrameDuration(s));
}

// The whole header is buffered in s.sync.header: judge it with the format's
// probe, then take its fields and register the frame.
void completeHeader(ParseRun& run)
{
    AudioStreamState& s = run.s;
    const std::uint8_t* h = s.sync.header.data();
    const bool adts = s.audioType == kAudioMpeg && ((h[1] >> 1) & 3) == kLayerAdts;
    if (s.audioType == kAudioMpeg && mpegLowSamplingHeader(h)) {
        // A low sampling frequency frame is never taken.
        loseSync(run, FatalCode::AudioSyncFF, h[1]);
        return;
    }
    HeaderProbe probe;
    switch (s.audioType) {
    case kAudioAc3:
        probe = probeAc3Header(h);
        break;
    case kAudioMpeg:
        probe = adts ? probeAdtsHeader(h) : probeMpegLayerHeader(h);
        break;
    default:
        probe = probeDtsHeader(h);
        break;
    }
    if (probe.length == 0) {
        // A reserved or forbidden field is lost sync too: its tables have no entry.
        const int f = probe.faultByte;
        if (s.audioType == kAudioAc3)
            loseSync(run, f == 0 ? FatalCode::AudioSync0B : FatalCode::AudioSync77, h[f]);
        else if (s.audioType == kAudioMpeg)
            loseSync(run, f == 0 ? FatalCode::AudioSyncFF : FatalCode::AudioSyncF0,
                     f == 1 ? (h[1] & 0xF0) : h[f]);
        else
            loseSync(run, FatalCode::DtsSync, f + 1);
        return;
    }
    switch (s.audioType) {
    case kAudioAc3:
        applyAc3Header(s, run.mux, run.pid);
        break;
    case kAudioMpeg:
        if (adts)
            applyAdtsHeader(s, run.mux, run.pid);
        else
            applyMpegLayerHeader(s, run.mux, run.pid);
        break;
    default:
        applyDtsHeader(s, run.mux, run.pid);
        break;
    }
    registerFrame(run);
}

void headerByte(ParseRun& run, std::uint8_t b)
{
    AudioStreamState& s = run.s;
    const int index = s.sync.state;
    s.sync.header[index] = b;
    constexpr std::uint8_t kDtsSync[] = {0x7F, 0xFE, 0x80, 0x01};
    if (s.audioType == kAudioAc3 && index == 1 && b != 0x77) {
        loseSync(run, FatalCode::AudioSync77, b);
        return;
    }
    if (s.audioType == kAudioMpeg && index == 1 && (b & 0xF0) != 0xF0) {
        loseSync(run, FatalCode::AudioSyncF0, b & 0xF0);
        return;
    }
    if (s.audioType == kAudioDts && index <= 3 && b != kDtsSync[index]) {
        loseSync(run, FatalCode::DtsSync, index + 1);
        return;
    }
    s.sync.state = index + 1;
    s.ring.parse = s.ring.advance(s.ring.parse, 1);
    if (s.sync.state == headerLength(s))
        completeHeader(run);
}

// At byte index frameBytes: the next frame must begin here.
Halt frameBoundary(ParseRun& run, std::uint8_t b)
{
    AudioStreamState& s = run.s;
    InputRing& r = s.ring;
    const std::size_t p = r.parse;
    if (s.audioType == kAudioAc3 && s.timeCodeMode) {
        if (removeRingBytes(r, p, kTimeCodeBytes) == 0) {
            beginFrame(s, p);  // its first byte is judged with the whole header
            return Halt::None;
        }
        if (r.valid() > kTimeCodeBytes)
            return Halt::Pause;  // wait for the rest of the time code block
        r.write = p;
        return Halt::Pause;
    }
    constexpr std::uint8_t kFirstByte[] = {0x00, 0x0B, 0xFF, 0x7F};
    if (b == kFirstByte[s.audioType]) {
        beginFrame(s, p);
        return Halt::None;
    }
    if (r.advance(p, 1) == r.write) {
        r.write = p;  // a stray last byte is dropped
        return Halt::Pause;
    }
    if (s.audioType == kAudioAc3)
        loseSync(run, FatalCode::AudioSync0B, b);
    else if (s.audioType == kAudioMpeg)
        loseSync(run, FatalCode::AudioSyncFF, b);
    else
        loseSync(run, FatalCode::DtsSync, 1);
    return Halt::None;
}

// Skips frame payload bytes up to the boundary, the end of the data or, in time
// code mode, the point where the pause would stop a byte-by-byte walk.
void skipPayload(AudioStreamState& s)
{
    InputRing& r = s.ring;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s.frameBytes - s.sync.state),
                                          r.distance(r.parse, r.write));
    if (s.timeCodeMode) {
        const std::size_t ahead = r.distance(r.parse, r.write);
        n = std::min(n, ahead > kTimeCodeBytes ? ahead - kTimeCodeBytes : std::size_t{0});
    }
    n = std::max<std::size_t>(n, 1);
    s.sync.state += static_cast<int>(n);
    r.parse = r.advance(r.parse, n);
}

Halt parseBytes(ParseRun& run)
{
    AudioStreamState& s = run.s;
    InputRing& r = s.ring;
    for (;;) {
        if (r.parse == r.write)
            return Halt::EndOfData;
        if (run.normal &&
            (s.frames.count >= kAudioFramePause || s.buffer.scheduleCount >= kAudioSchedulePause ||
             (s.timeCodeMode && r.distance(r.parse, r.write) <= kTimeCodeBytes)))
            return Halt::Pause;
        const std::uint8_t b = r.storage[r.parse];
        if (s.sync.state == 0) {
            hunt(run);
        } else if (s.sync.state < headerLength(s)) {
            headerByte(run, b);
        } else if (s.sync.state >= s.frameBytes) {
            const Halt h = frameBoundary(run, b);
            if (h != Halt::None)
                return h;
        } else {
            skipPayload(s);
        }
        if (run.justAcquired && !run.normal)
            return Halt::Acquired;
    }
}

void preScan(ParseRun& run, const AudioParams& config)
{
    AudioStreamState& s = run.s;
    InputRing& r = s.ring;
    const double startClock = s.dtsClock;
    int toSkip = std::max(config.SkipFrames, 0);
    r.parse = r.read;
    s.sync.state = 0;
    s.sync.acquired = false;
    for (;;) {
        if (parseBytes(run) == Halt::Acquired) {
            run.justAcquired = false;
            if (toSkip == 0)
                return;
            // Drop the frame: the next registered one moves ring.read again.
            --toSkip;
            s.sync.acquired = false;
            s.dtsClock = startClock;
            s.frames.count = 0;
            s.buffer.scheduleCount = 0;
            continue;
        }
        // The buffered data is used up.
        if (s.sync.state == 0) {
            fatal(run, FatalCode::AudioNeverAcquired, 0);
            return;
        }
        r.read = s.sync.frameStart;
        const std::size_t had = r.valid();
        muxHooks().input(s.source, r);
        // An input that brings nothing more cannot complete the pre-scan.
        if (r.valid() == had || r.valid() < static_cast<std::size_t>(s.frameBytes)) {
            fatal(run, FatalCode::AudioNeverAcquired, 0);
            return;
        }
    }
}

void normalMode(ParseRun& run)
{
    AudioStreamState& s = run.s;
    InputRing& r = s.ring;
    if (!s.sync.acquired)
        s.sync.state = 0;
    parseBytes(run);
    // Unsynchronised bytes are never sent.
    if (!s.sync.acquired)
        r.read = r.parse;
}

}  // namespace

void reportAudioChange(const AudioStreamState& s, MuxContext& mux, int pid, WarningCode code,
                       int value)
{
    if (s.sync.acquired)
        reportEvent(&mux, code, pid, value);
}

void parseAudio(StreamNode& node, MuxContext& mux, const AudioParams* setupConfig)
{
    ParseRun run{audioState(node), mux, node.pid(), setupConfig == nullptr};
    if (setupConfig)
        preScan(run, *setupConfig);
    else
        normalMode(run);
}

double audioFrameDuration(const AudioStreamState& s)
{
    switch (s.audioType) {
    case kAudioAc3:
        if (s.eac3) {
            const int rate = ac3SampleRate(s);
            return rate > 0 ? 1536.0 * kTicksPerSecond / rate : 0.0;
        }
        if (s.sampleRateCode == 1)
            return 1536.0 * kTicksPer44100Sample;
        break;
    case kAudioMpeg:
        if (s.layerCode == kLayerAdts)
            return 1024.0 * kTicksPerSecond / adtsSampleRate(s.sampleRateCode);
        if (s.sampleRateCode == 0)
            return (s.layerCode == kLayerI ? 384.0 : 1152.0) * kTicksPer44100Sample;
        break;
    case kAudioDts: {
        const int rate = dtsSampleRate(s.sampleRateCode);
        return rate > 0 ? s.dtsBlocks * 32.0 * kTicksPerSecond / rate : 0.0;
    }
    default:
        return 0.0;
    }
    if (s.bitRate <= 0)
        return 0.0;
    return std::floor(s.frameBytes * 8.0 * kTicksPerSecond / s.bitRate);
}
