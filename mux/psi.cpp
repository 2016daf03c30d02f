// PSI: the PAT, PMT, DIT and SIT sections, built once with their CRC, and the
// step that cuts them into packets on their PSI nodes.
#include "mux/psi.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "mux/events.h"
#include "mux/packets.h"

namespace {

constexpr auto kCrcTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}();

constexpr int kMaxSectionSize = 1024;
constexpr int kPacketPayload = 184;
constexpr int kDitPid = 0x001E;
constexpr int kSitPid = 0x001F;
constexpr double kOneSlotAt1Mbit = 40608.0;   // one packet time at 1 Mbit/s
constexpr double kOneSlotAt80kbit = 507600.0;  // one packet time at 80 000 bit/s
constexpr double kTenSeconds = 10.0 * kTicksPerSecond;

void put16(std::vector<std::uint8_t>& s, int value)
{
    s.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    s.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// A 13-bit PID behind three reserved bits.
void putPid(std::vector<std::uint8_t>& s, int pid)
{
    s.push_back(static_cast<std::uint8_t>(0xE0 | ((pid >> 8) & 0x1F)));
    s.push_back(static_cast<std::uint8_t>(pid & 0xFF));
}

// A 12-bit length behind four reserved bits.
void putLength12(std::vector<std::uint8_t>& s, std::size_t length)
{
    s.push_back(static_cast<std::uint8_t>(0xF0 | ((length >> 8) & 0x0F)));
    s.push_back(static_cast<std::uint8_t>(length & 0xFF));
}

std::size_t loopLength(const ByteStringList& descriptors)
{
    std::size_t n = 0;
    for (const auto& d : descriptors)
        n += d.size();
    return n;
}

void putLoop(std::vector<std::uint8_t>& s, const ByteStringList& descriptors)
{
    for (const auto& d : descriptors)
        s.insert(s.end(), d.begin(), d.end());
}

// Sets section_length (bytes 1-2, low 12 bits) and appends the CRC.
void finishSection(std::vector<std::uint8_t>& s, std::uint8_t lengthFlags)
{
    const std::size_t sectionLength = s.size() + 4 - 3;
    s[1] = static_cast<std::uint8_t>(lengthFlags | ((sectionLength >> 8) & 0x0F));
    s[2] = static_cast<std::uint8_t>(sectionLength & 0xFF);
    s.resize(s.size() + 4);
    crcMpeg(s.data(), static_cast<int>(s.size() - 4));
}

std::uint8_t versionByte(int version)
{
    return static_cast<std::uint8_t>(0xC1 | ((version & 0x1F) << 1));  // current_next_indicator 1
}

std::unique_ptr<StreamNode> newPsiNode(int pid, std::vector<std::uint8_t> data, bool oneTime,
                                       ClockValue sectionPeriod)
{
    auto node = newStreamNode();
    node->kind = kKindPsi;
    node->flags = NodeFlag::PsiTable;
    node->setPid(pid);
    node->step = psiStep;
    auto list = std::make_unique<PsiTableList>();
    auto section = std::make_unique<PsiSection>();
    section->pidAndFlags = static_cast<std::uint32_t>(pid & 0x1FFF) | (oneTime ? kSectionOneTime : 0);
    section->data = std::move(data);
    section->period = sectionPeriod;
    list->sections.push_back(std::move(section));
    list->count = 1;
    node->privateState = std::move(list);
    return node;
}

// A table node sending its n packets evenly over the table period.
void setTableRate(StreamNode& node, double tablePeriod, int packets)
{
    const double p = tablePeriod / packets;
    node.period = clockFromTicks(p);
    node.rate = kTicksPerPacketAtOneBit / p;
}

void setRepeat(StreamNode& node, int packets)
{
    if (packets > 2) {
        node.flags |= NodeFlag::RepeatPeriod;
        node.repeatPeriod = clockFromTicks(packets > 8 ? kOneSlotAt80kbit : kOneSlotAt1Mbit);
    }
}

int packetsFor(const std::vector<std::uint8_t>& section)
{
    return static_cast<int>(section.size()) / kPacketPayload + 1;
}

// The number (from 1, transmission descriptors first) of the SIT descriptor
// that carries the section past its limit.
std::int32_t overflowingSitDescriptor(const TransportParams& t)
{
    std::size_t size = 18;
    std::int32_t number = 0;
    for (const ByteStringList* list : {&t.SITtransDescr, &t.SITsvcDescr}) {
        for (const auto& d : *list) {
            ++number;
            size += d.size();
            if (size > kMaxSectionSize)
                return number;
        }
    }
    return number;
}

void fillNullTemplate(PacketSpan packet)
{
    const Packet& null = nullPacketTemplate();
    std::copy(null.begin(), null.end(), packet.begin());
}

// The due section with the smallest time, or sections.size() when none is due.
std::size_t firstDueSection(const PsiTableList& list, ClockValue now)
{
    const auto& sections = list.sections;
    std::size_t first = sections.size();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (clockCompare(sections[i]->time, now) > 0)
            continue;
        if (first == sections.size() || clockCompare(sections[first]->time, sections[i]->time) > 0)
            first = i;
    }
    return first;
}

