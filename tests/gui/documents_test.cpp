// Configuration documents: saving with the heading and reading back, the
// overwrite question, saves that fail, reading files with errors, names
// outside ASCII, and the recent-file list.
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

#include "config/config_reader.h"
#include "config/config_writer.h"
#include "gui/config_model.h"
#include "gui/documents.h"
#include "gui/qvl_window.h"
#include "gui/ts_tree.h"
#include "tests/support/gui_test_support.h"

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a check against
// this result only proves something when the expected text is not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY returns from the function it stands in, so a failed open ends this helper and marks the
// test failed, but the caller runs on. The bytes are flushed and the file closed when f goes out
// of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The configuration as the writer prints it, to compare records.
QByteArray body(const TransportParams& transport)
{
    char* buffer = nullptr;
    std::size_t length = 0;
    // The stream stores its buffer address and length in these two variables, and they can only be
    // relied on after a flush or close. That is why fclose() comes before the QByteArray is built.
    std::FILE* memory = open_memstream(&buffer, &length);
    writeConfig(transport, memory);
    std::fclose(memory);
    // The length is passed explicitly and the bytes are copied, so the stream's buffer, which
    // belongs to the caller, can be freed before returning.
    QByteArray text(buffer, static_cast<qsizetype>(length));
    std::free(buffer);
    return text;
}

}  // namespace

// Qt Test calls initTestCase() once, then init() before each test function and before each row of
// a data-driven one, so every run starts in a new folder with its own copy of the sample job. Most
// tests drive a real QvlWindow and compare files, title, recent list and messages with what they
// expect. The modified flag is reached through free functions and not through a window, so tests
// that set it clear it again at their end. The process's current folder is shared in the same way.
class DocumentsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(settingsFolder.isValid()); }
    void init();
    void saveWritesHeadingAndReadsBack();
    void saveAsOverExistingFile();
    void saveFailures_data();
    void saveFailures();
    void writerRefusalKeepsEverything();
    void saveKeepsPermissionsAndLinks();
    void saveAsRewritesRelativeNames();
    void incompleteJobOpensAgain();
    void messagesReadAsQuarvelPrintsThem();
    void failedOpens_data();
    void failedOpens();
    void readerRefusalLeavesNoConfiguration();
    void readerErrors_data();
    void readerErrors();
    void loadRepairsAndReports();
    void unopenableFileKeepsConfiguration();
    void namesOutsideAscii();
    void recentList();
    void recentEntryDoesNotMove();

private:
    // Builds an absolute path inside this run's folder and creates nothing. The name may contain
    // subfolders, but they must be made separately.
    QString file(const QString& name) const { return work->filePath(name); }

    // One settings folder serves the whole test object, while the job folder below is replaced for
    // every run.
    QTemporaryDir settingsFolder;
    std::unique_ptr<QTemporaryDir> work;
};

void DocumentsTest::init()
{
    isolateSettings(settingsFolder);
    // The assignment creates the new folder first and then destroys the old object, which deletes
    // the previous run's folder with everything in it. Paths kept from an earlier run are
    // therefore dead.
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(copySampleJob(QStringLiteral(SAMPLES_DIR), work->path()));
}

