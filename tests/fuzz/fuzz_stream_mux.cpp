#include "fuzz_stream_mux.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_records.h"
#include "fuzz_support.h"
#include "mux/mux_context.h"

namespace {

// The input file of this process, removed when it exits.
struct InputFile {
    std::string path = "/tmp/quarvel-fuzz-" + std::to_string(getpid()) + ".es";
    ~InputFile() { std::remove(path.c_str()); }
};

const std::string& inputPath()
{
    static const InputFile file;
    return file.path;
}

void writeInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(inputPath().c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
}

}  // namespace

void fuzzOneStreamJob(FuzzStream kind, const std::uint8_t* data, std::size_t size)
{
    writeInput(data, size);
    setMuxHooks(nullptr, discardOutput, quietEventSink, nullptr);

    auto transport = newTransportParams();
    // A fixed rate and duration bound the work of one input.
    transport->Rate = 2000000;
    transport->Duration = {1, 0, 0, 0, 5, 0};
    transport->outputFiles = {"unused.ts"};
    ProgramParams& program = *newProgramParams(*transport);
    if (kind == FuzzStream::Video) {
        VideoParams& video = *addVideoParams(program);
        video.inputFiles = {inputPath()};
    } else {
        AudioParams& audio = *addAudioParams(program);
        audio.inputFiles = {inputPath()};
    }
    auto mux = muxCreate(*transport, nullptr);
    if (mux)
        muxRun(mux.get());
    muxFree(std::move(mux));
    freeConfig(std::move(transport));
}