// A slot with no section due. The PCR carrier fills it with an
// adaptation-only PCR packet when a PCR is due, so its PCRs keep their
// spacing. Otherwise the slot goes as a null packet and the answer is false.
bool fillIdleSlot(MuxContext& mux, StreamNode& node, PsiTableList& list, ClockValue now,
                  PacketSpan packet)
{
    node.flags &= ~NodeFlag::HasPcr;
    if ((node.flags & NodeFlag::PcrCarrier) && takePcr(node, now)) {
        writePcrOnlyPacket(packet, node, 0);  // the PCR is written by the loop
        addDiscontinuity(mux, node, packet);
        updateContinuity(mux, list.continuity, packet, node.pid());
        return true;
    }
    fillNullTemplate(packet);
    // The loop drops this packet: the slot must move on, or the node would be
    // chosen again at the same time.
    consumeSlot(node);
    if (list.sent >= list.count)
        node.flags = (node.flags & ~NodeFlag::RepeatPeriod) | NodeFlag::Done;
    return false;
}

// The header of a section packet (its continuity_counter is set once the
// packet is full), the PCR when one is due, a discontinuity_indicator and,
// when the section starts here, the pointer_field. Returns the bytes used.
int startSectionPacket(MuxContext& mux, StreamNode& node, const PsiSection& section,
                       ClockValue now, PacketSpan packet)
{
    const bool starts = section.offset == 0;
    writeTsHeader(packet, {.pid = static_cast<int>(section.pidAndFlags & 0x1FFF),
                           .unitStart = starts,
                           .priority = (section.pidAndFlags & kSectionPriority) != 0});
    int used = 4;
    const int pcrBytes = addPcr(mux, node, now, packet, true);
    if (pcrBytes > 0)
        std::fill(packet.begin() + 6, packet.begin() + 12, 0x00);  // PCR, written by the loop
    used += pcrBytes;
    used += addDiscontinuity(mux, node, packet);
    if (starts)
        packet[static_cast<std::size_t>(used++)] = 0x00;  // pointer_field
    return used;
}

// Copies what is left of the section, or as much as fits. Returns true when
// the section ended in this packet; it then waits a period for its next turn.
// A one-time section joins finished, to leave the list once the packet is out;
// every other counts towards the tables sent once.
bool copySection(PsiTableList& list, PsiSection& section, PacketSpan packet, int& used,
                 std::vector<PsiSection*>& finished)
{
    const int remaining = section.size() - section.offset;
    const int room = kPacketSize - used;
    if (remaining > room) {
        std::memcpy(packet.data() + used, section.data.data() + section.offset,
                    static_cast<std::size_t>(room));
        section.offset += room;
        used = kPacketSize;
        return false;
    }
    std::memcpy(packet.data() + used, section.data.data() + section.offset,
                static_cast<std::size_t>(remaining));
    used += remaining;
    section.offset = 0;
    section.time = clockAdd(section.time, section.period);
    if (section.pidAndFlags & kSectionOneTime)
        finished.push_back(&section);
    else if (list.sent < list.count)
        list.sent += 1;
    return true;
}

