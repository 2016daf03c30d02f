/*
 * Tests the file ends of the mux engine: an input source that joins files into one stream, a byte
 * ring refilled from that source, and an output that cuts a packet stream into files. Each fixture
 * test starts with a new context and an empty event list, writes small files into its own
 * directory, runs the engine on them and compares bytes. Fatal conditions are checked twice, as a
 * thrown FatalEvent and as the single event left in the shared list. Contents are patterned, so a
 * lost, repeated or misplaced byte shows up in the comparison.
 */
#include "mux/file_layers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mux/events.h"
#include "mux/mux_context.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The engine's events, recorded by the sink the tests install.
std::vector<testsupport::RecordedEvent>& gEvents = testsupport::recordedEvents();
constexpr auto captureEvent = testsupport::recordEvent;

// Installs the event sink for one test and takes it out again, because the hooks are set for the
// whole process and not for one context.
class FileLayers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder's list is shared between tests, so events left by an earlier one would
        // upset the size checks.
        gEvents.clear();
        setMuxHooks(nullptr, nullptr, captureEvent, nullptr);
        mux = std::make_unique<MuxContext>();
        // Each test that expects a FatalEvent runs on a context with this set, so a test that
        // makes a new context has to set it again.
        mux->recovery = 1;
        mux->outputContext = mux.get();
    }
    void TearDown() override { setMuxHooks(nullptr, nullptr, nullptr, nullptr); }

    // Reads until inputRead returns 0, its end-of-stream answer, and keeps only the n bytes each
    // call reports, so a short read is harmless. The piece must be positive; a FatalEvent passes
    // through to the caller.
    std::string readAll(InputSource& source, int piece)
    {
        std::string out;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));
        for (;;) {
            const int n = inputRead(source, buffer.data(), piece);
            if (n == 0)
                return out;
            out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
    }

    // Declared before mux and therefore destroyed after it: a context that still holds an open
    // output finishes while the directory object is alive.
    TempDir dir;
    std::unique_ptr<MuxContext> mux;
};

// The text around the pattern is kept, and a name without a pattern comes back unchanged whatever
// the number.
TEST(NumberedName, ReplacesTheFirstPatternOnly)
{
    EXPECT_EQ(numberedName("out%i.ts", 3), "out3.ts");
    // With 12, only the first %i turns into digits; the second stays in the name as plain text.
    EXPECT_EQ(numberedName("a%ib%i", 12), "a12b%i");
    EXPECT_EQ(numberedName("plain.ts", 1), "plain.ts");
    // A name of over 2000 characters shows that the result is not cut to a short fixed length.
    const std::string longPattern = std::string(2000, 'x') + "%i";
    EXPECT_EQ(numberedName(longPattern, 7), std::string(2000, 'x') + "7");
}

