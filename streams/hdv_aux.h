// The HDV auxiliary streams: one AUX-V packet per group of pictures, sent in
// the video node's slots 3.5 picture periods before the group is decoded, and
// one AUX-A packet per group in the audio node's slots, tying the audio frames
// to the groups through the mux context's AUX table.
#pragma once
#include <array>
#include <cstdint>

#include "mux/clock_value.h"
#include "mux/hdv_state.h"
#include "mux/mux_context.h"

struct VideoStreamState;
struct AudioStreamState;

// The audio node's share of HDV, kept by this module.
struct AuxAudioState {
    bool active = false;  // HDVModeHD2; cleared when the AUX-A packets stop
    Packet packet{};      // the next AUX-A packet, prepared
    int counter = 0;      // continuity_counter of the AUX-A PID
    int frames = 0;       // audio frames counted into the prepared packet
};

// An AUX-V packet held back because its group's video data began first.
struct AuxQueueEntry {
    bool valid = false;
    Packet packet{};
    ClockValue time;   // when the packet after this one is due
    double dts = 0.0;  // DTS of the group described next
};
inline constexpr int kAuxQueueSize = 6;

// The video node's share of HDV, kept by this module.
struct AuxVideoState {
    bool active = false;     // AUX-V packets are still being produced
    bool dropFrame = false;  // HDVDropFrame
    Packet packet{};
    ClockValue sendTime;  // when packet is due
    double dts = 0.0;     // DTS of the group the next prepared packet describes
    std::array<AuxQueueEntry, kAuxQueueSize> queue{};  // oldest first
    std::int64_t timeBase = 0;  // ticks: first display time of the first group; 0 until set
    int counter = 0;            // continuity_counter of the AUX-V PID
    bool lastGroup = false;     // packet describes the last queued picture
    bool ended = false;         // the video's data has gone out; AUX-V packets remain
};

struct AuxTimeCode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

// The time code of the picture shown n pictures after the first group's
// first picture: 01:00:00:00 for n = 0, hours not reduced modulo 24. With
// drop-frame counting, frame numbers 00 and 01 are skipped at the start of
// every minute except every tenth.
AuxTimeCode auxTimeCode(std::int64_t n, int frameRateCode, bool dropFrame);

// Fills aux.packet for the group that begins at pictures[index] of the video
// queue and announces it in the AUX table; returns the group's picture count.
// A full table is fatal 78.
int prepareAuxVideo(VideoStreamState& state, MuxContext& mux, int index);
// Fills aux.packet for the audio frame frames[index] and the group at the
// AUX table's read index.
void prepareAuxAudio(MuxContext& mux, AudioStreamState& state, int index);

// Video set-up in HDV mode, once the picture queue holds the first pictures.
void setUpAuxVideo(VideoStreamState& state, MuxContext& mux);
// The first thing of every video step: when an AUX-V packet is due it goes
// into the packet (or a null packet at the end of the video), the slot is
// consumed and the answer is true.
bool auxVideoSendCheck(StreamNode& node, VideoStreamState& state, ClockValue now,
                       PacketSpan packet, MuxContext& mux);
// The video's last byte has gone out: while AUX-V packets remain, the node
// stays in the schedule for them alone.
void keepForAuxVideo(StreamNode& node, VideoStreamState& state);
// At a PES decision, before pictures[0] leaves the queue: a group whose video
// begins before its AUX-V packet went out has that packet queued. More than
// six queued is fatal 79.
void auxVideoPesDecision(VideoStreamState& state, MuxContext& mux);

// Audio set-up in HDV mode, after the video set-ups.
void setUpAuxAudio(AudioStreamState& state, MuxContext& mux);
// The first thing of every audio step, as auxVideoSendCheck.
bool auxAudioSendCheck(StreamNode& node, AudioStreamState& state, PacketSpan packet,
                       MuxContext& mux);
