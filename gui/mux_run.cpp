// Run Mux: the checks before a run, the run itself on the window's thread
// with a progress dialog, and the summary in the message view.
#include "gui/mux_run.h"

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QShortcut>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include "gui/common/config_copy.h"
#include "gui/common/dialogs.h"
#include "gui/common/file_names.h"
#include "gui/common/qvl_input.h"
#include "gui/config_model.h"
#include "gui/demux/identified_kind.h"
#include "gui/message_view.h"
#include "gui/qvl_window.h"
#include "job/mux_create.h"
#include "mux/event_codes.h"
#include "mux/file_layers.h"
#include "mux/mux_context.h"
#include "probe/identify.h"

namespace {

// Takes events that carry no user data. QPointer turns null when the widget is deleted and
// appendMessage ignores a null view, so a late event is dropped instead of reaching freed memory.
QPointer<QTextEdit> gFallbackView;

}  // namespace

// Called from inside the engine's run on the window's thread, so repainting and Cancel work only
// through the events handled here. Until mux() has set the dialog, after muxCreate, the answer is
// 0 and the engine goes on.
int muxProgressHook(void* userData, std::int64_t packetsWritten)
{
    auto* progress = static_cast<ProgressContext*>(userData);
    if (!progress || !progress->dialog)
        return 0;
    // The count is taken before it is raised, so calls 0, 16, 32 and so on do the work below and
    // the 15 between return at once.
    const std::uint64_t n = progress->calls++;
    if (n % kProgressEvery != 0)
        return 0;
    // Events come first, so that a waiting Cancel click is seen by the next test. A close request
    // handled here arrives at QvlWindow::closeEvent, which cancels this same dialog.
    QApplication::processEvents();
    if (progress->dialog->wasCanceled())
        return 1;
    const std::int64_t expected = progress->expectedPackets > 0 ? progress->expectedPackets : 1;
    // Scales to the dialog's range: 300,000 packets of 600,000 expected give 256 of 512. An
    // estimate that is too low lets the value pass 512; the cap only keeps it within int.
    progress->dialog->setValue(static_cast<int>(
        std::min<std::int64_t>(packetsWritten * kProgressRange / expected, INT32_MAX)));
    return 0;
}

bool isOpenFailure(int code)
{
    switch (code) {
    case eventCode(FatalCode::OutputOpen):
    case eventCode(FatalCode::DataStreamOpen):
    case eventCode(FatalCode::AudioOpen):
    case eventCode(FatalCode::VideoOpen):
    case eventCode(FatalCode::InputOpen):
    case eventCode(FatalCode::Smpte302mOpen):
        return true;
    default:
        return false;
    }
}

void muxEventSink(void* userData, int fatal, int code, const char* text)
{
    // The open that failed left its reason in errno; the event's text names
    // only the file, and the user needs to know why it did not open.
    const int reason = errno;
    // errno was copied first because the calls from here on may overwrite it. User data is the
    // view mux() put into the job.
    QTextEdit* view = userData ? static_cast<QTextEdit*>(userData) : gFallbackView.data();
    QString message = QString::fromLocal8Bit(text ? text : "");
    if (fatal && isOpenFailure(code) && reason != 0) {
        // Line ends go first, so that the reason lands right below the event's text and not after
        // a blank line.
        while (message.endsWith(QLatin1Char('\n')))
            message.chop(1);
        message += QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(reason));
    }
    appendMessage(view, message, fatal ? MessageKind::Error : MessageKind::Warning);
}

void installMuxHooks(QTextEdit* fallbackView)
{
    if (fallbackView)
        gFallbackView = fallbackView;
    setMuxHooks(muxProgressHook, nullptr, muxEventSink, nullptr);
}

std::int64_t streamDuration(const QString& path)
{
    const ByteString name = toByteString(path);
    noteFileSize(name);
    const int code = identifyFile(name, kIdentifyBlockSize);
    const IdentifiedKind kind = identifiedKind(code);
    // A format the window does not sort yet is still an elementary stream
    // whose play time the identification knows.
    const bool elementary = kind == IdentifiedKind::Video || kind == IdentifiedKind::Audio ||
                            (kind == IdentifiedKind::NotRecognised && code > 0);
    // identificationInfo takes no file name, so the question has to follow the identifyFile call
    // above with no other identification in between.
    return elementary ? identificationInfo(kInfoDuration, 0, 0) : 0;
}

