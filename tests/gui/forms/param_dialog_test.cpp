// The parameter windows driven as a user drives them: load from a record,
// edit, Apply, OK, Cancel, the "Auto" boxes, the enable rules and the
// "Validation Errors" box with the engine's messages.
#include <functional>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "gui/common/app_prefs.h"
#include "gui/forms/audio_form.h"
#include "gui/forms/descriptor_dialog.h"
#include "gui/forms/files_dialog.h"
#include "gui/forms/group_frame.h"
#include "gui/forms/param_dialog.h"
#include "gui/forms/prog_form.h"
#include "gui/forms/tran_form.h"
#include "gui/forms/video_form.h"
#include "gui/common/qvl_input.h"

namespace {

// Call this before the action that opens the modal window. That action blocks in its own event
// loop, and the zero timer fires inside that loop. The answer must close the window, or the
// blocked call never returns. It runs once, and not at all when no modal window is active at that
// moment.
void answerModal(std::function<void(QWidget*)> answer)
{
    QTimer::singleShot(0, qApp, [answer] {
        if (QWidget* modal = QApplication::activeModalWidget())
            answer(modal);
    });
}

// Answers the "Validation Errors" box with OK and hands back its text.
void answerValidation(QString* text)
{
    // The text stays empty when another window comes up, so the caller's comparison reports it.
    // Whatever is still visible afterwards is closed, which lets a wrong box fail the test instead
    // of hanging it.
    answerModal([text](QWidget* modal) {
        if (modal->windowTitle() == "Validation Errors") {
            *text = modal->findChild<QTextEdit*>()->toPlainText();
            const auto buttons = modal->findChildren<QPushButton*>();
            for (QPushButton* b : buttons)
                if (b->text() == "OK")
                    b->click();
        }
        if (modal->isVisible())
            modal->close();
    });
}

// A configuration with one stream of each kind and the tree nodes over it.
struct Job {
    // Members are initialised in the order they are declared, and each line uses those above it:
    // the program needs the transport, the streams need the program, and the nodes need the
    // records. Do not reorder them. Destruction runs backwards, so root goes before the transport
    // record it points to. Only the transport is held by an owning pointer here.
    std::unique_ptr<TransportParams> transport = newTransportParams();
    ProgramParams* program = newProgramParams(*transport);
    VideoParams* video = addVideoParams(*program);
    AudioParams* audio = addAudioParams(*program);
    QvlInput root{TransportNode, -1, transport.get()};
    QvlInput* programNode = root.appendChild(ProgramNode, program, -1);
    // The index counts from 0 while titles count from 1, so this node appears as "Video1".
    QvlInput* videoNode = programNode->appendChild(VideoNode, video, 0);
    QvlInput* audioNode = programNode->appendChild(AudioNode, audio, 0);
};

// Looks a widget up by object name inside the form, as a QLineEdit unless another type is given.
// The type must match too: asking for a combo box without naming its type finds nothing. Callers
// use the result unchecked, so the warning tells which name was missing.
template <typename Widget = QLineEdit>
Widget* field(ParamDialog& dialog, const QString& name)
{
    auto* w = dialog.form()->findChild<Widget*>(name);
    if (!w)
        qWarning("no field %s", qPrintable(name));
    return w;
}

// Replaces a field's text as typing does, validator included.
void type(QLineEdit* edit, const QString& text)
{
    // Backspace on the selection empties the field even when the new text is empty, since
    // keyClicks would then send nothing. The characters arrive one at a time and each passes the
    // validator, so a refused one is dropped and the rest still goes in: "1 0" in FileSize ends as
    // "10". Calling setText would go past the validator.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

QPushButton* button(ParamDialog& dialog, const QString& text)
{
    // Only direct children are searched, which leaves out the buttons inside the form. The
    // ampersand that marks a shortcut is removed from a copy before comparing, and the result is
    // null when nothing matches.
    for (QPushButton* b : dialog.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (QString(b->text()).remove('&') == text)
            return b;
    return nullptr;
}

}  // namespace

class ParamDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void setupTitlesAndLoads();
    void typingEnablesApply_data();
    void typingEnablesApply();
    void applyShowsEngineMessages();
    void okClosesOnlyWhenValid();
    void okWithoutFilesWarns_data();
    void okWithoutFilesWarns();
    void keyboard();
    void cancelLeavesRecord();
    void quietApplyAndDiscard();
    void fieldTextThatDoesNotConvert_data();
    void fieldTextThatDoesNotConvert();
    void videoAutoBoxes();
    void videoFrameRate_data();
    void videoFrameRate();
    void transportChecks();
    void transportDuration();
    void transportEnableRules();
    void transportFilesAndSit();
    void programPcrPid();
    void audioFields();
    void descriptorsThroughTheForm();
    void fileListThroughTheForm();
    void sectionsAndState();
    void refreshFilesKeepsOtherEdits();

private:
    // The directory lives as long as the test object and is deleted with it.
    QTemporaryDir settingsDir;
};

// Runs once before all tests, so the redirection is in place before the first window exists and
// the user's own settings stay out of play. Registering the pointer type lets QSignalSpy store the
// argument of formChanged and hand it back.
void ParamDialogTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    qRegisterMetaType<const QvlInput*>();
}

void ParamDialogTest::init()
{
    // The preferences are one shared object, and some tests switch hex display or the open
    // sections. QtTest calls init before each test function and each data row, so no change
    // carries over.
    appPrefs() = AppPrefs{};
}

