// Run Mux: the checks before a run, the run itself on the window's thread
// with a progress dialog, and the summary in the message view.
#include "gui/mux_run.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTextEdit>

#include "gui/config_model.h"
#include "gui/common/dialogs.h"
#include "probe/identify.h"
#include "gui/common/qvl_input.h"
#include "gui/qvl_window.h"
#include "mux/file_layers.h"
#include "job/mux_create.h"
#include "mux/mux_context.h"

namespace {

QPointer<QTextEdit> gFallbackView;

}  // namespace

int muxProgressHook(void* userData, std::int64_t packetsWritten)
{
    auto* progress = static_cast<ProgressContext*>(userData);
    if (!progress || !progress->dialog)
        return 0;
    const std::uint64_t n = progress->calls++;
    if (n % kProgressEvery != 0)
        return 0;
    QApplication::processEvents();
    if (progress->dialog->wasCanceled())
        return 1;
    const std::int64_t expected = progress->expectedPackets > 0 ? progress->expectedPackets : 1;
    progress->dialog->setValue(static_cast<int>(
        std::min<std::int64_t>(packetsWritten * kProgressRange / expected, INT32_MAX)));
    return 0;
}

void muxEventSink(void* userData, int, int, const char* text)
{
    QTextEdit* view = userData ? static_cast<QTextEdit*>(userData) : gFallbackView.data();
    appendMessage(view, QString::fromLocal8Bit(text ? text : ""), true);
}

void installMuxHooks(QTextEdit* fallbackView)
{
    if (fallbackView)
        gFallbackView = fallbackView;
    setMuxHooks(muxProgressHook, nullptr, muxEventSink, nullptr);
}

std::int64_t streamDuration(const QString& path)
{
    const std::string name = QFile::encodeName(path).toStdString();
    noteFileSize(name);
    const int type = identifyFile(name, kIdentifyBlockSize);
    if (type < kIdentMpeg1Video || type > kIdentAc3Audio)
        return 0;
    return identificationInfo(kInfoDuration, 0, 0);
}

std::int64_t expectedPackets(std::int64_t seconds, long rate)
{
    const std::int64_t packets = seconds * static_cast<std::int64_t>(rate) / 8 / kPacketSize;
    return packets > 0 ? packets : kFallbackPackets;
}

QString runTimeLine(std::int64_t elapsedMs)
{
    return QStringLiteral("Run time: %1 seconds").arg((elapsedMs + 500) / 1000);
}

QString outputSizeLine(std::int64_t bytes)
{
    return QStringLiteral("Output file size: %1 bytes").arg(bytes);
}

QString durationLine(std::int64_t bytes, long rate)
{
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

bool QvlWindow::checkInputs()
{
    if (!config)
        return false;
    if (config->outputFiles.empty() || config->outputFiles.front().empty()) {
        QMessageBox::warning(this, QStringLiteral("Cannot Mux"),
                             QStringLiteral("Please specify the output file"));
        if (model)
            openParamDialog(model->rootNode());
        return false;
    }
    if (!config->program)
        return true;
    const ProgramParams& program = *config->program;
    const void* missing = nullptr;
    for (const auto& video : program.videos)
        if (!missing && video && (video->inputFiles.empty() || video->inputFiles.front().empty()))
            missing = video.get();
    for (const auto& audio : program.audios)
        if (!missing && audio && (audio->inputFiles.empty() || audio->inputFiles.front().empty()))
            missing = audio.get();
    if (!missing)
        return true;
    QMessageBox::warning(this, QStringLiteral("Cannot Mux"),
                         QStringLiteral("Please specify an input file"));
    if (model)
        openParamDialog(model->rootNode()->findRecord(missing));
    return false;
}

double QvlWindow::estimateDuration()
{
    if (!config)
        return 0;
    const TimeCode& duration = config->Duration;
    if (duration.set)
        return duration.hours * 3600.0 + duration.minutes * 60.0 + duration.seconds;
    if (!config->program)
        return 0;
    std::int64_t longest = 0;
    auto consider = [&longest](const ByteStringList& files) {
        if (files.empty())
            return;
        const std::int64_t one = streamDuration(fromByteString(files.front()));
        longest = std::max(longest, one * static_cast<std::int64_t>(files.size()));
    };
    for (const auto& video : config->program->videos)
        if (video)
            consider(video->inputFiles);
    for (const auto& audio : config->program->audios)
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
    if (first.find("%i") != ByteString::npos) {
        names << fromByteString(numberedName(first, 1));
        return names;
    }
    for (const ByteString& name : transport.outputFiles)
        if (!name.empty())
            names << fromByteString(name);
    return names;
}

}  // namespace

void QvlWindow::mux()
{
    messages->clear();
    if (!config)
        return;
    if (!applyPendingChanges(QStringLiteral("Parameters Changed")))
        return;
    if (!checkInputs())
        return;
    if (!verifyConfig(false))
        return;
    for (const QString& name : outputNames(*config))
        if (QFileInfo::exists(name) && !confirmOverwrite(name, this))
            return;

    const auto seconds = static_cast<std::int64_t>(estimateDuration());
    QElapsedTimer clock;
    clock.start();
    statusBar()->showMessage(QStringLiteral("Multiplexing streams..."));
    auto* dialog = new QProgressDialog(
        QStringLiteral("Multiplexing streams into ") + fromByteString(config->outputFiles.front()),
        QStringLiteral("Cancel"), 0, kProgressRange, this);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QStringLiteral("Multiplexing"));
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(420);
    dialog->show();

    ProgressContext progress;
    config->progressUserData = &progress;
    config->eventUserData = messages;
    // The engine refuses to write over the file this configuration came from.
    config->configFile = curFile.isEmpty() ? ByteString() : toByteString(curFile);
    installMuxHooks(messages);

    long rate = 0;
    std::unique_ptr<MuxContext> context = muxCreate(*config, &rate);
    if (!context) {
        statusBar()->showMessage(QStringLiteral("Mux Error"), 3000);
        warningBeep();
    } else {
        progress.dialog = dialog;
        progress.expectedPackets = expectedPackets(seconds, rate);
        progress.calls = 0;
        long result = 0;
        while (result == 0)
            result = muxRun(context.get());
        std::int64_t bytes = 0;
        muxStatistics(*context, &bytes, nullptr, nullptr);
        if (result < 0) {
            appendMessage(messages,
                          QStringLiteral("Multiplexer Error (aborted after %1 bytes)").arg(bytes),
                          true);
            statusBar()->showMessage(QStringLiteral("Mux Error"), 3000);
            warningBeep();
        } else if (dialog->wasCanceled()) {
            statusBar()->showMessage(QStringLiteral("Mux canceled"), 3000);
            appendMessage(messages, QStringLiteral("Mux canceled"), false);
        } else {
            statusBar()->showMessage(QStringLiteral("Mux finished"), 3000);
            appendMessage(messages, runTimeLine(clock.elapsed()), false);
            appendMessage(messages, outputSizeLine(bytes), false);
            appendMessage(messages, durationLine(bytes, rate), false);
            appendMessage(messages, bitrateLine(rate), false);
        }
        muxFree(std::move(context));
    }
    config->progressUserData = nullptr;
    delete dialog;
}
