// Reads a configuration file into the records. The whole file is held in
// memory and split into lines once; every key is then looked up in the lines
// of its own section, so the result does not depend on the order of lines.
#include "config/config_reader.h"

#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config_codes.h"
#include "config/config_text.h"

namespace {

// Turns configuration text into a tree of parameter records and sends messages about problems to a
// ConfigSink. Control runs from readConfig, which gathers the bytes of a FILE, to readConfigText,
// which splits them into lines and lets a Reader fill the transport record, then the program, then
// its video and audio streams. For each section, rangeAfter indexes the keys, checkKeys reports an
// unknown one, and the read methods look keys up by name and store what they can parse. An error
// does not stop the reading: a record is still returned unless the Transport section is absent or
// memory runs out, so bad values show only in the sink's messages.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";


using namespace configtext;

// The reader's messages, by code. Errors and warnings have separate code spaces.
template <typename Code>
struct ReaderMessage {
    Code code;
    const char* text;
};

// error() copies these texts as they are, while errorWithNumber() uses them as a printf format
// with one long. The two texts that hold %li must therefore go through errorWithNumber().
constexpr ReaderMessage<ReaderError> kErrors[] = {
    {ReaderError::MallocFailure, "Malloc failure"},
    {ReaderError::NoTransport, "No Transport section seen"},
    {ReaderError::UnrecognizedKey, "Unrecognized parameter seen in line:"},
    {ReaderError::BadValue, "Error parsing parameter value in line:"},
    {ReaderError::NoOutputFile, "No output file specified"},
    {ReaderError::FilesWithoutSize, "Multiple output files specified w/o a size"},
    {ReaderError::TooManyPrograms, "Too many program sections"},
    {ReaderError::BadDuration, "Bad duration format.  Should be hh:mm:ss:ff"},
    {ReaderError::ProgramDescriptor, "Error parsing program descriptor"},
    {ReaderError::VideoDescriptor, "Error parsing video descriptor"},
    {ReaderError::NoVideoFile, "No Video input file given for %lith program"},
    {ReaderError::ZeroPmtPid, "PMTPID must not be 0\n"},
    {ReaderError::AudioDescriptor, "Error parsing audio descriptor"},
    {ReaderError::NoAudioFile, "No Audio input file given for %lith program"},
    {ReaderError::SitTransDescriptor, "Error parsing SIT transmission info descriptor"},
    {ReaderError::SitServiceDescriptor, "Error parsing SIT service descriptor"},
    {ReaderError::BothBuffers, "Only one of ATSCbuf and DVBbuf allowed"},
    {ReaderError::AutomaticVideoPid, "Automatic PIDs limited to 3 videos"},
    {ReaderError::AutomaticAudioPid, "Automatic PIDs limited to 12 audios"},
    {ReaderError::TooManyVideos, "Too many video subsections"},
    {ReaderError::TooManyAudios, "Too many audio subsections"},
    {ReaderError::TooManyDescriptors, "Too many descriptors"},
};

// These are printf formats with differing arguments. warning() passes one unsigned, which the text
// without a conversion ignores; the text with %s and %u fits only the call in checkTrailing().
constexpr ReaderMessage<ReaderWarning> kWarnings[] = {
    {ReaderWarning::IllegalPid, "Elementary stream PID = 0x%04X, illegal value\n"},
    {ReaderWarning::LongLine, "Line longer than 510 characters; the rest of the file is ignored\n"},
    {ReaderWarning::TrailingCharacters, "%s in line %u: characters after the number are ignored:"},
};

// kMallocFailureText spells these words out again, so a change here has to be made there too.
constexpr const char* kErrorHeading = "Error parsing configuration file:\n";
constexpr const char* kWarningHeading = "Warning parsing configuration file:\n";
// Composed in advance: when memory has run out, composing would fail too.
constexpr const char* kMallocFailureText = "Error parsing configuration file:\nMalloc failure";


// Both limits are inclusive and apply to each descriptor list by itself. The byte limit counts the
// parsed bytes, not the hexadecimal digits in the file.
constexpr std::size_t kMaxDescriptors = 32;
constexpr std::size_t kMaxDescriptorBytes = 512;

// The number syntaxes of the values: parseInteger's, parseInteger64's, parseReal's.
enum class NumberKind { Integer, Decimal, Real };

// Where the number at the start of a value ends, by the rules of its syntax.
std::size_t numberEnd(std::string_view v, NumberKind kind)
{
    // These six characters are the ones isspace accepts in the C locale.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    // A character that is no digit gets 99, above every base used here, so the one comparison
    // rejects it as well as a digit too large for the base, such as '8' in base 8.
    const auto digitIn = [](char c, int base) {
        const int d = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : 99;
        return d < base;
    };
    std::size_t i = 0;
    while (i < v.size() && space(v[i]))
        ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        ++i;
    // A real number is digits, an optional point with more digits, and an optional exponent. There
    // is no octal or hexadecimal form here.
    if (kind == NumberKind::Real) {
        while (i < v.size() && digitIn(v[i], 10))
            ++i;
        if (i < v.size() && v[i] == '.')
            for (++i; i < v.size() && digitIn(v[i], 10); ++i) {
            }
        // The exponent belongs to the number only if at least one digit follows it, so j runs
        // ahead and i moves only on success. "1e5" ends at 3, but "1e+" ends at 1 and its "e+"
        // counts as trailing characters.
        if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < v.size() && (v[j] == '+' || v[j] == '-'))
                ++j;
            if (j < v.size() && digitIn(v[j], 10)) {
                while (j < v.size() && digitIn(v[j], 10))
                    ++j;
                i = j;
            }
        }
        return i;
    }
    int base = 10;
    // Only the Integer syntax reads a prefix. In "0x1F" both prefix characters are skipped and the
    // digits are hexadecimal. In "0x" without a hexadecimal digit after it, the number is the 0
    // alone and ends at 1. "089" is octal and also ends after its 0, as 8 is no octal digit.
    if (kind == NumberKind::Integer && i < v.size() && v[i] == '0') {
        if (i + 2 < v.size() && (v[i + 1] == 'x' || v[i + 1] == 'X') && digitIn(v[i + 2], 16)) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    while (i < v.size() && digitIn(v[i], base))
        ++i;
    return i;
}

