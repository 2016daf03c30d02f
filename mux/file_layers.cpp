// The default input and output layers: file lists read as one byte stream,
// the parser's input ring, and output files filled one after the other.
#include "mux/file_layers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "mux/events.h"
#include "mux/mux_context.h"

namespace {

bool hasNumberPattern(const std::string& name)
{
    return name.find("%i") != std::string::npos;
}

// One block's read or write, on whichever thread does it; errno belongs to
// that thread, so it travels in the result.
FileWorker::Result readBlock(std::FILE* f, std::uint8_t* into, std::size_t n)
{
    FileWorker::Result done;
    errno = 0;
    done.count = std::fread(into, 1, n, f);
    done.failed = std::ferror(f) != 0;
    done.error = errno;
    if (done.failed)
        std::clearerr(f);
    return done;
}

FileWorker::Result writeBlock(std::FILE* f, const std::uint8_t* from, std::size_t n)
{
    FileWorker::Result done;
    errno = 0;
    done.count = std::fwrite(from, 1, n, f);
    done.failed = done.count != n;
    done.error = errno;
    return done;
}

// Fills the block with the next block of the current file: the one read
// ahead when there is one, else read here. A read error is fatal 53.
void nextBlock(InputSource& source)
{
    source.blockPos = source.blockEnd = 0;
    if (!source.block)
        source.block.reset(new (std::nothrow) std::uint8_t[kInputBlockSize]);
    if (!source.block) {
        reportEvent(source.mux, FatalCode::OutOfMemory, 0);
        return;
    }
    std::FILE* f = source.currentFile.get();
    FileWorker::Result done;
    if (std::exchange(source.aheadStarted, false)) {
        done = source.reader->finish();
        std::swap(source.block, source.ahead);
    } else {
        done = readBlock(f, source.block.get(), kInputBlockSize);
    }
    if (done.failed) {
        reportEvent(source.mux, FatalCode::InputRead, 0);
        return;
    }
    source.blockEnd = done.count;
    // A full block leaves more to read: start on the next one.
    if (source.blockEnd == kInputBlockSize && source.readsAhead) {
        if (!source.ahead)
            source.ahead.reset(new (std::nothrow) std::uint8_t[kInputBlockSize]);
        if (source.ahead && !source.reader)
            source.reader = FileWorker::make();
        if (source.ahead && source.reader) {
            source.reader->startRead(f, source.ahead.get(), kInputBlockSize);
            source.aheadStarted = true;
        }
    }
}

// Reads up to length bytes from the current file through its block; fewer
// only at the file's end.
int readCurrent(InputSource& source, std::uint8_t* buffer, int length)
{
    std::FILE* f = source.currentFile.get();
    if (!f || length <= 0)
        return 0;
    const auto wanted = static_cast<std::size_t>(length);
    std::size_t got = 0;
    while (got < wanted) {
        if (source.blockPos == source.blockEnd) {
            nextBlock(source);
            if (source.blockEnd == 0)
                break;
        }
        const std::size_t n = std::min(wanted - got, source.blockEnd - source.blockPos);
        std::memcpy(buffer + got, source.block.get() + source.blockPos, n);
        source.blockPos += n;
        got += n;
        if (source.blockPos == source.blockEnd && source.blockEnd < kInputBlockSize)
            break;  // the file has ended
    }
    return static_cast<int>(got);
}

// Ends the read-ahead of the current file and closes it.
void closeInput(InputSource& source)
{
    if (std::exchange(source.aheadStarted, false))
        source.reader->finish();
    source.currentFile.reset();
    source.readsAhead = false;
}

// Reports fatal 3 with the system error of the failed call, so the event can
// tell a full disk from any other failure.
void reportWriteError(MuxContext& mux, int error)
{
    errno = error;
    reportEvent(&mux, FatalCode::OutputWrite, 0);
}

// Waits for the block the writer holds; false when it failed (reported).
bool awaitWriter(MuxContext& mux)
{
    int error = 0;
    if (mux.output.current.finishWriter(error))
        return true;
    reportWriteError(mux, error);
    return false;
}

// Writes n bytes to the current file on this thread; false when that fails
// (reported).
bool writeHere(MuxContext& mux, const std::uint8_t* data, std::size_t n)
{
    OutputBlock& out = mux.output.current;
    const FileWorker::Result done = writeBlock(out.file.get(), data, n);
    if (!done.failed)
        return true;
    out.failed = true;
    reportWriteError(mux, done.error);
    return false;
}

// Gives the writer thread its first block, or leaves the block to be
// written here when no thread or spare block can be had.
void startWriter(OutputBlock& out)
{
    if (!out.spare)
        out.spare.reset(new (std::nothrow) std::uint8_t[kOutputBlockSize]);
    if (!out.spare)
        return;
    out.writer = FileWorker::make();
}

// Hands what the block holds to the writer thread; false when the block
// written before it failed (reported as fatal 3: this block is dropped, so
// the file never has a gap) or, without a thread, when this write fails.
bool flushBlock(MuxContext& mux)
{
    OutputBlock& out = mux.output.current;
    const std::size_t n = std::exchange(out.used, 0);
    if (n == 0)
        return true;
    if (out.failed || !awaitWriter(mux))
        return false;
    if (!out.writer)
        startWriter(out);
    if (!out.writer)
        return writeHere(mux, out.bytes.get(), n);
    std::swap(out.bytes, out.spare);
    out.writer->startWrite(out.file.get(), out.spare.get(), n);
    return true;
}

// Writes n bytes to the current file through the block; false after a failed
// write (reported as fatal 3), which shows at the next hand-over of a block.
bool writeBytes(MuxContext& mux, const std::uint8_t* data, std::size_t n)
{
    OutputBlock& out = mux.output.current;
    if (out.used + n > kOutputBlockSize && !flushBlock(mux))
        return false;
    if (n > kOutputBlockSize)
        return awaitWriter(mux) && writeHere(mux, data, n);
    std::memcpy(out.bytes.get() + out.used, data, n);
    out.used += n;
    return true;
}

// Writes the blocks, flushes and closes the current file; false after a
// failure (fatal 3).
bool closeCurrent(MuxContext& mux)
{
    OutputBlock& out = mux.output.current;
    if (!out.file)
        return true;
    int error = 0;
    bool ok = out.finishWriter(error);
    const std::size_t n = std::exchange(out.used, 0);
    if (ok && !out.failed && n > 0) {
        const FileWorker::Result done = writeBlock(out.file.get(), out.bytes.get(), n);
        ok = !done.failed;
        error = done.error;
    }
    std::FILE* f = out.file.release();
    errno = 0;
    if (std::fflush(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = 0;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        out.failed = true;
        reportWriteError(mux, error);
    }
    return ok;
}

// Creates the next output file; false when none could be created (reported).
bool openNextOutput(MuxContext& mux)
{
    OutputSink& sink = mux.output;
    if (sink.fileIndex == INT_MAX) {
        reportEvent(&mux, FatalCode::MoreOutputFiles, 0);
        return false;
    }
    sink.fileIndex += 1;
    const auto index = static_cast<std::size_t>(sink.fileIndex);
    std::string name;
    if (sink.numbered && !sink.fileNames.empty()) {
        name = numberedName(sink.fileNames.front(), sink.fileIndex + 1);
    } else {
        if (index >= sink.fileNames.size() || sink.fileNames[index].empty()) {
            reportEvent(&mux, FatalCode::MoreOutputFiles, 0);
            return false;
        }
        name = sink.fileNames[index];
    }
    if (isJobInput(sink, name)) {
        reportEvent(&mux, FatalCode::OutputIsInput, 0, name.c_str());
        return false;
    }
    FileHandle f(std::fopen(name.c_str(), "wb"));
    if (!f) {
        reportEvent(&mux, FatalCode::OutputOpen, 0, name.c_str());
        return false;
    }
    if (!sink.current.bytes) {
        sink.current.bytes.reset(new (std::nothrow) std::uint8_t[kOutputBlockSize]);
        if (!sink.current.bytes) {
            reportEvent(&mux, FatalCode::OutOfMemory, 0);
            return false;
        }
    }
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    if (sink.announce)
        std::printf("Opened output file: %s\n", name.c_str());
    sink.current.file = std::move(f);
    sink.current.failed = false;
    sink.bytesWritten = 0;
    return true;
}

// The identity of an existing regular file; devices, pipes and terminals
// are never overwritten in the file's sense, so they have none.
std::optional<std::pair<dev_t, ino_t>> regularFileIdentity(const std::string& name)
{
    struct stat info {};
    if (name.empty() || stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

bool isJobInput(const OutputSink& sink, const std::string& name)
{
    const auto target = regularFileIdentity(name);
    if (!target)
        return false;
    if (regularFileIdentity(sink.configFile) == target)
        return true;
    for (const ByteStringList& files : sink.inputLists) {
        if (files.size() == 1 && hasNumberPattern(files.front())) {
            // A numbered series is read up to its first missing number.
            for (int k = 1; k < INT_MAX; ++k) {
                const auto member = regularFileIdentity(numberedName(files.front(), k));
                if (!member)
                    break;
                if (member == target)
                    return true;
            }
            continue;
        }
        for (const ByteString& file : files)
            if (regularFileIdentity(file) == target)
                return true;
    }
    return false;
}

std::string numberedName(const std::string& pattern, int k)
{
    std::string name = pattern;
    const std::size_t at = name.find("%i");
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(k));
    return name;
}

void initInputSource(InputSource& source, MuxContext* mux, const ByteStringList& files,
                     int announce)
{
    source.mux = mux;
    closeInput(source);
    source.blockPos = source.blockEnd = 0;
    source.exhausted = 0;
    source.fileIndex = -1;
    source.fileNames = files;
    source.announce = announce;
    source.numbered = files.size() == 1 && hasNumberPattern(files.front()) ? 1 : 0;
}

namespace {

// What the block already holds: the common case, a ring's refill at each
// step, costs one copy and no call.
inline bool readFromBlock(InputSource& source, std::uint8_t* buffer, int length)
{
    if (!source.currentFile || length <= 0 ||
        source.blockEnd - source.blockPos < static_cast<std::size_t>(length))
        return false;
    std::memcpy(buffer, source.block.get() + source.blockPos, static_cast<std::size_t>(length));
    source.blockPos += static_cast<std::size_t>(length);
    return true;
}

}  // namespace

int inputRead(InputSource& source, std::uint8_t* buffer, int length)
{
    if (readFromBlock(source, buffer, length))
        return length;
    if (source.fileNames.empty())
        return readCurrent(source, buffer, length);
    if (length <= 0)
        return 0;
    int got = 0;
    for (;;) {
        if (source.exhausted)
            break;
        if (source.currentFile)
            got += readCurrent(source, buffer + got, length - got);
        if (got >= length)
            break;
        closeInput(source);

        std::string name;
        if (source.numbered) {
            if (source.fileIndex == INT_MAX - 1) {
                source.exhausted = 1;
                break;
            }
            source.fileIndex += 1;
            name = numberedName(source.fileNames.front(), source.fileIndex + 1);
        } else {
            const auto next = static_cast<std::size_t>(source.fileIndex + 1);
            if (next >= source.fileNames.size())
                break;  // the input has ended
            source.fileIndex += 1;
            name = source.fileNames[next];
        }
        source.currentFile = openInputFile(name.c_str());
        if (!source.currentFile) {
            if (source.numbered)
                source.exhausted = 1;  // the series ends at the first missing number
            else
                reportEvent(source.mux, FatalCode::InputOpen, 0, name.c_str());
        } else {
            std::setvbuf(source.currentFile.get(), nullptr, _IONBF, 0);
            source.blockPos = source.blockEnd = 0;
            struct stat info {};
            source.readsAhead = fstat(fileno(source.currentFile.get()), &info) == 0 &&
                                S_ISREG(info.st_mode);
            if (source.announce)
                std::printf("Opened input file: %s\n", name.c_str());
        }
    }
    return got;
}

FileHandle openInputFile(const char* name)
{
    FileHandle f(std::fopen(name, "rb"));
    struct stat info {};
    if (f && fstat(fileno(f.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

void refillRing(InputSource& source, InputRing& ring)
{
    fillRing(ring, [&source](std::uint8_t* buffer, int length) {
        return readFromBlock(source, buffer, length) ? length : inputRead(source, buffer, length);
    });
}

void ringInit(MuxContext* mux, InputRing& ring, std::size_t size)
{
    if (size < 2)
        size = 2;
    ring = InputRing{};
    ring.storage.reset(new (std::nothrow) std::uint8_t[size]());
    if (!ring.storage) {
        reportEvent(mux, FatalCode::OutOfMemory, 0);
        return;
    }
    ring.size = size;
}

int removeRingBytes(InputRing& ring, std::size_t position, std::size_t count)
{
    if (position >= ring.size)
        return 1;
    const std::size_t d = ring.distance(ring.read, position);
    const std::size_t v = ring.valid();
    if (count + d >= v)
        return 1;
    std::uint8_t* start = ring.start();
    const std::size_t end = ring.size;
    if (position <= ring.write) {
        std::memmove(start + position, start + position + count, ring.write - position - count);
        ring.write -= count;
    } else if (position + count <= end) {
        // The valid data wraps, the removed bytes do not.
        std::memmove(start + position, start + position + count, end - position - count);
        const std::size_t m = ring.write;  // bytes in the start part
        if (m <= count) {
            std::memmove(start + end - count, start, m);
            ring.write = end - count + m;
        } else {
            std::memmove(start + end - count, start, count);
            std::memmove(start, start + count, m - count);
            ring.write -= count;
        }
    } else {
        // The removed bytes wrap: what follows them lies in the start part.
        const std::size_t from = count - (end - position);
        const std::size_t following = ring.write - from;
        const std::size_t toEnd = following < end - position ? following : end - position;
        std::memmove(start + position, start + from, toEnd);
        std::memmove(start, start + from + toEnd, following - toEnd);
        ring.write = ring.write + end - count;
        if (ring.write >= end)
            ring.write -= end;
    }
    // Positions are offsets below size: a write position at the end of storage
    // is the start.
    if (ring.write == end)
        ring.write = 0;
    return 0;
}

void outputWrite(void* context, const std::uint8_t* data, int length, int)
{
    auto& mux = *static_cast<MuxContext*>(context);
    OutputSink& sink = mux.output;
    std::size_t remaining = length > 0 ? static_cast<std::size_t>(length) : 0;
    // The common case, one packet: it fits the block and the file.
    OutputBlock& out = sink.current;
    if (out.file && remaining > 0 && remaining <= kOutputBlockSize - out.used &&
        (sink.sizeLimit <= 0 || sink.bytesWritten + length <= sink.sizeLimit)) {
        std::memcpy(out.bytes.get() + out.used, data, remaining);
        out.used += remaining;
        sink.bytesWritten += static_cast<std::int64_t>(remaining);
        return;
    }
    while (remaining > 0) {
        if (sink.current.file) {
            const auto rest = static_cast<std::int64_t>(remaining);
            if (sink.sizeLimit <= 0 || sink.bytesWritten + rest <= sink.sizeLimit) {
                if (writeBytes(mux, data, remaining))
                    sink.bytesWritten += rest;
                return;
            }
            const std::int64_t fits = sink.sizeLimit - sink.bytesWritten;
            if (fits > 0) {
                const auto n = static_cast<std::size_t>(fits);
                if (!writeBytes(mux, data, n))
                    return;
                sink.bytesWritten += fits;
                data += n;
                remaining -= n;
            }
            if (!closeCurrent(mux))
                return;
        }
        if (!openNextOutput(mux))
            return;
    }
}

FileWorker::FileWorker() : thread([this] { run(); }) {}

FileWorker::~FileWorker()
{
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return !working; });
        quit = true;
    }
    changed.notify_all();
    thread.join();
}

std::unique_ptr<FileWorker> FileWorker::make()
{
    try {
        return std::make_unique<FileWorker>();
    } catch (const std::exception&) {
        return nullptr;  // the caller reads or writes on its own thread
    }
}

void FileWorker::startRead(std::FILE* f, std::uint8_t* bytes, std::size_t n)
{
    start(f, bytes, nullptr, n);
}

void FileWorker::startWrite(std::FILE* f, const std::uint8_t* bytes, std::size_t n)
{
    start(f, nullptr, bytes, n);
}

void FileWorker::start(std::FILE* f, std::uint8_t* into, const std::uint8_t* from, std::size_t n)
{
    {
        const std::lock_guard<std::mutex> held(lock);
        file = f;
        readInto = into;
        writeFrom = from;
        size = n;
        working = true;
    }
    changed.notify_all();
}

FileWorker::Result FileWorker::finish()
{
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [this] { return !working; });
    return std::exchange(result, Result{});
}

void FileWorker::run()
{
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        changed.wait(held, [this] { return working || quit; });
        if (!working)
            return;
        std::FILE* f = file;
        std::uint8_t* into = readInto;
        const std::uint8_t* from = writeFrom;
        const std::size_t n = size;
        held.unlock();
        const Result done = into ? readBlock(f, into, n) : writeBlock(f, from, n);
        held.lock();
        result = done;
        working = false;
        changed.notify_all();
    }
}

OutputBlock::OutputBlock(OutputBlock&& other) noexcept
    : file(std::move(other.file)),
      bytes(std::move(other.bytes)),
      used(std::exchange(other.used, 0)),
      spare(std::move(other.spare)),
      writer(std::move(other.writer)),
      failed(std::exchange(other.failed, false))
{
}

OutputBlock& OutputBlock::operator=(OutputBlock&& other) noexcept
{
    if (this != &other) {
        writeOut();
        writer = std::move(other.writer);  // the old thread is idle: it ends here
        file = std::move(other.file);
        bytes = std::move(other.bytes);
        used = std::exchange(other.used, 0);
        spare = std::move(other.spare);
        failed = std::exchange(other.failed, false);
    }
    return *this;
}

OutputBlock::~OutputBlock()
{
    writeOut();
}

bool OutputBlock::finishWriter(int& error)
{
    if (!writer)
        return true;
    const FileWorker::Result done = writer->finish();
    if (!done.failed)
        return true;
    error = done.error;
    failed = true;
    return false;
}

void OutputBlock::writeOut() noexcept
{
    int error = 0;
    finishWriter(error);
    if (file && used > 0 && !failed)
        std::fwrite(bytes.get(), 1, used, file.get());
    used = 0;
}

void closeOutput(MuxContext& mux)
{
    closeCurrent(mux);
}
