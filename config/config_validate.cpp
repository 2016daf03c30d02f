// Range checks of the configuration records, driven by one table per record
// and value kind. Each bad value is one error; repair replaces it.
#include "config/config_validate.h"

#include <cstdint>
#include <cstdio>

#include "config/config_codes.h"

namespace {

// Compares the configuration records with tables of limits, sends an error text to the caller's
// sink for a value outside them and, on request, puts a usable value in its place. validateConfig
// goes from the transport down to the program and its streams, because the automatic stream PIDs
// are derived from the program number. Each record check builds a short-lived Checker that holds
// the sink, its context and the repair flag; its apply methods walk the tables, and rules that one
// range cannot express follow as separate tests. Records change in place and nothing is returned,
// so errors are known only through the sink.
constexpr const char* kHeading = "Configuration parameter out of bounds:\n";

// One row of limits for an int field. Both limits are inclusive. The pointer to member lets a
// single loop in Checker serve unrelated fields, and the Record parameter keeps a table from being
// applied to the wrong kind of record.
template <typename Record>
struct IntEntry {
    int Record::*field;
    int minimum;
    int maximum;
    // Admits 0 in addition to the range, for fields where 0 means unset: with a minimum of 16, the
    // value 0 passes but 1 to 15 are errors.
    bool zeroAllowed;
    // Stored as it is, without a second check, so it may lie outside the range when 0 is a marker
    // that later code replaces, as with the stream PIDs.
    int repair;
    ValidationCode code;
    const char* message;  // takes the bad value as %i
};

// The same row for a double field. The message needs a floating-point conversion, because the bad
// value is passed to snprintf as a double.
template <typename Record>
struct RealEntry {
    double Record::*field;
    double minimum;
    double maximum;
    bool zeroAllowed;
    double repair;
    ValidationCode code;
    const char* message;  // takes the bad value as %f or %.0f
};

// Rows are checked from top to bottom, which fixes the order of the messages. The repair values
// here equal the initial values in TransportParams, so a new default there needs a matching change
// here.
const IntEntry<TransportParams> kTransportInts[] = {
    {&TransportParams::PATvsn, 0, 31, false, 0, ValidationCode::PATvsn,
     "PATvsn was %i, must be [0, 31]"},
    {&TransportParams::Leader, 0, 1000000000, false, 0, ValidationCode::Leader,
     "Leader was %i, must be [0, 1000000000]"},
    {&TransportParams::PATtsid, 0, 65535, false, 1, ValidationCode::PATtsid,
     "PATtsid was %i, must be [0, 65535]"},
    {&TransportParams::NITPID, 0, 8190, false, 0, ValidationCode::NITPID,
     "NITPID was %i, must be [0, 8190]"},
    {&TransportParams::DITtransition, 0, 1, false, 0, ValidationCode::DITtransition,
     "DITtransition was %i, must be [0, 1]"},
    {&TransportParams::SITperiod, 0, 2000000000, false, 0, ValidationCode::SITperiod,
     "SITperiod was %i, must be [0, 2000000000]"},
    {&TransportParams::SITversion, 0, 31, false, 0, ValidationCode::SITversion,
     "SITversion was %i, must be [0, 31]"},
    {&TransportParams::SITserviceID, 0, 65535, false, 2, ValidationCode::SITserviceID,
     "SITserviceID was %i, must be [1, 65535]"},
    {&TransportParams::SITrunningStatus, 0, 7, false, 0, ValidationCode::SITrunningStatus,
     "SITrunningstatus was %i, must be [0, 7]"},
    {&TransportParams::AUXVpid, 16, 8190, true, 0, ValidationCode::AUXVpid,
     "AUXVpid was %i, must be [0, 8190]"},
    {&TransportParams::AUXApid, 16, 8190, true, 0, ValidationCode::AUXApid,
     "AUXApid was %i, must be [0, 8190]"},
};

// A Rate of 0 passes as the request for a computed rate, while 50000 is below the minimum and is
// repaired to 0.
const RealEntry<TransportParams> kTransportReals[] = {
    {&TransportParams::Rate, 100000, 1000000000, true, 0, ValidationCode::Rate,
     "Rate was %.0f, must be 0 or [100000, 1000000000]"},
    {&TransportParams::PSIPATrep, 0.001, 1000, false, 10, ValidationCode::PSIPATrep,
     "PSIPATrep was %f, must be 0 or [0.001, 1000]"},
    {&TransportParams::PSIPMTrep, 0.001, 1000, false, 10, ValidationCode::PSIPMTrep,
     "PSIPMTrep was %f, must be 0 or [0.001, 1000]"},
};

constexpr const char* kFileSizeMessage = "FileSize must be greater than 1023";
constexpr const char* kDurationMessage = "Duration was outside of valid range (0-24 hours)";
// Initialised by position: the first two zeros are set and dotSeparator, then come 24 hours and
// zero minutes, seconds and frames. Exactly 24:00:00:00 is still accepted, one frame more is not.
constexpr TimeCode kDurationMaximum{0, 0, 24, 0, 0, 0};

// An auxiliary PID of 0 would put the HDV packets on the PAT's PID. There is
// no automatic PID to repair it with, so repair leaves it.
constexpr const char* kAuxVideoPidMessage = "AUXVpid must be set for HDV mode";
constexpr const char* kAuxAudioPidMessage = "AUXApid must be set for HDV mode";

// Shared by the table row and the extra test in validateProgramParams, which together enforce the
// gap in this range.
constexpr const char* kPcrPidMessage = "PCRPID was %i, must be 0, 1, or [16, 8191]";

// The PMTPID repair value 0 stands for the program's base PID, filled in
// once the program number is known to be sound.
const IntEntry<ProgramParams> kProgramInts[] = {
    {&ProgramParams::PCRPID, -1, 8191, false, -1, ValidationCode::PCRPID, kPcrPidMessage},
    {&ProgramParams::PMTPID, 16, 8190, false, 0, ValidationCode::PMTPID,
     "PMTPID was %i, must be [16, 8190]"},
    {&ProgramParams::PMTvsn, 0, 31, false, 0, ValidationCode::PMTvsn,
     "PMTvsn was %i, must be [0, 31]"},
    {&ProgramParams::ProgramNumber, 1, 65535, false, 2, ValidationCode::ProgramNumber,
     "ProgramNumber was %i, must be [1, 65535]"},
    {&ProgramParams::PCRper, 1, 65535, false, 90, ValidationCode::PCRper,
     "PCRper was %i, must be [1, 65535]"},
};

// A stream PID repaired to 0 takes the automatic PID at the end of the check.
constexpr const char* kFrameRateMessage =
    "Video FrameRate was %s, must be 0 or N or N/D of [1, 300] pictures per second";

// PID has no zeroAllowed, so a PID of 0 is reported before validateVideoParams replaces it with
// the automatic one.
const IntEntry<VideoParams> kVideoInts[] = {
    {&VideoParams::PID, 16, 8190, false, 0, ValidationCode::VideoPID,
     "Video PID was %i, must be [16, 8190]"},
    {&VideoParams::PESnau, 1, 100, false, 1, ValidationCode::VideoPESnau,
     "Video PESnau was %i, must be [1, 100]"},
    {&VideoParams::StreamType, 0, 255, false, 0, ValidationCode::VideoStreamType,
     "Video StreamType was %i, must be [0, 255]"},
    {&VideoParams::PESid, 0, 255, false, 0, ValidationCode::VideoPESid,
     "Video PESid was %i, must be [0, 255]"},
    {&VideoParams::Delay, -90000, 90000, false, 0, ValidationCode::VideoDelay,
     "Video Delay was %i, must be [-90000, 90000]"},
    {&VideoParams::StreamDelay, 0, 2000000000, false, 0, ValidationCode::VideoStreamDelay,
     "Video StreamDelay was %i, must be [0, 2000000000]"},
};

// The gap between 0 and 100 is an error: 0 keeps the input's own rate, 50 is reported and repaired
// to 0.
const RealEntry<VideoParams> kVideoReals[] = {
    {&VideoParams::Rate, 100, 1000000000, true, 0, ValidationCode::VideoRate,
     "Video Rate was %.0f, must be [0, 1000000000]"},
};

// Differs from the video table in the PESnau repair value, 2 instead of 1, matching the initial
// value in AudioParams, and in the additional SkipFrames row.
const IntEntry<AudioParams> kAudioInts[] = {
    {&AudioParams::PID, 16, 8190, false, 0, ValidationCode::AudioPID,
     "Audio PID was %i, must be [16, 8190]"},
    {&AudioParams::PESnau, 1, 100, false, 2, ValidationCode::AudioPESnau,
     "Audio PESnau was %i, must be [1, 100]"},
    {&AudioParams::StreamType, 0, 255, false, 0, ValidationCode::AudioStreamType,
     "Audio StreamType was %i, must be [0, 255]"},
    {&AudioParams::PESid, 0, 255, false, 0, ValidationCode::AudioPESid,
     "Audio PESid was %i, must be [0, 255]"},
    {&AudioParams::Delay, -90000, 90000, false, 0, ValidationCode::AudioDelay,
     "Audio Delay was %i, must be [-90000, 90000]"},
    {&AudioParams::StreamDelay, 0, 2000000000, false, 0, ValidationCode::AudioStreamDelay,
     "Audio StreamDelay was %i, must be [0, 2000000000]"},
    {&AudioParams::SkipFrames, 0, 65535, false, 0, ValidationCode::AudioSkipFrames,
     "Audio SkipFrames was %i, must be [0, 65535]"},
};

// Carries the three settings shared by the checks of one record. It owns neither the sink nor the
// context, so both must outlive it.
class Checker {
public:
    Checker(ConfigSink sink, void* sinkContext, bool repair)
        : sink_(sink), sinkContext_(sinkContext), repair_(repair)
    {
    }

