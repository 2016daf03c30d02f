// The single pass: the reader keeps packet sync, every packet waits on the
// arrival clock for its time, then each is checked in order: the packet
// layer (continuity, duplicates, scrambling, adaptation field), the tables
// of PSI and SI (sections, their CRC and syntax, the descriptor loops), the
// PCRs of each PID and the PES of each elementary stream.
#include "check/ts_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "check/check_context.h"
#include "check/check_text.h"
#include "check/pcr_timing.h"
#include "check/pes_track.h"
#include "probe/psi_section.h"
#include "probe/ts_packet.h"

namespace {

// The read buffer is sized for this many packets of 204 bytes, 835584 bytes in all.
constexpr std::size_t kReadPackets = 4096;
constexpr double kSectionLimit = 0.5;  // PAT and PMT at least every 500 ms
constexpr int kNullPid = 0x1FFF;
constexpr int kSyncRun = 5;  // sync bytes in a row that make (or regain) sync

using PacketBytes = std::array<std::uint8_t, 188>;

// What is known of one PID, kept for the whole run. It is created when the PID first appears or a
// table first names it, so packets can still be 0 at the end, which endChecks relies on to find
// absent PIDs.
struct PidState {
    int pid = 0;
    std::int64_t packets = 0;
    std::int64_t firstPacket = -1;
    // -1 until the first packet with payload, so that packet's counter is accepted whatever it is.
    int lastCc = -1;
    bool duplicated = false;  // the last packet was the legal repeat of the one before
    std::unique_ptr<PacketBytes> last;  // the last packet with payload, for duplicates
    std::int64_t duplicates = 0;
    std::int64_t scrambled = 0;
    // Decides who gets the payload: the section assembler, the PES track or nobody. Es is set
    // together with track and is not changed afterwards, so code that sees Es uses track without a
    // test.
    enum class Role { None, Pat, Cat, Pmt, Si, Es } role = Role::None;
    int streamType = -1;
    // Sections
    SectionAssembler sections;
    double lastSectionTime = NAN;
    double largestSectionInterval = 0.0;
    bool sawSection = false;
    // Set by the first PMT that readPmt handles on this PID; later ones are only checked.
    bool programRead = false;
    // PCR
    std::unique_ptr<PcrTrack> pcr;
    std::unique_ptr<PesTrack> track;
};

// Section tables by their table_id, for messages.
const char* tableName(int table)
{
    if (table == 0x00) return "PAT";
    if (table == 0x01) return "CAT";
    if (table == 0x02) return "PMT";
    if (table == 0x40 || table == 0x41) return "NIT";
    if (table == 0x42 || table == 0x46) return "SDT";
    if (table == 0x4A) return "BAT";
    if (table >= 0x4E && table <= 0x6F) return "EIT";
    if (table == 0x70) return "TDT";
    if (table == 0x73) return "TOT";
    if (table == 0x7E) return "DIT";
    if (table == 0x7F) return "SIT";
    return "section";
}

// The PIDs DVB assigns to its service information, whose sections are checked.
bool siPid(int pid)
{
    return (pid >= 0x10 && pid <= 0x14) || pid == 0x1E || pid == 0x1F;
}

// A payload packet repeated whole: the same bytes, but for a PCR the
// multiplexer may have brought up to date.
bool sameExceptPcr(const std::uint8_t* a, const std::uint8_t* b)
{
    const TsPacketView va{a};
    if (!va.hasPcr())
        return std::memcmp(a, b, 188) == 0;
    // The PCR fills bytes 6 to 11, which are left out. The first six bytes include the adaptation
    // field's length and flags, so when they match, b has its PCR in the same place.
    return std::memcmp(a, b, 6) == 0 && std::memcmp(a + 12, b + 12, 188 - 12) == 0;
}

// Stands at the centre of the callbacks: readAll hands raw packets to clock_, which returns them
// through timedPacket, the section assemblers return through section and sectionProblem, and the
// PCR and PES tracks reach fault and stampSeconds through CheckContext. It holds references to the
// options and the report, so both must outlive it, and it serves for a single run.
class Checker : public CheckContext, public TimedPacketSink, public SectionSink {
public:
    Checker(const CheckOptions& options, CheckReport& report)
        : options_(options), report_(report), clock_(*this)
    {
        // Index 0 is a real entry of pids_, so the zeros the array starts with would not do as "no
        // state yet".
        pidIndex_.fill(-1);
    }
    void run();
    void fault(FaultKind kind, int pid, std::int64_t packet, double time, const std::string& detail,
               const std::string& buffer) override;
    using CheckContext::fault;
    double stampSeconds(double stampTicks, double packetTicks, double offset) const override
    {
        // No packet time means nothing to place the stamp against, so the caller gets NaN and not
        // a guess.
        if (std::isnan(packetTicks))
            return NAN;
        const double local = packetTicks - offset;
        // A stamp only counts up to kClockWrap, so the wrap that puts it nearest to its packet is
        // chosen. With the packet at 2.01 wraps and a stamp of 0.98, the difference 1.03 rounds to
        // 1 and the stamp lands at 1.98, shortly before the packet.
        const double k = std::round((local - stampTicks) / kClockWrap);
        return clock_.seconds(stampTicks + k * kClockWrap + offset);
    }
    void timedPacket(const TimedPacket& pk) override;
    void section(const std::vector<std::uint8_t>& bytes, std::int64_t packet, double time) override;
    void sectionProblem(SectionProblem problem, int value, int limit, std::int64_t packet,
                        double time) override;

private:
    PidState& state(int pid);
    bool readAll(std::FILE* file);
    void readEvent(const TimedPacket& pk, double time);
    bool continuity(PidState& st, const TsPacketView& v, std::int64_t index, double time);
    void tableSection(PidState& st, const std::vector<std::uint8_t>& s, std::int64_t packet,
                      double time);
    void readPat(const std::vector<std::uint8_t>& s);
    void readPmt(PidState& st, const std::vector<std::uint8_t>& s, std::int64_t packet,
                 double time);
    bool descriptorLoop(const std::vector<std::uint8_t>& s, std::size_t begin, std::size_t end,
                        const char* where, int pid, std::int64_t packet, double time,
                        EsSignalling* signalling);
    void endChecks();
    void buildReport();

