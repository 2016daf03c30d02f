#include "tests/fuzz/fuzz_stream_mux.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "config/config_records.h"
#include "tests/fuzz/fuzz_support.h"
#include "mux/file_layers.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"

namespace {

// The input of the job in progress: every stream reads the fuzzer's bytes
// from memory through the engine's input hook, each from its own position.
struct MemoryInput {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::vector<std::pair<const InputSource*, std::size_t>> positions;
};
MemoryInput gInput;

void setInput(const std::uint8_t* data, std::size_t size)
{
    gInput.data = data;
    gInput.size = size;
    gInput.positions.clear();
}

std::size_t& positionOf(const InputSource& source)
{
    for (auto& [owner, position] : gInput.positions)
        if (owner == &source)
            return position;
    return gInput.positions.emplace_back(&source, 0).second;
}

void readFromMemory(InputSource& source, InputRing& ring)
{
    std::size_t& at = positionOf(source);
    fillRing(ring, [&at](std::uint8_t* buffer, int length) {
        const std::size_t n = std::min(static_cast<std::size_t>(length), gInput.size - at);
        if (n > 0)
            std::memcpy(buffer, gInput.data + at, n);
        at += n;
        return static_cast<int>(n);
    });
}

// The name the streams are given; nothing opens it.
constexpr const char* kInputName = "fuzz-input.es";

// Every node gives up its slot at most a few times at one packet time; far
// more iterations than that without a packet is a loop that never ends.
constexpr int kSpinLimit = 10000;

// The fixed job ends after about 6650 packets. A job to the end of a stream
// sent at a few bits per second writes hundreds of thousands more, nearly all
// of them null packets, and would take the fuzzer a thousand times as long
// per input; it is cancelled through the progress hook, as a user would,
// well after any job of the fixed length has ended.
constexpr std::int64_t kPacketLimit = 10000;

struct SpinWatch {
    std::int64_t lastPackets = -1;
    int iterations = 0;
};

int watchSpin(void* userData, std::int64_t packetsWritten)
{
    if (packetsWritten >= kPacketLimit)
        return 1;
    auto& w = *static_cast<SpinWatch*>(userData);
    if (packetsWritten != w.lastPackets) {
        w.lastPackets = packetsWritten;
        w.iterations = 0;
    }
    if (++w.iterations > kSpinLimit) {
        std::fprintf(stderr, "the loop spun at packet %lld\n",
                     static_cast<long long>(packetsWritten));
        std::abort();
    }
    return 0;
}

// The output is checked on its way out, so that a fuzzed job that writes a
// broken stream fails as a crash does: every packet starts with the sync
// byte, every PID's continuity_counter steps by one per packet with payload
// and stays without (unless discontinuity_indicator is set), and on every
// PID that carries PCRs consecutive PCRs lie at most the configured PCRper
// apart, give or take the encoding's tick. The PCR-only stream (a PID with
// no payload) sends one PCR per PCRper on its own slot grid, each in the
// first transport slot at or after its time: its PCRs may lie up to one
// slot further apart.
class OutputCheck {
public:
    void start(int pcrPerMs, double rate)
    {
        pcrLimit_ = static_cast<std::int64_t>(pcrPerMs) * 27000;
        slot_ = static_cast<std::int64_t>(4.0608e10 / rate) + 1;
        packets_ = 0;
        pids_.assign(8192, PidState{});
    }

    static void write(void* context, const std::uint8_t* data, int length, int)
    {
        auto& check = *static_cast<OutputCheck*>(context);
        if (length != 188)
            fail("a write of %d bytes, not one packet", length);
        check.packet(data);
    }

private:
    struct PidState {
        int continuity = -1;  // -1 before the PID's first packet
        std::int64_t lastPcr = -1;
        bool payload = false;  // the PID has carried payload
    };

    [[noreturn]] static void fail(const char* format, long long value, long long more = 0)
    {
        std::fprintf(stderr, "broken output: ");
        std::fprintf(stderr, format, value, more);
        std::fprintf(stderr, "\n");
        std::abort();
    }

