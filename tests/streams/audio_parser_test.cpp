// The audio frame parser over real streams made by FFmpeg (checked against
// ffprobe's frame list), over hand-built headers that show one rule each, and
// fed in one piece or in many.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mux/clock_value.h"
#include "mux/events.h"
#include "mux/file_layers.h"
#include "streams/audio_frame_internal.h"
#include "streams/audio_parser.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

using SeenEvent = testsupport::LoggedEvent;

// The input hook of these tests: the stream's bytes from memory, at most
// `piece` bytes per call.
struct MemoryInput {
    Bytes bytes;
    std::size_t pos = 0;
    std::size_t piece = std::numeric_limits<std::size_t>::max();
};
MemoryInput* gInput = nullptr;

void readMemory(InputSource&, InputRing& ring)
{
    if (!gInput)
        return;
    const std::size_t n = std::min({gInput->piece, ring.size - 1 - ring.valid(),
                                    gInput->bytes.size() - gInput->pos});
    for (std::size_t i = 0; i < n; ++i) {
        ring.storage[ring.write] = gInput->bytes[gInput->pos++];
        ring.write = ring.advance(ring.write, 1);
    }
}

// A registered frame as the stream would see it: offset is its first byte's
// place in the bytes the stream sends.
struct Frame {
    double dts = 0.0;
    std::size_t offset = 0;
    int size = 0;
    int bitRate = 0;
    int paramsChanged = 0;
    bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f)
{
    return os << "{dts " << f.dts << ", offset " << f.offset << ", size " << f.size << ", rate "
              << f.bitRate << ", changed " << f.paramsChanged << "}";
}

// Runs the parser as the audio stream does: a first fill, the pre-scan, then
// normal mode after every further piece of input. In place of the packet step
// it takes the queued frames away and sends the bytes before the newest one,
// or, when eager, every byte the parser has passed (as the packet step may).
// The input hook never moves read, so ring positions stay comparable.
class AudioParse {
public:
    explicit AudioParse(Bytes bytes, int recovery = 1)
    {
        mux.recovery = recovery;
        mux.eventUserData = &eventLog;
        node.setPid(0x44);
        node.privateState = std::make_unique<AudioStreamState>();
        ringInit(&mux, state().ring, kAudioRingSize);
        input.bytes = std::move(bytes);
        gInput = &input;
        setMuxHooks(nullptr, nullptr, &testsupport::EventLog::sink, readMemory);
    }
    ~AudioParse()
    {
        gInput = nullptr;
        setMuxHooks(nullptr, nullptr, nullptr, nullptr);
    }
    AudioParse(const AudioParse&) = delete;
    AudioParse& operator=(const AudioParse&) = delete;

    AudioStreamState& state() { return audioState(node); }

    // The first fill; later refills (the pre-scan's) take whatever fits, as the file layer does.
    void fill(std::size_t bytes)
    {
        input.piece = bytes;
        readMemory(state().source, state().ring);
        input.piece = std::numeric_limits<std::size_t>::max();
    }

    void preScan(int skipFrames = 0)
    {
        AudioParams config;
        config.SkipFrames = skipFrames;
        parseAudio(node, mux, &config);
        collect();
    }

    // Normal mode until neither the input nor the parser moves; then the rest is sent.
    void runToEnd(std::size_t piece)
    {
        input.piece = piece;
        InputRing& r = state().ring;
        for (;;) {
            const auto before = std::make_tuple(r.parse, r.write, input.pos);
            readMemory(state().source, r);
            parseAudio(node, mux, nullptr);
            collect();
            if (std::make_tuple(r.parse, r.write, input.pos) == before)
                break;
        }
        sendTo(r.write);
    }

    void run(std::size_t firstFill, std::size_t piece, int skipFrames = 0)
    {
        fill(firstFill);
        preScan(skipFrames);
        runToEnd(piece);
    }

