// Record creation, the add and remove operations with their PID plan, and the default sets.
#include "config/config_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a transport holding one program, the least the add functions need. The number is written
// after creation, which is early enough because the PID of a first stream is worked out from
// ProgramNumber when that stream is added. The returned pointer owns the whole tree, so references
// into it last only as long as the caller keeps it.
std::unique_ptr<TransportParams> withProgram(int programNumber)
{
    auto t = newTransportParams();
    ProgramParams* p = newProgramParams(*t);
    p->ProgramNumber = programNumber;
    return t;
}

}  // namespace

TEST(ConfigRecords, NewRecordsCarryTheirDefaults)
{
    auto t = newTransportParams();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->PATtsid, 1);
    EXPECT_EQ(t->SITserviceID, 2);
    EXPECT_EQ(t->PSIPATrep, 10.0);
    EXPECT_EQ(t->PSIPMTrep, 10.0);
    EXPECT_EQ(t->Rate, 0.0);
    EXPECT_EQ(t->Duration.set, 0);
    EXPECT_FALSE(t->program);

    // The transport owns the program and the caller gets a plain pointer to it, hence the
    // comparison with t->program.get().
    ProgramParams* p = newProgramParams(*t);
    ASSERT_EQ(p, t->program.get());
    EXPECT_EQ(p->PCRPID, -1);
    EXPECT_EQ(p->ProgramNumber, 2);
    EXPECT_EQ(p->PMTPID, 32);
    EXPECT_EQ(p->PCRper, 90);

    // A second program is refused and the first one stays.
    p->PMTvsn = 7;
    EXPECT_EQ(newProgramParams(*t), nullptr);
    EXPECT_EQ(t->program.get(), p);
    EXPECT_EQ(t->program->PMTvsn, 7);
}

// A first video gets 16 * ProgramNumber + 1, so program 2 gives 33 (0x21). The second takes the
// current PID of the first plus one: after the change to 0x100 it becomes 0x101, not 0x22.
TEST(ConfigRecords, AddVideoFollowsTheLastOccupiedSlot)
{
    auto t = withProgram(2);
    ProgramParams& p = *t->program;
    int index = -1;
    VideoParams* first = addVideoParams(p, &index);
    ASSERT_TRUE(first);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(first->PID, 0x21);
    first->PID = 0x100;

    VideoParams* second = addVideoParams(p, &index);
    ASSERT_TRUE(second);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(second->PID, 0x101);
    EXPECT_EQ(second->PESnau, 1);
    EXPECT_EQ(p.videos[1].get(), second);

    // With both slots taken the call returns null and index still holds 1 from the previous add. A
    // caller has to test the pointer, since the index does not show the refusal.
    EXPECT_EQ(addVideoParams(p, &index), nullptr);
    EXPECT_EQ(index, 1);
}

// A first audio gets 16 * ProgramNumber + 4, so program 5 gives 84 (0x54), and the second follows
// at 0x55.
TEST(ConfigRecords, AddAudioUsesTheProgramNumberAndCopiesAtscBuf)
{
    auto t = withProgram(5);
    ProgramParams& p = *t->program;
    AudioParams* first = addAudioParams(p);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->PID, 0x54);
    EXPECT_EQ(first->PESnau, 2);
    EXPECT_EQ(first->ATSCbuf, 0);
    // Moved away from its default of 0, otherwise the check on the second audio could not tell a
    // copied value from a fresh one.
    first->ATSCbuf = 1;

    int index = -1;
    AudioParams* second = addAudioParams(p, &index);
    ASSERT_TRUE(second);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(second->PID, 0x55);
    EXPECT_EQ(second->ATSCbuf, 1);
    EXPECT_EQ(addAudioParams(p), nullptr);
}

