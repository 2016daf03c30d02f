// Settings: the defaults of a first start, what the close of the window
// writes and the next start reads, the Preferences dialog and the tool tips.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QToolBar>
#include <QtTest>

#include "gui/config_model.h"
#include "gui/forms/param_dialog.h"
#include "gui/forms/param_form.h"
#include "gui/forms/stream_form.h"
#include "gui/qvl_window.h"
#include "gui/common/tip_filter.h"
#include "tests/support/gui_test_support.h"

// init() runs before each test slot and before each data row, so each run gets its own copy of the
// sample job, while settingsFolder is shared by the whole run. appPrefs() is global to the process
// and outlives every window. Slots therefore set or reset the values they depend on, and those
// that expect nothing stored rely on init() leaving none behind from an earlier slot.
class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(settingsFolder.isValid()); }
    void init()
    {
        isolateSettings(settingsFolder);
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(copySampleJob(QStringLiteral(SAMPLES_DIR), work->path()));
    }
    void firstStart();
    void closeWritesAndStartReads();
    void dialogLayoutOutlivesItsWindow();
    void cancelledQuitWritesNothing();
    void preferencesDialog_data();
    void preferencesDialog();
    void tipsSwitch();

private:
    QTemporaryDir settingsFolder;
    // Held by pointer so that init() can replace it; the assignment deletes the previous test's
    // directory with whatever was written there.
    std::unique_ptr<QTemporaryDir> work;
};

void SettingsTest::firstStart()
{
    QvlWindow w;
    QCOMPARE(w.size(), QSize(640, 480));
    QVERIFY(w.recentList().isEmpty());
    QVERIFY(!windowAction(w, "recentSeparator")->isVisible());
    for (int i = 0; i < 5; ++i)
        QVERIFY(!recentAction(w, i)->isVisible());
    QVERIFY(appPrefs().showHex);
    QVERIFY(appPrefs().showTips);
    QCOMPARE(appPrefs().defaultSpec, 0);
    QCOMPARE(appPrefs().videoHeight, std::int16_t{600});
    QCOMPARE(appPrefs().programWidth, std::int16_t{416});
}

void SettingsTest::closeWritesAndStartReads()
{
    const QString cfg = work->filePath("sample.cfg");
    {
        // The inner scope destroys this window before the second one is built, so the two share
        // only the stored settings and the global preferences.
        QvlWindow w;
        ModalAnswers answers;
        w.resize(700, 520);
        w.loadConfig(cfg);
        w.updateRecentFiles(cfg);
        appPrefs().showTips = false;
        appPrefs().defaultSpec = 2;
        appPrefs().inputDirectory = QStringLiteral("/in");
        appPrefs().outputDirectory = QStringLiteral("/out");
        // The model nests as root row, program, then streams: row 0 under the program is its
        // video, row 1 its audio.
        const QModelIndex program = w.configModel()->index(0, 0, w.configModel()->index(0, 0));
        ParamDialog* video = w.openParamDialog(w.configModel()->nodeOf(w.configModel()->index(0, 0, program)));
        video->resize(450, 610);
        // A closed window is kept, so its size still counts.
        video->close();
        QVERIFY(w.close());
        QVERIFY(answers.unexpected.isEmpty());
    }
    // Putting the defaults back wipes what the first window left in memory, so the changed values
    // compared below can only come from storage.
    appPrefs() = AppPrefs();
    // With 0 here, the 13 expected below has to be set by the second window's start; the reset
    // alone could not show that.
    appPrefs().videoGroups = 0;
    QvlWindow again;
    QCOMPARE(again.size(), QSize(700, 520));
    QCOMPARE(again.recentList(), QStringList{cfg});
    QCOMPARE(recentAction(again, 0)->text(), "&1 sample.cfg  (" + work->path() + ")");
    QVERIFY(!appPrefs().showTips);
    QCOMPARE(appPrefs().defaultSpec, 2);
    QCOMPARE(appPrefs().inputDirectory, QStringLiteral("/in"));
    QCOMPARE(appPrefs().outputDirectory, QStringLiteral("/out"));
    QCOMPARE(appPrefs().videoWidth, std::int16_t{450});
    QCOMPARE(appPrefs().videoHeight, std::int16_t{610});
    // No audio window was opened in this test, so its width must stay untouched by the video
    // window's 450.
    QCOMPARE(appPrefs().audioWidth, std::int16_t{430});
    QCOMPARE(appPrefs().videoGroups, 13u);
    QCOMPARE(appPrefs().transportGroups, 1u);
}