    // Composed on the stack, only when a sink wants it: validation allocates nothing.
    template <typename Value>
    void report(ValidationCode code, const char* message, Value value)
    {
        if (!sink_)
            return;
        // The largest double takes 309 digits, a sign, a point and six decimals, 317 characters,
        // which leaves 195 for the heading and the wording.
        char text[512];  // room for "%f" of the largest double
        const int heading = std::snprintf(text, sizeof text, "%s", kHeading);
        // The message is used as a format string here, so it must come from the constants above
        // and its one conversion must fit the type of value.
        std::snprintf(text + heading, sizeof text - static_cast<std::size_t>(heading), message,
                      value);
        sink_(sinkContext_, 1, configCode(code), text);
    }

    void report(ValidationCode code, const char* message)
    {
        if (!sink_)
            return;
        // Here the message is an argument and not a format, so a percent sign in it would be
        // printed as it stands.
        char text[512];
        std::snprintf(text, sizeof text, "%s%s", kHeading, message);
        sink_(sinkContext_, 1, configCode(code), text);
    }

    // N is deduced from the table, so rows can be added without keeping a count anywhere.
    template <typename Record, std::size_t N>
    void apply(Record& record, const IntEntry<Record> (&entries)[N])
    {
        for (const auto& e : entries) {
            int& v = record.*e.field;
            if ((e.zeroAllowed && v == 0) || (v >= e.minimum && v <= e.maximum))
                continue;
            // Reported before the repair, so that the message shows the value the user gave.
            report(e.code, e.message, v);
            if (repair_)
                v = e.repair;
        }
    }

