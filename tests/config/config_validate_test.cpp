// Range checks with and without repair, and the automatic stream PIDs.
#include "config/config_validate.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/config_messages.h"

namespace {

using Message = testsupport::ConfigMessage;
// The pointer handed to the validator along with this sink is the vector that collects the
// messages, so the two must be passed together.
constexpr ConfigSink captureSink = testsupport::captureConfigMessage;

// The validator puts this heading and its newline in front of the specific text, so an expected
// message is the heading plus one line.
const std::string kHeading = "Configuration parameter out of bounds:\n";

// A configuration that passes: one program with a video and an audio on their own PIDs.
std::unique_ptr<TransportParams> validConfig()
{
    // The result owns the whole tree, and its program is dereferenced straight away, so the
    // defaults have to include one. Callers build a new configuration for each case so that one
    // bad value can't leak into the next.
    auto t = applyConfigDefaults(ConfigType::Standard);
    t->outputFiles = {"out.ts"};
    addVideoParams(*t->program)->inputFiles = {"v.m2v"};
    addAudioParams(*t->program)->inputFiles = {"a.ac3"};
    return t;
}

// Runs the whole-configuration check and returns only the messages of this call, since the vector
// starts empty. The transport is changed in place, and not only with repair: a stream PID of 0 is
// replaced even when repair is false.
std::vector<Message> validate(TransportParams& t, bool repair)
{
    std::vector<Message> messages;
    validateConfig(&t, captureSink, &messages, repair);
    return messages;
}

// Refers to the record in slot 0, which must be filled, as validConfig does. The reference lives
// only as long as the transport that owns the record.
VideoParams& video(TransportParams& t)
{
    return *t.program->videos[0];
}
AudioParams& audio(TransportParams& t)
{
    return *t.program->audios[0];
}

}  // namespace

