// The descriptor dialog, the file list dialog and file browsing, driven
// directly; every modal box is answered from inside its own event loop.
#include <functional>
#include <memory>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "gui/common/app_prefs.h"
#include "gui/forms/descriptor_dialog.h"
#include "gui/forms/files_dialog.h"

namespace {

// Calls answer with the next modal window once its exec() runs; answer must close it.
void answerModal(std::function<void(QWidget*)> answer)
{
    // A zero timer fires only when an event loop runs, so this must be called before the call that
    // opens the box, which then blocks until the answer closes it. The lambda copies answer
    // because this function has returned by the time it runs. If no modal window is up at that
    // moment, the answer is dropped.
    QTimer::singleShot(0, qApp, [answer] {
        if (QWidget* modal = QApplication::activeModalWidget())
            answer(modal);
    });
}

QStringList itemTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Types text into "Edit Descriptor" and confirms (or cancels) it.
void answerHex(const QString& text, bool confirm, bool* seen)
{
    // Copies text, but seen is copied as a pointer, so the caller's flag must outlive the dialog's
    // event loop.
    answerModal([=](QWidget* modal) {
        auto* dialog = qobject_cast<EditDescriptorDialog*>(modal);
        *seen = dialog != nullptr;
        // Closing an unexpected window lets its exec() return, so the test fails on seen instead
        // of hanging.
        if (!dialog) {
            modal->close();
            return;
        }
        // When editing, the field already holds the old bytes, and typing would otherwise add to
        // them.
        dialog->hexEdit()->clear();
        // Sends real key events, so the field handles the text as it would a user's typing, unlike
        // with setText().
        QTest::keyClicks(dialog->hexEdit(), text);
        confirm ? dialog->accept() : dialog->reject();
    });
}

// Leaves title untouched when the modal window is not a QFileDialog, so the caller's title check
// then fails.
void answerFileDialog(const QString& path, QString* title)
{
    answerModal([=](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        *title = dialog->windowTitle();
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own accept is protected
    });
}

}  // namespace

// QTest runs initTestCase() first and then the other slots in order, calling each slot once per
// row of its _data partner where there is one. Both temporary directories live as long as the
// object, so paths in them stay usable across slots.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void descriptorAddAndEdit();
    void descriptorEditKeepsTextWhenEmptyOrCancelled();
    void descriptorRefusesBrokenLengths_data();
    void descriptorRefusesBrokenLengths();
    void descriptorLimit();
    void descriptorKeys();
    void moveRows_data();
    void moveRows();
    void autoIncrement_data();
    void autoIncrement();
    void fileListText();
    void fileListBrowse();
    void browseFileField();

private:
    QTemporaryDir settingsDir;
    QTemporaryDir filesDir;
};

void DialogsTest::initTestCase()
{
    // Must come before a test touches the preferences, so that config locations looked up later
    // are test ones.
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    // A failure here makes QTest skip the remaining slots, so they can rely on both directories
    // existing.
    QVERIFY(settingsDir.isValid() && filesDir.isValid());
}

void DialogsTest::descriptorAddAndEdit()
{
    DescriptorDialog dialog;
    // The literal is split because a hex escape swallows every hex digit after it: \x04 directly
    // before "eng" would read as \x04e. The count of 5 leaves out the terminating zero.
    dialog.setDescriptors({std::string("\x0a\x04" "eng", 5)});
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"0A 04 65 6E 67"}));

    bool seen = false;
    // Mixes spacing styles: a lone digit is one byte, and 2d33 splits into 2D 33. The answer is
    // queued first because add() does not return until the editor closes.
    answerHex("5 4 41 43 2d33", true, &seen);
    dialog.add();
    QVERIFY(seen);
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"0A 04 65 6E 67", "05 04 41 43 2D 33"}));
    QCOMPARE(dialog.listWidget()->currentRow(), 1);

    dialog.listWidget()->setCurrentRow(0);
    answerHex("0501ff", true, &seen);
    dialog.edit();
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"05 01 FF", "05 04 41 43 2D 33"}));

    // The typed 41 43 2D 33 are the characters AC-3, which with tag and length make 6 bytes.
    const ByteStringList expected = {std::string("\x05\x01\xff", 3), std::string("\x05\x04" "AC-3", 6)};
    QCOMPARE(dialog.descriptors(), expected);
}