    template <typename Record, std::size_t N>
    void apply(Record& record, const RealEntry<Record> (&entries)[N])
    {
        for (const auto& e : entries) {
            double& v = record.*e.field;
            // NaN fails both range comparisons and therefore counts as out of bounds, which a test
            // written as "below minimum or above maximum" would miss.
            if ((e.zeroAllowed && v == 0.0) || (v >= e.minimum && v <= e.maximum))
                continue;
            report(e.code, e.message, v);
            if (repair_)
                v = e.repair;
        }
    }

private:
    ConfigSink sink_;
    void* sinkContext_;
    bool repair_;
};

// Compares (hours, minutes, seconds, frames), most significant first.
int compareTimeCodes(const TimeCode& a, const TimeCode& b)
{
    // The set flag and the separator are left out, as they do not affect the length. The first
    // differing field decides: 23:59:59 is less than 24:00:00 by its hours alone.
    const int left[] = {a.hours, a.minutes, a.seconds, a.frames};
    const int right[] = {b.hours, b.minutes, b.seconds, b.frames};
    for (int i = 0; i < 4; ++i)
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    return 0;
}

}  // namespace

void validateTransportParams(TransportParams& transport, ConfigSink sink, void* sinkContext,
                             bool repair)
{
    Checker check(sink, sinkContext, repair);
    // Zero means no limit and passes; 1 to 1023 and negative sizes are errors.
    if (transport.FileSize != 0 && transport.FileSize < 1024) {
        check.report(ValidationCode::FileSize, kFileSizeMessage);
        if (repair)
            transport.FileSize = 0;
    }
    check.apply(transport, kTransportInts);
    // Must follow the table check: with repair, an AUXVpid of 5 has become 0 by now, so HDV mode
    // gets this second error too. Without repair the 5 stays and only the range error appears.
    if (transport.HDVModeHD2 && transport.AUXVpid == 0)
        check.report(ValidationCode::AUXVpidUnset, kAuxVideoPidMessage);
    if (transport.HDVModeHD2 && transport.AUXApid == 0)
        check.report(ValidationCode::AUXApidUnset, kAuxAudioPidMessage);
    check.apply(transport, kTransportReals);
    if (compareTimeCodes(transport.Duration, TimeCode{}) < 0 ||
        compareTimeCodes(transport.Duration, kDurationMaximum) > 0) {
        check.report(ValidationCode::Duration, kDurationMessage);
        if (repair)
            transport.Duration = TimeCode{};
    }
}

