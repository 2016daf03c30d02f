/*
 * Drives reportEvent() with fatal and warning codes and compares, byte for byte, what reaches an
 * installed sink. An event's text is a heading with packet, optional PID and time, then the table
 * message with the value filled in, and for some write errors a disk-full line. With a context the
 * event is also counted, and a fatal one throws FatalEvent if the recovery flag is set. The hooks
 * and the recorded list are shared by the whole process, so the fixture resets them around each
 * test. errno is an input as well, which is why tests set it right before the call.
 */
#include "mux/events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "mux/mux_context.h"
#include "tests/support/event_recorder.h"

namespace {

// The engine's events, recorded by the sink the tests install.
std::vector<testsupport::RecordedEvent>& gEvents = testsupport::recordedEvents();
// SetUp() passes this as the third of the four hooks; the other three stay null.
constexpr auto captureEvent = testsupport::recordEvent;

// SetUp() empties the list before installing the sink, so indexes into gEvents start at 0 in each
// test. TearDown() removes the sink again, so nothing is recorded for tests that run without the
// fixture.
class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        gEvents.clear();
        setMuxHooks(nullptr, nullptr, captureEvent, nullptr);
    }
    void TearDown() override { setMuxHooks(nullptr, nullptr, nullptr, nullptr); }
};

// Without a context there is no recovery flag and no position: even a fatal event returns, and
// packet and time read as zero.
TEST_F(Events, WithoutMuxContextTheSinkGetsNullAndTheCallerContinues)
{
    // A leftover disk error in errno could add the disk-full line to the fatal text below.
    errno = 0;
    reportEvent(nullptr, Severity::Fatal, 3, 0);  // must not throw
    // kNoPid drops the PID part from the heading, whereas PID 0 is printed as 0x0000. The trailing
    // 1 becomes the program number in the message.
    reportEvent(nullptr, Severity::Warning, 9, kNoPid, 1);
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[0].userData, nullptr);
    EXPECT_EQ(gEvents[0].fatal, 1);
    EXPECT_EQ(gEvents[0].code, 3);
    EXPECT_EQ(gEvents[0].text,
              "Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
              "Error writing to output file.\n");
    EXPECT_EQ(gEvents[1].fatal, 0);
    EXPECT_EQ(gEvents[1].text,
              "Warning: packet = 0, time = 0.00s\n"
              "Program1: No elementary streams seen: created empty PMT.\n");
}

// The counter and the recorded event are checked after the catch, so both must be complete before
// the exception leaves reportEvent().
TEST_F(Events, FatalUnderRecoveryCountsAndThrows)
{
    auto mux = std::make_unique<MuxContext>();
    int tag = 0;
    mux->eventUserData = &tag;
    mux->recovery = 1;
    mux->packetsWritten = 1000;
    // 67,500,000 ticks are 225,000 base units of 300 ticks, and at 90,000 units a second that
    // prints as 2.50s.
    mux->now = clockFromTicks(2.5 * 27000000.0);
    // Set last, because library calls made in between may change errno.
    errno = ENOSPC;
    try {
        reportEvent(mux.get(), Severity::Fatal, 3, 0);
        FAIL() << "a fatal event under recovery must unwind";
    } catch (const FatalEvent& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_EQ(mux->errorCount, 1);
    EXPECT_EQ(mux->warningCount, 0);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].userData, &tag);
    EXPECT_EQ(gEvents[0].text,
              "Fatal Error: packet = 1000, PID = 0x0000, time = 2.50s\n"
              "Error writing to output file.\n"
              "No space left on device: Disk Full\n");
}

// The recovery flag is on here too, so it is the severity that decides: warnings raise their own
// counter and return.
TEST_F(Events, WarningsNeverUnwind)
{
    auto mux = std::make_unique<MuxContext>();
    mux->recovery = 1;
    reportEvent(mux.get(), Severity::Warning, 11, 0, 100000);
    reportEvent(mux.get(), Severity::Warning, 10, 0x1E1, 2);
    EXPECT_EQ(mux->warningCount, 2);
    EXPECT_EQ(mux->errorCount, 0);
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[0].text,
              "Warning: packet = 0, PID = 0x0000, time = 0.00s\n"
              "Components exceed configured transport rate by 100000 bps.\n");
    EXPECT_EQ(gEvents[1].text,
              "Warning: packet = 0, PID = 0x01E1, time = 0.00s\n"
              "ProgramNumber=2: Delayed Stream with PCRs - PCRs delayed also.\n");
}

// The flag keeps its initial value in this context. The fatal event is still counted and recorded,
// but control comes back to the caller.
TEST_F(Events, FatalWithoutRecoveryFlagReturns)
{
    auto mux = std::make_unique<MuxContext>();
    reportEvent(mux.get(), Severity::Fatal, 35, 0);
    EXPECT_EQ(mux->errorCount, 1);
    ASSERT_EQ(gEvents.size(), 1u);
}

