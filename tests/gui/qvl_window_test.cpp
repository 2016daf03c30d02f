// The main window driven as a user drives it: New, the tree's inserts, drops
// and removes, the enabling rules, the context menu, the parameter windows
// and the save prompt.
#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

#include "gui/config_model.h"
#include "gui/forms/param_dialog.h"
#include "gui/forms/param_form.h"
#include "gui/demux/demux_window.h"
#include "gui/qvl_window.h"
#include "gui/ts_tree.h"
#include "gui/veltrana_app.h"
#include "tests/support/gui_test_support.h"

namespace {

// Walks the model in pre-order, each entry followed at once by its children, so one flat list
// holds the whole tree. The list shows order but not depth: a Standard configuration gives
// "Transport", "Program". A null model, as after a failed load, gives an empty list.
QStringList treeNames(const QAbstractItemModel* model, const QModelIndex& parent = {})
{
    QStringList names;
    if (!model)
        return names;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        names << index.data().toString();
        names << treeNames(model, index);
    }
    return names;
}

// Collects the PID texts of column 1 in the order treeNames uses. Entries without a PID add
// nothing, so the four entries of a CableLabs configuration give just "0x1E1" and "0x1E2". The
// null test sits in the loop condition, so a null model gives an empty list.
QStringList pidColumn(const QAbstractItemModel* model, const QModelIndex& parent = {})
{
    QStringList pids;
    for (int row = 0; model && row < model->rowCount(parent); ++row) {
        const QString pid = model->index(row, 1, parent).data().toString();
        if (!pid.isEmpty())
            pids << pid;
        // Children hang below the column 0 index of a row, so the recursion goes through column 0
        // although the text is read from column 1.
        pids << pidColumn(model, model->index(row, 0, parent));
    }
    return pids;
}

// Finds an entry by its shown name, depth first, and returns the first match, or an invalid index
// when the model is null or nothing matches. A plain QModelIndex must not be kept across a change
// of the model, so the tests look an entry up again after each insert, removal or undo.
QModelIndex entry(QvlWindow& w, const QString& name, const QModelIndex& parent = {})
{
    const QAbstractItemModel* m = w.configModel();
    for (int row = 0; m && row < m->rowCount(parent); ++row) {
        const QModelIndex index = m->index(row, 0, parent);
        if (index.data().toString() == name)
            return index;
        // The subtree of this row is searched before the next sibling. An invalid result means
        // only that this branch has no match, so the loop goes on.
        const QModelIndex below = entry(w, name, index);
        if (below.isValid())
            return below;
    }
    return {};
}

// A failing QVERIFY returns from this helper and not from the test that called it: the test is
// marked as failed but runs on. The bytes are flushed when f goes out of scope, so the file is
// complete once the call returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as empty bytes, the same result as for an empty file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sends a drag over the tree and a drop on the entry, as the desktop does.
bool dropOnTree(QvlWindow& w, const QModelIndex& index, QMimeData* data)
{
    QTreeView* tree = treeView(w);
    // Without an entry the point lies 5 pixels above the bottom edge of the viewport, which is
    // below the last row as long as the window is tall enough. Both positions need a tree that has
    // been laid out, so the window has to be shown first.
    const QPoint at = index.isValid() ? tree->visualRect(index).center()
                                      : QPoint(5, tree->viewport()->height() - 5);
    // Item views take their drag and drop events through the viewport, so all three events are
    // sent there. sendEvent delivers each before it returns, so the events can live on the stack
    // and data has to last only until the end of this function.
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    // The verdict is that of the enter event. Move and drop are sent even after a refusal, so a
    // test can also check that a refused drag changes nothing when the drop arrives all the same.
    const bool accepted = enter.isAccepted();
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    return accepted;
}

}  // namespace

// Qt Test runs the private slots: initTestCase once, then init before each test function and each
// row of its data table. A slot named with _data fills the table for the test of the same name,
// and QFETCH reads the row by column name and exact type. Every test builds its own QvlWindow,
// while the preferences and the modified flag are reached through free functions, so tests set
// them explicitly where they matter.
class QvlWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startState();
    void newConfig_data();
    void newConfig();
    void configWithoutProgram();
    void streamLimits();
    void insertFile_data();
    void insertFile();
    void removeKeepsNames();
    void removedNamesAgreeWithTheFile();
    void insertFillsTheStreamWaitingForAFile();
    void keyboard();
    void undoRedo();
    void selectionEnablesRemove();
    void drops_data();
    void drops();
    void contextMenus();
    void paramDialogIsReused();
    void pendingChangesBeforeRun_data();
    void pendingChangesBeforeRun();
    void quitPrompt_data();
    void quitPrompt();
    void saveInQuitPromptMustWrite_data();
    void saveInQuitPromptMustWrite();
    void nothingHappensAfterFailedLoad();
    void commandLine();
    void manualIsFoundBesideOrInstalled();
    void demuxWindowIsKeptAndLogs();

private:
    // Builds a path in the current work folder without looking whether the file exists, which lets
    // tests name missing files and files still to be written. It needs the folder that init
    // creates.
    QString sample(const QString& name) const { return work->filePath(name); }
    QString transportStream();

    // One settings folder serves the whole run; init passes it to isolateSettings again before
    // every test.
    QTemporaryDir settingsFolder;
    // Held by pointer so that init can replace it for each test. Dropping the old QTemporaryDir
    // removes its folder, so files written by one test or data row are gone in the next.
    std::unique_ptr<QTemporaryDir> work;
};

void QvlWindowTest::initTestCase()
{
    QVERIFY(settingsFolder.isValid());
}

// Runs before every data row too, so each row starts from a fresh copy of the sample job and may
// overwrite or add files freely.
void QvlWindowTest::init()
{
    isolateSettings(settingsFolder);
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(copySampleJob(QStringLiteral(SAMPLES_DIR), work->path()));
}

// Makes a real transport stream by running the multiplexer on the sample job, waiting up to 60
// seconds. The process runs in the work folder, so sample.cfg is found by its bare name and
// sample.ts is looked for in the same place. The path is returned whatever the process reported;
// the row that uses it then checks what the window makes of the file.
QString QvlWindowTest::transportStream()
{
    QProcess quarvel;
    quarvel.setWorkingDirectory(work->path());
    quarvel.start(QStringLiteral(QUARVEL_BIN), {QStringLiteral("sample.cfg")});
    quarvel.waitForFinished(60000);
    return work->filePath(QStringLiteral("sample.ts"));
}

