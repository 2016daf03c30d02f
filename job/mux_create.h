// Creates a mux context for a configuration: the one entry point that puts the
// multiplexer core and the elementary streams together.
#pragma once
#include <memory>

#include "config/config_records.h"
#include "mux/mux_context.h"

// Returns null when the context could not be built (the event has been reported).
// rate, if given, receives the transport rate in bit/s, fraction dropped.
std::unique_ptr<MuxContext> muxCreate(TransportParams& transport, long* rate = nullptr);