// A lone name with %i is a series; the same name beside a second one is not, since the list itself
// then gives the order of files.
TEST_F(FileLayers, NumberedFlagNeedsExactlyOnePatternName)
{
    struct Case {
        const char* name;
        ByteStringList files;
        int numbered;
    };
    const Case kCases[] = {
        {"one pattern", {"clip%i.mpv"}, 1},
        {"pattern and another name", {"clip%i.mpv", "b.mpv"}, 0},
        {"plain name", {"clip.mpv"}, 0},
        {"no names", {}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        InputSource source;
        // This test creates none of the named files, so setting up a source must work without
        // opening them. An empty list is accepted too.
        initInputSource(source, mux.get(), c.files, 0);
        EXPECT_EQ(source.numbered, c.numbered);
        EXPECT_EQ(source.fileIndex, -1);
        EXPECT_EQ(source.fileNames, c.files);
    }
}

TEST_F(FileLayers, FileListReadsAsOneStream)
{
    writeFile(dir.file("a"), "abc");
    writeFile(dir.file("b"), "defg");
    writeFile(dir.file("c"), "h");
    InputSource source;
    // The last argument turns on the "Opened input file" lines checked below; the other list tests
    // pass 0.
    initInputSource(source, mux.get(), {dir.file("a"), dir.file("b"), dir.file("c")}, 1);
    std::uint8_t buffer[16] = {};
    ::testing::internal::CaptureStdout();
    // A read across a and b returns bytes of both.
    EXPECT_EQ(inputRead(source, buffer, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "abcde");
    // Sixteen bytes are asked for, but only "fg" of b and "h" of c are left. A short count
    // therefore means the whole list ran out, not that one file ended.
    EXPECT_EQ(inputRead(source, buffer, 16), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "fgh");
    EXPECT_EQ(inputRead(source, buffer, 16), 0);
    // Reading again after the end keeps returning 0, without reopening a file or raising an event.
    EXPECT_EQ(inputRead(source, buffer, 16), 0);
    // One line per file, in the order the reads reach them, although a single read can open more
    // than one file.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Opened input file: " + dir.file("a") + "\nOpened input file: " + dir.file("b") +
                  "\nOpened input file: " + dir.file("c") + "\n");
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(FileLayers, FilesLongerThanTheReadBlockReadWhole)
{
    // Files one byte short of, exactly at and past the read-ahead block, and
    // one of two blocks: every piece size gives back the concatenation.
    std::string expected;
    ByteStringList files;
    int k = 0;
    for (std::size_t size : {kInputBlockSize - 1, kInputBlockSize, kInputBlockSize + 1,
                             2 * kInputBlockSize, std::size_t{5}}) {
        std::string bytes(size, '\0');
        // The value depends on both the offset and the file's size. As 131 is odd, a file's bytes
        // repeat only after 256 positions, so a shift by a few bytes cannot go unseen.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
        files.push_back(dir.file("f" + std::to_string(++k)));
        writeFile(files.back(), bytes);
        expected += bytes;
    }
    // The small pieces need many reads per file, and their ends fall at changing distances from
    // the file ends, which exercises the joins.
    for (int piece : {1 << 20, 4099, 188}) {
        SCOPED_TRACE(piece);
        // A new source for every piece size, since one that has been read to its end only returns
        // 0.
        InputSource source;
        initInputSource(source, mux.get(), files, 0);
        EXPECT_EQ(readAll(source, piece), expected);
    }
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(FileLayers, NumberedSeriesEndsQuietlyAtTheFirstMissingNumber)
{
    writeFile(dir.file("clip1.mpv"), "one,");
    writeFile(dir.file("clip2.mpv"), "two,");
    // Number 3 is left out on purpose: clip4 exists, but the series has to stop at the gap and not
    // search beyond it.
    writeFile(dir.file("clip4.mpv"), "four");
    InputSource source;
    initInputSource(source, mux.get(), {dir.file("clip%i.mpv")}, 0);
    EXPECT_EQ(readAll(source, 3), "one,two,");
    EXPECT_EQ(source.exhausted, 1);
    // A missing number is the normal end of a series, so no event is raised, unlike a missing file
    // in a plain list.
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(FileLayers, PatternBesideAnotherNameIsLiteral)
{
    writeFile(dir.file("clip%i.mpv"), "literal,");
    // A decoy: if the pattern were expanded in spite of the second name, the result would begin
    // with "numbered".
    writeFile(dir.file("clip1.mpv"), "numbered");
    writeFile(dir.file("b"), "b");
    InputSource source;
    initInputSource(source, mux.get(), {dir.file("clip%i.mpv"), dir.file("b")}, 0);
    EXPECT_EQ(readAll(source, 100), "literal,b");
}

TEST_F(FileLayers, MissingListFileIsFatal34WhenReached)
{
    writeFile(dir.file("a"), "abc");
    InputSource source;
    initInputSource(source, mux.get(), {dir.file("a"), dir.file("missing")}, 0);
    std::uint8_t buffer[3];
    // Three bytes are exactly the contents of the first file, so this read is satisfied without
    // touching the missing one. The error belongs to the next read, which needs another byte.
    EXPECT_EQ(inputRead(source, buffer, 3), 3);
    EXPECT_TRUE(gEvents.empty());
    EXPECT_THROW(inputRead(source, buffer, 3), FatalEvent);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].code, 34);
    // The zero packet count, PID and time in the heading come from a context that has not muxed
    // anything.
    EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
                               "Stream input file open error.  Filename = " +
                                   dir.file("missing") + ".\n");
}

TEST_F(FileLayers, DirectoryIsAFileThatCannotBeOpened)
{
    // On POSIX systems a directory can be opened for reading and fails only when read. The source
    // has to notice it earlier, or the result would be the read error 53 and not the open error
    // 34.
    std::filesystem::create_directory(dir.file("sub"));
    InputSource source;
    initInputSource(source, mux.get(), {dir.file("sub")}, 1);
    std::uint8_t buffer[4];
    testing::internal::CaptureStdout();
    EXPECT_THROW(inputRead(source, buffer, 4), FatalEvent);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not announced as opened
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].code, 34);
}

