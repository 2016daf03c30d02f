// Lines, keys and value syntaxes of the configuration file.
#include "config/config_text.h"

#include <charconv>
#include <climits>
#include <limits>

namespace configtext {

namespace {

// Only space and tab count: lines from splitLines hold no LF or CR, so header names, key names and
// text values need no more. Numbers and yes/no values go through the wider isSpace.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// What strtol skips before a number.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

Line classify(std::string_view text)
{
    Line line;
    line.text = text;
    // The first mark decides, and later ones belong to the content: "File = a#b" is a key line, "#
    // PID = 33" a comment. A line without a mark stays Ignored with mark 0.
    const std::size_t mark = text.find_first_of("=*$#");
    if (mark == std::string_view::npos)
        return line;
    line.mark = mark;
    switch (text[mark]) {
    case '*': line.kind = LineKind::Section; break;
    case '$': line.kind = LineKind::Subsection; break;
    case '=': line.kind = LineKind::Key; break;
    default: line.kind = LineKind::Comment; break;
    }
    return line;
}

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && isSpace(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isSpace(v.back()))
        v.remove_suffix(1);
    return v;
}

}  // namespace

SplitText splitLines(std::string_view text)
{
    SplitText split;
    std::size_t start = 0;
    // Running to i == text.size() treats the end of the text as one more terminator, so a last
    // line without LF is still delivered.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool atEnd = i == text.size();
        if (!atEnd && text[i] != '\n' && text[i] != '\r') {
            // A line of exactly 510 characters passes, because at i - start == 510 the character
            // is its terminator. One more character sets cut, and neither this line nor what
            // follows it is delivered; the lines before it are.
            if (i - start >= kMaxLineLength) {  // text[i] would be character 511
                split.cut = true;
                return split;
            }
            continue;
        }
        const std::string_view piece = text.substr(start, i - start);
        if (!piece.empty())
            split.lines.push_back(classify(piece));
        start = i + 1;
    }
    return split;
}

std::string headerName(const Line& line)
{
    return withoutBlanks(line.text.substr(0, line.mark));
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string_view keyName(std::string_view line)
{
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    std::size_t end = start;
    // The blank and "=" both sort below "A", so "  PID = 33" and "PID=33" both give "PID". The
    // result points into the line, and is empty when no name character follows the blanks.
    while (end < line.size()) {
        const auto c = static_cast<unsigned char>(line[end]);
        if (!isDigit(static_cast<char>(c)) && !(c >= 'A' && c <= '~'))
            break;
        ++end;
    }
    return line.substr(start, end - start);
}

bool lineMatchesKey(std::string_view line, std::string_view key)
{
    return equalsNoCase(keyName(line), key);
}

std::string lowerCase(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        c = lowerAscii(c);
    return s;
}

std::string withoutBlanks(std::string_view line)
{
    std::string s;
    s.reserve(line.size());
    for (char c : line)
        if (!isBlank(c))
            s += c;
    return s;
}

// Walks the entry, not the key: entry "File1" accepts "file27" because the comparison ends at the
// first digit. An entry without digits, such as "PID", needs the same length, so "PIDs" fails at
// the last line.
bool entryAcceptsKey(std::string_view entry, std::string_view key)
{
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (isDigit(entry[i]))
            return i < key.size() && isDigit(key[i]);
        if (i >= key.size() || lowerAscii(entry[i]) != lowerAscii(key[i]))
            return false;
    }
    return key.size() == entry.size();
}

std::optional<int> parseInteger(std::string_view v)
{
    std::size_t i = 0;
    while (i < v.size() && isSpace(v[i]))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        ++i;
    }
    // A leading 0 selects octal and 0x hexadecimal, so "010" is 8 and "0x1F" is 31. The 0x must be
    // followed by a hex digit; otherwise the 0 is read as an octal number and reading stops at the
    // x, giving 0.
    int base = 10;
    if (i < v.size() && v[i] == '0') {
        if (i + 2 < v.size() && (v[i + 1] == 'x' || v[i + 1] == 'X') && hexValue(v[i + 2]) >= 0) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    // Past 2^32 the magnitude only saturates, so it is capped there and never overflows.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < v.size(); ++i) {
        const int d = hexValue(v[i]);
        if (d < 0 || d >= base)
            break;
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (magnitude > kCap)
            magnitude = kCap;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (negative) {
        // The magnitude of INT_MIN is one more than INT_MAX, so it cannot be negated as an int;
        // from 2147483648 on the result is INT_MIN directly.
        const std::uint64_t limit = std::uint64_t{INT_MAX} + 1;
        return magnitude >= limit ? INT_MIN : -static_cast<int>(magnitude);
    }
    return magnitude > std::uint64_t{INT_MAX} ? INT_MAX : static_cast<int>(magnitude);
}

