/*
 * Maps an identification code to the window's kind: negative codes fail first, then the first
 * matching predicate wins, so test order matters.
 */
#include "gui/demux/identified_kind.h"

#include "probe/identify.h"

IdentifiedKind identifiedKind(int code)
{
    if (code < 0)
        return IdentifiedKind::Failed;
    if (identifiesVideo(code))
        return IdentifiedKind::Video;
    if (identifiesAudio(code))
        return IdentifiedKind::Audio;
    if (identifiesMultiplexed(code))
        return IdentifiedKind::Multiplexed;
    return IdentifiedKind::NotRecognised;
}
