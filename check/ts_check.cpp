// The single pass: packets are read through a fixed buffer and wait in a
// bounded queue until the next PCR of the timing PID gives each its arrival
// time (the rate is constant between two PCRs); then each is checked in order.
#include "check/ts_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "check/check_text.h"
#include "check/tstd_model.h"
#include "mux/psi.h"

namespace {

constexpr double kClockWrap = 2576980377600.0;  // 2^33 x 300 ticks
constexpr double kTicksPerSecond = 27000000.0;
constexpr std::size_t kReadPackets = 4096;
// Packets waiting for a PCR: about 12 MB; a stream whose PCRs are further
// apart than this is timed by extrapolation.
constexpr std::size_t kMaxPending = 65536;
constexpr double kSectionLimit = 0.5;   // PAT and PMT at least every 500 ms
constexpr double kPcrLimit = 0.1;       // PCRs at least every 100 ms
constexpr double kPcrJump = 1.0;        // a PCR step beyond this is a jump
constexpr double kPcrAccuracyNs = 500.0;
constexpr double kPtsLimit = 0.7;       // a PTS at least every 700 ms
constexpr int kNullPid = 0x1FFF;



double readTimeStamp(const std::uint8_t* b)
{
    const std::uint64_t v = (static_cast<std::uint64_t>((b[0] >> 1) & 7) << 30) |
                            (static_cast<std::uint64_t>(b[1]) << 22) |
                            (static_cast<std::uint64_t>(b[2] >> 1) << 15) |
                            (static_cast<std::uint64_t>(b[3]) << 7) | (b[4] >> 1);
    return static_cast<double>(v) * 300.0;
}

bool isVideoType(int t) { return t == 0x01 || t == 0x02; }
bool isAudioType(int t)
{
    return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x81 || t == 0x87 || t == 0x82 ||
           t == 0x85 || t == 0x86 || t == 0x8A || t == 0x06;
}

using Packet = std::array<std::uint8_t, 188>;

struct Pending {
    Packet bytes;
    std::int64_t index;
    double position;  // packets' worth of bytes before it, so lost bytes keep their time
    double ticks;   // timeline time; NaN unknown
    double offset;  // timeline minus the PCR's own clock at this packet
    double period;  // ticks per packet
};

struct PcrPoint {
    std::int64_t packet;
    double position;
    double value;  // unwrapped ticks
    double time;   // seconds
    int segment;
};

class Checker;

// One elementary stream: PES syntax and time stamps, the access units and the
// decoder model they feed.
class PesTrack : public AccessUnitSink {
public:
    PesTrack(Checker& checker, int pid, int streamType);
    void packet(const std::uint8_t* payload, int n, bool start, std::int64_t index, double time,
                double offset, double ticks, double period);
    void finish(std::int64_t lastPacket);
    void beginUnit(std::int64_t offset) override;
    void stampPoint(std::int64_t offset) override;
    void endUnit(std::int64_t endOffset, double duration) override;
    DecoderChain chain;
    bool video;
    std::int64_t pesPackets = 0;
    std::int64_t accessUnits = 0;
    std::string formatName() const;

private:
    void endPes(std::int64_t index);
    void headerComplete(std::int64_t index, double time, double offset, double ticks);
    void configureChain();
    double units(std::int64_t esOffset) const;

