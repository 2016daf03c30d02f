// Run Mux from the window: the bytes quarvel writes, a second run, Cancel
// during a long run, fatal events, the questions before a run, and the hooks
// and estimates behind the progress dialog.
#include <QProcess>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include "gui/common/file_names.h"
#include "gui/config_model.h"
#include "gui/forms/param_dialog.h"
#include "gui/message_view.h"
#include "gui/mux_run.h"
#include "gui/qvl_window.h"
#include "tests/support/gui_test_support.h"
#include "mux/events.h"
#include "mux/mux_context.h"

namespace {

// Gives an empty array when the file cannot be opened, so a missing output reads as no bytes.
// Callers that need a real file check for that: compareStreams turns an empty pair into a failure,
// and the H.264 test checks its expected bytes first.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because QVERIFY expands to a plain return. A failed open marks the test as failed
// but leaves just this helper; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The sample job with its input lists repeated, for a run that lasts.
QByteArray longJob(int copies)
{
    // File names are relative, so the job works in whichever folder holds its configuration and
    // the samples.
    QByteArray cfg = "Transport*\nFile = long.ts\nRate = 3750000\n\nProgram1*\nPMTPID = 0x1e0\n\n"
                     "Video1$\nPID = 0x1e1\n";
    // Numbered keys from 1 build an input list: two copies give File1 and File2, both naming
    // sample.m2v. The audio list below has the same length, so both streams last equally long.
    for (int i = 1; i <= copies; ++i)
        cfg += "File" + QByteArray::number(i) + " = sample.m2v\n";
    cfg += "\nAudio1$\nPID = 0x1e2\n";
    for (int i = 1; i <= copies; ++i)
        cfg += "File" + QByteArray::number(i) + " = sample.ac3\n";
    return cfg;
}

// Whether the transport streams are equal except bytes 57 to 63 of the null
// packets, which the window leaves blank where quarvel writes its version.
QString compareStreams(const QByteArray& window, const QByteArray& console)
{
    // Both sizes must match before the packets are walked, and the total must be whole 188-byte
    // packets; otherwise mid() at the end would give a short packet and the indexing of bytes 1
    // and 2 could run past it.
    if (window.size() != console.size() || window.size() % 188 != 0)
        return QStringLiteral("sizes %1 and %2").arg(window.size()).arg(console.size());
    // Counted so that the comparison proves something: with no null packet in the stream, the
    // blank version field would have gone unchecked.
    int nulls = 0;
    for (qsizetype at = 0; at < window.size(); at += 188) {
        const QByteArray a = window.mid(at, 188);
        const QByteArray b = console.mid(at, 188);
        // The PID is 13 bits: the low five of byte 1, then all of byte 2. Bytes 0x1F and 0xFF give
        // 0x1FFF, the null packet. The casts matter where char is signed, as 0xFF would otherwise
        // widen to -1 and spoil the OR.
        const int pid = ((static_cast<unsigned char>(a[1]) & 0x1F) << 8) |
                        static_cast<unsigned char>(a[2]);
        if (pid == 0x1FFF) {
            ++nulls;
            // Bytes 57 to 63 must be seven spaces on the window's side; what the console has there
            // is not looked at. The check after this one compares the rest, bytes 0 to 56 and 64
            // to 187.
            if (a.mid(57, 7) != QByteArray(7, ' '))
                return QStringLiteral("null packet at %1 carries a version").arg(at);
            if (a.left(57) != b.left(57) || a.mid(64) != b.mid(64))
                return QStringLiteral("null packet at %1 differs").arg(at);
        } else if (a != b) {
            return QStringLiteral("packet at %1 differs").arg(at);
        }
    }
    // An empty string means equal. Two empty streams pass the size check and skip the loop, and
    // end here as "no null packets" instead of passing.
    return nulls > 0 ? QString() : QStringLiteral("no null packets");
}

}  // namespace