void DialogsTest::descriptorEditKeepsTextWhenEmptyOrCancelled()
{
    DescriptorDialog dialog;
    dialog.setDescriptors({std::string("\x05\x01\x01", 3)});
    dialog.listWidget()->setCurrentRow(0);
    bool seen = false;
    // Confirming an empty field counts as no change, so the old bytes stay rather than the item
    // being emptied.
    answerHex("", true, &seen);
    dialog.edit();
    QVERIFY(seen);
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"05 01 01"}));

    // The bytes differ from the item's, so the check below would notice if a cancelled edit were
    // stored.
    answerHex("0a0b", false, &seen);
    dialog.editItem(dialog.listWidget()->item(0));
    QVERIFY(seen);
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"05 01 01"}));

    // Adding nothing adds no item.
    answerHex("", true, &seen);
    dialog.add();
    QCOMPARE(dialog.listWidget()->count(), 1);
}

// Bytes whose length fields do not add up are refused with the reason, and
// the editor comes back with them for the correction; two whole
// descriptors in one entry are accepted.
void DialogsTest::descriptorRefusesBrokenLengths_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("length past the end") << "05 04 41 42"
                                         << "The descriptor with tag 0x05 at byte 1 gives a length of 4, but only 2 bytes follow.";
    // Positions count from 1: 05 00 is a whole descriptor filling bytes 1 and 2, so the stray 0a
    // is byte 3.
    QTest::newRow("tag without length") << "05 00 0a"
                                        << "The descriptor with tag 0x0a at byte 3 has no length byte.";
    // 05 01 41 fills bytes 1 to 3, so the second tag is byte 4; it promises 3 bytes and only 65 6e
    // follow.
    QTest::newRow("second too short") << "05 01 41 0a 03 65 6e"
                                      << "The descriptor with tag 0x0a at byte 4 gives a length of 3, but only 2 bytes follow.";
}

void DialogsTest::descriptorRefusesBrokenLengths()
{
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    DescriptorDialog dialog;
    QString warning;
    QString offeredAgain;
    // Three windows open in turn inside the single add() call: editor, warning, editor again.
    // Capturing locals by reference works because add() returns only after the last one closes.
    answerModal([&](QWidget* modal) {
        auto* edit = qobject_cast<EditDescriptorDialog*>(modal);
        if (!edit) {
            modal->close();
            return;
        }
        QTest::keyClicks(edit->hexEdit(), typed);
        // Queued before accept(), since the warning runs its own event loop and nothing else would
        // close it.
        answerModal([&](QWidget* box) {
            if (auto* b = qobject_cast<QMessageBox*>(box))
                warning = b->text();
            // Closing only tells the box's loop to end; this lambda still runs on and queues the
            // next answer before that loop returns.
            box->close();
            // The editor again, with what was typed; this time cancelled.
            answerModal([&](QWidget* again) {
                if (auto* e = qobject_cast<EditDescriptorDialog*>(again))
                    offeredAgain = e->hexEdit()->text();
                static_cast<QDialog*>(again)->reject();
            });
        });
        edit->accept();
    });
    dialog.add();
    // Compares only the start, so the warning may say more after the reason.
    QVERIFY2(warning.startsWith(reason), qPrintable(warning));
    // The text must come back exactly as typed, in its own case and spacing, not in the list's
    // upper-case form.
    QCOMPARE(offeredAgain, typed);
    QCOMPARE(dialog.listWidget()->count(), 0);

    bool seen = false;
    // Splits into 05 01 41 and 0a 02 65 6e, both complete, yet stays a single list item.
    answerHex("05 01 41 0a 02 65 6e", true, &seen);
    dialog.add();
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"05 01 41 0A 02 65 6E"}));
}

