/*
 * Takes the transport packet payloads of one PID, rebuilds their PES packets, checks headers,
 * lengths and time stamps, and feeds the access units found inside to a decoder buffer model.
 * packet() does the driving: it moves the model to the packet's time, collects the header, leaves
 * its stamps pending and hands the remaining bytes to the stream's parser. The parser reports back
 * through the sink methods, which claim the pending stamps, compare display order with PTS and
 * give each finished unit to the chain. Packets must come in stream order, because byte counters,
 * pending stamps and the last decoding time carry over from one call to the next. finish() comes
 * last and closes what is still open.
 */
#include "check/pes_track.h"

#include <algorithm>
#include <cmath>

#include "check/check_text.h"

namespace {

constexpr double kPtsLimit = 0.7;  // a PTS at least every 700 ms
// Bounds the work per picture: once a group holds this many, later pictures are still compared
// with the stored ones but are not added.
constexpr std::size_t kGroupLimit = 1024;

// PES_header_data's 33-bit time stamp, in 27 MHz ticks.
double readTimeStamp(const std::uint8_t* b)
{
    // The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits with marker bits between, which the
    // shifts drop. The bytes 21 00 05 BF 21 (hex) give 2 << 15 plus 191 << 7 plus 16 = 90000.
    const std::uint64_t v = (static_cast<std::uint64_t>((b[0] >> 1) & 7) << 30) |
                            (static_cast<std::uint64_t>(b[1]) << 22) |
                            (static_cast<std::uint64_t>(b[2] >> 1) << 15) |
                            (static_cast<std::uint64_t>(b[3]) << 7) | (b[4] >> 1);
    // Stamps count at 90 kHz, so 90000 becomes 27000000 ticks, one second. The largest product
    // stays far below 2^53, so the double is exact.
    return static_cast<double>(v) * 300.0;
}

}  // namespace

bool isVideoType(int t) { return t == 0x01 || t == 0x02 || t == 0x1B; }
bool isAudioType(int t)
{
    // 0x06 is private data whose type alone does not name the coding; listing it here gives such a
    // stream an audio parser.
    return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x81 || t == 0x87 || t == 0x82 ||
           t == 0x85 || t == 0x86 || t == 0x8A || t == 0x06;
}

// ATSC and cable signal AC-3 by stream_type 0x81 (0x87 enhanced) or a
// registration descriptor; DVB by stream_type 0x06 with its own descriptors,
// and a bare 0x06 that carries AC-3 is DVB's way too. Each assigns its sizes.
Ac3Buffer PesTrack::chooseAc3Rule(bool enhanced)
{
    // ATSC is the starting value, so the branches that only set a reason, including the one
    // without any signalling, keep it.
    Ac3Buffer rule = Ac3Buffer::Atsc;
    std::string why;
    // The order of the tests is the precedence: the user's override, then the ATSC stream types,
    // then the registration, then 0x06. A 0x06 stream registered as AC-3 therefore gets the ATSC
    // size even if it has a DVB descriptor.
    if (ac3Override_) {
        rule = *ac3Override_;
        why = rule == Ac3Buffer::Atsc ? "--ac3-buffer atsc" : "--ac3-buffer dvb";
    } else if (streamType_ == 0x81 || streamType_ == 0x87) {
        why = checkText("stream_type 0x%02X", streamType_);
    } else if (signalling_.registration == "AC-3" || signalling_.registration == "EAC3") {
        why = "registration descriptor \"" + signalling_.registration + "\"";
    } else if (streamType_ == 0x06) {
        rule = Ac3Buffer::Dvb;
        // Only the wording depends on this choice; the rule is DVB in all four cases.
        why = signalling_.ac3Descriptor    ? "stream_type 0x06 with an AC-3 descriptor"
              : signalling_.eac3Descriptor ? "stream_type 0x06 with an E-AC-3 descriptor"
              : enhanced                   ? "stream_type 0x06 carrying E-AC-3"
                                           : "stream_type 0x06 carrying AC-3";
    } else {
        why = "no AC-3 signalling";
    }
    bufferRule = std::string(rule == Ac3Buffer::Atsc ? "ATSC" : "DVB") + " (" + why + ")";
    return rule;
}