// QtTest finds the private slots by name: initTestCase runs once, init and cleanup run around each
// test and each data row, and a slot ending in _data fills the rows for the test of the same name.
// Renaming one half of such a pair breaks the link without a compile error.
class MuxRunTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(settingsFolder.isValid()); }
    void init();
    // The eventSink test installs a text view from its own stack as the fallback. Installing the
    // hooks again without it, after failed tests too, keeps a later event from reaching a view
    // that is gone.
    void cleanup() { installMuxHooks(); }
    void sameBytesAsQuarvel();
    void anH264JobGivesQuarvelsBytes();
    void cancelDuringLongRun();
    void fatalEvents_data();
    void fatalEvents();
    void outputOpenReasons_data();
    void outputOpenReasons();
    void runWithWarnings();
    void messageColoursDoNotLeak();
    void closeDuringRun();
    void configurationFileIsNeverOverwritten();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void missingNames_data();
    void missingNames();
    void validationStopsTheRun();
    void progressHook();
    void eventSink();
    void estimates();

private:
    QString file(const QString& name) const { return work->filePath(name); }

    // One settings folder serves the whole run, while the work folder below is replaced for each
    // test, so outputs of one test cannot raise an overwrite question in the next.
    QTemporaryDir settingsFolder;
    std::unique_ptr<QTemporaryDir> work;
};

void MuxRunTest::init()
{
    isolateSettings(settingsFolder);
    // Assigning the new folder destroys the old QTemporaryDir, which removes its files.
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(copySampleJob(QStringLiteral(SAMPLES_DIR), work->path()));
}