// A parameter window's size and open sections outlive it: a New deletes
// the window, and the next start opens one of its kind as it was left. It
// opens beside the main window.
void SettingsTest::dialogLayoutOutlivesItsWindow()
{
    {
        QvlWindow w;
        ModalAnswers answers;
        // A small window at the origin leaves room on the screen to its right, where the parameter
        // window is expected.
        w.setGeometry(0, 0, 300, 300);
        w.show();
        QVERIFY(w.loadConfig(work->filePath("sample.cfg")));
        const QModelIndex program = w.configModel()->index(0, 0, w.configModel()->index(0, 0));
        ParamDialog* audio = w.openParamDialog(w.configModel()->nodeOf(w.configModel()->index(1, 0, program)));
        QVERIFY(audio->windowTitle() == QStringLiteral("Audio1 Parameters"));
        QVERIFY(audio->x() >= w.frameGeometry().right());
        // The sections are bit flags, and exactly this pair is expected back from the preferences
        // and from the reopened window.
        audio->form()->setSectionState(StreamForm::kInput | StreamForm::kTiming);
        audio->resize(470, 520);
        appPrefs().defaultSpec = 1;
        w.newConfig();
        QVERIFY(w.paramDialogs().empty());
        // Checked before close(): the open sections must reach the preferences when newConfig()
        // deletes the window, because by the time of the close there is no window left to ask.
        QCOMPARE(appPrefs().audioGroups, std::uint32_t(StreamForm::kInput | StreamForm::kTiming));
        // A new configuration counts as modified, and closing would ask about it; clearing the
        // flag keeps that question out of this test.
        setConfigModified(false);
        QVERIFY(w.close());
        QVERIFY(answers.unexpected.isEmpty());
    }
    appPrefs() = AppPrefs();
    QvlWindow again;
    ModalAnswers answers;
    QVERIFY(again.loadConfig(work->filePath("sample.cfg")));
    const QModelIndex program = again.configModel()->index(0, 0, again.configModel()->index(0, 0));
    ParamDialog* audio = again.openParamDialog(again.configModel()->nodeOf(again.configModel()->index(1, 0, program)));
    QCOMPARE(audio->sectionState(), StreamForm::kInput | StreamForm::kTiming);
    QCOMPARE(audio->size(), QSize(470, 520));
}

void SettingsTest::cancelledQuitWritesNothing()
{
    QvlWindow w;
    ModalAnswers answers;
    appPrefs().defaultSpec = 1;
    w.newConfig();
    w.resize(900, 700);
    // The answer is queued first because close() blocks in the modal question until something
    // responds to it.
    answers.click(QStringLiteral("Cancel"));
    // QWidget::close() returns false when the close event is ignored, which is how the cancelled
    // quit shows here.
    QVERIFY(!w.close());
    QVERIFY(answers.unexpected.isEmpty());
    // Reads the store directly, since appPrefs() holds the changed values in memory whether or not
    // they were written.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Veltrana", "LOMBRIX");
    QVERIFY(!settings.contains("width"));
    // The flag is set through a free function, not through the window, so it is cleared before the
    // next test starts.
    setConfigModified(false);
}

void SettingsTest::preferencesDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void SettingsTest::preferencesDialog()
{
    QFETCH(bool, accept);
    QvlWindow w;
    ModalAnswers answers;
    // Value 2 is the entry the dialog must show as CableLabs. Choosing index 0 there must turn it
    // into 0 on OK and leave 2 on Cancel.
    appPrefs().defaultSpec = 2;
    w.newConfig();
    QString title;
    // Queued before editPrefs(), which runs the dialog modally. Capturing by reference works
    // because title and accept outlive that call.
    answers.then([&](QWidget* dialog) {
        title = dialog->windowTitle();
        const auto boxes = dialog->findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 2);
        // The ampersand only marks the keyboard shortcut, so it is removed before the comparison.
        QCOMPARE(boxes[0]->text().remove('&'), QStringLiteral("Show ID and Type as hex"));
        QVERIFY(boxes[0]->isChecked());
        boxes[0]->setChecked(false);
        boxes[1]->setChecked(false);
        auto* defaults = dialog->findChild<QComboBox*>();
        QCOMPARE(defaults->currentText(), QStringLiteral("CableLabs"));
        defaults->setCurrentIndex(0);
        if (accept)
            static_cast<QDialog*>(dialog)->accept();
        else
            static_cast<QDialog*>(dialog)->reject();
    });
    w.editPrefs();
    QVERIFY(answers.unexpected.isEmpty());
    QCOMPARE(title, QStringLiteral("LOMBRIX Preferences"));
    const QModelIndex program = w.configModel()->index(0, 0, w.configModel()->index(0, 0));
    // The audio row existed before the dialog opened, so its text must follow the hex switch at
    // once: 0x1E2 is 256 + 224 + 2 = 482.
    QCOMPARE(w.configModel()->index(1, 1, program).data().toString(),
             accept ? QStringLiteral("482") : QStringLiteral("0x1E2"));
    QCOMPARE(appPrefs().showTips, !accept);
    QCOMPARE(appPrefs().defaultSpec, accept ? 0 : 2);
    // The finished dialog must not stay behind as a child of the window, whichever way it was
    // closed.
    QVERIFY(w.findChildren<QDialog*>(QStringLiteral("preferences")).isEmpty());
    setConfigModified(false);
}

void SettingsTest::tipsSwitch()
{
    QvlWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QToolBar* bar = w.findChild<QToolBar*>();
    QWidget* button = bar->widgetForAction(windowAction(w, "new"));
    QVERIFY(button);
    TipFilter filter;
    // The event carries the same point twice, in the button's own coordinates and in screen
    // coordinates, as a real tool tip request does.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    appPrefs().showTips = false;
    // Returning true from an event filter stops the event, so the button never gets the request;
    // false lets it through.
    QVERIFY(filter.eventFilter(button, &tip));
    appPrefs().showTips = true;
    QVERIFY(!filter.eventFilter(button, &tip));
    QEvent other(QEvent::Enter);
    appPrefs().showTips = false;
    // With tips off, only tool tip requests may be swallowed; an Enter event must still reach the
    // button.
    QVERIFY(!filter.eventFilter(button, &other));
    // Installed on the application, it reaches the tool bar's buttons too.
    QApplication::sendEvent(button, &tip);
    QVERIFY(!QToolTip::isVisible());
    appPrefs().showTips = true;
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
