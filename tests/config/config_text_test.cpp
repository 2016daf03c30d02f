// Lines, key matching and value syntaxes of the configuration file.
#include "config/config_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>

using namespace configtext;

namespace {

// Taking int values allows bytes above 0x7F in the braces, which would be a narrowing error for a
// signed char. Appending them one at a time keeps zero bytes as well.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

}  // namespace

TEST(ConfigText, SplitsAtLineFeedAndCarriageReturnAndDropsEmptyLines)
{
    // The pair "\r\n" counts as two terminators with an empty line between them, and dropping
    // empty lines makes it act as one. The text therefore yields five lines, one of each kind.
    const SplitText split = splitLines("a=1\r\nb*\rc$\n\n#d\ne");
    ASSERT_EQ(split.lines.size(), 5u);
    EXPECT_FALSE(split.cut);
    EXPECT_EQ(split.lines[0].text, "a=1");
    EXPECT_EQ(split.lines[0].kind, LineKind::Key);
    EXPECT_EQ(split.lines[1].kind, LineKind::Section);
    EXPECT_EQ(split.lines[2].kind, LineKind::Subsection);
    EXPECT_EQ(split.lines[3].kind, LineKind::Comment);
    EXPECT_EQ(split.lines[4].text, "e");  // a last line without terminator still counts
    EXPECT_EQ(split.lines[4].kind, LineKind::Ignored);
}