void DialogsTest::descriptorLimit()
{
    DescriptorDialog dialog;
    // Fills the list exactly to the limit, so the very next add() must be refused.
    dialog.setDescriptors(ByteStringList(32, std::string("\x05\x00", 2)));
    QString title;
    QString text;
    answerModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box) {
            title = box->windowTitle();
            text = box->text();
        }
        modal->close();
    });
    dialog.add();
    QCOMPARE(title, QString("Cannot add descriptor"));
    QCOMPARE(text, QString("The maximum number of descriptors (32) has been reached"));
    QCOMPARE(dialog.listWidget()->count(), 32);
}

void DialogsTest::descriptorKeys()
{
    DescriptorDialog dialog;
    dialog.setDescriptors({std::string("\x05\x00", 2), std::string("\x0a\x00", 2)});
    dialog.listWidget()->setCurrentRow(0);
    QTest::keyClick(dialog.listWidget(), Qt::Key_Delete);
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"0A 00"}));
    bool seen = false;
    answerHex("48 00", true, &seen);
    // The key click opens the editor and blocks until it closes, which is why the answer is queued
    // above.
    QTest::keyClick(dialog.listWidget(), Qt::Key_Insert);
    QVERIFY(seen);
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"0A 00", "48 00"}));
}

void DialogsTest::moveRows_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("currentAfter");
    const QStringList unchanged = {"a.ts", "b.ts", "c.ts"};
    QTest::newRow("up on the first") << 0 << true << unchanged << 0;
    QTest::newRow("down on the last") << 2 << false << unchanged << 2;
    QTest::newRow("up") << 2 << true << QStringList({"a.ts", "c.ts", "b.ts"}) << 1;
    QTest::newRow("down") << 0 << false << QStringList({"b.ts", "a.ts", "c.ts"}) << 1;
    // Row -1 means no current item, and moving must then do nothing.
    QTest::newRow("no current") << -1 << false << unchanged << -1;
}

void DialogsTest::moveRows()
{
    QFETCH(int, current);
    QFETCH(bool, up);
    QFETCH(QStringList, order);
    QFETCH(int, currentAfter);
    // Both dialogs move their items alike.
    FilesDialog files(FilesDialog::Mode::Input);
    files.setFileText("a.ts;b.ts;c.ts");
    files.listWidget()->setCurrentRow(current);
    up ? files.up() : files.down();
    QCOMPARE(itemTexts(files.listWidget()), order);
    QCOMPARE(files.listWidget()->currentRow(), currentAfter);

    DescriptorDialog descriptors;
    // setDescriptors() takes these lone bytes as they are, though typed text without a length byte
    // is refused; order is all that matters here.
    descriptors.setDescriptors({"\x01", "\x02", "\x03"});
    descriptors.listWidget()->setCurrentRow(current);
    up ? descriptors.up() : descriptors.down();
    QStringList expected;
    // Maps the first letter to the matching byte: "a.ts" gives 01 and "c.ts" gives 03.
    for (const QString& name : order)
        expected << QStringLiteral("0%1").arg(name[0].unicode() - 'a' + 1);
    QCOMPARE(itemTexts(descriptors.listWidget()), expected);
}

void DialogsTest::autoIncrement_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("currentAfter");
    QTest::newRow("empty list") << "" << -1 << QStringList({"out.mpg"}) << 0;
    // A name without a number gets 01 before its extension, and the new item goes between the
    // current one and z.ts.
    QTest::newRow("after the current item")
        << "clip.m2v;z.ts" << 0 << QStringList({"clip.m2v", "clip01.m2v", "z.ts"}) << 1;
    // The number may gain a digit, 9 becoming 10, and a name without an extension works too.
    QTest::newRow("no current: after the last") << "a.ts;take9" << -1
                                                << QStringList({"a.ts", "take9", "take10"}) << 2;
    // The 14-digit number does not fit in 32 bits, so the increment must not be done in a plain
    // int.
    QTest::newRow("date-stamped capture")
        << "cap20261218120000.mpg" << 0
        << QStringList({"cap20261218120000.mpg", "cap20261218120001.mpg"}) << 1;
}

