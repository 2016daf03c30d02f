#include "gui/demux/identified_kind.h"

#include "probe/identify.h"

IdentifiedKind identifiedKind(int code)
{
    if (code < 0)
        return IdentifiedKind::Failed;
    switch (code) {
    case kIdentMpeg1Video:
    case kIdentMpeg2Video:
        return IdentifiedKind::Video;
    case kIdentMpegAudio:
    case kIdentAc3Audio:
        return IdentifiedKind::Audio;
    case kIdentMpeg1System:
    case kIdentMpeg2Program:
    case kIdentMpeg2Transport:
        return IdentifiedKind::Multiplexed;
    default:
        return IdentifiedKind::NotRecognised;
    }
}