void DocumentsTest::saveWritesHeadingAndReadsBack()
{
    QvlWindow w;
    // A modal dialog blocks the call that opens it, so each reply has to be queued here before
    // that call. The queue order must match the order in which the boxes appear.
    ModalAnswers answers;
    // The preference has to be set before newConfig() reads it. The lines below index the first
    // video and the first audio without a check, so the new configuration must come with both.
    appPrefs().defaultSpec = 2;
    w.newConfig();
    w.configuration()->outputFiles = {"out.ts"};
    w.configuration()->program->videos[0]->inputFiles = {"v.m2v", "w.m2v"};
    w.configuration()->program->audios[0]->inputFiles = {"a.ac3"};
    w.configuration()->comments = "a comment\n";
    // Save on a new configuration asks for a name.
    answers.chooseFile(file("saved.cfg"));
    QVERIFY(w.save());
    QVERIFY(answers.unexpected.isEmpty());
    const QByteArray text = readFile(file("saved.cfg"));
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines[0], QByteArray("# Veltrana Systems LOMBRIX V4.0.1 Configuration File"));
    QVERIFY(lines[1].startsWith("# Creation Date: "));
    // The prefix "# Creation Date: " is 17 characters long, so mid(17) leaves just the date, which
    // must parse in Qt's text format.
    QVERIFY(QDateTime::fromString(QString::fromLatin1(lines[1].mid(17)), Qt::TextDate).isValid());
    QCOMPARE(lines[2], QByteArray());
    const QByteArray expectedBody = body(*w.configuration());
    // The 3 stands for three line breaks: one after each heading line and one for the blank line.
    // With heading lines of 10 and 20 characters the body would start at offset 33.
    QCOMPARE(text.mid(lines[0].size() + lines[1].size() + 3), expectedBody);
    auto back = readConfigText(text.toStdString(), nullptr, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(back);
    // Printing both configurations and comparing the text avoids a comparison field by field. It
    // covers what the writer prints and no more: a field it left out would be absent on both
    // sides.
    QCOMPARE(body(*back), expectedBody);
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("saved.cfg"));
    QCOMPARE(w.currentFile(), file("saved.cfg"));
    QCOMPARE(w.statusBar()->currentMessage(), "Saved " + file("saved.cfg"));
    QCOMPARE(w.recentList(), QStringList{file("saved.cfg")});
    QVERIFY(!configModified());
    // Saving also makes the saved file's folder the current one, which is what relative names in
    // the job are resolved against.
    QCOMPARE(QDir::currentPath(), work->path());
    // Save again goes to the same file without asking for a name.
    w.configuration()->Rate = 5000000;
    answers.click(QStringLiteral("Overwrite?"));
    QVERIFY(w.save());
    // Only the overwrite reply was queued, so a request for a file name would have had no answer
    // waiting for it.
    QVERIFY(answers.done());
    QVERIFY(readFile(file("saved.cfg")).contains("Rate = 5000000"));
}

void DocumentsTest::saveAsOverExistingFile()
{
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("sample.cfg"));
    const QByteArray original = readFile(file("sample.cfg"));
    writeFile(file("other.cfg"), "keep");
    // The flag is set by hand so that the check below can tell a cancelled save from a completed
    // one, which would clear it.
    setConfigModified(true);
    answers.chooseFile(file("other.cfg"));
    answers.click(QStringLiteral("Cancel"));
    QVERIFY(!w.saveAs());
    QVERIFY(answers.unexpected.isEmpty());
    // Entry 0 is the file dialog and entry 1 the question that follows it. value() gives an empty
    // string when the entry is absent, so a missing question fails the comparison and does not
    // crash the test.
    QCOMPARE(answers.seen.value(1),
             "Overwrite File?: A file named \"" + file("other.cfg") +
                 "\" already exists. Are you sure you want to overwrite it?");
    QCOMPARE(readFile(file("other.cfg")), QByteArray("keep"));
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("sample.cfg"));
    QVERIFY(configModified());
    // Empty on two counts: loadConfig() by itself does not enter sample.cfg, and the cancelled
    // save did not enter other.cfg.
    QVERIFY(w.recentList().isEmpty());
    QCOMPARE(readFile(file("sample.cfg")), original);
    setConfigModified(false);
}