    Checker& checker_;
    int pid_;
    int streamType_;
    std::unique_ptr<VideoAuParser> videoParser_;
    std::unique_ptr<AudioAuParser> audioParser_;
    bool inPes_ = false;
    bool headerDone_ = false;
    bool pesBroken_ = false;
    bool lengthReported_ = false;
    std::vector<std::uint8_t> header_;
    std::size_t headerWanted_ = 9;
    std::uint32_t declared_ = 0;
    std::int64_t received_ = 0;
    std::int64_t pesStartPacket_ = -1;
    double pesStartTime_ = -1.0;
    bool sawPes_ = false;
    double lastPtsArrival_ = NAN;
    double lastDecode_ = NAN;
    bool pending_ = false;
    double pendingDecode_ = NAN;
    std::int64_t pendingEsStart_ = 0;
    bool open_ = false;
    double unitDecode_ = NAN;
    double lastUnitDecode_ = NAN;
    double lastUnitDuration_ = 0.0;
    std::int64_t esCount_ = 0;
    double unitCount_ = 0.0;  // bytes into the last buffer, PES headers counted for audio
    std::int64_t chunkEsStart_ = 0;
    double chunkStartUnits_ = 0.0;
    double chunkHeader_ = 0.0;
    std::int64_t currentPacket_ = 0;
};

struct PidState {
    int pid = 0;
    std::int64_t packets = 0;
    std::int64_t firstPacket = -1;
    int lastCc = -1;
    bool duplicate = false;
    enum class Role { None, Pat, Pmt, Es } role = Role::None;
    int streamType = -1;
    // Sections
    std::vector<std::uint8_t> section;
    bool collecting = false;
    std::int64_t sectionPacket = -1;
    double sectionTime = NAN;
    double lastSectionTime = NAN;
    double largestSectionInterval = 0.0;
    bool sawSection = false;
    // PCR
    bool hasPcr = false;
    double lastPcrRaw = NAN;
    double pcrUnwrap = 0.0;
    int pcrSegment = 0;
    PcrReport pcr;
    std::vector<PcrPoint> pcrs;
    std::unique_ptr<PesTrack> track;
};

class Checker {
public:
    Checker(const CheckOptions& options, CheckReport& report) : options_(options), report_(report)
    {
        pidIndex_.fill(-1);
    }
    void run();
    void fault(FaultKind kind, int pid, std::int64_t packet, double time, const std::string& detail,
               const std::string& buffer = {});
    double seconds(double ticks) const
    {
        return std::isnan(ticks) || std::isnan(t0_) ? -1.0 : (ticks - t0_) / kTicksPerSecond;
    }
    // A 90 kHz time stamp in ticks, placed on the timeline next to the packet's time.
    double stampSeconds(double stampTicks, double packetTicks, double offset) const
    {
        if (std::isnan(packetTicks))
            return NAN;
        const double local = packetTicks - offset;
        const double k = std::round((local - stampTicks) / kClockWrap);
        return seconds(stampTicks + k * kClockWrap + offset);
    }
    Ac3Buffer ac3Buffer() const { return options_.ac3Buffer; }

private:
    PidState& state(int pid);
    bool readAll(std::FILE* file);
    void acceptPacket(const std::uint8_t* p, std::int64_t index, double position);
    void timePending(double pcrPosition, double pcrTicks, bool discontinuity);
    void flushPending(std::size_t count);
    void processPacket(const Pending& pk);
    void pcrSeen(PidState& st, const std::uint8_t* p, bool discontinuity, std::int64_t index,
                 double position, double time);
    void sectionBytes(PidState& st, const std::uint8_t* data, int n, std::int64_t index,
                      double time);
    void sectionComplete(PidState& st);
    void endChecks();
    void pcrAccuracy(PidState& st);

    const CheckOptions& options_;
    CheckReport& report_;
    std::array<int, 8192> pidIndex_{};
    std::vector<std::unique_ptr<PidState>> pids_;
    std::map<std::tuple<int, int, std::string>, std::size_t> faultIndex_;

    // Timing
    int timingPid_ = -1;
    double lastTimingRaw_ = NAN;
    double timingUnwrap_ = 0.0;
    double anchorIndex_ = -1.0;  // position of the last timing PCR
    double anchorTicks_ = NAN;
    double anchorOffset_ = 0.0;
    double period_ = NAN;  // ticks per packet of the last segment
    double t0_ = NAN;
    double lastTicks_ = NAN;
    std::deque<Pending> pending_;
    std::int64_t packetCount_ = 0;

