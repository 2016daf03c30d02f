// The conversions and validators behind every form field.
#include <QTest>

#include "gui/forms/field_kinds.h"

namespace {

// QValidator::validate takes its text and cursor by non-const reference, so the text comes in by
// value and a validator may alter this copy freely. Callers get back the state alone; a text the
// validator corrected would go unseen.
QValidator::State check(const QValidator& v, QString text)
{
    // The cursor stands behind the last character, where typing would have left it. It has to be a
    // named variable because validate binds a reference to it.
    int pos = static_cast<int>(text.size());
    return v.validate(text, pos);
}

}  // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data is not a test itself: it
// fills the table for the slot of the same name, which then runs once per row.
class FieldKindsTest : public QObject {
    Q_OBJECT
private slots:
    void integerField_data();
    void integerField();
    void hexField_data();
    void hexField();
    void hexValidator_data();
    void hexValidator();
    void otherFieldKinds();
    void fileSizeValidator_data();
    void fileSizeValidator();
    void durationValidator_data();
    void durationValidator();
    void shownTexts();
    void hexBytes_data();
    void hexBytes();
    void hexBytesCap();
    void fileNames();
    void incrementedName_data();
    void incrementedName();
};

// These rows fix plain decimal reading with an optional sign: a leading zero never switches to
// octal and a hex prefix fails. Where converts is false the value column is a filler that
// integerField does not compare.
void FieldKindsTest::integerField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "31" << true << 31;
    QTest::newRow("leading zero is decimal") << "010" << true << 10;
    QTest::newRow("0900 is not an octal failure") << "0900" << true << 900;
    QTest::newRow("minus") << "-45" << true << -45;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("largest int") << "2147483647" << true << 2147483647;
    QTest::newRow("past an int") << "2147483648" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
    QTest::newRow("hex prefix") << "0x1F" << false << 0;
}

// The has_value comparison must come before the dereference. QCOMPARE leaves the function when it
// fails, so *result is reached only when a value is there.
void FieldKindsTest::integerField()
{
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(int, value);
    const auto result = convertInteger(text);
    QCOMPARE(result.has_value(), converts);
    if (converts)
        QCOMPARE(*result, value);
}

// A hex field reads three notations, and these rows fix which one wins. Digits without a prefix
// are decimal, so "31" is 31 and not 0x31 = 49; a leading zero means octal, so "037" is 3*8+7 =
// 31; text that fits neither is read as hex, so "1b" is 16+11 = 27.
void FieldKindsTest::hexField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<int>("value");
    QTest::newRow("0x1F") << "0x1F" << true << 31;
    QTest::newRow("31") << "31" << true << 31;
    QTest::newRow("037 octal") << "037" << true << 31;
    QTest::newRow("ff is hex") << "ff" << true << 255;
    QTest::newRow("1b is hex") << "1b" << true << 27;
    QTest::newRow("c1 is hex") << "c1" << true << 193;
    QTest::newRow("1E1") << "1E1" << true << 481;
    QTest::newRow("08 not octal, read as hex") << "08" << true << 8;
    QTest::newRow("0x1fff") << "0x1fff" << true << 8191;
    QTest::newRow("negative") << "-1" << true << -1;
    QTest::newRow("negative hex") << "-0x10" << true << -16;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("0x alone") << "0x" << false << 0;
    QTest::newRow("minus inside") << "1-2" << false << 0;
    // Nine hex digits need 36 bits, so the value cannot fit an int and the conversion yields
    // nothing.
    QTest::newRow("too large") << "fffffffff" << false << 0;
}

void FieldKindsTest::hexField()
{
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(int, value);
    const auto result = convertHexField(text);
    QCOMPARE(result.has_value(), converts);
    if (converts)
        QCOMPARE(*result, value);
}

// The validator is more lenient than convertHexField: an empty text and a bare "0x" are accepted
// here though neither converts. Code that reads a field must therefore still check the conversion
// result. A number too large for the field is refused already while typing.
void FieldKindsTest::hexValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("ff") << "ff" << true;
    QTest::newRow("fff now converts") << "fff" << true;
    QTest::newRow("0x1fff") << "0x1fff" << true;
    QTest::newRow("0x") << "0x" << true;
    QTest::newRow("x not after 0") << "1x" << false;
    QTest::newRow("x first") << "x" << false;
    QTest::newRow("two x") << "0x0x" << false;
    QTest::newRow("two minus") << "--" << false;
    QTest::newRow("letter g") << "g" << false;
    QTest::newRow("space") << "1 2" << false;
    QTest::newRow("minus inside a long text") << "12-3" << false;
    QTest::newRow("too large") << "fffffffff" << false;
}