TEST_F(FileLayers, ReadErrorIsFatal53)
{
    // The process's own memory opens for reading, but its first page is not
    // mapped: the read fails with an I/O error.
    InputSource source;
    initInputSource(source, mux.get(), {"/proc/self/mem"}, 0);
    std::uint8_t buffer[4];
    EXPECT_THROW(inputRead(source, buffer, 4), FatalEvent);
    ASSERT_EQ(gEvents.size(), 1u);
    // The open itself succeeds here, which is what separates this code from the 34 of a file that
    // cannot be opened.
    EXPECT_EQ(gEvents[0].code, 53);
    EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
                               "Input file read error\n");
}

// The valid bytes of a ring, from the read position to the write position.
std::string validBytes(const InputRing& ring)
{
    std::string out;
    // Equal positions mean an empty ring, so the loop yields nothing for them; advance wraps the
    // position at the end of storage.
    for (std::size_t p = ring.read; p != ring.write; p = ring.advance(p, 1))
        out += static_cast<char>(ring.storage[p]);
    return out;
}

// Builds a ring in any state without a source: the string sets both size and contents, and the two
// offsets mark the valid part. Equal offsets give an empty ring, whatever the storage holds.
InputRing makeRing(const std::string& storage, std::size_t read, std::size_t write)
{
    InputRing ring;
    ringInit(nullptr, ring, storage.size());
    std::memcpy(ring.start(), storage.data(), storage.size());
    ring.read = ring.parse = read;
    ring.write = write;
    return ring;
}

TEST_F(FileLayers, RingInitZeroFills)
{
    InputRing ring;
    ringInit(mux.get(), ring, 8);
    ASSERT_EQ(ring.size, 8u);
    EXPECT_EQ(ring.read, 0u);
    EXPECT_EQ(ring.write, 0u);
    EXPECT_EQ(ring.parse, 0u);
    // A new ring must not be stopped, because refillRing leaves a stopped ring alone.
    EXPECT_EQ(ring.stop, 0);
    for (std::size_t i = 0; i < ring.size; ++i)
        EXPECT_EQ(ring.storage[i], 0) << i;
}

