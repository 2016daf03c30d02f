// The configuration file reader: structure, value syntaxes, file and
// descriptor lists, every message, bad input, and the round trip through the writer.
#include "config/config_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_validate.h"
#include "config/config_writer.h"
#include "tests/support/config_messages.h"
#include "tests/support/test_support.h"

namespace {

using Message = testsupport::ConfigMessage;
// Each read call takes this function together with a pointer to a message vector, so the messages
// of one call land in the vector that was passed with it.
constexpr ConfigSink captureSink = testsupport::captureConfigMessage;

// The config pointer is null when the text has no Transport section. The messages are kept in the
// order the reader gave them, and the tests compare that order too.
struct Result {
    std::unique_ptr<TransportParams> config;
    std::vector<Message> messages;
};

// A null list means that no override was given, which the reader treats differently from a list
// that is there but empty. With an empty list the error about a missing file name is not raised,
// so callers must pass null for the plain case.
Result read(std::string_view text, const ByteStringList* outputs = nullptr,
            const ByteStringList* videos = nullptr, const ByteStringList* audios = nullptr)
{
    Result r;
    r.config = readConfigText(text, outputs, videos, audios, &r.messages, captureSink);
    return r;
}

// Reduces messages to one signed number each where the wording does not matter. A warning 41
// followed by an error 2 becomes {-41, 2}, so a warning that turned into an error would still be
// noticed.
std::vector<int> codes(const std::vector<Message>& messages)
{
    std::vector<int> c;
    for (const Message& m : messages)
        c.push_back(m.isError ? m.code : -m.code);  // warnings negative
    return c;
}

const std::string kError = "Error parsing configuration file:\n";
const std::string kWarning = "Warning parsing configuration file:\n";

// The error for a value that cannot be read. For ordinary keys the text shown is the line as
// written, blanks included; for descriptors it is only the part after the equals sign, so those
// callers pass a string that starts with a blank.
Message badValue(const std::string& shown)
{
    return {1, 4, kError + "Error parsing parameter value in line:'" + shown + "'\n"};
}

// Makes descriptor bytes printable, so that NULs and control bytes show up in a failed comparison.
std::string hexBytes(const std::string& bytes)
{
    std::string s;
    // Two digits, a blank and the closing NUL fill the four bytes exactly.
    char b[4];
    for (char c : bytes) {
        // Without the cast a byte such as 0xAB could be a negative char, be widened to ffffffab
        // and lose its last digits in the small buffer.
        std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(c));
        s += b;
    }
    return s;
}

// The angle brackets keep an empty list, "[]", apart from a list holding one empty name, "[<>]",
// and make blanks at the ends of a name visible.
std::string list(const ByteStringList& items)
{
    std::string s = "[";
    for (const auto& i : items)
        s += "<" + i + ">";
    return s + "]";
}

// Every field that a file carries, one per line, so that two trees compare as text.
std::string dump(const TransportParams& t)
{
    std::ostringstream o;
    // Seventeen significant digits tell any two different doubles apart; the default of six would
    // print 15000000.125 and 15000000 alike.
    o.precision(17);
    o << "PATvsn " << t.PATvsn << "\nRate " << t.Rate << "\nDuration " << t.Duration.set << ' '
      << t.Duration.dotSeparator << ' ' << t.Duration.hours << ' ' << t.Duration.minutes << ' '
      << t.Duration.seconds << ' ' << t.Duration.frames << "\nPSIPATrep " << t.PSIPATrep
      << "\nPSIPMTrep " << t.PSIPMTrep << "\nLeader " << t.Leader << "\nPATtsid " << t.PATtsid
      << "\nNoEmptyAF " << t.NoEmptyAF << "\nNITPID " << t.NITPID << "\nDIT " << t.DIT
      << "\nDITtransition " << t.DITtransition << "\nSIT " << t.SIT << "\nSITperiod " << t.SITperiod
      << "\nSITversion " << t.SITversion << "\nSITserviceID " << t.SITserviceID
      << "\nSITrunningStatus " << t.SITrunningStatus << "\nHDVModeHD2 " << t.HDVModeHD2
      << "\nAUXVpid " << t.AUXVpid << "\nAUXApid " << t.AUXApid << "\nHDVDropFrame "
      << t.HDVDropFrame << "\nFileSize " << t.FileSize << "\noutputFiles " << list(t.outputFiles)
      << "\ncomments <" << t.comments << ">\n";
    for (const auto& d : t.SITtransDescr)
        o << "SITtransDescr " << hexBytes(d) << "\n";
    for (const auto& d : t.SITsvcDescr)
        o << "SITsvcDescr " << hexBytes(d) << "\n";
    // A configuration without a program ends here, so its text differs from that of a program
    // holding only defaults.
    if (!t.program)
        return o.str();
    const ProgramParams& p = *t.program;
    o << "PCRPID " << p.PCRPID << "\nPMTPID " << p.PMTPID << "\nPMTvsn " << p.PMTvsn << "\nPCRPES "
      << p.PCRPES << "\nProgramNumber " << p.ProgramNumber << "\nPCRper " << p.PCRper
      << "\nprogram comments <" << p.comments << ">\n";
    for (const auto& d : p.descriptors)
        o << "Descriptor " << hexBytes(d) << "\n";
    for (std::size_t k = 0; k < 2; ++k) {
        if (!p.videos[k])
            continue;
        const VideoParams& v = *p.videos[k];
        o << "video " << k << ": InitDI " << v.InitDI << " PESalign " << v.PESalign << " PEScopyrt "
          << v.PEScopyrt << " PID " << v.PID << " RAI " << v.RAI << " QuadByte " << v.QuadByte
          << " PESnau " << v.PESnau << " StreamType " << v.StreamType << " PESid " << v.PESid
          << " Rate " << v.Rate << " Delay " << v.Delay << " StreamDelay " << v.StreamDelay
          << " files " << list(v.inputFiles) << " comments <" << v.comments << ">\n";
        for (const auto& d : v.descriptors)
            o << "  Descriptor " << hexBytes(d) << "\n";
    }
    for (std::size_t k = 0; k < 2; ++k) {
        if (!p.audios[k])
            continue;
        const AudioParams& a = *p.audios[k];
        o << "audio " << k << ": InitDI " << a.InitDI << " PESalign " << a.PESalign << " PEScopyrt "
          << a.PEScopyrt << " ATSCbuf " << a.ATSCbuf << " DVBbuf " << a.DVBbuf << " RAI " << a.RAI
          << " PID " << a.PID << " PESnau " << a.PESnau << " StreamType " << a.StreamType
          << " PESid " << a.PESid << " Delay " << a.Delay << " StreamDelay " << a.StreamDelay
          << " SkipFrames " << a.SkipFrames << " files " << list(a.inputFiles) << " comments <"
          << a.comments << ">\n";
        for (const auto& d : a.descriptors)
            o << "  Descriptor " << hexBytes(d) << "\n";
    }
    return o.str();
}

// Shared by the tests that need a whole valid file: one output, a rate, one video, and one audio
// whose input is a numbered list. It must read without messages, because the order, file and
// byte-order mark tests take its result as their reference.
const char kSmallFile[] = "Transport*\n"
                          "File = out.mpg\n"
                          "Rate = 3750000\n"
                          "PSIPATrep = 8\n"
                          "\n"
                          "Program1*\n"
                          "PMTPID = 0x1e0\n"
                          "PCRPES = yes\n"
                          "\n"
                          "Video1$\n"
                          "File = in.m2v\n"
                          "PID = 0x1e1\n"
                          "RAI = yes\n"
                          "\n"
                          "Audio1$\n"
                          "File1 = part1.ac3\n"
                          "File2 = part2.ac3\n"
                          "PID = 0x1e2\n"
                          "ATSCbuf = yes\n"
                          "Descriptor1 = 05 04 41 43 2d 33\n";