// Pins what a window shows before any configuration exists: the banner, the status text, the
// enabled actions and the menu layout. New and Open are the ways out of this state, so they must
// be enabled while everything that needs a configuration is not.
void QvlWindowTest::startState()
{
    QvlWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("LOMBRIX"));
    QVERIFY(w.configuration() == nullptr);
    // startsWith leaves room for further messages after the banner line.
    QVERIFY(messageView(w)->toPlainText().startsWith(
        QStringLiteral("LOMBRIX Version 4.0.1 (Dec 21 2005)\n")));
    QVERIFY(messageView(w)->isReadOnly());
    QCOMPARE(messageView(w)->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Ready"));
    QVERIFY(windowAction(w, "new")->isEnabled() && windowAction(w, "open")->isEnabled());
    // Nothing to save yet: Save would do nothing, so it does not offer itself.
    for (QAction* a : {windowAction(w, "save"), windowAction(w, "insertFile"), windowAction(w, "insertVideo"), windowAction(w, "insertAudio"),
                       windowAction(w, "remove"), windowAction(w, "parameters"), windowAction(w, "runMux")})
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QCOMPARE(windowAction(w, "runMux")->shortcut(), QKeySequence(QStringLiteral("CTRL+M")));
    QCOMPARE(windowAction(w, "insertFile")->toolTip(), QStringLiteral("Insert File"));
    // Separators are written as "-" so that their places are compared as well; the menu bar has
    // one before Help.
    QStringList menus;
    for (QAction* a : w.menuBar()->actions())
        menus << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(menus, (QStringList{"&File", "&Edit", "&Tools", "-", "&Help"}));
    QStringList file;
    for (QAction* a : w.findChild<QMenu*>("fileMenu")->actions())
        if (a->isVisible() || !a->isSeparator())
            file << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(file.mid(0, 5), (QStringList{"&New", "&Open...", "-", "&Save", "Save &As..."}));
    QCOMPARE(file.last(), QStringLiteral("&Quit"));
}

// Preference 0 asks for the type, 1 takes Standard and 2 takes CableLabs. An empty answer means
// that no question may appear. Standard starts without streams and so without stream PIDs;
// CableLabs brings one video and one audio stream with fixed PIDs.
void QvlWindowTest::newConfig_data()
{
    QTest::addColumn<int>("preference");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("pids");
    const QStringList standard{"Transport", "Program"};
    const QStringList cable{"Transport", "Program", "Video1", "Audio1"};
    QTest::newRow("ask, Standard") << 0 << "Standard" << standard << QStringList{};
    QTest::newRow("ask, CableLabs") << 0 << "CableLabs" << cable << QStringList{"0x1E1", "0x1E2"};
    QTest::newRow("Standard preference") << 1 << "" << standard << QStringList{};
    QTest::newRow("CableLabs preference") << 2 << "" << cable << QStringList{"0x1E1", "0x1E2"};
}

// Runs New once for each preference and checks the resulting tree, the PIDs and what becomes
// enabled.
void QvlWindowTest::newConfig()
{
    QFETCH(int, preference);
    QFETCH(QString, answer);
    QFETCH(QStringList, names);
    QFETCH(QStringList, pids);
    QvlWindow w;
    appPrefs().defaultSpec = preference;
    ModalAnswers answers;
    // The answer has to be queued before newConfig, since a modal question holds that call until
    // it is answered.
    if (!answer.isEmpty())
        answers.click(answer);
    w.newConfig();
    QVERIFY(answers.done());
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    if (!answer.isEmpty())
        QCOMPARE(answers.seen, QStringList{"Configuration Type: Select configuration default values"});
    QCOMPARE(treeNames(w.configModel()), names);
    QCOMPARE(pidColumn(w.configModel()), pids);
    // A new configuration counts as modified before any edit. Tests that want to see the effect of
    // a single later step therefore clear the flag first.
    QVERIFY(configModified());
    QCOMPARE(w.windowTitle(), QStringLiteral("LOMBRIX"));
    for (QAction* a : {windowAction(w, "insertFile"), windowAction(w, "insertVideo"), windowAction(w, "insertAudio"),
                       windowAction(w, "parameters"), windowAction(w, "runMux")})
        QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    QVERIFY(treeView(w)->viewport()->acceptDrops());
    QCOMPARE(treeView(w)->header()->sectionSize(0), 140);
}

// A file with a Transport record alone loads, but there is no program to hold streams. The
// parameters can still be edited, while inserting, multiplexing and dropping are off. The
// counterpart is newConfig, where the same actions and the drops are on.
void QvlWindowTest::configWithoutProgram()
{
    writeFile(sample("transport.cfg"), "Transport*\nFile = out.ts\nRate = 1000000\n");
    QvlWindow w;
    ModalAnswers answers;
    w.loadConfig(sample("transport.cfg"));
    QVERIFY(w.configuration());
    QCOMPARE(treeNames(w.configModel()), QStringList{"Transport"});
    for (QAction* a : {windowAction(w, "insertFile"), windowAction(w, "insertVideo"), windowAction(w, "insertAudio"),
                       windowAction(w, "runMux")})
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QVERIFY(windowAction(w, "parameters")->isEnabled());
    QVERIFY(!treeView(w)->viewport()->acceptDrops());
    // Both methods are called directly, past the disabled actions, to show that they check for a
    // program themselves. They must do nothing silently: the tree and the modified flag stay as
    // they were and no box appears.
    w.addVideo();
    w.insertStream(sample("sample.m2v"), 0);
    QCOMPARE(treeNames(w.configModel()), QStringList{"Transport"});
    QVERIFY(!configModified());
    QVERIFY(answers.seen.isEmpty());
}

// A program takes two video and two audio streams. The third of each kind must bring an error box
// and leave the tree as it is.
void QvlWindowTest::streamLimits()
{
    QvlWindow w;
    appPrefs().defaultSpec = 1;
    w.newConfig();
    ModalAnswers answers;
    w.addVideo();
    w.addVideo();
    w.addAudio();
    w.addAudio();
    // Cleared after the four inserts that succeed, so the check at the end sees only the two
    // refused ones. It expects the flag to be set again even though those add no entry.
    setConfigModified(false);
    // One OK for each box, queued in advance because each box blocks the insert that raised it.
    // The video error comes first since addVideo is called first.
    answers.click(QStringLiteral("OK"));
    answers.click(QStringLiteral("OK"));
    w.addVideo();
    w.addAudio();
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(answers.seen,
             (QStringList{"Insert Stream Error: The video ES limit of 2 streams has been reached",
                          "Insert Stream Error: The audio ES limit of 2 streams has been reached"}));
    QCOMPARE(treeNames(w.configModel()),
             (QStringList{"Transport", "Program", "Video1", "Video2", "Audio1", "Audio2"}));
    QVERIFY(configModified());
}