    void collect()
    {
        AudioStreamState& s = state();
        InputRing& r = s.ring;
        for (int i = 0; i < s.frames.count; ++i) {
            const AudioFrameEntry& f = s.frames[i];
            // An eagerly sent frame may begin before read: it lies within a frame of it.
            const std::size_t ahead = r.distance(r.read, f.start);
            const std::size_t offset = ahead < r.size / 2
                                           ? sent.size() + ahead
                                           : sent.size() - r.distance(f.start, r.read);
            frames.push_back({f.dts, offset, f.size, f.bitRate, f.paramsChanged});
        }
        if (eager)
            sendTo(r.parse);
        else if (s.frames.count > 0)
            sendTo(s.frames[s.frames.count - 1].start);
        s.frames.count = 0;
        s.buffer.scheduleCount = 0;
    }

    void sendTo(std::size_t position)
    {
        InputRing& r = state().ring;
        while (r.read != position) {
            sent.push_back(r.storage[r.read]);
            r.read = r.advance(r.read, 1);
        }
    }

    std::vector<int> codes(int fatal) const
    {
        std::vector<int> out;
        for (const auto& e : events)
            if (e.fatal == fatal)
                out.push_back(e.code);
        return out;
    }

    bool eager = false;
    MuxContext mux;
    StreamNode node;
    MemoryInput input;
    testsupport::EventLog eventLog;
    std::vector<SeenEvent>& events = eventLog.events;
    std::vector<Frame> frames;
    Bytes sent;
};

// ffprobe's frame list: "size=N|pos=P" lines.
struct ProbedFrame {
    std::size_t pos = 0;
    int size = 0;
};

std::vector<ProbedFrame> readFrameList(const std::string& path)
{
    std::vector<ProbedFrame> out;
    std::istringstream in(testsupport::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        ProbedFrame f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const auto eq = field.find('=');
            const std::string key = field.substr(0, eq);
            const long value = std::stol(field.substr(eq + 1));
            if (key == "size")
                f.size = static_cast<int>(value);
            else if (key == "pos")
                f.pos = static_cast<std::size_t>(value);
        }
        out.push_back(f);
    }
    return out;
}

Bytes fixture(const std::string& name)
{
    return testsupport::readBytes(testsupport::dataPath("audio/" + name));
}

struct FixtureCase {
    const char* file;
    int audioType;
    int layerCode;
    int eac3;
    int bitRate;     // 0: ADTS, recomputed from every frame's length
    double ticks;    // one frame
};

const FixtureCase kFixtures[] = {
    {"ac3_48k_192k.ac3", kAudioAc3, 0, 0, 192000, 864000.0},
    {"ac3_44k_192k.ac3", kAudioAc3, 0, 0, 192000, 1536 * kTicksPer44100Sample},
    {"eac3_48k_96k.eac3", kAudioAc3, 0, 1, 384 * 48000 * 8 / 1536 + 1, 864000.0},
    {"mp2_44k_128k.mp2", kAudioMpeg, kLayerII, 0, 128000, 1152 * kTicksPer44100Sample},
    {"mp2_48k_128k.mp2", kAudioMpeg, kLayerII, 0, 128000, 648000.0},
    {"mp3_44k_128k.mp3", kAudioMpeg, kLayerIII, 0, 128000, 1152 * kTicksPer44100Sample},
    {"aac_48k_64k.aac", kAudioMpeg, kLayerAdts, 0, 0, 576000.0},
    {"dts_48k_320k.dts", kAudioDts, 0, 0, (48000 >> 2) * 428 / 16, 288000.0},
};

TEST(AudioParser, RealStreamsGiveFfprobeFrameList)
{
    for (const auto& c : kFixtures) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = fixture(c.file);
        const auto probed = readFrameList(testsupport::dataPath(std::string("audio/") + c.file) +
                                          ".frames");
        ASSERT_FALSE(probed.empty());
        AudioParse p(bytes);
        p.run(bytes.size(), bytes.size());
        EXPECT_TRUE(p.events.empty());
        EXPECT_EQ(p.state().audioType, c.audioType);
        EXPECT_EQ(p.state().layerCode, c.layerCode);
        EXPECT_EQ(p.state().eac3, c.eac3);

        // Bytes ahead of the first frame (the MP3's ID3 tag) are never sent.
        const std::size_t first = probed[0].pos;
        EXPECT_EQ(p.sent, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end()));
        ASSERT_EQ(p.frames.size(), probed.size());
        double dts = 0.0;
        for (std::size_t i = 0; i < probed.size(); ++i) {
            SCOPED_TRACE(i);
            const Frame& f = p.frames[i];
            EXPECT_EQ(f.offset, probed[i].pos - first);
            EXPECT_EQ(f.size, probed[i].size);
            const int rate = c.bitRate ? c.bitRate
                                       : ((std::max(probed[i].size, 184) * 48000) >> 6) + 1;
            EXPECT_EQ(f.bitRate, rate);
            EXPECT_DOUBLE_EQ(f.dts, dts);
            dts += c.ticks;
        }
    }
}

