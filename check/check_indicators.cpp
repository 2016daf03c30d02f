// The verdict per indicator: the first and second priority of the DVB
// measurement guidelines, the parts of the third that need no tables from
// outside the stream, and the syntax rules of the systems standard that the
// guidelines leave out. Each indicator fails by its fault kinds.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "check/check_report.h"

namespace {

// One row of the table below, which checkIndicators turns into one Indicator. The kinds are a view
// of an array, not a container that owns them; they stay valid because kRules is static and its
// rows are brace-initialised in place.
struct IndicatorRule {
    const char* group;
    const char* number;
    const char* name;
    std::initializer_list<FaultKind> kinds;
    // Why the indicator does not apply to this stream; nullptr when it does.
    const char* (*notApplicable)(const CheckReport& report);
};

// The test is a plain function pointer, so a lambda passed here must capture nothing. An empty PID
// list gives false, which makes noPmt, noPes and the like return their reason.
bool anyPid(const CheckReport& r, bool (*test)(const PidReport&))
{
    return std::any_of(r.pids.begin(), r.pids.end(), test);
}

// Like the other functions of this shape, returns nullptr when the indicator applies and otherwise
// the text that becomes its note.
const char* noPmt(const CheckReport& r)
{
    return anyPid(r, [](const PidReport& p) { return p.kind == "PMT"; }) ? nullptr
                                                                         : "no PAT names a PMT";
}

const char* noPcr(const CheckReport& r)
{
    // Without a PCR the indicator is set aside only when no PID is a PMT either; once there is a
    // PMT it still applies and the fault counts decide.
    if (!anyPid(r, [](const PidReport& p) { return p.hasPcr; }))
        return noPmt(r) ? "no PCR in the stream" : nullptr;
    return nullptr;
}

// The order of the two tests matters: the second one also finds nothing when no PID has a PCR, and
// would then give a variable rate as the reason.
const char* pcrAccuracyNotApplicable(const CheckReport& r)
{
    if (!anyPid(r, [](const PidReport& p) { return p.hasPcr; }))
        return "no PCR in the stream";
    // One PID with PCRs at a constant rate keeps the indicator in force: with two PCR PIDs, one
    // variable and one not, it is still judged. PcrTrack raises PcrAccuracy only where it fitted a
    // line.
    if (!anyPid(r, [](const PidReport& p) { return p.hasPcr && !p.pcr.variableRate; }))
        return "variable rate: the rate between neighbouring PCRs changes, so no constant-rate "
               "line applies";
    return nullptr;
}

const char* noPes(const CheckReport& r)
{
    return anyPid(r, [](const PidReport& p) { return p.pesPackets > 0; })
               ? nullptr
               : "no PES packets in the stream";
}

const char* noBuffers(const CheckReport& r)
{
    // A single modelled buffer on one PID is enough for the indicator to apply to the whole
    // stream.
    return anyPid(r, [](const PidReport& p) { return !p.buffers.empty(); })
               ? nullptr
               : "no elementary stream whose decoder could be modelled";
}

const char* noPictures(const CheckReport& r)
{
    // find() == 0 is a prefix test, so "MPEG-2 video" matches. The kind is asked as well, to keep
    // out a PID whose format has the same prefix but is not video.
    return anyPid(r, [](const PidReport& p) {
               return (p.format.find("MPEG") == 0 || p.format == "H.264 video") && p.kind == "video";
           })
               ? nullptr
               : "no MPEG or H.264 video";
}

const char* noAvc(const CheckReport& r)
{
    // Goes by the stream_type from the PMT, not by the format text as noPictures does; a PID
    // without one keeps -1 and does not match.
    return anyPid(r, [](const PidReport& p) { return p.streamType == 0x1B; }) ? nullptr
                                                                             : "no H.264 video";
}

// For rules that hold for every stream. checkIndicators calls notApplicable without testing the
// pointer, so such a row still needs a function.
const char* always(const CheckReport&) { return nullptr; }

// The order here is the order of the report, and rows of one group must stay together because
// printCheckReport writes a heading whenever the group changes. Each FaultKind stands in exactly
// one row; a new kind left out would appear in the fault list yet fail no indicator.
const IndicatorRule kRules[] = {
    {"TR 101 290", "1.1", "TS_sync_loss", {FaultKind::SyncLoss}, always},
    {"TR 101 290", "1.2", "Sync_byte_error", {FaultKind::SyncByte}, always},
    {"TR 101 290", "1.3", "PAT_error",
     {FaultKind::PatMissing, FaultKind::PatInterval, FaultKind::PatTableId, FaultKind::PatScrambled},
     always},
    {"TR 101 290", "1.4", "Continuity_count_error", {FaultKind::Continuity}, always},
    {"TR 101 290", "1.5", "PMT_error",
     {FaultKind::PmtMissing, FaultKind::PmtInterval, FaultKind::PmtScrambled}, noPmt},
    {"TR 101 290", "1.6", "PID_error", {FaultKind::PmtPidAbsent}, noPmt},
    {"TR 101 290", "2.1", "Transport_error", {FaultKind::TransportError}, always},
    {"TR 101 290", "2.2", "CRC_error", {FaultKind::SectionCrc}, always},
    {"TR 101 290", "2.3", "PCR_error",
     {FaultKind::PcrInterval, FaultKind::PcrJump, FaultKind::PcrIntervalDvb}, noPcr},
    {"TR 101 290", "2.4", "PCR_accuracy_error", {FaultKind::PcrAccuracy}, pcrAccuracyNotApplicable},
    {"TR 101 290", "2.5", "PTS_error", {FaultKind::PtsMissing}, noPes},
    {"TR 101 290", "2.6", "CAT_error", {FaultKind::CatMissing, FaultKind::CatTableId}, always},
    {"TR 101 290", "3.4a", "unreferenced_PID", {FaultKind::PidNotInPmt}, noPmt},
    {"TR 101 290", "3.8", "buffer_error", {FaultKind::BufferOverflow, FaultKind::BufferUnderflow},
     noBuffers},
    {"ISO/IEC 13818-1", "", "PES start code and header", {FaultKind::PesSyntax}, noPes},
    {"ISO/IEC 13818-1", "", "PES_packet_length", {FaultKind::PesLength}, noPes},
    {"ISO/IEC 13818-1", "", "PTS not before DTS", {FaultKind::PtsBeforeDts}, noPes},
    {"ISO/IEC 13818-1", "", "DTS order", {FaultKind::DtsOrder}, noPes},
    {"ISO/IEC 13818-1", "", "PTS display order", {FaultKind::PtsOrder}, noPictures},
    {"ISO/IEC 13818-1", "", "adaptation_field_control", {FaultKind::AdaptationControl}, always},
    {"ISO/IEC 13818-1", "", "adaptation_field_length", {FaultKind::AdaptationField}, always},
    {"ISO/IEC 13818-1", "", "section syntax", {FaultKind::SectionSyntax}, always},
    {"ISO/IEC 13818-1", "", "access unit delimiters", {FaultKind::AudMissing}, noAvc},
    {"ISO/IEC 13818-1", "", "descriptor loops", {FaultKind::DescriptorLoop}, noPmt},
    {"ISO/IEC 13818-1", "", "PCR on the PCR_PID", {FaultKind::PcrMissing}, noPmt},
    {"ISO/IEC 13818-1", "", "whole packets", {FaultKind::TruncatedPacket}, always},
};

}  // namespace