    const CheckOptions& options_;
    CheckReport& report_;
    ArrivalClock clock_;
    // One slot for each 13-bit PID, holding its index in pids_ or -1.
    std::array<int, 8192> pidIndex_{};
    // Held by pointer so that a state keeps its address while the vector grows. The table readers
    // add states while timedPacket still holds a reference to another and sectionPid_ points at
    // it.
    std::vector<std::unique_ptr<PidState>> pids_;
    // The place of each known fault in its list. The places hold only until buildReport sorts the
    // lists, so no fault may be raised after that.
    std::map<std::tuple<int, int, std::string>, std::size_t> faultIndex_;
    std::int64_t packetCount_ = 0;
    PidState* sectionPid_ = nullptr;  // the PID whose sections are being assembled

    // Tables
    bool patSeen_ = false;
    bool catSeen_ = false;
    std::vector<int> pmtPids_;
    int nitPid_ = -1;
    bool pmtSeen_ = false;
    std::vector<int> pcrPids_;
    std::vector<int> esPids_;
    // Taken from PIDs other than those of the PAT and PMT, whose scrambling is a fault of its own.
    // endChecks uses it to ask for a CAT.
    std::int64_t firstScrambled_ = -1;
    double firstScrambledTime_ = -1.0;
};

// Finds the state of a PID or creates it. PIDs 0 and 1 and those of siPid have their role at once;
// others stay None until a PAT or PMT names them. The PID must be within 0 to 8191, the bounds of
// pidIndex_.
PidState& Checker::state(int pid)
{
    if (pidIndex_[pid] < 0) {
        pidIndex_[pid] = static_cast<int>(pids_.size());
        pids_.push_back(std::make_unique<PidState>());
        PidState& st = *pids_.back();
        st.pid = pid;
        if (pid == 0)
            st.role = PidState::Role::Pat;
        else if (pid == 1)
            st.role = PidState::Role::Cat;
        else if (siPid(pid))
            st.role = PidState::Role::Si;
    }
    return *pids_[pidIndex_[pid]];
}

void Checker::fault(FaultKind kind, int pid, std::int64_t packet, double time,
                    const std::string& detail, const std::string& buffer)
{
    // DVB's PCR interval fails only a stream that is held to DVB's rules.
    const bool note = kind == FaultKind::PcrIntervalDvb && !options_.dvb;
    std::vector<Fault>& list = note ? report_.notes : report_.faults;
    // The buffer's name is part of the key, so overflows of two buffers on one PID are counted
    // apart.
    const auto key = std::make_tuple(static_cast<int>(kind), pid, buffer);
    const auto found = faultIndex_.find(key);
    // A repeat only raises the count; packet, time and detail stay those of the first occurrence.
    if (found != faultIndex_.end()) {
        ++list[found->second].count;
        return;
    }
    // The size before the push is the index the new fault will have, so this has to come first.
    faultIndex_[key] = list.size();
    Fault f;
    f.kind = kind;
    f.pid = pid;
    f.buffer = buffer;
    f.count = 1;
    f.firstPacket = packet;
    f.firstTime = time;
    f.detail = detail;
    list.push_back(std::move(f));
}

// These faults belong to the stream and not to a PID, hence -1. The byte value is a position in
// the file for the two sync events, but for Truncated it is the number of bytes left over.
void Checker::readEvent(const TimedPacket& pk, double time)
{
    const auto byte = static_cast<long long>(pk.byte);
    switch (pk.event) {
    case ReadEvent::SyncByte:
        fault(FaultKind::SyncByte, -1, pk.index, time,
              checkText("sync_byte wrong at byte %lld: the packet is lost", byte));
        break;
    case ReadEvent::SyncLoss:
        fault(FaultKind::SyncLoss, -1, pk.index, time,
              checkText("no sync byte at byte %lld", byte));
        break;
    case ReadEvent::Truncated:
        fault(FaultKind::TruncatedPacket, -1, pk.index, time,
              checkText("the file ends %lld bytes into a packet", byte));
        break;
    case ReadEvent::Packet:
        break;
    }
}

// The continuity_counter of a packet; false when the packet is the legal
// duplicate of the one before, which no later stage may see again.
bool Checker::continuity(PidState& st, const TsPacketView& v, std::int64_t index, double time)
{
    // The counter does not advance on packets without payload and means nothing on the null PID,
    // so neither is compared nor remembered.
    if (st.pid == kNullPid || !v.hasPayload())
        return true;
    const int cc = v.continuityCounter();
    // After a signalled discontinuity any counter is allowed: the new value is simply taken over
    // below.
    if (st.lastCc >= 0 && !v.discontinuity()) {
        if (cc == st.lastCc) {
            const bool same = st.last && sameExceptPcr(v.p, st.last->data());
            // The first exact repeat is legal. It is counted and held back, and lastCc and last
            // stay as they are, so a further copy is compared with the same packet.
            if (same && !st.duplicated) {
                st.duplicated = true;
                ++st.duplicates;
                return false;
            }
            fault(FaultKind::Continuity, st.pid, index, time,
                  same ? checkText("continuity_counter %d a third time", cc)
                       : checkText("continuity_counter %d repeated with other bytes", cc));
            if (same)
                return false;  // a third copy is still a copy: it adds nothing
        } else if (cc != ((st.lastCc + 1) & 0x0F)) {
            // The counter has four bits, so 0 is expected after 15: (15 + 1) & 0x0F = 0.
            fault(FaultKind::Continuity, st.pid, index, time,
                  checkText("continuity_counter %d after %d", cc, st.lastCc));
        }
    }
    // Also reached by a packet with a wrong counter or with the old counter and other bytes: it is
    // reported, then treated as new data, and the count goes on from it.
    st.duplicated = false;
    st.lastCc = cc;
    // Allocated on first need, so PIDs without payload, and the null PID, carry no copy.
    if (!st.last)
        st.last = std::make_unique<PacketBytes>();
    std::memcpy(st.last->data(), v.p, 188);
    return true;
}

// Goes from the packet header inwards, and each early return keeps what cannot be read, or was
// already seen, from the later stages. The adaptation field is checked before its PCR or the
// payload's start is used.
void Checker::timedPacket(const TimedPacket& pk)
{
    const double time = clock_.seconds(pk.ticks);
    if (pk.event != ReadEvent::Packet) {
        readEvent(pk, time);
        return;
    }
    const TsPacketView v{pk.bytes.data()};
    const std::int64_t index = pk.index;
    const int pid = v.pid();
    PidState& st = state(pid);
    // Counted before any check, so even a packet with an error shows that the PID is present.
    ++st.packets;
    if (st.firstPacket < 0)
        st.firstPacket = index;
    if (v.transportError()) {
        fault(FaultKind::TransportError, pid, index, time, "transport_error_indicator set");
        // The bytes of this packet are missing from any section under assembly, so that section is
        // given up.
        st.sections.reset();
        return;
    }
    if (v.adaptationControl() == 0) {
        fault(FaultKind::AdaptationControl, pid, index, time,
              "adaptation_field_control 00 (reserved): the packet is passed over");
        return;
    }
    if (!v.adaptationFits()) {
        fault(FaultKind::AdaptationField, pid, index, time,
              checkText("adaptation_field_length %d", v.p[4]));
        return;
    }
    const bool fresh = continuity(st, v, index, time);
    // A duplicate's PCR is used only if it differs from the last one, as a multiplexer may update
    // it in the repeat; feeding the same value twice would add a false interval of its own. This
    // comes before the scrambling test because the adaptation field is in the clear even when the
    // payload is scrambled.
    if (v.hasPcr() && (fresh || !st.pcr || static_cast<double>(v.pcr()) != st.pcr->lastRaw())) {
        if (!st.pcr)
            st.pcr = std::make_unique<PcrTrack>(*this, pid);
        st.pcr->pcr(static_cast<double>(v.pcr()), v.discontinuity(), index, pk.position, time);
    }
    if (!fresh)
        return;
    if (v.scrambling() != 0) {
        ++st.scrambled;
        if (st.role == PidState::Role::Pat)
            fault(FaultKind::PatScrambled, pid, index, time,
                  checkText("transport_scrambling_control %d on the PAT", v.scrambling()));
        else if (st.role == PidState::Role::Pmt)
            fault(FaultKind::PmtScrambled, pid, index, time,
                  checkText("transport_scrambling_control %d on the PMT", v.scrambling()));
        else if (firstScrambled_ < 0) {
            firstScrambled_ = index;
            firstScrambledTime_ = time;
        }
        return;  // nothing in it can be read
    }
    const std::size_t start = v.payloadStart();
    // A packet with only an adaptation field gives n = 0. A PES track still receives it, with its
    // time, but without a unit start.
    const std::size_t n = v.hasPayload() ? 188 - start : 0;
    switch (st.role) {
    case PidState::Role::Pat:
    case PidState::Role::Cat:
    case PidState::Role::Pmt:
    case PidState::Role::Si:
        // The assembler's callbacks carry no PID, so section and sectionProblem take it from here.
        // It is valid only during the feed and cleared right after.
        sectionPid_ = &st;
        st.sections.feed(v.p + start, n, v.unitStart(), index, time, *this);
        sectionPid_ = nullptr;
        break;
    case PidState::Role::Es:
        // The packet period is NaN while it is unknown; the track is given 0 in that case.
        st.track->packet(v.p + start, static_cast<int>(n), v.unitStart() && n > 0, index, time,
                         pk.offset, pk.ticks, std::isnan(pk.period) ? 0.0 : pk.period);
        break;
    case PidState::Role::None:
        break;
    }
}

void Checker::sectionProblem(SectionProblem problem, int value, int limit, std::int64_t packet,
                             double time)
{
    const int pid = sectionPid_ ? sectionPid_->pid : -1;
    if (problem == SectionProblem::PointerBeyondPacket)
        fault(FaultKind::SectionSyntax, pid, packet, time, "pointer_field beyond the packet");
    else
        fault(FaultKind::SectionSyntax, pid, packet, time,
              checkText("section_length %d (limit %d)", value, limit));
}

void Checker::section(const std::vector<std::uint8_t>& bytes, std::int64_t packet, double time)
{
    if (sectionPid_)
        tableSection(*sectionPid_, bytes, packet, time);
}

// Tests table_id, form, length and CRC in that order, and only a section that passes reaches
// readPat or readPmt. Those can therefore index the 12 bytes of header and CRC without tests of
// their own. The section must hold at least its three leading bytes.
void Checker::tableSection(PidState& st, const std::vector<std::uint8_t>& s, std::int64_t packet,
                           double time)
{
    const int table = s[0];
    // 0xFF marks stuffing and not a table.
    if (table == 0xFF)
        return;
    const bool pat = st.role == PidState::Role::Pat;
    const bool psi = pat || st.role == PidState::Role::Cat || st.role == PidState::Role::Pmt;
    if (pat && table != 0x00) {
        fault(FaultKind::PatTableId, st.pid, packet, time,
              checkText("table_id 0x%02X on the PAT PID", table));
        return;
    }
    if (st.role == PidState::Role::Cat && table != 0x01) {
        fault(FaultKind::CatTableId, st.pid, packet, time,
              checkText("table_id 0x%02X on the CAT PID", table));
        return;
    }
    if (st.role == PidState::Role::Pmt && table != 0x02) {
        fault(FaultKind::SectionSyntax, st.pid, packet, time,
              checkText("table_id 0x%02X on the PMT PID", table));
        return;
    }
    const bool longForm = (s[1] & 0x80) != 0;
    if (table == 0x7E) {
        // The DIT is the one short section without a CRC: a transition_flag byte.
        if (longForm || s.size() != 4)
            fault(FaultKind::SectionSyntax, st.pid, packet, time,
                  checkText("DIT section_syntax_indicator %d, section_length %zu (0 and 1)",
                            longForm ? 1 : 0, s.size() - 3));
        return;
    }
    const char* name = tableName(table);
    // The 0x40 bit must be 0 in PSI. 12 bytes are the 8 of the long header plus the 4 of the
    // CRC_32.
    if (psi && (!longForm || (s[1] & 0x40) || s.size() < 12)) {
        fault(FaultKind::SectionSyntax, st.pid, packet, time,
              std::string(name) + " section_syntax_indicator or length wrong");
        return;
    }
    // Of the short sections that come this far only the TOT is checked for a CRC_32. Its least
    // size is 3 bytes of header and 4 of CRC; other short sections pass without this step.
    if (longForm || table == 0x73) {
        if (s.size() < (longForm ? 12u : 7u)) {
            fault(FaultKind::SectionSyntax, st.pid, packet, time,
                  checkText("%s section_length %zu too short for its header and CRC_32", name,
                            s.size() - 3));
            return;
        }
        // Run over a whole section with its CRC_32 included, the CRC comes to 0 when nothing is
        // damaged.
        if (sectionCrc32(s.data(), s.size()) != 0) {
            fault(FaultKind::SectionCrc, st.pid, packet, time, std::string(name) + " CRC_32 wrong");
            return;
        }
    }
    // For service information the form and CRC are all that is checked; its contents are not read.
    if (!psi)
        return;
    if (st.role == PidState::Role::Cat) {
        catSeen_ = true;
        st.sawSection = true;
        return;
    }
    // Repetition: from the start of one section to the start of the next.
    if (s[6] == 0 && time >= 0.0) {
        // Only section_number 0 gets here, so the parts of a longer table are not timed against
        // each other. A NaN time fails the comparison as well. The first section has no
        // predecessor and only sets the starting point.
        if (!std::isnan(st.lastSectionTime)) {
            const double interval = time - st.lastSectionTime;
            st.largestSectionInterval = std::max(st.largestSectionInterval, interval);
            // A PAT at 1.00 s followed by the next at 1.62 s gives 620 ms and a fault; exactly 500
            // ms still passes.
            if (interval > kSectionLimit)
                fault(pat ? FaultKind::PatInterval : FaultKind::PmtInterval, st.pid, packet, time,
                      checkText("%.1f ms since the last %s (limit 500 ms)", interval * 1000.0,
                                pat ? "PAT" : "PMT"));
        }
        st.lastSectionTime = time;
    }
    // Set only after every check above, so PmtMissing means that no intact section came, even if
    // damaged ones did.
    st.sawSection = true;
    if (pat)
        readPat(s);
    else
        readPmt(st, s, packet, time);
}

void Checker::readPat(const std::vector<std::uint8_t>& s)
{
    patSeen_ = true;
    // The last four bytes are the CRC_32 and not entries.
    const std::size_t end = s.size() - 4;
    for (std::size_t i = 8; i + 4 <= end; i += 4) {
        // Four bytes make one entry: 00 01 E1 00 is program 1 on PID 0x0100, once the three
        // reserved bits are masked off.
        const int program = (s[i] << 8) | s[i + 1];
        const int pid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
        // Program 0 names the network PID and not a PMT. It is checked as service information
        // unless the PID already has a role.
        if (program == 0) {
            nitPid_ = pid;
            PidState& nit = state(pid);
            if (nit.role == PidState::Role::None)
                nit.role = PidState::Role::Si;
            continue;
        }
        // The PAT comes again and again, and programs may share a PMT PID, so each PID is listed
        // once.
        if (std::find(pmtPids_.begin(), pmtPids_.end(), pid) == pmtPids_.end()) {
            pmtPids_.push_back(pid);
            // A PID held as service information can still become a PMT, but one already in use as
            // PAT, CAT or elementary stream keeps its role.
            PidState& pmt = state(pid);
            if (pmt.role == PidState::Role::None || pmt.role == PidState::Role::Si)
                pmt.role = PidState::Role::Pmt;
        }
    }
}

// A descriptor loop from begin to end: every descriptor's length inside the
// loop, the loop ending with its last descriptor. Collects what a stream's
// buffer rule needs.
bool Checker::descriptorLoop(const std::vector<std::uint8_t>& s, std::size_t begin,
                             std::size_t end, const char* where, int pid, std::int64_t packet,
                             double time, EsSignalling* signalling)
{
    std::size_t i = begin;
    while (i < end) {
        // The first test makes sure the length byte is inside the loop before the second one reads
        // it.
        if (i + 2 > end || i + 2 + s[i + 1] > end) {
            // The message has to guard the length byte again: a lone tag in the loop's last byte
            // counts as a length of 0 and is reported as 1 byte past.
            fault(FaultKind::DescriptorLoop, pid, packet, time,
                  checkText("%s: descriptor tag 0x%02X at byte %zu runs %zu bytes past its loop",
                            where, s[i], i, i + 2 + (i + 1 < end ? s[i + 1] : 0) - end));
            return false;
        }
        const int tag = s[i];
        const int length = s[i + 1];
        // Passed for the streams' loops and null for the program's. What was collected before a
        // bad descriptor stays in place.
        if (signalling) {
            // The first four bytes of a registration descriptor are its format identifier;
            // anything after them is ignored, and a shorter one is passed over.
            if (tag == 0x05 && length >= 4)
                signalling->registration.assign(reinterpret_cast<const char*>(&s[i + 2]), 4);
            else if (tag == 0x6A)
                signalling->ac3Descriptor = true;
            else if (tag == 0x7A)
                signalling->eac3Descriptor = true;
        }
        i += 2 + static_cast<std::size_t>(length);
    }
    return true;
}

void Checker::readPmt(PidState& st, const std::vector<std::uint8_t>& s, std::int64_t packet,
                      double time)
{
    // Every PMT's loops are checked; the first of a program sets up its streams.
    const bool setUp = !st.programRead;
    // Set before the loops are walked, so a PMT that breaks off partway still counts as the one
    // that set up the program, and the streams read up to there remain.
    st.programRead = true;
    pmtSeen_ = true;
    const int pcrPid = ((s[8] & 0x1F) << 8) | s[9];
    if (setUp)
        pcrPids_.push_back(pcrPid);
    const std::size_t end = s.size() - 4;
    const std::size_t info = ((s[10] & 0x0F) << 8) | s[11];
    // Tested before the loop is entered. In a section of 30 bytes the data end at 26, so a
    // program_info_length of 20 reaches 32 and is reported as 6 bytes past.
    if (12 + info > end) {
        fault(FaultKind::DescriptorLoop, st.pid, packet, time,
              checkText("program_info_length %zu runs %zu bytes past the section", info,
                        12 + info - end));
        return;
    }
    // The result is not needed, as the length field already tells where the streams start: a bad
    // descriptor does not stop the walk.
    descriptorLoop(s, 12, 12 + info, "program_info", st.pid, packet, time, nullptr);
    std::size_t i = 12 + info;
    while (i < end) {
        // Five bytes are the fixed part of a stream entry: type, PID and ES_info_length.
        if (i + 5 > end) {
            fault(FaultKind::DescriptorLoop, st.pid, packet, time,
                  checkText("%zu bytes after the last stream, too few for another", end - i));
            return;
        }
        const int type = s[i];
        const int pid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
        const std::size_t esInfo = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
        if (i + 5 + esInfo > end) {
            fault(FaultKind::DescriptorLoop, st.pid, packet, time,
                  checkText("ES_info_length %zu of PID 0x%04X runs %zu bytes past the section",
                            esInfo, pid, i + 5 + esInfo - end));
            return;
        }
        EsSignalling signalling;
        const std::string where = checkText("ES_info of PID 0x%04X", pid);
        descriptorLoop(s, i + 5, i + 5 + esInfo, where.c_str(), st.pid, packet, time, &signalling);
        // Moves on before the test for setUp, so the loops of repeated PMTs are walked to the end
        // as well.
        i += 5 + esInfo;
        if (!setUp)
            continue;
        esPids_.push_back(pid);
        // Creates the state even if no packet of the PID has come, which lets endChecks find it
        // with 0 packets.
        PidState& es = state(pid);
        // The first program to name a PID sets its type and track. A PID that already has another
        // role, such as one carrying tables, gets no track.
        if (es.role == PidState::Role::None) {
            es.role = PidState::Role::Es;
            es.streamType = type;
            es.track = std::make_unique<PesTrack>(*this, pid, type, signalling, options_.ac3Buffer);
        }
    }
}

// Finds what only the whole stream can show, so it must run after the clock has given out its last
// packet. Faults about something that never came have no place in the stream and carry -1 for
// packet and time.
void Checker::endChecks()
{
    const std::int64_t last = packetCount_ - 1;
    for (auto& st : pids_)
        if (st->track)
            st->track->finish(last);
    if (!patSeen_)
        fault(FaultKind::PatMissing, 0, -1, -1.0, "no valid PAT in the stream");
    for (const int pid : pmtPids_) {
        PidState& st = state(pid);
        if (!st.sawSection)
            fault(FaultKind::PmtMissing, pid, -1, -1.0, "the PAT names this PMT, which never comes");
    }
    if (firstScrambled_ >= 0 && !catSeen_)
        fault(FaultKind::CatMissing, -1, firstScrambled_, firstScrambledTime_,
              "scrambled packets, but no CAT on PID 0x0001");
    // Without any PMT nothing names the streams, and every PID would be reported as unnamed, so
    // these checks need at least one.
    if (pmtSeen_) {
        for (const int pid : esPids_)
            if (state(pid).packets == 0)
                fault(FaultKind::PmtPidAbsent, pid, -1, -1.0, "the PMT names this PID, which never appears");
        for (auto& st : pids_) {
            const int pid = st->pid;
            if (st->packets == 0 || pid < 0x20 || pid == kNullPid || pid == nitPid_)
                continue;
            // A PID is accounted for when any program uses it for its PCR, its PMT or a stream.
            if (std::find(pcrPids_.begin(), pcrPids_.end(), pid) != pcrPids_.end() ||
                std::find(pmtPids_.begin(), pmtPids_.end(), pid) != pmtPids_.end() ||
                std::find(esPids_.begin(), esPids_.end(), pid) != esPids_.end())
                continue;
            fault(FaultKind::PidNotInPmt, pid, st->firstPacket, -1.0, "no table names this PID");
        }
        // PCR_PID 0x1FFF says that the program has no PCR. The index is looked at first so that a
        // PID never seen does not get a state just by being asked about.
        for (const int pcrPid : pcrPids_)
            if (pcrPid != kNullPid && (pidIndex_[pcrPid] < 0 || !state(pcrPid).pcr))
                fault(FaultKind::PcrMissing, pcrPid, -1, -1.0, "no PCR on the PMT's PCR_PID");
    }
}

// Five sync bytes one packet apart, or as many as the file still holds.
bool syncRun(const std::uint8_t* p, std::size_t have, std::size_t stride, bool eof)
{
    for (int k = 0; k < kSyncRun; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * stride;
        // Running out of data counts as a match only at the end of the file and after at least one
        // right sync byte. Before that the caller has to read more.
        if (at >= have)
            return eof && k > 0;
        if (p[at] != 0x47)
            return false;
    }
    return true;
}

// Walks the file through a sliding buffer whose unread part lies between pos and have, and passes
// packets and read events to clock_ in file order. False means a read error, no packet structure
// or a cancelled check, with the cause left in the report.
bool Checker::readAll(std::FILE* file)
{
    std::vector<std::uint8_t> buffer(204 * kReadPackets);
    std::size_t have = 0;
    std::size_t pos = 0;
    bool eof = false;
    std::int64_t fileSize = -1;
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(options_.file, ec);
        if (!ec)
            fileSize = static_cast<std::int64_t>(size);
    }
    // 5 * 204 + 1 = 1021 bytes. The search for the packet length looks furthest from offset 203,
    // where the fifth sync byte is at 203 + 4 * 204 = 1019, so this covers every start and both
    // lengths.
    constexpr std::size_t kLookahead = kSyncRun * 204 + 1;
    // Counts bytes of the file, whereas pos goes back to 0 at each refill.
    std::int64_t consumed = 0;
    std::size_t stride = 0;  // known after the first read
    // True from the start, because finding the packet length already takes a run of sync bytes.
    bool locked = true;
    int corrupted = 0;  // sync bytes wrong in a row
    for (;;) {
        if (have - pos < kLookahead && !eof) {
            // The unread rest moves to the front, so a packet across two reads lies in one piece.
            std::memmove(buffer.data(), buffer.data() + pos, have - pos);
            have -= pos;
            pos = 0;
            while (!eof && have < buffer.size()) {
                const std::size_t got = std::fread(buffer.data() + have, 1, buffer.size() - have, file);
                // A read of nothing is either an error or the end of the file, and only ferror
                // tells them apart.
                if (got == 0) {
                    if (std::ferror(file)) {
                        report_.error = "read error";
                        return false;
                    }
                    eof = true;
                }
                have += got;
                if (have >= kLookahead)
                    break;
            }
        }
        if (stride == 0) {
            // The packet length: 188, or 204 when each packet carries 16 bytes
            // of error correction, which the check passes over. Before the
            // first packet a recording may hold a part of one.
            for (std::size_t k = 0; k < 204 && k < have && stride == 0; ++k) {
                if (syncRun(buffer.data() + k, have - k, 188, eof))
                    stride = 188;
                else if (syncRun(buffer.data() + k, have - k, 204, eof))
                    stride = 204;
                // Set on every round; the loop ends as soon as a length is found, which leaves pos
                // at the first packet.
                pos = k;
            }
            if (stride == 0) {
                report_.error = "no transport packet: no sync bytes 188 or 204 bytes apart at the "
                                "start of the file";
                return false;
            }
            report_.packetSize = static_cast<int>(stride);
            report_.startOffset = static_cast<std::int64_t>(pos);
            consumed = static_cast<std::int64_t>(pos);
        }
        // The place in the file in units of packets, so it also counts skipped bytes: with 100
        // packets and then 94 stray bytes of a 188-byte stream it is 100.5, while packetCount_ is
        // 100.
        const double position = static_cast<double>(consumed) / static_cast<double>(stride);
        // Only possible at the end of the file, since a refill otherwise leaves more than this. No
        // bytes left at all is a clean end and gives no event.
        if (have - pos < 188) {
            if (have - pos > 0)
                clock_.addEvent(ReadEvent::Truncated, packetCount_, position,
                                static_cast<std::int64_t>(have - pos));
            consumed += static_cast<std::int64_t>(have - pos);
            break;
        }
        const std::uint8_t* p = buffer.data() + pos;
        if (!locked) {
            // A single 0x47 may be payload, so the whole run is asked for before packets are taken
            // again.
            if (p[0] == 0x47 && syncRun(p, have - pos, stride, eof)) {
                locked = true;
                corrupted = 0;
            } else {
                // The search goes byte by byte and leaves packetCount_ alone, as no packet
                // boundary is known here.
                ++pos;
                ++consumed;
                continue;
            }
        }
        if (p[0] != 0x47) {
            // One wrong sync byte loses that packet; two in a row lose sync
            // until five right ones follow.
            ++corrupted;
            clock_.addEvent(ReadEvent::SyncByte, packetCount_, position, consumed);
            // The second wrong byte in a row gives both events, and the search begins one byte
            // further on instead of one packet.
            if (corrupted >= 2) {
                clock_.addEvent(ReadEvent::SyncLoss, packetCount_, position, consumed);
                locked = false;
                ++pos;
                ++consumed;
                continue;
            }
            // A packet lost to one wrong sync byte still takes its index, so the numbering of
            // those after it stays in step.
            ++packetCount_;
        } else {
            corrupted = 0;
            clock_.add(p, packetCount_++, position);
        }
        // The last packet of a 204-byte file may lack its 16 trailing bytes.
        const std::size_t step = std::min(stride, have - pos);
        pos += step;
        consumed += static_cast<std::int64_t>(step);
        // Asked when the count stands at a multiple of 4096 packets. The total passed along is -1
        // when the file's size could not be found, and a false answer cancels the check.
        if (options_.progress && packetCount_ % 4096 == 0 &&
            !options_.progress(options_.progressUserData, consumed, fileSize)) {
            report_.cancelled = true;
            return false;
        }
    }
    report_.bytes = consumed;
    return true;
}