void FieldKindsTest::hexValidator()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    HexValidator v;
    // The two comparisons together rule out Intermediate. An accepted row would fail the first one
    // with it, and a refused row the second.
    QCOMPARE(check(v, text) == QValidator::Acceptable, accepted);
    QCOMPARE(check(v, text) == QValidator::Invalid, !accepted);
}

void FieldKindsTest::otherFieldKinds()
{
    // A missing result turns into -1 here, which differs from the expected numbers, so a failed
    // conversion shows up as a mismatch instead of an access to an empty optional.
    QCOMPARE(convertReal("1.5").value_or(-1), 1.5);
    QCOMPARE(convertReal("19392658.5").value_or(-1), 19392658.5);
    QCOMPARE(convertReal("2e6").value_or(-1), 2e6);
    QCOMPARE(convertReal(".5").value_or(-1), 0.5);
    QVERIFY(!convertReal(""));
    QVERIFY(!convertReal("1,5"));
    QVERIFY(!convertReal("1e"));
    RealValidator real;
    // Text that one more digit could complete is Intermediate: it may stand in the field while
    // typing, yet convertReal refuses it above.
    QCOMPARE(check(real, "1e"), QValidator::Intermediate);
    QCOMPARE(check(real, "-"), QValidator::Intermediate);
    QCOMPARE(check(real, "1.25"), QValidator::Acceptable);
    QCOMPARE(check(real, "1a"), QValidator::Invalid);

    IntegerValidator integer;
    QCOMPARE(check(integer, "0x1F"), QValidator::Invalid);
    QCOMPARE(check(integer, "1 2"), QValidator::Invalid);
    QCOMPARE(check(integer, "-12"), QValidator::Acceptable);
    // An empty text is Acceptable to this validator while convertInteger gives no value for it, so
    // the refusal has to come from the conversion.
    QCOMPARE(check(integer, ""), QValidator::Acceptable);

    QCOMPARE(convertInteger64("5000000000").value_or(-1), std::int64_t{5000000000});
    // The 64-bit range is not symmetric: -2^63 still converts, and the next line shows that +2^63,
    // one past the maximum, does not.
    QCOMPARE(convertInteger64("-9223372036854775808").value_or(0), std::numeric_limits<std::int64_t>::min());
    QVERIFY(!convertInteger64("9223372036854775808"));
    QVERIFY(!convertInteger64("-"));
    QVERIFY(!convertInteger64("12a"));
}

// The state travels as an int, which a test table can hold without a metatype declaration. Unlike
// the hex and integer validators, this one calls an empty text Intermediate. The limit is fifteen
// nines in either direction, and a sixteenth digit is Invalid at once.
void FieldKindsTest::fileSizeValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("empty") << "" << int(QValidator::Intermediate);
    QTest::newRow("minus") << "-" << int(QValidator::Intermediate);
    QTest::newRow("value") << "1000000" << int(QValidator::Acceptable);
    QTest::newRow("largest") << "999999999999999" << int(QValidator::Acceptable);
    QTest::newRow("smallest") << "-999999999999999" << int(QValidator::Acceptable);
    QTest::newRow("past the limit") << "1000000000000000" << int(QValidator::Invalid);
    QTest::newRow("space") << "10 0" << int(QValidator::Invalid);
    QTest::newRow("letters") << "1k" << int(QValidator::Invalid);
}

void FieldKindsTest::fileSizeValidator()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    QCOMPARE(int(check(FileSizeValidator(), text)), state);
}

void FieldKindsTest::durationValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("colons") << "0:0:30:0" << true;
    QTest::newRow("dot before frames") << "0:0:30.12" << true;
    // The validator checks characters and counts separators, at most three colons and one dot.
    // This text passes although it is no time code; the parameter window refuses it on apply.
    QTest::newRow("three colons and a dot") << "1:2:3:4.5" << true;
    QTest::newRow("fourth colon") << "1:2:3:4:" << false;
    QTest::newRow("second dot") << "12.5." << false;
    QTest::newRow("letter") << "1h" << false;
}

void FieldKindsTest::durationValidator()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(check(DurationValidator(), text) == QValidator::Acceptable, accepted);
}