void ParamDialogTest::setupTitlesAndLoads()
{
    Job job;
    job.video->PID = 0x1E1;
    job.video->PESnau = 3;
    ParamDialog dialog;
    // Loading fills the widgets from the record, and the check below shows that this does not
    // count as an edit.
    dialog.setup(job.videoNode, job.transport.get());
    QCOMPARE(dialog.windowTitle(), QString("Video1 Parameters"));
    QVERIFY(qobject_cast<VideoForm*>(dialog.form()));
    QCOMPARE(field(dialog, "PID")->text(), QString("0x1E1"));
    QCOMPARE(field(dialog, "PESnau")->text(), QString("3"));
    QVERIFY(!dialog.hasPendingChanges());
    QCOMPARE(dialog.size(), QSize(430, 600));

    // Set up again, the form shows the record as it is now.
    ParamForm* form = dialog.form();
    job.video->PID = 0x100;
    dialog.setup(job.videoNode, job.transport.get());
    // A second setup for the same node reuses the form object and only reloads its values, so
    // pointers to its fields stay valid.
    QCOMPARE(dialog.form(), form);
    QCOMPARE(field(dialog, "PID")->text(), QString("0x100"));

    // The preference takes effect at the next setup: the same record value 0x100 is then shown as
    // 256.
    appPrefs().showHex = false;
    dialog.setup(job.videoNode, job.transport.get());
    QCOMPARE(field(dialog, "PID")->text(), QString("256"));
    QVERIFY(!dialog.hasPendingChanges());
}

// One or more fields from each of the four forms, because the link from an edit to the pending
// state has to work in each form separately.
void ParamDialogTest::typingEnablesApply_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("video PID") << int(VideoNode) << "PID";
    QTest::newRow("audio Delay") << int(AudioNode) << "Delay";
    QTest::newRow("program PCRper") << int(ProgramNode) << "PCRper";
    QTest::newRow("transport PSIPATrep") << int(TransportNode) << "PSIPATrep";
    QTest::newRow("transport Files") << int(TransportNode) << "Files";
}

void ParamDialogTest::typingEnablesApply()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    Job job;
    // The row carries a kind and not a node, since the nodes belong to a Job that is built anew
    // for each row.
    QvlInput* nodes[] = {&job.root, job.programNode, job.videoNode, job.audioNode};
    QvlInput* node = nullptr;
    for (QvlInput* n : nodes)
        if (n->kind == kind)
            node = n;
    ParamDialog dialog;
    dialog.setup(node, job.transport.get());
    QVERIFY(!dialog.hasPendingChanges());
    // The key is added to whatever the field shows. The resulting value does not matter, as
    // nothing is applied here.
    QTest::keyClicks(field(dialog, name), "1");
    QVERIFY(dialog.hasPendingChanges());
    QVERIFY(button(dialog, "Apply")->isEnabled());
}

void ParamDialogTest::applyShowsEngineMessages()
{
    Job job;
    ParamDialog dialog;
    dialog.setup(job.videoNode, job.transport.get());
    dialog.show();
    QSignalSpy changed(&dialog, &ParamDialog::formChanged);
    // "5" is a proper number, so validator and conversion let it through; it is the engine's range
    // check, 16 to 8190, that refuses it.
    type(field(dialog, "PID"), "5");
    QString box;
    // The answer is armed before the click because click() returns only after the box is closed.
    answerValidation(&box);
    const int before = job.video->PID;
    button(dialog, "Apply")->click();
    QCOMPARE(box, QString("Configuration parameter out of bounds:\nVideo PID was 5, must be [16, 8190]\n"));
    // Refused: the record, the tree and a save never see the value; the
    // field keeps it, marked, and the edit stays pending.
    QCOMPARE(job.video->PID, before);
    QCOMPARE(changed.count(), 0);
    QVERIFY(dialog.hasPendingChanges());
    QCOMPARE(field(dialog, "PID")->text(), QString("5"));
    QVERIFY(field(dialog, "PID")->property("refused").toBool());
    QCOMPARE(dialog.form()->markedFields(), std::vector<QWidget*>{field(dialog, "PID")});

    // 0x1E5 is 485 and in range. This apply writes the record, emits formChanged once with the
    // edited node, and clears both the mark and the pending state.
    type(field(dialog, "PID"), "0x1E5");
    button(dialog, "Apply")->click();
    QCOMPARE(job.video->PID, 0x1E5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<const QvlInput*>(), job.videoNode);
    QVERIFY(!dialog.hasPendingChanges());
    QVERIFY(!field(dialog, "PID")->property("refused").toBool());
}

void ParamDialogTest::okClosesOnlyWhenValid()
{
    Job job;
    // With an input file present, OK depends on the values alone; without one the window would
    // stay open for the missing file.
    job.video->inputFiles = {"v.m2v"};
    ParamDialog dialog;
    dialog.setup(job.videoNode, job.transport.get());
    dialog.show();
    type(field(dialog, "PID"), "5");
    QString box;
    answerValidation(&box);
    button(dialog, "OK")->click();
    QVERIFY(!box.isEmpty());
    QVERIFY(dialog.isVisible());

    // 0x31 is 49, inside the range, so this time OK applies the value and closes the window.
    type(field(dialog, "PID"), "0x31");
    button(dialog, "OK")->click();
    QCOMPARE(job.video->PID, 0x31);
    QVERIFY(!dialog.isVisible());
}

// OK with no file: the values are applied and the window says what a run
// would say, staying open on the field; Cancel then keeps what was applied.
void ParamDialogTest::okWithoutFilesWarns_data()
{
    // The kinds differ in the text: streams ask for an input file and the transport for its output
    // file.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("video") << int(VideoNode) << "Please specify an input file";
    QTest::newRow("audio") << int(AudioNode) << "Please specify an input file";
    QTest::newRow("transport") << int(TransportNode) << "Please specify the output file";
}

