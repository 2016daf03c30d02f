// The codes the configuration code hands to a ConfigSink, by name: the
// reader's errors and warnings (two code spaces), the range checks of the
// validation and the writer's refusals. Each enumerator is the number its
// message carries; the tables that hold the texts are indexed by these names.
#pragma once

enum class ReaderError : int {
    MallocFailure = 1,
    NoTransport = 2,
    UnrecognizedKey = 3,
    BadValue = 4,
    NoOutputFile = 5,
    FilesWithoutSize = 6,
    TooManyPrograms = 7,
    BadDuration = 8,
    ProgramDescriptor = 10,
    VideoDescriptor = 13,
    NoVideoFile = 14,
    ZeroPmtPid = 15,
    AudioDescriptor = 18,
    NoAudioFile = 19,
    SitTransDescriptor = 27,
    SitServiceDescriptor = 28,
    BothBuffers = 31,
    AutomaticVideoPid = 32,
    AutomaticAudioPid = 33,
    TooManyVideos = 36,
    TooManyAudios = 37,
    TooManyDescriptors = 40,
};

enum class ReaderWarning : int {
    IllegalPid = 19,
    LongLine = 41,
    TrailingCharacters = 42,
};

// One code per checked value, named after its key.
enum class ValidationCode : int {
    FileSize = 300,
    PATvsn = 301,
    Leader = 302,
    PATtsid = 303,
    NITPID = 304,
    DITtransition = 305,
    SITperiod = 306,
    SITversion = 307,
    SITserviceID = 308,
    SITrunningStatus = 309,
    AUXVpid = 310,
    AUXApid = 311,
    AUXVpidUnset = 312,
    AUXApidUnset = 313,
    Rate = 318,
    PSIPATrep = 319,
    PSIPMTrep = 320,
    Duration = 322,
    PCRPID = 325,
    PMTPID = 326,
    PMTvsn = 327,
    ProgramNumber = 328,
    PCRper = 329,
    VideoPID = 332,
    VideoPESnau = 333,
    VideoStreamType = 334,
    VideoPESid = 335,
    VideoDelay = 336,
    VideoStreamDelay = 337,
    VideoFrameRate = 338,
    VideoRate = 352,
    AudioPID = 353,
    AudioPESnau = 354,
    AudioStreamType = 355,
    AudioPESid = 356,
    AudioDelay = 357,
    AudioStreamDelay = 358,
    AudioSkipFrames = 359,
};

enum class WriterError : int {
    LineTooLong = 400,
    LineBreakInValue = 401,
    UnwritableName = 402,
};

// The number a ConfigSink receives for a code.
template <typename Code>
constexpr int configCode(Code code)
{
    return static_cast<int>(code);
}
