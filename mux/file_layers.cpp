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

// A name with %i stands for a numbered series when it is the only input name. initInputSource and
// isJobInput both apply this test and have to agree, or the check would cover other files than
// those read.
bool hasNumberPattern(const std::string& name)
{
    return name.find("%i") != std::string::npos;
}

// One block's read or write, on whichever thread does it; errno belongs to
// that thread, so it travels in the result.
FileWorker::Result readBlock(std::FILE* f, std::uint8_t* into, std::size_t n)
{
    // Reads up to n bytes. A short count alone means the end of the file; only the stream's error
    // flag makes it a failure. errno is cleared first so that an older value is not taken for the
    // cause.
    FileWorker::Result done;
    errno = 0;
    done.count = std::fread(into, 1, n, f);
    done.failed = std::ferror(f) != 0;
    done.error = errno;
    // The error flag stays set until cleared, and would make a later good read on this stream look
    // failed.
    if (done.failed)
        std::clearerr(f);
    return done;
}

// Unlike a read, a write has no valid short count: anything less than n is a failure.
FileWorker::Result writeBlock(std::FILE* f, const std::uint8_t* from, std::size_t n)
{
    FileWorker::Result done;
    errno = 0;
    done.count = std::fwrite(from, 1, n, f);
    done.failed = done.count != n;
    done.error = errno;
    return done;
}

// Reports fatal 3 with the system error of the failed call, so the event can
// tell a full disk from any other failure.
void reportWriteError(MuxContext& mux, int error)
{
    // reportEvent takes errno on entry, and the failed call may have run on the worker thread or
    // been followed by other calls, so the saved value is put back right before.
    errno = error;
    reportEvent(&mux, FatalCode::OutputWrite, 0);
}

// Creates the next output file; false when none could be created (reported).
bool openNextOutput(MuxContext& mux)
{
    OutputSink& sink = mux.output;
    if (sink.fileIndex == INT_MAX) {
        reportEvent(&mux, FatalCode::MoreOutputFiles, 0);
        return false;
    }
    // The index advances before any check, so a name that fails is not tried again by the next
    // call.
    sink.fileIndex += 1;
    const auto index = static_cast<std::size_t>(sink.fileIndex);
    std::string name;
    if (sink.numbered && !sink.fileNames.empty()) {
        // Indexes count from 0 and file numbers from 1: index 0 with "out%i.ts" gives "out1.ts".
        name = numberedName(sink.fileNames.front(), sink.fileIndex + 1);
    } else {
        if (index >= sink.fileNames.size() || sink.fileNames[index].empty()) {
            reportEvent(&mux, FatalCode::MoreOutputFiles, 0);
            return false;
        }
        name = sink.fileNames[index];
    }
    // Has to come before fopen, because mode "wb" empties an existing file at once and the input
    // would be lost.
    if (isJobInput(sink, name)) {
        reportEvent(&mux, FatalCode::OutputIsInput, 0, name.c_str());
        return false;
    }
    FileHandle f(std::fopen(name.c_str(), "wb"));
    if (!f) {
        reportEvent(&mux, FatalCode::OutputOpen, 0, name.c_str());
        return false;
    }
    if (!sink.current.open(mux, std::move(f)))
        return false;
    if (sink.announce)
        std::printf("Opened output file: %s\n", name.c_str());
    // The size limit applies to each file, so the count starts over.
    sink.bytesWritten = 0;
    return true;
}

