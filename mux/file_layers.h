// The file layers: an elementary stream's input files read as one byte stream
// (a list, or a numbered "%i" series), the ring through which its parser
// consumes them, and the output written to one file or split by size.
#pragma once
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

// The current input file and the blocks it is read in. A regular file is
// read one block ahead on a worker thread while the block before it is used;
// other files (pipes, devices) are read when needed, as they may never end.
// While a read ahead is in hand the worker holds the file and the block
// behind; every member that touches either, the destructor too, first takes
// that read back, so nothing rests on the order of the members.
class ReadAhead {
public:
    ReadAhead() = default;
    ~ReadAhead();
    // A move keeps a read in hand going: the worker's file and block stay
    // where they are, and only the new owner takes them back.
    ReadAhead(ReadAhead&& other) noexcept;
    ReadAhead& operator=(ReadAhead&& other) noexcept;

    // Takes an opened file, read unbuffered: the blocks are its buffer.
    void open(FileHandle f);
    // Takes back the read in hand, then closes the file.
    void close();
    bool isOpen() const { return file_ != nullptr; }
    // n bytes when the block holds them: a ring's refill at each step, the
    // common case, costs one copy and no call.
    bool takeBuffered(std::uint8_t* buffer, std::size_t n)
    {
        if (!file_ || end_ - pos_ < n)
            return false;
        std::memcpy(buffer, block_.get() + pos_, n);
        pos_ += n;
        return true;
    }
    // Up to n bytes, fewer only at the file's end. A read error is fatal 53.
    std::size_t read(MuxContext* mux, std::uint8_t* buffer, std::size_t n);

private:
    void nextBlock(MuxContext* mux);
    // Hands the file and the spare block to the worker for the next block.
    void startAhead();
    // Waits for the block the worker reads and makes it the current one.
    FileWorker::Result takeAhead();

    FileHandle file_;
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t pos_ = 0;  // the next byte to hand out
    std::size_t end_ = 0;  // one past the last byte read
    bool regular_ = false;
    std::unique_ptr<std::uint8_t[]> spare_;  // the worker's, while reading
    std::unique_ptr<FileWorker> worker_;
    bool reading_ = false;  // the worker holds the file and the spare block
};

// The head of every elementary stream's private record.
struct InputSource {
    MuxContext* mux = nullptr;
    ReadAhead current;  // the current file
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

// Copies n bytes of the ring from position from, across its end where they wrap.
inline void copyRingBytes(const InputRing& ring, std::size_t from, std::uint8_t* to, std::size_t n)
{
    const std::size_t toEnd = n < ring.size - from ? n : ring.size - from;
    std::memcpy(to, ring.start() + from, toEnd);
    if (n > toEnd)
        std::memcpy(to + toEnd, ring.start(), n - toEnd);
}

// Takes n bytes from the read position, which moves past them.
inline void takeRingBytes(InputRing& ring, std::uint8_t* to, std::size_t n)
{
    if (ring.read + n < ring.size) {
        // The usual case: one copy, and no division finds the new position.
        std::memcpy(to, ring.start() + ring.read, n);
        ring.read += n;
        return;
    }
    copyRingBytes(ring, ring.read, to, n);
    ring.read = n - (ring.size - ring.read);
}

// Moves the ring's valid bytes to the start of new, larger storage; the new
// storage is left uncleared, since nothing reads a ring outside its bytes
// from read to write. An allocation failure is fatal 35.
void enlargeRingStorage(MuxContext* mux, InputRing& ring, std::size_t size);

// The current output file (unbuffered) and the block of bytes not yet
// handed to it. A full block goes to the writer thread while the other
// fills; a failure is reported (fatal 3) at the next hand-over or when the
// file closes, once, and nothing is written after it. While a write is in
// hand the writer holds the file and the block behind; every member that
// touches either, the destructor too, first waits for it. A file left open,
// as after a fatal event, keeps what the blocks hold when it closes, as a
// stdio buffer would.
class WriteBehind {
public:
    WriteBehind() = default;
    ~WriteBehind();
    // As with ReadAhead, a write in hand goes on for the new owner.
    WriteBehind(WriteBehind&& other) noexcept;
    WriteBehind& operator=(WriteBehind&& other) noexcept;

    // Takes a newly created file, written unbuffered; false when no block
    // can be had (fatal 35).
    bool open(MuxContext& mux, FileHandle f);
    bool isOpen() const { return file_ != nullptr; }
    // The common case, one packet: true when it went into the block.
    bool append(const std::uint8_t* data, std::size_t n)
    {
        if (!file_ || n > kOutputBlockSize - used_)
            return false;
        std::memcpy(bytes_.get() + used_, data, n);
        used_ += n;
        return true;
    }
    // Writes n bytes through the block; false after a failed write.
    bool write(MuxContext& mux, const std::uint8_t* data, std::size_t n);
    // Writes what the blocks hold, flushes and closes; false after a failure.
    bool close(MuxContext& mux);

private:
    // Hands the block to the writer thread (or writes it here without one).
    bool handOver(MuxContext& mux);
    // Waits for the block the writer holds; false, with the system error,
    // when it was not written (failed_ then keeps the failure).
    bool waitForWriter(int& error) noexcept;
    // As waitForWriter, reporting the failure.
    bool takeBack(MuxContext& mux);
    bool writeHere(MuxContext& mux, const std::uint8_t* data, std::size_t n);
    // Writes what the blocks hold without reporting; used on the way out.
    void writeOut() noexcept;

    FileHandle file_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t used_ = 0;
    std::unique_ptr<std::uint8_t[]> spare_;  // the writer's, while writing
    std::unique_ptr<FileWorker> writer_;     // made at the first full block
    bool failed_ = false;                    // a write failed: write no more
};

// The output files, as fields of the mux context.
struct OutputSink {
    WriteBehind current;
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