// Whether a number's value has more than blanks and a "#" comment after it.
bool trailsCharacters(std::string_view value, NumberKind kind)
{
    // For "25 # film" the number ends at 2, the blank is skipped and the '#' makes the result
    // false; for "25fps" the 'f' makes it true.
    std::size_t i = numberEnd(value, kind);
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    return i < value.size() && value[i] != '#';
}

// Searches by code, so the order of a table does not matter. A code without an entry gives an
// empty string and not null, because the callers append the result to a string or use it as a
// format.
template <typename Code, std::size_t N>
const char* messageText(const ReaderMessage<Code> (&table)[N], Code code)
{
    for (const ReaderMessage<Code>* m = table; m != table + N; ++m)
        if (m->code == code)
            return m->text;
    return "";
}

// Accepted keys; an entry ending in a digit stands for the name followed by any number.
constexpr std::string_view kTransportKeys[] = {
    "AUXApid",      "AUXVpid",        "Duration",     "File1",
    "File",         "FileSize",       "HDVModeHD2",   "HDVDropFrame",
    "Leader",       "NITPID",         "PSIPATrep",    "PSIPMTrep",
    "PATtsid",      "PATvsn",         "DIT",          "DITtransition",
    "NoEmptyAF",    "Rate",           "SIT",          "SITperiod",
    "SITversion",   "SITtransDescr1", "SITserviceID", "SITrunningStatus",
    "SITsvcDescr1",
};
// A key needs an entry in its section's table as well as a read call: without the entry its value
// is still read, but checkKeys() reports the line as an error.
constexpr std::string_view kProgramKeys[] = {
    "Descriptor1", "PCRper", "PCRPES", "PCRPID", "PMTPID", "PMTvsn", "ProgramNumber",
};
// "File1" covers File1, File2 and so on, while "File" covers the bare name; readFiles() treats the
// two forms differently.
constexpr std::string_view kVideoKeys[] = {
    "File1",  "File", "Delay",    "Descriptor1", "InitDI", "PESalign",    "PEScopyrt",  "PESid",
    "PESnau", "PID",  "QuadByte", "RAI",         "Rate",   "StreamDelay", "StreamType",
    "FrameRate",
};
// ATSCbuf, DVBbuf and SkipFrames are missing from the video table, and QuadByte, Rate and
// FrameRate from this one, so such a key in the wrong kind of subsection is reported as
// unrecognized.
constexpr std::string_view kAudioKeys[] = {
    "ATSCbuf", "Delay",       "Descriptor1", "DVBbuf",     "File1",  "File",
    "InitDI",  "PESalign",    "PEScopyrt",   "PESid",      "PESnau", "PID",
    "RAI",     "StreamDelay", "StreamType",  "SkipFrames",
};

