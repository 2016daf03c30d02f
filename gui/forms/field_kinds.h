// The value conversions and validators of the parameter form fields. A text
// that does not convert gives no value at all, never a stand-in 0, so the
// form can keep the record's value and say which field was refused.
#pragma once
#include <cstdint>
#include <optional>

#include <QString>
#include <QValidator>

#include "config/config_records.h"
#include "gui/common/file_names.h"

// Integer field: an optional sign and decimal digits, read as decimal ("0900" is 900).
std::optional<int> convertInteger(const QString& text);
// "0x" or "0X" and hexadecimal digits is hexadecimal, a leading "0" makes the
// rest octal, anything else is decimal; the whole text must convert.
std::optional<int> convertBaseDetecting(const QString& text);
// Hexadecimal field: the base-detecting conversion, and where that fails the
// digits read as hexadecimal without "0x", as a user who sees hexadecimal
// values types them ("ff" is 255, "08" is 8).
std::optional<int> convertHexField(const QString& text);
// Real field: a decimal number with optional fraction and exponent, any locale-free form.
std::optional<double> convertReal(const QString& text);
// 64-bit field: an optional sign and decimal digits.
std::optional<std::int64_t> convertInteger64(const QString& text);

// How a hexadecimal field shows its value: "0x" and upper-case digits when
// showHex is on and the value is not negative, decimal otherwise.
QString hexFieldText(int value, bool showHex);
QString realFieldText(double value);
// "hh:mm:ss:ff", with "." before the frames when the code was written so.
QString timeCodeText(const TimeCode& code);

// "none", or "tags: " and each descriptor's first byte as two upper-case hex digits.
QString descriptorSummary(const ByteStringList& list);
// The bytes as two-digit upper-case hexadecimal separated by single spaces.
QString bytesToHexText(const ByteString& bytes);
// Before each byte spaces, tabs and commas are skipped; a byte is two hex
// digits, or one when the next character is not one; the first other
// character, or the 258th byte, ends the conversion.
ByteString hexTextToBytes(const QString& text);


// Why bytes are not a whole sequence of descriptors (tag, length, that many
// bytes, again to the end); empty when they are.
QString descriptorSequenceProblem(const ByteString& bytes);

// The name "Auto Increment" adds after name: the digit run at the end of the
// stem (before the last ".") plus 1, "01" where there is none. The run is
// counted as text, so a date-stamped name of any length increments exactly.
QString incrementedFileName(const QString& name);

// The text before the first "Param" of a window title, so "Video1 Parameters"
// titles its sub-dialogs "Video1 ...".
QString titleStem(const QString& windowTitle);

// Shared by all hexadecimal fields: decimal digits, "a"-"f", "A"-"F", at
// most one "-" and at most one "x" or "X" right after a "0"; a text longer
// than two characters must also convert.
class HexValidator : public QValidator {
    Q_OBJECT
public:
    explicit HexValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};

// The integer field: an optional sign and decimal digits.
class IntegerValidator : public QValidator {
    Q_OBJECT
public:
    explicit IntegerValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};

// The real field: any number the real conversion reads, and its beginnings.
class RealValidator : public QValidator {
    Q_OBJECT
public:
    explicit RealValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};

// FileSize: no space; "" and "-" are intermediate; otherwise a decimal
// integer within plus or minus 999999999999999.
class FileSizeValidator : public QValidator {
    Q_OBJECT
public:
    explicit FileSizeValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};

// Duration: decimal digits, at most three ":" and at most one ".".
class DurationValidator : public QValidator {
    Q_OBJECT
public:
    explicit DurationValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};

// "Hex data:" of the descriptor editor: spaces and hexadecimal digits only.
class HexBytesValidator : public QValidator {
    Q_OBJECT
public:
    explicit HexBytesValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
};
