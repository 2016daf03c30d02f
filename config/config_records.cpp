// Creation, growth and release of the configuration records, and the two
// default sets a new configuration starts from.
#include "config/config_records.h"

#include <climits>
#include <cstdint>
#include <new>

namespace {

constexpr int kFirstLegalPid = 16;
constexpr int kLastLegalPid = 8190;

int saturateToInt(std::int64_t v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

bool pidUsedInProgram(const ProgramParams& program, int pid)
{
    // PCRPID -1 (automatic) and 8191 (no PCR) name no PID.
    const bool pcrNamesPid = program.PCRPID >= 0 && program.PCRPID <= kLastLegalPid;
    if (pid == program.PMTPID || (pcrNamesPid && pid == program.PCRPID))
        return true;
    for (const auto& v : program.videos)
        if (v && v->PID == pid)
            return true;
    for (const auto& a : program.audios)
        if (a && a->PID == pid)
            return true;
    return false;
}

// A new stream must not share a PID with what the program already carries:
// "CableLabs" puts the audio right after the video, so a second video would
// otherwise land on the audio's PID. Without a clash the PID stays as planned.
int firstFreePid(const ProgramParams& program, int planned)
{
    if (!pidUsedInProgram(program, planned))
        return planned;
    int pid = planned;
    for (int tries = 0; tries <= kLastLegalPid - kFirstLegalPid; ++tries) {
        pid = (pid < kFirstLegalPid || pid >= kLastLegalPid) ? kFirstLegalPid : pid + 1;
        if (!pidUsedInProgram(program, pid))
            return pid;
    }
    return planned;
}

// The PID a stream added to one of two slots gets: one more than the last
// occupied slot before the first free one, or the program's plan.
template <typename Slots>
int plannedPid(const ProgramParams& program, const Slots& slots, int offset, std::size_t* freeSlot)
{
    std::size_t slot = 0;
    const int* lastPid = nullptr;
    while (slot < slots.size() && slots[slot]) {
        lastPid = &slots[slot]->PID;
        ++slot;
    }
    *freeSlot = slot;
    if (lastPid)
        return saturateToInt(std::int64_t{*lastPid} + 1);
    return saturateToInt(16 * std::int64_t{program.ProgramNumber} +
                         static_cast<std::int64_t>(slot) + offset);
}

}  // namespace

std::unique_ptr<TransportParams> newTransportParams()
{
    try {
        return std::make_unique<TransportParams>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ProgramParams* newProgramParams(TransportParams& transport)
{
    if (transport.program)
        return nullptr;
    try {
        transport.program = std::make_unique<ProgramParams>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return transport.program.get();
}

VideoParams* addVideoParams(ProgramParams& program, int* index)
{
    std::size_t slot = 0;
    const int planned = plannedPid(program, program.videos, 1, &slot);
    if (slot >= program.videos.size())
        return nullptr;
    try {
        auto video = std::make_unique<VideoParams>();
        video->PESnau = 1;
        video->PID = firstFreePid(program, planned);
        program.videos[slot] = std::move(video);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (index)
        *index = static_cast<int>(slot);
    return program.videos[slot].get();
}

AudioParams* addAudioParams(ProgramParams& program, int* index)
{
    std::size_t slot = 0;
    const int planned = plannedPid(program, program.audios, 4, &slot);
    if (slot >= program.audios.size())
        return nullptr;
    try {
        auto audio = std::make_unique<AudioParams>();
        audio->PESnau = 2;
        audio->PID = firstFreePid(program, planned);
        audio->ATSCbuf = program.audios[0] ? program.audios[0]->ATSCbuf : 0;
        program.audios[slot] = std::move(audio);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (index)
        *index = static_cast<int>(slot);
    return program.audios[slot].get();
}

void removeVideoParams(ProgramParams& program, int slot)
{
    if (slot >= 0 && slot < static_cast<int>(program.videos.size()))
        program.videos[static_cast<std::size_t>(slot)].reset();
}

void removeAudioParams(ProgramParams& program, int slot)
{
    if (slot >= 0 && slot < static_cast<int>(program.audios.size()))
        program.audios[static_cast<std::size_t>(slot)].reset();
}

void freeConfig(std::unique_ptr<TransportParams> transport)
{
    transport.reset();
}

std::unique_ptr<TransportParams> applyConfigDefaults(ConfigType type)
{
    auto transport = newTransportParams();
    if (!transport)
        return nullptr;
    ProgramParams* program = newProgramParams(*transport);
    if (!program)
        return nullptr;
    if (type == ConfigType::CableLabs) {
        transport->Rate = 3750000;
        transport->NoEmptyAF = 1;
        transport->PSIPATrep = 8.0;
        transport->PSIPMTrep = 8.0;
        program->PMTPID = 0x1E0;
        program->PCRPES = 1;

        VideoParams* video = addVideoParams(*program);
        if (!video)
            return nullptr;
        video->PID = 0x1E1;
        video->RAI = 1;
        video->PESalign = 1;
        video->QuadByte = 1;

        AudioParams* audio = addAudioParams(*program);
        if (!audio)
            return nullptr;
        audio->ATSCbuf = 1;
        audio->PID = 0x1E2;
        try {
            // A registration descriptor for "AC-3" and an ISO 639 language
            // descriptor for "eng", audio type 0.
            audio->descriptors.push_back(std::string("\x05\x04\x41\x43\x2D\x33", 6));
            audio->descriptors.push_back(std::string("\x0A\x04\x65\x6E\x67\x00", 6));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    transport->SITserviceID = program->ProgramNumber;
    return transport;
}