void DocumentsTest::saveFailures_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("old");  // what the file held before; "" for no file
    // This device can be opened, but writes to it fail for lack of space, so the error comes after
    // the open has succeeded.
    QTest::newRow("full device") << "/dev/full" << "";
    // Qt Test calls the data function before init() makes the folder for the row, so the path is
    // not known yet. %1 marks its place and the test fills it in.
    QTest::newRow("missing folder") << "%1/no/such/folder/x.cfg" << "";
    QTest::newRow("read-only file") << "%1/ro/x.cfg" << "old";
    QTest::newRow("read-only folder") << "%1/ro/new.cfg" << "";
    // A save that writes a new file and renames it over the old one needs only a writable folder,
    // and would succeed here. The row demands that the file's own permission is respected.
    QTest::newRow("read-only file, writable folder") << "%1/rw/locked.cfg" << "locked";
    // A disk that fills up while the new text is written: the old file stays.
    QTest::newRow("file size limit") << "%1/rw/x.cfg" << "Transport*\nFile = old.ts\n";
}

void DocumentsTest::saveFailures()
{
    QFETCH(QString, target);
    QFETCH(QString, old);
    if (target == "/dev/full" && !fullDeviceWorks())
        QSKIP("/dev/full is not the full device here");
    // Both folders and all three files are made for every row, whichever one it targets, so the
    // file count at the end is the same for all rows.
    QDir(work->path()).mkdir("ro");
    QDir(work->path()).mkdir("rw");
    writeFile(file("ro/x.cfg"), "old");
    writeFile(file("rw/locked.cfg"), "locked");
    writeFile(file("rw/x.cfg"), old.toLatin1());
    QFile::setPermissions(file("rw/locked.cfg"), QFile::ReadOwner);
    QFile::setPermissions(file("ro/x.cfg"), QFile::ReadOwner);
    // The folder is locked last, because nothing could be created in it afterwards. The execute
    // bit stays so that paths through it can still be looked up.
    QFile::setPermissions(file("ro"), QFile::ReadOwner | QFile::ExeOwner);
    const QString path = QString(target).replace("%1", work->path());
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("sample.cfg"));
    // Loading alone leaves the recent list empty, so one entry is put in to show that a failed
    // save neither adds to the list nor clears it.
    w.updateRecentFiles(file("sample.cfg"));
    setConfigModified(true);
    // The overwrite question comes only for a path that exists, and that includes /dev/full. The
    // two rows that name a new file go straight to the error box, whose OK is queued next.
    if (QFileInfo::exists(path))
        answers.click(QStringLiteral("Overwrite?"));
    answers.click(QStringLiteral("OK"));
    {
        // Root ignores permissions; CI runs as root, so they are made to hold.
        FilePermissionsHold permissions;
        QVERIFY(permissions.holds());
        const bool limited = target.contains("rw/x.cfg");
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write fail with an error that the save can report.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (limited) {
            rlimit small = before;
            // Only the soft limit is lowered. The hard limit stays as it was, so the process may
            // raise the soft one again without special rights.
            small.rlim_cur = 64;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // The result is kept and checked later, because a failing QVERIFY returns at once and
        // would leave the 64-byte limit and the ignored signal in force for the tests that follow.
        const bool saved = w.saveConfig(path);
        if (limited)
            setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldSignal);
        QVERIFY(!saved);
        // Rows without old text are left out. For /dev/full this matters, since reading that
        // device never reaches an end.
        if (!old.isEmpty())
            QCOMPARE(readFile(path), old.toLatin1());
    }
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QVERIFY(answers.done());
    const QString box = answers.seen.last();
    QVERIFY2(box.startsWith("Save Config: ") && box.contains(path), qPrintable(box));
    // The system's reason is the box's last line.
    QVERIFY2(box.section('\n', -1).size() > 3, qPrintable(box));
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("sample.cfg"));
    QCOMPARE(w.currentFile(), file("sample.cfg"));
    QCOMPARE(w.recentList(), QStringList{file("sample.cfg")});
    QVERIFY(configModified());
    // Without write permission on the folder its files could not be deleted, and the temporary
    // folder would stay behind.
    QFile::setPermissions(file("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No temporary file is left behind either.
    QCOMPARE(QDir(file("rw")).entryList(QDir::Files | QDir::Hidden).size(), 2);
    setConfigModified(false);
}

// The writer refuses a value it cannot write as a line: the file on disk,
// the window's title and the modified flag stay exactly as they were.
void DocumentsTest::writerRefusalKeepsEverything()
{
    QvlWindow w;
    ModalAnswers answers;
    QVERIFY(w.loadConfig(file("sample.cfg")));
    const QByteArray original = readFile(file("sample.cfg"));
    // Written out, the line break would split this name, leaving "lines.ts" as a line of its own
    // that is no key and value.
    w.configuration()->outputFiles = {"two\nlines.ts"};
    setConfigModified(true);
    answers.click(QStringLiteral("Overwrite?"));
    // Two replies, because the overwrite question is asked before the writer gets to refuse the
    // value.
    answers.click(QStringLiteral("OK"));
    QVERIFY(!w.save());
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QVERIFY2(answers.seen.last().startsWith("Save Config: Could not save"), qPrintable(answers.seen.last()));
    QCOMPARE(readFile(file("sample.cfg")), original);
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("sample.cfg"));
    QVERIFY(configModified());
    // Into a new file: nothing is created, and the title keeps the old name.
    answers.click(QStringLiteral("OK"));
    QVERIFY(!w.saveConfig(file("new.cfg")));
    QVERIFY(!QFile::exists(file("new.cfg")));
    QCOMPARE(w.currentFile(), file("sample.cfg"));
    QVERIFY(configModified());
    setConfigModified(false);
}

