// One elementary stream of the check: PES syntax and time stamps, the order
// in which pictures are shown, the access units and the decoder model they
// feed, whose buffer sizes follow the stream's signalling.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/access_units.h"
#include "check/avc_units.h"
#include "check/check_context.h"
#include "check/tstd_model.h"

bool isVideoType(int streamType);
bool isAudioType(int streamType);

// What the PMT says of a stream beyond its stream_type.
struct EsSignalling {
    bool ac3Descriptor = false;   // DVB AC-3 descriptor, tag 0x6A
    bool eac3Descriptor = false;  // DVB enhanced AC-3 descriptor, tag 0x7A
    std::string registration;     // format_identifier of a registration descriptor
};

class PesTrack : public AccessUnitSink {
public:
    PesTrack(CheckContext& checker, int pid, int streamType, const EsSignalling& signalling,
             std::optional<Ac3Buffer> ac3Override);
    void packet(const std::uint8_t* payload, int n, bool start, std::int64_t index, double time,
                double offset, double ticks, double period);
    // The file has ended after lastPacket.
    void finish(std::int64_t lastPacket);
    void beginUnit(std::int64_t offset) override;
    void stampPoint(std::int64_t offset) override;
    void endUnit(std::int64_t endOffset, double duration) override;
    void picture(int temporalReference, bool groupStart) override;
    void displayOrder(std::int64_t order, bool sequenceStart) override;
    void missingDelimiter(int nalType) override;
    std::string formatName() const;

    DecoderChain chain;
    bool video;
    std::int64_t pesPackets = 0;
    std::int64_t accessUnits = 0;
    std::int64_t orderedPictures = 0;  // pictures whose PTS was held to their temporal_reference
    bool endsInsidePes = false;        // the file stops inside a PES packet
    std::string bufferRule;            // which rule chose an AC-3 buffer size; empty otherwise

private:
    void endPes(bool endOfFile);
    void headerComplete(std::int64_t index, double time, double offset, double ticks);
    void configureChain();
    void configureAvc();
    Ac3Buffer chooseAc3Rule(bool enhanced);
    double units(std::int64_t esOffset) const;

    CheckContext& checker_;
    int pid_;
    int streamType_;
    EsSignalling signalling_;
    std::optional<Ac3Buffer> ac3Override_;
    std::unique_ptr<VideoAuParser> videoParser_;
    std::unique_ptr<AudioAuParser> audioParser_;
    std::unique_ptr<AvcAuParser> avcParser_;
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
    double pendingPts_ = NAN;
    std::int64_t pendingPacket_ = -1;  // the PES packet whose header holds the stamps
    double pendingTime_ = -1.0;
    std::int64_t pendingEsStart_ = 0;
    bool open_ = false;
    double unitDecode_ = NAN;
    double unitPts_ = NAN;
    std::int64_t unitPacket_ = -1;
    double unitTime_ = -1.0;
    double lastUnitDecode_ = NAN;
    double lastUnitDuration_ = 0.0;
    std::int64_t esCount_ = 0;
    double unitCount_ = 0.0;  // bytes into the last buffer, PES headers counted for audio
    std::int64_t chunkEsStart_ = 0;
    double chunkStartUnits_ = 0.0;
    double chunkHeader_ = 0.0;
    std::int64_t currentPacket_ = 0;
    double currentTime_ = -1.0;
    // The stamped pictures of the current group (MPEG) or coded video
    // sequence (H.264): temporal_reference counted on past 1023 or the picture
    // order count, and the PTS in seconds.
    struct Shown {
        std::int64_t order;
        double pts;
    };
    void judgeDisplayOrder(std::int64_t order, bool temporalReference);
    std::vector<Shown> group_;
    int lastReference_ = -1;
    int referenceWrap_ = 0;
};
