// Copies of configuration records. A transport or a program record owns its
// children, so it has no copy of its own; the window needs copies to run the
// engine on (the engine writes its effective values back) and to put a
// record back as it was when a form's values are refused.
#pragma once
#include <memory>

#include "config/config_records.h"

// Every value of the transport except its program.
void copyTransportValues(const TransportParams& from, TransportParams& to);
// Every value of the program except its streams.
void copyProgramValues(const ProgramParams& from, ProgramParams& to);
// The whole configuration, program and streams included.
std::unique_ptr<TransportParams> copyConfig(const TransportParams& from);
