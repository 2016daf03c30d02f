/*
 * Reads the console text of a run backwards first, then forwards. The last lines are tested for
 * the closing summary or the stop message, and the lines left are scanned for opened outputs and
 * for fatal and warning messages. The helpers work on views into the caller's text, so that text
 * must outlive the call, while the report holds its own string copies. Counts come from the
 * summary when it parses and from the scan otherwise.
 */
#include "console/batch/batch_console.h"

#include <charconv>

namespace {

std::vector<std::string_view> splitLines(std::string_view text)
{
    // A final line break adds no empty line, so "a\n\nb\n" gives "a", "" and "b". The fixed
    // offsets from the end used below depend on this.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A whole line of the form "<number><suffix>" with the number's text in value.
bool readNumber(std::string_view line, std::string_view prefix, std::string_view suffix,
                std::int64_t& value)
{
    // The size test refuses a line without digits, and also keeps the subtraction below from
    // wrapping when prefix and suffix overlap in a short line.
    if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
        line.size() <= prefix.size() + suffix.size())
        return false;
    const std::string_view digits =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow shows in ec, and text left after the digits shows in end; either one refuses the
    // line.
    return ec == std::errc() && end == digits.data() + digits.size();
}

// "E errors, W warnings"
bool readCounts(std::string_view line, int& errors, int& warnings)
{
    const std::size_t comma = line.find(" errors, ");
    if (comma == std::string_view::npos)
        return false;
    std::int64_t e = 0;
    std::int64_t w = 0;
    // The first part keeps " errors" (7 characters) and the second starts after " errors, " (9).
    // In "3 errors, 12 warnings" comma is 1, giving "3 errors" and "12 warnings".
    if (!readNumber(line.substr(0, comma + 7), "", " errors", e) ||
        !readNumber(line.substr(comma + 9), "", " warnings", w))
        return false;
    errors = static_cast<int>(e);
    warnings = static_cast<int>(w);
    return true;
}

bool isFatalLine(std::string_view line)
{
    return line.starts_with("Fatal Error: ") || line.starts_with("Fatal Error (");
}

bool isWarningLine(std::string_view line)
{
    return line.starts_with("Warning: ") || line.starts_with("Warning (");
}

}  // namespace

ConsoleReport readConsoleText(std::string_view text)
{
    ConsoleReport report;
    auto lines = splitLines(text);
    // The summary and the stop message are what quarvel prints last; only
    // there are they read, whatever the listing before them holds.
    std::size_t end = lines.size();
    if (end >= 6 && lines[end - 6] == "Stream Complete" &&
        readNumber(lines[end - 4], "Output file size = ", " bytes", report.bytes) &&
        readCounts(lines[end - 1], report.errors, report.warnings)) {
        report.complete = true;
        // The summary's six lines are left out of the scan below.
        end -= 6;
    } else if (end >= 1 && lines[end - 1] == "QUARVEL stopped on error.") {
        report.stoppedOnError = true;
    }
    int fatalLines = 0;
    int warningLines = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const std::string_view line = lines[i];
        constexpr std::string_view kOpened = "Opened output file: ";
        if (line.starts_with(kOpened)) {
            report.openedOutputs.emplace_back(line.substr(kOpened.size()));
        } else if (isFatalLine(line)) {
            ++fatalLines;
            if (report.firstFatal.empty()) {
                // The message follows its heading up to an empty line or the
                // next message: one line for the engine's events and the
                // validation's messages, two for the reader's.
                std::string joined(line);
                // Only k moves, so the outer loop visits the joined lines again. None is counted
                // twice, because a line that starts a new message ends the join.
                for (std::size_t k = i + 1; k < end; ++k) {
                    const std::string_view next = lines[k];
                    if (next.empty() || isFatalLine(next) || isWarningLine(next) ||
                        next.starts_with("Event ") || next.starts_with("Opened ") ||
                        next == "QUARVEL stopped on error.")
                        break;
                    joined += ' ';
                    joined += next;
                }
                report.firstFatal = std::move(joined);
            }
        } else if (isWarningLine(line)) {
            ++warningLines;
        }
    }
    if (!report.complete) {
        report.errors = fatalLines;
        report.warnings = warningLines;
    }
    return report;
}