// AC-3 with a 16-byte time code block ahead of every frame.
Bytes withTimeCodes(const Bytes& ac3, int frameBytes)
{
    Bytes out;
    for (std::size_t at = 0; at < ac3.size(); at += static_cast<std::size_t>(frameBytes)) {
        for (int i = 0; i < 16; ++i)
            out.push_back(static_cast<std::uint8_t>(0x20 + i + at / 64));
        out.insert(out.end(), ac3.begin() + static_cast<std::ptrdiff_t>(at),
                   ac3.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    }
    return out;
}

TEST(AudioParser, OnePieceOrManyGiveTheSameFrames)
{
    // Each with the least first fill that lets the hunt see its three (four) frames.
    struct Stream {
        std::string name;
        Bytes bytes;
        std::size_t firstFill;
    };
    std::vector<Stream> streams;
    for (const auto& c : kFixtures) {
        const auto probed = readFrameList(testsupport::dataPath(std::string("audio/") + c.file) +
                                          ".frames");
        streams.push_back({c.file, fixture(c.file), probed.at(2).pos + 9});
    }
    streams.push_back({"AC-3 with time codes", withTimeCodes(fixture("ac3_48k_192k.ac3"), 768),
                       3 * (16 + 768) + 16 + 6});
    for (const auto& [name, bytes, firstFill] : streams) {
        SCOPED_TRACE(name);
        AudioParse whole(bytes);
        whole.run(bytes.size(), bytes.size());
        ASSERT_FALSE(whole.frames.empty());
        for (const std::size_t piece : {1u, 5u, 97u, 1000u}) {
            SCOPED_TRACE(piece);
            AudioParse pieces(bytes);
            pieces.run(firstFill, piece);
            EXPECT_TRUE(pieces.events.empty());
            EXPECT_EQ(pieces.frames, whole.frames);
            EXPECT_EQ(pieces.sent, whole.sent);
        }
    }
}

TEST(AudioParser, TimeCodeBlocksNeverReachTheOutput)
{
    const Bytes ac3 = fixture("ac3_48k_192k.ac3");
    const Bytes coded = withTimeCodes(ac3, 768);
    AudioParse p(coded);
    p.run(coded.size(), coded.size());
    EXPECT_TRUE(p.events.empty());
    EXPECT_EQ(p.state().timeCodeMode, 1);
    EXPECT_EQ(p.sent, ac3);
    ASSERT_EQ(p.frames.size(), ac3.size() / 768);
    for (std::size_t i = 0; i < p.frames.size(); ++i) {
        EXPECT_EQ(p.frames[i].offset, i * 768);
        EXPECT_EQ(p.frames[i].size, 768);
        EXPECT_DOUBLE_EQ(p.frames[i].dts, i * 864000.0);
    }

    // Sending every parsed byte at once leaves little in the ring: the parser
    // must still wait for whole time code blocks rather than cut the data.
    for (const std::size_t piece : {1u, 7u, 20u}) {
        SCOPED_TRACE(piece);
        AudioParse q(coded);
        q.eager = true;
        q.run(3 * (16 + 768) + 16 + 6, piece);
        EXPECT_TRUE(q.events.empty());
        EXPECT_EQ(q.sent, ac3);
        EXPECT_EQ(q.frames, p.frames);
    }
}

TEST(AudioParser, GarbageBeforeTheFirstFrameIsDropped)
{
    const Bytes ac3 = fixture("ac3_48k_192k.ac3");
    Bytes bytes(300, 0x0B);  // sync-like bytes that never start three frames
    bytes.insert(bytes.end(), ac3.begin(), ac3.end());
    AudioParse p(bytes);
    p.run(bytes.size(), bytes.size());
    EXPECT_EQ(p.sent, ac3);
    ASSERT_FALSE(p.frames.empty());
    EXPECT_EQ(p.frames[0].offset, 0u);
}

TEST(AudioParser, SkipFramesDropsTheFirstFrames)
{
    const Bytes ac3 = fixture("ac3_48k_192k.ac3");  // 7 frames of 768 bytes
    for (const std::size_t firstFill : {ac3.size(), std::size_t{2000}}) {
        SCOPED_TRACE(firstFill);
        AudioParse p(ac3);
        p.run(firstFill, 300, 3);
        EXPECT_TRUE(p.events.empty());
        EXPECT_EQ(p.sent, Bytes(ac3.begin() + 3 * 768, ac3.end()));
        ASSERT_EQ(p.frames.size(), 4u);
        EXPECT_DOUBLE_EQ(p.frames[0].dts, 0.0);  // the clock restarts with the kept frame
        EXPECT_DOUBLE_EQ(p.frames[3].dts, 3 * 864000.0);
    }
}

TEST(AudioParser, PreScanFailuresAreFatal19UnderTheMuxContext)
{
    const Bytes ac3 = fixture("ac3_48k_192k.ac3");
    struct Case {
        const char* name;
        Bytes bytes;
        int skipFrames;
    };
    const Case cases[] = {
        {"no frame at all", Bytes(5000, 0x55), 0},
        {"more frames skipped than there are", ac3, 7},
        {"skipping runs past the input", ac3, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            AudioParse p(c.bytes);
            p.fill(2000);
            EXPECT_THROW(p.preScan(c.skipFrames), FatalEvent);
            EXPECT_EQ(p.mux.errorCount, 1);
            ASSERT_EQ(p.events.size(), 1u);  // the sink got its user data
            EXPECT_EQ(p.events[0].fatal, 1);
            EXPECT_EQ(p.events[0].code, 19);
            EXPECT_THAT(p.events[0].text, HasSubstr("PID = 0x0044"));
        }
        {
            AudioParse p(c.bytes, 0);
            p.fill(2000);
            p.preScan(c.skipFrames);
            EXPECT_EQ(p.mux.errorCount, 1);
            EXPECT_EQ(p.codes(1), std::vector<int>{19});
        }
    }
}

TEST(AudioParser, StrayTrailingByteIsDroppedButTwoLoseSync)
{
    const Bytes ac3 = fixture("ac3_48k_192k.ac3");
    Bytes one = ac3;
    one.push_back(0x00);
    AudioParse p(one);
    p.run(one.size(), one.size());
    EXPECT_TRUE(p.events.empty());
    EXPECT_EQ(p.sent, ac3);

    Bytes two = one;
    two.push_back(0x00);
    AudioParse q(two);
    EXPECT_THROW(q.run(two.size(), two.size()), FatalEvent);
    EXPECT_EQ(q.codes(1), std::vector<int>{13});
    ASSERT_EQ(q.events.size(), 1u);
    EXPECT_THAT(q.events[0].text, HasSubstr("Saw 0x00, should be 0x0B."));
}

// Frame k of a fixture with its header damaged.
struct HostileCase {
    const char* name;
    const char* file;
    std::size_t byte;  // within the header of frame 3
    std::uint8_t andMask;
    std::uint8_t orMask;
    int code;
    const char* message;  // the message as shown, with its value
};

const HostileCase kHostile[] = {
    {"AC-3 fscod 3", "ac3_48k_192k.ac3", 4, 0xFF, 0xC0, 12, "Saw 0xD4, should be 0x77."},
    {"AC-3 frame size code 31", "ac3_48k_192k.ac3", 4, 0xC1, 0x3E, 12,
     "Saw 0x3E, should be 0x77."},
    {"AC-3 second sync byte", "ac3_48k_192k.ac3", 1, 0x00, 0x78, 12, "Saw 0x78, should be 0x77."},
    {"AC-3 first sync byte", "ac3_48k_192k.ac3", 0, 0x00, 0x0C, 13, "Saw 0x0C, should be 0x0B."},
    {"E-AC-3 shorter than its header", "eac3_48k_96k.eac3", 3, 0x00, 0x00, 12,
     "Saw 0x00, should be 0x77."},
    {"E-AC-3 fscod2 reserved", "eac3_48k_96k.eac3", 4, 0x0F, 0xF0, 12,
     "Saw 0xF4, should be 0x77."},
    {"Layer II reserved sampling index", "mp2_48k_128k.mp2", 2, 0xF3, 0x0C, 14,
     "Saw 0x8C, should be 0xF0."},
    {"Layer II bitrate index 15", "mp2_48k_128k.mp2", 2, 0x0F, 0xF0, 14,
     "Saw 0xF4, should be 0xF0."},
    {"Layer II bitrate index 0", "mp2_48k_128k.mp2", 2, 0x0F, 0x00, 14,
     "Saw 0x04, should be 0xF0."},
    {"MPEG second sync byte", "mp2_48k_128k.mp2", 1, 0x0F, 0xE0, 14, "Saw 0xE0, should be 0xF0."},
    {"MPEG first sync byte", "mp2_48k_128k.mp2", 0, 0x00, 0xFE, 15, "Saw 0xFE, should be 0xFF."},
    {"ADTS length 0", "aac_48k_64k.aac", 4, 0x00, 0x00, 14, "should be 0xF0."},
    {"DTS SFREQ 0", "dts_48k_320k.dts", 8, 0xC3, 0x00, 39, "lost sync at 9 byte of header"},
    {"DTS NBLKS 3", "dts_48k_320k.dts", 5, 0x03, 0x0C, 39, "lost sync at 6 byte of header"},
    {"DTS FSIZE below 95", "dts_48k_320k.dts", 6, 0x00, 0x00, 39, "lost sync at 8 byte of header"},
    {"DTS third sync byte", "dts_48k_320k.dts", 2, 0x00, 0x81, 39, "lost sync at 3 byte of header"},
    {"DTS first sync byte", "dts_48k_320k.dts", 0, 0x00, 0x7E, 39, "lost sync at 1 byte of header"},
};

Bytes damaged(const HostileCase& c, std::size_t* frameStart = nullptr)
{
    Bytes bytes = fixture(c.file);
    const auto probed = readFrameList(testsupport::dataPath(std::string("audio/") + c.file) +
                                      ".frames");
    const std::size_t at = probed.at(3).pos;
    if (frameStart)
        *frameStart = at;
    std::uint8_t& b = bytes.at(at + c.byte);
    b = static_cast<std::uint8_t>((b & c.andMask) | c.orMask);
    if (std::string(c.name) == "ADTS length 0") {
        bytes.at(at + 3) &= 0xFC;
        bytes.at(at + 5) &= 0x1F;
    }
    return bytes;
}

TEST(AudioParser, DamagedHeaderAfterAcquisitionIsLostSync)
{
    for (const auto& c : kHostile) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = damaged(c);
        AudioParse p(bytes);
        EXPECT_THROW(p.run(bytes.size(), bytes.size()), FatalEvent);
        p.collect();
        ASSERT_EQ(p.events.size(), 1u);
        EXPECT_EQ(p.events[0].fatal, 1);
        EXPECT_EQ(p.events[0].code, c.code);
        EXPECT_THAT(p.events[0].text, HasSubstr(c.message));
        EXPECT_EQ(p.frames.size(), 3u);  // the damaged frame was never queued
    }
}

