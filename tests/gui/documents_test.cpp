// Configuration documents: saving with the heading and reading back, the
// overwrite question, saves that fail, reading files with errors, names
// outside ASCII, and the recent-file list.
#include <unistd.h>

#include <QAction>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

#include "config/config_reader.h"
#include "config/config_writer.h"
#include "gui/config_model.h"
#include "gui/qvl_window.h"
#include "gui/ts_tree.h"
#include "tests/support/gui_test_support.h"

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    std::FILE* memory = open_memstream(&buffer, &length);
    writeConfig(transport, memory);
    std::fclose(memory);
    QByteArray text(buffer, static_cast<qsizetype>(length));
    std::free(buffer);
    return text;
}

}  // namespace

class DocumentsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(settingsFolder.isValid()); }
    void init();
    void saveWritesHeadingAndReadsBack();
    void saveAsOverExistingFile();
    void saveFailures_data();
    void saveFailures();
    void readerErrors();
    void loadRepairsAndReports();
    void unopenableFileKeepsConfiguration();
    void namesOutsideAscii();
    void recentList();
    void recentEntryDoesNotMove();

private:
    QString file(const QString& name) const { return work->filePath(name); }

    QTemporaryDir settingsFolder;
    std::unique_ptr<QTemporaryDir> work;
};

void DocumentsTest::init()
{
    isolateSettings(settingsFolder);
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(copySampleJob(QStringLiteral(SAMPLES_DIR), work->path()));
}

void DocumentsTest::saveWritesHeadingAndReadsBack()
{
    QvlWindow w;
    ModalAnswers answers;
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
    QVERIFY(QDateTime::fromString(QString::fromLatin1(lines[1].mid(17)), Qt::TextDate).isValid());
    QCOMPARE(lines[2], QByteArray());
    const QByteArray expectedBody = body(*w.configuration());
    QCOMPARE(text.mid(lines[0].size() + lines[1].size() + 3), expectedBody);
    auto back = readConfigText(text.toStdString(), nullptr, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(back);
    QCOMPARE(body(*back), expectedBody);
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("saved.cfg"));
    QCOMPARE(w.currentFile(), file("saved.cfg"));
    QCOMPARE(w.statusBar()->currentMessage(), "Saved " + file("saved.cfg"));
    QCOMPARE(w.recentList(), QStringList{file("saved.cfg")});
    QVERIFY(!configModified());
    QCOMPARE(QDir::currentPath(), work->path());
    // Save again goes to the same file without asking for a name.
    w.configuration()->Rate = 5000000;
    answers.click(QStringLiteral("Overwrite?"));
    QVERIFY(w.save());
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
    setConfigModified(true);
    answers.chooseFile(file("other.cfg"));
    answers.click(QStringLiteral("Cancel"));
    QVERIFY(!w.saveAs());
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(answers.seen.value(1),
             "Overwrite File?: A file named \"" + file("other.cfg") +
                 "\" already exists. Are you sure you want to overwrite it?");
    QCOMPARE(readFile(file("other.cfg")), QByteArray("keep"));
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("sample.cfg"));
    QVERIFY(configModified());
    QVERIFY(w.recentList().isEmpty());
    QCOMPARE(readFile(file("sample.cfg")), original);
    setConfigModified(false);
}

void DocumentsTest::saveFailures_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("needsNonRoot");
    QTest::newRow("full device") << "/dev/full" << false;
    QTest::newRow("missing folder") << "%1/no/such/folder/x.cfg" << false;
    QTest::newRow("read-only file") << "%1/ro/x.cfg" << true;
    QTest::newRow("read-only folder") << "%1/ro/new.cfg" << true;
}

void DocumentsTest::saveFailures()
{
    QFETCH(QString, target);
    QFETCH(bool, needsNonRoot);
    if (needsNonRoot && geteuid() == 0)
        QSKIP("permissions do not hold for the superuser");
    if (target == "/dev/full" && !fullDeviceWorks())
        QSKIP("/dev/full is not the full device here");
    QDir(work->path()).mkdir("ro");
    writeFile(file("ro/x.cfg"), "old");
    QFile::setPermissions(file("ro/x.cfg"), QFile::ReadOwner);
    QFile::setPermissions(file("ro"), QFile::ReadOwner | QFile::ExeOwner);
    const QString path = QString(target).replace("%1", work->path());
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("sample.cfg"));
    w.updateRecentFiles(file("sample.cfg"));
    setConfigModified(true);
    if (QFileInfo::exists(path))
        answers.click(QStringLiteral("Overwrite?"));
    answers.click(QStringLiteral("OK"));
    QVERIFY(!w.saveConfig(path));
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
    QFile::setPermissions(file("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (needsNonRoot)
        QCOMPARE(readFile(file("ro/x.cfg")), QByteArray("old"));
    setConfigModified(false);
}

void DocumentsTest::readerErrors()
{
    writeFile(file("broken.cfg"), "Transport*\nRate = 3750000\n\nProgram1*\n\nVideo1$\nPID = 0x1e1\n");
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("sample.cfg"));
    w.loadConfig(file("broken.cfg"));
    QVERIFY(answers.unexpected.isEmpty());
    QVERIFY(w.configuration() == nullptr);
    QVERIFY(w.treeView()->model() == nullptr);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Read config failed!"));
    QVERIFY2(w.messageView()->toPlainText().contains("No output file specified"),
             qPrintable(w.messageView()->toPlainText()));
    QVERIFY(w.messageView()->toHtml().contains("#ff0000"));
    // The title and path keep the last good file's.
    QCOMPARE(w.windowTitle(), "LOMBRIX - " + file("sample.cfg"));
    QVERIFY(!configModified());
}