std::int64_t expectedPackets(std::int64_t seconds, long rate)
{
    // Multiplying before dividing loses little: 60 s at 15,040,000 bit/s are 112,800,000 bytes, or
    // 600,000 packets of 188 bytes. The product is 64-bit even where long has 32.
    const std::int64_t packets = seconds * static_cast<std::int64_t>(rate) / 8 / kPacketSize;
    // Covers a duration of 0 or -1 and a rate of 0, so the result is positive and fit to divide
    // by.
    return packets > 0 ? packets : kFallbackPackets;
}

QString runTimeLine(std::int64_t elapsedMs)
{
    // Adding 500 rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
    return QStringLiteral("Run time: %1 seconds").arg((elapsedMs + 500) / 1000);
}

QString outputSizeLine(std::int64_t bytes)
{
    return QStringLiteral("Output file size: %1 bytes").arg(bytes);
}

QString durationLine(std::int64_t bytes, long rate)
{
    // Rounded to the nearest second; a rate of 0 gives 00:00:00 instead of a division by zero. For
    // 112,800,000 bytes at 15,040,000 bit/s d is 60, shown as 00:01:00.
    const long d =
        rate > 0 ? static_cast<long>(static_cast<double>(bytes) * 8.0 / static_cast<double>(rate) +
                                     0.5)
                 : 0;
    return QString::asprintf("Duration (hh:mm:ss): %02li:%02li:%02li", d / 3600, (d % 3600) / 60,
                             d % 60);
}

QString bitrateLine(long rate)
{
    return QStringLiteral("Output bitrate: %1 bps").arg(rate);
}

QString countsLine(int errors, int warnings)
{
    return QStringLiteral("%1 errors, %2 warnings").arg(errors).arg(warnings);
}

// False comes after a message and, with a model present, the parameter window of the entry
// concerned. Only the first name of each list is tested, and only for being empty.
bool MuxRun::checkInputs()
{
    if (!w.config)
        return false;
    if (w.config->outputFiles.empty() || w.config->outputFiles.front().empty()) {
        QMessageBox::warning(&w, QStringLiteral("Cannot Mux"),
                             QStringLiteral("Please specify the output file"));
        if (w.model)
            w.openParamDialog(w.model->rootNode());
        return false;
    }
    if (!w.config->program)
        return true;
    const ProgramParams& program = *w.config->program;
    // Holds the first record without an input file, videos before audios; the !missing tests keep
    // later ones from replacing it.
    const void* missing = nullptr;
    for (const auto& video : program.videos)
        if (!missing && video && (video->inputFiles.empty() || video->inputFiles.front().empty()))
            missing = video.get();
    for (const auto& audio : program.audios)
        if (!missing && audio && (audio->inputFiles.empty() || audio->inputFiles.front().empty()))
            missing = audio.get();
    if (!missing)
        return true;
    QMessageBox::warning(&w, QStringLiteral("Cannot Mux"),
                         QStringLiteral("Please specify an input file"));
    if (w.model)
        w.openParamDialog(w.model->rootNode()->findRecord(missing));
    return false;
}

// In mux() the result only scales the progress bar. A duration set in the configuration wins: 1 h
// 2 min 3 s gives 3723.
double MuxRun::estimateDuration()
{
    if (!w.config)
        return 0;
    const TimeCode& duration = w.config->Duration;
    if (duration.set)
        return duration.hours * 3600.0 + duration.minutes * 60.0 + duration.seconds;
    if (!w.config->program)
        return 0;
    std::int64_t longest = 0;
    // Identifies only the first file and takes the others to be as long: three files whose first
    // lasts 60 s count as 180 s. An unknown play time of -1 gives a negative product, which never
    // beats the starting 0.
    auto consider = [&longest](const ByteStringList& files) {
        if (files.empty())
            return;
        const std::int64_t one = streamDuration(fromByteString(files.front()));
        longest = std::max(longest, one * static_cast<std::int64_t>(files.size()));
    };
    for (const auto& video : w.config->program->videos)
        if (video)
            consider(video->inputFiles);
    for (const auto& audio : w.config->program->audios)
        if (audio)
            consider(audio->inputFiles);
    return static_cast<double>(longest);
}