// The file column is a short form that insertFile turns into a path: "ts" stands for a freshly
// made transport stream, a "data/" prefix for the test data folder, and any other name for the
// work folder. A step "click:X" presses button X and "item:X" picks X from a list, where "item:"
// with nothing after it cancels. In the box text, %1 stands for the full path.
void QvlWindowTest::insertFile_data()
{
    QTest::addColumn<QString>("file");     // "" inserts with no path
    QTest::addColumn<QStringList>("steps"); // answers, in order
    QTest::addColumn<QString>("box");       // the first box seen, "" for none
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("modified");
    // The tree of a Standard configuration into which nothing was inserted.
    const QStringList none{"Transport", "Program"};
    QTest::newRow("video file") << "sample.m2v" << QStringList{} << ""
                                << QStringList{"Transport", "Program", "Video1"} << true;
    QTest::newRow("audio file") << "sample.ac3" << QStringList{} << ""
                                << QStringList{"Transport", "Program", "Audio1"} << true;
    // Every format the multiplexer takes is inserted as what it is.
    const struct {
        const char* name;
        const char* file;
        const char* entry;
    } formats[] = {
        {"H.264 video", "data/h264/avc_576p25_baseline.h264", "Video1"},
        {"AAC audio", "data/identify/es_aac_mpeg4.aac", "Audio1"},
        {"E-AC-3 audio", "data/identify/es_eac3.eac3", "Audio1"},
        {"DTS audio", "data/identify/es_dts.dts", "Audio1"},
    };
    for (const auto& f : formats)
        QTest::newRow(f.name) << f.file << QStringList{} << ""
                              << QStringList{"Transport", "Program", f.entry} << true;
    // The file is recognised but refused, so the tree stays bare, yet the row expects the modified
    // flag to be set. The empty file and the cancelled question below leave it clear.
    QTest::newRow("transport stream")
        << "ts" << QStringList{"click:OK"} << "Insert Stream Error: %1 is not an elementary stream."
        << none << true;
    QTest::newRow("unknown format, chosen")
        << "unknown.bin" << QStringList{"item:Audio"}
        << "Unknown stream type: unknown.bin was not recognised.\nSelect type:"
        << QStringList{"Transport", "Program", "Audio1"} << true;
    QTest::newRow("unknown format, cancelled")
        << "unknown.bin" << QStringList{"item:"}
        << "Unknown stream type: unknown.bin was not recognised.\nSelect type:" << none
        << false;
    QTest::newRow("empty file") << "empty.bin" << QStringList{"click:OK"}
                                << "File Check Error: %1\nFile is empty" << none << false;
    // There is no content to recognise, so the user is asked for the type. The entry is then made
    // with the missing file's path, and the configuration counts as modified.
    QTest::newRow("missing file, asked")
        << "missing.m2v" << QStringList{"item:Video"} << "Set stream type: Select type:"
        << QStringList{"Transport", "Program", "Video1"} << true;
}

// Each row starts from a Standard configuration with the modified flag cleared, inserts one file
// and compares the first box, the tree, the flag and the path shown.
void QvlWindowTest::insertFile()
{
    QFETCH(QString, file);
    QFETCH(QStringList, steps);
    QFETCH(QString, box);
    QFETCH(QStringList, names);
    QFETCH(bool, modified);
    // 4000 equal bytes give the recogniser enough data but no format to find, which leads to the
    // "not recognised" question. The second file has no bytes at all and takes the separate "File
    // is empty" path.
    writeFile(sample("unknown.bin"), QByteArray(4000, 'x'));
    writeFile(sample("empty.bin"), QByteArray());
    // mid(5) cuts off "data/", so "data/identify/es_dts.dts" becomes "identify/es_dts.dts" below
    // TEST_DATA_DIR.
    const QString path = file == "ts"                ? transportStream()
                         : file.startsWith("data/") ? QStringLiteral(TEST_DATA_DIR "/") + file.mid(5)
                                                    : sample(file);
    QvlWindow w;
    appPrefs().defaultSpec = 1;
    w.newConfig();
    setConfigModified(false);
    ModalAnswers answers;
    // Insert File... remembers the folder of the file chosen; the file dialog
    // offers existing files only.
    const bool exists = QFileInfo::exists(path);
    // The file dialog opens before any question about the file, so its answer is queued ahead of
    // the steps.
    if (exists)
        answers.chooseFile(path);
    // The prefixes are 6 and 5 characters long: "click:OK" leaves "OK" and "item:Audio" leaves
    // "Audio".
    for (const QString& s : steps) {
        if (s.startsWith("click:"))
            answers.click(s.mid(6));
        else
            answers.chooseItem(s.mid(5));
    }
    // Existing files go through the whole Insert File action with its dialog. The missing one
    // cannot be chosen there, so it is handed to insertStream, which comes after the choice.
    if (exists)
        w.addStream();
    else
        w.insertStream(path, 0);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QVERIFY(answers.done());
    // When the file dialog was used it is the first box in seen, so the box of interest has index
    // 1, otherwise index 0. value() gives an empty string when no such box was seen, which fails
    // the comparison instead of reading past the end.
    if (!box.isEmpty())
        QCOMPARE(answers.seen.value(exists ? 1 : 0), QString(box).replace("%1", path));
    QCOMPARE(treeNames(w.configModel()), names);
    QCOMPARE(configModified(), modified);
    // This holds for refused and cancelled files too: the folder is remembered once the file has
    // been chosen, whatever becomes of the insert.
    if (exists)
        QCOMPARE(appPrefs().inputDirectory, QFileInfo(path).absolutePath());
    // More than two names means a stream was added below Transport and Program. It is the only
    // stream, so it is the last name, and column 2 shows its file.
    if (names.size() > 2)
        QCOMPARE(entry(w, names.last()).siblingAtColumn(2).data().toString(), path);
}