void DocumentsTest::loadRepairsAndReports()
{
    writeFile(file("range.cfg"), "Transport*\nFile = out.ts\n\nProgram1*\n\nVideo1$\n"
                                 "File = sample.m2v\nPID = 5\n");
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(file("range.cfg"));
    QVERIFY(w.configuration());
    QVERIFY(w.messageView()->toPlainText().contains("Video PID was 5"));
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
    QCOMPARE(w.configuration(), before);
    QVERIFY(configModified());
    setConfigModified(false);
}

void DocumentsTest::namesOutsideAscii()
{
    const QString folder = file(QStringLiteral("Ü — テスト"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(file("sample.m2v"), folder + "/vidéo.m2v"));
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
    QVERIFY2(QFileInfo(folder + "/sortie.ts").size() > 0,
             qPrintable(w.messageView()->toPlainText()));
    QVERIFY(w.saveConfig(folder + "/copie.cfg"));
    const QByteArray saved = readFile(folder + "/copie.cfg");
    QVERIFY(saved.contains("vidéo.m2v"));
    QVERIFY(saved.contains("commentaire é"));
}

void DocumentsTest::recentList()
{
    QStringList paths;
    for (const char* name : {"a.cfg", "b.cfg", "c.cfg", "d.cfg", "e.cfg", "f&g.cfg"}) {
        QVERIFY(QFile::copy(file("sample.cfg"), file(QLatin1String(name))));
        paths << file(QLatin1String(name));
    }
    QvlWindow w;
    ModalAnswers answers;
    QVERIFY(!w.recentSeparatorAction()->isVisible());
    for (int i = 0; i < 5; ++i) {
        answers.chooseFile(paths[i]);
        w.open();
    }
    QVERIFY(answers.unexpected.isEmpty());
    const QStringList fiveToOne{paths[4], paths[3], paths[2], paths[1], paths[0]};
    QCOMPARE(w.recentList(), fiveToOne);
    QCOMPARE(w.recentAction(0)->text(), QStringLiteral("&1 e.cfg"));
    QCOMPARE(w.recentAction(4)->text(), QStringLiteral("&5 a.cfg"));
    QVERIFY(w.recentAction(4)->isVisible());
    QVERIFY(w.recentSeparatorAction()->isVisible());
    // Opening one again moves it to the head instead of adding it twice.
    answers.chooseFile(paths[2]);
    w.open();
    QCOMPARE(w.recentList(), (QStringList{paths[2], paths[4], paths[3], paths[1], paths[0]}));
    // The Open dialog starts at the current file.
    QCOMPARE(answers.fileDialogDirectories.last(), work->path());
    answers.chooseFile(paths[5]);
    w.open();
    QCOMPARE(w.recentList().size(), 5);
    QCOMPARE(w.recentList().first(), paths[5]);
    QCOMPARE(w.recentAction(0)->text(), QStringLiteral("&1 f&&g.cfg"));
    QVERIFY(answers.unexpected.isEmpty());
}

void DocumentsTest::recentEntryDoesNotMove()
{
    QVERIFY(QFile::copy(file("sample.cfg"), file("b.cfg")));
    QvlWindow w;
    ModalAnswers answers;
    w.updateRecentFiles(file("sample.cfg"));
    w.updateRecentFiles(file("b.cfg"));
    w.recentAction(1)->trigger();
    QCOMPARE(w.currentFile(), file("sample.cfg"));
    QCOMPARE(w.recentList(), (QStringList{file("b.cfg"), file("sample.cfg")}));
    QVERIFY(answers.unexpected.isEmpty());
}

QTEST_MAIN(DocumentsTest)
#include "documents_test.moc"