namespace {

// Every output file the run may create: the listed names, or file 1 of a
// numbered series, which the run creates first.
QStringList outputNames(const TransportParams& transport)
{
    QStringList names;
    if (transport.outputFiles.empty())
        return names;
    const ByteString& first = transport.outputFiles.front();
    // A %i in the first name turns the whole list into one numbered series, so further names are
    // ignored and only file 1 is returned.
    if (first.find("%i") != ByteString::npos) {
        names << fromByteString(numberedName(first, 1));
        return names;
    }
    for (const ByteString& name : transport.outputFiles)
        if (!name.empty())
            names << fromByteString(name);
    return names;
}

// The output files a run wrote (those changed since it started), with their
// sizes: what a cancelled run leaves for the user to keep or delete.
QStringList writtenOutputs(const TransportParams& transport, const QDateTime& started)
{
    QStringList names = outputNames(transport);
    const ByteString& first = transport.outputFiles.empty() ? ByteString() : transport.outputFiles.front();
    // The series is followed upward from file 2 until a number is missing. Files left by an
    // earlier, longer run are picked up too; the time test below drops them.
    if (first.find("%i") != ByteString::npos)
        for (int n = 2; QFileInfo::exists(fromByteString(numberedName(first, n))); ++n)
            names << fromByteString(numberedName(first, n));
    QStringList written;
    for (const QString& name : names) {
        const QFileInfo info(name);
        // A second of slack: file times may be kept in whole seconds.
        if (info.exists() && info.lastModified() >= started.addSecs(-1))
            written << QStringLiteral("%1 (%2 bytes)").arg(name).arg(info.size());
    }
    return written;
}

// What Auto became in the run, so the user sees it without the document
// taking it over.
QStringList effectiveLines(const TransportParams& document, const TransportParams& run)
{
    QStringList lines;
    if (!document.program || !run.program)
        return lines;
    const auto line = [](const QString& name, const auto& stream) {
        return QStringLiteral("%1: stream_type 0x%2, stream_id 0x%3")
            .arg(name)
            .arg(stream.StreamType, 2, 16, QLatin1Char('0'))
            .arg(stream.PESid, 2, 16, QLatin1Char('0'));
    };
    int number = 0;
    for (std::size_t i = 0; i < run.program->videos.size(); ++i) {
        const auto& mine = document.program->videos[i];
        const auto& used = run.program->videos[i];
        // The comma operator counts a present stream whether or not it is printed: with fixed
        // values in the first video and Auto in the second, the one line reads Video2. A value
        // below 1 in the document means Auto.
        if (mine && used && (++number, mine->StreamType < 1 || mine->PESid < 1))
            lines << line(QStringLiteral("Video%1").arg(number), *used);
    }
    number = 0;
    for (std::size_t i = 0; i < run.program->audios.size(); ++i) {
        const auto& mine = document.program->audios[i];
        const auto& used = run.program->audios[i];
        if (mine && used && (++number, mine->StreamType < 1 || mine->PESid < 1))
            lines << line(QStringLiteral("Audio%1").arg(number), *used);
    }
    return lines;
}

}  // namespace