// Removes the first of two audio streams, once answered with No and once with Yes. The numbers in
// the names follow the position of a stream, so the one that is left takes over the name Audio1.
void QvlWindowTest::removeKeepsNames()
{
    QvlWindow w;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    w.addAudio();
    QCOMPARE(treeNames(w.configModel()),
             (QStringList{"Transport", "Program", "Video1", "Audio1", "Audio2"}));
    treeView(w)->setCurrentIndex(entry(w, "Audio1"));
    // Opened so that the removal has a window to close; it shows the stream about to be removed.
    w.openParamDialog(w.configModel()->nodeOf(entry(w, "Audio1")));
    QCOMPARE(w.paramDialogs().size(), std::size_t{1});
    setConfigModified(false);
    ModalAnswers answers;
    // After No nothing may have changed: all five entries remain and the modified flag stays
    // clear.
    answers.click(QStringLiteral("&No"));
    w.rmStream();
    QCOMPARE(treeNames(w.configModel()).size(), 5);
    QVERIFY(!configModified());
    answers.click(QStringLiteral("&Yes"));
    w.rmStream();
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(answers.seen.value(0), QStringLiteral("Remove Entry: Remove Audio1 from multiplex?"));
    // The audio left is the file's Audio1, and the tree calls it so.
    QCOMPARE(treeNames(w.configModel()), (QStringList{"Transport", "Program", "Video1", "Audio1"}));
    // The streams stay packed from slot 0: the second record moved into the first slot and the
    // second slot is empty. A gap would make the tree and the saved file number the streams
    // differently.
    QVERIFY(w.configuration()->program->audios[0]);
    QVERIFY(!w.configuration()->program->audios[1]);
    QVERIFY(w.paramDialogs().empty());
    // The entry now in the removed one's row is current and selected alike,
    // so Remove, Delete and Return act on what is shown.
    const QModelIndex current = treeView(w)->currentIndex();
    QCOMPARE(current.data().toString(), QStringLiteral("Audio1"));
    QVERIFY(treeView(w)->selectionModel()->isSelected(current));
    QVERIFY(windowAction(w, "remove")->isEnabled());
    QVERIFY(configModified());
    // The freed second slot is used again, so the new stream is Audio2 and not Audio3.
    w.addAudio();
    QCOMPARE(treeNames(w.configModel()),
             (QStringList{"Transport", "Program", "Video1", "Audio1", "Audio2"}));
}

// Removing the first of two streams: what the tree names is what Save
// writes, and reading the saved file gives the same records back.
void QvlWindowTest::removedNamesAgreeWithTheFile()
{
    // The file names set below are relative, so the work folder is made the current one. This
    // holds for the whole process, not just for this window.
    QDir::setCurrent(work->path());
    QvlWindow w;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    w.addVideo();
    // The records are filled in directly instead of by inserting files. Both video slots exist at
    // this point: New made the first and addVideo the second. The different names tell later which
    // of the two streams survived.
    w.configuration()->outputFiles = {"out.ts"};
    w.configuration()->program->videos[0]->inputFiles = {"first.m2v"};
    w.configuration()->program->videos[1]->inputFiles = {"second.m2v"};
    treeView(w)->setCurrentIndex(entry(w, "Video2"));
    // The window is opened on the second stream and the first one is removed, so this window has
    // to outlive the removal and follow its record to the new name.
    w.openParamDialog(w.configModel()->nodeOf(entry(w, "Video2")));
    treeView(w)->setCurrentIndex(entry(w, "Video1"));
    ModalAnswers answers;
    answers.click(QStringLiteral("&Yes"));
    w.rmStream();
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(treeNames(w.configModel()), (QStringList{"Transport", "Program", "Video1", "Audio1"}));
    QCOMPARE(entry(w, "Video1").siblingAtColumn(2).data().toString(), QStringLiteral("second.m2v"));
    // The open window of the stream that moved is titled by its new name.
    QCOMPARE(w.paramDialogs().size(), std::size_t{1});
    QCOMPARE(w.paramDialogs().front()->windowTitle(), QStringLiteral("Video1 Parameters"));
    QVERIFY(w.saveConfig(sample("two.cfg")));
    const QByteArray saved = readFile(sample("two.cfg"));
    // The surviving stream is saved under the name the tree shows, and no trace of the old number
    // may be left in the file.
    QVERIFY(saved.contains("Video1$"));
    QVERIFY(!saved.contains("Video2$"));
    // A second window reads the file back, so the comparison is with what was saved and not with
    // the state the first window still holds.
    QvlWindow again;
    QVERIFY(again.loadConfig(sample("two.cfg")));
    QCOMPARE(treeNames(again.configModel()), treeNames(w.configModel()));
    QCOMPARE(entry(again, "Video1").siblingAtColumn(2).data().toString(), QStringLiteral("second.m2v"));
}

// Remove follows the selection and is offered for streams but not for Transport or Program. The
// order alternates between the two kinds, so each of the four checks needs the action to change
// state and a stale value would fail.
void QvlWindowTest::selectionEnablesRemove()
{
    QvlWindow w;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    QItemSelectionModel* selection = treeView(w)->selectionModel();
    const auto select = [&](const QString& name) {
        selection->select(entry(w, name), QItemSelectionModel::ClearAndSelect |
                                              QItemSelectionModel::Rows);
        return windowAction(w, "remove")->isEnabled();
    };
    QVERIFY(select("Video1"));
    QVERIFY(!select("Program"));
    QVERIFY(select("Audio1"));
    QVERIFY(!select("Transport"));
    selection->clearSelection();
    QVERIFY(!windowAction(w, "remove")->isEnabled());
}

