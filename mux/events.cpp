// Event reporting: the two message tables, the position line and the default
// sink. The formatted text lives in one process-wide buffer.
#include "mux/events.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mux/mux_context.h"

namespace {

// Codes without an entry keep their place so that every other code keeps its number.
constexpr std::array<const char*, 86> kFatalMessages = {
    /*  0 */ "Automatic PIDs limited to 255 Programs: 3 video, 12 audio.\n",
    /*  1 */ "Descriptors limited to 256 bytes, Descriptor%li too large.\n",
    /*  2 */ "Error writing null packet to output file.\n",
    /*  3 */ "Error writing to output file.\n",
    /*  4 */ "Rate parameter must be specified for a Data stream.\n",
    /*  5 */ "StreamDelay = %li, must be greater than or equal to zero.\n",
    /*  6 */ "PAT size = %li, exceeds single section limit.\n",
    /*  7 */ "PMT size = %li, exceeds single section limit.\n",
    /*  8 */ "SkipFrames = %li, must be greater than or equal to zero.\n",
    /*  9 */ "Data stream file read error.\n",
    /* 10 */ "Data stream invalid packet, sync byte not found.\n",
    /* 11 */ "Audio decoder delay too long at %li frames.\n",
    /* 12 */ "Audio lost sync in input file.  Saw 0x%02X, should be 0x77.\n",
    /* 13 */ "Audio lost sync in input file.  Saw 0x%02X, should be 0x0B.\n",
    /* 14 */ "Audio lost sync in input file.  Saw 0x%02X, should be 0xF0.\n",
    /* 15 */ "Audio lost sync in input file.  Saw 0x%02X, should be 0xFF.\n",
    /* 16 */ "Audio file did not start with sync frame.  First byte = 0x%02X.\n",
    /* 17 */ "Audio rate not set and no buffer preload\n",
    /* 18 */ "Audio lost sync in input file.  Saw 0x%02X, should be 0xF0.\n",
    /* 19 */ "Audio never acquired.\n",
    /* 20 */ "Video decoder delay too long at %li pictures.\n",
    /* 21 */ "Video internal encoder underflow (21).\n",
    /* 22 */ "Video internal decoder underflow (22).\n",
    /* 23 */ "Video never acquired.\n",
    /* 24 */ "Video encoder frame limit reached at %li frames.\n",
    /* 25 */ "Audio encoder frame limit reached at %li frames.\n",
    /* 26 */ "One-time table insertion error.\n",
    /* 27 */ "No Video input file given for %lith program.\n",
    /* 28 */ "No Audio input file given for %lith program.\n",
    /* 29 */ "No Data stream input file given for %lith data stream.\n",
    /* 30 */ "Output file open error.  Filename = %s.\n",
    /* 31 */ "Data stream input file open error.  Filename = %s.\n",
    /* 32 */ "Audio stream input file open error.  Filename = %s.\n",
    /* 33 */ "Video stream input file open error.  Filename = %s.\n",
    /* 34 */ "Stream input file open error.  Filename = %s.\n",
    /* 35 */ "Out of Memory.\n",
    /* 36 */ "SMPTE302M stream input file open error.  Filename = %s.\n",
    /* 37 */ nullptr,
    /* 38 */ nullptr,
    /* 39 */ "DTS audio lost sync at %li byte of header\n",
    /* 40 */ "Terminated stream requires duration to be specified.\n",
    /* 41 */ "PSIPATrep = %li, must be greater than zero.\n",
    /* 42 */ "PSIPMTrep = %li, must be greater than zero.\n",
    /* 43 */ "Illegal time format.  Should be hh:mm:ss:ff.\n",
    /* 44 */ "Terminated stream requires video or audio in 1st program.\n",
    /* 45 */ "Initial delay > 1 second.  Invalid stream.\n",
    /* 46 */ "Output file not specified.\n",
    /* 47 */ "Multiple output files specified without a size.\n",
    /* 48 */ "Output File size must be at least 1K bytes.\n",
    /* 49 */ "Additional output files required.\n",
    /* 50 */ "Repeated data stream input filename not found.\n",
    /* 51 */ "Transport stream duration limited to 24 hours.\n",
    /* 52 */ "Packet time stamps requested but PktTSBytes = %li.\n",
    /* 53 */ "Input file read error\n",
    /* 54 */ "Error parsing AC-3 Audio with timecodes\n",
    /* 55 */ "Video access unit size exceeded adjusted vbv size\n",
    /* 56 */ "Configuration file did not contain a Transport section\n",
    /* 57 */ "Video started with MPEG-1 and changed to MPEG-2\n",
    /* 58 */ "Illegal Video frame type seen; aborting\n",
    /* 59 */ "Illegal Video frame rate code seen; aborting\n",
    /* 60 */ "Audio frame size is larger than standard decoder buffer\n",
    /* 61 */ "InBufSiz value less than vbv\n",
    /* 62 */ "Block data overran block size\n",
    /* 63 */ nullptr,
    /* 64 */ "Output packet size must be between 188 and 512 bytes\n",
    /* 65 */ "Both Source Stream ID and PID were specified; only one allowed\n",
    /* 66 */ "SMPTE302M Streams must have PID specified\n",
    /* 67 */ "SMPTE302M Streams must have PCR in program\n",
    /* 68 */ "SMPTE302M Streams must have reference video\n",
    /* 69 */ "SMPTE302M Channel Status must be 24 bytes long\n",
    /* 70 */ "SMPTE302M BytesPerWord must be 1, 2, 3 or 4\n",
    /* 71 */ "SMPTE302M Streams can not carry the PCR\n",
    /* 72 */ "No input file given for SMPTE302M stream\n",
    /* 73 */ "SMPTE302M reference video PID not found\n",
    /* 74 */ "SMPTE302M reference video is invalid\n",
    /* 75 */ "MaxPESlen and PESalign can not both be set\n",
    /* 76 */ "Minimum MaxPESLen value is 184\n",
    /* 77 */ "Video profile or level is reserved\n",
    /* 78 */ "Video AUX array full; data lost\n",
    /* 79 */ "AUX packet V overrun\n",
    /* 80 */ "Automatic PCRPID assignment failed for program %li\n",
    /* 81 */ "PID 0x%04X is used by more than one component.\n",
    /* 82 */ "Output file %s is also an input of this job.\n",
    /* 83 */ "Video changed between MPEG video and H.264\n",
    /* 84 */ "H.264 video has no timing information; set FrameRate\n",
    /* 85 */ "HDVModeHD2 needs MPEG-2 video; the video is H.264\n",
};

// Warnings are numbered from 0 independently of the fatal codes, so one number can stand in both
// tables and the severity decides which is read. Lookup is by position: a new text goes at the
// end, since a row inserted earlier would shift every later text to a wrong code.
constexpr std::array<const char*, 47> kWarningMessages = {
    /*  0 */ "Video decoder underflow by %li bytes.\n",
    /*  1 */ "Audio decoder underflow by %li bytes.\n",
    /*  2 */ "Audio PES length incorrect by %li bytes.\n",
    /*  3 */ "Audio PES length too large by %li bytes.\n",
    /*  4 */ "Audio sample rate code changed to %li.\n",
    /*  5 */ "Audio frame size code changed to %li.\n",
    /*  6 */ "MPEG audio type changed to %li.\n",
    /*  7 */ "Audio sample rate code changed to %li.\n",
    /*  8 */ "Audio frame size code changed to %li.\n",
    /*  9 */ "Program%li: No elementary streams seen: created empty PMT.\n",
    /* 10 */ "ProgramNumber=%li: Delayed Stream with PCRs - PCRs delayed also.\n",
    /* 11 */ "Components exceed configured transport rate by %li bps.\n",
    /* 12 */ "Stream too short - unable to correctly terminate (%li).\n",
    /* 13 */ "Unable to correctly set Audio PES length in PID 0x%04X.\n",
    /* 14 */ "Elementary Stream in PID 0x%04X may be too short.\n",
    /* 15 */ "Terminated stream, PID 0x%04X, source ended prior to stream.\n",
    /* 16 */ "PSI aggregate bitrate exceeds 80Kbps limit by %li bps.\n",
    /* 17 */ "PMT PID = 0x%04X, illegal value\n",
    /* 18 */ "PCR PID = 0x%04X, illegal value\n",
    /* 19 */ "Elementary stream PID = 0x%04X, illegal value\n",
    /* 20 */ "B frame seen in Low Delay video sequence\n",
    /* 21 */ "No block data - quitting\n",
    /* 22 */ "Start code didn't start with zero\n",
    /* 23 */ "Pack header does not follow program stream syntax\n",
    /* 24 */ "Unexpected stream_id encountered\n",
    /* 25 */ "Output buffer overflow; data lost\n",
    /* 26 */ "Picture vbv_delay fields don't match stream rate\n",
    /* 27 */ "Demultiplexer issued warning # %i\n",
    /* 28 */ "SMPTE302M Channel Status CRC should have been 0x%02X\n",
    /* 29 */ "Video vbv_size (%li) > allowed by profile & level\n",
    /* 30 */ "Stream (PID = 0x%04X) done\n",
    /* 31 */ "Audio buffer level = %li, Resuming\n",
    /* 32 */ "Audio buffer level = %li, Stopping\n",
    /* 33 */ "Video buffer level = %li, Resuming\n",
    /* 34 */ "Video buffer level = %li, Stopping\n",
    /* 35 */ "Video bit rate changed to %li\n",
    /* 36 */ "VBV size changed to %li\n",
    /* 37 */ "Audio transition cleanup failed (%li)\n",
    /* 38 */ "Bad data after audio transition (%li)\n",
    /* 39 */ "Packet size increased for time stamp to %li bytes\n",
    /* 40 */ "AUX packet PES already sent or no more video\n",
    /* 41 */ "AUX packet A TS earlier than AUX V TS\n",
    /* 42 */ "DTS nblks changed to %li\n",
    /* 43 */ "DTS Fsize changed to %li\n",
    /* 44 */ "Video FrameRate differs from the stream's timing information; FrameRate used\n",
    /* 45 */ "Video FrameRate applies to H.264 video only; ignored\n",
    /* 46 */ "Video QuadByte applies to MPEG video only; ignored\n",
};

// The highest code must be the last index, 85 for 86 places. A new code stops the build until the
// size grows with it. Raising the size without adding the row still compiles: the place is filled
// with null, and the event then shows no message text.
static_assert(kFatalMessages.size() == eventCode(FatalCode::HdvNeedsMpegVideo) + 1,
              "one name for each fatal code");
// The same rule for warnings: the highest code is 46 and the table has 47 places.
static_assert(kWarningMessages.size() == eventCode(WarningCode::QuadByteIgnored) + 1,
              "one name for each warning code");

// Follows the message when a failed output write left ENOSPC, EFBIG or ENOMEM in errno.
constexpr const char* kDiskFullLine = "No space left on device: Disk Full\n";

// The argument a message format takes, read from its one conversion.
enum class Argument { None, Long, Int, Unsigned, Text };

// Scans to the first real conversion and maps its letter to the type that must be passed. "%li"
// gives Long; in "0x%04X" the digits 0 and 4 are skipped and X gives Unsigned; a text without a
// conversion gives None. Later conversions are not looked at, so a format may hold one at most.
Argument argumentOf(const char* format)
{
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // strchr also finds the terminating null of its search set, so without the test of *p a
        // format that ends inside a conversion would carry p past its end.
        while (*p && std::strchr("-+ #0123456789.", *p))
            ++p;
        bool isLong = false;
        while (*p == 'l') {
            isLong = true;
            ++p;
        }
        switch (*p) {
        case 'i':
        case 'd':
            return isLong ? Argument::Long : Argument::Int;
        case 'X':
        case 'x':
        case 'u':
            return Argument::Unsigned;
        case 's':
            return Argument::Text;
        // A format that ends right after the percent sign lands here too, with p on the
        // terminator. Returning at once keeps the loop from stepping over it.
        default:
            return Argument::None;
        }
    }
    return Argument::None;
}

