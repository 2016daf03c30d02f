// The configuration writer and the console listing, byte for byte, and the
// lines the writer refuses or reshapes so that the reader can read them.
#include "config/config_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "tests/support/config_messages.h"

namespace {

using Message = testsupport::ConfigMessage;
// Every call that passes this sink also passes the address of a std::vector<Message> as its
// context. writeConfig takes the sink first and the vector second, while readConfigText takes them
// the other way round.
constexpr ConfigSink captureSink = testsupport::captureConfigMessage;

// Collects what a function prints on a FILE.
class Capture {
public:
    Capture() : file_(open_memstream(&buffer_, &size_)) {}
    // The stream has to be closed before the buffer is freed, because fclose still flushes into
    // that buffer. Freeing it is the caller's job under open_memstream, and free accepts the null
    // pointer left by a failed open.
    ~Capture()
    {
        if (file_)
            std::fclose(file_);
        std::free(buffer_);
    }
    // A copy would close the same stream and free the same buffer a second time, and the stream
    // would go on updating the members of the first object. Deleting the copy operations also
    // leaves the class without a move.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* file() { return file_; }
    std::string text()
    {
        // buffer_ and size_ are current only after a flush, and further output may move the
        // buffer, so the text is copied out at once. Building the string from the size keeps zero
        // bytes.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    // Both members have to be declared before file_: members are initialised in declaration order,
    // so their initialisers run first and cannot overwrite what open_memstream stores through the
    // two addresses.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Everything one writeConfig call produces, so that a test can check the return value, the output
// and the messages against each other.
struct Written {
    bool ok;
    std::string text;
    std::vector<Message> messages;
};

Written write(const TransportParams& t)
{
    Capture c;
    Written w;
    w.ok = writeConfig(t, c.file(), captureSink, &w.messages);
    // Read whatever ok says, so the refusal tests can prove that a failed call left no partial
    // output.
    w.text = c.text();
    return w;
}

std::string listing(const TransportParams& t)
{
    Capture c;
    listConfig(t, c.file());
    return c.text();
}

// The CableLabs preset with file names filled in. The preset itself supplies the program, one
// video and one audio, which is why videos[0] and audios[0] are used without a check.
std::unique_ptr<TransportParams> cableLabs()
{
    auto t = applyConfigDefaults(ConfigType::CableLabs);
    t->outputFiles = {"out.ts"};
    t->program->videos[0]->inputFiles = {"v.m2v"};
    t->program->audios[0]->inputFiles = {"a.ac3"};
    return t;
}

// Every transport key away from its default.
std::unique_ptr<TransportParams> fullTransport()
{
    auto t = newTransportParams();
    // The line break inside the comment makes the writer emit two lines, each with its own # in
    // front.
    t->comments = "first\nsecond";
    t->outputFiles = {"o.ts"};
    // The second member picks the separator before the last number: 1 here gives 0:1:30.12, while
    // 0 in fullProgram gives 1:2:3:4.
    t->Duration = TimeCode{1, 1, 0, 1, 30, 12};
    t->Rate = 5.5;
    t->PATtsid = 0x1234;
    t->PATvsn = 5;
    t->PSIPATrep = 8;
    t->PSIPMTrep = 2.5;
    t->Leader = 9000;
    t->FileSize = 1000000;
    t->NoEmptyAF = 1;
    t->NITPID = 16;
    t->DIT = 1;
    t->DITtransition = 1;
    t->SIT = 1;
    t->SITperiod = 500;
    t->SITversion = 3;
    t->SITtransDescr = {"\x63\x02\x12\x34"};
    t->SITserviceID = 7;
    t->SITrunningStatus = 4;
    // The empty middle entry separates the two outputs. The writer skips it and numbers the others
    // 1 and 2, while the listing stops there and shows 48 01 FF alone.
    t->SITsvcDescr = {"\x48\x01\xFF", "", "\x49"};
    t->HDVModeHD2 = 1;
    t->HDVDropFrame = 1;
    t->AUXApid = 0x812;
    t->AUXVpid = 0x811;
    return t;
}

// A program with every key away from its default, two videos (the first
// with everything set) and two audios.
std::unique_ptr<TransportParams> fullProgram()
{
    auto t = newTransportParams();
    t->outputFiles = {"o.ts"};
    t->Duration = TimeCode{1, 0, 1, 2, 3, 4};
    t->HDVModeHD2 = 1;
    // The returned pointer refers to the program that t now holds, so what is set through p, and
    // through the streams added to p, is what the writer and the listing see in t.
    ProgramParams& p = *newProgramParams(*t);
    p.comments = "p\n";
    p.ProgramNumber = 0x30;
    p.PMTPID = 0x1E0;
    p.PMTvsn = 9;
    p.PCRper = 40;
    p.PCRPES = 1;
    p.PCRPID = 0x1E1;
    p.descriptors = {"\x05\x04\x41\x43\x2D\x33"};
    VideoParams& v = *addVideoParams(p);
    v.comments = "v";
    v.inputFiles = {"a.m2v", "b.m2v"};
    v.descriptors = {"\x02\x03\x1A\x48\x5F"};
    v.PID = 0x1E1;
    v.StreamType = 2;
    // The fraction .125 is exact in binary, so neither format rounds it: the configuration shows
    // 15000000.125 with three decimals and the listing 15000000.125000 with six.
    v.Rate = 15000000.125;
    v.InitDI = 1;
    v.PESalign = 1;
    v.PEScopyrt = 1;
    v.RAI = 1;
    v.PESnau = 2;
    v.PESid = 0xE1;
    v.Delay = -900;
    v.StreamDelay = 4500;
    v.QuadByte = 1;
    // The second video stays sparse on purpose. It has a Delay without a Rate and no input file,
    // so the listing prints Delay on its own and File = (none), and the writer leaves the File key
    // out.
    VideoParams& v2 = *addVideoParams(p);
    v2.PID = 0x1E3;
    v2.PESid = 0xE2;
    v2.Delay = 5;
    AudioParams& a = *addAudioParams(p);
    a.inputFiles = {"main.ac3"};
    // The explicit lengths matter for the second descriptor, which ends in a zero byte. Built from
    // a plain literal, it would stop at that zero and hold 5 bytes instead of 6.
    a.descriptors = {std::string("\x05\x04\x41\x43\x2D\x33", 6),
                     std::string("\x0A\x04\x65\x6E\x67\x00", 6)};
    a.PID = 0x1E2;
    a.StreamType = 0x81;
    a.InitDI = 1;
    a.PESalign = 1;
    a.PEScopyrt = 1;
    a.RAI = 1;
    a.PESnau = 3;
    a.PESid = 0xBD;
    a.Delay = 100;
    a.StreamDelay = 200;
    // With both buffer flags set the writer emits both keys, but the listing names ATSC alone. The
    // DVB line of the listing is reached through a2, where ATSCbuf is 0.
    a.ATSCbuf = 1;
    a.DVBbuf = 1;
    a.SkipFrames = 2;
    AudioParams& a2 = *addAudioParams(p);
    // A negative PID shows how the two outputs differ: the writer keeps the sign and gives -0x5,
    // while the listing prints the 32-bit pattern 0xFFFFFFFB.
    a2.PID = -5;
    a2.StreamType = 3;
    a2.PESid = 0xC0;
    a2.ATSCbuf = 0;
    a2.DVBbuf = 1;
    a2.inputFiles = {"x.mp2"};
    return t;
}

// The two PAT lines of the listing when repetition rates, stream ID and version are left at their
// defaults. The CableLabs and fullTransport listings spell the lines out because they change some
// of these values.
const char kPatLines[] = "  PAT repetition rate = 10.000000, PMT repetition rate = 10.000000\n"
                         "  PAT transport stream ID = 0x0001, version number = 0\n";

}  // namespace

TEST(ConfigWriter, StandardAndSmallConfigurations)
{
    auto standard = applyConfigDefaults(ConfigType::Standard);
    standard->outputFiles = {"out.mpg"};
    Written w = write(*standard);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.text,
              "Transport*\nFile = out.mpg\n\nProgram1*\nProgramNumber = 0x2\nPMTPID = 0x20\n");

