// The H.264 byte-stream parser: finds start codes in the stream's input ring
// without copying, reads the parameter sets, slice headers and timing SEI,
// cuts the stream into access units by the rules for the first VCL NAL unit
// of a new primary coded picture, and gives each unit its decoding time and,
// from the picture order count or the SEI, its presentation time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mux/mux_context.h"
#include "streams/avc_stream_state.h"

// Parses from ring.parse up to ring.write, or until the queue is full. Once
// the input has ended and every byte is parsed, the last unit is closed and
// every time stamp given (flushed).
void parseAvc(MuxContext& mux, StreamNode& node);

// The pre-scan: parses the bytes in the ring without queueing, recording each
// unit's size, decoding time and order count; then starts the parser again at
// ring.read. Fatal 23 when no slice with both its parameter sets was found.
void prescanAvc(MuxContext& mux, StreamNode& node);
void restartAvcParser(AvcStreamState& s);

// The reorder depth a stream needs, from the order counts of its first units:
// the most units decoded before one that are displayed after it.
int reorderDepth(const AvcPrescanUnit* units, std::size_t count);
// The peak bit rate over one-second windows of decoding time.
std::int64_t measuredPeakRate(const AvcPrescanUnit* units, std::size_t count,
                              double unitTicks);

// Recognition on the first bytes of an input: an MPEG video sequence header
// start code, or an H.264 sequence and picture parameter set with a slice
// that reads with them. sps receives the first valid sequence parameter set.
bool hasMpegSequenceHeader(const std::uint8_t* data, std::size_t size);
bool looksLikeAvc(const std::uint8_t* data, std::size_t size, h264::Sps* sps = nullptr);

// primary_pic_type of an access unit delimiter for the slice types seen.
int primaryPicType(int sliceTypes);