std::optional<std::int64_t> parseInteger64(std::string_view v)
{
    std::size_t i = 0;
    while (i < v.size() && isSpace(v[i]))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kCap = std::uint64_t{1} << 63;  // magnitude of INT64_MIN
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < v.size() && isDigit(v[i]); ++i) {
        const auto d = static_cast<std::uint64_t>(v[i] - '0');
        // Tests before multiplying, so the sum cannot wrap. Once magnitude is kCap the test holds
        // for each further digit and it stays there; the return then picks the limit by sign.
        magnitude = magnitude > (kCap - d) / 10 ? kCap : magnitude * 10 + d;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (negative)
        return magnitude >= kCap ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
    return magnitude >= kCap ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseReal(std::string_view v)
{
    std::size_t i = 0;
    while (i < v.size() && isSpace(v[i]))
        ++i;
    bool negative = false;
    // from_chars takes neither leading white space nor a plus sign, so both are consumed here and
    // the sign is applied at the return.
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    // Decimal position of the first significant digit, for telling overflow from underflow.
    long long leadingExponent = 0;
    bool significant = false;
    std::size_t mantissaDigits = 0;
    // "123" ends with leadingExponent 2 and "0.005" with -3, the power of ten of the first nonzero
    // digit.
    for (; i < v.size() && isDigit(v[i]); ++i, ++mantissaDigits) {
        if (significant)
            ++leadingExponent;
        else if (v[i] != '0')
            significant = true;
    }
    if (i < v.size() && v[i] == '.') {
        ++i;
        for (; i < v.size() && isDigit(v[i]); ++i, ++mantissaDigits) {
            if (!significant) {
                --leadingExponent;
                if (v[i] != '0')
                    significant = true;
            }
        }
    }
    // Needs a digit before or after the point, which also turns away "inf" and "nan" that
    // from_chars would accept.
    if (mantissaDigits == 0)
        return std::nullopt;
    long long exponent = 0;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < v.size() && (v[j] == '+' || v[j] == '-')) {
            negativeExponent = v[j] == '-';
            ++j;
        }
        if (j < v.size() && isDigit(v[j])) {
            for (; j < v.size() && isDigit(v[j]); ++j)
                if (exponent < 1000000000)
                    exponent = exponent * 10 + (v[j] - '0');
            if (negativeExponent)
                exponent = -exponent;
            i = j;
        }
    }
    double value = 0.0;
    const char* first = v.data() + start;
    const auto [end, ec] = std::from_chars(first, v.data() + i, value, std::chars_format::general);
    // from_chars leaves value alone when the number is out of range and does not tell which end
    // was passed. "1e400" has 0 + 400 > 0 and gives infinity, "1e-400" gives 0.
    if (ec == std::errc::result_out_of_range)
        value = (significant && leadingExponent + exponent > 0)
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    else if (ec != std::errc() || end == first)
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<bool> parseYesNo(std::string_view v)
{
    v = trimmed(v);
    if (equalsNoCase(v, "yes"))
        return true;
    if (equalsNoCase(v, "no"))
        return false;
    return std::nullopt;
}

std::string parseText(std::string_view v)
{
    std::string_view text;
    // With two quotes the text between the first pair counts and anything after it is dropped. A
    // single quote is ordinary text and the value is kept with its leading blanks. Trailing blanks
    // go in each case, even from inside quotes. FileComposer::files builds on these rules.
    const std::size_t open = v.find('"');
    const std::size_t close = open == std::string_view::npos ? open : v.find('"', open + 1);
    if (close != std::string_view::npos) {
        text = v.substr(open + 1, close - open - 1);
    } else if (open != std::string_view::npos) {
        text = v;
    } else {
        text = v;
        while (!text.empty() && isBlank(text.front()))
            text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

HexResult parseHexBytes(std::string_view v, std::string& bytes)
{
    bytes.clear();
    std::size_t i = 0;
    for (;;) {
        while (i < v.size() && (isBlank(v[i]) || v[i] == ','))
            ++i;
        if (i == v.size())
            break;
        // A pair of hex digits is one byte, so "050441" and "05 04 41" give the same three. A lone
        // digit counts as a byte before a blank or the end: "5 4" gives 05 04. On Bad, bytes keeps
        // what was read so far.
        const int high = hexValue(v[i]);
        if (high < 0)
            return HexResult::Bad;
        const int low = i + 1 < v.size() ? hexValue(v[i + 1]) : -1;
        if (low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (i + 1 == v.size() || isBlank(v[i + 1])) {
            bytes += static_cast<char>(high);
            i += 1;
        } else {
            return HexResult::Bad;
        }
    }
    return bytes.empty() ? HexResult::Empty : HexResult::Ok;
}

TimeCodeResult parseTimeCode(std::string_view v, TimeCode& code)
{
    int parts[4] = {0, 0, 0, 0};
    int separators = 0;
    bool anyDigit = false;
    bool dot = false;
    std::int64_t current = 0;
    for (char c : v) {
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        if (isDigit(c)) {
            current = current * 10 + (c - '0');
            if (current > INT_MAX)
                current = INT_MAX;
            anyDigit = true;
        } else if (c == ':' || c == '.') {
            if (separators == 3)
                return TimeCodeResult::Bad;
            parts[separators++] = static_cast<int>(current);
            current = 0;
            dot = c == '.';
        } else {
            return TimeCodeResult::Bad;
        }
    }
    // The last number has no separator after it and is stored here. "10:30" leaves parts {10, 30}
    // and count 2: part(0) is 30 frames, part(1) 10 seconds, and minutes and hours become 0.
    parts[separators] = static_cast<int>(current);
    // code is written only past this point, so Bad and Empty leave the caller's value as it was.
    if (!anyDigit)
        return TimeCodeResult::Empty;
    const int count = separators + 1;
    // The numbers fill from the right: frames last, hours first.
    auto part = [&](int fromRight) { return count > fromRight ? parts[count - 1 - fromRight] : 0; };
    code = TimeCode{};
    code.set = 1;
    code.dotSeparator = dot ? 1 : 0;
    code.frames = part(0);
    code.seconds = part(1);
    code.minutes = part(2);
    code.hours = part(3);
    return TimeCodeResult::Ok;
}

}  // namespace configtext