    // Tables
    bool patSeen_ = false;
    std::vector<int> pmtPids_;
    int nitPid_ = -1;
    bool pmtSeen_ = false;
    int pcrPid_ = -1;
    std::vector<int> esPids_;
};

// ---- PesTrack ----

PesTrack::PesTrack(Checker& checker, int pid, int streamType)
    : video(isVideoType(streamType)), checker_(checker), pid_(pid), streamType_(streamType)
{
    if (video)
        videoParser_ = std::make_unique<VideoAuParser>(*this);
    else if (isAudioType(streamType))
        audioParser_ = std::make_unique<AudioAuParser>(*this);
    chain.setFaultSink([this](FaultKind kind, const std::string& buffer, std::int64_t packet,
                              double time, const std::string& detail) {
        checker_.fault(kind, pid_, packet, time, detail, buffer);
    });
}

std::string PesTrack::formatName() const
{
    if (videoParser_)
        return videoParser_->info().sequence ? (videoParser_->info().mpeg2 ? "MPEG-2 video" : "MPEG-1 video")
                                              : "video";
    if (audioParser_)
        return audioParser_->info().format.empty() ? "audio" : audioParser_->info().format;
    return "";
}

double PesTrack::units(std::int64_t esOffset) const
{
    if (video)
        return static_cast<double>(esOffset);
    const double i = static_cast<double>(esOffset - chunkEsStart_);
    return i > 0 ? chunkStartUnits_ + i : chunkStartUnits_ - chunkHeader_ + i;
}

void PesTrack::configureChain()
{
    if (chain.configured())
        return;
    if (videoParser_) {
        const VideoInfo& info = videoParser_->info();
        if (!info.sequence)
            return;
        const VideoLevelLimits limits = videoLevelLimits(info);
        const double rmax = limits.maxRate > 0.0 ? limits.maxRate : 15e6;
        const double eb = info.vbvBytes > 0.0 ? info.vbvBytes : limits.maxVbv;
        const double bsMux = 0.004 * rmax / 8.0;
        const double bsOh = rmax / 750.0 / 8.0;
        const double mb = bsMux + bsOh + std::max(0.0, limits.maxVbv - eb);
        chain.configureVideo(1.2 * rmax / 8.0, mb, (info.mpeg2 ? rmax : 1.2 * rmax) / 8.0, eb);
        return;
    }
    if (!audioParser_)
        return;
    const AudioInfo& info = audioParser_->info();
    double rx = 2e6 / 8.0;
    double size = 3584.0;  // MPEG audio: BSdec 2848 + BSmux 736
    if (info.format == "AAC") {
        if (info.channels > 8) {
            rx = 8294400.0 / 8.0;
            size = 12804.0;
        } else if (info.channels > 2) {
            rx = 5529600.0 / 8.0;
            size = 8976.0;
        }
    } else if (info.format == "AC-3") {
        size = checker_.ac3Buffer() == Ac3Buffer::Atsc ? 2592.0 : 5696.0;
    } else if (info.format == "E-AC-3") {
        size = checker_.ac3Buffer() == Ac3Buffer::Atsc ? 5184.0 : 5696.0;
    } else if (info.format == "DTS") {
        size = std::max(5696.0, 2.0 * info.frameBytes);
    } else if (info.format.empty()) {
        return;
    }
    chain.configureAudio(rx, size);
}

void PesTrack::beginUnit(std::int64_t)
{
    open_ = true;
    unitDecode_ = NAN;
}

void PesTrack::stampPoint(std::int64_t offset)
{
    configureChain();
    if (pending_ && offset >= pendingEsStart_) {
        unitDecode_ = pendingDecode_;
        pending_ = false;
    }
}

void PesTrack::endUnit(std::int64_t endOffset, double duration)
{
    if (!open_)
        return;
    open_ = false;
    ++accessUnits;
    double decode = unitDecode_;
    if (std::isnan(decode) && !std::isnan(lastUnitDecode_))
        decode = lastUnitDecode_ + lastUnitDuration_;
    if (std::isnan(decode))
        chain.discardTo(units(endOffset));
    else
        chain.addAccessUnit(decode, units(endOffset), currentPacket_);
    lastUnitDecode_ = decode;
    lastUnitDuration_ = duration;
}

void PesTrack::endPes(std::int64_t index)
{
    if (inPes_ && headerDone_ && !pesBroken_ && declared_ > 0 && received_ != declared_ &&
        !lengthReported_) {
        checker_.fault(FaultKind::PesLength, pid_, pesStartPacket_, pesStartTime_,
                       checkText("PES_packet_length %u, but %lld bytes follow it", declared_,
                                 static_cast<long long>(received_)));
    }
    (void)index;
    inPes_ = false;
}

void PesTrack::headerComplete(std::int64_t index, double time, double offset, double ticks)
{
    const std::uint8_t* h = header_.data();
    const int streamId = h[3];
    declared_ = static_cast<std::uint32_t>((h[4] << 8) | h[5]);
    if (declared_ == 0 && !(streamId >= 0xE0 && streamId <= 0xEF))
        checker_.fault(FaultKind::PesLength, pid_, index, time,
                       "PES_packet_length 0 on a stream that is not video");
    const bool plain = streamId == 0xBC || streamId == 0xBE || streamId == 0xBF ||
                       streamId == 0xF0 || streamId == 0xF1 || streamId == 0xFF ||
                       streamId == 0xF2 || streamId == 0xF8;
    if (plain)
        return;
    const int flags = h[7] >> 6;
    if (flags == 1) {
        checker_.fault(FaultKind::PesSyntax, pid_, index, time, "PTS_DTS_flags 01 (forbidden)");
        return;
    }
    const bool hasPts = flags & 2;
    // PES_header_data_length must hold the time stamps its flags announce.
    const std::size_t stampBytes = flags == 3 ? 10 : hasPts ? 5 : 0;
    if (header_.size() < 9 + stampBytes) {
        checker_.fault(FaultKind::PesSyntax, pid_, index, time,
                       checkText("PES_header_data_length %d is too short for the time stamps",
                                 h[8]));
        return;
    }
    if (!sawPes_ && !hasPts)
        checker_.fault(FaultKind::PtsMissing, pid_, index, time,
                       "the first PES packet carries no PTS");
    sawPes_ = true;
    if (!hasPts)
        return;
    if (time >= 0.0 && !std::isnan(lastPtsArrival_) && time - lastPtsArrival_ > kPtsLimit)
        checker_.fault(FaultKind::PtsMissing, pid_, index, time,
                       checkText("no PTS for %.0f ms (limit 700 ms)", (time - lastPtsArrival_) * 1000.0));
    if (time >= 0.0)
        lastPtsArrival_ = time;
    const double pts = checker_.stampSeconds(readTimeStamp(h + 9), ticks, offset);
    double decode = pts;
    if (flags == 3) {
        const double dts = checker_.stampSeconds(readTimeStamp(h + 14), ticks, offset);
        if (pts < dts)
            checker_.fault(FaultKind::PtsBeforeDts, pid_, index, time,
                           checkText("PTS %.6f s before DTS %.6f s", pts, dts));
        decode = dts;
    }
    if (!std::isnan(lastDecode_) && !std::isnan(decode) && decode <= lastDecode_)
        checker_.fault(FaultKind::DtsOrder, pid_, index, time,
                       checkText("decoding time %.6f s after %.6f s", decode, lastDecode_));
    if (!std::isnan(decode))
        lastDecode_ = decode;
    pending_ = !std::isnan(decode);
    pendingDecode_ = decode;
    pendingEsStart_ = esCount_;
}

void PesTrack::packet(const std::uint8_t* payload, int n, bool start, std::int64_t index,
                      double time, double offset, double ticks, double period)
{
    currentPacket_ = index;
    const bool timed = time >= 0.0;
    if (timed)
        chain.advance(time, index);
    if (start) {
        endPes(index);
        inPes_ = true;
        headerDone_ = false;
        pesBroken_ = false;
        lengthReported_ = false;
        header_.clear();
        headerWanted_ = 9;
        received_ = 0;
        pesStartPacket_ = index;
        pesStartTime_ = time;
        ++pesPackets;
    }
    int pos = 0;
    double headerBytes = 0.0;
    if (inPes_ && !headerDone_ && !pesBroken_) {
        while (pos < n && header_.size() < headerWanted_) {
            header_.push_back(payload[pos++]);
            headerBytes += 1.0;
            if (header_.size() == 6) {
                if (header_[0] != 0 || header_[1] != 0 || header_[2] != 1) {
                    checker_.fault(FaultKind::PesSyntax, pid_, index, time,
                                   "no packet_start_code_prefix at the PES start");
                    pesBroken_ = true;
                    break;
                }
                const int id = header_[3];
                const bool plain = id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 ||
                                   id == 0xF1 || id == 0xFF || id == 0xF2 || id == 0xF8;
                if (plain)
                    headerWanted_ = 6;
            }
            if (header_.size() == 9 && headerWanted_ == 9) {
                if ((header_[6] & 0xC0) != 0x80) {
                    checker_.fault(FaultKind::PesSyntax, pid_, index, time,
                                   "the PES header's marker bits are not '10'");
                    pesBroken_ = true;
                    break;
                }
                headerWanted_ = 9 + header_[8];
            }
        }
        if (!pesBroken_ && header_.size() == headerWanted_ && header_.size() >= 6) {
            headerDone_ = true;
            received_ = static_cast<std::int64_t>(header_.size()) - 6;
            headerComplete(index, time, offset, ticks);
        }
    }
    const std::uint8_t* data = payload + pos;
    int length = n - pos;
    if (inPes_ && headerDone_) {
        if (declared_ > 0) {
            const std::int64_t room = std::max<std::int64_t>(0, declared_ - received_);
            if (length > room && !lengthReported_) {
                checker_.fault(FaultKind::PesLength, pid_, pesStartPacket_, pesStartTime_,
                               checkText("PES_packet_length %u, but more data follows it",
                                         declared_));
                lengthReported_ = true;
            }
            received_ += length;
        }
    } else {
        length = 0;  // no PES data outside a well-formed PES packet
    }
    if (audioParser_)
        unitCount_ += headerBytes;
    chunkEsStart_ = esCount_;
    chunkStartUnits_ = unitCount_;
    chunkHeader_ = headerBytes;
    if (length > 0) {
        if (videoParser_)
            videoParser_->feed(data, static_cast<std::size_t>(length));
        else if (audioParser_)
            audioParser_->feed(data, static_cast<std::size_t>(length));
    }
    esCount_ += length;
    unitCount_ += length;
    const double useful = length + (video ? 0.0 : headerBytes);
    if (timed)
        chain.arrive(time, period / kTicksPerSecond, useful, index);
    else
        chain.discardTo(unitCount_);
}

void PesTrack::finish(std::int64_t lastPacket)
{
    endPes(lastPacket);
    currentPacket_ = lastPacket;
    if (videoParser_)
        videoParser_->finish();
    else if (open_)
        endUnit(esCount_, lastUnitDuration_);
    chain.finish(lastPacket);
}

// ---- Checker ----

PidState& Checker::state(int pid)
{
    if (pidIndex_[pid] < 0) {
        pidIndex_[pid] = static_cast<int>(pids_.size());
        pids_.push_back(std::make_unique<PidState>());
        pids_.back()->pid = pid;
    }
    return *pids_[pidIndex_[pid]];
}

void Checker::fault(FaultKind kind, int pid, std::int64_t packet, double time,
                    const std::string& detail, const std::string& buffer)
{
    const auto key = std::make_tuple(static_cast<int>(kind), pid, buffer);
    const auto found = faultIndex_.find(key);
    if (found != faultIndex_.end()) {
        ++report_.faults[found->second].count;
        return;
    }
    faultIndex_[key] = report_.faults.size();
    Fault f;
    f.kind = kind;
    f.pid = pid;
    f.buffer = buffer;
    f.count = 1;
    f.firstPacket = packet;
    f.firstTime = time;
    f.detail = detail;
    report_.faults.push_back(std::move(f));
}

void Checker::acceptPacket(const std::uint8_t* p, std::int64_t index, double position)
{
    Pending pk;
    std::memcpy(pk.bytes.data(), p, 188);
    pk.index = index;
    pk.position = position;
    pk.ticks = NAN;
    pk.offset = anchorOffset_;
    pk.period = period_;
    pending_.push_back(pk);

    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const int afc = (p[3] >> 4) & 3;
    if (!(p[1] & 0x80) && (afc & 2) && p[4] >= 7 && p[4] <= 183 && (p[5] & 0x10) &&
        (timingPid_ < 0 || pid == timingPid_)) {
        timingPid_ = pid;
        const double base = static_cast<double>((static_cast<std::uint64_t>(p[6]) << 25) |
                                                (static_cast<std::uint64_t>(p[7]) << 17) |
                                                (static_cast<std::uint64_t>(p[8]) << 9) |
                                                (static_cast<std::uint64_t>(p[9]) << 1) |
                                                (p[10] >> 7));
        const double raw = base * 300.0 + static_cast<double>(((p[10] & 1) << 8) | p[11]);
        if (!std::isnan(lastTimingRaw_) && raw < lastTimingRaw_ - kClockWrap / 2)
            timingUnwrap_ += kClockWrap;
        lastTimingRaw_ = raw;
        timePending(position, raw + timingUnwrap_, (p[5] & 0x80) != 0);
    } else if (pending_.size() >= kMaxPending) {
        flushPending(pending_.size() / 2);
    }
}

// A PCR of the timing PID: the packets since the last one get their times.
void Checker::timePending(double pcrPosition, double pcrValue, bool discontinuity)
{
    if (anchorIndex_ < 0) {
        anchorIndex_ = pcrPosition;
        anchorTicks_ = pcrValue;
        anchorOffset_ = 0.0;
        pending_.back().offset = 0.0;
        return;  // one PCR gives no rate yet
    }
    const double packets = pcrPosition - anchorIndex_;
    double ticks = pcrValue + anchorOffset_;
    const double step = ticks - anchorTicks_;
    const bool broken = discontinuity || !(step > 0.0) || step > kPcrJump * kTicksPerSecond;
    if (broken) {
        // A new time base: the timeline goes on at the last rate.
        const double p = std::isnan(period_) ? 0.0 : period_;
        ticks = anchorTicks_ + packets * p;
        anchorOffset_ = ticks - pcrValue;
    }
    const double period = broken ? (std::isnan(period_) ? 0.0 : period_) : step / packets;
    if (std::isnan(t0_))
        t0_ = anchorTicks_ - anchorIndex_ * period;
    for (Pending& pk : pending_) {
        if (!std::isnan(pk.ticks))
            continue;
        pk.ticks = anchorTicks_ + (pk.position - anchorIndex_) * period;
        pk.period = period;
    }
    pending_.back().offset = anchorOffset_;
    anchorIndex_ = pcrPosition;
    anchorTicks_ = ticks;
    if (!broken)
        period_ = period;
    flushPending(pending_.size());
}

void Checker::flushPending(std::size_t count)
{
    while (count-- > 0 && !pending_.empty()) {
        Pending& pk = pending_.front();
        if (std::isnan(pk.ticks) && !std::isnan(period_) && anchorIndex_ >= 0) {
            pk.ticks = anchorTicks_ + (pk.position - anchorIndex_) * period_;
            pk.period = period_;
            if (std::isnan(t0_))
                t0_ = anchorTicks_ - anchorIndex_ * period_;
        }
        processPacket(pk);
        pending_.pop_front();
    }
}

void Checker::pcrSeen(PidState& st, const std::uint8_t* p, bool discontinuity, std::int64_t index,
                      double position, double time)
{
    const double base = static_cast<double>((static_cast<std::uint64_t>(p[6]) << 25) |
                                            (static_cast<std::uint64_t>(p[7]) << 17) |
                                            (static_cast<std::uint64_t>(p[8]) << 9) |
                                            (static_cast<std::uint64_t>(p[9]) << 1) | (p[10] >> 7));
    const double raw = base * 300.0 + static_cast<double>(((p[10] & 1) << 8) | p[11]);
    st.hasPcr = true;
    ++st.pcr.count;
    if (discontinuity)
        ++st.pcr.discontinuities;
    if (!std::isnan(st.lastPcrRaw)) {
        double step = raw - st.lastPcrRaw;
        if (step < -kClockWrap / 2) {
            st.pcrUnwrap += kClockWrap;
            step += kClockWrap;
        }
        const double interval = step / kTicksPerSecond;
        if (discontinuity) {
            ++st.pcrSegment;
        } else if (!(interval > 0.0) || interval > kPcrJump) {
            fault(FaultKind::PcrJump, st.pid, index, time,
                  checkText("the PCR moves by %.6f s without discontinuity_indicator", interval));
            ++st.pcrSegment;
        } else {
            st.pcr.largestInterval = std::max(st.pcr.largestInterval, interval);
            if (interval > kPcrLimit)
                fault(FaultKind::PcrInterval, st.pid, index, time,
                      checkText("%.1f ms since the last PCR (limit 100 ms)", interval * 1000.0));
        }
    }
    st.lastPcrRaw = raw;
    st.pcrs.push_back({index, position, raw + st.pcrUnwrap, time, st.pcrSegment});
}

void Checker::sectionComplete(PidState& st)
{
    const std::vector<std::uint8_t>& s = st.section;
    const bool pat = st.role == PidState::Role::Pat;
    const char* name = pat ? "PAT" : "PMT";
    const int wantedTable = pat ? 0x00 : 0x02;
    if (s[0] != wantedTable) {
        if (s[0] != 0xFF) {
            char text[64];
            std::snprintf(text, sizeof text, "table_id 0x%02X on the %s PID", s[0], name);
            fault(FaultKind::SectionSyntax, st.pid, st.sectionPacket, st.sectionTime, text);
        }
        return;
    }
    if (!(s[1] & 0x80) || (s[1] & 0x40) || s.size() < 12) {
        fault(FaultKind::SectionSyntax, st.pid, st.sectionPacket, st.sectionTime,
              std::string(name) + " section_syntax_indicator or length wrong");
        return;
    }
    if (crc32Mpeg(s.data(), s.size()) != 0) {
        fault(FaultKind::SectionCrc, st.pid, st.sectionPacket, st.sectionTime,
              std::string(name) + " CRC_32 wrong");
        return;
    }
    // Repetition: from the start of one section to the start of the next.
    if (s[6] == 0 && st.sectionTime >= 0.0) {
        if (!std::isnan(st.lastSectionTime)) {
            const double interval = st.sectionTime - st.lastSectionTime;
            st.largestSectionInterval = std::max(st.largestSectionInterval, interval);
            if (interval > kSectionLimit)
                fault(pat ? FaultKind::PatInterval : FaultKind::PmtInterval, st.pid,
                      st.sectionPacket, st.sectionTime,
                      checkText("%.1f ms since the last %s (limit 500 ms)", interval * 1000.0, pat ? "PAT" : "PMT"));
        }
        st.lastSectionTime = st.sectionTime;
    }
    st.sawSection = true;
    const std::size_t end = s.size() - 4;
    if (pat) {
        patSeen_ = true;
        for (std::size_t i = 8; i + 4 <= end; i += 4) {
            const int program = (s[i] << 8) | s[i + 1];
            const int pid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
            if (program == 0) {
                nitPid_ = pid;
                continue;
            }
            if (std::find(pmtPids_.begin(), pmtPids_.end(), pid) == pmtPids_.end()) {
                pmtPids_.push_back(pid);
                PidState& pmt = state(pid);
                if (pmt.role == PidState::Role::None)
                    pmt.role = PidState::Role::Pmt;
            }
        }
        return;
    }
    if (pmtSeen_)
        return;  // the first PMT sets up the streams
    pmtSeen_ = true;
    pcrPid_ = ((s[8] & 0x1F) << 8) | s[9];
    std::size_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
    while (i + 5 <= end) {
        const int type = s[i];
        const int pid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
        const std::size_t info = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
        esPids_.push_back(pid);
        PidState& es = state(pid);
        if (es.role == PidState::Role::None) {
            es.role = PidState::Role::Es;
            es.streamType = type;
            es.track = std::make_unique<PesTrack>(*this, pid, type);
        }
        i += 5 + info;
    }
}

void Checker::sectionBytes(PidState& st, const std::uint8_t* data, int n, std::int64_t index,
                           double time)
{
    int pos = 0;
    auto take = [&](int count) {
        const int k = std::min(count, n - pos);
        st.section.insert(st.section.end(), data + pos, data + pos + k);
        pos += k;
    };
    while (pos < n) {
        if (!st.collecting) {
            if (data[pos] == 0xFF)
                return;  // stuffing to the end of the packet
            st.collecting = true;
            st.section.clear();
            st.sectionPacket = index;
            st.sectionTime = time;
        }
        if (st.section.size() < 3) {
            take(3 - static_cast<int>(st.section.size()));
            if (st.section.size() < 3)
                return;
            const int length = ((st.section[1] & 0x0F) << 8) | st.section[2];
            if (length > 1021) {
                fault(FaultKind::SectionSyntax, st.pid, st.sectionPacket, st.sectionTime,
                      checkText("section_length %d (limit 1021)", length));
                st.collecting = false;
                return;  // wait for the next section start
            }
        }
        const std::size_t wanted = 3 + (((st.section[1] & 0x0F) << 8) | st.section[2]);
        take(static_cast<int>(wanted - st.section.size()));
        if (st.section.size() < wanted)
            return;
        st.collecting = false;
        sectionComplete(st);
    }
}

void Checker::processPacket(const Pending& pk)
{
    const std::uint8_t* p = pk.bytes.data();
    const std::int64_t index = pk.index;
    const double time = seconds(pk.ticks);
    if (!std::isnan(pk.ticks))
        lastTicks_ = pk.ticks;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    PidState& st = state(pid);
    ++st.packets;
    if (st.firstPacket < 0)
        st.firstPacket = index;
    if (p[1] & 0x80) {
        fault(FaultKind::TransportError, pid, index, time, "transport_error_indicator set");
        return;
    }
    const bool start = p[1] & 0x40;
    const int scrambling = p[3] >> 6;
    const int afc = (p[3] >> 4) & 3;
    const int cc = p[3] & 0x0F;
    int payload = 4;
    bool discontinuity = false;
    if (afc & 2) {
        const int length = p[4];
        if (length > 183 || (afc == 3 && length > 182)) {
            fault(FaultKind::AdaptationField, pid, index, time,
                  checkText("adaptation_field_length %d", length));
            return;
        }
        if (length > 0) {
            discontinuity = p[5] & 0x80;
            if ((p[5] & 0x10) && length >= 7)
                pcrSeen(st, p, discontinuity, index, pk.position, time);
        }
        payload = 5 + length;
    }
    if (afc == 0)
        return;  // reserved: nothing in it counts
    if (pid != kNullPid) {
        if (afc & 1) {
            if (st.lastCc >= 0 && !discontinuity) {
                if (cc == st.lastCc) {
                    if (st.duplicate)
                        fault(FaultKind::Continuity, pid, index, time,
                              checkText("continuity_counter %d a third time", cc));
                    st.duplicate = true;
                } else if (cc != ((st.lastCc + 1) & 0x0F)) {
                    fault(FaultKind::Continuity, pid, index, time,
                          checkText("continuity_counter %d after %d", cc, st.lastCc));
                    st.duplicate = false;
                } else {
                    st.duplicate = false;
                }
            }
            st.lastCc = cc;
        } else if (st.lastCc < 0) {
            st.lastCc = -1;
        }
    }
    const int n = (afc & 1) ? 188 - payload : 0;
    if (pid == 0 && st.role == PidState::Role::None)
        st.role = PidState::Role::Pat;
    switch (st.role) {
    case PidState::Role::Pat:
    case PidState::Role::Pmt:
        if (n > 0) {
            const std::uint8_t* d = p + payload;
            if (start) {
                const int pointer = d[0];
                if (pointer + 1 > n) {
                    fault(FaultKind::SectionSyntax, pid, index, time, "pointer_field beyond the packet");
                    st.collecting = false;
                    break;
                }
                if (st.collecting)
                    sectionBytes(st, d + 1, pointer, index, time);
                st.collecting = false;
                sectionBytes(st, d + 1 + pointer, n - 1 - pointer, index, time);
            } else if (st.collecting) {
                sectionBytes(st, d, n, index, time);
            }
        }
        break;
    case PidState::Role::Es:
        if (scrambling == 0)
            st.track->packet(p + payload, n, start && n > 0, index, time, pk.offset, pk.ticks,
                             std::isnan(pk.period) ? 0.0 : pk.period);
        break;
    case PidState::Role::None:
        break;
    }
}

void Checker::pcrAccuracy(PidState& st)
{
    // Least squares of value over packet index, per segment between
    // discontinuities, on values taken relative to the segment's first PCR.
    std::size_t begin = 0;
    while (begin < st.pcrs.size()) {
        std::size_t end = begin;
        while (end < st.pcrs.size() && st.pcrs[end].segment == st.pcrs[begin].segment)
            ++end;
        const std::size_t n = end - begin;
        if (n >= 3) {
            const double x0 = st.pcrs[begin].position;
            const double y0 = st.pcrs[begin].value;
            double mx = 0, my = 0;
            for (std::size_t i = begin; i < end; ++i) {
                mx += st.pcrs[i].position - x0;
                my += st.pcrs[i].value - y0;
            }
            mx /= static_cast<double>(n);
            my /= static_cast<double>(n);
            double sxx = 0, sxy = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const double dx = st.pcrs[i].position - x0 - mx;
                sxx += dx * dx;
                sxy += dx * (st.pcrs[i].value - y0 - my);
            }
            const double slope = sxx > 0 ? sxy / sxx : 0.0;
            for (std::size_t i = begin; i < end; ++i) {
                const PcrPoint& c = st.pcrs[i];
                const double fit = my + slope * (c.position - x0 - mx);
                const double ns = (c.value - y0 - fit) * 1000.0 / 27.0;
                st.pcr.largestDeviationNs = std::max(st.pcr.largestDeviationNs, std::fabs(ns));
                st.pcr.deviationNs.add(c.time, ns);
                if (std::fabs(ns) > kPcrAccuracyNs)
                    fault(FaultKind::PcrAccuracy, st.pid, c.packet, c.time,
                          checkText("%.0f ns off the constant-rate line (limit 500 ns)", ns));
            }
        }
        begin = end;
    }
}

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
    if (pmtSeen_) {
        for (const int pid : esPids_)
            if (state(pid).packets == 0)
                fault(FaultKind::PmtPidAbsent, pid, -1, -1.0, "the PMT names this PID, which never appears");
        for (auto& st : pids_) {
            const int pid = st->pid;
            if (st->packets == 0 || pid < 0x20 || pid == kNullPid || pid == pcrPid_ || pid == nitPid_)
                continue;
            if (std::find(pmtPids_.begin(), pmtPids_.end(), pid) != pmtPids_.end() ||
                std::find(esPids_.begin(), esPids_.end(), pid) != esPids_.end())
                continue;
            fault(FaultKind::PidNotInPmt, pid, st->firstPacket, -1.0, "no table names this PID");
        }
        if (pcrPid_ != kNullPid && pcrPid_ >= 0 && (pidIndex_[pcrPid_] < 0 || !state(pcrPid_).hasPcr))
            fault(FaultKind::PcrMissing, pcrPid_, -1, -1.0, "no PCR on the PMT's PCR_PID");
    }
    for (auto& st : pids_)
        if (st->hasPcr)
            pcrAccuracy(*st);
}

