// The file layers: an elementary stream's input files read as one byte stream
// (a list, or a numbered "%i" series), the ring through which its parser
// consumes them, and the output written to one file or split by size.
#pragma once
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_records.h"

struct MuxContext;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept
    {
        if (f)
            std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Inputs are read ahead in blocks of the first size and the output is
// gathered into blocks of the second, so that the per-packet calls of the
// streams and the loop cost neither a system call nor a stdio call each.
inline constexpr std::size_t kInputBlockSize = std::size_t{1} << 18;
inline constexpr std::size_t kOutputBlockSize = std::size_t{1} << 20;

// Reads or writes one block of a file at a time on a thread of its own, so
// that the system's copy of one block overlaps the multiplexing of the next.
// Between start and finish the file and the bytes belong to the thread.
class FileWorker {
public:
    struct Result {
        std::size_t count = 0;  // bytes moved
        bool failed = false;    // the stream reported an error
        int error = 0;          // the system error that came with it
    };

    FileWorker();
    ~FileWorker();  // finishes the block in hand, then ends the thread
    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

    // Makes a worker; none when the system gives no thread.
    static std::unique_ptr<FileWorker> make();
    void startRead(std::FILE* f, std::uint8_t* bytes, std::size_t n);
    void startWrite(std::FILE* f, const std::uint8_t* bytes, std::size_t n);
    // Waits until the block in hand is done.
    Result finish();

private:
    void start(std::FILE* f, std::uint8_t* into, const std::uint8_t* from, std::size_t n);
    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::FILE* file = nullptr;
    std::uint8_t* readInto = nullptr;
    const std::uint8_t* writeFrom = nullptr;
    std::size_t size = 0;
    bool working = false;
    bool quit = false;
    Result result;
    std::thread thread;  // last: it starts once the fields above exist
};

// The head of every elementary stream's private record. A regular file is
// read one block ahead on a worker thread while the block before it is used;
// other files (pipes, devices) are read when needed, as they may never end.
struct InputSource {
    MuxContext* mux = nullptr;
    FileHandle currentFile;  // unbuffered: the block below is its buffer
    std::unique_ptr<std::uint8_t[]> block;  // read ahead from the current file
    std::size_t blockPos = 0;   // the next byte to hand out
    std::size_t blockEnd = 0;   // one past the last byte read
    bool readsAhead = false;    // the current file is a regular file
    std::unique_ptr<std::uint8_t[]> ahead;  // the next block, while the reader fills it
    bool aheadStarted = false;              // the reader holds the file and ahead
    std::unique_ptr<FileWorker> reader;     // after fields it works on: ends first
    int exhausted = 0;
    int fileIndex = -1;
    ByteStringList fileNames;
    int announce = 0;
    int numbered = 0;  // one name holding "%i": read name 1, 2, ... up to the first missing
};

// A byte ring; one byte always stays free so that read == write means empty.
// Positions are offsets into storage, wrapping at size.
struct InputRing {
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t size = 0;
    std::size_t read = 0;   // oldest unconsumed byte
    std::size_t write = 0;  // one past the newest byte
    std::size_t parse = 0;  // the parser's cursor
    int stop = 0;           // never refilled again

    std::uint8_t* start() const { return storage.get(); }
    std::size_t distance(std::size_t from, std::size_t to) const
    {
        return to >= from ? to - from : to + size - from;
    }
    std::size_t valid() const { return distance(read, write); }
    std::size_t advance(std::size_t pos, std::size_t n) const { return (pos + n) % size; }
};

// The current output file (unbuffered) and the block of bytes not yet handed
// to it. A full block goes to the writer thread while the other fills; a
// failure is reported at the next hand-over or when the file closes, and
// nothing is written after it. A file left open, as after a fatal event,
// keeps what the blocks hold when it closes, as a stdio buffer would.
struct OutputBlock {
    FileHandle file;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t used = 0;
    std::unique_ptr<std::uint8_t[]> spare;  // the block the writer holds
    std::unique_ptr<FileWorker> writer;     // made at the first full block
    bool failed = false;                    // a write failed: write no more

    OutputBlock() = default;
    OutputBlock(OutputBlock&& other) noexcept;
    OutputBlock& operator=(OutputBlock&& other) noexcept;
    ~OutputBlock();
    // Waits for the writer; false, with the system error, when the block it
    // held was not written (reported once: the failure is then kept in failed).
    bool finishWriter(int& error);
    // Writes what the blocks hold without reporting; used on the way out.
    void writeOut() noexcept;
};

// The output files, as fields of the mux context.
struct OutputSink {
    OutputBlock current;
    ByteStringList fileNames;
    // The files the job reads (each stream's list, or its "%i" pattern) and
    // its configuration file: no output file may be one of them.
    std::vector<ByteStringList> inputLists;
    ByteString configFile;
    int numbered = 0;
    int announce = 0;
    std::int64_t bytesWritten = 0;  // to the current file
    std::int64_t sizeLimit = 0;     // 0 = no limit
    int fileIndex = -1;
};

// Opens a file for reading in binary mode. A directory is not a file to read:
// it gives no handle, as a name that cannot be opened does.
FileHandle openInputFile(const char* name);

// The name of file number k (from 1): the pattern with its first "%i" replaced by k.
std::string numberedName(const std::string& pattern, int k);

// Sets up a source from a stream's file list.
void initInputSource(InputSource& source, MuxContext* mux, const ByteStringList& files,
                     int announce);
int inputRead(InputSource& source, std::uint8_t* buffer, int length);
void refillRing(InputSource& source, InputRing& ring);

// Fills the ring's free space as refillRing does, from read(buffer, length),
// which gives up to length bytes and fewer only where its input ends. Input
// hooks that read from elsewhere than files share the ring's rules this way.
template <typename Read>
void fillRing(InputRing& ring, Read&& read)
{
    if (ring.stop || ring.size < 2 || !ring.storage)
        return;
    auto take = [&](std::uint8_t* at, std::size_t n) {
        constexpr std::size_t kLargest = 0x7FFFFFFF;  // what an int length holds
        return static_cast<std::size_t>(read(at, static_cast<int>(n < kLargest ? n : kLargest)));
    };
    std::uint8_t* start = ring.start();
    if (ring.read == ring.write) {
        ring.read = ring.write = ring.parse = 0;
        ring.write = take(start, ring.size - 1);
        return;
    }
    if (ring.write < ring.read) {
        const std::size_t free = ring.read - ring.write - 1;
        if (free > 0)
            ring.write += take(start + ring.write, free);
        return;
    }
    std::size_t free = ring.size - ring.write;
    if (ring.read == 0)
        free -= 1;
    if (free > 0)
        ring.write += take(start + ring.write, free);
    if (ring.write < ring.size)
        return;  // the input gave less than asked
    ring.write = 0;
    if (ring.read > 1)
        ring.write = take(start, ring.read - 1);
}
void ringInit(MuxContext* mux, InputRing& ring, std::size_t size);
// 0 on success; 1 when the valid data from position on holds no more than count bytes.
int removeRingBytes(InputRing& ring, std::size_t position, std::size_t count);

// True when name is an existing regular file that is also one of the job's
// inputs or its configuration file: the same device and inode, whatever the
// path spelling or link that reaches it.
bool isJobInput(const OutputSink& sink, const std::string& name);

// The default output writer; context is the mux context.
void outputWrite(void* context, const std::uint8_t* data, int length, int kind);
// Flushes and closes the current output file; a failure is fatal 3.
void closeOutput(MuxContext& mux);
