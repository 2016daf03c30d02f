// The video key FrameRate: read as N or N/D, range-checked with a message of
// its own, written back as it was written, listed only when set; files
// without it read and write as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "config/config_validate.h"
#include "config/config_writer.h"
#include "tests/support/config_messages.h"

namespace {

using Message = testsupport::ConfigMessage;

// An empty value leaves the line out, which gives a configuration where the key is not set. Other
// values go in exactly as given, spaces included, and the line comes last so that it belongs to
// the Video1$ section.
std::string withFrameRate(const std::string& value)
{
    return "Transport*\nFile = out.ts\n\nProgram1*\n\nVideo1$\nFile = v.h264\n" +
           (value.empty() ? std::string() : "FrameRate = " + value + "\n");
}

std::string printed(void (*print)(const TransportParams&, std::FILE*), const TransportParams& t)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    print(t, f);
    // The memory stream sets buffer and size when it is flushed or closed, so the close must come
    // before the text is copied. The buffer then belongs to the caller, who has to free it.
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Gives writeConfig the two-parameter form that printed takes, with null for the other arguments.
void writeTo(const TransportParams& t, std::FILE* f)
{
    writeConfig(t, f, nullptr, nullptr);
}
void listTo(const TransportParams& t, std::FILE* f)
{
    listConfig(t, f);
}

TEST(FrameRateKey, ReadWrittenAndListedAsGiven)
{
    struct Case {
        const char* value;
        int numerator;
        // 0 stands for a plain N without a divisor, so 25 is held as 25 and 0 and not as 25/1.
        int denominator;
        const char* written;  // nullptr: no line
        const char* listed;
    };
    // "0" behaves like a missing key: nothing is written or listed for it. Blanks around the
    // numbers and the slash are accepted but not kept, so " 24000 / 1001 " is written as
    // 24000/1001.
    const Case cases[] = {
        {"", 0, 0, nullptr, nullptr},
        {"0", 0, 0, nullptr, nullptr},
        {"25", 25, 0, "FrameRate = 25\n", "        Frame rate = 25 (H.264 video)\n"},
        {"30000/1001", 30000, 1001, "FrameRate = 30000/1001\n",
         "        Frame rate = 30000/1001 (H.264 video)\n"},
        {" 24000 / 1001 ", 24000, 1001, "FrameRate = 24000/1001\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<Message> messages;
        auto t = readConfigText(withFrameRate(c.value), nullptr, nullptr, nullptr, &messages,
                                testsupport::captureConfigMessage);
        ASSERT_TRUE(t);
        EXPECT_TRUE(messages.empty());
        const VideoParams& v = *t->program->videos[0];
        EXPECT_EQ(v.FrameRate.numerator, c.numerator);
        EXPECT_EQ(v.FrameRate.denominator, c.denominator);
        const std::string written = printed(writeTo, *t);
        // Checks both ways: the key has to appear when a line is expected and must be absent when
        // none is.
        EXPECT_EQ(written.find("FrameRate") != std::string::npos, c.written != nullptr);
        if (c.written) {
            EXPECT_NE(written.find(c.written), std::string::npos) << written;
        } else {
            EXPECT_EQ(printed(listTo, *t).find("Frame rate"), std::string::npos);
        }
        if (c.listed) {
            EXPECT_NE(printed(listTo, *t).find(c.listed), std::string::npos);
        }
        // What was written reads back the same.
        auto back = readConfigText(written, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->program->videos[0]->FrameRate.numerator, c.numerator);
        EXPECT_EQ(back->program->videos[0]->FrameRate.denominator, c.denominator);
    }
}

TEST(FrameRateKey, UnreadableValuesAreBadValues)
{
    // "25/0" is refused although a divisor of 0 is what a plain 25 is stored with: the zero may
    // only come from leaving the divisor out.
    for (const char* value : {"fast", "25/", "25/0", "/25", "25/x"}) {
        SCOPED_TRACE(value);
        std::vector<Message> messages;
        readConfigText(withFrameRate(value), nullptr, nullptr, nullptr, &messages,
                       testsupport::captureConfigMessage);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].code, 4);
        EXPECT_NE(messages[0].text.find("FrameRate"), std::string::npos);
    }
}

TEST(FrameRateKey, RangeCheckedWithItsOwnMessageAndRepairedToAuto)
{
    struct Case {
        int numerator;
        int denominator;
        const char* shown;  // nullptr: passes
    };
    // The limits apply to the quotient: 30000/1001 is about 29.97 and passes, 1/2 is 0.5 and falls
    // below 1, 300000/1 lies above 300. A negative divisor is refused and shown with its sign.
    const Case cases[] = {
        {25, 0, nullptr},     {300, 0, nullptr},     {30000, 1001, nullptr}, {1, 1, nullptr},
        {301, 0, "301"},      {-25, 0, "-25"},       {1, 2, "1/2"},          {25, -1, "25/-1"},
        {300000, 1, "300000/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        for (bool repair : {false, true}) {
            auto t = readConfigText(withFrameRate(""), nullptr, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(t);
            // Sets the numbers directly, past the reader, so that the validator alone judges them.
            t->program->videos[0]->FrameRate = {c.numerator, c.denominator};
            std::vector<Message> messages;
            validateConfig(t.get(), testsupport::captureConfigMessage, &messages, repair);
            if (!c.shown) {
                EXPECT_TRUE(messages.empty());
                continue;
            }
            // The message is the same with and without repair; repair only changes what is left in
            // the parameters.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].code, 338);
            EXPECT_EQ(messages[0].text,
                      std::string("Configuration parameter out of bounds:\nVideo FrameRate was ") +
                          c.shown + ", must be 0 or N or N/D of [1, 300] pictures per second");
            // Repair puts 0 in place of a bad rate, the value that means not set; without repair
            // the bad rate stays.
            EXPECT_EQ(t->program->videos[0]->FrameRate.numerator, repair ? 0 : c.numerator);
        }
    }
}

}  // namespace