// The key lines of one section or subsection: from the line after its header
// to the next header of either kind, with the first line of each key name.
struct Range {
    // begin and end are indexes into the Reader's lines; end is one past the last line, and equals
    // begin for a section with no lines.
    std::size_t begin = 0;
    std::size_t end = 0;
    // The pointers refer to elements of the split text's line vector, so that vector must neither
    // change nor go away while a Range is in use.
    std::unordered_map<std::string, const Line*> firstLineOfKey;  // by lower-case name
};

// Looks up sections and keys in the split lines, converts values and reports problems. It keeps no
// count of errors: each method reports its own and returns, and the caller carries on with the
// next key.
class Reader {
public:
    // Nothing is copied: the SplitText must outlive the Reader, and whole must be the very text
    // the lines were split from, since checkTrailing() subtracts pointers into it.
    Reader(const SplitText& text, std::string_view whole, void* sinkContext, ConfigSink sink)
        : lines_(text.lines), whole_(whole), sinkContext_(sinkContext), sink_(sink)
    {
    }

    // A detail is put in quotes and closed with a line feed, as in "Error parsing parameter value
    // in line:'Rate=abc'". With an empty detail neither is added, and the message ends as its
    // table text does.
    void error(ReaderError code, std::string_view detail = {})
    {
        std::string text = kErrorHeading;
        text += messageText(kErrors, code);
        if (!detail.empty()) {
            text += '\'';
            text += detail;
            text += "'\n";
        }
        send(1, configCode(code), text);
    }

    // The heading is joined on after formatting, so only the table text with its number has to fit
    // the buffer; snprintf would cut a longer one.
    void errorWithNumber(ReaderError code, long number)
    {
        char message[128];
        std::snprintf(message, sizeof message,
                      messageText(kErrors, code), number);
        send(1, configCode(code), std::string(kErrorHeading) + message);
    }

    // The default value serves the texts that print no number.
    void warning(ReaderWarning code, unsigned value = 0)
    {
        char message[128];
        std::snprintf(message, sizeof message,
                      messageText(kWarnings, code), value);
        send(0, configCode(code), std::string(kWarningHeading) + message);
    }

    // A number read from the front of a value that goes on with other
    // characters ("0x1g1" reads as 1): still read so, as files rely on it,
    // but the user is told which key and line.
    void checkTrailing(const Line& line, NumberKind kind)
    {
        // The read methods call this only after the value has parsed, so one line never draws both
        // a bad-value error and this warning.
        if (!trailsCharacters(valueOf(line), kind))
            return;
        // The file's line number: every LF ends a line, and so does a CR not before an LF.
        unsigned number = 1;
        // The difference is an offset only because the line's text and whole_ are views of the
        // same buffer.
        const std::size_t at = static_cast<std::size_t>(line.text.data() - whole_.data());
        // Counts the line ends before the line. In "A=1\r\nB=2x" the second line starts at offset
        // 5; the CR at 3 is passed over because an LF follows, the LF at 4 counts, and the number
        // is 2.
        for (std::size_t i = 0; i < at && i < whole_.size(); ++i)
            if (whole_[i] == '\n' || (whole_[i] == '\r' && (i + 1 >= whole_.size() || whole_[i + 1] != '\n')))
                ++number;
        const std::string key(keyName(line.text));
        char message[160];
        std::snprintf(message, sizeof message, messageText(kWarnings, ReaderWarning::TrailingCharacters),
                      key.c_str(), number);
        // The quoted line is appended to the string and not formatted into the buffer, since a
        // line may be longer than the buffer.
        std::string text = std::string(kWarningHeading) + message;
        text += '\'';
        text += line.text;
        text += "'\n";
        send(0, configCode(ReaderWarning::TrailingCharacters), text);
    }