void MuxRunTest::anH264JobGivesQuarvelsBytes()
{
    const QString h264 = QStringLiteral(TEST_DATA_DIR "/h264/avc_720p25_high_pyramid.h264");
    const QByteArray job = "Transport*\nFile = avc.ts\nRate = 3000000\n\nProgram1*\nPMTPID = 0x1e0\n\n"
                           "Video1$\nFile = " + h264.toUtf8() + "\nPID = 0x1e1\n\n"
                           "Audio1$\nFile = sample.ac3\nPID = 0x1e2\n";
    writeFile(file("avc.cfg"), job);
    QTemporaryDir console;
    // The console run gets its own copy of the samples. Both runs write an avc.ts, and in a shared
    // folder the second would find the first one's output. The job file is written to each folder
    // separately.
    QVERIFY(copySampleJob(work->path(), console.path()));
    writeFile(console.filePath("avc.cfg"), job);
    QProcess quarvel;
    quarvel.setWorkingDirectory(console.path());
    quarvel.start(QStringLiteral(QUARVEL_BIN), {QStringLiteral("avc.cfg")});
    // Waits at most 60 seconds. This comes before the exit code, which means nothing until the
    // process has finished.
    QVERIFY(quarvel.waitForFinished(60000));
    QCOMPARE(quarvel.exitCode(), 0);
    const QByteArray expected = readFile(console.filePath("avc.ts"));
    // Stops here if quarvel left no output, so a failure points at the console side and not at the
    // comparison.
    QVERIFY(!expected.isEmpty());

    QvlWindow w;
    // Stands ready before mux(), which does not return while a modal box is open. Boxes nobody
    // queued an answer for are collected in unexpected, so a surprise question fails the test.
    ModalAnswers answers;
    w.loadConfig(file("avc.cfg"));
    w.mux();
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    const QString difference = compareStreams(readFile(file("avc.ts")), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Shows that the engine recognised the stream as H.264: 0x1b is its stream_type, where the
    // MPEG-2 sample in the next test gives 0x02.
    QVERIFY(messageView(w)->toPlainText().contains("Video1: stream_type 0x1b, stream_id 0xe0"));
}

void MuxRunTest::sameBytesAsQuarvel()
{
    QTemporaryDir console;
    QVERIFY(copySampleJob(work->path(), console.path()));
    QProcess quarvel;
    quarvel.setWorkingDirectory(console.path());
    quarvel.start(QStringLiteral(QUARVEL_BIN), {QStringLiteral("sample.cfg")});
    QVERIFY(quarvel.waitForFinished(60000));
    QCOMPARE(quarvel.exitCode(), 0);
    const QByteArray expected = readFile(console.filePath("sample.ts"));

    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("sample.cfg"));
    w.mux();
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    // Kept for the second run at the end, which must produce exactly these bytes again, version
    // field included.
    const QByteArray first = readFile(file("sample.ts"));
    const QString difference = compareStreams(first, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Mux finished"));
    const QStringList lines = messageView(w)->toPlainText().split('\n');
    // Seven lines exactly: the run time, whose number depends on the machine and is matched by
    // pattern, and the six fixed ones compared below. For those, 1154132 bytes * 8 / 3750000 bps
    // is 2.46 seconds, shown as 00:00:02.
    QCOMPARE(lines.size(), 7);
    QVERIFY(QRegularExpression("^Run time: \\d+ seconds$").match(lines[0]).hasMatch());
    QCOMPARE(lines.mid(1), (QStringList{"Output file size: 1154132 bytes",
                                        "Duration (hh:mm:ss): 00:00:02",
                                        "Output bitrate: 3750000 bps",
                                        "Video1: stream_type 0x02, stream_id 0xe0",
                                        "Audio1: stream_type 0x81, stream_id 0xbd",
                                        "0 errors, 0 warnings"}));
    // The engine chose those on a copy: the document keeps Auto, and a save
    // after the run writes none of them.
    const VideoParams& video = *w.configuration()->program->videos[0];
    const AudioParams& audio = *w.configuration()->program->audios[0];
    QCOMPARE(video.StreamType, 0);
    QCOMPARE(video.PESid, 0);
    QCOMPARE(audio.StreamType, 0);
    QCOMPARE(audio.PESid, 0);
    QCOMPARE(w.configuration()->program->effectivePcrPid, 0);
    QVERIFY(!configModified());
    QVERIFY(w.saveConfig(file("after.cfg")));
    const QByteArray saved = readFile(file("after.cfg"));
    QVERIFY2(!saved.contains("StreamType") && !saved.contains("PESid"), saved.constData());
    // The progress dialog must be gone after a run, as the tests that cancel or close look it up
    // among the window's children to tell that a run is going on.
    QVERIFY(w.findChildren<QProgressDialog*>().isEmpty());

    // Again in the same process: the output now exists and is asked about.
    answers.click(QStringLiteral("Overwrite?"));
    // Nothing is reloaded between the runs, so this also shows that the first one left the
    // document and the hooks fit for another.
    w.mux();
    QVERIFY(answers.done());
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(answers.seen.value(0),
             QStringLiteral("Overwrite File?: A file named \"sample.ts\" already exists. Are you "
                            "sure you want to overwrite it?"));
    QCOMPARE(readFile(file("sample.ts")), first);
    // The modified flag is set through a free function, not through the window, so it is put back
    // before this test ends.
    setConfigModified(false);
}

void MuxRunTest::cancelDuringLongRun()
{
    writeFile(file("long.cfg"), longJob(12));
    QvlWindow w;
    w.show();
    ModalAnswers answers;
    w.loadConfig(file("long.cfg"));
    // A zero-interval timer fires once in every pass of the event loop, and
    // during the run only the progress hook runs one (every few of its
    // calls): the ticks count the run's progress, whatever the machine's speed.
    int ticks = 0;
    // Stays -1 unless the timer's fifth tick gets as far as the cancel, which the check after the
    // run relies on.
    int valueAtCancel = -1;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, &w, [&] {
        auto* dialog = w.findChild<QProgressDialog*>();
        // Passes of the event loop outside the run find no dialog and are not counted.
        if (!dialog)
            return;
        // Equality makes this happen once. A QCOMPARE that fails in here returns from the lambda
        // before the cancel, and as ticks has passed 5 the run then goes on to its end.
        if (++ticks == 5) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Multiplexing"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Multiplexing streams into long.ts"));
            QVERIFY(dialog->isVisible());
            // Read before cancel(), which resets the dialog and its value.
            valueAtCancel = dialog->value();
            dialog->cancel();
        }
    });
    ticker.start();
    w.mux();
    ticker.stop();
    QVERIFY(answers.unexpected.isEmpty());
    QVERIFY(ticks >= 5);
    QVERIFY(valueAtCancel >= 0);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Mux canceled"));
    // Stopped early: twelve copies make about 13.8 MB.
    const qint64 written = QFileInfo(file("long.ts")).size();
    // The limit is half of a full run, 12 * 1154132 / 2 = 6924792 bytes. It leaves slow and fast
    // machines much room and still tells a stopped run from a complete one.
    QVERIFY2(written < 12 * 1154132 / 2, qPrintable(QString::number(written)));
    // The partial output is kept and named, with its size.
    QCOMPARE(messageView(w)->toPlainText(),
             QStringLiteral("Mux canceled\nPartial output kept: long.ts (%1 bytes)").arg(written));
    setConfigModified(false);
}

