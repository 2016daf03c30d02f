// The record of one transport stream check: what was measured per PID and for
// the whole stream, every fault kind found with its first occurrence, and the
// bounded time series the plots draw. Plain C++, shared by the console and the
// window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class FaultKind {
    SyncLoss,          // a packet did not begin with 0x47
    TruncatedPacket,   // the file ends inside a packet
    TransportError,    // transport_error_indicator set
    Continuity,        // continuity_counter gap
    AdaptationField,   // adaptation_field_length beyond the packet
    PatMissing,
    PmtMissing,
    SectionCrc,        // PAT or PMT CRC_32 wrong
    SectionSyntax,     // table_id, section_syntax_indicator or section_length wrong
    PatInterval,       // PAT more than 500 ms apart
    PmtInterval,       // PMT more than 500 ms apart
    PmtPidAbsent,      // the PMT names a PID that never appears
    PidNotInPmt,       // a PID that no table names
    PcrMissing,        // no PCR on the PCR PID
    PcrInterval,       // PCRs more than 100 ms apart
    PcrAccuracy,       // a PCR more than 500 ns off the constant-rate line
    PcrJump,           // the PCR jumps without discontinuity_indicator
    PesSyntax,         // no PES start code where a PES packet begins
    PtsMissing,        // no PTS where one is required
    DtsOrder,          // decoding time stamps not increasing
    PtsBeforeDts,
    PesLength,         // PES_packet_length does not match the data
    BufferOverflow,
    BufferUnderflow,
    SyncByte,          // one packet's sync byte is not 0x47
    PatTableId,        // a section other than table_id 0x00 on PID 0
    PatScrambled,      // transport_scrambling_control set on PID 0
    PmtScrambled,
    CatMissing,        // scrambled packets but no CAT
    CatTableId,        // a section other than table_id 0x01 on PID 1
    PcrIntervalDvb,    // PCRs more than 40 ms apart: a note unless DVB rules apply
    AdaptationControl, // adaptation_field_control 00
    PtsOrder,          // PTS against temporal_reference or picture order count
    DescriptorLoop,    // a descriptor or loop length that disagrees with its bytes
    AudMissing,        // an H.264 access unit without an access unit delimiter first
};
const char* faultKindName(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::SyncLoss;
    int pid = -1;                   // -1: the stream as a whole
    std::string buffer;             // the buffer of an overflow or underflow
    std::int64_t count = 0;
    std::int64_t firstPacket = -1;  // index of the packet, from 0; -1 when no packet shows it
    double firstTime = -1.0;        // seconds from the first packet; -1 when unknown
    std::string detail;             // about the first occurrence
};

// Minimum and maximum per time bucket; the bucket width doubles whenever the
// series would outgrow its fixed number of buckets, so memory stays bounded.
struct TimeSeries {
    static constexpr std::size_t kBuckets = 1024;
    double start = 0.0;   // seconds of bucket 0
    double width = 0.01;  // seconds per bucket
    std::vector<float> low, high;  // NaN where a bucket holds no sample
    void add(double time, double value);
    bool empty() const { return low.empty(); }
};

struct BufferReport {
    std::string name;       // "TB", "MB", "EB", "B"
    double size = 0.0;      // bytes
    double rate = 0.0;      // bytes per second drained (TB, MB); 0 when removed at decoding times
    double highest = 0.0;   // bytes
    std::int64_t overflows = 0;
    std::int64_t underflows = 0;
    TimeSeries fill;
};

struct PcrReport {
    std::int64_t count = 0;
    double largestInterval = 0.0;      // seconds
    double largestDeviationNs = 0.0;   // absolute, from the fitted line
    std::int64_t discontinuities = 0;  // the PCR breaks, signalled or not; a wrap of the clock is none
    bool variableRate = false;         // the rate between neighbouring PCRs changes: no line to hold to
    TimeSeries deviationNs;
};

enum class Ac3Buffer { Atsc, Dvb };

struct PidReport {
    int pid = 0;
    std::string kind;      // "PAT", "PMT", "video", "audio", "null", "PCR", "other"
    std::string format;    // "MPEG-2 video", "AC-3", ... once known
    int streamType = -1;   // from the PMT
    std::int64_t packets = 0;
    std::int64_t firstPacket = -1;
    std::int64_t pesPackets = 0;
    std::int64_t accessUnits = 0;
    double largestSectionInterval = 0.0;  // PAT and PMT, seconds
    bool hasPcr = false;
    PcrReport pcr;
    std::vector<BufferReport> buffers;
    std::string bufferRule;            // AC-3 and E-AC-3: which rule chose the sizes
    std::int64_t scrambledPackets = 0;
    std::int64_t duplicatePackets = 0; // legal duplicates, passed over
    bool endsInsidePes = false;        // the file stops inside one of its PES packets
};

// One indicator of the measurement guidelines (or of the systems standard's
// syntax) with its verdict.
enum class IndicatorState { Pass, Fail, NotApplicable };
struct Indicator {
    std::string group;   // "TR 101 290" or "ISO/IEC 13818-1"
    std::string number;  // "1.1" ...; empty in the second group
    std::string name;    // "TS_sync_loss" ...
    IndicatorState state = IndicatorState::Pass;
    std::string note;    // why it does not apply, or what it measured
};
const char* indicatorStateName(IndicatorState state);

enum class CheckStatus { Pass = 0, Fault = 1, Unreadable = 2 };

struct CheckReport {
    std::string file;
    CheckStatus status = CheckStatus::Unreadable;
    std::string error;
    bool cancelled = false;
    std::int64_t bytes = 0;
    std::int64_t packets = 0;
    int packetSize = 188;  // 204: each packet is followed by 16 bytes that are not read
    double duration = -1.0;  // seconds between the first and the last packet; -1 unknown
    double transportRate = 0.0;  // bit/s over the PCRs; 0 unknown
    std::string ac3Buffer;      // the AC-3 buffer sizes: "ATSC", "DVB" or "mixed"; empty without AC-3
    std::string ac3BufferRule;  // and the rule that chose them, "ATSC (stream_type 0x81)"
    std::int64_t startOffset = 0;  // bytes before the first packet
    bool dvb = false;        // DVB's rules count: a PCR interval above 40 ms is a fault
    std::vector<PidReport> pids;
    std::vector<Fault> faults;
    std::vector<Fault> notes;  // findings that do not fail the stream
    std::vector<Indicator> indicators;
};

// The indicators of a finished report, from its faults and what it measured.
std::vector<Indicator> checkIndicators(const CheckReport& report);