TEST_F(FileLayers, RefillRingCases)
{
    writeFile(dir.file("in"), "0123456789ABCDEFGHIJ");

    // Empty ring, source with 10 bytes left: holds them, read at the start.
    {
        writeFile(dir.file("ten"), "abcdefghij");
        InputSource source;
        initInputSource(source, mux.get(), {dir.file("ten")}, 0);
        // Starting at 5 and not 0 shows that an empty ring is rewound: the ten bytes land at
        // offsets 0 to 9 and not from 5 on.
        InputRing ring = makeRing("................", 5, 5);
        refillRing(source, ring);
        EXPECT_EQ(ring.read, 0u);
        EXPECT_EQ(ring.parse, 0u);
        EXPECT_EQ(ring.write, 10u);
        EXPECT_EQ(validBytes(ring), "abcdefghij");
    }
    // Empty ring: size - 1 bytes, one stays free.
    {
        InputSource source;
        initInputSource(source, mux.get(), {dir.file("in")}, 0);
        InputRing ring = makeRing("........", 0, 0);
        refillRing(source, ring);
        // An eighth byte would bring write round to 0, equal to read, and the full ring would look
        // empty.
        EXPECT_EQ(ring.write, 7u);
        EXPECT_EQ(validBytes(ring), "0123456");
        // read at the start: the end part keeps its last byte free.
        refillRing(source, ring);
        EXPECT_EQ(ring.write, 7u);
        // Consume 3: the end gets one byte, then the start up to read - 1.
        ring.read = 3;
        refillRing(source, ring);
        // From write 7, "7" fills the last byte and write wraps to 0. With read at 3, "8" and "9"
        // go to offsets 0 and 1, and offset 2 stays free.
        EXPECT_EQ(ring.write, 2u);
        EXPECT_EQ(validBytes(ring), "3456789");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ring.start()), 8), "89234567");
        // write < read: fill the gap less one byte.
        ring.read = 6;
        refillRing(source, ring);
        // From write 2 with read at 6, "ABC" goes to offsets 2 to 4 and offset 5 stays free.
        EXPECT_EQ(ring.write, 5u);
        EXPECT_EQ(validBytes(ring), "6789ABC");
        // Stopped: never refilled again.
        ring.read = 1;
        ring.stop = 1;
        refillRing(source, ring);
        // Moving read to 1 opened room at the end of storage, so an unchanged write shows that the
        // stop flag prevented the refill.
        EXPECT_EQ(ring.write, 5u);
    }
    // The end part is short of input: write stays before the end.
    {
        writeFile(dir.file("two"), "xy");
        InputSource source;
        initInputSource(source, mux.get(), {dir.file("two")}, 0);
        InputRing ring = makeRing("abcdefgh", 2, 4);
        refillRing(source, ring);
        // Four bytes were free up to the end of storage but the source had two, so write moves
        // from 4 to 6 and does not wrap.
        EXPECT_EQ(ring.write, 6u);
        EXPECT_EQ(validBytes(ring), "cdxy");
    }
}

TEST_F(FileLayers, RemoveRingBytesCases)
{
    // One removal on a ten-byte ring. For read 6, write 4, the valid bytes are "ghijabcd";
    // removing 2 at offset 7 drops "hi", so "jabcd" moves back to offsets 7, 8, 9, 0 and 1 and
    // write becomes 2.
    struct Case {
        const char* name;
        std::size_t read, write, position, count;
        // 0 when the bytes were removed, 1 when the request was turned down and the ring left as
        // it was.
        int result;
        std::string valid;   // after the removal
        std::size_t write2;  // write position after the removal
        // Compared in full, so a copy that writes outside the moved range is caught even where
        // validBytes would not see it. Old bytes past the new write position simply remain.
        std::string storage;  // whole storage after the removal
    };
    // Storage "abcdefghij"; positions are offsets.
    const Case kCases[] = {
        {"no wrap", 1, 8, 3, 2, 0, "bcfgh", 6, "abcfghghij"},
        {"wrapped data, gap in the start part", 6, 4, 1, 2, 0, "ghijad", 2, "adcdefghij"},
        {"wrapped data, start part shorter than the gap", 5, 1, 6, 2, 0, "fija", 9,
         "abcdefijaj"},
        {"wrapped data, start part as long as the gap", 6, 2, 7, 2, 0, "gjab", 0, "abcdefgjab"},
        {"wrapped data, start part longer than the gap", 6, 4, 7, 2, 0, "gjabcd", 2,
         "cdcdefgjab"},
        {"gap ends at the end of storage", 6, 3, 8, 2, 0, "ghabc", 1, "cbcdefghab"},
        {"gap wraps, following bytes fit the end", 6, 4, 8, 4, 0, "ghcd", 0, "abcdefghcd"},
        {"gap wraps, following bytes wrap too", 6, 4, 9, 2, 0, "ghibcd", 2, "cdcdefghib"},
        {"count reaches the end of the data", 1, 8, 5, 3, 1, "bcdefgh", 8, "abcdefghij"},
        {"position at the write position", 1, 8, 8, 1, 1, "bcdefgh", 8, "abcdefghij"},
        {"position outside the valid data", 2, 5, 7, 1, 1, "cde", 5, "abcdefghij"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        InputRing ring = makeRing("abcdefghij", c.read, c.write);
        EXPECT_EQ(removeRingBytes(ring, c.position, c.count), c.result);
        // The gap is always closed from behind, by moving the later bytes back, so the read
        // position holds still.
        EXPECT_EQ(ring.read, c.read);
        EXPECT_EQ(ring.write, c.write2);
        EXPECT_EQ(validBytes(ring), c.valid);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ring.start()), ring.size), c.storage);
    }
}