void ParamDialogTest::okWithoutFilesWarns()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    Job job;
    QvlInput* node = kind == VideoNode ? job.videoNode : kind == AudioNode ? job.audioNode : &job.root;
    ParamDialog dialog;
    dialog.setup(node, job.transport.get());
    dialog.show();
    // The transport is tested through PATtsid, the others through PID. 0x123 is valid in both, so
    // the missing file is the one thing left to complain about.
    QLineEdit* edit = field(dialog, kind == TransportNode ? "PATtsid" : "PID");
    type(edit, "0x123");
    QString seen;
    // The box text is read before closing, and a window that is no message box leaves seen empty
    // and fails the comparison below.
    answerModal([&seen](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen = box->text();
        modal->close();
    });
    button(dialog, "OK")->click();
    QCOMPARE(seen, text);
    QVERIFY(dialog.isVisible());
    QVERIFY(field(dialog, "Files")->property("refused").toBool());
    // The values are written before the file check stops the window from closing, so the record
    // holds 0x123 while the window is still open.
    QCOMPARE(kind == TransportNode ? job.transport->PATtsid
             : kind == VideoNode   ? job.video->PID
                                   : job.audio->PID,
             0x123);
    // Cancel goes back to the last applied state, not to the state at opening, which is why 0x123
    // stays in the field.
    button(dialog, "Cancel")->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(edit->text(), QString("0x123"));
}

void ParamDialogTest::cancelLeavesRecord()
{
    Job job;
    job.video->PID = 0x1E1;
    ParamDialog dialog;
    dialog.setup(job.videoNode, job.transport.get());
    dialog.show();
    QSignalSpy changed(&dialog, &ParamDialog::formChanged);
    // Two kinds of widget are edited, a line edit and the multi-line comment, since Cancel has to
    // restore both.
    type(field(dialog, "PID"), "0x1E2");
    QTest::keyClicks(field<QPlainTextEdit>(dialog, "Comment"), "note");
    button(dialog, "Cancel")->click();
    QCOMPARE(job.video->PID, 0x1E1);
    QVERIFY(job.video->comments.empty());
    QVERIFY(!dialog.hasPendingChanges());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(changed.count(), 0);
    // The widgets show the record again: nothing of the edit is left to
    // be taken for a value.
    QCOMPARE(field(dialog, "PID")->text(), QString("0x1E1"));
    QVERIFY(field<QPlainTextEdit>(dialog, "Comment")->toPlainText().isEmpty());

    // After an Apply, Cancel keeps what was applied.
    dialog.show();
    // 0x1E3 is applied and becomes the new state to return to; 0x1E4 is typed after it and is what
    // Cancel throws away.
    type(field(dialog, "PID"), "0x1E3");
    QVERIFY(dialog.applyQuiet());
    type(field(dialog, "PID"), "0x1E4");
    button(dialog, "Cancel")->click();
    QCOMPARE(job.video->PID, 0x1E3);
    QCOMPARE(field(dialog, "PID")->text(), QString("0x1E3"));
}

// Escape is Cancel and Return is OK, from any field; the window opens with
// the focus in its first field.
void ParamDialogTest::keyboard()
{
    Job job;
    // The input file keeps the Return key below from stopping at the missing-file warning.
    job.audio->inputFiles = {"a.ac3"};
    job.audio->PID = 0x1C0;
    ParamDialog dialog;
    dialog.setup(job.audioNode, job.transport.get());
    dialog.show();
    // No widget has the focus until the window is active, so the focus check has to wait for that.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field(dialog, "Files")));
    type(field(dialog, "PID"), "0x1C1");
    // The key goes to the field and not to the dialog, so this also shows that the line edit lets
    // it through to the window.
    QTest::keyClick(field(dialog, "PID"), Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(job.audio->PID, 0x1C0);
    QCOMPARE(field(dialog, "PID")->text(), QString("0x1C0"));

    // The window is shown again without a new setup; Return then applies the edit and closes it.
    dialog.show();
    type(field(dialog, "PID"), "0x1C2");
    QTest::keyClick(field(dialog, "PID"), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(job.audio->PID, 0x1C2);
}

void ParamDialogTest::quietApplyAndDiscard()
{
    Job job;
    ParamDialog dialog;
    dialog.setup(job.audioNode, job.transport.get());
    QSignalSpy changed(&dialog, &ParamDialog::formChanged);
    type(field(dialog, "PID"), "0x1C1");
    auto* comment = field<QPlainTextEdit>(dialog, "Comment");
    QTest::keyClicks(comment, "two");
    // Return in the comment starts a new line and does not press OK. The record ends every line
    // with a newline, giving "two\nlines\n", while the widget shows the text without the last one.
    QTest::keyClick(comment, Qt::Key_Return);
    QTest::keyClicks(comment, "lines");
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.audio->PID, 0x1C1);
    QCOMPARE(job.audio->comments, std::string("two\nlines\n"));
    // A quiet apply writes the record and clears the pending state like the Apply button, but
    // emits no formChanged. A caller that needs the tree updated has to do it itself.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!dialog.hasPendingChanges());

    type(field(dialog, "PID"), "0x1C2");
    QVERIFY(dialog.hasPendingChanges());
    // Discard reloads from the record, which holds the applied 0x1C1, so just the second edit is
    // lost.
    dialog.discard();
    QVERIFY(!dialog.hasPendingChanges());
    QCOMPARE(field(dialog, "PID")->text(), QString("0x1C1"));
    QCOMPARE(field<QPlainTextEdit>(dialog, "Comment")->toPlainText(), QString("two\nlines"));
    QCOMPARE(job.audio->PID, 0x1C1);
}

// Rows with a message show a refusal in one of two ways. Text that does not convert gets the
// window's own "not a valid number" message; a number that converts but is out of range gets the
// engine's. In both cases the value column holds what the record had before.
void ParamDialogTest::fieldTextThatDoesNotConvert_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");   // in the record after the apply
    QTest::addColumn<QString>("shown");  // in the field after the apply: what was typed
    QTest::addColumn<QString>("message");  // the box's text; empty: no box
    const QString none;
    QTest::newRow("hex ff") << int(VideoNode) << "PID" << "ff" << 255 << "ff" << none;
    // "f" converts to 15, which is below 16, so the engine's message appears and not the one for
    // unreadable text.
    QTest::newRow("hex f out of range") << int(VideoNode) << "PID" << "f" << 0x1E0 << "f"
                                          << "Configuration parameter out of bounds:\nVideo PID was 15, must be [16, 8190]\n";
    QTest::newRow("hex 1e1") << int(VideoNode) << "PID" << "1e1" << 481 << "1e1" << none;
    QTest::newRow("hex 1b stream type") << int(VideoNode) << "StreamType" << "1b" << 27 << "1b" << none;
    QTest::newRow("hex c1 PESid") << int(AudioNode) << "PESid" << "c1" << 193 << "c1" << none;
    QTest::newRow("octal 037") << int(VideoNode) << "PESid" << "037" << 31 << "037" << none;
    // PESnau and Delay are decimal fields, so "010" is ten here, while "037" in the hex field
    // above is octal 31.
    QTest::newRow("integer 010 is decimal") << int(VideoNode) << "PESnau" << "010" << 10 << "010" << none;
    QTest::newRow("integer 0900 is decimal") << int(VideoNode) << "Delay" << "0900" << 900 << "0900" << none;
    // StreamType 0 would mean Auto: an empty text keeps the record's 2.
    QTest::newRow("empty stream type")
        << int(VideoNode) << "StreamType" << "" << 2 << ""
        << "StreamType: \"\" is not a valid number; the value 0x2 was kept\n";
    // The test sets no PESnau, so the 2 that is kept is the value a new audio record starts with.
    QTest::newRow("empty PESnau")
        << int(AudioNode) << "PESnau" << "" << 2 << ""
        << "PESnau: \"\" is not a valid number; the value 2 was kept\n";
    QTest::newRow("sign alone") << int(AudioNode) << "Delay" << "-" << 0 << "-"
                                << "Delay: \"-\" is not a valid number; the value 0 was kept\n";
    QTest::newRow("hex 0x alone") << int(VideoNode) << "PID" << "0x" << 0x1E0 << "0x"
                                  << "PID: \"0x\" is not a valid number; the value 0x1E0 was kept\n";
}