// A save replaces the file's text only: its permissions stay, and a link
// stays a link to the file that gets the text.
void DocumentsTest::saveKeepsPermissionsAndLinks()
{
    QvlWindow w;
    ModalAnswers answers;
    QVERIFY(w.loadConfig(file("sample.cfg")));
    writeFile(file("real.cfg"), "old");
    QFile::setPermissions(file("real.cfg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QVERIFY(QFile::link(file("real.cfg"), file("link.cfg")));
    answers.click(QStringLiteral("Overwrite?"));
    // The path given is the link. Renaming a new file over it would put a plain file in its place
    // and leave real.cfg with its old text, which the next two checks would catch.
    QVERIFY(w.saveConfig(file("link.cfg")));
    QVERIFY(answers.unexpected.isEmpty());
    QVERIFY(QFileInfo(file("link.cfg")).isSymLink());
    QVERIFY(readFile(file("real.cfg")).contains("Transport*"));
    // Qt reports the current user's rights beside the owner's, and here they are the same person,
    // so the expected set holds both and equals 0x6640. The mask 0x0777 covers user, group and
    // others: a read right gained for others would give 0x6644 and fail.
    QCOMPARE(QFile::permissions(file("real.cfg")) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | 0x0777),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadUser | QFile::WriteUser);
}

// Save As into another folder: each relative name is rewritten so that it
// reaches the same file from there, in the file and in the window, and
// quarvel runs the saved job from its new folder.
void DocumentsTest::saveAsRewritesRelativeNames()
{
    QVERIFY(QDir(work->path()).mkpath("job"));
    // The job and its two streams move together, so the relative names inside sample.cfg still
    // hold when it is loaded from the new folder.
    for (const char* name : {"sample.cfg", "sample.m2v", "sample.ac3"})
        QVERIFY(QFile::rename(file(name), file(QStringLiteral("job/") + name)));
    QVERIFY(QDir(work->path()).mkpath("elsewhere"));
    QvlWindow w;
    ModalAnswers answers;
    QVERIFY(w.loadConfig(file("job/sample.cfg")));
    // Up into the parent: the names get the folder in front.
    QVERIFY(w.saveConfig(file("up.cfg")));
    QByteArray saved = readFile(file("up.cfg"));
    QVERIFY2(saved.contains("File = job/sample.m2v") && saved.contains("File = job/sample.ts"),
             saved.constData());
    // Column 2 of the top row shows the output name, so this checks the open document and not just
    // the text on disk.
    QCOMPARE(w.configModel()->index(0, 2).data().toString(), QStringLiteral("job/sample.ts"));
    QCOMPARE(QDir::currentPath(), work->path());
    // Beside it: out of reach of a relative name, so absolute.
    QVERIFY(w.saveConfig(file("elsewhere/side.cfg")));
    saved = readFile(file("elsewhere/side.cfg"));
    QVERIFY2(saved.contains("File = " + file("job/sample.m2v").toUtf8()), saved.constData());
    QVERIFY(answers.unexpected.isEmpty());
    QProcess quarvel;
    // quarvel gets a bare file name and runs in the new folder, so it finds the streams only if
    // the rewritten names are right.
    quarvel.setWorkingDirectory(file("elsewhere"));
    quarvel.start(QStringLiteral(QUARVEL_BIN), {QStringLiteral("side.cfg")});
    QVERIFY(quarvel.waitForFinished(60000));
    QVERIFY2(quarvel.exitCode() == 0, quarvel.readAllStandardOutput().constData());
    // sample.ts was not among the files moved into job, so one with content there was written by
    // this run. A missing file would have size 0.
    QVERIFY(QFileInfo(file("job/sample.ts")).size() > 0);
    // The document moved with its file: saving again changes nothing.
    answers.click(QStringLiteral("Overwrite?"));
    QVERIFY(w.save());
    QVERIFY(readFile(file("elsewhere/side.cfg")).contains("File = " + file("job/sample.m2v").toUtf8()));
}

// New, CableLabs, two files inserted, Save As: the job names no output, and
// opening it again gives the same tree, with the reader's message shown.
void DocumentsTest::incompleteJobOpensAgain()
{
    // The current folder belongs to the process and outlives each test, so it is set here and not
    // left wherever an earlier test ended.
    QDir::setCurrent(work->path());
    QvlWindow w;
    ModalAnswers answers;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    w.insertStream(file("sample.m2v"), 0);
    w.insertStream(file("sample.ac3"), 0);
    answers.chooseFile(file("cable.cfg"));
    QVERIFY(w.saveAs());
    QVERIFY(answers.unexpected.isEmpty());
    // Save says what a run will still need.
    QVERIFY2(messageView(w)->toPlainText().contains("Saved without the output file"),
             qPrintable(messageView(w)->toPlainText()));
    const QByteArray body1 = body(*w.configuration());

    QvlWindow again;
    QVERIFY(again.loadConfig(file("cable.cfg")));
    QVERIFY(again.configuration());
    QCOMPARE(body(*again.configuration()), body1);
    const QString shown = messageView(again)->toPlainText();
    QVERIFY2(shown.contains("No output file specified"), qPrintable(shown));
    QCOMPARE(again.windowTitle(), "LOMBRIX - " + file("cable.cfg"));
    // From the outside in, the first index is the top row and the second its first program. The
    // two rows below that are the inserted video and audio.
    QCOMPARE(again.configModel()->rowCount(again.configModel()->index(0, 0, again.configModel()->index(0, 0))), 2);
    QVERIFY(!configModified());

    // A job with neither output nor stream files opens too, and both are named.
    QvlWindow empty;
    appPrefs().defaultSpec = 2;
    empty.newConfig();
    answers.chooseFile(file("empty.cfg"));
    QVERIFY(empty.saveAs());
    const QString warned = messageView(empty)->toPlainText();
    QVERIFY2(warned.contains("Video1's input file") && warned.contains("Audio1's input file"), qPrintable(warned));
    // The same window is used again, so this load also has to replace the configuration it already
    // holds.
    QVERIFY(again.loadConfig(file("empty.cfg")));
    QCOMPARE(body(*again.configuration()), body(*empty.configuration()));
    setConfigModified(false);
}

// What the reader and the validation say reads as quarvel prints it.
void DocumentsTest::messagesReadAsQuarvelPrintsThem()
{
    writeFile(file("odd.cfg"), "Transport*\nFile = odd.ts\nRate = 3750000\n\nProgram1*\n\nVideo1$\n"
                               "File = sample.m2v\nPID = 0x1g1\n");
    QvlWindow w;
    ModalAnswers answers;
    QVERIFY(w.loadConfig(file("odd.cfg")));
    const QString shown = messageView(w)->toPlainText();
    QProcess quarvel;
    quarvel.setWorkingDirectory(work->path());
    quarvel.start(QStringLiteral(QUARVEL_BIN), {QStringLiteral("odd.cfg")});
    QVERIFY(quarvel.waitForFinished(60000));
    const QString printed = QString::fromUtf8(quarvel.readAllStandardOutput());
    // The reader's warning names the key and the line, in both programs.
    QVERIFY2(shown.contains("PID in line 9: characters after the number are ignored:'PID = 0x1g1'"),
             qPrintable(shown));
    for (const QString& message : shown.split('\n').filter(QRegularExpression("^(Warning|Fatal Error)")))
        QVERIFY2(printed.contains(message), qPrintable(message + "\n--- not in ---\n" + printed));
    // The comparison runs one way: each line shown in the window must be in quarvel's output,
    // while quarvel may print more. Empty lines are dropped because every text contains them.
    for (const QString& line : shown.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(printed.contains(line), qPrintable(line + "\n--- not in ---\n" + printed));
    // The reader's warning has a colour of its own, the validation's error is red.
    QVERIFY(messageView(w)->toHtml().contains("#a05000"));
    QVERIFY(messageView(w)->toHtml().contains("#ff0000"));
    QVERIFY(answers.unexpected.isEmpty());
}

// A failed Open says why, leaves no configuration behind a stale title, and
// the recent list holds only files that opened.
void DocumentsTest::failedOpens_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder" << "It is a folder, not a configuration file.";
    QTest::newRow("missing") << "missing.cfg" << "No such file or directory";
}

void DocumentsTest::failedOpens()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QDir(work->path()).mkdir("folder");
    QvlWindow w;
    ModalAnswers answers;
    // The reason is in the box's informative text, which the entries in answers.seen do not carry.
    // It is copied out while the box is open, into a variable that outlives the callback.
    QString informative;
    // As the command line gives it (a file dialog walks into a folder).
    answers.then([&informative](QWidget* box) {
        informative = static_cast<QMessageBox*>(box)->informativeText();
        // loadConfig() waits inside this box, so the callback has to close it or the test would
        // hang.
        static_cast<QMessageBox*>(box)->accept();
    });
    QVERIFY(!w.loadConfig(file(target)));
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QCOMPARE(answers.seen.last(), "Load Config: Error opening file " + file(target));
    QCOMPARE(informative, reason);
    QVERIFY(w.recentList().isEmpty());
}