// The identity of an existing regular file; devices, pipes and terminals
// are never overwritten in the file's sense, so they have none.
std::optional<std::pair<dev_t, ino_t>> regularFileIdentity(const std::string& name)
{
    // stat follows symbolic links, and device and inode together name the file itself. Two
    // different paths, or two hard links, to one file therefore compare equal, which comparing
    // names would miss.
    struct stat info {};
    if (name.empty() || stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

// Compares the target with the configuration file and with each input, by file identity. A target
// that does not exist yet cannot be an input, so the answer is false without looking further.
bool isJobInput(const OutputSink& sink, const std::string& name)
{
    const auto target = regularFileIdentity(name);
    if (!target)
        return false;
    // An empty or unreadable configuration name has no identity and cannot equal the target, which
    // has one here.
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

// Replaces only the first %i: "cap%i.ts" with 3 gives "cap3.ts". A name without the pattern comes
// back unchanged.
std::string numberedName(const std::string& pattern, int k)
{
    std::string name = pattern;
    const std::size_t at = name.find("%i");
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(k));
    return name;
}

// Opens nothing yet: the index starts at -1, and the first inputRead that finds no open file
// advances it to 0. That is the first name of a list or number 1 of a series.
void initInputSource(InputSource& source, MuxContext* mux, const ByteStringList& files,
                     int announce)
{
    source.mux = mux;
    source.current.close();
    source.exhausted = 0;
    source.fileIndex = -1;
    source.fileNames = files;
    source.announce = announce;
    source.numbered = files.size() == 1 && hasNumberPattern(files.front()) ? 1 : 0;
}

namespace {

inline bool readFromBlock(InputSource& source, std::uint8_t* buffer, int length)
{
    return length > 0 && source.current.takeBuffered(buffer, static_cast<std::size_t>(length));
}

// A negative length must be stopped here, since as a size_t it would become a huge count.
int readCurrent(InputSource& source, std::uint8_t* buffer, int length)
{
    if (length <= 0)
        return 0;
    return static_cast<int>(
        source.current.read(source.mux, buffer, static_cast<std::size_t>(length)));
}

}  // namespace

// Delivers length bytes across file borders; fewer means that the input has ended or a read
// failed. With files of 100 and 500 bytes, a request for 188 takes 100 from the first and 88 from
// the second.
int inputRead(InputSource& source, std::uint8_t* buffer, int length)
{
    if (readFromBlock(source, buffer, length))
        return length;
    // Without names there is no next file to go to, so the read is limited to whatever file is
    // already open in the source.
    if (source.fileNames.empty())
        return readCurrent(source, buffer, length);
    if (length <= 0)
        return 0;
    int got = 0;
    for (;;) {
        if (source.exhausted)
            break;
        if (source.current.isOpen())
            got += readCurrent(source, buffer + got, length - got);
        if (got >= length)
            break;
        // The current file gave less than was asked for, so it is finished and the next one is
        // due.
        source.current.close();

        std::string name;
        if (source.numbered) {
            // Stops one step early because the number is the index plus one, which would overflow
            // at INT_MAX.
            if (source.fileIndex == INT_MAX - 1) {
                source.exhausted = 1;
                break;
            }
            source.fileIndex += 1;
            name = numberedName(source.fileNames.front(), source.fileIndex + 1);
        } else {
            const auto next = static_cast<std::size_t>(source.fileIndex + 1);
            // The index stays at the last file, so later calls come back here and return 0 again.
            if (next >= source.fileNames.size())
                break;  // the input has ended
            source.fileIndex += 1;
            name = source.fileNames[next];
        }
        FileHandle f = openInputFile(name.c_str());
        if (!f) {
            if (source.numbered)
                source.exhausted = 1;  // the series ends at the first missing number
            else
                reportEvent(source.mux, FatalCode::InputOpen, 0, name.c_str());
        } else {
            source.current.open(std::move(f));
            if (source.announce)
                std::printf("Opened input file: %s\n", name.c_str());
        }
    }
    return got;
}

// On some systems fopen succeeds on a directory and only the reads fail. Checking the open file
// turns that into an ordinary open failure with EISDIR, so the caller needs one test only.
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

// Tries the block already in memory first and takes the general path across files only when that
// does not cover the request.
void refillRing(InputSource& source, InputRing& ring)
{
    fillRing(ring, [&source](std::uint8_t* buffer, int length) {
        return readFromBlock(source, buffer, length) ? length : inputRead(source, buffer, length);
    });
}

// Discards the old contents and positions. The size is set last, so a failed allocation does not
// leave a ring that claims storage it lacks.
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

// Copies the valid bytes to the front of the new storage, which also undoes a wrap. The new size
// must be larger than the number of valid bytes, because they give the write position and that has
// to stay below the size. When memory runs out the old ring is left untouched.
void enlargeRingStorage(MuxContext* mux, InputRing& ring, std::size_t size)
{
    const std::size_t valid = ring.valid();
    std::unique_ptr<std::uint8_t[]> storage(new (std::nothrow) std::uint8_t[size]);
    if (!storage) {
        reportEvent(mux, FatalCode::OutOfMemory, 0);
        return;
    }
    copyRingBytes(ring, ring.read, storage.get(), valid);
    ring.storage = std::move(storage);
    ring.size = size;
    ring.read = 0;
    ring.write = valid;
    ring.parse = 0;
}

// Cuts count bytes out of the middle and closes the gap by moving what follows. Returns 1 with the
// ring unchanged when the position is outside the storage or when no valid byte would remain
// behind the cut; returns 0 on success.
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
    // Position and write lie in the same stretch, so the bytes after the cut are contiguous and
    // one move is enough.
    if (position <= ring.write) {
        std::memmove(start + position, start + position + count, ring.write - position - count);
        ring.write -= count;
    } else if (position + count <= end) {
        // The valid data wraps, the removed bytes do not.
        std::memmove(start + position, start + position + count, end - position - count);
        // The gap is now at the end of storage. With size 100, write 5 and count 8, the 5 start
        // bytes move to 92 and write becomes 97. With write 20, the first 8 go to 92 to 99, the
        // other 12 move to the start, and write becomes 12.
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

// Splits the data where a file reaches its size limit. With a limit of 1000 and 940 bytes written,
// 188 new bytes put 60 into this file and 128 into the next. A limit of 0 or less means none.
// After a reported failure the rest of the data is dropped.
void outputWrite(void* context, const std::uint8_t* data, int length, int)
{
    auto& mux = *static_cast<MuxContext*>(context);
    OutputSink& sink = mux.output;
    std::size_t remaining = length > 0 ? static_cast<std::size_t>(length) : 0;
    // The common case, one packet: it fits the block and the file.
    if (remaining > 0 && (sink.sizeLimit <= 0 || sink.bytesWritten + length <= sink.sizeLimit) &&
        sink.current.append(data, remaining)) {
        sink.bytesWritten += static_cast<std::int64_t>(remaining);
        return;
    }
    while (remaining > 0) {
        if (sink.current.isOpen()) {
            const auto rest = static_cast<std::int64_t>(remaining);
            if (sink.sizeLimit <= 0 || sink.bytesWritten + rest <= sink.sizeLimit) {
                if (sink.current.write(mux, data, remaining))
                    sink.bytesWritten += rest;
                return;
            }
            const std::int64_t fits = sink.sizeLimit - sink.bytesWritten;
            if (fits > 0) {
                const auto n = static_cast<std::size_t>(fits);
                if (!sink.current.write(mux, data, n))
                    return;
                sink.bytesWritten += fits;
                data += n;
                remaining -= n;
            }
            // The old file is completed before the next is created, so an error in its last bytes
            // is reported while it is still the current one.
            if (!sink.current.close(mux))
                return;
        }
        if (!openNextOutput(mux))
            return;
    }
}

FileWorker::FileWorker() : thread([this] { run(); }) {}

// Waits for the running job before asking the thread to end, because the job still uses the
// caller's file and bytes.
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

// Starting a thread can throw when the system has none to give. That becomes null here, so a
// missing thread costs speed and not the job.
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

// Holds one job at a time and does not check for an earlier one: finish must have been called
// since the last start. File and bytes must stay valid, and the caller must not touch them until
// then.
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

// Waits for the job and takes its result out, so a failure is delivered once. With no new job a
// further call returns at once with a default Result.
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
        // The thread ends only when no job is pending, so one that was handed over is carried out
        // before quit is obeyed.
        if (!working)
            return;
        std::FILE* f = file;
        std::uint8_t* into = readInto;
        const std::uint8_t* from = writeFrom;
        const std::size_t n = size;
        // The job runs without the lock, on copies of its fields, so a slow device does not hold
        // the mutex. Which pointer is set decides between reading and writing.
        held.unlock();
        const Result done = into ? readBlock(f, into, n) : writeBlock(f, from, n);
        held.lock();
        result = done;
        working = false;
        changed.notify_all();
    }
}

ReadAhead::~ReadAhead()
{
    close();
}

// A read may be in flight during the move. It uses the FILE and the spare block, whose addresses
// do not change when their owners move. Clearing reading_ in the source keeps its destructor from
// waiting on a worker it no longer has.
ReadAhead::ReadAhead(ReadAhead&& other) noexcept
    : file_(std::move(other.file_)),
      block_(std::move(other.block_)),
      pos_(std::exchange(other.pos_, 0)),
      end_(std::exchange(other.end_, 0)),
      regular_(std::exchange(other.regular_, false)),
      spare_(std::move(other.spare_)),
      worker_(std::move(other.worker_)),
      reading_(std::exchange(other.reading_, false))
{
}

ReadAhead& ReadAhead::operator=(ReadAhead&& other) noexcept
{
    if (this != &other) {
        // Ends this object's own read first, since it still uses the file and the spare block that
        // are replaced below.
        close();
        worker_ = std::move(other.worker_);  // the old thread is idle: it ends here
        file_ = std::move(other.file_);
        block_ = std::move(other.block_);
        pos_ = std::exchange(other.pos_, 0);
        end_ = std::exchange(other.end_, 0);
        regular_ = std::exchange(other.regular_, false);
        spare_ = std::move(other.spare_);
        reading_ = std::exchange(other.reading_, false);
    }
    return *this;
}

// Needs a valid handle. Buffering is switched off before the first read, as setvbuf requires; the
// blocks here do that work. Only regular files are read ahead: on a pipe or terminal the worker
// could wait for data without end, and close would wait with it.
void ReadAhead::open(FileHandle f)
{
    close();
    file_ = std::move(f);
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    pos_ = end_ = 0;
    struct stat info {};
    regular_ = fstat(fileno(file_.get()), &info) == 0 && S_ISREG(info.st_mode);
}

void ReadAhead::close()
{
    // The worker must be done with the stream before it is closed.
    if (reading_)
        takeAhead();
    file_.reset();
    pos_ = end_ = 0;
    regular_ = false;
}

// Copies from block to block until n bytes are there. Less than n means the end of the file or a
// reported error.
std::size_t ReadAhead::read(MuxContext* mux, std::uint8_t* buffer, std::size_t n)
{
    if (!file_)
        return 0;
    std::size_t got = 0;
    while (got < n) {
        if (pos_ == end_) {
            nextBlock(mux);
            if (end_ == 0)
                break;
        }
        const std::size_t k = std::min(n - got, end_ - pos_);
        std::memcpy(buffer + got, block_.get() + pos_, k);
        pos_ += k;
        got += k;
        // A block that is not full was the last one, so another read that could only return
        // nothing is saved.
        if (pos_ == end_ && end_ < kInputBlockSize)
            break;  // the file has ended
    }
    return got;
}

// Fills the block with the next block of the file: the one read ahead when
// there is one, else read here. A read error is fatal 53.
void ReadAhead::nextBlock(MuxContext* mux)
{
    pos_ = end_ = 0;
    if (!block_)
        block_.reset(new (std::nothrow) std::uint8_t[kInputBlockSize]);
    if (!block_) {
        reportEvent(mux, FatalCode::OutOfMemory, 0);
        return;
    }
    // takeAhead swaps the blocks, so in both cases the new data is in block_ afterwards.
    const FileWorker::Result done =
        reading_ ? takeAhead() : readBlock(file_.get(), block_.get(), kInputBlockSize);
    if (done.failed) {
        reportEvent(mux, FatalCode::InputRead, 0);
        return;
    }
    end_ = done.count;
    // A full block leaves more to read: start on the next one.
    if (end_ == kInputBlockSize && regular_)
        startAhead();
}

// Block and thread are created on first need, after a full block, so a file smaller than one block
// never starts a thread.
void ReadAhead::startAhead()
{
    if (!spare_)
        spare_.reset(new (std::nothrow) std::uint8_t[kInputBlockSize]);
    if (spare_ && !worker_)
        worker_ = FileWorker::make();
    if (!spare_ || !worker_)
        return;  // the next block is read when it is needed
    worker_->startRead(file_.get(), spare_.get(), kInputBlockSize);
    reading_ = true;
}

// May be called only while reading_ is set, because it uses the worker without a test.
FileWorker::Result ReadAhead::takeAhead()
{
    reading_ = false;
    const FileWorker::Result done = worker_->finish();
    std::swap(block_, spare_);
    return done;
}

WriteBehind::~WriteBehind()
{
    writeOut();
}

// A write in flight goes along with its worker, and its result is collected by the new owner. With
// used_ at 0 the source has nothing left to write.
WriteBehind::WriteBehind(WriteBehind&& other) noexcept
    : file_(std::move(other.file_)),
      bytes_(std::move(other.bytes_)),
      used_(std::exchange(other.used_, 0)),
      spare_(std::move(other.spare_)),
      writer_(std::move(other.writer_)),
      failed_(std::exchange(other.failed_, false))
{
}

WriteBehind& WriteBehind::operator=(WriteBehind&& other) noexcept
{
    if (this != &other) {
        // Puts this object's remaining bytes into its old file before that file is replaced and
        // thereby closed.
        writeOut();
        writer_ = std::move(other.writer_);  // the old thread is idle: it ends here
        file_ = std::move(other.file_);
        bytes_ = std::move(other.bytes_);
        used_ = std::exchange(other.used_, 0);
        spare_ = std::move(other.spare_);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

// The previous file must have been closed through close first: bytes still collected are not
// cleared here and would go into the new file.
bool WriteBehind::open(MuxContext& mux, FileHandle f)
{
    if (!bytes_) {
        bytes_.reset(new (std::nothrow) std::uint8_t[kOutputBlockSize]);
        if (!bytes_) {
            reportEvent(&mux, FatalCode::OutOfMemory, 0);
            return false;
        }
    }
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    file_ = std::move(f);
    failed_ = false;
    return true;
}

// Collects small pieces and hands the block over when the next does not fit. With a block of 1000
// bytes and 940 used, a piece of 188 sends the 940 off and starts the new block.
bool WriteBehind::write(MuxContext& mux, const std::uint8_t* data, std::size_t n)
{
    if (used_ + n > kOutputBlockSize && !handOver(mux))
        return false;
    if (n > kOutputBlockSize)
        return takeBack(mux) && writeHere(mux, data, n);
    std::memcpy(bytes_.get() + used_, data, n);
    used_ += n;
    return true;
}

// Waits for the worker, writes what is left, then flushes and closes, keeping the first error. The
// event comes last because it can throw, and by then the file is closed and the state settled.
bool WriteBehind::close(MuxContext& mux)
{
    if (!file_)
        return true;
    int error = 0;
    bool ok = waitForWriter(error);
    const std::size_t n = std::exchange(used_, 0);
    if (ok && !failed_ && n > 0) {
        const FileWorker::Result done = writeBlock(file_.get(), bytes_.get(), n);
        ok = !done.failed;
        error = done.error;
    }
    // Ownership is given up before fclose, so the handle cannot close the stream a second time.
    std::FILE* f = file_.release();
    errno = 0;
    if (std::fflush(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = 0;
    // fclose stands before the test of ok so that the file is closed after an earlier failure too.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        failed_ = true;
        reportWriteError(mux, error);
    }
    return ok;
}

// False when the block written before this one failed (reported: this block
// is dropped, so the file never has a gap) or, without a thread, when this
// write fails. Without a thread or a spare block the block is written here.
bool WriteBehind::handOver(MuxContext& mux)
{
    const std::size_t n = std::exchange(used_, 0);
    if (n == 0)
        return true;
    // The worker may still be writing from the spare block, so it has to finish before the blocks
    // are swapped.
    if (failed_ || !takeBack(mux))
        return false;
    if (!writer_) {
        if (!spare_)
            spare_.reset(new (std::nothrow) std::uint8_t[kOutputBlockSize]);
        if (spare_)
            writer_ = FileWorker::make();
    }
    if (!writer_)
        return writeHere(mux, bytes_.get(), n);
    // The full block becomes the spare one for the worker to write, and the caller goes on filling
    // the other.
    std::swap(bytes_, spare_);
    writer_->startWrite(file_.get(), spare_.get(), n);
    return true;
}

// Only records a failure and does not report it, which lets the destructor's path use it without
// risking an exception.
bool WriteBehind::waitForWriter(int& error) noexcept
{
    if (!writer_)
        return true;
    const FileWorker::Result done = writer_->finish();
    if (!done.failed)
        return true;
    error = done.error;
    failed_ = true;
    return false;
}

bool WriteBehind::takeBack(MuxContext& mux)
{
    int error = 0;
    if (waitForWriter(error))
        return true;
    reportWriteError(mux, error);
    return false;
}

bool WriteBehind::writeHere(MuxContext& mux, const std::uint8_t* data, std::size_t n)
{
    const FileWorker::Result done = writeBlock(file_.get(), data, n);
    if (!done.failed)
        return true;
    failed_ = true;
    reportWriteError(mux, done.error);
    return false;
}

// Used by the destructor and the move assignment, where reportEvent must not be called because it
// can throw. Code that needs to learn of a write error has to call close before.
void WriteBehind::writeOut() noexcept
{
    int error = 0;
    waitForWriter(error);
    if (file_ && used_ > 0 && !failed_)
        std::fwrite(bytes_.get(), 1, used_, file_.get());
    used_ = 0;
}

void closeOutput(MuxContext& mux)
{
    // The result is not needed here, as close has already reported a failure.
    mux.output.current.close(mux);
}