// Puts the lines under test into an otherwise valid Transport section. No line end is added after
// them, so the last line given is also read as a final line without one.
std::string transportWith(const std::string& lines)
{
    return "Transport*\nFile = out.ts\nFileSize = 100000\n" + lines;
}

}  // namespace

// Fixes the defaults of keys that are absent, and that a missing Program1 section leaves the
// program pointer null without any message.
TEST(ConfigReader, MinimalFileReadsWithoutMessages)
{
    const Result r = read("Transport*\nFile = out.ts\n");
    ASSERT_TRUE(r.config);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(list(r.config->outputFiles), "[<out.ts>]");
    EXPECT_FALSE(r.config->program);
    EXPECT_EQ(r.config->PATtsid, 1);
    EXPECT_EQ(r.config->PSIPATrep, 10.0);
    EXPECT_EQ(r.config->SITserviceID, 2);
}

TEST(ConfigReader, HeaderFormsAndLineEnds)
{
    // The header name is matched without regard to case or to blanks inside it, and text after the
    // star is ignored. LF, CR alone and CR LF all end a line, the last line may lack an end, and a
    // line before the first header is passed over silently.
    const char* const files[] = {
        "TRANSPORT *  anything\nFile = out.ts\n",
        "Trans port*\nFile = out.ts\n",
        "\ttransport\t*\rFile = out.ts",
        "Transport*\r\nFile = out.ts\r\n",
        "; a line of no kind\nTransport*\n\n\nFile = out.ts\n",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        const Result r = read(f);
        // The assertion stops the test here, since the checks below go through the pointer.
        ASSERT_TRUE(r.config);
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(list(r.config->outputFiles), "[<out.ts>]");
    }
}

TEST(ConfigReader, SmallCompleteFile)
{
    const Result r = read(kSmallFile);
    ASSERT_TRUE(r.config);
    EXPECT_TRUE(r.messages.empty());
    const TransportParams& t = *r.config;
    EXPECT_EQ(list(t.outputFiles), "[<out.mpg>]");
    EXPECT_EQ(t.Rate, 3750000.0);
    EXPECT_EQ(t.PSIPATrep, 8.0);
    // This and the other values that the file does not set, ProgramNumber, PCRPID and the two
    // PESnau, check that reading a section leaves its absent keys at their defaults. PESnau starts
    // at 1 for video and at 2 for audio.
    EXPECT_EQ(t.PSIPMTrep, 10.0);
    ASSERT_TRUE(t.program);
    const ProgramParams& p = *t.program;
    EXPECT_EQ(p.PMTPID, 0x1E0);
    EXPECT_EQ(p.PCRPES, 1);
    EXPECT_EQ(p.ProgramNumber, 2);
    EXPECT_EQ(p.PCRPID, -1);
    ASSERT_TRUE(p.videos[0]);
    EXPECT_FALSE(p.videos[1]);
    EXPECT_EQ(list(p.videos[0]->inputFiles), "[<in.m2v>]");
    EXPECT_EQ(p.videos[0]->PID, 0x1E1);
    EXPECT_EQ(p.videos[0]->RAI, 1);
    EXPECT_EQ(p.videos[0]->PESnau, 1);
    ASSERT_TRUE(p.audios[0]);
    EXPECT_EQ(list(p.audios[0]->inputFiles), "[<part1.ac3><part2.ac3>]");
    EXPECT_EQ(p.audios[0]->PID, 0x1E2);
    EXPECT_EQ(p.audios[0]->ATSCbuf, 1);
    EXPECT_EQ(p.audios[0]->PESnau, 2);
    ASSERT_EQ(p.audios[0]->descriptors.size(), 1u);
    // The six pairs of hex digits become six bytes, without the blanks between them.
    EXPECT_EQ(p.audios[0]->descriptors[0], std::string("\x05\x04\x41\x43\x2d\x33"));
}

// Values are looked up by key and not taken in line order, so File2 standing before File1 still
// gives part1 and then part2. The stream subsections have to stay behind the Program1 header, as
// that is where they are searched for.
TEST(ConfigReader, SectionAndLineOrderDoNotChangeTheResult)
{
    // The same file with the Transport section last and every section's lines reversed.
    const char reordered[] = "Program1*\n"
                             "PCRPES = yes\n"
                             "PMTPID = 0x1e0\n"
                             "Audio1$\n"
                             "Descriptor1 = 05 04 41 43 2d 33\n"
                             "ATSCbuf = yes\n"
                             "PID = 0x1e2\n"
                             "File2 = part2.ac3\n"
                             "File1 = part1.ac3\n"
                             "Video1$\n"
                             "RAI = yes\n"
                             "PID = 0x1e1\n"
                             "File = in.m2v\n"
                             "Transport*\n"
                             "PSIPATrep = 8\n"
                             "Rate = 3750000\n"
                             "File = out.mpg\n";
    const Result usual = read(kSmallFile);
    const Result other = read(reordered);
    ASSERT_TRUE(usual.config && other.config);
    EXPECT_TRUE(other.messages.empty());
    // Comparing the dumps covers every field printed there, not just a chosen few.
    EXPECT_EQ(dump(*other.config), dump(*usual.config));
}