void DocumentsTest::readerRefusalLeavesNoConfiguration()
{
    writeFile(file("broken.cfg"), "Transport*\nFile = out.ts\nRate = fast\n");
    QVERIFY(QFile::copy(file("sample.cfg"), file("good.cfg")));
    QvlWindow w;
    ModalAnswers answers;
    answers.chooseFile(file("good.cfg"));
    // open() is used here because it fills the recent list, which loadConfig() does not do.
    w.open();
    answers.chooseFile(file("broken.cfg"));
    w.open();
    QVERIFY(answers.unexpected.isEmpty());
    // A file that opens but is refused by the reader drops the previous configuration. One that
    // cannot be opened at all leaves it in place, as unopenableFileKeepsConfiguration() checks.
    QCOMPARE(w.windowTitle(), QStringLiteral("LOMBRIX - no configuration"));
    QCOMPARE(w.recentList(), QStringList{file("good.cfg")});
    // A recent entry whose file is gone goes from the list when chosen.
    QVERIFY(QFile::remove(file("good.cfg")));
    answers.click(QStringLiteral("OK"));
    recentAction(w, 0)->trigger();
    QVERIFY(answers.unexpected.isEmpty());
    QVERIFY2(answers.seen.last().startsWith("Open Config: " + file("good.cfg") + " no longer exists"),
             qPrintable(answers.seen.last()));
    QVERIFY(w.recentList().isEmpty());
    QVERIFY(!recentAction(w, 0)->isVisible());
}