TEST_F(FileLayers, RingRefillsAfterRemovalLeftWriteAtTheStart)
{
    writeFile(dir.file("in"), "XYZ");
    InputSource source;
    initInputSource(source, mux.get(), {dir.file("in")}, 0);
    InputRing ring = makeRing("abcdefghij", 6, 2);
    // The remaining "gjab" fills offsets 6 to 9 and write wraps to 0. That must count as four
    // valid bytes, with the refill going to the start of storage.
    ASSERT_EQ(removeRingBytes(ring, 7, 2), 0);
    refillRing(source, ring);
    EXPECT_EQ(validBytes(ring), "gjabXYZ");
}

// Packet i begins with the low byte of i * 7 and counts up from there, so neighbouring packets
// differ: the first starts with 0, the second with 7. They are test patterns, not valid transport
// packets.
std::string packets(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < kPacketSize; ++b)
            out += static_cast<char>((i * 7 + b) & 0xFF);
    return out;
}

// Hands the stream over one packet per call, as outputWrite is given kPacketSize bytes each time.
// The length must be a multiple of that, or the last call would read past the string.
void writePackets(MuxContext& mux, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size(); at += kPacketSize)
        outputWrite(&mux, reinterpret_cast<const std::uint8_t*>(bytes.data() + at), kPacketSize,
                    kPacketKindOther);
}

TEST_F(FileLayers, OutputSplitsByteExactIntoNumberedFiles)
{
    mux->output.fileNames = {dir.file("out%i.ts")};
    mux->output.numbered = 1;
    mux->output.announce = 1;
    // Not a multiple of 188, so the limit falls inside a packet and the packet has to be divided
    // between two files.
    mux->output.sizeLimit = 1000;
    const std::string stream = packets(12);  // 2256 bytes
    ::testing::internal::CaptureStdout();
    writePackets(*mux, stream);
    closeOutput(*mux);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Opened output file: " + dir.file("out1.ts") + "\nOpened output file: " +
                  dir.file("out2.ts") + "\nOpened output file: " + dir.file("out3.ts") + "\n");
    const std::string first = readFile(dir.file("out1.ts"));
    const std::string second = readFile(dir.file("out2.ts"));
    // Five whole packets and the first 60 bytes of the sixth.
    EXPECT_EQ(first, stream.substr(0, 5 * 188 + 60));
    // The second file starts with that packet's last 128 bytes.
    EXPECT_EQ(second.substr(0, 128), stream.substr(5 * 188 + 60, 128));
    EXPECT_EQ(second, stream.substr(1000, 1000));
    // The last 256 of the 2256 bytes; the series ends with a short file.
    EXPECT_EQ(readFile(dir.file("out3.ts")), stream.substr(2000));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out4.ts")));
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(FileLayers, OutputEndingAtAFileBoundaryLeavesNoEmptyFile)
{
    mux->output.fileNames = {dir.file("a.ts"), dir.file("b.ts")};
    mux->output.sizeLimit = 5 * 188;
    writePackets(*mux, packets(5));
    // The first file is exactly full at 940 bytes, yet the next one is created only when another
    // byte arrives. Opening it at once would leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.ts")));
    writePackets(*mux, packets(1));
    closeOutput(*mux);
    EXPECT_EQ(readFile(dir.file("a.ts")), packets(5));
    EXPECT_EQ(readFile(dir.file("b.ts")), packets(1));
}