void ParamDialogTest::fieldTextThatDoesNotConvert()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, shown);
    QFETCH(QString, message);
    Job job;
    // Known starting values, so that the rows can name the value that is kept after a refusal.
    job.video->PID = 0x1E0;
    job.video->StreamType = 2;
    job.video->PESid = 0xE0;
    job.audio->PESid = 0xC0;
    ParamDialog dialog;
    dialog.setup(kind == VideoNode ? job.videoNode : job.audioNode, job.transport.get());
    QLineEdit* edit = field(dialog, name);
    type(edit, text);
    QCOMPARE(edit->text(), text);
    QString box;
    // The answer is armed for all rows, also those that expect no box. An unexpected box is then
    // read and closed, and shows up as a wrong text instead of blocking the run.
    answerValidation(&box);
    QCOMPARE(dialog.applyQuiet(), message.isEmpty());
    QCOMPARE(box, message);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(edit->property("refused").toBool(), !message.isEmpty());
    // The maps copy the numbers, so they must be built after the apply. A new data row needs its
    // field listed here as well, because at() throws for an unknown name.
    const std::map<QString, int> video = {{"PID", job.video->PID}, {"StreamType", job.video->StreamType},
                                          {"PESid", job.video->PESid}, {"PESnau", job.video->PESnau},
                                          {"Delay", job.video->Delay}};
    const std::map<QString, int> audio = {{"PESid", job.audio->PESid}, {"PESnau", job.audio->PESnau},
                                          {"Delay", job.audio->Delay}};
    QCOMPARE((kind == VideoNode ? video : audio).at(name), value);
}

// A whole rate is stored with denominator 0, so "25" is 25 and 0, while "30000/1001" fills both
// parts. Numerator and denominator both 0 is the Auto state a new record has, which is what the
// refused rows leave behind.
void ParamDialogTest::videoFrameRate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("whole") << "25" << 25 << 0 << true;
    QTest::newRow("fraction") << "30000/1001" << 30000 << 1001 << true;
    QTest::newRow("blanks") << " 24000 / 1001 " << 24000 << 1001 << true;
    // Out of range: the validation refuses it and the record stays Auto.
    QTest::newRow("too fast") << "400" << 0 << 0 << false;
    // Not N or N/D: refused, and the record keeps what it had.
    QTest::newRow("not a rate") << "25fps" << 0 << 0 << false;
    QTest::newRow("two slashes") << "1/2/3" << 0 << 0 << false;
}

void ParamDialogTest::videoFrameRate()
{
    QFETCH(QString, text);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(bool, accepted);
    Job job;
    ParamDialog dialog;
    dialog.setup(job.videoNode, job.transport.get());
    auto* frameAuto = field<QCheckBox>(dialog, "FrameRate Auto");
    QVERIFY(frameAuto->isChecked());
    QCOMPARE(field(dialog, "FrameRate")->placeholderText(), QString("Auto"));
    // Auto has to be switched off first, since its box governs whether the field counts and can be
    // typed in.
    frameAuto->setChecked(false);
    type(field(dialog, "FrameRate"), text);
    QString box;
    answerValidation(&box);
    QCOMPARE(dialog.applyQuiet(), accepted);
    QCOMPARE(job.video->FrameRate.numerator, numerator);
    QCOMPARE(job.video->FrameRate.denominator, denominator);
    // Two refusals are possible: "400" is a readable rate that the range check rejects, while
    // "25fps" and "1/2/3" cannot be read as a rate at all.
    if (!accepted)
        QVERIFY2(box.contains("Video FrameRate was") || box.contains("is not a valid frame rate"),
                 qPrintable(box));
    // Auto again writes Auto, whatever was typed.
    frameAuto->setChecked(true);
    QVERIFY(dialog.applyQuiet());
    QVERIFY(!job.video->FrameRate.set());
}