void DialogsTest::autoIncrement()
{
    QFETCH(QString, field);
    QFETCH(int, current);
    QFETCH(QStringList, items);
    QFETCH(int, currentAfter);
    FilesDialog dialog(FilesDialog::Mode::Output);
    dialog.setFileText(field);
    dialog.listWidget()->setCurrentRow(current);
    dialog.addInc();
    QCOMPARE(itemTexts(dialog.listWidget()), items);
    QCOMPARE(dialog.listWidget()->currentRow(), currentAfter);
    QVERIFY(dialog.listWidget()->currentItem()->flags() & Qt::ItemIsEditable);
}

void DialogsTest::fileListText()
{
    FilesDialog dialog(FilesDialog::Mode::Input);
    // Splitting at the semicolons gives four pieces; two are empty and dropped, the others lose
    // their outer spaces.
    dialog.setFileText(" a.ts ;; b.ts;");
    QCOMPARE(itemTexts(dialog.listWidget()), QStringList({"a.ts", "b.ts"}));
    // fileText() must follow changes made to the items themselves, not return the text first set.
    dialog.listWidget()->item(0)->setText("c.ts");
    QCOMPARE(dialog.fileText(), QString("c.ts;b.ts"));
    dialog.listWidget()->setCurrentRow(0);
    QTest::keyClick(dialog.listWidget(), Qt::Key_Delete);
    QCOMPARE(dialog.fileText(), QString("b.ts"));
}

void DialogsTest::fileListBrowse()
{
    const QString path = filesDir.filePath("video.m2v");
    // The file has to exist, because a dialog choosing existing files would not accept a missing
    // name and would stay open.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    FilesDialog input(FilesDialog::Mode::Input);
    input.setFileText("a.m2v");
    QString title;
    answerFileDialog(path, &title);
    input.browse();
    QCOMPARE(title, QString("Select Stream File"));
    QCOMPARE(itemTexts(input.listWidget()), QStringList({"a.m2v", path}));
    QCOMPARE(input.listWidget()->currentRow(), 1);

    FilesDialog output(FilesDialog::Mode::Output);
    // Never created on disk: an output file may be a new name.
    const QString target = filesDir.filePath("out.ts");
    answerFileDialog(target, &title);
    output.browse();
    QCOMPARE(title, QString("Select Output File"));
    QCOMPARE(output.fileText(), target);

    // Cancelled: nothing is added.
    answerModal([](QWidget* modal) { modal->close(); });
    output.browse();
    QCOMPARE(output.listWidget()->count(), 1);
}

void DialogsTest::browseFileField()
{
    // The preferences are shared state, so clearing the directory first proves that the call below
    // sets it.
    appPrefs().outputDirectory.clear();
    QLineEdit field;
    field.setText("x.ts;y.ts");
    const QString chosen = filesDir.filePath("z.ts");
    QString title;
    answerFileDialog(chosen, &title);
    // The :: is needed because this slot has the same name and would hide the free function.
    QVERIFY(::browseFileField(nullptr, &field, true));
    // Only the first entry, x.ts, is replaced; the rest of the list is kept.
    QCOMPARE(field.text(), chosen + ";y.ts");
    QCOMPARE(appPrefs().outputDirectory, filesDir.path());

    // An empty field starts in the directory last used; cancelling changes nothing.
    field.clear();
    QString start;
    answerModal([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            start = dialog->directory().absolutePath();
        modal->close();
    });
    // Relies on the directory stored by the first half of this test.
    QVERIFY(!::browseFileField(nullptr, &field, true));
    QCOMPARE(start, filesDir.path());
    QCOMPARE(field.text(), QString());
}

// Supplies a main() that creates the QApplication, which the widgets and the timers on qApp need.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