// The process-wide text of the event being reported.
std::array<char, kEventTextSize> gText{};

// Appends to the text; a piece that does not fit is cut, and the caller ends
// the text with a line break.
class TextBuilder {
public:
    // Writes behind what is already there. The room includes the terminator and is at least 1,
    // because length_ stays below the buffer size. With length_ at 1000 the room is 24: a piece of
    // 23 characters fits, while one of 30 leaves its first 23 and sets full_, after which further
    // pieces are ignored.
    void append(const char* format, auto... args)
    {
        if (full_)
            return;
        const std::size_t room = gText.size() - length_;
        const int n = std::snprintf(gText.data() + length_, room, format, args...);
        // On a formatting error the terminator goes back to the old end, so the piece is dropped
        // and the earlier text stays whole.
        if (n < 0) {
            gText[length_] = '\0';
            return;
        }
        // snprintf returns the length the whole piece would have had, so a value equal to the room
        // already means that one character was lost.
        if (static_cast<std::size_t>(n) >= room) {
            length_ = gText.size() - 1;
            full_ = true;
        } else {
            length_ += static_cast<std::size_t>(n);
        }
    }

    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands. Null adds nothing.
    void appendText(const char* text) { append("%s", text ? text : ""); }

    // Changes the text only when it was cut; otherwise the pieces bring their own line breaks. The
    // pointer leads into the shared buffer, so the next event overwrites what it shows.
    const char* finish()
    {
        if (full_) {
            // Cut before any partial UTF-8 sequence and still end with a line break.
            std::size_t end = gText.size() - 2;
            // Continuation bytes have the top bits 10. If a three-byte character fills places 1020
            // to 1022, the search starts at 1022, steps back to the lead byte at 1020 and puts the
            // line break there, so no half character remains.
            while (end > 0 && (static_cast<unsigned char>(gText[end]) & 0xC0) == 0x80)
                --end;
            gText[end] = '\n';
            gText[end + 1] = '\0';
        }
        return gText.data();
    }

private:
    std::size_t length_ = 0;
    bool full_ = false;
};