void ParamDialogTest::videoAutoBoxes()
{
    Job job;
    // StreamType has a value, so its Auto box starts clear. PESid 0 stands for Auto, and Rate
    // stays as the new record has it, so those two boxes start checked and their fields disabled.
    job.video->StreamType = 2;
    job.video->PESid = 0;
    ParamDialog dialog;
    dialog.setup(job.videoNode, job.transport.get());
    auto* rateAuto = field<QCheckBox>(dialog, "Rate Auto");
    auto* typeAuto = field<QCheckBox>(dialog, "StreamType Auto");
    auto* pesAuto = field<QCheckBox>(dialog, "PESid Auto");
    QVERIFY(rateAuto->isChecked());
    QVERIFY(!field(dialog, "Rate")->isEnabled());
    // Auto shows as Auto, not as a stand-in number.
    QCOMPARE(field(dialog, "Rate")->text(), QString());
    QCOMPARE(field(dialog, "Rate")->placeholderText(), QString("Auto"));
    QCOMPARE(field(dialog, "PESid")->placeholderText(), QString("Auto"));
    QVERIFY(!typeAuto->isChecked());
    QVERIFY(field(dialog, "StreamType")->isEnabled());
    QVERIFY(pesAuto->isChecked());
    QVERIFY(!field(dialog, "PESid")->isEnabled());
    // A value typed, then Auto, then typed again: it comes back.
    type(field(dialog, "StreamType"), "0x1");
    typeAuto->setChecked(true);
    QCOMPARE(field(dialog, "StreamType")->placeholderText(), QString("Auto"));
    typeAuto->setChecked(false);
    QCOMPARE(field(dialog, "StreamType")->text(), QString("0x1"));

    rateAuto->setChecked(false);
    QVERIFY(field(dialog, "Rate")->isEnabled());
    QVERIFY(dialog.hasPendingChanges());
    type(field(dialog, "Rate"), "6000000.5");
    typeAuto->setChecked(true);
    QVERIFY(!field(dialog, "StreamType")->isEnabled());
    pesAuto->setChecked(false);
    type(field(dialog, "PESid"), "0xE1");
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.video->Rate, 6000000.5);
    // Auto writes 0 to the record although the field still remembers the typed 0x1. The box
    // decides, not the text behind it.
    QCOMPARE(job.video->StreamType, 0);
    QCOMPARE(job.video->PESid, 0xE1);
}

void ParamDialogTest::transportChecks()
{
    Job job;
    // A rate other than 0 loads with the "Minimum" box clear. Checking that box later writes 0 as
    // the rate.
    job.transport->Rate = 19392658.5;
    ParamDialog dialog;
    dialog.setup(&job.root, job.transport.get());
    QCOMPARE(dialog.windowTitle(), QString("Transport Parameters"));
    auto* noLimit = field<QCheckBox>(dialog, "FileSize No limit");
    QVERIFY(noLimit->isChecked());
    QVERIFY(!field(dialog, "FileSize")->isEnabled());
    QVERIFY(!field<QCheckBox>(dialog, "Rate Minimum")->isChecked());
    QCOMPARE(field(dialog, "Rate")->text(), QString("19392658.500"));
    QVERIFY(field<QCheckBox>(dialog, "Leader No leader")->isChecked());

    // Each of these boxes replaces its field's value while checked, so it must be cleared before a
    // number can be typed.
    noLimit->setChecked(false);
    type(field(dialog, "FileSize"), "1000000");
    field<QCheckBox>(dialog, "Rate Minimum")->setChecked(true);
    field<QCheckBox>(dialog, "Leader No leader")->setChecked(false);
    type(field(dialog, "Leader"), "9000");
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.transport->FileSize, std::int64_t{1000000});
    QCOMPARE(job.transport->Rate, 0.0);
    QCOMPARE(job.transport->Leader, 9000);

    // A file size past the 32 bits, and one the validator refuses as typed.
    type(field(dialog, "FileSize"), "5000000000");
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.transport->FileSize, std::int64_t{5000000000});
    // A blank never gets into the field, so the digits close up to "10". A lone minus does get in,
    // because it could still become a number, and is caught at the apply below.
    type(field(dialog, "FileSize"), "1 0");
    QCOMPARE(field(dialog, "FileSize")->text(), QString("10"));
    type(field(dialog, "FileSize"), "-");
    QString box;
    answerValidation(&box);
    QVERIFY(!dialog.applyQuiet());
    QCOMPARE(box, QString("FileSize: \"-\" is not a valid number; the value 5000000000 was kept\n"));
    QCOMPARE(job.transport->FileSize, std::int64_t{5000000000});
}