void DocumentsTest::readerErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("message");
    // Only names missing: a job saved before its files were named.
    QTest::newRow("names missing") << QByteArray("Transport*\nRate = 3750000\n\nProgram1*\n\nVideo1$\nPID = 0x1e1\n")
                                   << true << "No output file specified";
    QTest::newRow("syntax error") << QByteArray("Transport*\nFile = out.ts\nRate = fast\n") << false
                                  << "Error parsing parameter value in line:'Rate = fast'";
    // This message quotes the line without its spaces, unlike the one for a bad value above.
    QTest::newRow("unknown key") << QByteArray("Transport*\nFile = out.ts\nSpeed = 3\n") << false
                                 << "Unrecognized parameter seen in line:'Speed=3'";
}

void DocumentsTest::readerErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, opens);
    QFETCH(QString, message);
    writeFile(file("broken.cfg"), text);
    QvlWindow w;
    ModalAnswers answers;
    // A good file is loaded first, so that a refusal has a configuration and a tree to take away.
    w.loadConfig(file("sample.cfg"));
    QCOMPARE(w.loadConfig(file("broken.cfg")), opens);
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(w.configuration() != nullptr, opens);
    QCOMPARE(treeView(w)->model() != nullptr, opens);
    QVERIFY2(messageView(w)->toPlainText().contains(message), qPrintable(messageView(w)->toPlainText()));
    QVERIFY(messageView(w)->toHtml().contains("#ff0000"));
    if (opens) {
        QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("broken.cfg"));
    } else {
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Read config failed!"));
        QCOMPARE(w.windowTitle(), QStringLiteral("LOMBRIX - no configuration"));
    }
    QVERIFY(!configModified());
}