// Within a group of pictures, temporal_reference is the display order: a
// picture with a higher one must be shown later. The two fields of a frame
// share one and are not compared.
void PesTrack::picture(int temporalReference, bool groupStart)
{
    if (groupStart) {
        group_.clear();
        lastReference_ = -1;
        referenceWrap_ = 0;
    }
    // Small steps back are normal reordering, and only a drop of more than 512 counts as a wrap.
    // After 1023, a 0 gives 512 < 1023, so its order becomes 1024; after 5, a 3 adds nothing.
    if (lastReference_ >= 0 && temporalReference + 512 < lastReference_)
        referenceWrap_ += 1024;  // counted modulo 1024
    lastReference_ = temporalReference;
    judgeDisplayOrder(temporalReference + referenceWrap_, true);
}

// The stamped picture of the current unit against the others of its group:
// display order and PTS must agree.
void PesTrack::judgeDisplayOrder(std::int64_t order, bool temporalReference)
{
    // Without a PTS of its own the picture can neither be judged nor serve as a reference for
    // later ones.
    if (std::isnan(unitPts_))
        return;
    ++orderedPictures;
    for (const Shown& s : group_) {
        if (s.order == order)
            continue;
        // Both comparisons must give the same answer. Order 4 at 2.0 s against order 2 at 2.1 s is
        // later by order but not by PTS, so it is a fault.
        if ((order > s.order) != (unitPts_ > s.pts)) {
            checker_.fault(FaultKind::PtsOrder, pid_, unitPacket_, unitTime_,
                           temporalReference
                               ? checkText("temporal_reference %d has PTS %.6f s, temporal_reference "
                                           "%d PTS %.6f s",
                                           static_cast<int>(order % 1024), unitPts_,
                                           static_cast<int>(s.order % 1024), s.pts)
                               : checkText("picture order count %lld has PTS %.6f s, picture order "
                                           "count %lld PTS %.6f s",
                                           static_cast<long long>(order), unitPts_,
                                           static_cast<long long>(s.order), s.pts));
            // One contradiction is enough; a single bad PTS would otherwise be reported against
            // many pictures of the group.
            break;
        }
    }
    if (group_.size() < kGroupLimit)
        group_.push_back({order, unitPts_});
    // Uses up the stamp, so a second picture reported within the same unit stops at the NaN test
    // above.
    unitPts_ = NAN;
}

// Creates at most one parser; for any other stream type all three stay null and only the PES layer
// is checked. The fault sink captures this object's address, so the track must not move after
// construction.
PesTrack::PesTrack(CheckContext& checker, int pid, int streamType, const EsSignalling& signalling,
                   std::optional<Ac3Buffer> ac3Override)
    : video(isVideoType(streamType)), checker_(checker), pid_(pid), streamType_(streamType),
      signalling_(signalling), ac3Override_(ac3Override)
{
    if (streamType == 0x1B)
        avcParser_ = std::make_unique<AvcAuParser>(*this);
    else if (video)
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
    if (avcParser_)
        return avcParser_->info().sequence ? "H.264 video" : "video";
    if (videoParser_)
        return videoParser_->info().sequence ? (videoParser_->info().mpeg2 ? "MPEG-2 video" : "MPEG-1 video")
                                              : "video";
    if (audioParser_)
        return audioParser_->info().format.empty() ? "audio" : audioParser_->info().format;
    return "";
}

// Converts an elementary stream offset into the byte count used by the decoder chain. For audio
// that count includes PES headers, so an offset at or before the chunk start must leave out the
// header just read. With 1000 units before a 14-byte header, the chunk starts at 1014: i = 0 gives
// 1000, i = 10 gives 1024.
double PesTrack::units(std::int64_t esOffset) const
{
    if (video)
        return static_cast<double>(esOffset);
    const double i = static_cast<double>(esOffset - chunkEsStart_);
    return i > 0 ? chunkStartUnits_ + i : chunkStartUnits_ - chunkHeader_ + i;
}