void ParamDialogTest::transportDuration()
{
    Job job;
    ParamDialog dialog;
    dialog.setup(&job.root, job.transport.get());
    auto* autoBox = field<QCheckBox>(dialog, "Duration Auto");
    QLineEdit* duration = field(dialog, "Duration");
    QVERIFY(autoBox->isChecked());
    QVERIFY(!duration->isEnabled());

    autoBox->setChecked(false);
    // The parts are hours, minutes, seconds and frames, so this is thirty seconds.
    type(duration, "0:0:30:0");
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.transport->Duration.set, 1);
    QCOMPARE(job.transport->Duration.seconds, 30);
    QCOMPARE(job.transport->Duration.frames, 0);

    // Typing stops at a fourth ":" and a second ".".
    type(duration, "1:2:3:4:5");
    QCOMPARE(duration->text(), QString("1:2:3:45"));
    type(duration, "12.5.1");
    QCOMPARE(duration->text(), QString("12.51"));

    // Typed but not a time code: the record keeps 30 seconds, and the field shows it again.
    type(duration, "1:2:3:4.5");
    QString box;
    answerValidation(&box);
    QVERIFY(!dialog.applyQuiet());
    QCOMPARE(box, QString("Duration: \"1:2:3:4.5\" is not a valid time code; the value 0:0:30:0 was kept\n"));
    QCOMPARE(job.transport->Duration.seconds, 30);
    // The typed text stays in the field and is marked, while the record goes on holding thirty
    // seconds. The message names that kept value in its four-part form.
    QCOMPARE(duration->text(), QString("1:2:3:4.5"));
    QVERIFY(duration->property("refused").toBool());

    // Auto after a value: the duration is unset again, and a new load shows Auto.
    autoBox->setChecked(true);
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.transport->Duration.set, 0);
    // The reload takes the state of the box from the record, where set is now 0, and not from the
    // text typed earlier.
    dialog.discard();
    QVERIFY(autoBox->isChecked());
}

void ParamDialogTest::transportEnableRules()
{
    Job job;
    // All three switches start off and the fields they govern start disabled. Selecting index 1
    // turns a switch on, and the fields must follow at once, before any apply.
    job.transport->SIT = 0;
    job.transport->SITperiod = 500;
    ParamDialog dialog;
    dialog.setup(&job.root, job.transport.get());
    auto* dit = field<QComboBox>(dialog, "DIT");
    auto* sit = field<QComboBox>(dialog, "SIT");
    auto* hdv = field<QComboBox>(dialog, "HDVModeHD2");
    QVERIFY(!field(dialog, "DITTransition")->isEnabled());
    dit->setCurrentIndex(1);
    QVERIFY(field(dialog, "DITTransition")->isEnabled());

    const QStringList sitFields = {"SITPeriod", "SITVersion", "SITServiceID", "SITRunningStatus"};
    const QStringList sitButtons = {"SITTransDescr Edit", "SITSvcDescr Edit"};
    for (const QString& name : sitFields)
        QVERIFY2(!field(dialog, name)->isEnabled(), qPrintable(name));
    for (const QString& name : sitButtons)
        QVERIFY2(!field<QPushButton>(dialog, name)->isEnabled(), qPrintable(name));
    // The label that sums up the descriptors stays enabled while SIT is off; it is the button next
    // to it that is locked.
    QVERIFY(field<QLabel>(dialog, "SITTransDescr")->isEnabled());
    sit->setCurrentIndex(1);
    for (const QString& name : sitFields)
        QVERIFY2(field(dialog, name)->isEnabled(), qPrintable(name));
    for (const QString& name : sitButtons)
        QVERIFY2(field<QPushButton>(dialog, name)->isEnabled(), qPrintable(name));

    QVERIFY(!field(dialog, "AUXVPID")->isEnabled());
    QVERIFY(!field<QComboBox>(dialog, "HDVDropFrame")->isEnabled());
    hdv->setCurrentIndex(1);
    QVERIFY(field(dialog, "AUXVPID")->isEnabled());
    QVERIFY(field(dialog, "AUXAPID")->isEnabled());
    QVERIFY(field<QComboBox>(dialog, "HDVDropFrame")->isEnabled());

    // A disabled SITPeriod is still written.
    sit->setCurrentIndex(0);
    QVERIFY(!field(dialog, "SITPeriod")->isEnabled());
    // The text is set directly because a disabled widget takes no key presses.
    field(dialog, "SITPeriod")->setText("250");
    type(field(dialog, "AUXVPID"), "0x810");
    type(field(dialog, "AUXAPID"), "0x811");
    QVERIFY(dialog.applyQuiet());
    // SIT is off and its period is still saved as 250, so switching a group off does not lose the
    // values in it.
    QCOMPARE(job.transport->SIT, 0);
    QCOMPARE(job.transport->SITperiod, 250);
    QCOMPARE(job.transport->DIT, 1);
    QCOMPARE(job.transport->HDVModeHD2, 1);
    QCOMPARE(job.transport->AUXVpid, 0x810);
}

void ParamDialogTest::transportFilesAndSit()
{
    Job job;
    job.transport->NITPID = 0x10;
    ParamDialog dialog;
    dialog.setup(&job.root, job.transport.get());
    QCOMPARE(field(dialog, "Files")->text(), QString());
    // Blanks around the names are trimmed and the empty part after the last semicolon is dropped,
    // leaving two names. After the reload the field shows them in the joined form, without blanks.
    type(field(dialog, "Files"), "a.ts; b.ts ;");
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.transport->outputFiles, ByteStringList({"a.ts", "b.ts"}));
    // NITPID is loaded from the record and not touched, so writing the whole form back must leave
    // it as it was.
    QCOMPARE(job.transport->NITPID, 0x10);
    dialog.discard();
    QCOMPARE(field(dialog, "Files")->text(), QString("a.ts;b.ts"));

    // The engine's transport messages reach the box.
    type(field(dialog, "PATvsn"), "0x20");
    QString box;
    answerValidation(&box);
    QVERIFY(!dialog.applyQuiet());
    QCOMPARE(box, QString("Configuration parameter out of bounds:\nPATvsn was 32, must be [0, 31]\n"));
}