// The marks are "=", "*", "$" and "#", and whichever comes first in the line wins. "Transport *
// x=1" is a section because "*" at index 10 precedes the "=".
TEST(ConfigText, FirstOfTheFourMarksDecidesTheKind)
{
    struct Case {
        const char* line;
        LineKind kind;
        // Index of the deciding mark within the line. It is 0 both for a leading mark and for a
        // line without one, so the kind has to be looked at first.
        std::size_t mark;
    };
    const Case cases[] = {
        {"File = a#b", LineKind::Key, 5},  // "#" after "=" belongs to the value
        {"# Rate = 5", LineKind::Comment, 0},
        {"Transport * x=1", LineKind::Section, 10},
        {"Video1 $ Program1*", LineKind::Subsection, 7},
        {"just words", LineKind::Ignored, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const SplitText split = splitLines(c.line);
        ASSERT_EQ(split.lines.size(), 1u);
        EXPECT_EQ(split.lines[0].kind, c.kind);
        EXPECT_EQ(split.lines[0].mark, c.mark);
    }
}

TEST(ConfigText, LineOver510CharactersEndsTheText)
{
    const std::string line510(510, 'x');
    const std::string line511(511, 'x');
    // Exactly 510 characters are still accepted. The long line has no mark, but it is counted like
    // the others, which gives three lines.
    const std::string fits = "a=1\n" + line510 + "\nb=2\n";
    SplitText split = splitLines(fits);
    EXPECT_FALSE(split.cut);
    EXPECT_EQ(split.lines.size(), 3u);

    const std::string tooLong = "a=1\n" + line511 + "\nb=2\n";
    split = splitLines(tooLong);
    // One character more stops the split: the long line and the valid "b=2" after it are both
    // lost, while the lines before it remain. The cut flag is what tells this from a text that
    // simply ended.
    EXPECT_TRUE(split.cut);
    ASSERT_EQ(split.lines.size(), 1u);
    EXPECT_EQ(split.lines[0].text, "a=1");

    const std::string tooLongAtEnd = "a=1\n" + line511;  // also without a terminator
    split = splitLines(tooLongAtEnd);
    EXPECT_TRUE(split.cut);
    EXPECT_EQ(split.lines.size(), 1u);
}

TEST(ConfigText, NulIsAnOrdinaryCharacter)
{
    // The length is passed because the string would otherwise end at the NUL: 10 characters for
    // the first line, one line feed and 6 for "Rate=1" make 17.
    const std::string text("File = a\0b\nRate=1", 17);
    const SplitText split = splitLines(text);
    ASSERT_EQ(split.lines.size(), 2u);
    EXPECT_EQ(split.lines[0].text, std::string_view("File = a\0b", 10));
    EXPECT_EQ(parseText(split.lines[0].text.substr(split.lines[0].mark + 1)),
              std::string("a\0b", 3));
}

// Spaces and tabs go wherever they stand before the mark, also inside the name, so "Video 1" and
// "Video1" name the same header. Letter case is kept, which is why the comparison with a known
// name goes through equalsNoCase.
TEST(ConfigText, HeaderNameDropsBlanksBeforeTheMark)
{
    const SplitText split = splitLines("TRANS port\t* anything\n Video 1 $");
    ASSERT_EQ(split.lines.size(), 2u);
    EXPECT_EQ(headerName(split.lines[0]), "TRANSport");
    EXPECT_TRUE(equalsNoCase(headerName(split.lines[0]), "Transport"));
    EXPECT_EQ(headerName(split.lines[1]), "Video1");
}

// Leading blanks and letter case do not matter, but the character after the key does: a digit or
// anything from "A" to "~" makes it a longer name. Without this rule "SITperiod" would be taken
// for "SIT" and "File12" for "File1".
TEST(ConfigText, KeyMatchesOnlyWhenNotContinuedByANameCharacter)
{
    struct Case {
        const char* line;
        const char* key;
        bool matches;
    };
    const Case cases[] = {
        {"Rate = 3", "Rate", true},
        {"rate=3", "Rate", true},
        {" \tRate   =3", "Rate", true},
        {"Rate2 = 3", "Rate", false},
        {"Rates = 3", "Rate", false},
        {"Rate_x = 3", "Rate", false},
        {"Rate~ = 3", "Rate", false},
        {"Rate@ = 3", "Rate", true},  // "@" lies below "A"
        {"Rate. = 3", "Rate", true},
        {"Rate\x80 = 3", "Rate", true},  // bytes above "~" do not continue a name
        {"SITperiod = 5", "SIT", false},
        {"File1 = a", "File", false},
        {"File12 = a", "File1", false},
        {"Rat = 3", "Rate", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lineMatchesKey(c.line, c.key), c.matches);
    }
}

// An entry with a digit stands for a numbered family: the key must match the part before the
// digit, ignoring case, and have a digit there, and whatever follows is free. "Descriptor1" thus
// accepts "descriptor17" but not "Descriptorx". An entry without a digit needs the whole key to be
// equal.
TEST(ConfigText, AcceptedKeyEntriesWithADigitTakeAnyNumber)
{
    struct Case {
        const char* entry;
        const char* key;
        bool accepted;
    };
    const Case cases[] = {
        {"Descriptor1", "Descriptor1", true},
        {"Descriptor1", "descriptor17", true},
        {"Descriptor1", "Descriptor9x", true},
        {"Descriptor1", "Descriptor", false},
        {"Descriptor1", "Descriptorx", false},
        {"File", "FILE", true},
        {"File", "File1", false},
        {"File", "Fil", false},
        {"HDVModeHD2", "HDVModeHD7abc", true},
        {"Rate", "Rate2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " / " + c.key);
        EXPECT_EQ(entryAcceptsKey(c.entry, c.key), c.accepted);
    }
}

// A prefix of "0x" selects hexadecimal and a leading "0" octal, so "021" is 17. Reading stops at
// the first character that does not fit, and a value without any digit gives nullopt rather than
// 0, so a bad entry can be told from a real zero.
TEST(ConfigText, IntegersFollowBaseZeroRulesAndSaturate)
{
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // Saturation is to the range of int and not to that of a wider type: "0xFFFFFFFF" becomes
    // INT_MAX and does not turn into -1.
    const Case cases[] = {
        {" 42", 42},
        {"0x10", 16},
        {"0X1f # video", 31},
        {"010", 8},
        {"021", 17},
        {"08", 0},  // octal stops at "8"
        {"0x", 0},  // no hexadecimal digit: the "0" alone is read
        {"0xg", 0},
        {"-5", -5},
        {"+7", 7},
        {"-0x10", -16},
        {"\t 12abc", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"10000000000", INT_MAX},
        {"0xFFFFFFFF", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
        {"ten", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"- 5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInteger(c.text), c.value);
    }
}

// Unlike parseInteger there is no prefix handling here, so "0x10" is read as the "0" before the
// "x". Values beyond 32 bits such as 5000000000 survive, and one step past the maximum stays at
// the maximum.
TEST(ConfigText, SixtyFourBitIntegersAreDecimalAndSaturate)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {" 1000000", 1000000},
        {"5000000000", 5000000000LL},
        {"0x10", 0},
        {"-12", -12},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"99999999999999999999999", kMax},
        {"-9223372036854775808", kMin},
        {"-99999999999999999999999", kMin},
        {"size", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInteger64(c.text), c.value);
    }
}

// Overflow gives infinity with the sign kept and underflow gives 0.0, yet the words "inf" and
// "nan" are refused because a number needs at least one digit in its mantissa.
TEST(ConfigText, RealsAreDecimalWithFractionAndExponent)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1e6", 1000000.0},
        {" 3750000.000", 3750000.0},
        {"8", 8.0},
        {"-2.5", -2.5},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"1e", 1.0},  // an exponent without digits is not part of the number
        {"2.5e-1x", 0.25},
        {"1E+2", 100.0},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
        {"0.0001e-330", 0.0},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"", std::nullopt},
        {"fast", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The exact comparison also tells a missing value from 0.0, as nullopt is not equal to an
        // optional holding zero.
        EXPECT_EQ(parseReal(c.text), c.value);
    }
}