// In the url column a line break separates URLs, while a ";" inside one URL separates several
// names in it. Both forms must end as the same list joined by ";" in the entry. The accepted
// column serves twice: as the verdict on the drag and as the expected modified flag.
void QvlWindowTest::drops_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("url");  // %1 is the work folder
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("audio1Files");
    QTest::addColumn<QString>("video1Files");
    const QStringList cable{"Transport", "Program", "Video1", "Audio1"};
    QTest::newRow("on Audio1") << "Audio1" << "file://%1/sample.ac3" << true << cable
                               << "%1/sample.ac3" << "";
    QTest::newRow("on Audio1, two names")
        << "Audio1" << "file://%1/a.ac3;%1/b.ac3" << true << cable << "%1/a.ac3;%1/b.ac3" << "";
    QTest::newRow("on Audio1, two files")
        << "Audio1" << "file://%1/a.ac3\nfile://%1/b.ac3" << true << cable << "%1/a.ac3;%1/b.ac3" << "";
    // The CableLabs streams wait for their files: a dropped file fills the
    // one of its kind before another is added.
    QTest::newRow("on Program") << "Program" << "file://%1/sample.ac3" << true << cable
                                << "%1/sample.ac3" << "";
    // No target means a drop below the last entry. The file then goes to the stream of its own
    // kind, here Video1.
    QTest::newRow("on empty space") << "" << "file://%1/sample.m2v" << true << cable << ""
                                    << "%1/sample.m2v";
    QTest::newRow("two on Program")
        << "Program" << "file://%1/sample.m2v\nfile://%1/sample.ac3" << true << cable
        << "%1/sample.ac3" << "%1/sample.m2v";
    // The escape is part of the URL; the entry must show the decoded local path with a real space.
    QTest::newRow("percent escapes") << "Audio1" << "file://%1/with%20space.ac3" << true << cable
                                     << "%1/with space.ac3" << "";
    // A URL that is not a local file is refused when the drag enters, and the drop that follows
    // must leave the entries empty.
    QTest::newRow("remote") << "Audio1" << "http://example.invalid/a.ac3" << false << cable << ""
                            << "";
}

// Performs one drop on a CableLabs configuration whose two streams have no files yet, then checks
// the file column of both streams, so a file landing on the wrong one is noticed.
void QvlWindowTest::drops()
{
    QFETCH(QString, target);
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QFETCH(QStringList, names);
    QFETCH(QString, audio1Files);
    QFETCH(QString, video1Files);
    QvlWindow w;
    w.resize(640, 480);
    w.show();
    appPrefs().defaultSpec = 2;
    w.newConfig();
    // The drop position comes from the geometry of the tree, which is reliable only once the
    // window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    setConfigModified(false);
    auto* data = new QMimeData;
    QList<QUrl> urls;
    // One URL for each line, with the work folder put in for %1 first, since the folder differs
    // from row to row.
    for (const QString& one : url.split('\n'))
        urls << QUrl(QString(one).replace("%1", work->path()));
    data->setUrls(urls);
    ModalAnswers answers;
    QCOMPARE(dropOnTree(w, target.isEmpty() ? QModelIndex() : entry(w, target), data), accepted);
    // The events do not take over the mime data, so it is freed here, after the last of them has
    // been delivered.
    delete data;
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QCOMPARE(treeNames(w.configModel()), names);
    QCOMPARE(configModified(), accepted);
    const QString shown = entry(w, "Audio1").siblingAtColumn(2).data().toString();
    QCOMPARE(shown, QString(audio1Files).replace("%1", work->path()));
    // Only the entries the drop names change.
    QCOMPARE(entry(w, "Video1").siblingAtColumn(2).data().toString(),
             QString(video1Files).replace("%1", work->path()));
}

// The path given to insertStream fills an existing stream of the right kind as long as that stream
// has no file. Both CableLabs streams are filled this way, so the tree keeps its four entries.
void QvlWindowTest::insertFillsTheStreamWaitingForAFile()
{
    QvlWindow w;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    ModalAnswers answers;
    w.insertStream(sample("sample.m2v"), 0);
    w.insertStream(sample("sample.ac3"), 0);
    QCOMPARE(treeNames(w.configModel()), (QStringList{"Transport", "Program", "Video1", "Audio1"}));
    QCOMPARE(entry(w, "Video1").siblingAtColumn(2).data().toString(), sample("sample.m2v"));
    QCOMPARE(entry(w, "Audio1").siblingAtColumn(2).data().toString(), sample("sample.ac3"));
    // With Video1 named, the next video is a stream of its own.
    w.insertStream(sample("sample.m2v"), 0);
    // Video2 stands before Audio1 although it was added last: the tree lists all videos ahead of
    // the audios.
    QCOMPARE(treeNames(w.configModel()),
             (QStringList{"Transport", "Program", "Video1", "Video2", "Audio1"}));
    QVERIFY(answers.unexpected.isEmpty());
}

// Opens the context menu on one entry of each kind and compares the offered items. Inserting
// belongs to the program, removing to a stream, and editing parameters to all three.
void QvlWindowTest::contextMenus()
{
    QvlWindow w;
    w.resize(640, 480);
    w.show();
    appPrefs().defaultSpec = 2;
    w.newConfig();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ModalAnswers answers;
    // One handler for each of the three menus, queued before they open. Closing a menu without a
    // choice lets itemMenu return with the configuration unchanged.
    for (int i = 0; i < 3; ++i)
        answers.then([](QWidget* menu) { menu->close(); });
    for (const char* name : {"Transport", "Program", "Audio1"})
        w.itemMenu(treeView(w)->visualRect(entry(w, QLatin1String(name))).center());
    QVERIFY(answers.unexpected.isEmpty());
    // Each menu is recorded as its item texts joined by "|", with "-" for a separator.
    QCOMPARE(answers.seen,
             (QStringList{"menu: &Edit Parameters...",
                          "menu: &Edit Parameters...|-|Insert &File...|Insert &Video|Insert &Audio",
                          "menu: &Edit Parameters...|-|&Remove"}));
}

// Each record has at most one parameter window. Asking for it again shows the same object, and a
// different record gets a window of its own at the end of the list.
void QvlWindowTest::paramDialogIsReused()
{
    QvlWindow w;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    // The index can be used twice here because the tree is not edited in between.
    const QModelIndex video = entry(w, "Video1");
    w.listClicked(video);
    QCOMPARE(w.paramDialogs().size(), std::size_t{1});
    ParamDialog* first = w.paramDialogs().front();
    QCOMPARE(first->windowTitle(), QStringLiteral("Video1 Parameters"));
    QVERIFY(first->isVisible());
    // Closing only hides the window: it stays in the list, and the pointer must still be valid
    // when editParam shows it again for the current entry.
    first->close();
    treeView(w)->setCurrentIndex(video);
    w.editParam();
    QCOMPARE(w.paramDialogs().size(), std::size_t{1});
    QCOMPARE(w.paramDialogs().front(), first);
    QVERIFY(first->isVisible());
    w.listClicked(entry(w, "Transport"));
    QCOMPARE(w.paramDialogs().size(), std::size_t{2});
    QCOMPARE(w.paramDialogs().back()->windowTitle(), QStringLiteral("Transport Parameters"));
    // A new configuration deletes the windows of the old one.
    ModalAnswers answers;
    // This answers the save prompt, which appears because the configuration made by the first New
    // is still unsaved.
    answers.click(QStringLiteral("Discard"));
    w.newConfig();
    QVERIFY(answers.unexpected.isEmpty());
    QVERIFY(w.paramDialogs().empty());
}