TEST(ConfigValidate, ValidConfigurationsPass)
{
    auto t = validConfig();
    EXPECT_TRUE(validate(*t, false).empty());
    // Both PIDs were in range before the check, because a 0 would have been reported. They are
    // offsets from the base 32: the first video is 32 + 1 = 0x21 and the first audio 32 + 4 =
    // 0x24.
    EXPECT_EQ(video(*t).PID, 0x21);
    EXPECT_EQ(audio(*t).PID, 0x24);

    // The limits themselves, and the zero values that are allowed.
    struct Case {
        const char* name;
        std::function<void(TransportParams&)> set;
    };
    // These values sit on the accepting side of a limit, and the table in the next test holds many
    // of their rejected neighbours, such as FileSize 1024 here and 1023 there. The top differs by
    // field: AUX and stream PIDs end at 8190, while PCRPID may be 8191.
    const Case cases[] = {
        {"FileSize 1024", [](TransportParams& x) { x.FileSize = 1024; }},
        {"Rate limits",
         [](TransportParams& x) {
             x.Rate = 100000;
             x.PSIPATrep = 0.001;
             x.PSIPMTrep = 1000;
         }},
        {"Rate maximum", [](TransportParams& x) { x.Rate = 1000000000; }},
        {"Duration 24 hours", [](TransportParams& x) { x.Duration = TimeCode{1, 0, 24, 0, 0, 0}; }},
        {"SITserviceID 0", [](TransportParams& x) { x.SITserviceID = 0; }},
        {"AUX PIDs",
         [](TransportParams& x) {
             x.AUXVpid = 16;
             x.AUXApid = 8190;
         }},
        {"PCRPID 0", [](TransportParams& x) { x.program->PCRPID = 0; }},
        {"PCRPID 1", [](TransportParams& x) { x.program->PCRPID = 1; }},
        {"PCRPID 16", [](TransportParams& x) { x.program->PCRPID = 16; }},
        {"PCRPID 8191", [](TransportParams& x) { x.program->PCRPID = 8191; }},
        {"video limits",
         [](TransportParams& x) {
             video(x).Rate = 100;
             video(x).Delay = -90000;
             video(x).PESnau = 100;
             video(x).PID = 8190;
         }},
        {"audio limits",
         [](TransportParams& x) {
             audio(x).SkipFrames = 65535;
             audio(x).StreamDelay = 2000000000;
             audio(x).PID = 16;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new configuration per case means that a message can only come from the fields this
        // case has set.
        auto x = validConfig();
        c.set(*x);
        EXPECT_TRUE(validate(*x, false).empty());
    }
}

// Each bad value reports once; without repair it stays, with repair it takes the repair value.
TEST(ConfigValidate, EveryEntryReportsAndRepairs)
{
    // One row drives both modes: set plants the bad value, get reads the same field back, and
    // repaired is what get must return after a repair. Reading as double lets integer and
    // floating-point fields share the table.
    struct Case {
        std::function<void(TransportParams&)> set;
        std::function<double(TransportParams&)> get;
        int code;
        // Compared character for character, so the spelling and number format count. The name is
        // written "SITrunningstatus" in its message, Rate is printed without decimals (99.4
        // appears as 99), and the PSI repetition values have six (1000.500000).
        std::string message;
        // Usually a fixed default, but the PID rows expect the automatic plan: 0x20 for the PMT,
        // 0x21 for the first video and 0x24 for the first audio, which are the base 32 plus 0, 1
        // and 4.
        double repaired;
    };
    using T = TransportParams;
    const Case cases[] = {
        {[](T& t) { t.FileSize = 1023; }, [](T& t) { return double(t.FileSize); }, 300,
         "FileSize must be greater than 1023", 0},
        {[](T& t) { t.FileSize = -5; }, [](T& t) { return double(t.FileSize); }, 300,
         "FileSize must be greater than 1023", 0},
        {[](T& t) { t.PATvsn = 32; }, [](T& t) { return double(t.PATvsn); }, 301,
         "PATvsn was 32, must be [0, 31]", 0},
        {[](T& t) { t.Leader = -1; }, [](T& t) { return double(t.Leader); }, 302,
         "Leader was -1, must be [0, 1000000000]", 0},
        {[](T& t) { t.PATtsid = 65536; }, [](T& t) { return double(t.PATtsid); }, 303,
         "PATtsid was 65536, must be [0, 65535]", 1},
        {[](T& t) { t.NITPID = 8191; }, [](T& t) { return double(t.NITPID); }, 304,
         "NITPID was 8191, must be [0, 8190]", 0},
        {[](T& t) { t.DITtransition = 2; }, [](T& t) { return double(t.DITtransition); }, 305,
         "DITtransition was 2, must be [0, 1]", 0},
        {[](T& t) { t.SITperiod = INT_MAX; }, [](T& t) { return double(t.SITperiod); }, 306,
         "SITperiod was 2147483647, must be [0, 2000000000]", 0},
        {[](T& t) { t.SITversion = 32; }, [](T& t) { return double(t.SITversion); }, 307,
         "SITversion was 32, must be [0, 31]", 0},
        {[](T& t) { t.SITserviceID = 65536; }, [](T& t) { return double(t.SITserviceID); }, 308,
         "SITserviceID was 65536, must be [1, 65535]", 2},
        {[](T& t) { t.SITrunningStatus = 8; }, [](T& t) { return double(t.SITrunningStatus); }, 309,
         "SITrunningstatus was 8, must be [0, 7]", 0},
        {[](T& t) { t.AUXVpid = 10; }, [](T& t) { return double(t.AUXVpid); }, 310,
         "AUXVpid was 10, must be [0, 8190]", 0},
        {[](T& t) { t.AUXApid = 8191; }, [](T& t) { return double(t.AUXApid); }, 311,
         "AUXApid was 8191, must be [0, 8190]", 0},
        {[](T& t) { t.Rate = 50000; }, [](T& t) { return t.Rate; }, 318,
         "Rate was 50000, must be 0 or [100000, 1000000000]", 0},
        {[](T& t) { t.Rate = 1e9 + 0.5; }, [](T& t) { return t.Rate; }, 318,
         "Rate was 1000000000, must be 0 or [100000, 1000000000]", 0},
        {[](T& t) { t.PSIPATrep = 0; }, [](T& t) { return t.PSIPATrep; }, 319,
         "PSIPATrep was 0.000000, must be 0 or [0.001, 1000]", 10},
        {[](T& t) { t.PSIPMTrep = 1000.5; }, [](T& t) { return t.PSIPMTrep; }, 320,
         "PSIPMTrep was 1000.500000, must be 0 or [0.001, 1000]", 10},
        {[](T& t) { t.program->PCRPID = 5; }, [](T& t) { return double(t.program->PCRPID); }, 325,
         "PCRPID was 5, must be 0, 1, or [16, 8191]", -1},
        {[](T& t) { t.program->PCRPID = 2; }, [](T& t) { return double(t.program->PCRPID); }, 325,
         "PCRPID was 2, must be 0, 1, or [16, 8191]", -1},
        {[](T& t) { t.program->PCRPID = 15; }, [](T& t) { return double(t.program->PCRPID); }, 325,
         "PCRPID was 15, must be 0, 1, or [16, 8191]", -1},
        {[](T& t) { t.program->PCRPID = -2; }, [](T& t) { return double(t.program->PCRPID); }, 325,
         "PCRPID was -2, must be 0, 1, or [16, 8191]", -1},
        {[](T& t) { t.program->PCRPID = 8192; }, [](T& t) { return double(t.program->PCRPID); },
         325, "PCRPID was 8192, must be 0, 1, or [16, 8191]", -1},
        {[](T& t) { t.program->PMTPID = 5; }, [](T& t) { return double(t.program->PMTPID); }, 326,
         "PMTPID was 5, must be [16, 8190]", 0x20},
        {[](T& t) { t.program->PMTvsn = 32; }, [](T& t) { return double(t.program->PMTvsn); }, 327,
         "PMTvsn was 32, must be [0, 31]", 0},
        {[](T& t) { t.program->ProgramNumber = 65536; },
         [](T& t) { return double(t.program->ProgramNumber); }, 328,
         "ProgramNumber was 65536, must be [1, 65535]", 2},
        {[](T& t) { t.program->PCRper = 0; }, [](T& t) { return double(t.program->PCRper); }, 329,
         "PCRper was 0, must be [1, 65535]", 90},
        {[](T& t) { video(t).PID = 8191; }, [](T& t) { return double(video(t).PID); }, 332,
         "Video PID was 8191, must be [16, 8190]", 0x21},
        {[](T& t) { video(t).PESnau = 101; }, [](T& t) { return double(video(t).PESnau); }, 333,
         "Video PESnau was 101, must be [1, 100]", 1},
        {[](T& t) { video(t).StreamType = 256; }, [](T& t) { return double(video(t).StreamType); },
         334, "Video StreamType was 256, must be [0, 255]", 0},
        {[](T& t) { video(t).PESid = -1; }, [](T& t) { return double(video(t).PESid); }, 335,
         "Video PESid was -1, must be [0, 255]", 0},
        {[](T& t) { video(t).Delay = 90001; }, [](T& t) { return double(video(t).Delay); }, 336,
         "Video Delay was 90001, must be [-90000, 90000]", 0},
        {[](T& t) { video(t).StreamDelay = -1; }, [](T& t) { return double(video(t).StreamDelay); },
         337, "Video StreamDelay was -1, must be [0, 2000000000]", 0},
        {[](T& t) { video(t).Rate = 99.4; }, [](T& t) { return video(t).Rate; }, 352,
         "Video Rate was 99, must be [0, 1000000000]", 0},
        {[](T& t) { audio(t).PID = 15; }, [](T& t) { return double(audio(t).PID); }, 353,
         "Audio PID was 15, must be [16, 8190]", 0x24},
        {[](T& t) { audio(t).PESnau = 0; }, [](T& t) { return double(audio(t).PESnau); }, 354,
         "Audio PESnau was 0, must be [1, 100]", 2},
        {[](T& t) { audio(t).StreamType = 300; }, [](T& t) { return double(audio(t).StreamType); },
         355, "Audio StreamType was 300, must be [0, 255]", 0},
        {[](T& t) { audio(t).PESid = 256; }, [](T& t) { return double(audio(t).PESid); }, 356,
         "Audio PESid was 256, must be [0, 255]", 0},
        {[](T& t) { audio(t).Delay = -90001; }, [](T& t) { return double(audio(t).Delay); }, 357,
         "Audio Delay was -90001, must be [-90000, 90000]", 0},
        {[](T& t) { audio(t).StreamDelay = 2000000001; },
         [](T& t) { return double(audio(t).StreamDelay); }, 358,
         "Audio StreamDelay was 2000000001, must be [0, 2000000000]", 0},
        {[](T& t) { audio(t).SkipFrames = 65536; },
         [](T& t) { return double(audio(t).SkipFrames); }, 359,
         "Audio SkipFrames was 65536, must be [0, 65535]", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Exactly one message is expected, so a bad value that also set off a second check would
        // fail the row.
        const std::vector<Message> expected{{1, c.code, kHeading + c.message}};

        auto kept = validConfig();
        c.set(*kept);
        // Read before validating, so that the later comparison shows the field was left alone when
        // repair is off.
        const double bad = c.get(*kept);
        EXPECT_EQ(validate(*kept, false), expected);
        EXPECT_EQ(c.get(*kept), bad);

        // Starts again from a valid configuration, so the repair run doesn't depend on what the
        // first run did.
        auto repaired = validConfig();
        c.set(*repaired);
        EXPECT_EQ(validate(*repaired, true), expected);
        EXPECT_EQ(c.get(*repaired), c.repaired);
        // A repair value must itself pass, or each later check would report it again. This also
        // proves that special values such as FileSize 0 and PCRPID -1 are accepted, although the
        // message texts don't list them.
        EXPECT_TRUE(validate(*repaired, false).empty());
    }
}

TEST(ConfigValidate, DurationUpToOneDay)
{
    const std::string message = kHeading + "Duration was outside of valid range (0-24 hours)";
    // The first value is one frame past 24 hours, which a test of the hours alone would let
    // through. In the last, minus one hour plus 59 minutes is still below zero.
    const TimeCode bad[] = {{1, 0, 24, 0, 0, 1}, {1, 0, 25, 0, 0, 0}, {1, 0, -1, 59, 0, 0}};
    for (const TimeCode& d : bad) {
        SCOPED_TRACE(d.hours);
        auto t = validConfig();
        t->Duration = d;
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro arguments at the commas inside the braces.
        EXPECT_EQ(validate(*t, false), (std::vector<Message>{{1, 322, message}}));
        EXPECT_EQ(t->Duration.hours, d.hours);
        // The same object is used again: the run without repair left the bad duration in place, so
        // it has to be reported a second time before it is cleared.
        EXPECT_EQ(validate(*t, true), (std::vector<Message>{{1, 322, message}}));
        // Repair clears the set flag as well as the numbers, so the result is an unset duration
        // and not one of zero length.
        EXPECT_EQ(t->Duration.set, 0);
        EXPECT_EQ(t->Duration.hours, 0);
        EXPECT_EQ(t->Duration.frames, 0);
    }
    auto t = validConfig();
    t->Duration = TimeCode{1, 0, 23, 59, 59, 99};  // frames are not bounded on their own
    EXPECT_TRUE(validate(*t, false).empty());
}

TEST(ConfigValidate, AutomaticPidPlan)
{
    {
        SCOPED_TRACE("ProgramNumber 600 falls back to base 32");
        auto t = validConfig();
        // 600 is a legal program number, so it brings no message of its own, but 600 * 16 = 9600
        // lies above the highest stream PID, 8190.
        t->program->ProgramNumber = 600;
        video(*t).PID = 0;
        EXPECT_EQ(
            validate(*t, false),
            (std::vector<Message>{{1, 332, kHeading + "Video PID was 0, must be [16, 8190]"}}));
        // A PID of 0 is reported and still filled in without repair, unlike other bad PIDs such as
        // 8191, which stay as they are.
        EXPECT_EQ(video(*t).PID, 0x21);
    }
    {
        SCOPED_TRACE("ProgramNumber 511 is the last with a base of its own");
        auto t = validConfig();
        t->program->ProgramNumber = 511;
        video(*t).PID = 0;
        audio(*t).PID = 0;
        validate(*t, false);
        // The base is 511 * 16 = 8176, giving 8176 + 1 for the video and 8176 + 4 for the audio.
        // With 512 the base would be 8192, already out of range.
        EXPECT_EQ(video(*t).PID, 8177);
        EXPECT_EQ(audio(*t).PID, 8180);
    }
    {
        SCOPED_TRACE("ProgramNumber 3");
        auto t = validConfig();
        t->program->ProgramNumber = 3;
        // Fills video slot 1 while slot 0 keeps its valid PID, so only one video message is
        // expected.
        addVideoParams(*t->program)->PID = 0;
        audio(*t).PID = 0;
        EXPECT_EQ(
            validate(*t, false),
            (std::vector<Message>{{1, 332, kHeading + "Video PID was 0, must be [16, 8190]"},
                                  {1, 353, kHeading + "Audio PID was 0, must be [16, 8190]"}}));
        // The offset follows the slot: the base is 3 * 16 = 0x30, the second video gets base + 2,
        // and the first audio gets base + 4 however many videos there are.
        EXPECT_EQ(t->program->videos[1]->PID, 0x32);
        EXPECT_EQ(audio(*t).PID, 0x34);
    }
    {
        SCOPED_TRACE("second audio slot");
        auto t = validConfig();
        t->program->ProgramNumber = 4;
        // The record is put straight into slot 1 without addAudioParams, so its PID has to come
        // from the validator: 4 * 16 + 5 = 69, or 0x45.
        t->program->audios[1] = std::make_unique<AudioParams>();
        validate(*t, false);
        EXPECT_EQ(t->program->audios[1]->PID, 0x45);
    }
    {
        SCOPED_TRACE("repair of a bad ProgramNumber comes before the base");
        auto t = validConfig();
        t->program->ProgramNumber = 0;
        t->program->PMTPID = 3;
        video(*t).PID = 9000;
        // One message each for the program number, the PMT PID and the video PID. The number
        // becomes 2, and 2 * 16 = 0x20 is then the base for the other two, so it must be repaired
        // first.
        EXPECT_EQ(validate(*t, true).size(), 3u);
        EXPECT_EQ(t->program->ProgramNumber, 2);
        EXPECT_EQ(t->program->PMTPID, 0x20);
        EXPECT_EQ(video(*t).PID, 0x21);
    }
    {
        SCOPED_TRACE("without repair an unusable ProgramNumber still gives legal PIDs");
        auto t = validConfig();
        t->program->ProgramNumber = -7;
        video(*t).PID = 0;
        // The two messages are for the program number and the video PID. The number stays at -7,
        // and the base falls back to 32 because no legal PID can be derived from it.
        EXPECT_EQ(validate(*t, false).size(), 2u);
        EXPECT_EQ(video(*t).PID, 0x21);
        // INT_MAX * 16 doesn't fit in an int, so the number has to be checked before it is
        // multiplied.
        t->program->ProgramNumber = INT_MAX;
        video(*t).PID = 0;
        validate(*t, false);
        EXPECT_EQ(video(*t).PID, 0x21);
    }
}

TEST(ConfigValidate, OrderAndScope)
{
    // The bad values are planted out of order on purpose, so the expected sequence can only come
    // from the order in which the validator runs its checks.
    auto t = validConfig();
    t->Duration = TimeCode{1, 0, 30, 0, 0, 0};
    t->PSIPATrep = -1;
    t->PATvsn = 40;
    t->FileSize = 10;
    t->program->PCRper = 70000;
    t->program->PCRPID = 3;
    audio(*t).SkipFrames = -1;
    video(*t).Rate = 1;
    video(*t).PESnau = 0;
    std::vector<int> codes;
    for (const Message& m : validate(*t, false))
        codes.push_back(m.code);
    // Transport fields come first, then the program, the video and the audio. The codes aren't
    // simply ascending: PCRper (329) is checked before PCRPID (325).
    EXPECT_EQ(codes, (std::vector<int>{300, 301, 319, 322, 329, 325, 333, 352, 359}));

    // A transport without program is checked alone; a null one is ignored.
    auto bare = newTransportParams();
    bare->PATvsn = 99;
    EXPECT_EQ(validate(*bare, true).size(), 1u);
    EXPECT_EQ(bare->PATvsn, 0);
    // There is nothing to compare here; the test only needs the call to return.
    validateConfig(nullptr, captureSink, nullptr, true);

    // Repair works without a sink.
    auto quiet = validConfig();
    quiet->Rate = 5;
    validateConfig(quiet.get(), nullptr, nullptr, true);
    EXPECT_EQ(quiet->Rate, 0.0);
}

TEST(ConfigValidate, SingleRecordChecksAsTheFormsUseThem)
{
    // The four calls share this vector, so the final comparison checks their messages in call
    // order.
    std::vector<Message> messages;
    VideoParams v;
    v.PID = 0;
    validateVideoParams(v, captureSink, &messages, false, 0);
    // Called on its own with 0 as the last argument, the video check reports the zero PID but
    // leaves it, whereas validateConfig would replace it.
    EXPECT_EQ(v.PID, 0);
    AudioParams a;
    // Puts the PID in range so that PESnau is the only audio field reported.
    a.PID = 0x30;
    a.PESnau = 200;
    validateAudioParams(a, captureSink, &messages, false, 0);
    EXPECT_EQ(a.PESnau, 200);
    ProgramParams p;
    p.PMTPID = 8191;
    validateProgramParams(p, captureSink, &messages, false);
    TransportParams t;
    t.NITPID = -1;
    validateTransportParams(t, captureSink, &messages, false);
    EXPECT_EQ(messages, (std::vector<Message>{
                            {1, 332, kHeading + "Video PID was 0, must be [16, 8190]"},
                            {1, 354, kHeading + "Audio PESnau was 200, must be [1, 100]"},
                            {1, 326, kHeading + "PMTPID was 8191, must be [16, 8190]"},
                            {1, 304, kHeading + "NITPID was -1, must be [0, 8190]"},
                        }));
    // A single program check with repair leaves the base PID to the whole-configuration check.
    validateProgramParams(p, nullptr, nullptr, true);
    // The earlier call had repair off, so PMTPID was still 8191 here. It becomes 0, not the 0x20
    // that validateConfig gives, so code that repairs a single program must still run the full
    // check to get a usable PID.
    EXPECT_EQ(p.PMTPID, 0);
}