// Text after the word is not tolerated, in contrast to the number parsers: "yes please" gives
// nullopt while "12abc" still reads as 12.
TEST(ConfigText, YesNoIsTheWholeTrimmedValue)
{
    EXPECT_EQ(parseYesNo(" YES "), true);
    EXPECT_EQ(parseYesNo("\tno"), false);
    EXPECT_EQ(parseYesNo("nO"), false);
    EXPECT_EQ(parseYesNo("1"), std::nullopt);
    EXPECT_EQ(parseYesNo("yes please"), std::nullopt);
    EXPECT_EQ(parseYesNo(""), std::nullopt);
}

// With a pair of quotes only the text between them counts, and blanks at its end are removed too.
// Without quotes the value is trimmed on both sides and "#" stays part of it, since a comment
// cannot start after "=".
TEST(ConfigText, TextValuesFollowTheQuotingRule)
{
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {" a.mpg", "a.mpg"},
        {"\t a.mpg # main  ", "a.mpg # main"},
        {" \"my file.ts \" rest", "my file.ts"},
        {" x\"in\"y", "in"},
        {" \"open only", " \"open only"},  // no closing quote: taken from just after "="
        {"   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parseText(c.value), c.text);
    }
}

// Digits are paired from the left and a blank closes a byte early, so "5 4 41" equals "050441".
// The 13 digits of "0504414332d33" leave a single 3 at the end, which becomes the byte 0x03.
TEST(ConfigText, HexBytesArePairsRegardlessOfGrouping)
{
    struct Case {
        const char* value;
        HexResult result;
        std::string bytes;
    };
    const Case cases[] = {
        {" 05 04 41", HexResult::Ok, bytes({0x05, 0x04, 0x41})},
        {"050441", HexResult::Ok, bytes({0x05, 0x04, 0x41})},
        {"5 4 41", HexResult::Ok, bytes({0x05, 0x04, 0x41})},
        {" 0504414332d33", HexResult::Ok, bytes({0x05, 0x04, 0x41, 0x43, 0x32, 0xD3, 0x03})},
        {"0a,04 ,65\t6E", HexResult::Ok, bytes({0x0A, 0x04, 0x65, 0x6E})},
        {"FF,", HexResult::Ok, bytes({0xFF})},
        {"", HexResult::Empty, ""},
        {" \t ", HexResult::Empty, ""},
        {" 0x05", HexResult::Bad, ""},
        {"5,4", HexResult::Bad, ""},  // a comma directly after a single digit
        {"05 zz", HexResult::Bad, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string out;
        EXPECT_EQ(parseHexBytes(c.value, out), c.result);
        // The output is compared only on success; for Empty and Bad the test promises nothing
        // about its content.
        if (c.result == HexResult::Ok) {
            EXPECT_EQ(out, c.bytes);
        }
    }
}

// The last number is the frames, then come seconds, minutes and hours going left, and absent
// fields are 0: "10:00" is ten seconds, not ten minutes or hours. Both ":" and "." separate, and
// blanks are skipped even between digits, so "3 0" reads as 30.
TEST(ConfigText, TimeCodesFillFromTheRight)
{
    struct Case {
        const char* value;
        TimeCodeResult result;
        // The expected dot is 1 only when the separator before the frames is a ".", as in
        // "1:00:00.00".
        int hours, minutes, seconds, frames, dot;
    };
    const Case cases[] = {
        {"1:30:00:00", TimeCodeResult::Ok, 1, 30, 0, 0, 0},
        {"10:00", TimeCodeResult::Ok, 0, 0, 10, 0, 0},
        {"25", TimeCodeResult::Ok, 0, 0, 0, 25, 0},
        {" 1:00:00.00 ", TimeCodeResult::Ok, 1, 0, 0, 0, 1},
        {"1.00:00:00", TimeCodeResult::Ok, 1, 0, 0, 0, 0},  // the last separator decides
        {"0 : 1 : 3 0 . 12", TimeCodeResult::Ok, 0, 1, 30, 12, 1},
        {"99999999999:0:0:0", TimeCodeResult::Ok, INT_MAX, 0, 0, 0, 0},
        {"", TimeCodeResult::Empty, 0, 0, 0, 0, 0},
        {"1:2:3:4:5", TimeCodeResult::Bad, 0, 0, 0, 0, 0},
        {"-1:00", TimeCodeResult::Bad, 0, 0, 0, 0, 0},
        {"1h", TimeCodeResult::Bad, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new object for every row keeps fields filled by one case from satisfying the checks of
        // the next.
        TimeCode code;
        EXPECT_EQ(parseTimeCode(c.value, code), c.result);
        if (c.result != TimeCodeResult::Ok)
            continue;
        EXPECT_EQ(code.set, 1);
        EXPECT_EQ(code.hours, c.hours);
        EXPECT_EQ(code.minutes, c.minutes);
        EXPECT_EQ(code.seconds, c.seconds);
        EXPECT_EQ(code.frames, c.frames);
        EXPECT_EQ(code.dotSeparator, c.dot);
    }
}
