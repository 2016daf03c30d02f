// The configuration of one multiplexing job: a transport with at most one
// program, which holds up to two video and two audio streams. The reader, the
// validation, the writer, the listing, the engine and the editor all work on
// these records. Fields are named after their configuration keys.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The value of the key Duration.
struct TimeCode {
    int set = 0;           // at least one number was given
    int dotSeparator = 0;  // the last separator written was "." (frames count real pictures)
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

// A counted byte buffer: a file name or one complete descriptor (tag, length,
// payload). std::string holds any bytes, NUL included.
using ByteString = std::string;
// A file list or a descriptor list.
using ByteStringList = std::vector<ByteString>;
// The comment lines of one section, each stored without its "#" and ended by "\n".
using CommentText = std::string;

// The value of the video key FrameRate: N or N/D pictures per second; a
// numerator of 0 is Auto. A denominator of 0 records that none was written.
struct FrameRateValue {
    int numerator = 0;
    int denominator = 0;

    bool set() const { return numerator != 0; }
    double rate() const { return denominator > 0 ? double(numerator) / denominator : numerator; }
};

struct VideoParams {
    int InitDI = 0;
    int PESalign = 0;
    int PEScopyrt = 0;
    int PID = 0;
    int RAI = 0;
    int QuadByte = 0;
    int PESnau = 1;
    int StreamType = 0;  // 0: determined from the elementary stream
    int PESid = 0;       // 0: 0xE0
    ByteStringList descriptors;
    double Rate = 0.0;  // 0: the input's own rate
    int Delay = 0;
    int StreamDelay = 0;
    FrameRateValue FrameRate;  // Auto: the stream's own timing (H.264 only)
    ByteStringList inputFiles;
    int announceFiles = 0;  // run-time: print "Opened input file: ..."
    CommentText comments;
};

struct AudioParams {
    int InitDI = 0;
    int PESalign = 0;
    int PEScopyrt = 0;
    int ATSCbuf = 0;
    int DVBbuf = 0;
    int RAI = 0;
    int PID = 0;
    int PESnau = 2;
    int StreamType = 0;  // 0: determined from the elementary stream
    int PESid = 0;       // 0: determined from the elementary stream
    ByteStringList descriptors;
    int Delay = 0;
    int StreamDelay = 0;
    int SkipFrames = 0;
    ByteStringList inputFiles;
    int announceFiles = 0;  // run-time
    CommentText comments;
};

struct ProgramParams {
    int PCRPID = -1;  // -1 automatic, 8191 no PCR
    int PMTPID = 32;
    int PMTvsn = 0;
    int PCRPES = 0;
    int ProgramNumber = 2;
    int PCRper = 90;  // ms
    ByteStringList descriptors;
    CommentText comments;
    std::array<std::unique_ptr<VideoParams>, 2> videos;
    std::array<std::unique_ptr<AudioParams>, 2> audios;
    // Run-time: the PID that carries the PCR; bit 0x2000 marks that a stream took it.
    int effectivePcrPid = 0;
};

struct TransportParams {
    // Run-time user data handed to the hooks; never read from or written to a file.
    void* outputContext = nullptr;
    void* eventUserData = nullptr;
    void* progressUserData = nullptr;
    int PATvsn = 0;
    double Rate = 0.0;  // 0: minimal rate computed from the components
    TimeCode Duration;
    double PSIPATrep = 10.0;
    double PSIPMTrep = 10.0;
    int Leader = 0;  // 90 kHz ticks
    int PATtsid = 1;
    int NoEmptyAF = 0;
    int sliceLength = 0;  // run-time: loop rounds per muxRun call, 0 = to the end
    int NITPID = 0;
    int DIT = 0;
    int DITtransition = 0;
    int SIT = 0;
    int SITperiod = 0;  // ms; 0 = one SIT only
    int SITversion = 0;
    ByteStringList SITtransDescr;
    int SITserviceID = 2;
    int SITrunningStatus = 0;
    ByteStringList SITsvcDescr;
    int HDVModeHD2 = 0;
    int AUXVpid = 0;
    int AUXApid = 0;
    int HDVDropFrame = 0;
    std::int64_t FileSize = 0;  // bytes per output file, 0 = no limit
    std::unique_ptr<ProgramParams> program;
    ByteStringList outputFiles;
    int announceFiles = 0;  // run-time: print "Opened output file: ..."
    // Run-time: the configuration file this job was read from, so that no
    // output file of the job can overwrite it; empty when there is none.
    ByteString configFile;
    CommentText comments;
};

// The message callback of the reader and the validation: isError is 1 for an
// error, 0 for a warning; code and text as in their message tables.
using ConfigSink = void (*)(void* context, int isError, int code, const char* text);

// Record operations. Each returns null when memory runs out (or, for the adding
// ones, when there is no room); nothing throws.
std::unique_ptr<TransportParams> newTransportParams();
ProgramParams* newProgramParams(TransportParams& transport);
VideoParams* addVideoParams(ProgramParams& program, int* index = nullptr);
AudioParams* addAudioParams(ProgramParams& program, int* index = nullptr);
void removeVideoParams(ProgramParams& program, int slot);
void removeAudioParams(ProgramParams& program, int slot);
void freeConfig(std::unique_ptr<TransportParams> transport);

enum class ConfigType { Standard, CableLabs };
std::unique_ptr<TransportParams> applyConfigDefaults(ConfigType type);