    void packet(const std::uint8_t* p)
    {
        const long long at = packets_++;
        if (p[0] != 0x47)
            fail("packet %lld has no sync byte", at);
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid == 0x1FFF)
            return;
        const bool adaptation = (p[3] & 0x20) != 0;
        const bool payload = (p[3] & 0x10) != 0;
        const int length = adaptation ? p[4] : 0;
        if (adaptation && length > 183)
            fail("packet %lld has an adaptation field past its end", at);
        const int flags = adaptation && length > 0 ? p[5] : 0;
        const bool discontinuity = (flags & 0x80) != 0;
        PidState& state = pids_[static_cast<std::size_t>(pid)];
        const int cc = p[3] & 0x0F;
        if (state.continuity >= 0 && !discontinuity) {
            const int expected = payload ? (state.continuity + 1) & 0x0F : state.continuity;
            if (cc != expected)
                fail("packet %lld breaks its PID's continuity_counter", at);
        }
        state.continuity = cc;
        state.payload = state.payload || payload;
        if (!(flags & 0x10))
            return;
        if (length < 7)
            fail("packet %lld has a PCR_flag without room for the PCR", at);
        const std::int64_t base = (static_cast<std::int64_t>(p[6]) << 25) | (p[7] << 17) |
                                  (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
        const std::int64_t pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
        if (state.lastPcr >= 0 && !discontinuity) {
            constexpr std::int64_t kWrap = (std::int64_t{1} << 33) * 300;
            const std::int64_t interval = ((pcr - state.lastPcr) % kWrap + kWrap) % kWrap;
            if (interval > pcrLimit_ + kPcrSlack + (state.payload ? 0 : slot_))
                fail("packet %lld carries a PCR %lld ticks after the last, more than PCRper", at,
                     interval);
        }
        state.lastPcr = pcr;
    }

    // The PCR's extension is written one tick short; the clock's own rounding
    // adds at most another.
    static constexpr std::int64_t kPcrSlack = 2;
    std::int64_t pcrLimit_ = 0;
    std::int64_t slot_ = 0;  // ticks of one transport packet, rounded up
    long long packets_ = 0;
    std::vector<PidState> pids_;
};
OutputCheck gOutput;

std::unique_ptr<TransportParams> fixedJob()
{
    auto transport = newTransportParams();
    // A fixed rate and duration bound the work of one input.
    transport->Rate = 2000000;
    transport->Duration = {1, 0, 0, 0, 5, 0};
    transport->outputFiles = {"unused.ts"};
    newProgramParams(*transport);
    return transport;
}

void runJob(TransportParams& transport)
{
    SpinWatch spin;
    setMuxHooks(watchSpin, &OutputCheck::write, quietEventSink, readFromMemory);
    transport.progressUserData = &spin;
    transport.outputContext = &gOutput;
    gOutput.start(transport.program ? transport.program->PCRper : 0, transport.Rate);
    auto mux = muxCreate(transport, nullptr);
    if (mux) {
        // Sliced or not, a run returns 0 until it has ended.
        while (muxRun(mux.get()) == 0)
            ;
    }
    muxFree(std::move(mux));
}

}  // namespace

void fuzzOneStreamJob(FuzzStream kind, const std::uint8_t* data, std::size_t size)
{
    setInput(data, size);
    auto transport = fixedJob();
    ProgramParams& program = *transport->program;
    if (kind == FuzzStream::Video) {
        VideoParams& video = *addVideoParams(program);
        video.inputFiles = {kInputName};
    } else {
        AudioParams& audio = *addAudioParams(program);
        audio.inputFiles = {kInputName};
    }
    runJob(*transport);
    freeConfig(std::move(transport));
}

void fuzzVideoOptionsJob(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    size -= 4;
    const std::uint32_t o = static_cast<std::uint32_t>(data[size]) |
                            static_cast<std::uint32_t>(data[size + 1]) << 8 |
                            static_cast<std::uint32_t>(data[size + 2]) << 16 |
                            static_cast<std::uint32_t>(data[size + 3]) << 24;
    auto bit = [o](int n) { return static_cast<int>((o >> n) & 1); };
    setInput(data, size);

    auto transport = fixedJob();
    ProgramParams& program = *transport->program;
    transport->NoEmptyAF = bit(0);
    transport->HDVModeHD2 = bit(1);
    transport->sliceLength = bit(2) ? 1000 : 0;
    transport->Leader = bit(3) ? 45000 : 0;
    if (bit(4))
        transport->Duration = {};  // to the end of the stream
    program.PCRPES = bit(5);
    program.PCRPID = bit(6) ? 0x1FF : -1;  // a PCR-only node, or the video carries it
    const int videos = bit(7) ? 2 : 1;     // the second reads the same file
    for (int k = 0; k < videos; ++k) {
        VideoParams& video = *addVideoParams(program);
        video.inputFiles = {kInputName};
        video.PESalign = bit(8);
        video.RAI = bit(9);
        video.QuadByte = bit(10);
        video.InitDI = bit(11);
        video.PEScopyrt = bit(12);
        video.PESnau = 1 + static_cast<int>((o >> 13) & 7);
        constexpr int kDelays[] = {0, 9000, -9000, 90000, -90000, 45000, 1, -1};
        video.Delay = kDelays[(o >> 16) & 7];
        video.StreamDelay = bit(19) ? 4500 * (k + 1) : 0;
        constexpr double kRates[] = {0.0, 0.0, 100.0, 400000.0, 1500000.0, 3000000.0,
                                     15000000.0, 1000000000.0};
        video.Rate = kRates[(o >> 20) & 7];
    }
    runJob(*transport);
    freeConfig(std::move(transport));
}