// Adds the message with its value converted to exactly the type the format names. A code without a
// text adds nothing, and the event then consists of its position line.
void appendMessage(TextBuilder& text, const char* format, const EventValue& value)
{
    if (!format)
        return;
    switch (argumentOf(format)) {
    case Argument::None:
        text.appendText(format);
        break;
    case Argument::Long:
        // The number is held in 32 bits, but %li reads a long, which is wider on many platforms. A
        // variable argument list does not convert it, so the cast is required.
        text.append(format, static_cast<long>(value.number));
        break;
    case Argument::Int:
        text.append(format, static_cast<int>(value.number));
        break;
    case Argument::Unsigned:
        text.append(format, static_cast<unsigned>(value.number));
        break;
    case Argument::Text:
        // A caller that gave a number for a file name format has a null text here; the empty
        // string keeps null away from %s.
        text.append(format, value.text ? value.text : "");
        break;
    }
}

}  // namespace

// Null has two meanings here: the code lies outside the table, or its place is empty, as for 37,
// 38 and 63. Callers have to handle null in both cases.
const char* fatalMessage(int code)
{
    if (code < 0 || code >= static_cast<int>(kFatalMessages.size()))
        return nullptr;
    return kFatalMessages[static_cast<std::size_t>(code)];
}

// Works as fatalMessage does on the warning table, so the range ends at 46.
const char* warningMessage(int code)
{
    if (code < 0 || code >= static_cast<int>(kWarningMessages.size()))
        return nullptr;
    return kWarningMessages[static_cast<std::size_t>(code)];
}