// These texts are what a field shows after loading, so they must be readable by the matching
// conversions: 481 gives "0x1E1", and a negative number stays decimal even with hex on.
void FieldKindsTest::shownTexts()
{
    QCOMPARE(hexFieldText(481, true), QString("0x1E1"));
    QCOMPARE(hexFieldText(481, false), QString("481"));
    QCOMPARE(hexFieldText(-1, true), QString("-1"));
    QCOMPARE(realFieldText(0), QString("0.000"));
    // Reals are written in fixed notation with three decimals, so a large rate does not turn into
    // an exponent.
    QCOMPARE(realFieldText(19392658.5), QString("19392658.500"));
    TimeCode code;
    code.hours = 1;
    code.minutes = 2;
    code.seconds = 3;
    code.frames = 4;
    QCOMPARE(timeCodeText(code), QString("1:2:3:4"));
    // The flag changes just the last separator, the one before the frames.
    code.dotSeparator = 1;
    QCOMPARE(timeCodeText(code), QString("1:2:3.4"));
    QCOMPARE(descriptorSummary({}), QString("none"));
    // The literals are split because a hex escape swallows all hex digits that follow: without the
    // split, "\x04" would run on into the "AC". The explicit length is two header bytes plus the
    // payload, 2+4 = 6 and 2+3 = 5. The summary prints the first byte of each entry.
    QCOMPARE(descriptorSummary({std::string("\x05\x04" "AC-3", 6), std::string("\x0a\x04" "eng", 5)}),
             QString("tags: 05, 0A"));
    // The stem keeps its trailing space, so a caller can append the next words directly.
    QCOMPARE(titleStem("Video1 Parameters"), QString("Video1 "));
    QCOMPARE(titleStem("Transport Parameters") + "Output File List", QString("Transport Output File List"));
}

void FieldKindsTest::hexBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("spaced single digits") << "5 4 41 43 2d33" << "05 04 41 43 2D 33";
    QTest::newRow("run of pairs") << "0504" << "05 04";
    QTest::newRow("commas and tabs") << "a,\tb , 0c" << "0A 0B 0C";
    // Digits pair up from the left and a leftover digit becomes a byte of its own: "123" gives 12
    // and then 03.
    QTest::newRow("odd run splits in pairs") << "123" << "12 03";
    // Parsing ends at the first foreign character. What was read before it is kept, and the valid
    // "03" behind it is lost.
    QTest::newRow("stops at a foreign character") << "01 02 zz 03" << "01 02";
    QTest::newRow("empty") << "" << "";
}

void FieldKindsTest::hexBytes()
{
    QFETCH(QString, text);
    QFETCH(QString, normalised);
    QCOMPARE(bytesToHexText(hexTextToBytes(text)), normalised);
}

void FieldKindsTest::hexBytesCap()
{
    // From 300 bytes the parser keeps 258. All bytes are alike, so the test fixes the length of
    // the result and not which end is cut.
    const ByteString longest(300, '\x11');
    QCOMPARE(hexTextToBytes(bytesToHexText(longest)), ByteString(258, '\x11'));
}

void FieldKindsTest::fileNames()
{
    QCOMPARE(splitFileNames("a.ts;b.ts"), QStringList({"a.ts", "b.ts"}));
    // Trimmed as a saved and reloaded file gives them.
    QCOMPARE(splitFileNames(" a.ts; b.ts ;;"), QStringList({"a.ts", "b.ts"}));
    QCOMPARE(fileListFromText("x.ts; y.ts"), ByteStringList({"x.ts", "y.ts"}));
    // Joining puts no blank after the semicolon, and splitting trims names and drops empty parts,
    // so splitting the joined text gives the same list back.
    QCOMPARE(fileListText({"a.ts", "b.ts"}), QString("a.ts;b.ts"));
    QCOMPARE(fileListText({}), QString());
}

// The digit run just before the last dot is raised by one and written with at least two digits.
// "out007" counts as 7, becomes 8 and is written "08", while "99" grows to "100".
void FieldKindsTest::incrementedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("next");
    QTest::newRow("no digits") << "out.mpg" << "out01.mpg";
    QTest::newRow("01") << "out01.mpg" << "out02.mpg";
    QTest::newRow("09") << "out09.mpg" << "out10.mpg";
    QTest::newRow("007 drops its width") << "out007.mpg" << "out08.mpg";
    QTest::newRow("other extension") << "clip.m2v" << "clip01.m2v";
    QTest::newRow("no extension") << "take9" << "take10";
    QTest::newRow("one digit") << "a1.mpg" << "a02.mpg";
    QTest::newRow("zero") << "a0.mpg" << "a01.mpg";
    QTest::newRow("99") << "b99.ts" << "b100.ts";
    QTest::newRow("date stamp past an int") << "cap20261218120000.mpg" << "cap20261218120001.mpg";
    // Twenty nines exceed what 64 bits can hold, so the step cannot go through a built-in integer:
    // the carry has to run through the digits and add one in front.
    QTest::newRow("run past 64 bits")
        << "cap99999999999999999999.mpg" << "cap100000000000000000000.mpg";
    QTest::newRow("digits in the extension stay") << "v2.mp2" << "v03.mp2";
    QTest::newRow("last dot decides") << "a.b.c" << "a.b01.c";
}

void FieldKindsTest::incrementedName()
{
    QFETCH(QString, name);
    QFETCH(QString, next);
    QCOMPARE(incrementedFileName(name), next);
}

QTEST_GUILESS_MAIN(FieldKindsTest)
#include "field_kinds_test.moc"