void MuxRun::mux()
{
    w.messages->clear();
    if (!w.config || w.runDialog)
        return;
    // Has to come before the checks and the copy below, which read the records; an edit still
    // waiting in an open window would be missing from the run.
    if (!w.applyPendingChanges(QStringLiteral("Parameters Changed")))
        return;
    if (!checkInputs())
        return;
    if (!w.verifyConfig(false))
        return;
    for (const QString& name : outputNames(*w.config))
        if (QFileInfo::exists(name) && !confirmOverwrite(name, &w))
            return;

    const auto seconds = static_cast<std::int64_t>(estimateDuration());
    QElapsedTimer clock;
    clock.start();
    // Taken before the engine opens its files, so that writtenOutputs can tell this run's files
    // from older ones by their times.
    const QDateTime started = QDateTime::currentDateTime();
    w.statusBar()->showMessage(QStringLiteral("Multiplexing streams..."));
    QProgressDialog dialog(
        QStringLiteral("Multiplexing streams into ") + fromByteString(w.config->outputFiles.front()),
        QStringLiteral("Cancel"), 0, kProgressRange, &w);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(QStringLiteral("Multiplexing"));
    // With auto close and auto reset on, reaching the end of the range would reset and hide the
    // dialog while the engine may still be writing.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.setMinimumWidth(420);
    // The window's own Quit cannot reach past the modal dialog; this one asks.
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("CTRL+Q")), &dialog);
    QObject::connect(quit, &QShortcut::activated, &w, &QWidget::close);
    dialog.show();
    // Tells closeEvent to cancel the run instead of closing, and stops a nested mux(). It points
    // to a local object, so it must be cleared before this function returns.
    w.runDialog = &dialog;

    // The engine writes the stream types and ids it chose back into the
    // records it runs on; the document keeps its Auto values.
    std::unique_ptr<TransportParams> job = copyConfig(*w.config);
    // The engine gets the address of this local object, so the context has to be freed before it
    // goes out of scope, as muxFree does below.
    ProgressContext progress;
    job->progressUserData = &progress;
    job->eventUserData = w.messages;
    // The engine refuses to write over the file this configuration came from.
    job->configFile = w.curFile.isEmpty() ? ByteString() : toByteString(w.curFile);
    installMuxHooks(w.messages);

    long rate = 0;
    std::unique_ptr<MuxContext> context = muxCreate(*job, &rate);
    if (!context) {
        w.statusBar()->showMessage(QStringLiteral("Mux Error"), 3000);
        warningBeep();
    } else {
        progress.dialog = &dialog;
        progress.expectedPackets = expectedPackets(seconds, rate);
        progress.calls = 0;
        long result = 0;
        // Zero means there is more to do and a negative value an error; any other value ends the
        // run, normally or by cancel.
        while (result == 0)
            result = muxRun(context.get());
        std::int64_t bytes = 0;
        int errors = 0;
        int warnings = 0;
        muxStatistics(*context, &bytes, &errors, &warnings);
        if (result < 0) {
            appendMessage(w.messages,
                          QStringLiteral("Multiplexer Error (aborted after %1 bytes)").arg(bytes),
                          MessageKind::Error);
            w.statusBar()->showMessage(QStringLiteral("Mux Error"), 3000);
            warningBeep();
        } else if (dialog.wasCanceled()) {
            w.statusBar()->showMessage(QStringLiteral("Mux canceled"), 3000);
            appendMessage(w.messages, QStringLiteral("Mux canceled"));
            for (const QString& written : writtenOutputs(*job, started))
                appendMessage(w.messages, QStringLiteral("Partial output kept: ") + written,
                              MessageKind::Warning);
        } else {
            w.statusBar()->showMessage(warnings > 0 ? QStringLiteral("Mux finished with %1 warnings")
                                                        .arg(warnings)
                                                  : QStringLiteral("Mux finished"),
                                     3000);
            appendMessage(w.messages, runTimeLine(clock.elapsed()));
            appendMessage(w.messages, outputSizeLine(bytes));
            appendMessage(w.messages, durationLine(bytes, rate));
            appendMessage(w.messages, bitrateLine(rate));
            for (const QString& line : effectiveLines(*w.config, *job))
                appendMessage(w.messages, line);
            appendMessage(w.messages, countsLine(errors, warnings),
                          errors + warnings > 0 ? MessageKind::Warning : MessageKind::Plain);
        }
        muxFree(std::move(context));
    }
    // Cleared before the deferred close below, or closeEvent would take the run for still active.
    w.runDialog = nullptr;
    if (w.closeAfterRun) {
        // A timer of 0 ms waits for the event loop, so mux() has returned and destroyed its dialog
        // by the time the window closes.
        w.closeAfterRun = false;
        // Asked during the run; the engine has returned, so now it may.
        QTimer::singleShot(0, &w, &QWidget::close);
    }
}
