/*
 * Converts the text of form fields to values and back, and judges text while it is being typed.
 * The int conversions trim the text, split off the sign with signOf and leave digits and range to
 * digitsOfBase; a text that fails gives an empty optional. The hexadecimal, real and file size
 * validators call the same conversions, so typing and reading follow the same limits. The
 * descriptor helpers turn bytes into text and back and check that tags and lengths add up.
 */
#include "gui/forms/field_kinds.h"

#include <limits>

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Gives 0 to 15, or -1 for any other character, whatever the base: "f" is 15 even for a decimal
// field, so callers must compare the result with their base.
int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// An optional "-" or "+", then digits of base from the position on, all of
// the rest; the value must fit an int.
std::optional<int> digitsOfBase(const QString& text, qsizetype start, bool negative, int base)
{
    // No digits is a failure, not zero: this refuses "", "-" and "0x".
    if (start >= text.size())
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const int d = digitValue(text[i]);
        if (d < 0 || d >= base)
            return std::nullopt;
        magnitude = magnitude * base + d;
        // Checking at each step keeps the 64-bit sum from overflowing, however long the text is.
        // The bound itself is let through because -2147483648 needs it.
        if (magnitude > std::int64_t{1} << 31)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // A magnitude of 2147483648 gets this far with either sign; it fits an int only when negative.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}

// start is the index of the first character after the sign, 0 when there is none.
struct Signed {
    bool negative = false;
    qsizetype start = 0;
};

Signed signOf(const QString& text)
{
    if (!text.isEmpty() && (text[0] == '-' || text[0] == '+'))
        return {text[0] == '-', 1};
    return {};
}

}  // namespace

std::optional<int> convertInteger(const QString& raw)
{
    const QString text = raw.trimmed();
    const Signed s = signOf(text);
    return digitsOfBase(text, s.start, s.negative, 10);
}

// "0x1F" gives 31, "017" gives 15 and "08" gives nothing, as 8 is no octal digit.
std::optional<int> convertBaseDetecting(const QString& raw)
{
    const QString text = raw.trimmed();
    const Signed s = signOf(text);
    const qsizetype i = s.start;
    if (i < text.size() && text[i] == '0') {
        if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
            return digitsOfBase(text, i + 2, s.negative, 16);
        // Starting at the "0" itself, not after it, lets a lone "0" convert to 0.
        return digitsOfBase(text, i, s.negative, 8);
    }
    return digitsOfBase(text, i, s.negative, 10);
}

// Base detection goes first, so "10" stays ten and "010" is 8; "1F" fails there and is then read
// as 31.
std::optional<int> convertHexField(const QString& raw)
{
    if (const auto value = convertBaseDetecting(raw))
        return value;
    const QString text = raw.trimmed();
    const Signed s = signOf(text);
    return digitsOfBase(text, s.start, s.negative, 16);
}