TEST_F(FileLayers, OutputLeftOpenKeepsItsBytesWhenTheContextGoes)
{
    // A run ended by a fatal event never closes its output: what it wrote stays,
    // also when the context is replaced rather than freed.
    mux->output.fileNames = {dir.file("a.ts")};
    writePackets(*mux, packets(3));
    // No closeOutput comes first, so destroying the context has to bring any bytes still held in
    // memory to the file.
    mux.reset();
    EXPECT_EQ(readFile(dir.file("a.ts")), packets(3));

    MuxContext first;
    first.output.fileNames = {dir.file("b.ts")};
    writePackets(first, packets(2));
    // Move assignment does not run the destructor of the assigned object, so the output must also
    // finish its old file when it is overwritten.
    first = MuxContext{};
    EXPECT_EQ(readFile(dir.file("b.ts")), packets(2));
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(FileLayers, OutputNeedingAThirdFileIsFatal49)
{
    mux->output.fileNames = {dir.file("a.ts"), dir.file("b.ts")};
    mux->output.sizeLimit = 1000;
    const std::string stream = packets(12);
    // Two files take 2000 bytes. The eleventh packet starts at 1880, so its first 120 bytes still
    // fit and the rest need a third name.
    EXPECT_THROW(writePackets(*mux, stream), FatalEvent);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].code, 49);
    EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
                               "Additional output files required.\n");
    // Closing must still work after the fatal event; the files are compared only afterwards, when
    // their bytes have been written out.
    closeOutput(*mux);
    EXPECT_EQ(readFile(dir.file("a.ts")), stream.substr(0, 1000));
    EXPECT_EQ(readFile(dir.file("b.ts")), stream.substr(1000, 1000));
}

TEST_F(FileLayers, OutputWithoutSizeLimitUsesTheFirstName)
{
    mux->output.fileNames = {dir.file("a.ts"), dir.file("b.ts")};
    // The size limit keeps its default here, so the second name is never needed and its file is
    // not created.
    writePackets(*mux, packets(12));
    closeOutput(*mux);
    EXPECT_EQ(readFile(dir.file("a.ts")), packets(12));
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.ts")));
}

// The output is opened by the first write, so all of these errors come from outputWrite. An empty
// name counts as no name left, with the same code as an empty list.
TEST_F(FileLayers, OutputOpenErrors)
{
    struct Case {
        const char* name;
        ByteStringList files;
        int code;
        std::string message;
    };
    const std::string badName = dir.file("no-such-dir/out.ts");
    const Case kCases[] = {
        {"cannot create", {badName}, 30, "Output file open error.  Filename = " + badName + ".\n"},
        {"no names", {}, 49, "Additional output files required.\n"},
        {"empty name", {""}, 49, "Additional output files required.\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        mux = std::make_unique<MuxContext>();
        mux->recovery = 1;
        mux->output.fileNames = c.files;
        EXPECT_THROW(writePackets(*mux, packets(1)), FatalEvent);
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0].code, c.code);
        EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n" + c.message);
    }
}

TEST_F(FileLayers, FullDeviceIsFatal3WithTheDiskFullLine)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string expected = "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
                                 "Error writing to output file.\n"
                                 "No space left on device: Disk Full\n";
    // One packet stays in the output block: the failure shows when the file closes.
    mux->output.fileNames = {"/dev/full"};
    writePackets(*mux, packets(1));
    EXPECT_TRUE(gEvents.empty());
    EXPECT_THROW(closeOutput(*mux), FatalEvent);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].code, 3);
    EXPECT_EQ(gEvents[0].text, expected);

    // Full blocks are written on the worker thread: the failure of one shows at
    // the next hand-over of a block, or when the file closes.
    const int fitting = static_cast<int>(kOutputBlockSize / kPacketSize);
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "at close" : "at the next block");
        gEvents.clear();
        mux = std::make_unique<MuxContext>();
        mux->recovery = 1;
        mux->output.fileNames = {"/dev/full"};
        // The write of the full block fails on the worker, and the caller must not hear of it yet:
        // no exception and no event at this point.
        EXPECT_NO_THROW(writePackets(*mux, packets(fitting + 1)));
        EXPECT_TRUE(gEvents.empty());
        if (closing)
            EXPECT_THROW(closeOutput(*mux), FatalEvent);
        else
            EXPECT_THROW(writePackets(*mux, packets(fitting)), FatalEvent);
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0].text, expected);
    }
}