const char* indicatorStateName(IndicatorState state)
{
    // There is no default, so the compiler can warn when a new state has no name; the return below
    // serves only values outside the enum.
    switch (state) {
    case IndicatorState::Pass: return "pass";
    case IndicatorState::Fail: return "fail";
    case IndicatorState::NotApplicable: return "not applicable";
    }
    return "unknown";
}

// Each rule is settled in a fixed order: counted faults first, then applicability, then notes. A
// note can set the text of an indicator but does not change its state.
std::vector<Indicator> checkIndicators(const CheckReport& report)
{
    std::vector<Indicator> list;
    for (const IndicatorRule& rule : kRules) {
        Indicator i;
        i.group = rule.group;
        i.number = rule.number;
        i.name = rule.name;
        const auto counts = [&](const Fault& f) {
            return std::find(rule.kinds.begin(), rule.kinds.end(), f.kind) != rule.kinds.end();
        };
        // Sums occurrences, not entries: a rule with one fault counted 3 times and another counted
        // 2 times fails with "5 times".
        std::int64_t count = 0;
        for (const Fault& f : report.faults)
            if (counts(f))
                count += f.count;
        // Faults come before applicability so that a failure is not hidden: a PmtMissing fault
        // makes PMT_error fail even when noPmt has a reason to give.
        if (count > 0) {
            i.state = IndicatorState::Fail;
            i.note = std::to_string(count) + (count == 1 ? " time" : " times");
        } else if (const char* why = rule.notApplicable(report)) {
            i.state = IndicatorState::NotApplicable;
            i.note = why;
        }
        // Findings that only DVB's rules fail are said beside a pass.
        for (const Fault& f : report.notes)
            if (counts(f) && i.state != IndicatorState::Fail)
                i.note = "DVB note: " + f.detail;
        list.push_back(std::move(i));
    }
    return list;
}