void Checker::run()
{
    report_.file = options_.file;
    report_.dvb = options_.dvb;
    std::FILE* file = std::fopen(options_.file.c_str(), "rb");
    if (!file) {
        report_.status = CheckStatus::Unreadable;
        report_.error = "cannot open the file";
        return;
    }
    const bool read = readAll(file);
    std::fclose(file);
    if (!read) {
        report_.status = CheckStatus::Unreadable;
        if (report_.cancelled)
            report_.error = "cancelled";
        return;
    }
    // A short file can pass the sync search, since at its end one right sync byte is enough, and
    // still not hold a whole packet: 100 bytes beginning with 0x47 end up here.
    if (packetCount_ == 0) {
        report_.status = CheckStatus::Unreadable;
        report_.error = "no transport packet in the file";
        return;
    }
    // Packets may still be waiting in the clock for their time. They have to go through
    // timedPacket before endChecks judges what is missing.
    clock_.flush();
    report_.packets = packetCount_;
    endChecks();
    buildReport();
}

void Checker::buildReport()
{
    // Without a usable period the rate and duration keep the values the report started with.
    if (!std::isnan(clock_.period()) && clock_.period() > 0.0) {
        // 1504 is the 188 bytes of a packet in bits. If a packet takes a thousandth of a second,
        // the rate is 1504000 bits per second, whether or not the file holds packets of 204 bytes.
        report_.transportRate = 1504.0 * kTicksPerSecond / clock_.period();
        report_.duration = clock_.seconds(clock_.lastTicks());
    }
    std::vector<std::string> rules;
    for (auto& st : pids_) {
        PidReport r;
        r.pid = st->pid;
        r.packets = st->packets;
        r.firstPacket = st->firstPacket;
        r.streamType = st->streamType;
        r.hasPcr = st->pcr != nullptr;
        if (st->pcr)
            st->pcr->finish(r.pcr);
        r.largestSectionInterval = st->largestSectionInterval;
        r.scrambledPackets = st->scrambled;
        r.duplicatePackets = st->duplicates;
        switch (st->role) {
        case PidState::Role::Pat:
            r.kind = "PAT";
            break;
        case PidState::Role::Pmt:
            r.kind = "PMT";
            break;
        case PidState::Role::Es:
            r.kind = st->track->video ? "video" : isAudioType(st->streamType) ? "audio" : "other";
            r.format = st->track->formatName();
            r.pesPackets = st->track->pesPackets;
            r.accessUnits = st->track->accessUnits;
            // The buffers are moved out of the track and not copied, which is one reason a Checker
            // cannot build its report twice.
            r.buffers = std::move(st->track->chain.buffers());
            r.bufferRule = st->track->bufferRule;
            r.endsInsidePes = st->track->endsInsidePes;
            // Gathers each rule once, so the report can tell a single common rule from several.
            if (!r.bufferRule.empty() &&
                std::find(rules.begin(), rules.end(), r.bufferRule) == rules.end())
                rules.push_back(r.bufferRule);
            break;
        case PidState::Role::Cat:
            r.kind = "CAT";
            break;
        case PidState::Role::Si:
            r.kind = "SI";
            break;
        case PidState::Role::None:
            r.kind = st->pid == kNullPid ? "null" : st->pcr ? "PCR" : "other";
            break;
        }
        // PIDs without packets are left out if they are service information, a CAT or of no
        // special kind. A PAT, a PMT or an audio or video stream stays listed even if it never
        // came.
        if (r.packets > 0 || (r.kind != "other" && r.kind != "SI" && r.kind != "CAT"))
            report_.pids.push_back(std::move(r));
    }
    if (rules.size() == 1) {
        report_.ac3BufferRule = rules.front();
        // The name is the rule's first word. A rule without a space gives the whole text, as find
        // then returns npos.
        report_.ac3Buffer = rules.front().substr(0, rules.front().find(' '));
    } else if (rules.size() > 1) {
        report_.ac3BufferRule = "each stream by its own signalling";
        report_.ac3Buffer = "mixed";
    }
    std::sort(report_.pids.begin(), report_.pids.end(),
              [](const PidReport& a, const PidReport& b) { return a.pid < b.pid; });
    // Missing items carry packet -1 and so come first. The stable sort keeps faults of the same
    // packet in the order they were found.
    const auto byPacket = [](const Fault& a, const Fault& b) { return a.firstPacket < b.firstPacket; };
    std::stable_sort(report_.faults.begin(), report_.faults.end(), byPacket);
    std::stable_sort(report_.notes.begin(), report_.notes.end(), byPacket);
    // Worked out last, from a report whose lists are complete. Notes do not affect the status:
    // only an entry in faults makes the check fail.
    report_.indicators = checkIndicators(report_);
    report_.status = report_.faults.empty() ? CheckStatus::Pass : CheckStatus::Fault;
}

}  // namespace

CheckReport checkTransportStream(const CheckOptions& options)
{
    CheckReport report;
    // The checker fills the report in place through its reference. An unreadable file is told by
    // the report's status and error.
    Checker checker(options, report);
    checker.run();
    return report;
}