TEST_F(Events, DiskFullLineOnlyForOutputWritesAndFullDisks)
{
    struct Case {
        const char* name;
        int code;
        int error;
        bool diskFull;
    };
    // The line needs both a matching code and a matching errno: code 3 with EIO gets none, and
    // neither does code 53 with ENOSPC.
    const Case kCases[] = {
        {"fatal 3, ENOSPC", 3, ENOSPC, true},
        {"fatal 3, EFBIG", 3, EFBIG, true},
        {"fatal 2, ENOMEM", 2, ENOMEM, true},
        {"fatal 3, EIO", 3, EIO, false},
        {"fatal 3, no error", 3, 0, false},
        {"fatal 53, ENOSPC", 53, ENOSPC, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        // Assigned after the trace and the clear, so that nothing runs between it and the call
        // that could overwrite it.
        errno = c.error;
        reportEvent(nullptr, Severity::Fatal, c.code, 0);
        ASSERT_EQ(gEvents.size(), 1u);
        const std::string line = "No space left on device: Disk Full\n";
        const std::string& text = gEvents[0].text;
        // The size test comes first because the sizes are unsigned: for a shorter text the
        // subtraction would wrap to a huge position.
        const bool hasLine =
            text.size() > line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0;
        EXPECT_EQ(hasLine, c.diskFull);
    }
    errno = ENOSPC;
    gEvents.clear();
    // Fatal and warning codes have separate tables, so code 3 with ENOSPC must not bring the line
    // when the severity is Warning.
    reportEvent(nullptr, Severity::Warning, 3, 0, 5);  // warning 3 is a different message
    EXPECT_EQ(gEvents[0].text.find("Disk Full"), std::string::npos);
}

TEST_F(Events, ValueFollowsTheConversionOfTheFormat)
{
    struct Case {
        const char* name;
        Severity severity;
        int code;
        EventValue value;
        const char* message;
    };
    // The format in the table picks how the value is read. 0x5A prints as 5A under %02X, the
    // number 12 gives an empty name under %s, and a message without a conversion drops its 99.
    const Case kCases[] = {
        {"%li negative", Severity::Fatal, 5, -3,
         "StreamDelay = -3, must be greater than or equal to zero.\n"},
        {"%li inside a word", Severity::Fatal, 27, 2, "No Video input file given for 2th program.\n"},
        {"%02X", Severity::Fatal, 12, 0x5A,
         "Audio lost sync in input file.  Saw 0x5A, should be 0x77.\n"},
        {"%04X", Severity::Warning, 13, 0x1E1,
         "Unable to correctly set Audio PES length in PID 0x01E1.\n"},
        {"%i", Severity::Warning, 27, 7, "Demultiplexer issued warning # 7\n"},
        {"%s", Severity::Fatal, 30, "out 1.ts", "Output file open error.  Filename = out 1.ts.\n"},
        {"%s without text", Severity::Fatal, 34, 12,
         "Stream input file open error.  Filename = .\n"},
        {"no conversion ignores the value", Severity::Fatal, 49, 99,
         "Additional output files required.\n"},
        {"last fatal", Severity::Fatal, 80, 2, "Automatic PCRPID assignment failed for program 2\n"},
        {"PID clash", Severity::Fatal, kFatalPidClash, 0x1E1,
         "PID 0x01E1 is used by more than one component.\n"},
        {"last warning", Severity::Warning, 43, 4096, "DTS Fsize changed to 4096\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        gEvents.clear();
        errno = 0;
        reportEvent(nullptr, c.severity, c.code, kNoPid, c.value);
        ASSERT_EQ(gEvents.size(), 1u);
        // Every case passes kNoPid, so the heading differs only by severity and the rest of the
        // text is the message alone.
        const std::string head = c.severity == Severity::Fatal
                                     ? "Fatal Error: packet = 0, time = 0.00s\n"
                                     : "Warning: packet = 0, time = 0.00s\n";
        EXPECT_EQ(gEvents[0].text, head + c.message);
    }
}

// Messages are looked up by number, so an entry added or removed in the middle would give every
// later code the wrong text.
TEST_F(Events, TablesKeepEveryCodeInItsPlace)
{
    for (int code = 0; code <= 80; ++code) {
        SCOPED_TRACE(code);
        const char* m = fatalMessage(code);
        // These three codes are gaps and must return null; closing them up would move the entries
        // behind them.
        if (code == 37 || code == 38 || code == 63) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        // The disk-full line is appended straight after the message, so each message has to end
        // its own line.
        EXPECT_EQ(std::string(m).back(), '\n');
    }
    for (int code = 0; code <= 46; ++code) {
        ASSERT_NE(warningMessage(code), nullptr) << code;
        EXPECT_EQ(std::string(warningMessage(code)).back(), '\n') << code;
    }
    EXPECT_STREQ(fatalMessage(kFatalPidClash),
                 "PID 0x%04X is used by more than one component.\n");
    EXPECT_STREQ(fatalMessage(kFatalOutputIsInput),
                 "Output file %s is also an input of this job.\n");
    EXPECT_STREQ(fatalMessage(83), "Video changed between MPEG video and H.264\n");
    EXPECT_STREQ(fatalMessage(84), "H.264 video has no timing information; set FrameRate\n");
    EXPECT_STREQ(fatalMessage(85), "HDVModeHD2 needs MPEG-2 video; the video is H.264\n");
    // One past the last code, and below zero, the lookup must return null instead of reading
    // outside the table. The same holds for warning 47 below.
    EXPECT_EQ(fatalMessage(86), nullptr);
    EXPECT_EQ(fatalMessage(-1), nullptr);
    EXPECT_STREQ(warningMessage(44),
                 "Video FrameRate differs from the stream's timing information; FrameRate used\n");
    EXPECT_STREQ(warningMessage(45), "Video FrameRate applies to H.264 video only; ignored\n");
    EXPECT_STREQ(warningMessage(46), "Video QuadByte applies to MPEG video only; ignored\n");
    EXPECT_EQ(warningMessage(47), nullptr);
    // Fixed points in the tables: the first entries, and codes 36, 39 and 64 right beside the
    // gaps, where a shift would show first.
    EXPECT_STREQ(fatalMessage(0), "Automatic PIDs limited to 255 Programs: 3 video, 12 audio.\n");
    EXPECT_STREQ(fatalMessage(36), "SMPTE302M stream input file open error.  Filename = %s.\n");
    EXPECT_STREQ(fatalMessage(39), "DTS audio lost sync at %li byte of header\n");
    EXPECT_STREQ(fatalMessage(64), "Output packet size must be between 188 and 512 bytes\n");
    EXPECT_STREQ(warningMessage(0), "Video decoder underflow by %li bytes.\n");
    EXPECT_STREQ(warningMessage(28), "SMPTE302M Channel Status CRC should have been 0x%02X\n");
}

TEST_F(Events, PositionUsesPacketCountAndLowBaseWord)
{
    auto mux = std::make_unique<MuxContext>();
    // A 32-bit count would wrap at 4,294,967,296 and print 705032704 instead.
    mux->packetsWritten = 5000000000LL;  // beyond 32 bits
    // The low word is 225,000 units, or 2.50s. Counting baseHigh would add 2^31 units, about
    // 23,861 seconds.
    mux->now = {1, 90000 * 2 + 45000, 0};  // baseHigh is left out of the time
    reportEvent(mux.get(), Severity::Warning, 20, 0x1FFF);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].text,
              "Warning: packet = 5000000000, PID = 0x1FFF, time = 2.50s\n"
              "B frame seen in Low Delay video sequence\n");
}