// Apply moves the edits into the configuration, which then counts as modified. Discard drops them
// and leaves it unmodified. Cancel keeps them waiting in the window, so they are still pending and
// the configuration is untouched.
void QvlWindowTest::pendingChangesBeforeRun_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("pendingAfter");
    QTest::addColumn<bool>("modifiedAfter");
    QTest::newRow("Apply") << "Apply" << false << true;
    QTest::newRow("Discard") << "Discard" << false << false;
    QTest::newRow("Cancel") << "Cancel" << true << false;
}

void QvlWindowTest::pendingChangesBeforeRun()
{
    QFETCH(QString, answer);
    QFETCH(bool, pendingAfter);
    QFETCH(bool, modifiedAfter);
    QvlWindow w;
    w.loadConfig(sample("sample.cfg"));
    w.listClicked(entry(w, "Video1"));
    ParamDialog* dialog = w.paramDialogs().front();
    // Marks the window as edited without typing into a field. The edits are pending in the window
    // alone; the freshly loaded configuration is not modified by them.
    dialog->changed();
    QVERIFY(dialog->hasPendingChanges());
    ModalAnswers answers;
    answers.click(answer);
    // The ! binds tighter than ==, so this compares "returned false" with "was cancelled". Apply
    // and Discard must both return true so the caller may go on; Cancel must return false to stop
    // it.
    QVERIFY(!w.applyPendingChanges(QStringLiteral("Parameters Changed")) == (answer == "Cancel"));
    QCOMPARE(answers.seen.value(0),
             QStringLiteral("Parameters Changed: Some paramaters may have been changed.\nDo you "
                            "want to apply the current changes?"));
    QCOMPARE(dialog->hasPendingChanges(), pendingAfter);
    QCOMPARE(configModified(), modifiedAfter);
}

// The prompt is due for anything that would be lost: a new configuration, an applied change, a
// dropped file, and also an edit still waiting in a parameter window. A missing or freshly loaded
// configuration closes without a question.
void QvlWindowTest::quitPrompt_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("asked");
    QTest::newRow("no configuration") << "none" << false;
    QTest::newRow("just loaded") << "loaded" << false;
    QTest::newRow("after New") << "new" << true;
    QTest::newRow("applied edit") << "applied" << true;
    QTest::newRow("unapplied edit") << "pending" << true;
    QTest::newRow("file dropped on a stream") << "dropped" << true;
}

// Brings the window into the state of the row, then closes it. When the prompt is due, it is
// answered with Cancel first and with Discard afterwards.
void QvlWindowTest::quitPrompt()
{
    QFETCH(QString, state);
    QFETCH(bool, asked);
    QvlWindow w;
    // With the Standard preference New asks nothing, so no answer is needed while the state is
    // being set up.
    appPrefs().defaultSpec = 1;
    if (state == "new")
        w.newConfig();
    else if (state != "none")
        w.loadConfig(sample("sample.cfg"));
    if (state == "applied" || state == "pending") {
        w.listClicked(entry(w, "Audio1"));
        w.paramDialogs().front()->changed();
        // The only difference between the two edit states: without this call the change stays in
        // the window.
        if (state == "applied")
            w.paramDialogs().front()->apply();
    }
    if (state == "dropped")
        w.listDrop(entry(w, "Audio1"), sample("sample.ac3"));
    ModalAnswers answers;
    if (asked)
        answers.click(QStringLiteral("Cancel"));
    // close() returns false when the window refuses the close event, so Cancel must give false and
    // a close without a prompt true.
    QCOMPARE(w.close(), !asked);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    if (asked) {
        QCOMPARE(answers.seen,
                 QStringList{"LOMBRIX Quit: Do you want to save the current configuration?"});
        answers.click(QStringLiteral("Discard"));
        QVERIFY(w.close());
    }
}

// The then column lists the buttons pressed after the file dialog, in order. Choosing Save in the
// prompt is not enough to quit: the window may close only when the file has really been written.
void QvlWindowTest::saveInQuitPromptMustWrite_data()
{
    QTest::addColumn<QString>("saveTo");  // "" cancels Save As
    QTest::addColumn<QStringList>("then");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Save As cancelled") << "" << QStringList{} << false;
    QTest::newRow("overwrite refused") << "sample.cfg" << QStringList{"Cancel"} << false;
    // The device exists already, so the overwrite question comes first. Writing to it then fails
    // as on a full disk, and OK closes the error box.
    QTest::newRow("save fails") << "/dev/full" << QStringList{"Overwrite?", "OK"} << false;
    QTest::newRow("saved") << "new.cfg" << QStringList{} << true;
}

// Quits from an unsaved new configuration with Save, which has no file name yet and so leads to
// Save As.
void QvlWindowTest::saveInQuitPromptMustWrite()
{
    QFETCH(QString, saveTo);
    QFETCH(QStringList, then);
    QFETCH(bool, closes);
    if (saveTo == "/dev/full" && !fullDeviceWorks())
        QSKIP("/dev/full is not the full device here");
    QvlWindow w;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    // Read before the attempt, so the check at the end can show that a refused overwrite left the
    // existing file byte for byte the same.
    const QByteArray original = readFile(sample("sample.cfg"));
    ModalAnswers answers;
    answers.click(QStringLiteral("Save"));
    // An absolute path and the empty string pass unchanged; the empty one cancels the file dialog.
    // Other names are placed in the work folder.
    const QString path = saveTo.startsWith('/') || saveTo.isEmpty() ? saveTo : sample(saveTo);
    answers.chooseFile(path);
    for (const QString& button : then)
        answers.click(button);
    QCOMPARE(w.close(), closes);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join('\n')));
    QVERIFY(answers.done());
    // The flag is cleared by a successful save alone. After any failure the configuration still
    // counts as unsaved, so the next attempt to quit would ask again.
    QCOMPARE(configModified(), !closes);
    QCOMPARE(readFile(sample("sample.cfg")), original);
    if (closes)
        QVERIFY(readFile(path).contains("Transport*"));
    else
        QCOMPARE(w.windowTitle(), QStringLiteral("LOMBRIX"));
}