TEST_F(FileLayers, BlockWriteStoppedPartWayIsFatal3)
{
    // A file size limit makes the third block's write, on the worker thread,
    // stop part way with EFBIG, which reads as a full disk: the job ends with
    // fatal 3 and the file holds the stream up to the limit.
    const std::string name = dir.file("limited.ts");
    const rlim_t limit = kOutputBlockSize * 5 / 2;
    const std::string stream = packets(static_cast<int>(4 * kOutputBlockSize / kPacketSize));
    // Runs in the child process of the exit test, so neither the size limit nor the ignored signal
    // affects the other tests.
    auto runLimited = [&] {
        rlimit size{};
        size.rlim_cur = size.rlim_max = limit;
        setrlimit(RLIMIT_FSIZE, &size);
        // By default SIGXFSZ ends the process; when it is ignored, the write returns with EFBIG
        // and the engine can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        mux->output.fileNames = {name};
        bool thrown = false;
        try {
            writePackets(*mux, stream);
            closeOutput(*mux);
        } catch (const FatalEvent&) {
            thrown = true;
        }
        const bool diskFull = gEvents.size() == 1 && gEvents[0].code == 3 &&
                              gEvents[0].text.find("Disk Full") != std::string::npos;
        // The child passes its verdict as the exit code, since its event list is not visible to
        // the parent. _Exit also skips destructors, so the file holds only what was written by
        // then.
        std::_Exit(thrown && diskFull ? 0 : 1);
    };
    EXPECT_EXIT(runLimited(), ::testing::ExitedWithCode(0), "");
    // The parent reads the file the child left: two whole blocks and half of the third.
    EXPECT_EQ(readFile(name), stream.substr(0, limit));
}

TEST_F(FileLayers, OutputOfManyBlocksSplitsByteExact)
{
    // Split points inside and at the ends of blocks, a context dropped with a
    // block still with the writer: every file holds its bytes in order.
    const std::string stream = packets(static_cast<int>(3 * kOutputBlockSize / kPacketSize) + 7);
    mux->output.fileNames = {dir.file("big%i.ts")};
    mux->output.numbered = 1;
    // One and a third blocks: the first split falls a third of the way into the second block, so
    // file ends and block ends do not coincide.
    mux->output.sizeLimit = static_cast<std::int64_t>(kOutputBlockSize + kOutputBlockSize / 3);
    writePackets(*mux, stream);
    mux.reset();
    const auto limit = static_cast<std::size_t>(kOutputBlockSize + kOutputBlockSize / 3);
    for (std::size_t k = 0; k * limit < stream.size(); ++k) {
        SCOPED_TRACE(k);
        // substr stops at the end of the stream, so the same comparison also fits the shorter last
        // file.
        EXPECT_EQ(readFile(dir.file("big" + std::to_string(k + 1) + ".ts")),
                  stream.substr(k * limit, limit));
    }
    EXPECT_TRUE(gEvents.empty());
}

