// A job's output split into files by size: whatever the size limit, every
// file but the last holds exactly the limit, and the files joined are the
// output the same job writes to one file. Limits one byte short of and
// exactly at a whole number of packets meet both the packet-sized fast path
// and the path that splits a packet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "tests/support/job_runner.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

std::unique_ptr<TransportParams> videoJob()
{
    auto transport = newTransportParams();
    transport->Rate = 1000000;
    ProgramParams& program = *newProgramParams(*transport);
    program.PMTPID = 0x100;
    VideoParams& video = *addVideoParams(program);
    video.PID = 0x101;
    video.inputFiles = {testsupport::dataPath("video/mpeg2_25_ip.m2v")};
    return transport;
}

TEST(SplitOutput, EveryPartHoldsTheLimitAndThePartsJoinedAreTheWholeOutput)
{
    TempDir whole;
    auto single = videoJob();
    const testsupport::JobRun reference = testsupport::runJob(*single, whole.file("out.ts"));
    ASSERT_TRUE(reference.created);
    ASSERT_EQ(reference.errors + reference.warnings, 0) << reference.codes();
    ASSERT_GT(reference.output.size(), 20u * 188u);

    const struct {
        const char* name;
        std::int64_t limit;
    } cases[] = {
        {"one byte short of five packets", 5 * 188 - 1},
        {"five whole packets", 5 * 188},
        {"one byte over five packets", 5 * 188 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto split = videoJob();
        split->FileSize = c.limit;
        split->outputFiles = {dir.file("part%i.ts")};
        const testsupport::JobRun run = testsupport::runJob(*split);
        ASSERT_TRUE(run.created);
        EXPECT_EQ(run.errors + run.warnings, 0) << run.codes();

        std::vector<std::uint8_t> joined;
        int parts = 0;
        for (int k = 1;; ++k) {
            const std::string name = dir.file("part" + std::to_string(k) + ".ts");
            if (!std::filesystem::exists(name))
                break;
            const auto part = testsupport::readBytes(name);
            ASSERT_LE(static_cast<std::int64_t>(part.size()), c.limit) << "part " << k;
            ASSERT_FALSE(part.empty()) << "part " << k;
            joined.insert(joined.end(), part.begin(), part.end());
            ++parts;
            if (joined.size() < reference.output.size()) {
                EXPECT_EQ(static_cast<std::int64_t>(part.size()), c.limit) << "part " << k;
            }
        }
        const auto limit = static_cast<std::size_t>(c.limit);
        EXPECT_EQ(static_cast<std::size_t>(parts), (reference.output.size() + limit - 1) / limit);
        EXPECT_TRUE(joined == reference.output) << "the parts joined differ from the whole output";
    }
}

}  // namespace