// A good configuration is loaded first, so the test shows that a failed load drops the old one
// instead of leaving it in place behind an error message. The broken file has a program record but
// no Transport record before it.
void QvlWindowTest::nothingHappensAfterFailedLoad()
{
    writeFile(sample("broken.cfg"), "Program1*\nPMTPID = 0x1e0\n");
    QvlWindow w;
    w.loadConfig(sample("sample.cfg"));
    ModalAnswers answers;
    w.loadConfig(sample("broken.cfg"));
    QVERIFY(w.configuration() == nullptr);
    QVERIFY(w.configModel() == nullptr);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Read config failed!"));
    QVERIFY(!messageView(w)->toPlainText().isEmpty());
    // The message view must show the error in red, which only the HTML form of its text reveals.
    QVERIFY(messageView(w)->toHtml().contains(QStringLiteral("#ff0000")));
    // The title says so, what needs a configuration is disabled, and each
    // operation called all the same finds nothing to work on.
    QCOMPARE(w.windowTitle(), QStringLiteral("LOMBRIX - no configuration"));
    for (QAction* a : {windowAction(w, "save"), windowAction(w, "insertFile"), windowAction(w, "insertVideo"),
                       windowAction(w, "insertAudio"), windowAction(w, "remove"), windowAction(w, "parameters"), windowAction(w, "runMux")})
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QVERIFY(windowAction(w, "open")->isEnabled() && windowAction(w, "new")->isEnabled());
    // The names of the files are compared before and after the calls, so a save that created a
    // file without a configuration would be noticed.
    const QStringList before = QDir(work->path()).entryList(QDir::Files);
    // Save goes through its disabled action, while the calls below go straight to the methods and
    // so test the checks inside them. None may open a box, a parameter window or a configuration.
    windowAction(w, "save")->trigger();
    w.saveAs();
    w.addStream();
    w.addVideo();
    w.addAudio();
    w.rmStream();
    w.editParam();
    w.listDrop(QModelIndex(), sample("sample.m2v"));
    w.mux();
    w.insertStream(sample("sample.m2v"), 2);
    QVERIFY(w.configuration() == nullptr);
    QVERIFY(w.paramDialogs().empty());
    QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join('\n')));
    QCOMPARE(QDir(work->path()).entryList(QDir::Files), before);
    QVERIFY(w.close());
}

// A build tree has doc/ beside the program; an installed program finds the
// manual in the package's documentation folder.
void QvlWindowTest::manualIsFoundBesideOrInstalled()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The folders copy an installed layout below a temporary root: from usr/bin the manual lies in
    // usr/share/doc/quarvel, next to bin and not inside it.
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    const QString installed = root.filePath(QStringLiteral("usr/share/doc/quarvel/index.html"));
    const QString beside = bin + QStringLiteral("/doc/index.html");
    QVERIFY(QDir().mkpath(bin));
    // Neither exists: the error names the place beside the program.
    QCOMPARE(manualPathFor(bin), beside);
    QVERIFY(QDir().mkpath(QFileInfo(installed).path()));
    // Opening for writing creates an empty file, which is enough since only its existence counts.
    // The temporary QFile closes it at the end of the statement.
    QFile(installed).open(QIODevice::WriteOnly);
    QCOMPARE(manualPathFor(bin), installed);
    QVERIFY(QDir().mkpath(bin + QStringLiteral("/doc")));
    QFile(beside).open(QIODevice::WriteOnly);
    // With both files present the one beside the program wins, so a build tree shows its own
    // manual even where a package is installed.
    QCOMPARE(manualPathFor(bin), beside);
}

// The configuration is the first argument after the program name that does not start with "-". In
// the first line "-x" is skipped, "a.cfg" is taken and "b.cfg" ignored. With options alone, or no
// arguments, the result is empty.
void QvlWindowTest::commandLine()
{
    QCOMPARE(configArgument({"lombrix", "-x", "a.cfg", "b.cfg"}), QStringLiteral("a.cfg"));
    QCOMPARE(configArgument({"lombrix", "-x", "-y"}), QString());
    QCOMPARE(configArgument({"lombrix"}), QString());
}

// A second call must show the existing demultiplexer window again instead of adding another child
// to the main window.
void QvlWindowTest::demuxWindowIsKeptAndLogs()
{
    QvlWindow w;
    w.demux();
    auto* demux = w.findChild<DemuxWindow*>();
    QVERIFY(demux && demux->isVisible());
    w.demux();
    QCOMPARE(w.findChildren<DemuxWindow*>().size(), 1);
    // The text contains characters with a meaning in HTML. They must arrive literally, so the line
    // has to be escaped or added as plain text; the leading "\n" in the check shows that it starts
    // a line of its own.
    emit demux->logMessage(QStringLiteral("wrote <a&b>.m2v"));
    QVERIFY(messageView(w)->toPlainText().endsWith(QStringLiteral("\nwrote <a&b>.m2v")));
}

