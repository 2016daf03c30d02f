// The probes of the identification, shared by its files: each works on one
// block in memory and never reads outside it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "probe/identify.h"

// The position of the code byte of the first 00 00 01 <code> in data[0, n),
// or -1.
std::ptrdiff_t findStartCode(const std::uint8_t* data, std::size_t n, std::uint8_t code);

// Each returns the probe's content type, 0 when it did not recognise the bytes.
int audioProbe(const std::uint8_t* data, std::size_t n, StreamProbe& probe);
int videoProbe(const std::uint8_t* data, std::size_t n, StreamProbe& probe);
// An H.264 Annex B byte stream: a sequence and a picture parameter set and a
// slice that parses with them.
int h264Probe(const std::uint8_t* data, std::size_t n, StreamProbe& probe);
int smpte302mProbe(const std::uint8_t* data, std::size_t n, StreamProbe& probe);

// Container probes on the block; true when they recognised it (and set type).
bool transportProbe(const std::uint8_t* data, std::size_t n, std::size_t bufferSize,
                    IdentifyResult& result);
bool packetStreamProbe(const std::uint8_t* data, std::size_t n, IdentifyResult& result);

// The process-wide result, writable by the probes.
IdentifyResult& mutableIdentifyResult();

// A rate or duration computed in double, or -1 when it does not fit 32 bits.
std::int32_t fitInt32(double value);