// A value out of range does not stop the load. PID 5 is replaced in memory and the message gives
// the old number, but the modified flag stays clear although the window now differs from the file.
// The test does not fix which PID is chosen.
void DocumentsTest::loadRepairsAndReports()
{
    writeFile(file("range.cfg"), "Transport*\nFile = out.ts\n\nProgram1*\n\nVideo1$\n"
                                 "File = sample.m2v\nPID = 5\n");
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("range.cfg"));
    QVERIFY(w.configuration());
    QVERIFY(messageView(w)->toPlainText().contains("Video PID was 5"));
    QVERIFY(w.configuration()->program->videos[0]->PID != 5);
    QVERIFY(!configModified());
    QVERIFY(answers.unexpected.isEmpty());
}

void DocumentsTest::unopenableFileKeepsConfiguration()
{
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("sample.cfg"));
    TransportParams* before = w.configuration();
    setConfigModified(true);
    answers.click(QStringLiteral("OK"));
    w.loadConfig(file("missing.cfg"));
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(answers.seen.value(0), "Load Config: Error opening file " + file("missing.cfg"));
    // Comparing pointers shows that the very same object is still in use, not an equal one read
    // again.
    QCOMPARE(w.configuration(), before);
    QVERIFY(configModified());
    setConfigModified(false);
}

void DocumentsTest::namesOutsideAscii()
{
    const QString folder = file(QStringLiteral("Ü — テスト"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(file("sample.m2v"), folder + "/vidéo.m2v"));
    // The job uses relative names, so both the input and the output have to be resolved against a
    // folder whose own name has a space and characters outside ASCII.
    writeFile(folder + "/job.cfg", "Transport*\nFile = sortie.ts\nRate = 3750000\n\nProgram1*\n\n"
                                   "Video1$\nFile = vidéo.m2v\n# commentaire é\n");
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(folder + "/job.cfg");
    QVERIFY(w.configuration());
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + folder + "/job.cfg");
    const QModelIndex program = w.configModel()->index(0, 0, w.configModel()->index(0, 0));
    QCOMPARE(w.configModel()->index(0, 2, program).data().toString(), QStringLiteral("vidéo.m2v"));
    w.mux();
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    // The size is read as soon as mux() returns, so the test relies on the run being finished by
    // then.
    QVERIFY2(QFileInfo(folder + "/sortie.ts").size() > 0,
             qPrintable(messageView(w)->toPlainText()));
    // The copy goes into the same folder, so the relative names need no rewriting and are expected
    // back unchanged.
    QVERIFY(w.saveConfig(folder + "/copie.cfg"));
    const QByteArray saved = readFile(folder + "/copie.cfg");
    QVERIFY(saved.contains("vidéo.m2v"));
    QVERIFY(saved.contains("commentaire é"));
}

