// What the window makes of an identification code. The identification
// learns new formats from time to time; this is the one place where the
// window sorts its codes, and a code it does not know yet is taken for an
// elementary stream of a kind the user names.
#pragma once

enum class IdentifiedKind {
    Failed,         // the file could not be read or inspected
    NotRecognised,  // no format known here: the user names the kind
    Video,
    Audio,
    Multiplexed,    // system, program or transport stream
};

IdentifiedKind identifiedKind(int code);

// Whether the file is an elementary stream (of any kind, known or not).
inline bool isElementary(IdentifiedKind kind)
{
    return kind == IdentifiedKind::Video || kind == IdentifiedKind::Audio ||
           kind == IdentifiedKind::NotRecognised;
}