// One combo box and one field share a single number in the record: Auto is stored as -1, None as
// 8191, and anything else is the PID typed under Specify. The field is enabled for Specify.
void ParamDialogTest::programPcrPid()
{
    Job job;
    ParamDialog dialog;
    dialog.setup(job.programNode, job.transport.get());
    QCOMPARE(dialog.size(), QSize(416, 500));
    auto* choice = field<QComboBox>(dialog, "PCRPID choice");
    QLineEdit* pcrPid = field(dialog, "PCRPID");
    QCOMPARE(choice->currentIndex(), int(ProgForm::PcrAuto));
    QVERIFY(!pcrPid->isEnabled());
    QCOMPARE(pcrPid->text(), QString());
    QCOMPARE(pcrPid->placeholderText(), QString("Auto"));

    choice->setCurrentIndex(ProgForm::PcrSpecify);
    QVERIFY(pcrPid->isEnabled());
    type(pcrPid, "0x1E1");
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.program->PCRPID, 481);

    choice->setCurrentIndex(ProgForm::PcrNone);
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.program->PCRPID, 8191);
    // The reload has to turn 8191 back into the None choice rather than show it as a typed number.
    dialog.discard();
    QCOMPARE(choice->currentIndex(), int(ProgForm::PcrNone));

    choice->setCurrentIndex(ProgForm::PcrSpecify);
    type(pcrPid, "5");
    QString box;
    answerValidation(&box);
    QVERIFY(!dialog.applyQuiet());
    // The record keeps 8191 from the None choice applied before, as a refused 5 is never written.
    QCOMPARE(job.program->PCRPID, 8191);
    QVERIFY(pcrPid->property("refused").toBool());
    QCOMPARE(box, QString("Configuration parameter out of bounds:\nPCRPID was 5, must be 0, 1, or [16, 8191]\n"));

    type(field(dialog, "ProgramNumber"), "1b");
    // With Auto chosen, the refused 5 no longer counts, so this apply succeeds. It also writes the
    // program number, where "1b" is no decimal text and is read as hex 27.
    choice->setCurrentIndex(ProgForm::PcrAuto);
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.program->ProgramNumber, 0x1B);
    QCOMPARE(job.program->PCRPID, -1);
}

void ParamDialogTest::audioFields()
{
    Job job;
    // The record has two separate flags, ATSCbuf and DVBbuf, behind one combo box. Choosing Dvb
    // must therefore clear the first as well as set the second.
    job.audio->ATSCbuf = 1;
    job.audio->SkipFrames = 4;
    ParamDialog dialog;
    dialog.setup(job.audioNode, job.transport.get());
    QCOMPARE(dialog.windowTitle(), QString("Audio1 Parameters"));
    auto* buffer = field<QComboBox>(dialog, "Decoder Buffer");
    QCOMPARE(buffer->currentIndex(), int(AudioForm::Atsc));
    QCOMPARE(field(dialog, "SkipFrames")->text(), QString("4"));
    // These two are expected to be absent, so findChild is called directly and field() does not
    // warn about them.
    QVERIFY(!dialog.form()->findChild<QLineEdit*>("Rate"));
    QVERIFY(!dialog.form()->findChild<QComboBox*>("QuadByte"));

    buffer->setCurrentIndex(AudioForm::Dvb);
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.audio->ATSCbuf, 0);
    QCOMPARE(job.audio->DVBbuf, 1);

    // At most four characters for StreamType.
    auto* streamTypeAuto = field<QCheckBox>(dialog, "StreamType Auto");
    streamTypeAuto->setChecked(false);
    // The limit cuts the fifth character, so "0x81f" ends as "0x81", which is what the record then
    // gets.
    type(field(dialog, "StreamType"), "0x81f");
    QCOMPARE(field(dialog, "StreamType")->text(), QString("0x81"));
    field<QComboBox>(dialog, "PESalign")->setCurrentIndex(1);
    QVERIFY(dialog.applyQuiet());
    QCOMPARE(job.audio->StreamType, 0x81);
    QCOMPARE(job.audio->PESalign, 1);
}

void ParamDialogTest::descriptorsThroughTheForm()
{
    Job job;
    job.video->descriptors = {std::string("\x05\x04" "MPG2", 6)};
    ParamDialog dialog;
    dialog.setup(job.videoNode, job.transport.get());
    auto* summary = field<QLabel>(dialog, "Descriptors");
    QCOMPARE(summary->text(), QString("tags: 05"));

    QString title;
    QStringList items;
    // Two modal windows are stacked here. The outer answer runs in the list window and arms an
    // inner one before add(), because add() opens the edit window and blocks until that is closed.
    // A window of an unexpected type is closed, so a failure ends in a wrong comparison and not in
    // a hang.
    answerModal([&](QWidget* modal) {
        auto* descriptors = qobject_cast<DescriptorDialog*>(modal);
        if (!descriptors) {
            modal->close();
            return;
        }
        title = descriptors->windowTitle();
        items << descriptors->listWidget()->item(0)->text();
        answerModal([](QWidget* edit) {
            auto* hex = qobject_cast<EditDescriptorDialog*>(edit);
            if (!hex) {
                edit->close();
                return;
            }
            // The bytes are tag 0a, length 4, then "eng" and a zero byte.
            QTest::keyClicks(hex->hexEdit(), "0a 04 65 6e 67 00");
            hex->accept();
        });
        descriptors->add();
        descriptors->accept();
    });
    field<QPushButton>(dialog, "Descriptors Edit")->click();
    QCOMPARE(title, QString("Video1 Descriptors"));
    QCOMPARE(items, QStringList({"05 04 4D 50 47 32"}));
    QCOMPARE(summary->text(), QString("tags: 05, 0A"));
    QVERIFY(dialog.hasPendingChanges());
    // Accepting the list window changes the form's working copy, which the summary already shows.
    // The record still has one descriptor until the form is applied.
    QCOMPARE(job.video->descriptors.size(), std::size_t{1});
    QVERIFY(dialog.applyQuiet());
    // The explicit lengths matter: built from the bare literal, the second string would end before
    // its zero byte.
    const ByteStringList expected = {std::string("\x05\x04" "MPG2", 6), std::string("\x0a\x04" "eng\0", 6)};
    QCOMPARE(job.video->descriptors, expected);

    // The transport's second list has a button and a working copy of its own.
    ParamDialog transport;
    transport.setup(&job.root, job.transport.get());
    // SIT has to be on first. While it is off the button is disabled, and a click on it would open
    // nothing.
    field<QComboBox>(transport, "SIT")->setCurrentIndex(1);
    answerModal([&](QWidget* modal) {
        auto* descriptors = qobject_cast<DescriptorDialog*>(modal);
        if (descriptors) {
            title = descriptors->windowTitle();
            descriptors->setDescriptors({std::string("\x48\x01\x01", 3)});
            descriptors->accept();
        } else {
            modal->close();
        }
    });
    field<QPushButton>(transport, "SITSvcDescr Edit")->click();
    QCOMPARE(title, QString("Transport Descriptors"));
    QCOMPARE(field<QLabel>(transport, "SITSvcDescr")->text(), QString("tags: 48"));
    // Only the service list was edited, so the other list still shows "none" and is written back
    // empty.
    QCOMPARE(field<QLabel>(transport, "SITTransDescr")->text(), QString("none"));
    QVERIFY(transport.applyQuiet());
    QCOMPARE(job.transport->SITsvcDescr, ByteStringList({std::string("\x48\x01\x01", 3)}));
    QVERIFY(job.transport->SITtransDescr.empty());
}