// What a user does without a mouse: Escape on the questions, the shortcuts,
// the mnemonics, and the message view reached and selected by keys.
void QvlWindowTest::keyboard()
{
    QvlWindow w;
    w.show();
    // Shortcuts and focus work only in the active window, so the key presses have to wait for the
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ModalAnswers answers;
    // Sends the key to whichever box is open, so one handler serves both questions below.
    const auto escape = [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); };
    // Escape on "Configuration Type" makes no configuration.
    answers.then(escape);
    w.newConfig();
    QVERIFY(w.configuration() == nullptr);
    QCOMPARE(answers.seen.value(0), QStringLiteral("Configuration Type: Select configuration default values"));
    // Escape on the save prompt keeps the window, as Cancel does.
    appPrefs().defaultSpec = 2;
    w.newConfig();
    answers.then(escape);
    QVERIFY(!w.close());
    QVERIFY(answers.unexpected.isEmpty());

    QCOMPARE(w.findChild<QAction*>(QString(), Qt::FindDirectChildrenOnly) != nullptr, true);
    QAction* saveAs = nullptr;
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == QStringLiteral("Save &As..."))
            saveAs = a;
    QVERIFY(saveAs && saveAs->isEnabled());
    QCOMPARE(saveAs->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    bool manual = false;
    for (QAction* a : w.findChildren<QAction*>())
        manual = manual || (a->text() == QStringLiteral("&Manual") && a->shortcut() == QKeySequence(Qt::Key_F1));
    QVERIFY(manual);
    // Every entry of every menu has a mnemonic of its own within its menu.
    for (QAction* menuAction : w.menuBar()->actions()) {
        if (!menuAction->menu())
            continue;
        // Started anew for each menu: the same letter may be used in two menus but not twice in
        // one.
        QSet<QChar> keys;
        for (QAction* a : menuAction->menu()->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            // The mnemonic is the character after the first "&", so "Save &As..." gives "a". The
            // bounds check rejects a text without "&" or with nothing after it, and the lower case
            // makes "&S" and "&s" count as the same key.
            const qsizetype at = a->text().indexOf('&');
            QVERIFY2(at >= 0 && at + 1 < a->text().size(), qPrintable(a->text()));
            const QChar key = a->text().at(at + 1).toLower();
            QVERIFY2(!keys.contains(key), qPrintable(a->text()));
            keys.insert(key);
        }
    }

    // The message view takes the focus; Ctrl+A selects its text there and
    // inserts an audio stream when the tree has the focus.
    auto* view = w.findChild<QTextEdit*>(QStringLiteral("messages"));
    QVERIFY(view);
    // The boxes took the activation with them.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(view->focusPolicy() & Qt::TabFocus);
    view->setPlainText(QStringLiteral("first line\nsecond line"));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    // QTextCursor gives line breaks in a selection as the paragraph separator U+2029 and not as
    // "\n".
    QCOMPARE(view->textCursor().selectedText(), QStringLiteral("first line\u2029second line"));
    // The same key press must not also have reached the Insert Audio shortcut, so the tree still
    // has one audio stream.
    QCOMPARE(treeNames(w.configModel()), (QStringList{"Transport", "Program", "Video1", "Audio1"}));
    treeView(w)->setFocus();
    QTest::keyClick(treeView(w), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(treeNames(w.configModel()),
             (QStringList{"Transport", "Program", "Video1", "Audio1", "Audio2"}));
    QVERIFY(answers.unexpected.isEmpty());
    setConfigModified(false);
}

// Undo and Redo take back and make again the tree's edits and the applied
// parameter changes; the open windows follow the records they show.
void QvlWindowTest::undoRedo()
{
    QvlWindow w;
    appPrefs().defaultSpec = 2;
    w.newConfig();
    QAction* undo = windowAction(w, "undo");
    QAction* redo = windowAction(w, "redo");
    QVERIFY(undo && redo);
    // Making the configuration is not a step that can be undone; the history starts after it.
    QVERIFY(!undo->isEnabled());
    const QStringList cable{"Transport", "Program", "Video1", "Audio1"};
    ModalAnswers answers;

    w.addVideo();
    QCOMPARE(treeNames(w.configModel()), (QStringList{"Transport", "Program", "Video1", "Video2", "Audio1"}));
    QVERIFY(undo->isEnabled());
    // The "&" is removed because the text may carry a mnemonic. The name of the step includes the
    // number that the new stream received.
    QCOMPARE(undo->text().remove('&'), QStringLiteral("Undo Insert Video2"));
    undo->trigger();
    QCOMPARE(treeNames(w.configModel()), cable);
    redo->trigger();
    QCOMPARE(treeNames(w.configModel()), (QStringList{"Transport", "Program", "Video1", "Video2", "Audio1"}));
    undo->trigger();

    // A file dropped on a stream, then its PID applied in its window.
    w.listDrop(entry(w, "Audio1"), sample("sample.ac3"));
    w.listClicked(entry(w, "Audio1"));
    ParamDialog* dialog = w.paramDialogs().front();
    auto* pid = dialog->form()->findChild<QLineEdit*>(QStringLiteral("PID"));
    // Setting the text alone leaves the record unchanged; apply() writes it and makes one step for
    // Undo.
    pid->setText(QStringLiteral("0x1C0"));
    dialog->apply();
    QCOMPARE(w.configuration()->program->audios[0]->PID, 0x1C0);
    QCOMPARE(pidColumn(w.configModel()), (QStringList{"0x1E1", "0x1C0"}));

    undo->trigger();  // the PID
    QCOMPARE(w.configuration()->program->audios[0]->PID, 0x1E2);
    QCOMPARE(pidColumn(w.configModel()), (QStringList{"0x1E1", "0x1E2"}));
    // The window shows the record it edits, which the undo replaced.
    QCOMPARE(w.paramDialogs().size(), std::size_t{1});
    // Undo puts another record object in place, so a window that kept its old pointer would edit a
    // record no longer in the configuration. The field is then looked up again for the same
    // reason: the one found earlier may not be the one now shown.
    QCOMPARE(w.paramDialogs().front()->node()->record, static_cast<void*>(w.configuration()->program->audios[0].get()));
    auto* shown = w.paramDialogs().front()->form()->findChild<QLineEdit*>(QStringLiteral("PID"));
    QCOMPARE(shown->text(), QStringLiteral("0x1E2"));
    undo->trigger();  // the drop
    QCOMPARE(entry(w, "Audio1").siblingAtColumn(2).data().toString(), QString());
    // The steps come back in their original order, first the drop and then the PID, so both the
    // file and 0x1C0 must be there after the second Redo.
    redo->trigger();
    redo->trigger();
    QCOMPARE(entry(w, "Audio1").siblingAtColumn(2).data().toString(), sample("sample.ac3"));
    QCOMPARE(w.configuration()->program->audios[0]->PID, 0x1C0);

    // A removal comes back with its stream; a new document has nothing to undo.
    treeView(w)->setCurrentIndex(entry(w, "Video1"));
    answers.click(QStringLiteral("&Yes"));
    w.rmStream();
    QCOMPARE(treeNames(w.configModel()), (QStringList{"Transport", "Program", "Audio1"}));
    // The window of Audio1 has to survive the removal of a different stream.
    QVERIFY(w.paramDialogs().size() == 1);
    undo->trigger();
    QCOMPARE(treeNames(w.configModel()), cable);
    // Undoing the removal brings Video1 back with its own PID and leaves the earlier change to
    // Audio1 in place, since only the last step is taken back.
    QCOMPARE(pidColumn(w.configModel()), (QStringList{"0x1E1", "0x1C0"}));
    answers.click(QStringLiteral("Discard"));
    w.newConfig();
    // The action is the same object as before, but the steps of the old configuration must be
    // gone: their records no longer exist in the new one.
    QVERIFY(!undo->isEnabled());
    QVERIFY(answers.unexpected.isEmpty());
    setConfigModified(false);
}

// Provides main() with the application object the widgets need. The class with Q_OBJECT is defined
// in this source file, so the moc output has to be included after it.
QTEST_MAIN(QvlWindowTest)
#include "qvl_window_test.moc"