    // Gives the index of the header line, which rangeAfter() and findSubsection() take as their
    // start. If a section appears twice, the first one is used.
    std::optional<std::size_t> findSection(std::string_view name) const
    {
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].kind == LineKind::Section && equalsNoCase(headerName(lines_[i]), name))
                return i;
        return std::nullopt;
    }

    // A subsection of the program lies between the program header and the next section header.
    std::optional<std::size_t> findSubsection(std::size_t programHeader,
                                              std::string_view name) const
    {
        // Stopping at the next section header keeps a Video1 that belongs to a later section from
        // being taken for this program's.
        for (std::size_t i = programHeader + 1; i < lines_.size(); ++i) {
            if (lines_[i].kind == LineKind::Section)
                break;
            if (lines_[i].kind == LineKind::Subsection && equalsNoCase(headerName(lines_[i]), name))
                return i;
        }
        return std::nullopt;
    }

    // A subsection header ends the range too, so a program's range holds its own keys but not
    // those of its Video or Audio subsections. When a key is repeated, try_emplace keeps the first
    // line and the later ones have no effect.
    Range rangeAfter(std::size_t header) const
    {
        Range r{header + 1, header + 1, {}};
        while (r.end < lines_.size() && lines_[r.end].kind != LineKind::Section &&
               lines_[r.end].kind != LineKind::Subsection)
            ++r.end;
        // Indexed once, so that long numbered lists cost no more than a pass over the lines.
        for (std::size_t i = r.begin; i < r.end; ++i)
            if (lines_[i].kind == LineKind::Key)
                r.firstLineOfKey.try_emplace(lowerCase(keyName(lines_[i].text)), &lines_[i]);
        return r;
    }

    // Null means that the key is absent, which the simple read methods take as leave the field at
    // its default.
    static const Line* findKey(const Range& r, std::string_view key)
    {
        const auto it = r.firstLineOfKey.find(lowerCase(key));
        return it == r.firstLineOfKey.end() ? nullptr : it->second;
    }

    // Meant for key lines, where mark is the position of the separator; the callers pass lines
    // that came from findKey().
    static std::string_view valueOf(const Line& line) { return line.text.substr(line.mark + 1); }

    // Compares each key with its blanks removed and stops at the first unknown one, so a range
    // yields at most one such error, however many keys are wrong. The values of the range are read
    // all the same.
    void checkKeys(const Range& r, std::span<const std::string_view> accepted)
    {
        for (std::size_t i = r.begin; i < r.end; ++i) {
            if (lines_[i].kind != LineKind::Key)
                continue;
            const std::string compact = withoutBlanks(lines_[i].text);
            const std::string_view key = std::string_view(compact).substr(0, compact.find('='));
            bool known = false;
            for (std::string_view entry : accepted)
                known = known || entryAcceptsKey(entry, key);
            if (!known) {
                error(ReaderError::UnrecognizedKey, compact);
                return;
            }
        }
    }

    // Joins the comment lines of a range, leaving out the character at mark and ending each with a
    // line feed. Comments ahead of the first header belong to no range and are not collected.
    void collectComments(const Range& r, CommentText& comments) const
    {
        for (std::size_t i = r.begin; i < r.end; ++i) {
            const Line& line = lines_[i];
            if (line.kind != LineKind::Comment)
                continue;
            comments.append(line.text.substr(0, line.mark));
            comments.append(line.text.substr(line.mark + 1));
            comments += '\n';
        }
    }

    // An absent key or an unreadable value leaves the field as it was, so callers set a default
    // first; only the unreadable value is reported.
    void readInt(const Range& r, std::string_view key, int& field)
    {
        if (const Line* line = findKey(r, key)) {
            if (auto v = parseInteger(valueOf(*line))) {
                field = *v;
                checkTrailing(*line, NumberKind::Integer);
            } else {
                error(ReaderError::BadValue, line->text);
            }
        }
    }

    void readInt64(const Range& r, std::string_view key, std::int64_t& field)
    {
        if (const Line* line = findKey(r, key)) {
            if (auto v = parseInteger64(valueOf(*line))) {
                field = *v;
                // Decimal has no prefixes: for "0x10" numberEnd() stops after the 0, and the rest
                // draws the warning.
                checkTrailing(*line, NumberKind::Decimal);
            } else {
                error(ReaderError::BadValue, line->text);
            }
        }
    }

    void readReal(const Range& r, std::string_view key, double& field)
    {
        if (const Line* line = findKey(r, key)) {
            if (auto v = parseReal(valueOf(*line))) {
                field = *v;
                checkTrailing(*line, NumberKind::Real);
            } else {
                error(ReaderError::BadValue, line->text);
            }
        }
    }

    // Stores 1 or 0 in an int field; anything parseYesNo() does not accept is a bad value and
    // leaves the field alone.
    void readFlag(const Range& r, std::string_view key, int& field)
    {
        if (const Line* line = findKey(r, key)) {
            if (auto v = parseYesNo(valueOf(*line)))
                field = *v ? 1 : 0;
            else
                error(ReaderError::BadValue, line->text);
        }
    }

    // N or N/D; an integer that cannot be read on either side is a bad value.
    void readFrameRate(const Range& r, FrameRateValue& field)
    {
        const Line* line = findKey(r, "FrameRate");
        if (!line)
            return;
        const std::string_view value = valueOf(*line);
        const std::size_t slash = value.find('/');
        // Without a slash, substr(0, npos) is the whole value. "30000/1001" gives {30000, 1001},
        // "25" gives {25, 0}, and "25/0" is refused. The field is set only when both sides are
        // good, so it never holds half of a rate.
        const std::optional<int> numerator = parseInteger(value.substr(0, slash));
        const std::optional<int> denominator =
            slash == std::string_view::npos ? std::optional<int>(0)
                                            : parseInteger(value.substr(slash + 1));
        // "N/0" names no rate; a missing denominator is kept as 0.
        if (numerator && denominator && (slash == std::string_view::npos || *denominator != 0))
            field = {*numerator, *denominator};
        else
            error(ReaderError::BadValue, line->text);
    }

    void readDuration(const Range& r, TimeCode& field)
    {
        const Line* line = findKey(r, "Duration");
        if (!line)
            return;
        // Parsing goes into a local, so a failed parse cannot leave part of a time in the field.
        // An empty value keeps the default without a message, while a bad one gives two: the line,
        // then the expected format.
        TimeCode code;
        switch (parseTimeCode(valueOf(*line), code)) {
        case TimeCodeResult::Ok: field = code; break;
        case TimeCodeResult::Empty: break;
        case TimeCodeResult::Bad:
            error(ReaderError::BadValue, line->text);
            error(ReaderError::BadDuration);
            break;
        }
    }

    // The numbered file keys from File<first> on, while they exist.
    void appendNumberedFiles(const Range& r, ByteStringList& files)
    {
        // Numbering goes on after the names already in the list: an empty list starts at File1, a
        // list of two at File3. The first missing number ends the list, so with File1, File2 and
        // File4 only two names are taken.
        for (std::size_t n = files.size() + 1;; ++n) {
            const Line* line = findKey(r, "File" + std::to_string(n));
            if (!line)
                return;
            files.push_back(parseText(valueOf(*line)));
        }
    }

    // An override list, when given, stands in for the configured names: for
    // File entirely (unless it is empty), for File1 to File<k> otherwise.
    void readFiles(const Range& r, const ByteStringList* override, ByteStringList& files,
                   ReaderError missingCode)
    {
        // The bare File key wins over the numbered ones. A null override means none was given,
        // while an empty one still counts as given and prevents the missing-file error. With File1
        // to File3 in the section and an override of two names, the result is those two and then
        // File3.
        files.clear();
        if (const Line* single = findKey(r, "File")) {
            if (override && !override->empty())
                files = *override;
            else
                files.push_back(parseText(valueOf(*single)));
            return;
        }
        if (findKey(r, "File1") || override) {
            if (override)
                files = *override;
            appendNumberedFiles(r, files);
            return;
        }
        // The output text takes no number. The stream texts do, and it is 1 because readProgram()
        // reads one program only.
        if (missingCode == ReaderError::NoOutputFile)
            error(missingCode);
        else
            errorWithNumber(missingCode, 1);
    }

    void readDescriptors(const Range& r, std::string_view name, ByteStringList& list,
                         ReaderError tooLongCode)
    {
        const std::string base(name);
        // Reads the keys name1, name2 and so on up to the first gap. Whatever ends the loop, the
        // descriptors already in the list stay there.
        for (std::size_t n = 1;; ++n) {
            const Line* line = findKey(r, base + std::to_string(n));
            if (!line)
                return;
            // Tested only once a key with that number is found, so 32 descriptors pass without a
            // message and the 33rd is the one reported.
            if (n > kMaxDescriptors) {
                error(ReaderError::TooManyDescriptors);
                return;
            }
            std::string bytes;
            // An empty value ends the list silently, even if higher numbers follow. A bad one
            // quotes just the value, not the whole line as readInt() does.
            switch (parseHexBytes(valueOf(*line), bytes)) {
            case HexResult::Empty: return;
            case HexResult::Bad: error(ReaderError::BadValue, valueOf(*line)); return;
            case HexResult::Ok: break;
            }
            if (bytes.size() > kMaxDescriptorBytes) {
                error(tooLongCode);
                return;
            }
            list.push_back(std::move(bytes));
        }
    }

    // Only reports; the PID stays in the record as given. PIDs 0 to 15 are reserved in a transport
    // stream and 8191 marks null packets. A negative PID other than -1 also draws the warning,
    // printed as its unsigned value.
    void checkStreamPid(int pid, ReaderError automaticCode)
    {
        if (pid == -1)
            error(automaticCode);
        else if (pid < 16 || pid == 8191)
            warning(ReaderWarning::IllegalPid, static_cast<unsigned>(pid));
    }

    // Fills the record in place, and messages reach the sink in the order of these calls.
    void readTransport(const Range& r, TransportParams& t, const ByteStringList* outputOverride)
    {
        checkKeys(r, kTransportKeys);
        readFiles(r, outputOverride, t.outputFiles, ReaderError::NoOutputFile);
        readInt64(r, "FileSize", t.FileSize);
        // Needs both the file list and FileSize, so it comes after the two reads. A size of 0
        // counts as no size, and several output files then have no point at which to change over.
        if (t.outputFiles.size() > 1 && t.FileSize == 0)
            error(ReaderError::FilesWithoutSize);
        collectComments(r, t.comments);
        readFlag(r, "NoEmptyAF", t.NoEmptyAF);
        readInt(r, "NITPID", t.NITPID);
        readReal(r, "Rate", t.Rate);
        readDuration(r, t.Duration);
        readInt(r, "Leader", t.Leader);
        readReal(r, "PSIPATrep", t.PSIPATrep);
        readReal(r, "PSIPMTrep", t.PSIPMTrep);
        readInt(r, "PATtsid", t.PATtsid);
        readInt(r, "PATvsn", t.PATvsn);
        readFlag(r, "DIT", t.DIT);
        readInt(r, "DITtransition", t.DITtransition);
        readFlag(r, "SIT", t.SIT);
        readInt(r, "SITperiod", t.SITperiod);
        readInt(r, "SITversion", t.SITversion);
        readDescriptors(r, "SITtransDescr", t.SITtransDescr, ReaderError::SitTransDescriptor);
        readInt(r, "SITserviceID", t.SITserviceID);
        readInt(r, "SITrunningStatus", t.SITrunningStatus);
        readDescriptors(r, "SITsvcDescr", t.SITsvcDescr, ReaderError::SitServiceDescriptor);
        readFlag(r, "HDVModeHD2", t.HDVModeHD2);
        readFlag(r, "HDVDropFrame", t.HDVDropFrame);
        readInt(r, "AUXVpid", t.AUXVpid);
        readInt(r, "AUXApid", t.AUXApid);
    }

    void readVideo(const Range& r, VideoParams& v, int defaultPid, const ByteStringList* override)
    {
        // Set before the key is read, so a missing or unreadable PID leaves the automatic one, and
        // checkStreamPid() sees whichever value remains.
        v.PID = defaultPid;
        readInt(r, "PID", v.PID);
        checkStreamPid(v.PID, ReaderError::AutomaticVideoPid);
        readInt(r, "PESnau", v.PESnau);
        readFlag(r, "InitDI", v.InitDI);
        readInt(r, "StreamType", v.StreamType);
        readInt(r, "PESid", v.PESid);
        readFlag(r, "PESalign", v.PESalign);
        readFlag(r, "PEScopyrt", v.PEScopyrt);
        readReal(r, "Rate", v.Rate);
        readInt(r, "Delay", v.Delay);
        readInt(r, "StreamDelay", v.StreamDelay);
        readFlag(r, "RAI", v.RAI);
        readFlag(r, "QuadByte", v.QuadByte);
        readFrameRate(r, v.FrameRate);
        readFiles(r, override, v.inputFiles, ReaderError::NoVideoFile);
        readDescriptors(r, "Descriptor", v.descriptors, ReaderError::VideoDescriptor);
    }

    void readAudio(const Range& r, AudioParams& a, int defaultPid, const ByteStringList* override)
    {
        a.PID = defaultPid;
        readInt(r, "PID", a.PID);
        checkStreamPid(a.PID, ReaderError::AutomaticAudioPid);
        readInt(r, "PESnau", a.PESnau);
        readFlag(r, "InitDI", a.InitDI);
        readInt(r, "StreamType", a.StreamType);
        readInt(r, "PESid", a.PESid);
        readFlag(r, "PESalign", a.PESalign);
        readFlag(r, "PEScopyrt", a.PEScopyrt);
        readInt(r, "Delay", a.Delay);
        readInt(r, "StreamDelay", a.StreamDelay);
        readInt(r, "SkipFrames", a.SkipFrames);
        readFlag(r, "ATSCbuf", a.ATSCbuf);
        readFlag(r, "DVBbuf", a.DVBbuf);
        // Checked once both flags are read, whatever their order in the file. Both stay set in the
        // record after the error.
        if (a.ATSCbuf && a.DVBbuf)
            error(ReaderError::BothBuffers);
        readFlag(r, "RAI", a.RAI);
        readFiles(r, override, a.inputFiles, ReaderError::NoAudioFile);
        readDescriptors(r, "Descriptor", a.descriptors, ReaderError::AudioDescriptor);
    }

    // Shared by video and audio: Params selects the record type and read is the Reader method that
    // fills it. Slot j - 1 belongs to subsection j and stays null if that subsection is absent, so
    // users of the slots have to allow for a null first slot beside a filled second one.
    template <typename Params, typename ReadFn>
    void readStreams(std::size_t programHeader, std::string_view name,
                     std::array<std::unique_ptr<Params>, 2>& slots, int firstPid,
                     std::span<const std::string_view> accepted, ReaderError tooManyCode,
                     const ByteStringList* override, ReadFn read)
    {
        // There are two slots; the third round only looks for one header too many and reports it.
        for (int j = 1; j <= 3; ++j) {
            const auto header =
                findSubsection(programHeader, std::string(name) + std::to_string(j));
            if (!header)
                continue;
            if (j == 3) {
                error(tooManyCode);
                return;
            }
            const Range r = rangeAfter(*header);
            checkKeys(r, accepted);
            auto& slot = slots[static_cast<std::size_t>(j - 1)];
            // A failed allocation of the record costs only this stream. One that fails later,
            // while the record is being filled, passes up to readConfigText() and costs the whole
            // result.
            try {
                slot = std::make_unique<Params>();
            } catch (const std::bad_alloc&) {
                error(ReaderError::MallocFailure);
                continue;
            }
            collectComments(r, slot->comments);
            (this->*read)(r, *slot, firstPid + j, override);
            override = nullptr;  // only the first stream read takes the override list
        }
    }

    // Reads Program1 with its streams. Having no Program1 is no error here: the transport record
    // simply gets no program, and a Program2 is then not looked for.
    void readProgram(TransportParams& t, const ByteStringList* videoOverride,
                     const ByteStringList* audioOverride)
    {
        for (int i = 1; i <= 2; ++i) {
            const auto header = findSection("Program" + std::to_string(i));
            if (!header)
                return;
            // The second round exists only to report a second program; its contents are not read.
            if (i == 2) {
                error(ReaderError::TooManyPrograms);
                return;
            }
            // For program 1 the base is 16 * 2 = 32. That is the default PMTPID, the videos get 33
            // and 34, and the audios, counted from base + 3, get 36 and 37, so the automatic PIDs
            // do not collide.
            const int base = 16 * (i + 1);
            const Range r = rangeAfter(*header);
            checkKeys(r, kProgramKeys);
            ProgramParams* p = newProgramParams(t);
            if (!p) {
                error(ReaderError::MallocFailure);
                return;
            }
            collectComments(r, p->comments);
            // The defaults go in before the reads, which overwrite them only with a value that
            // parses. Program 1 gets the number 2 unless the file gives another.
            p->ProgramNumber = i + 1;
            p->PMTPID = base;
            readInt(r, "ProgramNumber", p->ProgramNumber);
            readInt(r, "PMTPID", p->PMTPID);
            readInt(r, "PMTvsn", p->PMTvsn);
            readInt(r, "PCRPID", p->PCRPID);
            readInt(r, "PCRper", p->PCRper);
            readFlag(r, "PCRPES", p->PCRPES);
            readDescriptors(r, "Descriptor", p->descriptors, ReaderError::ProgramDescriptor);
            // PID 0 carries the program association table, so no program map can use it. The check
            // follows the read because the default is never 0.
            if (p->PMTPID == 0)
                error(ReaderError::ZeroPmtPid);
            readStreams(*header, "Video", p->videos, base, kVideoKeys,
                        ReaderError::TooManyVideos, videoOverride, &Reader::readVideo);
            readStreams(*header, "Audio", p->audios, base + 3, kAudioKeys,
                        ReaderError::TooManyAudios, audioOverride, &Reader::readAudio);
        }
    }

