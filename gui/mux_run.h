// Running the multiplexer from the window: the run itself, the hooks through
// which the engine reports progress and events, and the estimates behind
// the progress bar.
#pragma once
#include <cstdint>

#include <QString>

class QProgressDialog;
class QTextEdit;
class QvlWindow;

// Run Mux of the main window: the checks before a run and the run itself.
class MuxRun {
public:
    explicit MuxRun(QvlWindow& window) : w(window) {}

    bool checkInputs();
    double estimateDuration();
    void mux();

private:
    QvlWindow& w;
};

struct ProgressContext {
    QProgressDialog* dialog = nullptr;
    std::int64_t expectedPackets = 1;  // never 0
    // 64-bit: a run of days at a high rate makes more calls than 32 bits count.
    std::uint64_t calls = 0;
};

inline constexpr int kProgressRange = 512;
inline constexpr std::int64_t kFallbackPackets = 10638;
inline constexpr int kProgressEvery = 16;

// The engine calls this at every loop round; non-zero stops the run.
int muxProgressHook(void* userData, std::int64_t packetsWritten);
// Shows an engine event in red in the message view given as user data, or,
// for an event raised without a mux context, in the view of the last run.
void muxEventSink(void* userData, int fatal, int code, const char* text);
// Installs the two hooks; the engine keeps writing and reading files itself.
void installMuxHooks(QTextEdit* fallbackView = nullptr);

// The play time of a file that identifies as an elementary stream, in
// seconds; 0 for any other file, -1 when its play time is unknown.
std::int64_t streamDuration(const QString& path);
// The packets a run of that many seconds at rate bit/s writes; the fallback
// when the estimate is unknown or empty.
std::int64_t expectedPackets(std::int64_t seconds, long rate);

// The summary lines of a finished run.
QString runTimeLine(std::int64_t elapsedMs);
QString outputSizeLine(std::int64_t bytes);
QString durationLine(std::int64_t bytes, long rate);
QString bitrateLine(long rate);
// quarvel's last summary line: "N errors, N warnings".
QString countsLine(int errors, int warnings);