// Called again at each stamp point until it succeeds, since sizes depend on parameters the parser
// reads from the stream itself. Returning early simply leaves the chain unconfigured for the next
// try.
void PesTrack::configureChain()
{
    if (chain.configured())
        return;
    if (avcParser_) {
        configureAvc();
        return;
    }
    if (videoParser_) {
        const VideoInfo& info = videoParser_->info();
        if (!info.sequence)
            return;
        const VideoLevelLimits limits = videoLevelLimits(info);
        const double rmax = limits.maxRate > 0.0 ? limits.maxRate : 15e6;
        // The size declared by the stream wins over the level's maximum; the difference is added
        // to the multiplex buffer below.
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
        // The larger channel count must be tested first, because more than eight also satisfies
        // the test for more than two.
        if (info.channels > 8) {
            rx = 8294400.0 / 8.0;
            size = 12804.0;
        } else if (info.channels > 2) {
            rx = 5529600.0 / 8.0;
            size = 8976.0;
        }
    } else if (info.format == "AC-3" || info.format == "E-AC-3") {
        // Also fills bufferRule, so the reason for the size can be reported.
        const Ac3Buffer rule = chooseAc3Rule(info.format == "E-AC-3");
        if (info.format == "AC-3")
            size = rule == Ac3Buffer::Atsc ? 2592.0 : 5696.0;
        else
            size = rule == Ac3Buffer::Atsc ? 5184.0 : 5696.0;
    } else if (info.format == "DTS") {
        // Room for at least two frames: 2048-byte frames stay at 5696, while 4096-byte frames
        // raise it to 8192.
        size = std::max(5696.0, 2.0 * info.frameBytes);
    } else if (info.format.empty()) {
        // The parser has not recognised a format yet, so no size is fixed; a known format not
        // named above keeps the defaults.
        return;
    }
    chain.configureAudio(rx, size);
}

// The T-STD of AVC video, ISO/IEC 13818-1:2007 2.14.3 (with its
// corrigenda): TB of 512 bytes drains at 1.2 x BitRate; MB of BSmux + BSoh,
// plus in the leak method the part of the level's CPB the stream leaves
// unused, drains into EB at 1200 x MaxBR; EB is the CPB. BitRate and CpbSize
// are the first schedule of the NAL HRD where the stream has one, else the
// level's: cpbBrNalFactor x MaxBR and x MaxCPB (H.264 Tables ), the
// sizes an HRD of that profile and level may itself declare.
void PesTrack::configureAvc()
{
    const AvcInfo& info = avcParser_->info();
    if (!info.sequence)
        return;
    const AvcLevelLimits level = avcLevelLimits(info.profile, info.level);
    // Rate and size are taken from the HRD only as a pair, never one from the HRD and one from the
    // level.
    const bool hrd = info.hrdBitRate > 0.0 && info.hrdCpbBits > 0.0;
    if (!hrd && level.maxBr <= 0.0)
        return;  // an unknown level and no HRD: no sizes to hold the stream to
    const double bitRate = hrd ? info.hrdBitRate : level.nalFactor * level.maxBr;
    const double cpbBits = hrd ? info.hrdCpbBits : level.nalFactor * level.maxCpb;
    const double levelRate = 1200.0 * level.maxBr;
    const double muxRate = std::max(levelRate, 2e6);
    // All terms are bits until the final division. At the 2 Mbit/s floor the first two give 8000 +
    // 2667 bits, about 1333 bytes; the max keeps a CPB larger than the level's from shrinking the
    // buffer.
    const double mb = (0.004 * muxRate + muxRate / 750.0 +
                       std::max(0.0, 1200.0 * level.maxCpb - cpbBits)) / 8.0;
    // With an unknown level but a usable HRD, the level rate is not positive and the HRD's bit
    // rate takes its place.
    const double rbx = (levelRate > 0.0 ? levelRate : bitRate) / 8.0;
    chain.configureVideo(1.2 * bitRate / 8.0, mb, rbx, cpbBits / 8.0);
}

// Within a coded video sequence the picture order count is the display
// order: a picture with a higher one must be shown later.
void PesTrack::displayOrder(std::int64_t order, bool sequenceStart)
{
    // Order counts of different coded video sequences are not comparable, so the earlier pictures
    // must go before this one is judged.
    if (sequenceStart)
        group_.clear();
    judgeDisplayOrder(order, false);
}