void ParamDialogTest::fileListThroughTheForm()
{
    Job job;
    job.video->inputFiles = {"a.ts", "b.ts"};
    ParamDialog dialog;
    dialog.setup(job.videoNode, job.transport.get());
    QString title;
    int count = 0;
    answerModal([&](QWidget* modal) {
        auto* files = qobject_cast<FilesDialog*>(modal);
        if (!files) {
            modal->close();
            return;
        }
        title = files->windowTitle();
        count = files->listWidget()->count();
        // Selecting the second row and moving it up swaps the two names. The new order reaches the
        // Files field on accept and counts as a pending edit.
        files->listWidget()->setCurrentRow(1);
        files->up();
        files->accept();
    });
    field<QPushButton>(dialog, "Files Multiple")->click();
    QCOMPARE(title, QString("Video1 Input File List"));
    QCOMPARE(count, 2);
    QCOMPARE(field(dialog, "Files")->text(), QString("b.ts;a.ts"));
    QVERIFY(dialog.hasPendingChanges());

    ParamDialog transport;
    transport.setup(&job.root, job.transport.get());
    // This window is closed without accepting, as just its title is of interest: the transport
    // lists output files where the video lists input files.
    answerModal([&](QWidget* modal) {
        title = modal->windowTitle();
        modal->close();
    });
    field<QPushButton>(transport, "Files Multiple")->click();
    QCOMPARE(title, QString("Transport Output File List"));
}

void ParamDialogTest::sectionsAndState()
{
    Job job;
    ParamDialog video;
    video.setup(job.videoNode, job.transport.get());
    // Video starts with Input, PMT and Transport open (13).
    QCOMPARE(video.sectionState(), 13);
    QPushButton* timing = video.form()->sectionHeader(StreamForm::kTiming);
    QVERIFY(timing && !timing->isChecked());
    QFont bold = timing->font();
    QVERIFY(bold.bold());
    timing->click();
    QCOMPARE(video.sectionState(), 13 | StreamForm::kTiming);
    video.form()->sectionHeader(StreamForm::kInput)->click();
    QCOMPARE(video.sectionState(), 12 | StreamForm::kTiming);
    // Setting the state replaces the whole set: Pes opens and all the others close.
    video.form()->setSectionState(StreamForm::kPes);
    QCOMPARE(video.sectionState(), int(StreamForm::kPes));
    QVERIFY(video.form()->sectionHeader(StreamForm::kPes)->isChecked());
    QVERIFY(!video.form()->sectionHeader(StreamForm::kPmt)->isChecked());

    // Open sections and width come from the preferences during setup, so they have to be in place
    // before it is called.
    appPrefs().transportGroups = TranForm::kOutput | TranForm::kHdv;
    appPrefs().transportWidth = 500;
    ParamDialog transport;
    transport.setup(&job.root, job.transport.get());
    QCOMPARE(transport.sectionState(), TranForm::kOutput | TranForm::kHdv);
    QCOMPARE(transport.dialogSize(), QSize(500, 500));
    // A window that was never set up has no sections to report, and -1 cannot be confused with 0,
    // where all are closed.
    QCOMPARE(ParamDialog().sectionState(), -1);
}

void ParamDialogTest::refreshFilesKeepsOtherEdits()
{
    Job job;
    ParamDialog dialog;
    dialog.setup(job.audioNode, job.transport.get());
    // The delay is typed and not applied, and the file list then changes in the record behind the
    // form's back. refreshFiles reloads the Files field alone, so the typed 100 survives and stays
    // pending. A full refresh reloads everything and brings back the record's 0.
    type(field(dialog, "Delay"), "100");
    job.audio->inputFiles = {"dropped.ac3"};
    dialog.refreshFiles();
    QCOMPARE(field(dialog, "Files")->text(), QString("dropped.ac3"));
    QCOMPARE(field(dialog, "Delay")->text(), QString("100"));
    QVERIFY(dialog.hasPendingChanges());
    dialog.refresh();
    QCOMPARE(field(dialog, "Delay")->text(), QString("0"));
    QVERIFY(!dialog.hasPendingChanges());
}

// Unlike the field kinds test, this one builds real widgets, so its main has to create a
// QApplication.
QTEST_MAIN(ParamDialogTest)
#include "param_dialog_test.moc"
