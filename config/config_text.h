// The configuration file seen as lines and the value syntaxes of its keys:
// the reader's lexical layer, kept apart so that each rule can be checked on
// its own. Nothing here allocates per lookup or reads past a line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_records.h"

namespace configtext {

// The longest line the reader accepts, terminator not counted; the writer keeps
// to it as well.
constexpr std::size_t kMaxLineLength = 510;

enum class LineKind { Ignored, Section, Subsection, Key, Comment };

struct Line {
    std::string_view text;  // without its terminator
    LineKind kind = LineKind::Ignored;
    std::size_t mark = 0;  // position of the "*", "$", "=" or "#" that decided the kind
};

struct SplitText {
    std::vector<Line> lines;
    bool cut = false;  // a line over kMaxLineLength ended the text early
};

// Splits at every LF and at every CR; empty lines are dropped. A NUL is an
// ordinary character of its line. Lines keep pointing into text.
SplitText splitLines(std::string_view text);

// The name of a header line: the text before its mark without spaces and tabs.
std::string headerName(const Line& line);

bool equalsNoCase(std::string_view a, std::string_view b);

// A key line names the key it starts with, after spaces and tabs, when the
// next character cannot continue a key name (a digit or "A" to "~"). Every
// key is made of such characters, so the name is the longest run of them.
std::string_view keyName(std::string_view line);
bool lineMatchesKey(std::string_view line, std::string_view key);

std::string lowerCase(std::string_view text);

// The key line with every space and tab removed.
std::string withoutBlanks(std::string_view line);

// Whether the key (text before "=" of a blank-free key line) is accepted by a
// list entry; a digit in the entry accepts any digit and ends the comparison.
bool entryAcceptsKey(std::string_view entry, std::string_view key);

// Value syntaxes. An empty result means the value cannot be read.
// Integers take strtol's base-0 forms and saturate at the 32-bit limits.
std::optional<int> parseInteger(std::string_view value);
// Decimal only; saturates at the 64-bit limits.
std::optional<std::int64_t> parseInteger64(std::string_view value);
// A decimal number with optional fraction and exponent, independent of the locale.
std::optional<double> parseReal(std::string_view value);
std::optional<bool> parseYesNo(std::string_view value);
// Text values never fail; see the quoting rule of the file format.
std::string parseText(std::string_view value);

enum class HexResult { Ok, Empty, Bad };
HexResult parseHexBytes(std::string_view value, std::string& bytes);

enum class TimeCodeResult { Ok, Empty, Bad };
TimeCodeResult parseTimeCode(std::string_view value, TimeCode& code);

}  // namespace configtext