// Counts the event, builds its text, hands it to the sink and only then throws, so a caught
// FatalEvent has already been shown. Without a context nothing is counted or thrown. Because a
// fatal event can therefore return, callers must still leave by their own failure path after the
// call.
void reportEvent(MuxContext* mux, Severity severity, int code, int pid, EventValue value)
{
    // The write that failed set errno; nothing below may clobber it first.
    const int lastError = errno;
    const bool fatal = severity == Severity::Fatal;
    if (mux) {
        if (fatal)
            ++mux->errorCount;
        else
            ++mux->warningCount;
    }

    // An event without a context is shown at packet 0 and 0.00s.
    std::int64_t packets = 0;
    double seconds = 0.0;
    if (mux) {
        packets = mux->packetsWritten;
        // baseHigh is left out: the time shown restarts after 2^31 units.
        seconds = static_cast<double>(mux->now.baseLow) * (1.0 / 90000.0);
    }

    TextBuilder text;
    const char* word = fatal ? "Fatal Error" : "Warning";
    // Only a negative PID, such as kNoPid, leaves the field out; 0 is printed as 0x0000.
    if (pid < 0)
        text.append("%s: packet = %" PRId64 ", time = %.2fs\n", word, packets, seconds);
    else
        text.append("%s: packet = %" PRId64 ", PID = 0x%04X, time = %.2fs\n", word, packets,
                    static_cast<unsigned>(pid), seconds);
    appendMessage(text, fatal ? fatalMessage(code) : warningMessage(code), value);
    // The codes are compared as plain numbers, and a warning can carry the same number as one of
    // these two. The test of fatal below is what keeps the disk full line off such a warning.
    const bool writeFailed = code == eventCode(FatalCode::NullPacketWrite) ||
                             code == eventCode(FatalCode::OutputWrite);
    if (fatal && writeFailed &&
        (lastError == ENOMEM || lastError == EFBIG || lastError == ENOSPC))
        text.appendText(kDiskFullLine);

    // The text is valid only until the next event in the process, so a sink that wants to keep it
    // has to copy it.
    muxHooks().event(mux ? mux->eventUserData : nullptr, fatal ? 1 : 0, code, text.finish());

    // This must stay the last step: the text of the value may belong to a caller's local string,
    // which the unwinding destroys.
    if (mux && fatal && mux->recovery)
        throw FatalEvent{code};
}

// Needs no user data and accepts a null text, for which only the heading appears.
void printEvent(void*, int fatal, int code, const char* text)
{
    std::printf("\nEvent %s #%i\n", fatal ? "Fatal" : "Warning", code);
    // fputs does not interpret percent signs, which file names in the text may contain.
    std::fputs(text ? text : "", stdout);
    // Flushed at once so that the event is visible even if the process ends abnormally soon after.
    std::fflush(stdout);
}
