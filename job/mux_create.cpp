// Building a mux context from a configuration: the elementary-stream nodes
// of the program, the PSI nodes and the PCR plan. The one place that knows
// both the multiplexer core and the elementary streams.
#include "job/mux_create.h"

#include <new>
#include <set>

#include "mux/events.h"
#include "mux/packets.h"
#include "mux/pcr.h"
#include "mux/psi.h"
#include "streams/audio_stream.h"
#include "streams/video_stream.h"

namespace {

void appendNode(MuxContext& mux, std::unique_ptr<StreamNode> node)
{
    mux.streams.push_back(std::move(node));
}

// Two components on one PID corrupt both silently, so they are refused up front.
// The PCR may share its carrier's PID; a PCR PID of its own is a node of its own.
void checkPidClashes(MuxContext& mux, const TransportParams& transport)
{
    const ProgramParams& program = *transport.program;
    // PID 0 belongs to the PAT, so it starts out taken. insert gives false for a value already
    // present: with video and audio both on 256, the audio's claim reports PidClash.
    std::set<int> used{0};
    auto claim = [&](int pid) {
        if (!used.insert(pid).second)
            reportEvent(&mux, FatalCode::PidClash, pid, pid);
    };
    claim(program.PMTPID);
    if (transport.DIT)
        claim(0x1E);
    if (transport.SIT)
        claim(0x1F);
    for (const auto& video : program.videos)
        if (video)
            claim(video->PID);
    for (const auto& audio : program.audios)
        if (audio)
            claim(audio->PID);
    // HDV's auxiliary streams are components too; a PID left at 0 is the PAT's.
    if (transport.HDVModeHD2) {
        claim(transport.AUXVpid);
        claim(transport.AUXApid);
    }
}

// Adds the node of one elementary stream to the list, as every stream is added.
void addStreamNode(MuxContext& mux, ProgramParams& program, std::unique_ptr<StreamNode> node,
                   int streamDelay, double& componentTotal)
{
    // The reference stays good after the move because only the unique_ptr changes hands; the node
    // keeps its address.
    StreamNode& n = *node;
    appendNode(mux, std::move(node));
    // -1 asks for a PCR PID to be picked, and the first stream added supplies it. This must come
    // before assignPcr, which is handed the program with the PID settled.
    if (program.effectivePcrPid == -1)
        program.effectivePcrPid = n.pid();
    n.programNumber = program.ProgramNumber;
    assignPcr(n, program);
    if (streamDelay != 0 && (n.flags & NodeFlag::PcrCarrier))
        reportEvent(&mux, WarningCode::PcrDelayed, n.pid(), program.ProgramNumber);
    componentTotal += n.rate;
    setStreamPeriod(mux, n, mux.leader);
}

void buildStreams(MuxContext& mux, TransportParams& transport, double& componentTotal)
{
    ProgramParams& program = *transport.program;
    // Starting afresh from PCRPID keeps a PID picked by an earlier build of the same parameters
    // from being reused.
    program.effectivePcrPid = program.PCRPID;
    checkPidClashes(mux, transport);
    double startOffset = 0.0;
    bool firstVideo = true;
    for (int slot = 0; slot < 2; ++slot) {
        VideoParams* video = program.videos[slot].get();
        if (!video)
            continue;
        addStreamNode(mux, program, openVideoStream(mux, *video, slot, startOffset),
                      video->StreamDelay, componentTotal);
        // The other streams start from the first video's display start.
        if (firstVideo) {
            firstVideo = false;
            // Delay and leader are scaled by 300 from 90 kHz units to 27 MHz ticks, so a
            // StreamDelay of 9000 (0.1 s) takes off 2,700,000 ticks. Without a video the offset
            // stays 0 for the audio streams.
            startOffset = mux.videoDisplayStart - static_cast<double>(video->StreamDelay) * 300.0 -
                          static_cast<double>(mux.leader) * 300.0;
        }
    }
    for (const auto& audio : program.audios) {
        if (!audio)
            continue;
        addStreamNode(mux, program,
                      openAudioStream(mux, *audio, startOffset, program.ProgramNumber),
                      audio->StreamDelay, componentTotal);
    }
    if (program.effectivePcrPid == -1)
        reportEvent(&mux, FatalCode::PcrPidAssignment, kNoPid, program.ProgramNumber);
}



// Turns the wanted duration into a packet count by way of a frame count. It reads transportRate,
// so the rate must be final before the call. Exactly 24 hours, 86400 s, is still accepted.
void setPacketLimit(MuxContext& mux)
{
    const TimeCode& d = mux.duration;
    if (!d.set || (d.hours == 0 && d.minutes == 0 && d.seconds == 0))
        return;
    const std::int64_t s = static_cast<std::int64_t>(d.hours) * 3600 +
                           static_cast<std::int64_t>(d.minutes) * 60 + d.seconds;
    if (s <= 0 || s > 86400)
        reportEvent(&mux, FatalCode::DurationLimit, 0);
    double frames = 0.0;
    // With the dot separator the seconds are real time: 60 s at a frame period of 900900 ticks
    // hold 1798.2 frames, cut to 1798. Otherwise each second counts a whole nominal number of
    // frames: 29.97 rounds to 30, giving 1800.
    if (d.dotSeparator && mux.framePeriod != 0.0) {
        frames = wholePart(static_cast<double>(s) * kTicksPerSecond / mux.framePeriod);
    } else {
        const double nominal = mux.frameRate != 0.0 ? wholePart(mux.frameRate + 0.5) : 30.0;
        frames = static_cast<double>(s) * nominal;
    }
    const double total = frames + d.frames;
    // Frames times period gives ticks, and the rate turns these into packets: 1800 frames of
    // 900900 ticks last 60.06 s, which at 15,040,000 bit/s makes 600600 packets. With no frame
    // period, 45120 is 30 frames a second times 1504 bits a packet.
    const double limit = mux.framePeriod != 0.0
                             ? total * mux.framePeriod * mux.transportRate / kTicksPerPacketAtOneBit
                             : total * mux.transportRate / 45120.0;
    mux.packetLimit = static_cast<std::int64_t>(limit);
}

void buildContext(MuxContext& mux, TransportParams& transport, long* rate)
{
    mux.recovery = 1;
    mux.hidden.enabled = 1;
    mux.hidden.bitNumber = 7;
    mux.packetSize = kPacketSize;

    mux.eventUserData = transport.eventUserData;
    mux.output.announce = transport.announceFiles;
    if (!transport.outputFiles.empty()) {
        mux.output.fileIndex = -1;
        mux.output.fileNames = transport.outputFiles;
        mux.output.sizeLimit = transport.FileSize;
        mux.output.numbered = transport.outputFiles.front().find("%i") != std::string::npos;
    }
    mux.output.configFile = transport.configFile;
    if (transport.program) {
        for (const auto& video : transport.program->videos)
            if (video)
                mux.output.inputLists.push_back(video->inputFiles);
        for (const auto& audio : transport.program->audios)
            if (audio)
                mux.output.inputLists.push_back(audio->inputFiles);
    }

    // The fallback stores the context's own address, so the context must stay where it is;
    // muxCreate holds it on the heap, where the address is fixed.
    mux.outputContext = transport.outputContext ? transport.outputContext : &mux;
    mux.progressUserData = transport.progressUserData;
    mux.NITPID = transport.NITPID;
    mux.NoEmptyAF = transport.NoEmptyAF;
    mux.hdv.HDVModeHD2 = transport.HDVModeHD2;
    mux.hdv.AUXVpid = transport.AUXVpid;
    mux.hdv.AUXApid = transport.AUXApid;
    mux.hdv.HDVDropFrame = transport.HDVDropFrame;
    mux.sliceLength = transport.sliceLength;
    mux.transportRate = transport.Rate;
    mux.duration = transport.Duration;
    // buildStreams reads the leader from mux, so it has to be copied before the streams are built.
    mux.leader = transport.Leader;
    mux.videoAccumulators = {};

    double componentTotal = 0.0;
    if (transport.program)
        buildStreams(mux, transport, componentTotal);

    auto psi = buildPsiStreams(mux, transport);
    // Rates are summed while psi still owns the nodes, since the move below leaves its pointers
    // null. Inserting at the front puts the tables ahead of the elementary streams.
    for (const auto& node : psi)
        componentTotal += node->rate;
    mux.streams.insert(mux.streams.begin(), std::make_move_iterator(psi.begin()),
                       std::make_move_iterator(psi.end()));

    if (transport.program)
        placePcr(mux, *transport.program, componentTotal);
    // mux.transportRate is still 0 here when no rate was given, so the rate to plan with is passed
    // explicitly. It is then the sum plus 15000 bit/s: a total of 4,200,000 gives 4,215,000.
    choosePcrCarrier(mux, componentTotal,
                     transport.Rate != 0.0 ? transport.Rate : componentTotal + 15000.0);
    if (transport.Rate == 0.0) {
        mux.transportRate = componentTotal + 15000.0;
    } else if (transport.Rate < componentTotal) {
        reportEvent(&mux, WarningCode::ComponentsExceedRate, 0,
                    eventNumber(componentTotal - transport.Rate));
    }
    // Written before setPacketLimit, so the caller can find a value here even when muxCreate then
    // returns null.
    if (rate)
        *rate = static_cast<long>(mux.transportRate);

    setPacketLimit(mux);
}

}  // namespace

// The build also writes effectivePcrPid into the caller's program. On a caught failure the
// unique_ptr destroys the half-built context together with the nodes it holds.
std::unique_ptr<MuxContext> muxCreate(TransportParams& transport, long* rate)
{
    std::unique_ptr<MuxContext> mux;
    try {
        mux = std::make_unique<MuxContext>();
    } catch (const std::bad_alloc&) {
        reportEvent(nullptr, FatalCode::OutOfMemory, 0);
        return nullptr;
    }
    try {
        buildContext(*mux, transport, rate);
    } catch (const FatalEvent&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(mux.get());
        return nullptr;
    }
    return mux;
}