std::optional<double> convertReal(const QString& raw)
{
    const QString text = raw.trimmed();
    // The C locale reads "." as the decimal point whatever the desktop uses,
    // as the configuration file does.
    static const QRegularExpression form(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    // The form does not bound the exponent, so a number too large for a double is refused here.
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> convertInteger64(const QString& raw)
{
    const QString text = raw.trimmed();
    const Signed s = signOf(text);
    if (s.start >= text.size())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    // 2 to the power 63, the magnitude of the smallest int64. It is one more than the largest
    // positive value, hence the unsigned sum and the two checks after the loop.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    for (qsizetype i = s.start; i < text.size(); ++i) {
        const int d = digitValue(text[i]);
        if (d < 0 || d > 9)
            return std::nullopt;
        // Tested before multiplying, so magnitude * 10 + d never passes kLimit.
        if (magnitude > (kLimit - static_cast<std::uint64_t>(d)) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(d);
    }
    // The smallest value is returned by name, since its magnitude does not fit an int64 that could
    // then be negated.
    if (s.negative)
        return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(magnitude);
    if (magnitude == kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

QString hexFieldText(int value, bool showHex)
{
    // 255 becomes "0xFF"; -1 stays "-1". Only the digits are put in upper case, not the "x".
    if (showHex && value >= 0)
        return QStringLiteral("0x") + QString::number(value, 16).toUpper();
    return QString::number(value);
}

QString realFieldText(double value)
{
    // Three decimals are shown, so 23.976023 reads "23.976", with "." in every locale as
    // convertReal expects.
    return QLocale::c().toString(value, 'f', 3);
}

QString timeCodeText(const TimeCode& code)
{
    // The numbers are not padded: 1, 2, 3 and 4 with the dot give "1:2:3.4".
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(code.hours)
        .arg(code.minutes)
        .arg(code.seconds)
        .arg(code.dotSeparator ? QChar('.') : QChar(':'))
        .arg(code.frames);
}

QString descriptorSummary(const ByteStringList& list)
{
    if (list.empty())
        return QStringLiteral("none");
    QStringList tags;
    for (const ByteString& d : list) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed. An empty
        // descriptor is shown as tag 00.
        const unsigned tag = d.empty() ? 0u : static_cast<unsigned char>(d[0]);
        tags << QStringLiteral("%1").arg(tag, 2, 16, QChar('0')).toUpper();
    }
    return QStringLiteral("tags: ") + tags.join(QStringLiteral(", "));
}

QString bytesToHexText(const ByteString& bytes)
{
    QStringList parts;
    for (const char c : bytes)
        parts << QStringLiteral("%1").arg(static_cast<unsigned char>(c), 2, 16, QChar('0')).toUpper();
    return parts.join(QChar(' '));
}

ByteString hexTextToBytes(const QString& text)
{
    constexpr std::size_t kMaxBytes = 258;  // tag, length and the longest payload, with room
    ByteString bytes;
    qsizetype i = 0;
    while (bytes.size() < kMaxBytes) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
        if (i == text.size())
            break;
        const int high = digitValue(text[i]);
        if (high < 0)
            break;
        const int low = i + 1 < text.size() ? digitValue(text[i + 1]) : -1;
        // Pairs are taken from the left: "456" gives 45 and 06, while "4 56" gives 04 and 56.
        if (low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += static_cast<char>(high);
            i += 1;
        }
    }
    return bytes;
}

// Walks from tag to tag. For 0A 01 65 52 the first descriptor takes three bytes, then tag 52 at
// byte 4 has no length byte. Positions in the messages count from 1.
QString descriptorSequenceProblem(const ByteString& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const unsigned tag = static_cast<unsigned char>(bytes[at]);
        if (at + 1 >= bytes.size())
            return QStringLiteral("The descriptor with tag 0x%1 at byte %2 has no length byte.")
                .arg(tag, 2, 16, QChar('0'))
                .arg(at + 1);
        const std::size_t length = static_cast<unsigned char>(bytes[at + 1]);
        // Cannot wrap below zero, because the check above made sure that both tag and length are
        // there.
        const std::size_t left = bytes.size() - at - 2;
        if (length > left)
            return QStringLiteral("The descriptor with tag 0x%1 at byte %2 gives a length of %3, "
                                  "but only %4 bytes follow.")
                .arg(tag, 2, 16, QChar('0'))
                .arg(at + 1)
                .arg(length)
                .arg(left);
        at += 2 + length;
    }
    return {};
}

// "clip.ts" becomes "clip01.ts", "clip8.ts" becomes "clip09.ts" and "clip99.ts" becomes
// "clip100.ts".
QString incrementedFileName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QChar('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    qsizetype runStart = stem.size();
    while (runStart > 0 && stem[runStart - 1] >= '0' && stem[runStart - 1] <= '9')
        --runStart;
    const QString run = stem.mid(runStart);
    QString number;
    if (run.isEmpty()) {
        number = QStringLiteral("01");
    } else {
        // n + 1 in decimal, added digit by digit: no integer type limits the run.
        QString digits = run;
        // Leading zeros go, but one digit is kept so that "00" still counts as 0.
        while (digits.size() > 1 && digits[0] == '0')
            digits.remove(0, 1);
        // Taken before the addition: a single digit below 9 stays a single digit and gets a "0" in
        // front, while 9 grows to "10" by itself.
        const bool belowNine = digits.size() == 1 && digits[0] < '9';
        qsizetype i = digits.size() - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = QChar('0');
        // i is below zero when every digit was 9 and the carry needs a new place.
        if (i < 0)
            digits.prepend(QChar('1'));
        else
            digits[i] = QChar(digits[i].unicode() + 1);
        number = belowNine ? QStringLiteral("0") + digits : digits;
    }
    return stem.left(runStart) + number + extension;
}

// The space before "Param" is kept, so a caller can append its own words directly.
QString titleStem(const QString& windowTitle)
{
    const qsizetype at = windowTitle.indexOf(QStringLiteral("Param"));
    return at < 0 ? windowTitle : windowTitle.left(at);
}

HexValidator::HexValidator(QObject* parent) : QValidator(parent) {}

QValidator::State HexValidator::validate(QString& input, int&) const
{
    int minus = 0;
    int ex = 0;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input[i];
        if (digitValue(c) >= 0)
            continue;
        if (c == '-' && ++minus == 1)
            continue;
        if ((c == 'x' || c == 'X') && ++ex == 1 && i > 0 && input[i - 1] == '0')
            continue;
        return Invalid;
    }
    // Short texts pass unconverted so that "0x" can be typed on the way to "0x1F".
    if (input.size() <= 2)
        return Acceptable;
    return convertHexField(input) ? Acceptable : Invalid;
}