// The systems standard has every AVC access unit in a transport stream begin
// with an access unit delimiter.
void PesTrack::missingDelimiter(int nalType)
{
    checker_.fault(FaultKind::AudMissing, pid_, currentPacket_, currentTime_,
                   checkText("an access unit begins with NAL unit type %d, not a delimiter",
                             nalType));
}

// Clears the stamps of the previous unit, so a unit that claims none is not judged or decoded by
// old ones.
void PesTrack::beginUnit(std::int64_t)
{
    open_ = true;
    unitDecode_ = NAN;
    unitPts_ = NAN;
}

// Gives the pending stamps to the first unit whose stamp point lies at or after the start of that
// PES packet's data. If the data starts at offset 5000, a unit with its point at 4990 leaves them,
// and the next one at 5200 takes them; clearing pending_ keeps further units from reusing them.
void PesTrack::stampPoint(std::int64_t offset)
{
    configureChain();
    if (pending_ && offset >= pendingEsStart_) {
        unitDecode_ = pendingDecode_;
        unitPts_ = pendingPts_;
        unitPacket_ = pendingPacket_;
        unitTime_ = pendingTime_;
        pending_ = false;
    }
}

void PesTrack::endUnit(std::int64_t endOffset, double duration)
{
    if (!open_)
        return;
    open_ = false;
    ++accessUnits;
    if (avcParser_)
        configureChain();  // the first unit's parameter sets are read by its end
    double decode = unitDecode_;
    // A unit without a stamp follows its predecessor: 10.00 s plus a duration of 0.04 s gives
    // 10.04 s. Before the first stamp the time stays NaN and the unit's bytes are discarded
    // instead.
    if (std::isnan(decode) && !std::isnan(lastUnitDecode_))
        decode = lastUnitDecode_ + lastUnitDuration_;
    if (std::isnan(decode))
        chain.discardTo(units(endOffset));
    else
        chain.addAccessUnit(decode, units(endOffset), currentPacket_);
    lastUnitDecode_ = decode;
    lastUnitDuration_ = duration;
}

void PesTrack::endPes(bool endOfFile)
{
    // A recording may stop inside a PES packet: that is its end, not a fault.
    if (endOfFile && inPes_ && headerDone_ && !pesBroken_ && declared_ > 0 &&
        received_ < declared_) {
        endsInsidePes = true;
    } else if (inPes_ && headerDone_ && !pesBroken_ && declared_ > 0 && received_ != declared_ &&
        !lengthReported_) {
        // Reached when too few bytes came before the next PES start; an excess has normally been
        // reported by packet(), which lengthReported_ records. A declared length of 0 sets no
        // limit and is not compared.
        checker_.fault(FaultKind::PesLength, pid_, pesStartPacket_, pesStartTime_,
                       checkText("PES_packet_length %u, but %lld bytes follow it", declared_,
                                 static_cast<long long>(received_)));
    }
    inPes_ = false;
}

void PesTrack::headerComplete(std::int64_t index, double time, double offset, double ticks)
{
    const std::uint8_t* h = header_.data();
    const int streamId = h[3];
    declared_ = static_cast<std::uint32_t>((h[4] << 8) | h[5]);
    // Zero means an unbounded packet, accepted here only for the video stream ids 0xE0 to 0xEF.
    if (declared_ == 0 && !(streamId >= 0xE0 && streamId <= 0xEF))
        checker_.fault(FaultKind::PesLength, pid_, index, time,
                       "PES_packet_length 0 on a stream that is not video");
    // These stream ids have no flags or stamps after the length. The collected header is then only
    // six bytes long, so the return must come before h[7] is read.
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
    // This also protects the reads below, which reach h[18] when both stamps are present. Flags 3
    // need 19 bytes; a declared header length of 5 gives only 14.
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
    // The gap is measured between arrival times, not PTS values, and only once an earlier PTS
    // arrived at a known time; a negative time means unknown.
    if (time >= 0.0 && !std::isnan(lastPtsArrival_) && time - lastPtsArrival_ > kPtsLimit)
        checker_.fault(FaultKind::PtsMissing, pid_, index, time,
                       checkText("no PTS for %.0f ms (limit 700 ms)", (time - lastPtsArrival_) * 1000.0));
    if (time >= 0.0)
        lastPtsArrival_ = time;
    const double pts = checker_.stampSeconds(readTimeStamp(h + 9), ticks, offset);
    // Without a DTS the unit is decoded at its PTS.
    double decode = pts;
    if (flags == 3) {
        const double dts = checker_.stampSeconds(readTimeStamp(h + 14), ticks, offset);
        if (pts < dts)
            checker_.fault(FaultKind::PtsBeforeDts, pid_, index, time,
                           checkText("PTS %.6f s before DTS %.6f s", pts, dts));
        decode = dts;
    }
    // Decoding times must strictly rise, so an equal one is a fault too. The last known time
    // survives a NaN, and the next valid stamp is compared with it.
    if (!std::isnan(lastDecode_) && !std::isnan(decode) && decode <= lastDecode_)
        checker_.fault(FaultKind::DtsOrder, pid_, index, time,
                       checkText("decoding time %.6f s after %.6f s", decode, lastDecode_));
    if (!std::isnan(decode))
        lastDecode_ = decode;
    pending_ = !std::isnan(decode);
    pendingDecode_ = decode;
    pendingPts_ = pts;
    pendingPacket_ = index;
    pendingTime_ = time;
    // esCount_ does not yet include this packet's data, so it is the offset of the first byte
    // after the header.
    pendingEsStart_ = esCount_;
}