private:
    // A NUL is an ordinary character of a line, but the sink takes a C string:
    // a message quoting such a line ends at the NUL.
    void send(int isError, int code, const std::string& text) const
    {
        // Without a sink messages are dropped. The text lives only until the call returns, so a
        // sink that keeps it must copy it.
        if (sink_)
            sink_(sinkContext_, isError, code, text.c_str());
    }

    const std::vector<Line>& lines_;
    std::string_view whole_;  // the text the lines point into
    void* sinkContext_;
    ConfigSink sink_;
};

// A free function that builds no string, so it works before a Reader exists and when no memory is
// left.
void reportMallocFailure(void* sinkContext, ConfigSink sink)
{
    if (sink)
        sink(sinkContext, 1, configCode(ReaderError::MallocFailure), kMallocFailureText);
}

}  // namespace

// Null means that there is no Transport section or that memory ran out. A record is returned even
// after other errors, so a caller that must refuse a faulty file has to take note of the sink's
// errors.
std::unique_ptr<TransportParams> readConfigText(std::string_view text,
                                                const ByteStringList* outputOverride,
                                                const ByteStringList* videoOverride,
                                                const ByteStringList* audioOverride,
                                                void* sinkContext, ConfigSink sink)
{
    // Some editors start a UTF-8 file with a byte-order mark; it is not part
    // of the first line.
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    // The try covers the splitting and all the reading, so a failed allocation anywhere in them
    // becomes a message and a null result, and the partly filled record is freed on the way out.
    try {
        const SplitText split = splitLines(text);
        Reader reader(split, text, sinkContext, sink);
        // Reported ahead of the messages about sections and keys; the lines that were split off
        // are still read.
        if (split.cut)
            reader.warning(ReaderWarning::LongLine);
        auto transport = newTransportParams();
        if (!transport) {
            reportMallocFailure(sinkContext, sink);
            return nullptr;
        }
        const auto header = reader.findSection("Transport");
        if (!header) {
            reader.error(ReaderError::NoTransport);
            return nullptr;
        }
        reader.readTransport(reader.rangeAfter(*header), *transport, outputOverride);
        reader.readProgram(*transport, videoOverride, audioOverride);
        return transport;
    } catch (const std::bad_alloc&) {
        reportMallocFailure(sinkContext, sink);
        return nullptr;
    }
}