TEST(ConfigReader, ValueSyntaxes)
{
    // The check looks at the field after reading and the messages list is compared whole, so a
    // case with an empty list also states that nothing was reported.
    struct Case {
        const char* line;
        std::function<void(const TransportParams&)> check;
        std::vector<Message> messages;
    };
    // A value that cannot be read leaves the field at its default: "Rate = fast" keeps 0 and
    // "PATtsid = ten" keeps 1. Integers follow the C prefixes, so 0x10 is 16 and 010 is 8. Those
    // too large for an int are clamped to INT_MAX or INT_MIN without a message. Switches take yes
    // and no in any case, but not 1. Of two equal keys the first counts.
    const Case cases[] = {
        {"Rate = 1e6", [](const TransportParams& t) { EXPECT_EQ(t.Rate, 1000000.0); }, {}},
        {"Rate = fast",
         [](const TransportParams& t) { EXPECT_EQ(t.Rate, 0.0); },
         {badValue("Rate = fast")}},
        {"PATtsid = 0x10", [](const TransportParams& t) { EXPECT_EQ(t.PATtsid, 16); }, {}},
        {"PATtsid = 010", [](const TransportParams& t) { EXPECT_EQ(t.PATtsid, 8); }, {}},
        {"PATtsid = ten",
         [](const TransportParams& t) { EXPECT_EQ(t.PATtsid, 1); },
         {badValue("PATtsid = ten")}},
        {"  NITPID = 0x21 # video",
         [](const TransportParams& t) { EXPECT_EQ(t.NITPID, 0x21); },
         {}},
        {"SITperiod = 10000000000",
         [](const TransportParams& t) { EXPECT_EQ(t.SITperiod, INT_MAX); },
         {}},
        {"Leader = -10000000000",
         [](const TransportParams& t) { EXPECT_EQ(t.Leader, INT_MIN); },
         {}},
        {"PATvsn =",
         [](const TransportParams& t) { EXPECT_EQ(t.PATvsn, 0); },
         {badValue("PATvsn =")}},
        {"NoEmptyAF = YES", [](const TransportParams& t) { EXPECT_EQ(t.NoEmptyAF, 1); }, {}},
        {"NoEmptyAF = 1",
         [](const TransportParams& t) { EXPECT_EQ(t.NoEmptyAF, 0); },
         {badValue("NoEmptyAF = 1")}},
        {"SIT = no", [](const TransportParams& t) { EXPECT_EQ(t.SIT, 0); }, {}},
        {"DIT = yes", [](const TransportParams& t) { EXPECT_EQ(t.DIT, 1); }, {}},
        {"HDVModeHD2 = yes", [](const TransportParams& t) { EXPECT_EQ(t.HDVModeHD2, 1); }, {}},
        {"HDVModeHD3 = yes", [](const TransportParams& t) { EXPECT_EQ(t.HDVModeHD2, 0); }, {}},
        {"Duration = 1:00:00.00",
         [](const TransportParams& t) {
             EXPECT_EQ(t.Duration.set, 1);
             EXPECT_EQ(t.Duration.hours, 1);
             // A dot before the last field is remembered apart from the numbers, since 1:00:00.00
             // and 1:00:00:00 would otherwise read the same.
             EXPECT_EQ(t.Duration.dotSeparator, 1);
         },
         {}},
        {"Duration =", [](const TransportParams& t) { EXPECT_EQ(t.Duration.set, 0); }, {}},
        {"Duration = 1:2:3:4:5",
         [](const TransportParams& t) { EXPECT_EQ(t.Duration.set, 0); },
         {badValue("Duration = 1:2:3:4:5"),
          {1, 8, kError + "Bad duration format.  Should be hh:mm:ss:ff"}}},
        {"Duration = 99999999999:0:0:0",
         [](const TransportParams& t) { EXPECT_EQ(t.Duration.hours, INT_MAX); },
         {}},
        {"Rate = 5\nRate = 6", [](const TransportParams& t) { EXPECT_EQ(t.Rate, 5.0); }, {}},
        {"Rate2 = 5",
         [](const TransportParams& t) { EXPECT_EQ(t.Rate, 0.0); },
         {{1, 3, kError + "Unrecognized parameter seen in line:'Rate2=5'\n"}}},
        {"Bogus = 1\nRates = 2",  // only the first stranger is reported
         [](const TransportParams&) {},
         {{1, 3, kError + "Unrecognized parameter seen in line:'Bogus=1'\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = read(transportWith(c.line));
        ASSERT_TRUE(r.config);
        c.check(*r.config);
        // An unknown key is shown with its blanks removed, 'Rate2=5', whereas a bad value is shown
        // as written, 'Rate = fast'. A duration with too many fields draws both the general bad
        // value error and its own format error.
        EXPECT_EQ(r.messages, c.messages);
    }
    // 5000000000 does not fit in 32 bits. Unlike the int fields, FileSize must carry it unclamped.
    const Result big = read("Transport*\nFile = a\nFileSize = 5000000000\n");
    EXPECT_EQ(big.config->FileSize, 5000000000LL);
}

// Covers how the output list is put together from File, File1, File2 and so on, and an override
// list from the caller. Code 5 means that there is no output file, and code 6 that there are
// several without a FileSize.
TEST(ConfigReader, FileLists)
{
    struct Case {
        const char* name;
        const char* lines;
        // No value here becomes a null pointer for the reader, while an empty list is passed on as
        // an override without entries.
        std::optional<ByteStringList> override;
        const char* files;
        std::vector<int> codes;
    };
    // An override of k names takes the places of File1 to Filek, and the numbered keys go on from
    // there: {x.ts} over File1 and File2 gives x.ts and b.ts. A plain File key is replaced as a
    // whole. Two override names without a FileSize still raise code 6. An empty override changes
    // no names, but with no File key it suppresses code 5.
    const Case cases[] = {
        {"single", "File = a.ts", std::nullopt, "[<a.ts>]", {}},
        {"numbered without size",
         "File1 = a.ts\nFile2 = b.ts",
         std::nullopt,
         "[<a.ts><b.ts>]",
         {6}},
        {"File wins over File1", "File = a.ts\nFile1 = b.ts", std::nullopt, "[<a.ts>]", {}},
        {"numbers stop at the first gap",
         "File1 = a\nFile2 = b\nFile4 = d\nFileSize = 2048",
         std::nullopt,
         "[<a><b>]",
         {}},
        {"override replaces File1 to Filek",
         "File1 = a.ts\nFile2 = b.ts\nFileSize = 2048",
         ByteStringList{"x.ts"},
         "[<x.ts><b.ts>]",
         {}},
        {"override replaces File", "File = a.ts", ByteStringList{"x", "y"}, "[<x><y>]", {6}},
        {"empty override keeps File", "File = a.ts", ByteStringList{}, "[<a.ts>]", {}},
        {"empty override keeps the numbered list",
         "File1 = a\nFile2 = b\nFileSize=2048",
         ByteStringList{},
         "[<a><b>]",
         {}},
        {"override without any File key", "Rate = 0", ByteStringList{"x"}, "[<x>]", {}},
        {"override continued by File2",
         "File2 = b\nFileSize=2048",
         ByteStringList{"x"},
         "[<x><b>]",
         {}},
        {"empty override without File key", "Rate = 0", ByteStringList{}, "[]", {}},
        {"no file at all", "Rate = 0", std::nullopt, "[]", {5}},
        {"quoted and trailing blanks",
         "File = \"my out.ts\"  \t",
         std::nullopt,
         "[<my out.ts>]",
         {}},
        {"a hash is part of the name", "File = a.mpg # main", std::nullopt, "[<a.mpg # main>]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer refers to the list inside the case itself, which outlives the call.
        const Result r =
            read(std::string("Transport*\n") + c.lines + "\n", c.override ? &*c.override : nullptr);
        ASSERT_TRUE(r.config);
        EXPECT_EQ(list(r.config->outputFiles), c.files);
        EXPECT_EQ(codes(r.messages), c.codes);
    }
    // A long numbered list, in reverse order in the file.
    std::string many = "Transport*\nFileSize = 2048\n";
    // Counting down puts File5000 first in the text, so the right result can come only from the
    // numbers in the keys. It also shows that file lists go far beyond the 32 entries at which
    // descriptor lists end.
    for (int n = 5000; n >= 1; --n)
        many += "File" + std::to_string(n) + " = part" + std::to_string(n) + ".ts\n";
    const Result manyFiles = read(many);
    ASSERT_EQ(manyFiles.config->outputFiles.size(), 5000u);
    EXPECT_EQ(manyFiles.config->outputFiles[0], "part1.ts");
    EXPECT_EQ(manyFiles.config->outputFiles[4999], "part5000.ts");

    // The table above compares codes only; these two reads pin down the wording and the error flag
    // of codes 5 and 6.
    const Result none = read("Transport*\n");
    ASSERT_EQ(none.messages.size(), 1u);
    EXPECT_EQ(none.messages[0], (Message{1, 5, kError + "No output file specified"}));
    const Result unsized = read("Transport*\nFile1 = a\nFile2 = b\n");
    ASSERT_EQ(unsized.messages.size(), 1u);
    EXPECT_EQ(unsized.messages[0],
              (Message{1, 6, kError + "Multiple output files specified w/o a size"}));
}

// The stream sections follow the same override rules as the output files, but have messages of
// their own for a missing input.
TEST(ConfigReader, StreamFileListsAndOverrides)
{
    const std::string header = "Transport*\nFile = o\nProgram1*\n";
    const ByteStringList empty;
    const ByteStringList x{"x.m2v"};

    Result r = read(header + "Video1$\nPID = 0x30\n");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0],
              (Message{1, 14, kError + "No Video input file given for 1th program"}));

    // The same section as before, now with an empty override: the stream is created with no input
    // files and the error is gone.
    r = read(header + "Video1$\nPID = 0x30\n", nullptr, &empty);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(r.config->program->videos[0]->inputFiles.empty());

    r = read(header + "Audio1$\nPID = 0x30\n");
    ASSERT_EQ(r.messages.size(), 1u);
    // Code 19 also serves the warning about an illegal elementary stream PID. The error flag and
    // the text tell the two apart, so a test on this code has to compare the flag as well.
    EXPECT_EQ(r.messages[0],
              (Message{1, 19, kError + "No Audio input file given for 1th program"}));

    // Only the first stream read takes the override list, whichever slot it is in.
    r = read(header + "Video1$\nFile = a.m2v\nVideo2$\nFile = b.m2v\nAudio2$\nFile = c.ac3\n",
             nullptr, &x, &x);
    // Video1 is the first video read and takes the override, while Video2 keeps its own file.
    // Audio1 is absent, so Audio2 is the first audio read and takes the list although it sits in
    // the second slot.
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(list(r.config->program->videos[0]->inputFiles), "[<x.m2v>]");
    EXPECT_EQ(list(r.config->program->videos[1]->inputFiles), "[<b.m2v>]");
    EXPECT_FALSE(r.config->program->audios[0]);
    EXPECT_EQ(list(r.config->program->audios[1]->inputFiles), "[<x.m2v>]");
}

// Descriptors are numbered keys with hex bytes as values. The list starts at 1 and ends at the
// first number that is missing, empty or unreadable.
TEST(ConfigReader, DescriptorLists)
{
    // Builds Descriptor1 = 01 up to Descriptor33 = 03, one more than is accepted. The last digit
    // of the number is the value, so each line is a valid single byte and only the count can cause
    // a message.
    std::string thirtyThree;
    for (int n = 1; n <= 33; ++n)
        thirtyThree += "Descriptor" + std::to_string(n) + " = 0" + std::to_string(n % 10) + "\n";
    struct Case {
        const char* name;
        std::string lines;
        std::size_t count;
        std::string first;
        std::vector<Message> messages;
    };
    // Digits are taken in pairs from the left and a lone last digit becomes a byte of its own:
    // 0504414332d33 gives 05 04 41 43 32 d3 03. A descriptor with a bad digit is dropped whole, so
    // "02 0g" does not leave its 02 behind. Descriptor9x is accepted as a key, but without a
    // Descriptor1 no list begins.
    const Case cases[] = {
        {"pairs regardless of meaning",
         "Descriptor1 = 0504414332d33",
         1,
         std::string("\x05\x04\x41\x43\x32\xD3\x03"),
         {}},
        {"a 0x prefix is refused", "Descriptor1 = 0x05", 0, "", {badValue(" 0x05")}},
        {"a bad one ends the list",
         "Descriptor1 = 01\nDescriptor2 = 02 0g\nDescriptor3 = 03",
         1,
         "\x01",
         {badValue(" 02 0g")}},
        {"numbers stop at the first gap",
         "Descriptor1 = 01\nDescriptor2 = 02\nDescriptor4 = 04",
         2,
         "\x01",
         {}},
        {"an empty value ends the list",
         "Descriptor1 = 01\nDescriptor2 =  \nDescriptor3 = 03",
         1,
         "\x01",
         {}},
        {"at most 32", thirtyThree, 32, "\x01", {{1, 40, kError + "Too many descriptors"}}},
        {"a key accepted with anything after the number", "Descriptor9x = 01", 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = read("Transport*\nFile = o\nProgram1*\n" + c.lines + "\n");
        ASSERT_TRUE(r.config && r.config->program);
        const ByteStringList& d = r.config->program->descriptors;
        ASSERT_EQ(d.size(), c.count);
        // An expected empty list has no first element to look at.
        if (c.count > 0) {
            EXPECT_EQ(d[0], c.first);
        }
        EXPECT_EQ(r.messages, c.messages);
    }

    // The two SIT lists in the Transport section are counted separately, and each starts at 1.
    const Result sit =
        read(transportWith("SITtransDescr1 = 0a 0b\nSITsvcDescr1 = 48 01\nSITsvcDescr2 = 49"));
    ASSERT_EQ(sit.config->SITtransDescr.size(), 1u);
    EXPECT_EQ(sit.config->SITtransDescr[0], "\x0a\x0b");
    ASSERT_EQ(sit.config->SITsvcDescr.size(), 2u);
    EXPECT_EQ(sit.config->SITsvcDescr[1], "\x49");
    EXPECT_TRUE(sit.messages.empty());
}

// Shows which section a line belongs to and which sections are ignored. The streams of a program
// are the subsections between its header and the next header marked with a star.
TEST(ConfigReader, ProgramAndStreamStructure)
{
    const std::string head = "Transport*\nFile = o\n";
    {
        SCOPED_TRACE("defaults");
        const Result r =
            read(head + "Program1*\nVideo1$\nFile=v\nAudio1$\nFile=a\nAudio2$\nFile=b\n");
        const ProgramParams& p = *r.config->program;
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(p.ProgramNumber, 2);
        EXPECT_EQ(p.PMTPID, 0x20);
        EXPECT_EQ(p.PCRper, 90);
        // The default PID depends on the slot: 0x21 and 0x22 for the videos, 0x24 and 0x25 for the
        // audios.
        EXPECT_EQ(p.videos[0]->PID, 0x21);
        EXPECT_EQ(p.audios[0]->PID, 0x24);
        EXPECT_EQ(p.audios[1]->PID, 0x25);
    }
    {
        SCOPED_TRACE("Video2 without Video1");
        const Result r = read(head + "Program1*\nVideo2$\nFile = v\n");
        // The reader keeps a lone second video in its own slot, with that slot's default PID of
        // 0x22. Moving it to the first slot is what the writer does, as the round-trip tests show.
        EXPECT_FALSE(r.config->program->videos[0]);
        ASSERT_TRUE(r.config->program->videos[1]);
        EXPECT_EQ(r.config->program->videos[1]->PID, 0x22);
    }
    {
        SCOPED_TRACE("Video1 before Program1 is not found");
        // The search for streams begins at the Program1 header, so the earlier Video1 is neither
        // attached nor reported, and a program without streams is accepted here without a message.
        const Result r = read("Video1$\nFile = v\n" + head + "Program1*\nPMTPID = 0x40\n");
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(r.config->program->PMTPID, 0x40);
        EXPECT_FALSE(r.config->program->videos[0]);
    }
    {
        SCOPED_TRACE("Video1 after another section is not the program's");
        // Other* ends the program even though its name is unknown, which leaves Video1 outside.
        const Result r = read(head + "Program1*\nOther*\nVideo1$\nFile = v\n");
        EXPECT_FALSE(r.config->program->videos[0]);
    }
    {
        SCOPED_TRACE("program keys after a subsection belong to it");
        // Video1$ stays open until the next header, so PMTPID is checked against the video's keys,
        // reported as unknown there, and the program keeps its default of 0x20.
        const Result r = read(head + "Program1*\nVideo1$\nFile = v\nPMTPID = 0x40\n");
        EXPECT_EQ(r.config->program->PMTPID, 0x20);
        EXPECT_EQ(r.messages,
                  (std::vector<Message>{
                      {1, 3, kError + "Unrecognized parameter seen in line:'PMTPID=0x40'\n"}}));
    }
    {
        SCOPED_TRACE("third streams, second program");
        const Result r =
            read(head + "Program1*\nVideo1$\nFile = v\nVideo3$\nFile = w\nAudio3$\nFile = a\n"
                        "Audio1$\nFile = b\nProgram2*\nPMTPID = 0x50\n");
        // Surplus sections are errors but do not stop the reading: Video1 is kept, Audio1 is found
        // even behind Audio3, and the keys of Program2 do not touch the first program. The video
        // message comes first, then the audio one, then the one about programs.
        EXPECT_EQ(r.messages, (std::vector<Message>{{1, 36, kError + "Too many video subsections"},
                                                    {1, 37, kError + "Too many audio subsections"},
                                                    {1, 7, kError + "Too many program sections"}}));
        ASSERT_TRUE(r.config->program->videos[0]);
        ASSERT_TRUE(r.config->program->audios[0]);
        EXPECT_EQ(r.config->program->PMTPID, 0x20);
    }
    {
        SCOPED_TRACE("Program2 alone, Program3 and unknown sections are skipped");
        const Result r =
            read(head + "Program2*\nPMTPID = 0x50\nProgram3*\nBogus = 1\nExtra*\nWhat = 2\n");
        // Program2 is an error only beside a Program1; alone it is skipped like an unknown
        // section. The keys of skipped sections are not checked, so Bogus and What draw no
        // message.
        EXPECT_TRUE(r.messages.empty());
        EXPECT_FALSE(r.config->program);
    }
    {
        SCOPED_TRACE("the first of two headers is used");
        const Result r =
            read(head + "Rate = 200000\nTransport*\nRate = 300000\nBogus = 1\n"
                        "Program1*\nVideo1$\nFile = v\nPID = 0x40\nVideo1$\nPID = 0x50\n");
        // The second Transport section is ignored together with its unknown key, and it does not
        // hide the Program1 that follows. The second Video1 is likewise ignored, so the PID stays
        // 0x40.
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(r.config->Rate, 200000.0);
        EXPECT_EQ(r.config->program->videos[0]->PID, 0x40);
    }
    {
        SCOPED_TRACE("subsection names other than the four are skipped");
        const Result r = read(head + "Program1*\nSubtitle1$\nFile = s\nBogus = 1\n");
        EXPECT_TRUE(r.messages.empty());
    }
}

// Covers the keys of the stream sections and the checks that the reader itself makes on PIDs and
// on the two audio buffer switches.
TEST(ConfigReader, StreamKeysAndPidMessages)
{
    const std::string head = "Transport*\nFile = o\nProgram1*\n";
    {
        const Result r =
            read(head + "Video1$\nFile=v\nPESalign = YES\nPEScopyrt = 1\nInitDI=yes\nRate = 2e6\n"
                        "Delay = -300\nStreamDelay = 0x10\nQuadByte = yes\nRAI = no\nPESnau = 3\n"
                        "StreamType = 2\nPESid = 0xE1\n");
        const VideoParams& v = *r.config->program->videos[0];
        EXPECT_EQ(v.PESalign, 1);
        // The switch was given as 1 instead of yes, so it keeps its default and accounts for the
        // only message in this section.
        EXPECT_EQ(v.PEScopyrt, 0);
        EXPECT_EQ(v.InitDI, 1);
        EXPECT_EQ(v.Rate, 2e6);
        EXPECT_EQ(v.Delay, -300);
        EXPECT_EQ(v.StreamDelay, 16);
        EXPECT_EQ(v.QuadByte, 1);
        EXPECT_EQ(v.PESnau, 3);
        EXPECT_EQ(v.StreamType, 2);
        EXPECT_EQ(v.PESid, 0xE1);
        EXPECT_EQ(r.messages, (std::vector<Message>{badValue("PEScopyrt = 1")}));
    }
    struct Case {
        const char* lines;
        std::vector<Message> messages;
        int pid;
    };
    // A PID outside the legal range draws a warning, yet it is stored as written: 5 and 8191 are
    // warned about and 16 is accepted. The value -1 is an error instead, with one code for video
    // and another for audio. The last case sets no PID, so the default of 0x24 is expected.
    const Case cases[] = {
        {"Video1$\nFile = v\nPID = 8191",
         {{0, 19, kWarning + "Elementary stream PID = 0x1FFF, illegal value\n"}},
         8191},
        {"Audio2$\nFile = a\nPID = 5",
         {{0, 19, kWarning + "Elementary stream PID = 0x0005, illegal value\n"}},
         5},
        {"Video1$\nFile = v\nPID = -1",
         {{1, 32, kError + "Automatic PIDs limited to 3 videos"}},
         -1},
        {"Audio1$\nFile = a\nPID = -1",
         {{1, 33, kError + "Automatic PIDs limited to 12 audios"}},
         -1},
        {"Audio1$\nFile = a\nPID = 16", {}, 16},
        {"Audio1$\nFile = a\nATSCbuf = yes\nDVBbuf = yes",
         {{1, 31, kError + "Only one of ATSCbuf and DVBbuf allowed"}},
         0x24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const Result r = read(head + c.lines + "\n");
        const ProgramParams& p = *r.config->program;
        // Each case defines a single stream, which may be in the first video, the first audio or
        // the second audio slot. The first slot in use supplies the PID.
        const int pid = p.videos[0]   ? p.videos[0]->PID
                        : p.audios[0] ? p.audios[0]->PID
                                      : p.audios[1]->PID;
        EXPECT_EQ(pid, c.pid);
        EXPECT_EQ(r.messages, c.messages);
    }
    const Result audio = read(head + "Audio1$\nFile=a\nSkipFrames = 7\nDVBbuf = yes\nPESnau = 4\n");
    EXPECT_EQ(audio.config->program->audios[0]->SkipFrames, 7);
    EXPECT_EQ(audio.config->program->audios[0]->DVBbuf, 1);
    EXPECT_EQ(audio.config->program->audios[0]->PESnau, 4);
}

// A number followed by other characters still reads as far as it goes, as
// files rely on; the reader says which key and line hold the rest.
TEST(ConfigReader, CharactersAfterANumberAreNamed)
{
    // The warning quotes the line as written and gives its number, which counts from 1 at the
    // start of the text.
    const auto trailing = [](const std::string& key, unsigned line, const std::string& text) {
        return Message{0, 42,
                       kWarning + key + " in line " + std::to_string(line) +
                           ": characters after the number are ignored:'" + text + "'\n"};
    };
    struct Case {
        const char* lines;  // after "Transport*\nFile = o\nProgram1*\nVideo1$\nFile = v\n"
        int pid;
        double rate;
        std::vector<Message> messages;
    };
    // The five fixed lines before each case make its first line number 6 and its second number 7.
    // From 0x1g1 the reader keeps 0x1, which is then also warned about as an illegal PID. A hash
    // after the number begins a comment, with or without a blank before it, and blanks at the end
    // are not a rest. Octal 0418 stops before the 8 and gives 041, which is 33. "2.5e" has no
    // exponent digits, so it gives 2.5 and leaves the e.
    const Case cases[] = {
        {"PID = 0x1g1", 1, 0, {trailing("PID", 6, "PID = 0x1g1"), {0, 19, kWarning + "Elementary stream PID = 0x0001, illegal value\n"}}},
        {"PID = 0x1e1 # the video", 0x1e1, 0, {}},
        {"PID = 0x1e1\t ", 0x1e1, 0, {}},
        {"PID = 0x1e1#x", 0x1e1, 0, {}},
        {"PID = 481 0", 481, 0, {trailing("PID", 6, "PID = 481 0")}},
        // "08" is octal 0 followed by an 8.
        {"PID = 0418", 041, 0, {trailing("PID", 6, "PID = 0418")}},
        {"PID = 0x100\nRate = 3e6 bit/s", 0x100, 3e6, {trailing("Rate", 7, "Rate = 3e6 bit/s")}},
        {"PID = 0x100\nRate = 2.5e", 0x100, 2.5, {trailing("Rate", 7, "Rate = 2.5e")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const Result r = read(std::string("Transport*\nFile = o\nProgram1*\nVideo1$\nFile = v\n") + c.lines + "\n");
        ASSERT_TRUE(r.config);
        EXPECT_EQ(r.config->program->videos[0]->PID, c.pid);
        EXPECT_EQ(r.config->program->videos[0]->Rate, c.rate);
        EXPECT_EQ(r.messages, c.messages);
    }
    // FileSize is decimal: "0x10" is a 0 and a rest. Line numbers count
    // every line end, CR LF as one, and the empty lines too.
    const Result size = read("Transport*\r\n\r\nFile = o\r\nFileSize = 0x10\r\n");
    EXPECT_EQ(size.config->FileSize, 0);
    // The lines are the header, an empty one, File and then FileSize, which makes 4; counting CR
    // and LF separately would give 7.
    EXPECT_EQ(size.messages, (std::vector<Message>{trailing("FileSize", 4, "FileSize = 0x10")}));
}

// A PMTPID of 0 is reported as an error, but the value is still stored, as are the keys after it.
TEST(ConfigReader, ProgramKeysAndZeroPmtPid)
{
    const Result r =
        read("Transport*\nFile = o\nProgram1*\nProgramNumber = 0x10\nPMTPID = 0\nPMTvsn = 3\n"
             "PCRPID = 0x1fff\nPCRper = 40\nPCRPES = yes\n");
    const ProgramParams& p = *r.config->program;
    EXPECT_EQ(p.ProgramNumber, 16);
    EXPECT_EQ(p.PMTPID, 0);
    EXPECT_EQ(p.PMTvsn, 3);
    EXPECT_EQ(p.PCRPID, 8191);
    EXPECT_EQ(p.PCRper, 40);
    EXPECT_EQ(p.PCRPES, 1);
    EXPECT_EQ(r.messages, (std::vector<Message>{{1, 15, kError + "PMTPID must not be 0\n"}}));
}

TEST(ConfigReader, MessagesComeInKeyTableOrder)
{
    // Lines written in the reverse of the reading order.
    const Result r =
        read("Transport*\nFile1 = a\nFile2 = b\nAUXApid = q\nPATvsn = x\nDuration = 1h\n"
             "Rate = y\nNITPID = z\nFileSize = big\nStrange = 1\n");
    // Unknown keys are reported before any value is read. The values then follow in the reader's
    // own order, whatever the order of the lines. The unreadable FileSize leaves no size, which is
    // why the two output files raise code 6 right after it.
    EXPECT_EQ(r.messages, (std::vector<Message>{
                              {1, 3, kError + "Unrecognized parameter seen in line:'Strange=1'\n"},
                              badValue("FileSize = big"),
                              {1, 6, kError + "Multiple output files specified w/o a size"},
                              badValue("NITPID = z"),
                              badValue("Rate = y"),
                              badValue("Duration = 1h"),
                              {1, 8, kError + "Bad duration format.  Should be hh:mm:ss:ff"},
                              badValue("PATvsn = x"),
                              badValue("AUXApid = q"),
                          }));
}

// Comment text is collected for each section, so that the writer can put it back under the same
// header.
TEST(ConfigReader, Comments)
{
    const Result r = read("# heading, dropped\n"
                          "Transport*\n# one\nFile = o\n  ab # c\n"
                          "Skipped*\n# dropped too\n"
                          "Program1*\n#p\nVideo1$\n#  first note\nFile = v\n#\n"
                          "Audio1$\nFile = a\n");
    ASSERT_TRUE(r.config && r.config->program);
    // One hash is removed and the rest of the line kept with its blanks: "# one" gives " one", and
    // the line "  ab # c", which is no key, gives "  ab  c". Text before the first header or under
    // an unknown section is not kept, so "heading" and "dropped too" are missing here.
    EXPECT_EQ(r.config->comments, " one\n  ab  c\n");
    EXPECT_EQ(r.config->program->comments, "p\n");
    // The line with nothing but a hash remains as an empty comment line, hence the second line
    // feed.
    EXPECT_EQ(r.config->program->videos[0]->comments, "  first note\n\n");
    EXPECT_EQ(r.config->program->audios[0]->comments, "");
}

TEST(ConfigReader, NoTransportSection)
{
    // A name with the subsection mark $ or with no mark at all is not a Transport header. Without
    // one the reader returns null and gives a single error, and it does not go on to check the
    // other sections.
    const char* const files[] = {"", "Program1*\nVideo1$\nFile = v\n", "Transport$\nFile = o\n",
                                 "Transport\nFile = o\n"};
    for (const char* f : files) {
        SCOPED_TRACE(f);
        const Result r = read(f);
        EXPECT_FALSE(r.config);
        EXPECT_EQ(r.messages, (std::vector<Message>{{1, 2, kError + "No Transport section seen"}}));
    }
}

TEST(ConfigReader, OverLongLineEndsTheFileWithAWarning)
{
    const Message cut{
        0, 41, kWarning + "Line longer than 510 characters; the rest of the file is ignored\n"};
    const std::string program = "Program1*\nPMTPID = 0x40\n";
    // Two characters and 508 more make 510, the longest line accepted; the line end is not
    // counted.
    const std::string fits = "# " + std::string(508, 'x') + "\n";
    // "Rate = 2" has 8 characters, and 503 zeros bring it to 511, one too many.
    const std::string tooLong = "Rate = 2" + std::string(503, '0') + "\n";  // 511 characters

    Result r = read("Transport*\nFile = o\n" + fits + program);
    EXPECT_TRUE(r.messages.empty());
    ASSERT_TRUE(r.config->program);

    r = read("Transport*\nFile = o\n" + tooLong + program + tooLong);
    // There are two over-long lines but only one warning, because reading ends at the first. That
    // line is itself dropped, so Rate stays 0, and the program behind it is never seen.
    EXPECT_EQ(r.messages, (std::vector<Message>{cut}));
    EXPECT_EQ(r.config->Rate, 0.0);
    EXPECT_FALSE(r.config->program);

    // A descriptor of 10 000 characters.
    r = read("Transport*\nFile = o\nSITtransDescr1 = " + std::string(10000, '5') +
             "\nRate = 200000\n");
    EXPECT_EQ(r.messages, (std::vector<Message>{cut}));
    // The long descriptor is dropped as a whole and not cut to the bytes that would fit, and the
    // Rate line after it is ignored too.
    EXPECT_TRUE(r.config->SITtransDescr.empty());
    EXPECT_EQ(r.config->Rate, 0.0);

    // With the over-long line at the very start nothing is left to read, so the warning is
    // followed by the error for a missing Transport section.
    r = read(tooLong + "Transport*\nFile = o\n");
    EXPECT_FALSE(r.config);
    EXPECT_EQ(codes(r.messages), (std::vector<int>{-41, 2}));
}

TEST(ConfigReader, GarbageNeverCrashes)
{
    // Since 37 is odd, b * 37 takes all 256 byte values once in each round, and the round number
    // shifts where they start. The 40 rounds make 10240 bytes, the same on every run, so a failure
    // can be repeated.
    std::string garbage;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b)
            garbage += static_cast<char>((b * 37 + round * 11) & 0xFF);
    Result r = read(garbage);
    EXPECT_FALSE(r.config);

    // Every byte value inside the lines of a valid file.
    std::string lines = "Transport*\nFile = o\n";
    for (int b = 0; b < 256; ++b) {
        // A line end inside a line would split it, and the key and value under test would no
        // longer stand together.
        if (b == '\n' || b == '\r')
            continue;
        const char c = static_cast<char>(b);
        lines += std::string("Rate") + c + "= 1\nPID = 0x1" + c + "\nDuration = 1:0" + c + "\n";
    }
    lines += "Program1*\nDescriptor1 = 0";
    // The NUL is added as a single character, because appending a string literal stops at its
    // first NUL.
    lines += '\0';
    lines += "5\nVideo1$\nFile = v\0w\n";
    r = read(lines);
    ASSERT_TRUE(r.config && r.config->program);
    // The NUL is not a hex digit, so the value of Descriptor1 cannot be read and the list ends
    // before its first entry.
    EXPECT_TRUE(r.config->program->descriptors.empty());
    EXPECT_EQ(r.config->program->videos[0]->inputFiles[0],
              "v");  // the literal above stops at its NUL

    // The explicit length of 22 counts the NUL and the last line feed; without it the string would
    // end after "File = a". The file name must keep its NUL, as lengths and not terminators decide
    // where a value ends.
    const std::string withNul("Transport*\nFile = a\0b\n", 22);
    r = read(withNul);
    EXPECT_EQ(r.config->outputFiles[0], std::string("a\0b", 3));
}

// The reader clamps numbers that are too large and says nothing about it. This shows that the
// clamped values lie outside the limits of validateConfig, so such a file is still refused in the
// end.
TEST(ConfigReader, SaturatedValuesAreRefusedByValidation)
{
    const Result r =
        read(transportWith("SITperiod = 10000000000\nDuration = 99999999999:00:00:00"));
    ASSERT_TRUE(r.config);
    EXPECT_TRUE(r.messages.empty());
    // A list of its own keeps the validation messages apart from those of the reader, which must
    // be empty.
    std::vector<Message> checks;
    validateConfig(r.config.get(), captureSink, &checks, false);
    EXPECT_EQ(checks,
              (std::vector<Message>{
                  {1, 306,
                   "Configuration parameter out of bounds:\nSITperiod was 2147483647, must be "
                   "[0, 2000000000]"},
                  {1, 322,
                   "Configuration parameter out of bounds:\nDuration was outside of valid "
                   "range (0-24 hours)"}}));
}

// Reading through a FILE must give what reading the same text from memory gives, whether the
// stream can seek or not.
TEST(ConfigReader, EveryKindOfFileGivesTheSameResult)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("small.cfg");
    testsupport::writeFile(path, kSmallFile);
    const std::string expected = dump(*read(kSmallFile).config);

    // One list collects the messages of the next three reads and is checked once after the pipe,
    // so a message from any of them fails the test.
    std::vector<Message> messages;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    auto fromFile = readConfig(f, nullptr, nullptr, nullptr, &messages, captureSink);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(dump(*fromFile), expected);
    // Read again from where the first read left the file: seekable files are read from their start.
    auto again = readConfig(f, nullptr, nullptr, nullptr, &messages, captureSink);
    ASSERT_TRUE(again);
    EXPECT_EQ(dump(*again), expected);
    std::fclose(f);

    // A pipe cannot be set back to its start, so here the reader has to take the data from where
    // the stream stands. The path is quoted because popen hands the command to a shell.
    FILE* pipe = popen(("cat " + testsupport::shellQuote(path)).c_str(), "r");
    ASSERT_TRUE(pipe);
    auto fromPipe = readConfig(pipe, nullptr, nullptr, nullptr, &messages, captureSink);
    pclose(pipe);
    ASSERT_TRUE(fromPipe);
    EXPECT_EQ(dump(*fromPipe), expected);
    EXPECT_TRUE(messages.empty());

    // A long file, read in several chunks.
    std::string big = "Transport*\nFile = o\n";
    // The filler lines stay well below the limit of 510 characters. Rate is the last line, so it
    // is found only if the reading goes on to the end of the file.
    while (big.size() < 300000)
        big += "# a comment line that fills the file\n";
    big += "Rate = 300000\n";
    testsupport::writeFile(path, big);
    f = std::fopen(path.c_str(), "rb");
    auto fromBig = readConfig(f, nullptr, nullptr, nullptr, &messages, captureSink);
    std::fclose(f);
    EXPECT_EQ(fromBig->Rate, 300000.0);
}

// A file saved with a UTF-8 byte-order mark gives the records and the listing
// of the same file without one, from text and from a file alike.
TEST(ConfigReader, ByteOrderMarkReadsLikeNone)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Prints the configuration into memory with listConfig, so that the listing can be compared as
    // well as the fields.
    const auto listing = [](const TransportParams& t) {
        char* buffer = nullptr;
        std::size_t size = 0;
        FILE* mem = open_memstream(&buffer, &size);
        listConfig(t, mem);
        // open_memstream guarantees the buffer and the size only after a flush or a close, so the
        // stream is closed before they are used. The buffer then belongs to the caller, who has to
        // free it.
        std::fclose(mem);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    };
    const Result plain = read(kSmallFile);
    ASSERT_TRUE(plain.config);

    const Result marked = read(bom + kSmallFile);
    ASSERT_TRUE(marked.config);
    EXPECT_TRUE(marked.messages.empty());
    EXPECT_EQ(dump(*marked.config), dump(*plain.config));
    EXPECT_EQ(listing(*marked.config), listing(*plain.config));

    testsupport::TempDir dir;
    const std::string path = dir.file("bom.cfg");
    testsupport::writeFile(path, bom + kSmallFile);
    std::vector<Message> messages;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    auto fromFile = readConfig(f, nullptr, nullptr, nullptr, &messages, captureSink);
    std::fclose(f);
    ASSERT_TRUE(fromFile);
    EXPECT_TRUE(messages.empty());
    // The path through a FILE is compared with the plain text read from memory, so both ways of
    // reading have to drop the mark.
    EXPECT_EQ(dump(*fromFile), dump(*plain.config));

    // The mark is not part of the first line: a 510-character line after it still fits.
    const std::string longest = "# " + std::string(508, 'x') + "\n";
    // The mark takes three bytes, so the first line is 513 bytes in the file. Counted with the
    // mark it would pass 510, and the Transport section after it would be lost.
    testsupport::writeFile(path, bom + longest + "Transport*\nFile = o\nRate = 1000000\n");
    f = std::fopen(path.c_str(), "rb");
    auto fromLong = readConfig(f, nullptr, nullptr, nullptr, &messages, captureSink);
    std::fclose(f);
    ASSERT_TRUE(fromLong);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(fromLong->Rate, 1000000.0);

    // Only a mark at the very start is one.
    const Result inside = read("Transport*\n" + bom + "Rate = 1000000\n");
    ASSERT_TRUE(inside.config);
    // Here the mark stays part of its line, so the key is not Rate and the field keeps its default
    // of 0.
    EXPECT_EQ(inside.config->Rate, 0.0);
}

TEST(ConfigReader, UnreadableInput)
{
    std::vector<Message> messages;
    // A null stream is answered like a text without a Transport section: error 2 and no
    // configuration.
    EXPECT_FALSE(readConfig(nullptr, nullptr, nullptr, nullptr, &messages, captureSink));
    EXPECT_EQ(codes(messages), (std::vector<int>{2}));

    // A directory opens but cannot be read.
    testsupport::TempDir dir;
    messages.clear();
    FILE* d = std::fopen(dir.path().c_str(), "r");
    // Linux opens a directory for reading and fails only at the read itself. Where fopen refuses
    // the directory, there is nothing to test.
    if (d) {
        EXPECT_FALSE(readConfig(d, nullptr, nullptr, nullptr, &messages, captureSink));
        EXPECT_EQ(codes(messages), (std::vector<int>{2}));
        std::fclose(d);
    }

    // An endless stream without line ends: reading stops at the over-long line.
    messages.clear();
    // The line limit is what ends this read, since the device never reports an end of file. The
    // over-long line gives the warning, and the empty rest gives error 2.
    FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(readConfig(zero, nullptr, nullptr, nullptr, &messages, captureSink));
    std::fclose(zero);
    EXPECT_EQ(codes(messages), (std::vector<int>{-41, 2}));

    // Without a sink the reader stays silent.
    EXPECT_TRUE(
        readConfigText("Transport*\nRate = x\n", nullptr, nullptr, nullptr, nullptr, nullptr));
}

// A rich configuration written and read back gives the same records, apart
// from what the file cannot carry: comments move under their header, a lone
// second stream moves to the first slot, DITtransition becomes 1.
TEST(ConfigReader, RoundTripThroughTheWriter)
{
    // The defaults must bring a program with a first video and a first audio, because the test
    // writes through those pointers without creating them.
    auto t = applyConfigDefaults(ConfigType::CableLabs);
    t->PATvsn = 3;
    t->Duration = TimeCode{1, 1, 0, 1, 30, 12};
    t->PSIPMTrep = 2.5;
    t->Leader = 9000;
    t->PATtsid = 0x1234;
    t->NITPID = 16;
    t->DIT = 1;
    // The file holds this field as a switch, so only 0 and 1 survive; another test shows that 5
    // comes back as 1.
    t->DITtransition = 1;
    t->SIT = 1;
    t->SITperiod = 500;
    t->SITversion = 4;
    t->SITtransDescr = {"\x63\x02\x12\x34"};
    t->SITserviceID = 7;
    t->SITrunningStatus = 4;
    // Written as pairs with blanks, 200 bytes would take 599 characters, more than the reader
    // accepts in a line. Without the blanks they take 400, which fits together with the key.
    t->SITsvcDescr = {"\x48\x01\x01",
                      std::string(200, '\xAB')};  // the second takes the compact form
    t->HDVModeHD2 = 1;
    t->HDVDropFrame = 1;
    t->AUXVpid = 0x811;
    t->AUXApid = 0x812;
    // Besides needing more than 32 bits, the size keeps the three output files from raising code 6
    // when the text is read back.
    t->FileSize = 5000000000LL;
    // The names hold a percent sign, a blank and a NUL, none of which may be changed on the way.
    // The length of 10 counts the NUL, which would otherwise end the name after "nul".
    t->outputFiles = {"out_%i.ts", "second file.ts", std::string("nul\0inside", 10)};
    t->comments = "first\nsecond\n";
    ProgramParams& p = *t->program;
    p.PCRPID = 0x1E1;
    p.PMTvsn = 9;
    p.ProgramNumber = 0x30;
    p.PCRper = 40;
    // The explicit lengths keep the zero bytes inside and at the end of the descriptors.
    p.descriptors = {std::string("\x09\x04\x01\x00\xE1\x00", 6), std::string("\x05\x00", 2)};
    // The 700 characters are more than one line may hold, which forces the writer to split the
    // comment.
    p.comments = " program note\n" + std::string(700, 'c') + "\n";
    VideoParams& v = *p.videos[0];
    v.InitDI = 1;
    v.PEScopyrt = 1;
    v.PESnau = 2;
    v.StreamType = 2;
    v.PESid = 0xE1;
    // The writer keeps three decimals, so .125 comes back unchanged; it is also exact in binary,
    // which lets the dumps agree to the last digit.
    v.Rate = 15000000.125;
    v.Delay = -900;
    v.StreamDelay = 4500;
    v.inputFiles = {"a.m2v", "b.m2v"};
    v.descriptors = {"\x02\x03\x1A\x48\x5F"};
    v.comments = "video\n";
    AudioParams& a = *p.audios[0];
    a.InitDI = 1;
    a.PESalign = 1;
    a.RAI = 1;
    a.PESnau = 3;
    a.StreamType = 0x81;
    a.PESid = 0xBD;
    a.Delay = 100;
    a.StreamDelay = 200;
    a.SkipFrames = 2;
    a.inputFiles = {"main.ac3"};
    // A lone second audio, with values out of range that still must survive.
    p.audios[1] = std::make_unique<AudioParams>();
    // The reader takes PID -5 with the illegal value warning, while -1 would be an error. INT_MIN
    // is the lowest Delay an int can hold and must come back without loss of its sign or value.
    AudioParams& lone = *p.audios[1];
    lone.PID = -5;
    lone.DVBbuf = 1;
    lone.PESnau = 0;
    lone.Delay = INT_MIN;
    lone.inputFiles = {"second.mp2"};
    lone.comments = "no final line feed";

    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* mem = open_memstream(&buffer, &size);
    ASSERT_TRUE(writeConfig(*t, mem));
    // The close completes the buffer and its size, so the text is copied only after it.
    std::fclose(mem);
    // The size is passed along because the text contains the NUL of the third output name.
    const std::string written(buffer, size);
    std::free(buffer);

    const Result back = read(written);
    ASSERT_TRUE(back.config);
    // The lone audio keeps its illegal PID, with the reader's warning.
    EXPECT_EQ(codes(back.messages), (std::vector<int>{-19}));

    // What the file changes: the comment split at 509 characters, the last line feed.
    p.comments = " program note\n" + std::string(509, 'c') + "\n" + std::string(191, 'c') + "\n";
    lone.comments += "\n";
    // The expected side is the configuration that was written, corrected only for the two changes
    // above, so any other difference fails here.
    EXPECT_EQ(dump(*back.config), dump(*t));

    // Written again, the file is the same.
    buffer = nullptr;
    mem = open_memstream(&buffer, &size);
    ASSERT_TRUE(writeConfig(*back.config, mem));
    std::fclose(mem);
    // After one trip the values are in the form the file can hold, so a second writing must repeat
    // the text byte for byte, including the split comment.
    EXPECT_EQ(std::string(buffer, size), written);
    std::free(buffer);
}

// Covers the values that do not come back as they were set: a lone second stream, a switch above 1
// and a rate with more than three decimals.
TEST(ConfigReader, RoundTripMovesStreamsAndNormalisesValues)
{
    auto t = applyConfigDefaults(ConfigType::Standard);
    t->outputFiles = {"o.ts"};
    t->DITtransition = 5;
    t->Rate = 1234567.891234;
    ProgramParams& p = *t->program;
    // Only the second video is created. The test relies on these defaults having a program but no
    // first video, since otherwise the stream would not move to the first slot.
    p.videos[1] = std::make_unique<VideoParams>();
    p.videos[1]->PID = 0x40;
    p.videos[1]->inputFiles = {"v.m2v"};

    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* mem = open_memstream(&buffer, &size);
    ASSERT_TRUE(writeConfig(*t, mem));
    std::fclose(mem);
    const Result back = read(std::string(buffer, size));
    std::free(buffer);
    ASSERT_TRUE(back.config && back.config->program);
    EXPECT_TRUE(back.messages.empty());
    EXPECT_EQ(back.config->DITtransition, 1);
    // 1234567.891234 is written with three decimals, so the rest is gone after reading. Both sides
    // are read from the same decimal digits, which makes the exact comparison valid.
    EXPECT_EQ(back.config->Rate, 1234567.891);
    ASSERT_TRUE(back.config->program->videos[0]);
    EXPECT_FALSE(back.config->program->videos[1]);
    // The PID 0x40 shows that the stream in the first slot is the one set in the second, and not a
    // new one with the slot's default of 0x21.
    EXPECT_EQ(back.config->program->videos[0]->PID, 0x40);
}