// The next section after sections[after] that may follow in the same packet:
// not begun, of the same PID and due at the same time. Moves after to it.
PsiSection* chainedSection(const PsiTableList& list, std::size_t& after, int pid,
                           ClockValue time)
{
    const auto& sections = list.sections;
    for (std::size_t j = after + 1; j < sections.size(); ++j) {
        PsiSection* s = sections[j].get();
        if (s->offset == 0 && (s->pidAndFlags & 0x1FFF) == static_cast<std::uint32_t>(pid) &&
            clockCompare(s->time, time) == 0) {
            after = j;
            return s;
        }
    }
    return nullptr;
}

// A packet of the section at sections[first]; when it starts here, due
// sections of the same time and PID follow it in the same packet.
void sendSections(MuxContext& mux, StreamNode& node, PsiTableList& list, std::size_t first,
                  ClockValue now, PacketSpan packet)
{
    PsiSection* section = list.sections[first].get();
    const ClockValue startTime = section->time;
    const int pid = static_cast<int>(section->pidAndFlags & 0x1FFF);
    const bool starts = section->offset == 0;
    int used = startSectionPacket(mux, node, *section, now, packet);

    std::vector<PsiSection*> finishedOneTime;
    std::size_t next = first;
    // A chained section can start here only behind the pointer_field of a
    // section that started in this packet too.
    while (copySection(list, *section, packet, used, finishedOneTime) && starts &&
           used < kPacketSize) {
        section = chainedSection(list, next, pid, startTime);
        if (!section)
            break;
    }
    std::fill(packet.begin() + used, packet.end(), 0xFF);
    updateContinuity(mux, list.continuity, packet, pid);
    for (PsiSection* done : finishedOneTime) {
        std::erase_if(list.sections, [done](const auto& s) { return s.get() == done; });
        list.count -= 1;
    }
}

// Once each table has gone out once the node is Done and keeps to its period.
// Until then it keeps its times, so a table is sent in consecutive packets,
// or, with a repeat period, one of those apart.
void moveSlot(StreamNode& node, const PsiTableList& list)
{
    if (list.sent >= list.count) {
        node.flags = (node.flags & ~NodeFlag::RepeatPeriod) | NodeFlag::Done;
        consumeSlot(node);
    } else if (node.flags & NodeFlag::RepeatPeriod) {
        node.nextTime = node.deadline;
        node.deadline = clockAdd(node.nextTime, node.repeatPeriod);
    }
}

}  // namespace