// An output file that is one of the job's own files (an input, a member of a
// numbered input series, the configuration) is refused before it is opened,
// however its path reaches the file; files written before it stay.
TEST_F(FileLayers, OutputThatIsAFileOfTheJobIsFatal82BeforeItIsOpened)
{
    const std::string input = "elementary stream bytes";
    const std::string config = "Transport*\n";
    writeFile(dir.file("in.m2v"), input);
    writeFile(dir.file("clip1.m2v"), input);
    writeFile(dir.file("clip2.m2v"), input);
    writeFile(dir.file("part2.ts"), input);
    writeFile(dir.file("job.cfg"), config);
    std::filesystem::create_symlink(dir.file("in.m2v"), dir.file("link.m2v"));
    std::filesystem::create_hard_link(dir.file("in.m2v"), dir.file("hard.m2v"));
    std::filesystem::create_directory(dir.path() / "sub");
    // Names the input by a different string that leads to the same file, so comparing names alone
    // would not find the match.
    const std::string viaSub = (dir.path() / "sub" / ".." / "in.m2v").string();

    // One job with its output names, size limit and input list. The refused field is the output
    // name expected in the message, spelled as the job gave it and not as the path resolves.
    struct Case {
        const char* name;
        ByteStringList outputs;
        std::int64_t sizeLimit;
        ByteStringList inputs;
        std::string refused;  // empty: the run writes its files
    };
    const ByteStringList in = {dir.file("in.m2v")};
    const Case kCases[] = {
        {"the same name", in, 0, in, dir.file("in.m2v")},
        {"another spelling", {viaSub}, 0, in, viaSub},
        {"a symbolic link", {dir.file("link.m2v")}, 0, in, dir.file("link.m2v")},
        {"a hard link", {dir.file("hard.m2v")}, 0, in, dir.file("hard.m2v")},
        {"the input reached through a link", in, 0, {dir.file("link.m2v")}, dir.file("in.m2v")},
        {"an entry of an input list", in, 0, {dir.file("clip1.m2v"), dir.file("in.m2v")},
         dir.file("in.m2v")},
        {"the configuration file", {dir.file("job.cfg")}, 0, in, dir.file("job.cfg")},
        {"the second file of an output list", {dir.file("a.ts"), dir.file("in.m2v")}, 1000, in,
         dir.file("in.m2v")},
        {"a numbered series reaching an input", {dir.file("part%i.ts")}, 1000,
         {dir.file("part2.ts")}, dir.file("part2.ts")},
        {"a member of a numbered input series", {dir.file("clip2.m2v")}, 0,
         {dir.file("clip%i.m2v")}, dir.file("clip2.m2v")},
        {"a new name", {dir.file("new.ts")}, 0, in, ""},
        {"/dev/null", {"/dev/null"}, 0, in, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        mux = std::make_unique<MuxContext>();
        mux->recovery = 1;
        mux->output.fileNames = c.outputs;
        // The contexts here are filled in by hand, so the flag is derived from the first name;
        // each case must therefore have at least one output name.
        mux->output.numbered = c.outputs.front().find("%i") != std::string::npos;
        mux->output.sizeLimit = c.sizeLimit;
        mux->output.inputLists = {c.inputs};
        mux->output.configFile = dir.file("job.cfg");
        // Cases with no limit stay in one file, while a limit of 1000 makes the run reach its
        // second output name.
        const std::string stream = packets(8);  // 1504 bytes: two files at 1000
        if (c.refused.empty()) {
            writePackets(*mux, stream);
            closeOutput(*mux);
            EXPECT_TRUE(gEvents.empty());
        } else {
            EXPECT_THROW(writePackets(*mux, stream), FatalEvent);
            ASSERT_EQ(gEvents.size(), 1u);
            EXPECT_EQ(gEvents[0].code, kFatalOutputIsInput);
            EXPECT_EQ(gEvents[0].text, "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
                                       "Output file " + c.refused + " is also an input of this job.\n");
            // In the cases with two outputs the first file is still to be completed, and its
            // contents are compared after the loop.
            closeOutput(*mux);
        }
        // Checked after every case, because merely opening one of these files for writing could
        // already have emptied it.
        EXPECT_EQ(readFile(dir.file("in.m2v")), input);
        EXPECT_EQ(readFile(dir.file("clip1.m2v")), input);
        EXPECT_EQ(readFile(dir.file("clip2.m2v")), input);
        EXPECT_EQ(readFile(dir.file("part2.ts")), input);
        EXPECT_EQ(readFile(dir.file("job.cfg")), config);
    }
    // The first file of the list and of the series was written in full
    // before the second was refused.
    EXPECT_EQ(readFile(dir.file("a.ts")), packets(8).substr(0, 1000));
    EXPECT_EQ(readFile(dir.file("part1.ts")), packets(8).substr(0, 1000));
    EXPECT_EQ(readFile(dir.file("new.ts")), packets(8));
}

}  // namespace
