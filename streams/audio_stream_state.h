// The private record of an audio stream node: its input, the frame parser's
// view of the elementary stream (header fields, where it stands, the frame
// queue), the decoder buffer model both sides feed, the stream's own fields
// and the HDV code's.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "mux/file_layers.h"
#include "mux/mux_context.h"
#include "streams/audio_headers.h"
#include "streams/decode_entry.h"
#include "streams/hdv_aux.h"

inline constexpr std::size_t kAudioRingSize = 60000;
inline constexpr int kAudioFrameCapacity = 64;
inline constexpr int kAudioScheduleCapacity = 130;
// In normal mode the parser pauses at these counts, so the capacities are never reached.
inline constexpr int kAudioFramePause = 63;
inline constexpr int kAudioSchedulePause = 128;

inline constexpr int kAudioUnknown = 0;
inline constexpr int kAudioAc3 = 1;   // AC-3 and Enhanced AC-3
inline constexpr int kAudioMpeg = 2;  // MPEG-1 Layers I to III and AAC in ADTS
inline constexpr int kAudioDts = 3;

// layerCode values are the two layer bits of an MPEG audio header (kLayerAdts
// to kLayerI, with the header tables).

// The most header bytes any format's rules read (DTS: 9).
inline constexpr int kAudioHeaderBytes = 9;

// One registered frame whose first byte has not been sent yet.
struct AudioFrameEntry {
    double dts = 0.0;        // 27 MHz ticks, wrapped
    std::size_t start = 0;   // ring position of the frame's first byte
    int size = 0;            // bytes
    int bitRate = 0;         // bit/s
    bool paramsChanged = false;  // the rate must be recomputed when this frame leaves the queue
};

// Where the frame parser stands in the byte stream.
struct AudioSync {
    int state = 0;  // 0 hunting; else the index within the frame of the next byte
    bool acquired = false;  // the first frame has been registered
    std::size_t frameStart = 0;  // ring position of the frame being parsed
    // The header bytes of the frame being parsed, gathered as they arrive so
    // that a header split between two fills is judged whole.
    std::array<std::uint8_t, kAudioHeaderBytes> header{};
};

// The registered frames whose first byte has not been sent yet, oldest first:
// the parser appends, the step takes them from the front as they begin in
// its packets.
struct AudioFrameQueue {
    std::array<AudioFrameEntry, kAudioFrameCapacity> entries{};
    int count = 0;

    AudioFrameEntry& operator[](std::size_t i) { return entries[i]; }
    const AudioFrameEntry& operator[](std::size_t i) const { return entries[i]; }
    // Drops the n oldest frames.
    void pop(int n)
    {
        std::copy(entries.begin() + n, entries.begin() + count, entries.begin());
        count -= n;
    }
};

// The modelled decoder buffer: the decode schedule, which the parser extends
// by each frame it registers and drainDecodeSchedule empties as the frames'
// decoding times come, and the bytes the step has sent into the buffer.
struct AudioDecoderBuffer {
    std::array<DecodeEntry, kAudioScheduleCapacity> schedule{};
    int scheduleCount = 0;
    int fullness = 0;  // bytes
    int size = 0;      // bytes the decoder holds
};

struct AudioStreamState : NodeState {
    InputSource source;
    InputRing ring;

    // The frame parser.
    int audioType = kAudioUnknown;
    bool timeCodeMode = false;  // every AC-3 frame is preceded by a 16-byte time code block
    int layerCode = 0;
    bool eac3 = false;     // the last AC-3 family frame was Enhanced AC-3
    int eac3Words = 0;     // frmsiz + 1
    int eac3Fscod2 = 0;
    int sampleRateCode = 0;
    int frameSizeCode = 0;
    int frameBytesBase = 0;  // without padding
    int paddingBytes = 0;
    int frameBytes = 0;
    int dtsBlocks = 0;       // NBLKS + 1
    int aacChannels = 0;
    int bitRate = 0;         // bit/s
    bool paramsChanged = false;
    double dtsClock = 0.0;   // 27 MHz ticks: decoding time of the next frame to register
    AudioSync sync;

    AudioFrameQueue frames;

    // The audio stream: decoder buffer model and exact PES lengths.
    MuxContext* mux = nullptr;
    bool atscBuffer = false;  // ATSCbuf
    bool dvbBuffer = false;   // DVBbuf
    AudioDecoderBuffer buffer;
    int pesRemaining = 0;  // payload still owed to the PES packet being sent; <= 0 when complete

    AuxAudioState aux;  // HDV auxiliary audio packets
};

inline AudioStreamState& audioState(StreamNode& node)
{
    return static_cast<AudioStreamState&>(*node.privateState);
}