// Without recovery the parser reports, hunts again and goes on: no stall, no
// table read outside its range, no time that is not finite.
TEST(AudioParser, DamagedHeaderWithoutRecoveryResumesAtTheNextFrames)
{
    for (const auto& c : kHostile) {
        SCOPED_TRACE(c.name);
        std::size_t damagedAt = 0;
        const Bytes bytes = damaged(c, &damagedAt);
        const auto probed = readFrameList(testsupport::dataPath(std::string("audio/") + c.file) +
                                          ".frames");
        AudioParse p(bytes, 0);
        p.run(bytes.size(), bytes.size());
        EXPECT_EQ(p.mux.errorCount, 1);
        EXPECT_EQ(p.codes(1), std::vector<int>{c.code});
        ASSERT_EQ(p.frames.size(), probed.size() - 1);
        for (const auto& f : p.frames) {
            EXPECT_TRUE(std::isfinite(f.dts));
            EXPECT_GT(f.size, 0);
        }
        // Frames 0 to 2, then hunting finds frame 4 again.
        EXPECT_EQ(p.frames[3].offset + probed[0].pos, probed[4].pos);
        EXPECT_EQ(p.frames[3].size, probed[4].size);
        EXPECT_LT(damagedAt, probed[4].pos);
    }
}

Bytes padTo(Bytes header, std::size_t length)
{
    header.resize(length, 0x00);
    return header;
}