void DocumentsTest::recentList()
{
    QStringList paths;
    // Six names for a list that holds five. The last has an ampersand, which has a special meaning
    // in menu texts.
    for (const char* name : {"a.cfg", "b.cfg", "c.cfg", "d.cfg", "e.cfg", "f&g.cfg"}) {
        QVERIFY(QFile::copy(file("sample.cfg"), file(QLatin1String(name))));
        paths << file(QLatin1String(name));
    }
    QvlWindow w;
    ModalAnswers answers;
    QVERIFY(!windowAction(w, "recentSeparator")->isVisible());
    for (int i = 0; i < 5; ++i) {
        answers.chooseFile(paths[i]);
        w.open();
    }
    QVERIFY(answers.unexpected.isEmpty());
    const QStringList fiveToOne{paths[4], paths[3], paths[2], paths[1], paths[0]};
    QCOMPARE(w.recentList(), fiveToOne);
    const QString folder = "  (" + work->path() + ")";
    QCOMPARE(recentAction(w, 0)->text(), "&1 e.cfg" + folder);
    QCOMPARE(recentAction(w, 4)->text(), "&5 a.cfg" + folder);
    QVERIFY(recentAction(w, 4)->isVisible());
    QVERIFY(windowAction(w, "recentSeparator")->isVisible());
    // Opening one again moves it to the head instead of adding it twice.
    answers.chooseFile(paths[2]);
    w.open();
    // The list was e, d, c, b, a. Opening c again takes it out of the middle and puts it first,
    // giving c, e, d, b, a.
    QCOMPARE(w.recentList(), (QStringList{paths[2], paths[4], paths[3], paths[1], paths[0]}));
    // The Open dialog starts at the current file.
    QCOMPARE(answers.fileDialogDirectories.last(), work->path());
    answers.chooseFile(paths[5]);
    w.open();
    // A sixth name entering a full list must push one out, so the size stays at five with the new
    // name at the head.
    QCOMPARE(w.recentList().size(), 5);
    QCOMPARE(w.recentList().first(), paths[5]);
    // A single ampersand would turn the g into a keyboard shortcut and vanish from the menu.
    // Doubled, it shows as a plain one.
    QCOMPARE(recentAction(w, 0)->text(), "&1 f&&g.cfg" + folder);
    QVERIFY(answers.unexpected.isEmpty());
}

// Choosing an entry from the menu leaves the order alone, whereas opening the same file through
// the dialog moves it to the head. Each update puts its file first, so sample.cfg, added before
// b.cfg, is entry 1 here.
void DocumentsTest::recentEntryDoesNotMove()
{
    QVERIFY(QFile::copy(file("sample.cfg"), file("b.cfg")));
    QvlWindow w;
    ModalAnswers answers;
    w.updateRecentFiles(file("sample.cfg"));
    w.updateRecentFiles(file("b.cfg"));
    recentAction(w, 1)->trigger();
    QCOMPARE(w.currentFile(), file("sample.cfg"));
    QCOMPARE(w.recentList(), (QStringList{file("b.cfg"), file("sample.cfg")}));
    QVERIFY(answers.unexpected.isEmpty());
}

// The class is declared in a source file, so the code moc generates for Q_OBJECT has to be
// included after it, or the program would not link.
QTEST_MAIN(DocumentsTest)
#include "documents_test.moc"