// The packet length of the file: 188, or 204 when each packet carries 16
// bytes of error-correction data, which the check passes over.
int packetStride(const std::uint8_t* p, std::size_t n)
{
    const auto syncs = [&](std::size_t stride) {
        return n >= 3 * stride && p[0] == 0x47 && p[stride] == 0x47 && p[2 * stride] == 0x47;
    };
    return !syncs(188) && syncs(204) ? 204 : 188;
}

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
    std::int64_t consumed = 0;
    bool inSync = true;
    std::size_t stride = 0;  // known after the first read
    for (;;) {
        if (have - pos < 205 && !eof) {
            std::memmove(buffer.data(), buffer.data() + pos, have - pos);
            have -= pos;
            pos = 0;
            const std::size_t got = std::fread(buffer.data() + have, 1, buffer.size() - have, file);
            if (got == 0) {
                if (std::ferror(file)) {
                    report_.error = "read error";
                    return false;
                }
                eof = true;
            }
            have += got;
        }
        if (stride == 0) {
            stride = static_cast<std::size_t>(packetStride(buffer.data(), have));
            report_.packetSize = static_cast<int>(stride);
        }
        if (have - pos < 188) {
            if (have - pos > 0)
                fault(FaultKind::TruncatedPacket, -1, packetCount_, -1.0,
                      checkText("the file ends %zu bytes into a packet", have - pos));
            consumed += static_cast<std::int64_t>(have - pos);
            break;
        }
        const std::uint8_t* p = buffer.data() + pos;
        const bool nextOk = have - pos < stride + 1 || p[stride] == 0x47;
        if (p[0] != 0x47 || (!inSync && !nextOk)) {
            if (inSync)
                fault(FaultKind::SyncLoss, -1, packetCount_, -1.0,
                      checkText("no sync byte at byte %lld", static_cast<long long>(consumed)));
            inSync = false;
            ++pos;
            ++consumed;
            continue;
        }
        inSync = true;
        acceptPacket(p, packetCount_++, static_cast<double>(consumed) / static_cast<double>(stride));
        // The last packet of a 204-byte file may lack its 16 trailing bytes.
        const std::size_t step = std::min(stride, have - pos);
        pos += step;
        consumed += static_cast<std::int64_t>(step);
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
    report_.ac3Buffer = options_.ac3Buffer == Ac3Buffer::Atsc ? "ATSC" : "DVB";
    std::FILE* file = std::fopen(options_.file.c_str(), "rb");
    if (!file) {
        report_.status = 2;
        report_.error = "cannot open the file";
        return;
    }
    const bool read = readAll(file);
    std::fclose(file);
    if (!read) {
        report_.status = 2;
        if (report_.cancelled)
            report_.error = "cancelled";
        return;
    }
    if (packetCount_ == 0) {
        report_.status = 2;
        report_.error = "no transport packet in the file";
        return;
    }
    flushPending(pending_.size());
    report_.packets = packetCount_;
    endChecks();

    if (!std::isnan(period_) && period_ > 0.0) {
        report_.transportRate = 1504.0 * kTicksPerSecond / period_;
        report_.duration = seconds(lastTicks_);
    }
    for (auto& st : pids_) {
        PidReport r;
        r.pid = st->pid;
        r.packets = st->packets;
        r.firstPacket = st->firstPacket;
        r.streamType = st->streamType;
        r.hasPcr = st->hasPcr;
        r.pcr = std::move(st->pcr);
        r.largestSectionInterval = st->largestSectionInterval;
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
            r.buffers = std::move(st->track->chain.buffers());
            break;
        case PidState::Role::None:
            r.kind = st->pid == kNullPid ? "null" : st->hasPcr ? "PCR" : "other";
            break;
        }
        if (r.packets > 0 || r.kind != "other")
            report_.pids.push_back(std::move(r));
    }
    std::sort(report_.pids.begin(), report_.pids.end(),
              [](const PidReport& a, const PidReport& b) { return a.pid < b.pid; });
    std::stable_sort(report_.faults.begin(), report_.faults.end(), [](const Fault& a, const Fault& b) {
        return a.firstPacket < b.firstPacket;
    });
    report_.status = report_.faults.empty() ? 0 : 1;
}

}  // namespace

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
    }
    return "unknown";
}

CheckReport checkTransportStream(const CheckOptions& options)
{
    CheckReport report;
    Checker checker(options, report);
    checker.run();
    return report;
}