// Collects the text and hands it on. The file is not closed here, and a null file is treated as
// empty text, which ends in the error for a missing Transport section.
std::unique_ptr<TransportParams> readConfig(std::FILE* file, const ByteStringList* outputOverride,
                                            const ByteStringList* videoOverride,
                                            const ByteStringList* audioOverride, void* sinkContext,
                                            ConfigSink sink)
{
    std::string text;
    try {
        if (file) {
            // A seekable file is read from its start; a pipe from where it stands.
            if (std::ftell(file) > 0)
                std::fseek(file, 0, SEEK_SET);
            // Everything after the first over-long line is ignored, so reading
            // stops there: a stream of garbage without line ends cannot fill memory.
            std::size_t lineLength = 0;
            char chunk[65536];
            bool cut = false;
            bool first = true;
            while (!cut) {
                const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
                // The end of the file and a read error both end the loop here, and the text
                // gathered so far is then parsed.
                if (n == 0)
                    break;
                std::size_t used = n;
                // A byte-order mark does not count towards the first line's length.
                const std::size_t from =
                    first && std::string_view(chunk, n).starts_with(kUtf8ByteOrderMark)
                        ? kUtf8ByteOrderMark.size()
                        : 0;
                // Cleared after the first chunk, so that the same three bytes at the start of a
                // later chunk count as ordinary characters.
                first = false;
                for (std::size_t i = from; i < n; ++i) {
                    // The count carries over from one chunk to the next, so a line that spans two
                    // reads is measured whole. CR and LF both reset it, and the pair simply does
                    // so twice.
                    if (chunk[i] == '\n' || chunk[i] == '\r') {
                        lineLength = 0;
                    } else if (++lineLength > kMaxLineLength) {
                        // The character that breaks the limit is kept: with a limit of 510 the
                        // text ends with the 511th character of the line. The line is then still
                        // too long when it is split, which is how the cut can be noticed and
                        // reported.
                        used = i + 1;
                        cut = true;
                        break;
                    }
                }
                text.append(chunk, used);
            }
        }
    } catch (const std::bad_alloc&) {
        reportMallocFailure(sinkContext, sink);
        return nullptr;
    }
    // Stands outside the try because readConfigText() handles its own allocation failures, so one
    // failure gives one message.
    return readConfigText(text, outputOverride, videoOverride, audioOverride, sinkContext, sink);
}