Bytes concat(const std::vector<Bytes>& frames)
{
    Bytes out;
    for (const auto& f : frames)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

TEST(AudioParser, EnhancedAc3LengthAndRateFromFrmsiz)
{
    // 0B 77, strmtyp 0 substreamid 0 frmsiz, fscod numblkscod 3 acmod, bsid 16.
    const Bytes f384 = padTo({0x0B, 0x77, 0x00, 0xBF, 0x30, 0x80}, 384);
    const Bytes f512 = padTo({0x0B, 0x77, 0x00, 0xFF, 0x30, 0x80}, 512);
    const Bytes bytes = concat({f384, f384, f384, f512, f512, f384});
    AudioParse p(bytes);
    p.run(bytes.size(), bytes.size());
    EXPECT_TRUE(p.events.empty());  // E-AC-3 length changes raise no warning
    const std::vector<Frame> expected = {
        {0 * 864000.0, 0, 384, 96001, 1},      {1 * 864000.0, 384, 384, 96001, 0},
        {2 * 864000.0, 768, 384, 96001, 0},    {3 * 864000.0, 1152, 512, 128001, 1},
        {4 * 864000.0, 1664, 512, 128001, 0},  {5 * 864000.0, 2176, 384, 96001, 1},
    };
    EXPECT_EQ(p.frames, expected);

    // fscod 3: the reduced rate of fscod2 (1: 22050 Hz).
    const Bytes reduced = padTo({0x0B, 0x77, 0x00, 0xBF, 0xD0, 0x80}, 384);
    const Bytes low = concat({reduced, reduced, reduced});
    AudioParse q(low);
    q.run(low.size(), low.size());
    ASSERT_EQ(q.frames.size(), 3u);
    EXPECT_EQ(q.frames[0].bitRate, 384 * 22050 * 8 / 1536 + 1);
    EXPECT_DOUBLE_EQ(q.frames[1].dts, 1880816.3265306123);
    EXPECT_EQ(q.state().sampleRateCode, 3);

    // Back to AC-3: this frame's bsid, not the last frame's, says how byte 4 reads.
    const Bytes ac3 = padTo({0x0B, 0x77, 0, 0, 0x14, 0x40}, 768);
    const Bytes mixed = concat({f384, f384, f384, ac3, ac3});
    AudioParse m(mixed);
    m.run(mixed.size(), mixed.size());
    ASSERT_EQ(m.frames.size(), 5u);
    EXPECT_EQ(m.frames[3].size, 768);
    EXPECT_EQ(m.frames[3].bitRate, 192000);
    EXPECT_EQ(m.frames[4].offset, 3u * 384 + 768);
    EXPECT_EQ(m.state().eac3, 0);
}

struct ChangeCase {
    const char* name;
    Bytes bytes;
    std::vector<std::pair<int, int>> warnings;  // code, value
    std::vector<int> paramsChanged;             // per frame
};

TEST(AudioParser, ChangeWarningsOnlyAfterAcquisition)
{
    // The first frame takes every value silently.
    const Bytes ac3_192 = padTo({0x0B, 0x77, 0, 0, 0x14, 0x40}, 768);   // 48 kHz, code 10
    const Bytes ac3_256 = padTo({0x0B, 0x77, 0, 0, 0x18, 0x40}, 1024);  // 48 kHz, code 12
    const Bytes ac3_32k = padTo({0x0B, 0x77, 0, 0, 0x94, 0x40}, 1152);  // 32 kHz, code 10
    const Bytes mp2_128 = padTo({0xFF, 0xFD, 0x84, 0x04, 0, 0}, 384);   // 48 kHz, code 8
    const Bytes mp2_160 = padTo({0xFF, 0xFD, 0x94, 0x04, 0, 0}, 480);   // 48 kHz, code 9
    const Bytes mp2_32k = padTo({0xFF, 0xFD, 0x88, 0x04, 0, 0}, 576);   // 32 kHz, code 8
    const Bytes mp3_112 = padTo({0xFF, 0xFB, 0x84, 0x04, 0, 0}, 336);   // Layer III, code 8
    const Bytes dts16 = padTo({0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1A, 0xB0, 0xB5}, 428);
    const Bytes dts8 = padTo({0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x1C, 0x1A, 0xB0, 0xB5}, 428);
    const Bytes dts444 = padTo({0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1B, 0xB0, 0xB5}, 444);
    const Bytes dts44k = padTo({0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1A, 0xB0, 0xA1}, 428);
    const ChangeCase cases[] = {
        {"AC-3 frame size code", concat({ac3_192, ac3_192, ac3_192, ac3_256}), {{5, 12}},
         {1, 0, 0, 1}},
        {"AC-3 sample rate code", concat({ac3_192, ac3_192, ac3_192, ac3_32k}), {{4, 2}},
         {1, 0, 0, 0}},
        {"MPEG frame size code", concat({mp2_128, mp2_128, mp2_128, mp2_160}), {{8, 9}},
         {1, 0, 0, 1}},
        {"MPEG sample rate code", concat({mp2_128, mp2_128, mp2_128, mp2_32k}), {{7, 2}},
         {1, 0, 0, 0}},
        {"MPEG layer", concat({mp2_128, mp2_128, mp2_128, mp3_112}), {{6, 1}}, {1, 0, 0, 1}},
        {"DTS blocks", concat({dts16, dts16, dts16, dts8}), {{42, 8}}, {1, 0, 0, 1}},
        {"DTS frame size", concat({dts16, dts16, dts16, dts444}), {{43, 444}}, {1, 0, 0, 1}},
        {"DTS sample rate", concat({dts16, dts16, dts16, dts44k}), {{4, 8}}, {1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioParse p(c.bytes);
        p.run(c.bytes.size(), c.bytes.size());
        std::vector<std::pair<int, int>> seen;
        for (const auto& e : p.events) {
            EXPECT_EQ(e.fatal, 0);
            const auto pos = e.text.find_last_of(' ');
            seen.emplace_back(e.code, std::stoi(e.text.substr(pos + 1)));
        }
        EXPECT_EQ(seen, c.warnings);
        EXPECT_EQ(p.mux.warningCount, static_cast<int>(c.warnings.size()));
        std::vector<int> changed;
        for (const auto& f : p.frames)
            changed.push_back(f.paramsChanged);
        EXPECT_EQ(changed, c.paramsChanged);
    }
}

TEST(AudioParser, NormalModePausesAtTheQueueLimits)
{
    const Bytes frame = padTo({0x0B, 0x77, 0, 0, 0x00, 0x40}, 128);  // 48 kHz, 32 kbit/s
    std::vector<Bytes> many(200, frame);
    const Bytes bytes = concat(many);
    AudioParse p(bytes);
    p.fill(bytes.size());
    AudioParams config;
    parseAudio(p.node, p.mux, &config);
    AudioStreamState& s = p.state();
    ASSERT_EQ(s.frames.count, 1);

    parseAudio(p.node, p.mux, nullptr);
    EXPECT_EQ(s.frames.count, 63);
    EXPECT_EQ(s.buffer.scheduleCount, 63);
    EXPECT_EQ(s.ring.parse, 62u * 128 + 6);  // just after the 63rd frame's header

    // The frames leave the queue, their decode entries stay pending.
    s.frames.count = 0;
    parseAudio(p.node, p.mux, nullptr);
    EXPECT_EQ(s.frames.count, 63);
    EXPECT_EQ(s.buffer.scheduleCount, 126);
    s.frames.count = 0;
    parseAudio(p.node, p.mux, nullptr);
    EXPECT_EQ(s.frames.count, 2);
    EXPECT_EQ(s.buffer.scheduleCount, 128);
    EXPECT_EQ(s.ring.parse, 127u * 128 + 6);
    EXPECT_TRUE(p.events.empty());

    // Times keep counting across the pauses.
    EXPECT_DOUBLE_EQ(s.frames[1].dts, 127 * 864000.0);
    EXPECT_EQ(s.buffer.schedule[127].size, 128);
    EXPECT_EQ(clockCompare(s.buffer.schedule[127].time, clockFromTicks(127 * 864000.0)), 0);
}

// Bytes that hold every format's first sync byte (and, 16 bytes on, AC-3's)
// without ever starting a frame: each probe is tried and fails. The first
// byte is no sync byte, so that a frame boundary on it loses sync at once.
Bytes decoys(std::size_t length)
{
    constexpr std::uint8_t kPattern[] = {0x55, 0xFF, 0x00, 0x0B, 0x00, 0x7F, 0x00};
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = kPattern[i % sizeof kPattern];
    return out;
}

Bytes joined(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(AudioParser, HuntFindsEveryFormatBehindBytesThatOnlyLookLikeHeaders)
{
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const auto& c : kFixtures)
        streams.emplace_back(c.file, fixture(c.file));
    streams.emplace_back("AC-3 with time codes", withTimeCodes(fixture("ac3_48k_192k.ac3"), 768));
    for (const auto& [name, bytes] : streams) {
        SCOPED_TRACE(name);
        AudioParse clean(bytes);
        clean.run(bytes.size(), bytes.size());
        ASSERT_FALSE(clean.frames.empty());
        for (const std::size_t garbage : {1u, 15u, 16u, 17u, 5000u}) {
            SCOPED_TRACE(garbage);
            const Bytes hidden = joined(decoys(garbage), bytes);
            AudioParse p(hidden);
            p.run(hidden.size(), hidden.size());
            EXPECT_TRUE(p.events.empty());
            EXPECT_EQ(p.frames, clean.frames);
            EXPECT_EQ(p.sent, clean.sent);
        }
    }
}

// Sync lost after acquisition: the hunt goes on through more bytes than the
// ring holds, across its end, in pieces, and finds the frames behind them.
TEST(AudioParser, HuntAfterLostSyncCrossesTheRingEnd)
{
    constexpr std::size_t kGarbage = kAudioRingSize + 10000;
    struct Case {
        const char* file;
        int code;                 // the lost sync at the first garbage byte
        bool timeCodes = false;
    };
    const Case cases[] = {
        {"ac3_48k_192k.ac3", 13},
        {"mp2_48k_128k.mp2", 15},
        {"dts_48k_320k.dts", 39},
        {"ac3_48k_192k.ac3", 12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + std::string(c.timeCodes ? " with time codes" : ""));
        const Bytes plain = fixture(c.file);
        const Bytes part = c.timeCodes ? withTimeCodes(plain, 768) : plain;
        AudioParse clean(part);
        clean.run(part.size(), part.size());
        ASSERT_FALSE(clean.frames.empty());

        // The garbage ends in bytes where no probe can match, so that the
        // hunt reaches the pause limit between them rather than at a decoy.
        const Bytes garbage = joined(decoys(kGarbage - 32), Bytes(32, 0x55));
        const Bytes bytes = joined(joined(part, garbage), part);
        // In time code mode the boundary takes the garbage's first 16 bytes
        // for a time code block; every other garbage byte is sent.
        const std::size_t sentGarbage = c.timeCodes ? kGarbage - 16 : kGarbage;
        std::vector<Frame> expected = clean.frames;
        for (Frame f : clean.frames) {
            f.offset += clean.sent.size() + sentGarbage;
            f.dts += clean.frames.size() * (clean.frames[1].dts - clean.frames[0].dts);
            f.paramsChanged = 0;
            expected.push_back(f);
        }
        // Pieces large enough that the hunt sees the three (four) frames
        // behind the garbage at once, small enough that the ring wraps (and
        // the test can tell where a queued frame lies from the read position).
        // With 23336 the second part begins 8 bytes before a piece ends: in
        // time code mode the hunt must wait there for the bytes behind it
        // (without time codes it goes on and takes the next frame).
        static_assert((kGarbage + 8) % 23336 == 0);
        std::vector<std::size_t> pieces = {20000, 25000};
        if (c.timeCodes)
            pieces.push_back(23336);
        for (const std::size_t piece : pieces) {
            SCOPED_TRACE(piece);
            AudioParse p(bytes, 0);
            p.eager = true;  // no frame is queued over the garbage: send what is parsed
            p.run(part.size(), piece);
            EXPECT_EQ(p.codes(1), std::vector<int>{c.code});
            EXPECT_EQ(p.frames, expected);
            EXPECT_EQ(p.sent.size(), 2 * clean.sent.size() + sentGarbage);
        }
    }
}

}  // namespace