// Leaves a repaired PMTPID at 0. validateConfig fills in the real PID afterwards, so a caller
// using this function alone has to do that itself.
void validateProgramParams(ProgramParams& program, ConfigSink sink, void* sinkContext, bool repair)
{
    Checker check(sink, sinkContext, repair);
    check.apply(program, kProgramInts);
    // The range above lets the reserved PIDs 2 to 15 through; they cannot carry a PCR.
    if (program.PCRPID >= 2 && program.PCRPID <= 15) {
        check.report(ValidationCode::PCRPID, kPcrPidMessage, program.PCRPID);
        if (repair)
            program.PCRPID = -1;
    }
}

void validateVideoParams(VideoParams& video, ConfigSink sink, void* sinkContext, bool repair,
                         int automaticPid)
{
    Checker check(sink, sinkContext, repair);
    check.apply(video, kVideoInts);
    check.apply(video, kVideoReals);
    // Auto, or a rate between one and 300 pictures per second.
    const FrameRateValue& f = video.FrameRate;
    // A numerator of 0 is Auto and skips the test whatever the denominator. 30000/1001 gives about
    // 29.97 and passes, 1/2 gives 0.5 and fails, and 25 without a denominator counts as 25.
    if (f.numerator != 0 &&
        (f.numerator < 0 || f.denominator < 0 || f.rate() < 1.0 || f.rate() > 300.0)) {
        char value[64];
        // Shows the rate as it was written. With a denominator of 0 the shorter format is chosen
        // and the surplus argument is ignored, which printf allows.
        std::snprintf(value, sizeof value, f.denominator ? "%d/%d" : "%d", f.numerator,
                      f.denominator);
        check.report(ValidationCode::VideoFrameRate, kFrameRateMessage, value);
        if (repair)
            video.FrameRate = {};
    }
    // Outside the repair condition: a PID of 0 is replaced even when the caller asked for checks
    // only.
    if (video.PID == 0)
        video.PID = automaticPid;
}

void validateAudioParams(AudioParams& audio, ConfigSink sink, void* sinkContext, bool repair,
                         int automaticPid)
{
    Checker check(sink, sinkContext, repair);
    check.apply(audio, kAudioInts);
    if (audio.PID == 0)
        audio.PID = automaticPid;
}

void validateConfig(TransportParams* transport, ConfigSink sink, void* sinkContext, bool repair)
{
    if (!transport)
        return;
    validateTransportParams(*transport, sink, sinkContext, repair);
    ProgramParams* program = transport->program.get();
    if (!program)
        return;
    // Runs before the base is computed, so that a repaired program number is the one the PIDs are
    // derived from.
    validateProgramParams(*program, sink, sinkContext, repair);
    // The automatic PID plan needs a base that leaves room for its 16 PIDs
    // below 8192; an unusable program number falls back to the first program's.
    std::int64_t base = 16 * std::int64_t{program->ProgramNumber};
    // Program number 2 gives base 32 and 511 gives 8176, the last that fits; 512 would give 8192
    // and falls back to 32. The 64-bit product cannot overflow, even for an unrepaired number.
    if (base > 8176 || base < 16)
        base = 32;
    const int basePid = static_cast<int>(base);
    if (repair && program->PMTPID == 0)
        program->PMTPID = basePid;
    // The first slots get base + 1 and + 2, the audio slots below + 4 and + 5. For base 32 these
    // are 33, 34, 36 and 37. The offsets agree with those in addVideoParams and addAudioParams.
    for (int k = 0; k < 2; ++k) {
        if (auto& video = program->videos[static_cast<std::size_t>(k)])
            validateVideoParams(*video, sink, sinkContext, repair, basePid + k + 1);
    }
    for (int k = 0; k < 2; ++k) {
        if (auto& audio = program->audios[static_cast<std::size_t>(k)])
            validateAudioParams(*audio, sink, sinkContext, repair, basePid + k + 4);
    }
}
