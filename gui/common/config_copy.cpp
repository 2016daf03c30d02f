/*
 * Duplicates configuration records whose ownership of child records rules out plain assignment.
 * copyConfig creates a new transport, fills it and its program through the two value functions,
 * then clones the streams one by one, so source and copy own separate records. Used alone, a value
 * function leaves the destination's children in place.
 */
#include "gui/common/config_copy.h"

// A field added to either record must be copied below; these sizes make the
// build say so instead of a copy silently missing it.
static_assert(sizeof(void*) != 8 || sizeof(TransportParams) == 304,
              "TransportParams changed: copy the new field in copyTransportValues");
// The size is compared only where pointers take 8 bytes; on other platforms the first condition is
// true and the check passes.
static_assert(sizeof(void*) != 8 || sizeof(ProgramParams) == 120,
              "ProgramParams changed: copy the new field in copyProgramValues");

void copyTransportValues(const TransportParams& from, TransportParams& to)
{
    to.outputContext = from.outputContext;
    to.eventUserData = from.eventUserData;
    to.progressUserData = from.progressUserData;
    to.PATvsn = from.PATvsn;
    to.Rate = from.Rate;
    to.Duration = from.Duration;
    to.PSIPATrep = from.PSIPATrep;
    to.PSIPMTrep = from.PSIPMTrep;
    to.Leader = from.Leader;
    to.PATtsid = from.PATtsid;
    to.NoEmptyAF = from.NoEmptyAF;
    to.sliceLength = from.sliceLength;
    to.NITPID = from.NITPID;
    to.DIT = from.DIT;
    to.DITtransition = from.DITtransition;
    to.SIT = from.SIT;
    to.SITperiod = from.SITperiod;
    to.SITversion = from.SITversion;
    to.SITtransDescr = from.SITtransDescr;
    to.SITserviceID = from.SITserviceID;
    to.SITrunningStatus = from.SITrunningStatus;
    to.SITsvcDescr = from.SITsvcDescr;
    to.HDVModeHD2 = from.HDVModeHD2;
    to.AUXVpid = from.AUXVpid;
    to.AUXApid = from.AUXApid;
    to.HDVDropFrame = from.HDVDropFrame;
    to.FileSize = from.FileSize;
    to.outputFiles = from.outputFiles;
    to.announceFiles = from.announceFiles;
    to.configFile = from.configFile;
    to.comments = from.comments;
}

void copyProgramValues(const ProgramParams& from, ProgramParams& to)
{
    to.PCRPID = from.PCRPID;
    to.PMTPID = from.PMTPID;
    to.PMTvsn = from.PMTvsn;
    to.PCRPES = from.PCRPES;
    to.ProgramNumber = from.ProgramNumber;
    to.PCRper = from.PCRper;
    to.descriptors = from.descriptors;
    to.comments = from.comments;
    to.effectivePcrPid = from.effectivePcrPid;
}

// A source without a program gives a copy without one.
std::unique_ptr<TransportParams> copyConfig(const TransportParams& from)
{
    auto to = std::make_unique<TransportParams>();
    copyTransportValues(from, *to);
    if (!from.program)
        return to;
    to->program = std::make_unique<ProgramParams>();
    copyProgramValues(*from.program, *to->program);
    // Streams keep their positions: with videos in slots 0 and 2, slot 1 stays null in the copy.
    // Assigning by index relies on a new program having as many slots as the source. The stream
    // records use their own copy constructors, so a field added to them needs no line here.
    for (std::size_t i = 0; i < from.program->videos.size(); ++i)
        if (from.program->videos[i])
            to->program->videos[i] = std::make_unique<VideoParams>(*from.program->videos[i]);
    for (std::size_t i = 0; i < from.program->audios.size(); ++i)
        if (from.program->audios[i])
            to->program->audios[i] = std::make_unique<AudioParams>(*from.program->audios[i]);
    return to;
}