IntegerValidator::IntegerValidator(QObject* parent) : QValidator(parent) {}

QValidator::State IntegerValidator::validate(QString& input, int&) const
{
    // An empty text or a lone sign passes, and so does a number too large for an int;
    // convertInteger refuses those.
    static const QRegularExpression form(R"(^[+-]?\d*$)");
    return form.match(input).hasMatch() ? Acceptable : Invalid;
}

RealValidator::RealValidator(QObject* parent) : QValidator(parent) {}

QValidator::State RealValidator::validate(QString& input, int&) const
{
    if (convertReal(input))
        return Acceptable;
    // The beginnings of a number: "-", "1.", "1e", "1e-".
    static const QRegularExpression start(R"(^[+-]?\d*\.?\d*([eE][+-]?\d*)?$)");
    return start.match(input).hasMatch() ? Intermediate : Invalid;
}

FileSizeValidator::FileSizeValidator(QObject* parent) : QValidator(parent) {}

QValidator::State FileSizeValidator::validate(QString& input, int&) const
{
    // convertInteger64 trims its text, so a space at either end would otherwise pass.
    if (input.contains(QChar(' ')))
        return Invalid;
    if (input.isEmpty() || input == QStringLiteral("-"))
        return Intermediate;
    constexpr std::int64_t kLimit = 999999999999999;
    const auto value = convertInteger64(input);
    return value && *value >= -kLimit && *value <= kLimit ? Acceptable : Invalid;
}

DurationValidator::DurationValidator(QObject* parent) : QValidator(parent) {}

QValidator::State DurationValidator::validate(QString& input, int&) const
{
    int colons = 0;
    int dots = 0;
    for (const QChar c : input) {
        if (c >= '0' && c <= '9')
            continue;
        // The fourth ":" fails this test and falls through to Invalid, as a second "." does below.
        // The order of the separators is not checked.
        if (c == ':' && ++colons <= 3)
            continue;
        if (c == '.' && ++dots <= 1)
            continue;
        return Invalid;
    }
    return Acceptable;
}

HexBytesValidator::HexBytesValidator(QObject* parent) : QValidator(parent) {}

QValidator::State HexBytesValidator::validate(QString& input, int&) const
{
    // Half-typed bytes are Acceptable too, since descriptorSequenceProblem judges the whole text
    // later.
    for (const QChar c : input)
        if (c != ' ' && digitValue(c) < 0)
            return Invalid;
    return Acceptable;
}