    // Two names turn the key File into File1 and File2; a single name, as above, gets no number.
    auto split = newTransportParams();
    split->outputFiles = {"a.ts", "b.ts"};
    split->FileSize = 1000000;
    split->Duration = TimeCode{1, 1, 0, 1, 30, 12};
    w = write(*split);
    EXPECT_EQ(w.text,
              "Transport*\nFile1 = a.ts\nFile2 = b.ts\nDuration = 0:1:30.12\nFileSize = 1000000\n");

    // Nothing to write for an empty list; a zero PMTPID and a default audio write no line.
    auto bare = newTransportParams();
    ProgramParams* p = newProgramParams(*bare);
    p->PMTPID = 0;
    addAudioParams(*p)->PID = 0;
    w = write(*bare);
    EXPECT_EQ(w.text, "Transport*\n\nProgram1*\nProgramNumber = 0x2\n\nAudio1$\n");
    EXPECT_TRUE(w.messages.empty());
}

TEST(ConfigWriter, CableLabsConfiguration)
{
    const Written w = write(*cableLabs());
    EXPECT_TRUE(w.ok);
    // Values equal to a stream's default are left out. The listing of this same setup shows
    // stream_id 0xE0 and one access unit per PES for the video, yet neither PESid nor PESnau
    // appears here.
    EXPECT_EQ(w.text, "Transport*\n"
                      "File = out.ts\n"
                      "Rate = 3750000.000\n"
                      "PSIPATrep = 8.000\n"
                      "PSIPMTrep = 8.000\n"
                      "NoEmptyAF = yes\n"
                      "\n"
                      "Program1*\n"
                      "ProgramNumber = 0x2\n"
                      "PMTPID = 0x1e0\n"
                      "PCRPES = yes\n"
                      "\n"
                      "Video1$\n"
                      "File = v.m2v\n"
                      "PID = 0x1e1\n"
                      "PESalign = yes\n"
                      "RAI = yes\n"
                      "QuadByte = yes\n"
                      "\n"
                      "Audio1$\n"
                      "File = a.ac3\n"
                      "Descriptor1 = 05 04 41 43 2d 33\n"
                      "Descriptor2 = 0a 04 65 6e 67 00\n"
                      "PID = 0x1e2\n"
                      "ATSCbuf = yes\n");
}

TEST(ConfigWriter, EveryTransportKey)
{
    const Written w = write(*fullTransport());
    EXPECT_TRUE(w.ok);
    // The whole text is compared, so key order and number format are fixed too. PATtsid and PATvsn
    // are plain hex, NITPID and the SIT numbers are decimal, and the AUX PIDs are hex padded to
    // four digits.
    EXPECT_EQ(w.text,
              "Transport*\n"
              "#first\n"
              "#second\n"
              "File = o.ts\n"
              "Duration = 0:1:30.12\n"
              "Rate = 5.500\n"
              "PATtsid = 0x1234\n"
              "PATvsn = 0x5\n"
              "PSIPATrep = 8.000\n"
              "PSIPMTrep = 2.500\n"
              "Leader = 9000\n"
              "FileSize = 1000000\n"
              "NoEmptyAF = yes\n"
              "NITPID = 16\n"
              "DIT = yes\n"
              "DITtransition = 1\n"
              "SIT = yes\n"
              "SITperiod = 500\n"
              "SITversion = 3\n"
              "SITtransDescr1 = 63 02 12 34\n"
              "SITserviceID = 7\n"
              "SITrunningstatus = 4\n"
              "SITsvcDescr1 = 48 01 ff\n"  // the empty descriptor is skipped and not counted
              "SITsvcDescr2 = 49\n"
              "HDVModeHD2 = yes\n"
              "HDVDropFrame = yes\n"
              "AUXApid = 0x0812\n"
              "AUXVpid = 0x0811\n");
}

TEST(ConfigWriter, EveryProgramAndStreamKey)
{
    auto t = fullProgram();
    // With the first video slot empty, the second video is written as Video1.
    t->program->videos[0].reset();
    const Written w = write(*t);
    EXPECT_TRUE(w.ok);
    // The program comment was set as "p" followed by a line break, and that final break adds no
    // empty # line. PCRper and the delays are decimal, whereas PIDs, stream types and PES ids are
    // hex.
    EXPECT_EQ(w.text,
              "Transport*\n"
              "File = o.ts\n"
              "Duration = 1:2:3:4\n"
              "HDVModeHD2 = yes\n"
              "\n"
              "Program1*\n"
              "#p\n"
              "ProgramNumber = 0x30\n"
              "PMTPID = 0x1e0\n"
              "PMTvsn = 0x9\n"
              "PCRper = 40\n"
              "PCRPES = yes\n"
              "PCRPID = 0x1e1\n"
              "Descriptor1 = 05 04 41 43 2d 33\n"
              "\n"
              "Video1$\n"
              "PID = 0x1e3\n"
              "PESid = 0xe2\n"
              "Delay = 5\n"
              "\n"
              "Audio1$\n"
              "File = main.ac3\n"
              "Descriptor1 = 05 04 41 43 2d 33\n"
              "Descriptor2 = 0a 04 65 6e 67 00\n"
              "PID = 0x1e2\n"
              "StreamType = 0x81\n"
              "InitDI = yes\n"
              "PESalign = yes\n"
              "PEScopyrt = yes\n"
              "RAI = yes\n"
              "PESnau = 3\n"
              "PESid = 0xbd\n"
              "Delay = 100\n"
              "StreamDelay = 200\n"
              "ATSCbuf = yes\n"
              "DVBbuf = yes\n"
              "SkipFrames = 2\n"
              "\n"
              "Audio2$\n"
              "File = x.mp2\n"
              "PID = -0x5\n"  // negative values keep their sign so that they read back
              "StreamType = 0x3\n"
              "PESid = 0xc0\n"
              "DVBbuf = yes\n");

    const Written full = write(*fullProgram());
    // A search is enough here because the other sections were compared in full above. The expected
    // piece runs on into Video2, which shows that the second video keeps its own number when the
    // first slot is filled.
    const std::string video1 = "\nVideo1$\n"
                               "#v\n"
                               "File1 = a.m2v\n"
                               "File2 = b.m2v\n"
                               "Descriptor1 = 02 03 1a 48 5f\n"
                               "PID = 0x1e1\n"
                               "StreamType = 0x2\n"
                               "Rate = 15000000.125\n"
                               "InitDI = yes\n"
                               "PESalign = yes\n"
                               "PEScopyrt = yes\n"
                               "RAI = yes\n"
                               "PESnau = 2\n"
                               "PESid = 0xe1\n"
                               "Delay = -900\n"
                               "StreamDelay = 4500\n"
                               "QuadByte = yes\n"
                               "\nVideo2$\n"
                               "PID = 0x1e3\n";
    EXPECT_NE(full.text.find(video1), std::string::npos) << full.text;
}

// A line may hold 510 characters. "Descriptor1 =" takes 13 and the spaced form 3 per byte, so 165
// bytes give 508 and fit, while 166 would give 511. The compact form needs one blank and 2 per
// byte, so 248 bytes give 13 + 1 + 496 = 510, the largest that fits. "SITtransDescr1 =" is 3
// characters longer, which moves its switch to 165 bytes.
TEST(ConfigWriter, DescriptorsTooLongForTheSpacedFormUseTheCompactForm)
{
    struct Case {
        const char* name;
        bool sit;  // SITtransDescr rather than a program descriptor
        std::size_t bytes;
        bool compact;
    };
    const Case cases[] = {
        {"165 bytes spaced", false, 165, false},    {"166 bytes compact", false, 166, true},
        {"248 bytes compact", false, 248, true},    {"164 SIT bytes spaced", true, 164, false},
        {"165 SIT bytes compact", true, 165, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = applyConfigDefaults(ConfigType::Standard);
        t->outputFiles = {"o.ts"};
        std::string bytes;
        // The counts stay below 256, so each byte value occurs once and a lost, repeated or
        // swapped byte would show in the comparison after reading back. The first byte is zero,
        // which also covers embedded zeros.
        for (std::size_t i = 0; i < c.bytes; ++i)
            bytes += static_cast<char>(i);
        (c.sit ? t->SITtransDescr : t->program->descriptors) = {bytes};
        const Written w = write(*t);
        ASSERT_TRUE(w.ok);
        const std::string key = c.sit ? "SITtransDescr1 =" : "Descriptor1 =";
        const std::size_t at = w.text.find(key);
        ASSERT_NE(at, std::string::npos);
        // Cuts out the line from its key up to, but without, the line break, so its size can be
        // held against the limit of 510.
        const std::string line = w.text.substr(at, w.text.find('\n', at) - at);
        EXPECT_LE(line.size(), 510u);
        // The data starts with bytes 00 and 01. Spaced they read " 00 01", compact " 0001", so the
        // first four characters after the equals sign tell the forms apart.
        EXPECT_EQ(line.substr(key.size(), 4), c.compact ? " 000" : " 00 ");
        EXPECT_EQ(line.size(), key.size() + (c.compact ? 1 + 2 * c.bytes : 3 * c.bytes));

        std::vector<Message> messages;
        // Reading the text back shows that the reader takes both forms without a message and
        // rebuilds the same bytes.
        auto back = readConfigText(w.text, nullptr, nullptr, nullptr, &messages, captureSink);
        EXPECT_TRUE(messages.empty());
        const ByteStringList& list = c.sit ? back->SITtransDescr : back->program->descriptors;
        // Has to stop the test on a mismatch, since the next line indexes the first element.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], bytes);
    }
}

TEST(ConfigWriter, LongCommentLinesAreContinued)
{
    auto t = newTransportParams();
    t->outputFiles = {"o.ts"};
    // The 1200 characters split into 509 + 509 + 182, because the # uses one of the 510 places on
    // each line. The rest covers three kinds of break: LF, CR LF, which counts as one, and CR
    // alone.
    t->comments = std::string(1200, 'c') + "\nshort\r\nafter a carriage return\rlast";
    const Written w = write(*t);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.text, "Transport*\n#" + std::string(509, 'c') + "\n#" + std::string(509, 'c') +
                          "\n#" + std::string(182, 'c') +
                          "\n#short\n#after a carriage return\n#last\nFile = o.ts\n");
    auto back = readConfigText(w.text, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A long comment does not come back as it was: the breaks put in by the writer stay, and the
    // text gains a final line break since each # line is read as a full line.
    EXPECT_EQ(back->comments, std::string(509, 'c') + "\n" + std::string(509, 'c') + "\n" +
                                  std::string(182, 'c') +
                                  "\nshort\nafter a carriage return\nlast\n");
}

// What no line can hold is refused: nothing is written and the sink hears why.
TEST(ConfigWriter, RefusesValuesNoLineCanHold)
{
    const std::string heading = "Error writing configuration file:\n";
    struct Case {
        const char* name;
        // Applied to a fresh cableLabs() setup, so each case spoils one value in a configuration
        // that is otherwise written without trouble.
        std::function<void(TransportParams&)> set;
        Message message;
    };
    // The second number of each message tells the reasons apart: 400 for a line that is too long,
    // 401 for a line break in a value, 402 for a name the reader would not give back unchanged.
    // The text names the key and the section as they would appear in the file. For the first case,
    // "File = " is 7 characters, and 7 + 504 = 511.
    const Case cases[] = {
        {"single output name of 504 characters",
         [](TransportParams& t) { t.outputFiles = {std::string(504, 'n')}; },
         {1, 400,
          heading + "Configuration line too long to write: File of Transport (511 characters, at "
                    "most 510)"}},
        {"numbered video name of 503 characters",
         [](TransportParams& t) {
             // A second name brings in the numbered key. "File2 = " is 8 characters, so 503 is
             // already one too many: 8 + 503 = 511.
             t.program->videos[0]->inputFiles = {"a", std::string(503, 'n')};
         },
         {1, 400,
          heading + "Configuration line too long to write: File2 of Video1 (511 characters, at "
                    "most 510)"}},
        {"descriptor of 249 bytes",
         [](TransportParams& t) {
             // The preset audio already has two descriptors, hence Descriptor3. Even the compact
             // form is too long: 13 + 1 + 2 * 249 = 512.
             t.program->audios[0]->descriptors.push_back(std::string(249, 'd'));
         },
         {1, 400,
          heading + "Configuration line too long to write: Descriptor3 of Audio1 (512 characters, "
                    "at most 510)"}},
        {"line break in a name",
         [](TransportParams& t) {
             t.outputFiles = {"a.ts", "b\n.ts"};
         },
         {1, 401,
          heading + "Configuration value cannot be written on one line: File2 of Transport holds a "
                    "line break"}},
        {"carriage return in a name",
         [](TransportParams& t) { t.program->audios[0]->inputFiles = {"a\r"}; },
         {1, 401,
          heading + "Configuration value cannot be written on one line: File of Audio1 holds a "
                    "line break"}},
        {"two double quotes in a name",
         [](TransportParams& t) { t.outputFiles = {"a\"b\".ts"}; },
         {1, 402,
          heading + "File name cannot be written so that it reads back: File of Transport holds "
                    "more than one double quote"}},
        {"trailing blank in a name",
         [](TransportParams& t) { t.program->videos[0]->inputFiles = {"a.m2v", "b.m2v\t"}; },
         {1, 402,
          heading + "File name cannot be written so that it reads back: File2 of Video1 ends "
                    "with a blank"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = cableLabs();
        c.set(*t);
        const Written w = write(*t);
        EXPECT_FALSE(w.ok);
        // In several cases the bad value sits in a stream section, after Transport and Program1
        // lines that are fine. The output must still be empty, so the writer may not let earlier
        // sections out before it has accepted the later ones.
        EXPECT_EQ(w.text, "");
        EXPECT_EQ(w.messages, (std::vector<Message>{c.message}));

        Capture silent;
        // The same refusal without a sink: the return value alone has to report it, and the output
        // stays empty.
        EXPECT_FALSE(writeConfig(*t, silent.file()));
        EXPECT_EQ(silent.text(), "");
    }

    // The longest names that fit are written.
    auto t = cableLabs();
    // One character less than the refused cases above: 7 + 503 and 8 + 502 both come to exactly
    // 510.
    t->outputFiles = {std::string(503, 'n')};
    t->program->videos[0]->inputFiles = {"a", std::string(502, 'n')};
    const Written w = write(*t);
    EXPECT_TRUE(w.ok);
    // The line breaks on both sides of the searched text make sure the name fills the whole line,
    // with nothing cut off or added.
    EXPECT_NE(w.text.find("\nFile = " + std::string(503, 'n') + "\n"), std::string::npos);
    EXPECT_NE(w.text.find("\nFile2 = " + std::string(502, 'n') + "\n"), std::string::npos);

    // A null FILE is reported as a failure through the return value.
    EXPECT_FALSE(writeConfig(*cableLabs(), nullptr));
}

// Names with a double quote or leading blanks take the one form the reader
// gives back unchanged.
TEST(ConfigWriter, AwkwardFileNamesReadBackUnchanged)
{
    // One double quote is allowed, inside the name or at its start; a second one is refused, as
    // tested above. The # in the fourth name must not be taken for the start of a comment.
    const ByteStringList names = {"it\"s.ts", "  lead.ts", "\"quoted", "a # b.ts", "plain.ts"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto t = newTransportParams();
        t->outputFiles = {name};
        const Written w = write(*t);
        ASSERT_TRUE(w.ok);
        auto back = readConfigText(w.text, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The result is dereferenced next, so a null pointer has to end the test here.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->outputFiles, ByteStringList{name});
    }
}

TEST(ConfigListing, WithoutProgramAndStandard)
{
    auto bare = newTransportParams();
    EXPECT_EQ(listing(*bare), std::string("\nConfiguration:\n") + kPatLines + "Programs: None\n");

    auto standard = applyConfigDefaults(ConfigType::Standard);
    EXPECT_EQ(listing(*standard), std::string("\nConfiguration:\n") + kPatLines +
                                      "Programs: \n"
                                      "  Program 1: PCR PID = auto, PCR period = 90 ms\n"
                                      "    Program Number = 2, PMT PID = 0x0020, PMT version = 0\n"
                                      "    Descriptors: None\n"
                                      "    Video: None\n"
                                      "    Audio: None\n");

    // A video in the second slot alone is not listed; descriptors stop at the first empty one.
    standard->program->videos[1] = std::make_unique<VideoParams>();
    // The list is not empty, so the heading loses its "None", but the empty first entry ends the
    // listing before the second descriptor is reached.
    standard->program->descriptors = {"", "\x01"};
    EXPECT_EQ(listing(*standard), std::string("\nConfiguration:\n") + kPatLines +
                                      "Programs: \n"
                                      "  Program 1: PCR PID = auto, PCR period = 90 ms\n"
                                      "    Program Number = 2, PMT PID = 0x0020, PMT version = 0\n"
                                      "    Descriptors: \n"
                                      "    Video: None\n"
                                      "    Audio: None\n");
}

TEST(ConfigListing, CableLabs)
{
    // A zero stream_type or stream_id adds a line saying it will be determined from the ES. The
    // video lacks the type alone, the audio lacks both, and the wording follows. Descriptor bytes
    // are upper case with a blank after each, unlike the lower case of the configuration file.
    EXPECT_EQ(listing(*cableLabs()),
              "\nConfiguration:\n"
              "Transport Rate = 3750000.000000\n"
              "  Prevent Adaptation Fields with zero length in video\n"
              "  PAT repetition rate = 8.000000, PMT repetition rate = 8.000000\n"
              "  PAT transport stream ID = 0x0001, version number = 0\n"
              "Programs: \n"
              "  Program 1: PCR PID = auto, PCR period = 90 ms\n"
              "    PCRs on every PES header\n"
              "    Program Number = 2, PMT PID = 0x01E0, PMT version = 0\n"
              "    Descriptors: None\n"
              "    Video: \n"
              "      Video 1: PID = 0x01E1, PES every 1th AU\n"
              "        stream_type = 0x00, stream_id = 0xE0\n"
              "        (PMT stream_type to be determined from ES)\n"
              "        PES: align=Yes, copyright=No\n"
              "        Set Random Access Indicator\n"
              "        Force Quad Byte alignment\n"
              "        Descriptors: None\n"
              "        File = v.m2v\n"
              "    Audio: \n"
              "      Audio 1: PID = 0x01E2, PES every 2th AU\n"
              "        stream_type = 0x00, stream_id = 0x00\n"
              "        (PMT stream_type and PES stream_id to be determined from ES)\n"
              "        PES: align=No, copyright=No\n"
              "        Descriptors: \n"
              "          1) 05 04 41 43 2D 33 \n"
              "          2) 0A 04 65 6E 67 00 \n"
              "        Use ATSC T-STD buffer size for AC-3\n"
              "        File = a.ac3\n");
}

TEST(ConfigListing, EveryTransportLine)
{
    // The transport rate is padded on the left to ten characters, so 5.500000 gets two extra
    // blanks, while 3750000.000000 in the CableLabs listing is longer and gets none. The line
    // about multiple output files follows from FileSize, as this setup has a single output name.
    // Duration fields are padded to two digits here but not in the configuration file.
    EXPECT_EQ(listing(*fullTransport()),
              "\nConfiguration:\n"
              "Transport Rate =   5.500000\n"
              "Transport Stream Duration = 00:01:30.12\n"
              "Multiple output files.  Size = 1000000\n"
              "Leader length = 9000 90KHz ticks\n"
              "  Prevent Adaptation Fields with zero length in video\n"
              "  PAT repetition rate = 8.000000, PMT repetition rate = 2.500000\n"
              "  PAT transport stream ID = 0x1234, version number = 5\n"
              "  PAT includes NIT PID 0x0010\n"
              "  Insert DIT at beginning, transition = 1\n"
              "  Insert SIT, period = 500 ms, version = 3\n"
              "  Descriptors: \n"
              "    1) 63 02 12 34 \n"
              "  Services: service_id = 7, running status = 4\n"
              "    Descriptors: \n"
              "      1) 48 01 FF \n"
              "  Insert HDV AUX-A (0x0812) and AUX-V (0x0811) streams (DropFrame)\n"
              "Programs: None\n");
}

TEST(ConfigListing, EveryStreamLine)
{
    // Only the first input file of a stream is shown, so b.m2v is absent from Video 1. StreamDelay
    // and Delay are separate values with separate lines: 4500 ticks relative to the program, and
    // -900 beside the rate.
    EXPECT_EQ(listing(*fullProgram()),
              "\nConfiguration:\n"
              "Transport Stream Duration = 01:02:03:04\n" +
                  std::string(kPatLines) +
                  "  Insert HDV AUX-A (0x0000) and AUX-V (0x0000) streams (NonDropFrame)\n"
                  "Programs: \n"
                  "  Program 1: PCR PID = 0x01E1, PCR period = 40 ms\n"
                  "    PCRs on every PES header\n"
                  "    Program Number = 48, PMT PID = 0x01E0, PMT version = 9\n"
                  "    Descriptors: \n"
                  "      1) 05 04 41 43 2D 33 \n"
                  "    Video: \n"
                  "      Video 1: PID = 0x01E1, PES every 2th AU\n"
                  "        stream_type = 0x02, stream_id = 0xE1\n"
                  "        PES: align=Yes, copyright=Yes\n"
                  "        Video starts with discontinuity_indicator set\n"
                  "        Set Random Access Indicator\n"
                  "        Force Quad Byte alignment\n"
                  "        Descriptors: \n"
                  "          1) 02 03 1A 48 5F \n"
                  "        Delay Stream by 4500 90KHz ticks relative to program\n"
                  "        Rate = 15000000.125000, Delay = -900\n"
                  "        File = a.m2v\n"
                  "      Video 2: PID = 0x01E3, PES every 1th AU\n"
                  "        stream_type = 0x00, stream_id = 0xE2\n"
                  "        (PMT stream_type to be determined from ES)\n"
                  "        PES: align=No, copyright=No\n"
                  "        Descriptors: None\n"
                  "        Delay = 5\n"
                  "        File = (none)\n"
                  "    Audio: \n"
                  "      Audio 1: PID = 0x01E2, PES every 3th AU\n"
                  "        stream_type = 0x81, stream_id = 0xBD\n"
                  "        PES: align=Yes, copyright=Yes\n"
                  "        Audio starts with discontinuity_indicator set\n"
                  "        Set Random Access Indicator\n"
                  "        Descriptors: \n"
                  "          1) 05 04 41 43 2D 33 \n"
                  "          2) 0A 04 65 6E 67 00 \n"
                  "        Delay Stream by 200 90KHz ticks relative to program\n"
                  "        Skip the first 2 frames\n"
                  "        Use ATSC T-STD buffer size for AC-3\n"
                  "        Delay = 100\n"
                  "        File = main.ac3\n"
                  "      Audio 2: PID = 0xFFFFFFFB, PES every 2th AU\n"
                  "        stream_type = 0x03, stream_id = 0xC0\n"
                  "        PES: align=No, copyright=No\n"
                  "        Descriptors: None\n"
                  "        Use DVB T-STD buffer size for AC-3\n"
                  "        File = x.mp2\n");

    // Rate alone, and the determined-from-ES line for a missing stream_id only.
    auto t = fullProgram();
    // A zero Delay drops out of the combined line. The searched text runs on into the File line to
    // prove that nothing follows the rate.
    t->program->videos[0]->Delay = 0;
    // The stream type stays at 0x81, so the added line may mention the stream_id alone, the one
    // wording the listings above do not reach.
    t->program->audios[0]->PESid = 0;
    const std::string text = listing(*t);
    EXPECT_NE(text.find("        Rate = 15000000.125000\n        File = a.m2v\n"),
              std::string::npos);
    EXPECT_NE(text.find("stream_id = 0x00\n        (PES stream_id to be determined from ES)\n"),
              std::string::npos);
}