void MuxRunTest::fatalEvents_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("lastLine");  // regular expression
    // The output does not exist yet, so no question comes first, and the last line is the system's
    // reason for the input that could not be opened.
    QTest::newRow("missing input (creation)")
        << QByteArray("Transport*\nFile = out.ts\n\nProgram1*\n\nVideo1$\nFile = nothing.m2v\n")
        << QStringList{} << "^No such file or directory$";
    // The device exists, so the overwrite question is asked first. Writes to it fail with "no
    // space left", so the error comes in the middle of the run and the line carries a byte count,
    // matched by pattern.
    QTest::newRow("disk full (run)")
        << QByteArray("Transport*\nFile = /dev/full\nRate = 3750000\n\nProgram1*\n\nVideo1$\n"
                      "File = sample.m2v\n")
        << QStringList{"Overwrite?"} << "^Multiplexer Error \\(aborted after \\d+ bytes\\)$";
}

void MuxRunTest::fatalEvents()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, answers);
    QFETCH(QString, lastLine);
    // Skips this row alone; the missing input row does not need the device.
    if (config.contains("/dev/full") && !fullDeviceWorks())
        QSKIP("/dev/full is not the full device here");
    writeFile(file("job.cfg"), config);
    QvlWindow w;
    ModalAnswers boxes;
    for (const QString& a : answers)
        boxes.click(a);
    w.loadConfig(file("job.cfg"));
    w.mux();
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join('\n')));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Mux Error"));
    const QString text = messageView(w)->toPlainText();
    QVERIFY2(text.contains("Fatal Error"), qPrintable(text));
    QVERIFY2(QRegularExpression(lastLine).match(text.split('\n').last()).hasMatch(),
             qPrintable(text));
    // The red of fatal messages, as the view's HTML spells it. runWithWarnings checks that the
    // same code is absent there.
    QVERIFY(messageView(w)->toHtml().contains("#ff0000"));
    // This line belongs to the summary of a finished run, which must not follow a fatal error.
    QVERIFY(!text.contains("Output bitrate"));
}

// An output that cannot be opened: the message says the system's reason.
void MuxRunTest::outputOpenReasons_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such folder") << "no/such/folder/out.ts" << "No such file or directory";
    QTest::newRow("read-only folder") << "ro/out.ts" << "Permission denied";
    QTest::newRow("a folder") << "ro" << "Is a directory";
}