std::uint32_t crc32Mpeg(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

void crcMpeg(std::uint8_t* data, int length)
{
    const std::uint32_t crc = crc32Mpeg(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    std::uint8_t* out = data + (length > 0 ? length : 0);
    out[0] = static_cast<std::uint8_t>(crc >> 24);
    out[1] = static_cast<std::uint8_t>(crc >> 16);
    out[2] = static_cast<std::uint8_t>(crc >> 8);
    out[3] = static_cast<std::uint8_t>(crc);
}

std::vector<std::uint8_t> buildPatSection(const TransportParams& transport)
{
    std::vector<std::uint8_t> s;
    s.push_back(0x00);  // table_id
    s.push_back(0xB0);  // section_syntax_indicator, section_length (set below)
    s.push_back(0x00);
    put16(s, transport.PATtsid);  // transport_stream_id
    s.push_back(versionByte(transport.PATvsn));
    s.push_back(0x00);  // section_number
    s.push_back(0x00);  // last_section_number
    if (transport.NITPID != 0) {
        put16(s, 0);  // program_number 0: network_PID
        putPid(s, transport.NITPID);
    }
    if (const ProgramParams* program = transport.program.get()) {
        put16(s, program->ProgramNumber);
        putPid(s, program->PMTPID);  // program_map_PID
    }
    finishSection(s, 0xB0);
    return s;
}

std::vector<std::uint8_t> buildPmtSection(const MuxContext& mux, const TransportParams& transport)
{
    std::vector<std::uint8_t> s;
    const ProgramParams* program = transport.program.get();
    if (!program)
        return s;
    s.push_back(0x02);  // table_id
    s.push_back(0xB0);
    s.push_back(0x00);
    put16(s, program->ProgramNumber);
    s.push_back(versionByte(program->PMTvsn));
    s.push_back(0x00);  // section_number
    s.push_back(0x00);  // last_section_number
    putPid(s, program->effectivePcrPid & 0x1FFF);  // PCR_PID; 0x1FFF without a PCR
    putLength12(s, loopLength(program->descriptors));  // program_info_length
    putLoop(s, program->descriptors);
    auto putStream = [&s](int streamType, int pid, const ByteStringList* descriptors) {
        s.push_back(static_cast<std::uint8_t>(streamType));
        putPid(s, pid);  // elementary_PID
        putLength12(s, descriptors ? loopLength(*descriptors) : 0);  // ES_info_length
        if (descriptors)
            putLoop(s, *descriptors);
    };
    for (const auto& video : program->videos)
        if (video)
            putStream(video->StreamType, video->PID, &video->descriptors);
    for (const auto& audio : program->audios)
        if (audio)
            putStream(audio->StreamType, audio->PID, &audio->descriptors);
    if (mux.hdv.HDVModeHD2) {
        putStream(0xA0, mux.hdv.AUXApid, nullptr);
        putStream(0xA1, mux.hdv.AUXVpid, nullptr);
    }
    finishSection(s, 0xB0);
    return s;
}

std::vector<std::uint8_t> buildDitSection(const TransportParams& transport)
{
    return {0x7E, 0x70, 0x01,
            static_cast<std::uint8_t>(transport.DITtransition ? 0xFF : 0x7F)};  // transition_flag
}

std::vector<std::uint8_t> buildSitSection(const TransportParams& transport)
{
    std::vector<std::uint8_t> s;
    s.push_back(0x7F);  // table_id
    s.push_back(0xF0);
    s.push_back(0x00);
    s.push_back(0xFF);  // DVB_reserved_future_use
    s.push_back(0xFF);
    s.push_back(versionByte(transport.SITversion));
    s.push_back(0x00);  // section_number
    s.push_back(0x00);  // last_section_number
    putLength12(s, loopLength(transport.SITtransDescr));  // transmission_info_loop_length
    putLoop(s, transport.SITtransDescr);
    put16(s, transport.SITserviceID);  // service_id
    const std::size_t serviceLoop = loopLength(transport.SITsvcDescr);
    // The reserved bit, running_status, then service_loop_length.
    s.push_back(static_cast<std::uint8_t>(0x80 | ((transport.SITrunningStatus & 0x07) << 4) |
                                          ((serviceLoop >> 8) & 0x0F)));
    s.push_back(static_cast<std::uint8_t>(serviceLoop & 0xFF));
    putLoop(s, transport.SITsvcDescr);
    finishSection(s, 0xF0);
    return s;
}

std::vector<std::unique_ptr<StreamNode>> buildPsiStreams(MuxContext& mux,
                                                         const TransportParams& transport)
{
    std::vector<std::unique_ptr<StreamNode>> nodes;
    if (!(transport.PSIPATrep > 0.0)) {
        reportEvent(&mux, FatalCode::PatRepetition, 0, eventNumber(transport.PSIPATrep));
        return nodes;
    }
    if (!(transport.PSIPMTrep > 0.0)) {
        reportEvent(&mux, FatalCode::PmtRepetition, kNoPid, eventNumber(transport.PSIPMTrep));
        return nodes;
    }
    const double patPeriod = kTicksPerSecond / transport.PSIPATrep;
    const double pmtPeriod = kTicksPerSecond / transport.PSIPMTrep;

    const ProgramParams* program = transport.program.get();
    if (program) {
        int streams = mux.hdv.HDVModeHD2 ? 2 : 0;
        for (const auto& v : program->videos)
            streams += v ? 1 : 0;
        for (const auto& a : program->audios)
            streams += a ? 1 : 0;
        if (streams == 0)
            reportEvent(&mux, WarningCode::EmptyPmt, kNoPid, 1);
    }

    std::vector<std::uint8_t> pat = buildPatSection(transport);
    if (pat.size() > kMaxSectionSize) {
        reportEvent(&mux, FatalCode::PatTooLarge, 0, static_cast<std::int32_t>(pat.size()));
        return {};
    }
    const int patPackets = packetsFor(pat);
    auto patNode = newPsiNode(0, std::move(pat), false, clockFromTicks(patPeriod));
    setTableRate(*patNode, patPeriod, patPackets);
    setRepeat(*patNode, patPackets);
    const double patRate = patNode->rate;
    nodes.push_back(std::move(patNode));

    if (program) {
        std::vector<std::uint8_t> pmt = buildPmtSection(mux, transport);
        if (pmt.size() > kMaxSectionSize) {
            reportEvent(&mux, FatalCode::PmtTooLarge, program->PMTPID,
                        static_cast<std::int32_t>(pmt.size()));
            return {};
        }
        const int pmtPackets = packetsFor(pmt);
        auto pmtNode = newPsiNode(program->PMTPID, std::move(pmt), false, clockFromTicks(pmtPeriod));
        setTableRate(*pmtNode, pmtPeriod, pmtPackets);
        const double total = patRate + pmtNode->rate;
        if (total > 80000.0)
            reportEvent(&mux, WarningCode::PsiRate, program->PMTPID, eventNumber(total - 80000.0));
        setRepeat(*pmtNode, patPackets + pmtPackets);
        nodes.push_back(std::move(pmtNode));
    }

    if (transport.DIT) {
        auto ditNode = newPsiNode(kDitPid, buildDitSection(transport), true, ClockValue{});
        ditNode->period = clockFromTicks(kTenSeconds);
        ditNode->rate = 1.0;
        nodes.push_back(std::move(ditNode));
    }

    if (transport.SIT) {
        std::vector<std::uint8_t> sit = buildSitSection(transport);
        // The 12-bit loop lengths and the section limit: refuse rather than
        // write a section whose lengths spill into their neighbours.
        if (sit.size() > kMaxSectionSize) {
            reportEvent(&mux, FatalCode::DescriptorTooLarge, kSitPid,
                        overflowingSitDescriptor(transport));
            return {};
        }
        const bool oneTime = transport.SITperiod <= 0;
        auto sitNode = newPsiNode(kSitPid, std::move(sit), oneTime, ClockValue{});
        sitNode->period =
            clockFromTicks(oneTime ? kTenSeconds : static_cast<double>(transport.SITperiod) * kTicksPerMillisecond);
        sitNode->rate = oneTime ? 1.0 : 1504000.0 / transport.SITperiod;
        nodes.push_back(std::move(sitNode));
    }
    return nodes;
}

void updateContinuity(MuxContext&, std::vector<ContinuityEntry>& list, PacketSpan packet, int pid)
{
    auto entry = std::find_if(list.begin(), list.end(),
                              [pid](const ContinuityEntry& e) { return e.pid == pid; });
    int counter = 0;
    if (entry == list.end()) {
        list.push_back({pid, 0});
    } else {
        // An adaptation-only packet carries no payload, so its continuity_counter stays.
        if (packet[3] & 0x10)
            entry->counter = (entry->counter + 1) & 0x0F;
        counter = entry->counter;
    }
    packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | counter);
}

void psiStep(StreamNode& node, ClockValue now, PacketSpan packet, MuxContext& mux)
{
    auto* list = dynamic_cast<PsiTableList*>(node.privateState.get());
    if (!list) {
        fillNullTemplate(packet);
        consumeSlot(node);
        return;
    }
    const std::size_t first = firstDueSection(*list, now);
    if (first < list->sections.size())
        sendSections(mux, node, *list, first, now, packet);
    else if (!fillIdleSlot(mux, node, *list, now, packet))
        return;
    moveSlot(node, *list);
}