// These names appear in the text report and are also the "kind" values of the JSON, so changing
// one changes what scripts read.
const char* faultKindName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::SyncLoss: return "sync";
    case FaultKind::TruncatedPacket: return "truncated packet";
    case FaultKind::TransportError: return "transport error";
    case FaultKind::Continuity: return "continuity";
    case FaultKind::AdaptationField: return "adaptation field";
    case FaultKind::PatMissing: return "PAT missing";
    case FaultKind::PmtMissing: return "PMT missing";
    case FaultKind::SectionCrc: return "section CRC";
    case FaultKind::SectionSyntax: return "section syntax";
    case FaultKind::PatInterval: return "PAT interval";
    case FaultKind::PmtInterval: return "PMT interval";
    case FaultKind::PmtPidAbsent: return "PMT PID absent";
    case FaultKind::PidNotInPmt: return "PID not in PMT";
    case FaultKind::PcrMissing: return "PCR missing";
    case FaultKind::PcrInterval: return "PCR interval";
    case FaultKind::PcrAccuracy: return "PCR accuracy";
    case FaultKind::PcrJump: return "PCR jump";
    case FaultKind::PesSyntax: return "PES syntax";
    case FaultKind::PtsMissing: return "PTS missing";
    case FaultKind::DtsOrder: return "DTS order";
    case FaultKind::PtsBeforeDts: return "PTS before DTS";
    case FaultKind::PesLength: return "PES length";
    case FaultKind::BufferOverflow: return "buffer overflow";
    case FaultKind::BufferUnderflow: return "buffer underflow";
    case FaultKind::SyncByte: return "sync byte";
    case FaultKind::PatTableId: return "PAT table_id";
    case FaultKind::PatScrambled: return "PAT scrambled";
    case FaultKind::PmtScrambled: return "PMT scrambled";
    case FaultKind::CatMissing: return "CAT missing";
    case FaultKind::CatTableId: return "CAT table_id";
    case FaultKind::PcrIntervalDvb: return "PCR interval DVB";
    case FaultKind::AdaptationControl: return "adaptation field control";
    case FaultKind::PtsOrder: return "PTS order";
    case FaultKind::DescriptorLoop: return "descriptor loop";
    case FaultKind::AudMissing: return "access unit delimiter missing";
    }
    return "unknown";
}