void MuxRunTest::outputOpenReasons()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    // The folder serves two rows: as a place without write permission, and as an output name that
    // is itself a folder. It is made for the first row too, where it does no harm.
    QDir(work->path()).mkdir("ro");
    QFile::setPermissions(file("ro"), QFile::ReadOwner | QFile::ExeOwner);
    writeFile(file("job.cfg"), "Transport*\nFile = " + output.toUtf8() +
                                   "\nRate = 3750000\n\nProgram1*\n\nVideo1$\nFile = sample.m2v\n");
    QvlWindow w;
    ModalAnswers answers;
    // Of the three names just "ro" exists, so that row alone gets the question. Queuing an answer
    // for the others would leave it unused.
    if (QFileInfo::exists(file(output)))
        answers.click(QStringLiteral("Overwrite?"));
    QVERIFY(w.loadConfig(file("job.cfg")));
    {
        // The guard's scope covers the run and nothing more. Its check comes first because a user
        // whose rights override file permissions, such as root, could write to the folder and
        // would not get "Permission denied".
        FilePermissionsHold permissions;
        QVERIFY(permissions.holds());
        w.mux();
    }
    // Write permission comes back before the checks below, since each of them leaves the test when
    // it fails.
    QFile::setPermissions(file("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    const QString text = messageView(w)->toPlainText();
    QVERIFY2(text.contains("Output file open error.  Filename = " + output + ".\n" + reason), qPrintable(text));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Mux Error"));
}

// A run with warnings ends with quarvel's counts and says so in the status
// bar; its warnings have their own colour, not the fatal red.
void MuxRunTest::runWithWarnings()
{
    // A program without streams runs for its Duration of one second and gives exactly one warning.
    // With no input to end the run, the job has to state its length.
    writeFile(file("job.cfg"), "Transport*\nFile = out.ts\nRate = 1000000\nDuration = 0:0:1:0\n\n"
                               "Program1*\nPCRPID = 0x1fff\n");
    QvlWindow w;
    ModalAnswers answers;
    QVERIFY(w.loadConfig(file("job.cfg")));
    w.mux();
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    const QString text = messageView(w)->toPlainText();
    QVERIFY2(text.contains("No elementary streams seen"), qPrintable(text));
    QVERIFY2(text.endsWith("\n0 errors, 1 warnings"), qPrintable(text));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Mux finished with 1 warnings"));
    // Looks at the HTML because plain text carries no colours. A warning painted red would pass
    // every check above.
    const QString html = messageView(w)->toHtml();
    QVERIFY(html.contains("#a05000"));
    QVERIFY(!html.contains("#ff0000"));
}

// The view's cursor standing in red text does not colour what comes next.
void MuxRunTest::messageColoursDoNotLeak()
{
    QTextEdit view;
    appendMessage(&view, QStringLiteral("fatal"), MessageKind::Error);
    // Puts the view's own cursor at the end of the red text. Text inserted at such a cursor takes
    // over its character format, which is the leak this test provokes.
    QTextCursor inRed(view.document());
    inRed.movePosition(QTextCursor::End);
    view.setTextCursor(inRed);
    appendMessage(&view, QStringLiteral("plain"));
    appendMessage(&view, QStringLiteral("warned"), MessageKind::Warning);
    appendMessage(&view, QStringLiteral("plain again"));
    QTextBlock block = view.document()->begin();
    // Takes the colour of a block's first fragment, so the block must hold text.
    const auto colour = [](const QTextBlock& b) {
        return b.begin().fragment().charFormat().foreground().color();
    };
    QCOMPARE(block.text(), QStringLiteral("fatal"));
    QCOMPARE(colour(block), QColor(Qt::red));
    block = block.next();
    QCOMPARE(block.text(), QStringLiteral("plain"));
    // Asks whether a colour is set at all. An unset foreground reads as black, so comparing
    // colours could not tell plain text from text forced to black, which would be unreadable in a
    // dark theme.
    QVERIFY(!block.begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
    block = block.next();
    QCOMPARE(colour(block), messageColour(MessageKind::Warning));
    QVERIFY(messageColour(MessageKind::Warning) != QColor(Qt::red));
    block = block.next();
    QCOMPARE(block.text(), QStringLiteral("plain again"));
    QVERIFY(!block.begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
}

// Closing the window during a run asks; on yes the run is cancelled, the
// engine returns, and then the window closes.
void MuxRunTest::closeDuringRun()
{
    writeFile(file("long.cfg"), longJob(12));
    QvlWindow w;
    w.show();
    ModalAnswers answers;
    QVERIFY(w.loadConfig(file("long.cfg")));
    answers.click(QStringLiteral("&Yes"));
    int ticks = 0;
    bool inRun = false;
    QTimer ticker;
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, &w, [&] {
        // Every tick counts here, with or without a dialog. close() opens the question and its
        // event loop lets the timer go on, but ticks is then past 5, so the window is not closed
        // twice. If no dialog is there on the fifth tick, inRun stays false and the test fails.
        if (++ticks == 5 && w.findChild<QProgressDialog*>()) {
            inRun = true;
            w.close();
        }
    });
    ticker.start();
    w.mux();
    ticker.stop();
    QVERIFY(inRun);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QCOMPARE(answers.seen.value(0), QStringLiteral("LOMBRIX Quit: A mux is running.\nCancel it and quit?"));
    QVERIFY(messageView(w)->toPlainText().startsWith("Mux canceled"));
    // Still open while the engine ran; it closes once the run has returned.
    QVERIFY(w.isVisible());
    // The close waits in the event queue until mux() has returned; this pass carries it out.
    // Closing earlier would take the window away under the running engine.
    QCoreApplication::processEvents();
    QVERIFY(!w.isVisible());
}

void MuxRunTest::configurationFileIsNeverOverwritten()
{
    // The job names its own configuration file as output.
    const QByteArray config = "Transport*\nFile = job.cfg\nRate = 3750000\n\nProgram1*\n\n"
                              "Video1$\nFile = sample.m2v\n";
    writeFile(file("job.cfg"), config);
    QvlWindow w;
    ModalAnswers answers;
    // Even a user who agrees to overwrite must be refused: the file exists, so the question comes,
    // and the engine stops afterwards with its own fatal event.
    answers.click(QStringLiteral("Overwrite?"));
    w.loadConfig(file("job.cfg"));
    w.mux();
    QVERIFY(answers.unexpected.isEmpty());
    QVERIFY(answers.done());
    QCOMPARE(readFile(file("job.cfg")), config);
    const QString text = messageView(w)->toPlainText();
    // Built from the engine's message table, so the test follows a change of wording. The
    // placeholder gets the file name, and trimmed() drops a line end the view does not show.
    const QString refusal =
        QString::fromLatin1(fatalMessage(kFatalOutputIsInput)).replace("%s", "job.cfg").trimmed();
    QVERIFY2(text.contains(refusal), qPrintable(text));
    QVERIFY(messageView(w)->toHtml().contains("#ff0000"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Mux Error"));
}

void MuxRunTest::overwriteQuestion_data()
{
    QTest::addColumn<QByteArray>("outputs");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("asked");
    // The first name, a.ts, is free and the second is taken, so a check that looked at the first
    // output alone would miss it.
    QTest::newRow("second of a list") << QByteArray("File1 = a.ts\nFile2 = b.ts\nFileSize = 600000\n")
                                      << QStringList{"b.ts"} << "b.ts";
    // The pattern has to be expanded before the check: no file is called part%i.ts, but part1.ts
    // exists.
    QTest::newRow("numbered series") << QByteArray("File = part%i.ts\nFileSize = 600000\n")
                                     << QStringList{"part1.ts"} << "part1.ts";
}

void MuxRunTest::overwriteQuestion()
{
    QFETCH(QByteArray, outputs);
    QFETCH(QStringList, existing);
    QFETCH(QString, asked);
    writeFile(file("job.cfg"), "Transport*\n" + outputs +
                                   "Rate = 3750000\n\nProgram1*\n\nVideo1$\nFile = sample.m2v\n");
    for (const QString& name : existing)
        writeFile(file(name), "keep");
    QvlWindow w;
    ModalAnswers answers;
    answers.click(QStringLiteral("Cancel"));
    w.loadConfig(file("job.cfg"));
    w.mux();
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(answers.seen.value(0),
             QStringLiteral("Overwrite File?: A file named \"%1\" already exists. Are you sure you "
                            "want to overwrite it?")
                 .arg(asked));
    // Cancel must leave everything as it was: the old file keeps its bytes, the free output a.ts
    // is not created, and the view stays empty.
    for (const QString& name : existing)
        QCOMPARE(readFile(file(name)), QByteArray("keep"));
    QVERIFY(!QFile::exists(file("a.ts")));
    QVERIFY(messageView(w)->toPlainText().isEmpty());
}

void MuxRunTest::missingNames_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("no output") << "output" << "Please specify the output file"
                               << "Transport Parameters";
    QTest::newRow("empty output name") << "empty output" << "Please specify the output file"
                                       << "Transport Parameters";
    QTest::newRow("no audio input") << "audio" << "Please specify an input file"
                                    << "Audio1 Parameters";
}

void MuxRunTest::missingNames()
{
    QFETCH(QString, missing);
    QFETCH(QString, text);
    QFETCH(QString, dialog);
    QvlWindow w;
    ModalAnswers answers;
    // Set before newConfig(), which the test relies on for a program with a video and an audio
    // entry.
    appPrefs().defaultSpec = 2;
    w.newConfig();
    TransportParams& t = *w.configuration();
    // Tells two kinds of missing output apart, an empty list and a list holding one empty name;
    // both must be refused. The "audio" row gets a real name here and so reaches the check of the
    // inputs.
    t.outputFiles = missing == "output" ? ByteStringList{}
                    : missing == "empty output" ? ByteStringList{""}
                                                : ByteStringList{toByteString(file("out.ts"))};
    // The video gets its input in every row and the audio none. In the two output rows both the
    // output and the audio file are missing, yet one question and one dialog are expected: the
    // output is checked first and the rest is not reported.
    t.program->videos[0]->inputFiles = {toByteString(file("sample.m2v"))};
    // Old text, there to be cleared by the refused run.
    messageView(w)->setPlainText("old");
    answers.click(QStringLiteral("OK"));
    w.mux();
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QCOMPARE(answers.seen.value(0), "Cannot Mux: " + text);
    QCOMPARE(w.paramDialogs().size(), std::size_t{1});
    QCOMPARE(w.paramDialogs().front()->windowTitle(), dialog);
    // The view is cleared at the start of every Run Mux, a refused one too.
    QVERIFY(messageView(w)->toPlainText().isEmpty());
    QVERIFY(!QFile::exists(file("out.ts")));
    setConfigModified(false);
}

void MuxRunTest::validationStopsTheRun()
{
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("sample.cfg"));
    // Set directly in the document, past the dialogs, so that the check made by the run itself has
    // to catch it. PIDs below 0x10 are reserved in a transport stream.
    w.configuration()->program->videos[0]->PID = 5;
    w.mux();
    QVERIFY(answers.unexpected.isEmpty());
    QVERIFY2(messageView(w)->toPlainText().contains("Video PID was 5"),
             qPrintable(messageView(w)->toPlainText()));
    // The refusal comes before the output is opened, so not even an empty file is left.
    QVERIFY(!QFile::exists(file("sample.ts")));
}

void MuxRunTest::progressHook()
{
    QProgressDialog dialog(QStringLiteral("x"), QStringLiteral("Cancel"), 0, kProgressRange);
    // Without these two a dialog that reaches its maximum would reset or hide itself, and the
    // values read below would not be the hook's.
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    // The fields are the dialog, the expected total and the count of calls. A position of 500 out
    // of 1000 gives half the range, 256, so the range is 512.
    ProgressContext progress{&dialog, 1000, 0};
    QCOMPARE(muxProgressHook(&progress, 500), 0);  // the first call acts
    QCOMPARE(dialog.value(), 256);
    // Calls 1 to 15 are skipped: the value stays at 256 although the position is now 1000. The
    // count starts at 0, so calls 0, 16, 32 and so on are the ones that touch the dialog.
    for (int i = 1; i < 16; ++i)
        QCOMPARE(muxProgressHook(&progress, 1000), 0);
    QCOMPARE(dialog.value(), 256);
    dialog.cancel();
    // Returning 1 asks the engine to stop. A cancel is noticed at the next call that acts, up to
    // 16 calls later.
    QCOMPARE(muxProgressHook(&progress, 1000), 1);  // call 16 acts again
    QCOMPARE(progress.calls, std::uint64_t{17});
    // Past four billion calls the count goes on; 32 bits would wrap here.
    QProgressDialog fresh(QStringLiteral("x"), QStringLiteral("Cancel"), 0, kProgressRange);
    fresh.setAutoReset(false);
    // 2^32 is a multiple of 16, so this call acts, and 250 of 1000 gives 128. A 32-bit counter
    // would act as well, starting from 0; the check of the final count is what tells them apart.
    ProgressContext late{&fresh, 1000, std::uint64_t{1} << 32};
    QCOMPARE(muxProgressHook(&late, 250), 0);
    QCOMPARE(fresh.value(), 128);
    QCOMPARE(late.calls, (std::uint64_t{1} << 32) + 1);
    // Without a context there is nothing to update, and the run goes on.
    QCOMPARE(muxProgressHook(nullptr, 1), 0);
}

void MuxRunTest::eventSink()
{
    QTextEdit view;
    QTextEdit fallback;
    installMuxHooks(&fallback);
    // The name holds characters that mean something in HTML. They must appear as typed, so the
    // message has to go in as text. Its line end must not leave an empty last line.
    muxEventSink(&view, 1, 3, "Error writing to <out&1.ts>\n");
    QCOMPARE(view.toPlainText(), QStringLiteral("Error writing to <out&1.ts>"));
    QVERIFY(view.toHtml().contains("#ff0000"));
    // An event raised without a mux context carries no user data.
    muxEventSink(nullptr, 0, 7, "no context\nsecond line\n");
    QCOMPARE(fallback.toPlainText(), QStringLiteral("no context\nsecond line"));
    // The same route taken from the engine's side: a null context makes the event land in the
    // fallback view installed above.
    reportEvent(nullptr, Severity::Warning, 7, kNoPid);
    QVERIFY(fallback.toPlainText().contains("Warning"));
}

void MuxRunTest::estimates()
{
    // Without a known duration, zero or negative, a fixed packet count stands in, so the progress
    // has a total to divide by.
    QCOMPARE(expectedPackets(0, 3750000), kFallbackPackets);
    QCOMPARE(expectedPackets(-1, 3750000), kFallbackPackets);
    // 10 s * 3750000 bps / 8 / 188 bytes is 24933.5 packets, rounded down.
    QCOMPARE(expectedPackets(10, 3750000), std::int64_t{24933});
    QCOMPARE(durationLine(4687500, 3750000), QStringLiteral("Duration (hh:mm:ss): 00:00:10"));
    // The bytes of 25 hours and 61 seconds. Hours run on past 24 instead of wrapping into days.
    // The LL keeps the product of 3600 and 3750000, 13.5 billion, from overflowing a 32-bit int.
    QCOMPARE(durationLine(3600LL * 3750000 / 8 * 25 + 61 * 3750000 / 8, 3750000),
             QStringLiteral("Duration (hh:mm:ss): 25:01:01"));
    // Milliseconds round to the nearest second: 1499 gives 1 and 1500 gives 2.
    QCOMPARE(runTimeLine(1499), QStringLiteral("Run time: 1 seconds"));
    QCOMPARE(runTimeLine(1500), QStringLiteral("Run time: 2 seconds"));
    // A file that is no media stream counts as length 0, which estimates treat as unknown.
    QCOMPARE(streamDuration(file("sample.cfg")), std::int64_t{0});
    const std::int64_t video = streamDuration(file("sample.m2v"));
    QVERIFY(video > 0);

    writeFile(file("job.cfg"), "Transport*\nFile = out.ts\n\nProgram1*\n\nVideo1$\n"
                               "File1 = sample.m2v\nFile2 = sample.m2v\nFile3 = sample.m2v\n"
                               "\nAudio1$\nFile = sample.ac3\n");
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("job.cfg"));
    // The inputs of one stream follow each other, so their lengths add up. The single audio file
    // runs beside them and does not add to the total.
    QCOMPARE(w.estimateDuration(), static_cast<double>(3 * video));
    // A Duration in the job replaces the estimate from the files: 1 h 2 min 3 s is 3600 + 120 + 3
    // = 3723 seconds, and the last field, 24, adds nothing.
    w.configuration()->Duration = TimeCode{1, 0, 1, 2, 3, 24};
    QCOMPARE(w.estimateDuration(), 3723.0);
    QVERIFY(answers.unexpected.isEmpty());
}

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included here,
// after the class; without it the test does not link.
QTEST_MAIN(MuxRunTest)
#include "mux_run_test.moc"