void PesTrack::packet(const std::uint8_t* payload, int n, bool start, std::int64_t index,
                      double time, double offset, double ticks, double period)
{
    currentPacket_ = index;
    currentTime_ = time;
    const bool timed = time >= 0.0;
    // The model must reach this packet's time before its bytes are added below.
    if (timed)
        chain.advance(time, index);
    if (start) {
        // Must run before the resets, since it judges the previous packet by its declared and
        // received lengths.
        endPes(false);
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
        // A header may be spread over several transport packets; header_ keeps the part already
        // read, and headerWanted_ grows or shrinks as its fields become known.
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
                // The ninth byte tells how many optional bytes follow: a value of 10 makes the
                // whole header 19 bytes.
                headerWanted_ = 9 + header_[8];
            }
        }
        if (!pesBroken_ && header_.size() == headerWanted_ && header_.size() >= 6) {
            headerDone_ = true;
            // PES_packet_length counts from just after its own field, so a 19-byte header has
            // already used 13 of it.
            received_ = static_cast<std::int64_t>(header_.size()) - 6;
            headerComplete(index, time, offset, ticks);
        }
    }
    const std::uint8_t* data = payload + pos;
    int length = n - pos;
    if (inPes_ && headerDone_) {
        if (declared_ > 0) {
            const std::int64_t room = std::max<std::int64_t>(0, declared_ - received_);
            // Surplus bytes are reported once per PES packet but still counted and passed to the
            // parser.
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
    // Recorded before feeding, because the parser's callbacks use these values in units() while
    // the chunk is being read.
    chunkEsStart_ = esCount_;
    chunkStartUnits_ = unitCount_;
    chunkHeader_ = headerBytes;
    if (length > 0) {
        if (avcParser_)
            avcParser_->feed(data, static_cast<std::size_t>(length));
        else if (videoParser_)
            videoParser_->feed(data, static_cast<std::size_t>(length));
        else if (audioParser_)
            audioParser_->feed(data, static_cast<std::size_t>(length));
    }
    // Advanced only after feeding, so offsets handled during the callbacks are measured from the
    // start of this chunk.
    esCount_ += length;
    unitCount_ += length;
    // PES header bytes occupy the audio buffer but not the video one, matching how unitCount_ is
    // kept.
    const double useful = length + (video ? 0.0 : headerBytes);
    if (timed)
        chain.arrive(time, period / kTicksPerSecond, useful, index);
    else
        chain.discardTo(unitCount_);
}

void PesTrack::finish(std::int64_t lastPacket)
{
    // Passing true records a PES packet cut off by the end of the file as endsInsidePes instead of
    // a length fault.
    endPes(true);
    currentPacket_ = lastPacket;
    if (avcParser_)
        avcParser_->finish();
    else if (videoParser_)
        videoParser_->finish();
    else if (open_)
        endUnit(esCount_, lastUnitDuration_);
    // Comes after the last units have been closed, so the model ends with them included.
    chain.finish(lastPacket);
}