TEST_F(Events, LongTextIsCutInsideTheBuffer)
{
    struct Case {
        const char* name;
        std::string fileName;
    };
    std::string accents;
    for (int i = 0; i < 1500; ++i)
        accents += "\xC3\xA9";  // two-byte characters: never leave half of one
    // Both UTF-8 names are built from two-byte characters, but the leading b shifts them all by
    // one byte. Whatever the parity of the cut position, one of the two cases has it falling
    // inside a character.
    const Case kCases[] = {
        {"ASCII", std::string(3000, 'a')},
        {"UTF-8, even", accents},
        {"UTF-8, odd", "b" + accents},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string& name = c.fileName;
        gEvents.clear();
        reportEvent(nullptr, Severity::Fatal, 30, 0, name.c_str());
        ASSERT_EQ(gEvents.size(), 1u);
        const std::string& text = gEvents[0].text;
        // One byte of the buffer is left for the terminator. The lower bound allows for dropping
        // half a character at the cut, yet fails if the text is shortened much more than needed.
        EXPECT_LE(text.size(), kEventTextSize - 1);
        EXPECT_GE(text.size(), kEventTextSize - 3);
        EXPECT_EQ(text.back(), '\n');
        // rfind() with position 0 can match only at the very start, so this checks the beginning
        // of the text without searching the rest.
        EXPECT_EQ(text.rfind("Fatal Error: packet = 0, PID = 0x0000, time = 0.00s\n"
                             "Output file open error.  Filename = ",
                             0),
                  0u);
        // Every lead byte before the line break has its continuation byte.
        const std::string body = text.substr(0, text.size() - 1);
        // The line break was taken off above, so a lead byte left alone at the cut is the last
        // byte of body and fails the range test.
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\xC3') {
                ASSERT_TRUE(i + 1 < body.size() && body[i + 1] == '\xA9') << i;
            }
        }
    }
}

// Runs without the fixture, since printEvent() is called directly and its output is read from
// stdout. The second argument selects the heading, 1 for Fatal and 0 for Warning.
TEST(PrintEvent, PrintsHeadingAndTextVerbatim)
{
    ::testing::internal::CaptureStdout();
    // The percent sign shows that the text is printed as data: used as a format, "% f" would be
    // taken for a conversion.
    printEvent(nullptr, 1, 3, "Fatal Error: 100% full\n");
    printEvent(nullptr, 0, 16, "Warning: x\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nEvent Fatal #3\nFatal Error: 100% full\n"
              "\nEvent Warning #16\nWarning: x\n");
}

}  // namespace