TEST(ConfigRecords, RemoveLeavesTheOtherSlotAndAddRefillsTheFirst)
{
    auto t = withProgram(3);
    ProgramParams& p = *t->program;
    addVideoParams(p);
    VideoParams* second = addVideoParams(p);
    // A marker value: finding it in slot 1 after the removal shows that the second video was
    // neither moved down nor rebuilt.
    second->Delay = 77;
    removeVideoParams(p, 0);
    EXPECT_FALSE(p.videos[0]);
    ASSERT_TRUE(p.videos[1]);
    EXPECT_EQ(p.videos[1]->Delay, 77);

    int index = -1;
    // The empty slot 0 is filled although slot 1 is occupied. Its PID comes from the program
    // number again, 16 * 3 + 1 = 49, and not from the 50 in slot 1 plus one.
    VideoParams* again = addVideoParams(p, &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(again->PID, 16 * 3 + 1);

    addAudioParams(p);
    removeAudioParams(p, 0);
    EXPECT_FALSE(p.audios[0]);
    // Slots out of range are ignored.
    removeVideoParams(p, 2);
    removeVideoParams(p, -1);
    removeAudioParams(p, 5);
    EXPECT_TRUE(p.videos[0] && p.videos[1]);
}

TEST(ConfigRecords, DefaultSets)
{
    // The standard set is the plain record defaults plus a program without streams.
    auto standard = applyConfigDefaults(ConfigType::Standard);
    ASSERT_TRUE(standard && standard->program);
    EXPECT_EQ(standard->SITserviceID, 2);
    EXPECT_EQ(standard->Rate, 0.0);
    EXPECT_EQ(standard->PSIPATrep, 10.0);
    EXPECT_EQ(standard->program->PMTPID, 0x20);
    EXPECT_FALSE(standard->program->videos[0] || standard->program->videos[1]);
    EXPECT_FALSE(standard->program->audios[0] || standard->program->audios[1]);

    auto cable = applyConfigDefaults(ConfigType::CableLabs);
    ASSERT_TRUE(cable && cable->program);
    const ProgramParams& p = *cable->program;
    EXPECT_EQ(cable->Rate, 3750000.0);
    EXPECT_EQ(cable->NoEmptyAF, 1);
    EXPECT_EQ(cable->PSIPATrep, 8.0);
    EXPECT_EQ(cable->PSIPMTrep, 8.0);
    EXPECT_EQ(cable->SITserviceID, 2);
    EXPECT_EQ(p.PMTPID, 0x1E0);
    EXPECT_EQ(p.PCRPES, 1);
    ASSERT_TRUE(p.videos[0]);
    EXPECT_FALSE(p.videos[1]);
    EXPECT_EQ(p.videos[0]->PID, 0x1E1);
    EXPECT_EQ(p.videos[0]->RAI, 1);
    EXPECT_EQ(p.videos[0]->PESalign, 1);
    EXPECT_EQ(p.videos[0]->QuadByte, 1);
    EXPECT_EQ(p.videos[0]->PESnau, 1);
    ASSERT_TRUE(p.audios[0]);
    EXPECT_FALSE(p.audios[1]);
    EXPECT_EQ(p.audios[0]->PID, 0x1E2);
    EXPECT_EQ(p.audios[0]->ATSCbuf, 1);
    EXPECT_EQ(p.audios[0]->PESnau, 2);
    ASSERT_EQ(p.audios[0]->descriptors.size(), 2u);
    // The explicit length of 6 matters most for the second descriptor, which ends in a zero byte
    // that a conversion from a plain literal would drop.
    EXPECT_EQ(p.audios[0]->descriptors[0], std::string("\x05\x04\x41\x43\x2D\x33", 6));
    EXPECT_EQ(p.audios[0]->descriptors[1], std::string("\x0A\x04\x65\x6E\x67\x00", 6));

    // Ownership is handed over here, so p, which refers into this tree, must not be used
    // afterwards.
    freeConfig(std::move(cable));
    freeConfig(newTransportParams());  // a tree without program
}

// A new stream whose planned PID is taken in the program steps on to the next
// free legal PID; without a clash the plan stands.
TEST(ConfigRecords, AddedStreamsAvoidPidsInUse)
{
    // This set already holds a video at 0x1E1 and an audio at 0x1E2, so the plan of "last PID plus
    // one" clashes for both added streams.
    auto cable = applyConfigDefaults(ConfigType::CableLabs);
    ProgramParams& p = *cable->program;
    VideoParams* video2 = addVideoParams(p);
    ASSERT_TRUE(video2);
    EXPECT_EQ(video2->PID, 0x1E3);  // 0x1E2 is the audio's
    AudioParams* audio2 = addAudioParams(p);
    ASSERT_TRUE(audio2);
    EXPECT_EQ(audio2->PID, 0x1E4);  // 0x1E3 is now the second video's
    EXPECT_EQ(audio2->ATSCbuf, 1);

    struct Case {
        const char* name;
        int pmtPid;
        int pcrPid;
        int firstVideoPid;  // 0: no first video
        int firstAudioPid;  // 0: no audio
        int expectedVideoPid;
    };
    // In the chain row the plan is 0x100 + 1 = 0x101, and the PMT, the PCR PID and the audio block
    // 0x101 to 0x103, which leaves 0x104. In the wrap row 8190 is taken and stepping does not land
    // on 8191, so the search goes on at 16.
    const Case cases[] = {
        {"no clash", 0x20, -1, 0, 0, 0x21},
        {"PMT on the planned PID", 0x21, -1, 0, 0, 0x22},
        {"PCR PID on the planned PID", 0x20, 0x21, 0, 0, 0x22},
        {"audio on the planned PID", 0x20, -1, 0, 0x21, 0x22},
        {"a chain of clashes", 0x101, 0x102, 0x100, 0x103, 0x104},
        {"past 8190 wraps to 16", 8190, -1, 8189, 0, 16},
        {"8191 without a clash stays", 0x20, -1, 8190, 0, 8191},
        {"PCRPID 8191 means no PCR, not a PID in use", 0x20, 8191, 8190, 0, 8191},
        {"PCRPID -1 is automatic, not a PID in use", 0x20, -1, -2, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = withProgram(2);
        ProgramParams& prog = *t->program;
        prog.PMTPID = c.pmtPid;
        prog.PCRPID = c.pcrPid;
        // The PIDs are overwritten after each add, so whatever was planned for these helper
        // streams does not influence the case. With a first video the tested one goes to slot 1,
        // without it to slot 0.
        if (c.firstAudioPid)
            addAudioParams(prog)->PID = c.firstAudioPid;
        if (c.firstVideoPid)
            addVideoParams(prog)->PID = c.firstVideoPid;
        VideoParams* v = addVideoParams(prog);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->PID, c.expectedVideoPid);
    }
}
