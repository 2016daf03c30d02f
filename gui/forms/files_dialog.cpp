/*
 * Edits a field's list of file names as rows of a list widget, and picks single files through the
 * desktop's dialog. A caller fills the rows with setFileText, runs the dialog and reads them back
 * with fileText, so the rows themselves hold the edits. Buttons and keys share the same slots, and
 * new rows go through insertName. browseFileField works without the list and keeps its directory
 * in the shared preferences.
 */
#include "gui/forms/files_dialog.h"

#include <algorithm>

#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include "gui/common/app_prefs.h"
#include "gui/common/dialogs.h"
#include "gui/forms/list_dialog.h"
#include "gui/forms/field_kinds.h"

namespace {

const QString kOutputTitle = QStringLiteral("Select Output File");
const QString kInputTitle = QStringLiteral("Select Stream File");
const QString kOutputFilter = QStringLiteral("All Files (*);;MPEG (*.mpg *.mpeg)");

QString askOutputFile(QWidget* parent, const QString& start)
{
    return QFileDialog::getSaveFileName(parent, kOutputTitle, start, kOutputFilter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString askInputFile(QWidget* parent, const QString& start)
{
    return QFileDialog::getOpenFileName(parent, kInputTitle, start, streamFileFilter());
}

}  // namespace

FilesDialog::FilesDialog(Mode mode, QWidget* parent)
    : QDialog(parent), fileMode(mode), list(new QListWidget)
{
    layOutListDialog(this, list,
                     {{"&Add", [this] { browse(); }},
                      {"Auto &Increment", [this] { addInc(); }},
                      {"&Remove", [this] { remove(); }},
                      {"Move &Up", [this] { up(); }},
                      {"Move &Down", [this] { down(); }}});
    resize(480, 300);
}

void FilesDialog::insertName(int row, const QString& name)
{
    auto* item = new QListWidgetItem(name);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    // A row equal to the count appends. The new row becomes current, so a following addInc
    // continues from it.
    list->insertItem(row, item);
    list->setCurrentRow(row);
}

void FilesDialog::setFileText(const QString& text)
{
    list->clear();
    for (const QString& name : splitFileNames(text))
        insertName(list->count(), name);
}

QString FilesDialog::fileText() const
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names.join(QChar(';'));
}

void FilesDialog::addInc()
{
    if (list->count() == 0) {
        insertName(0, QStringLiteral("out.mpg"));
        return;
    }
    // The new name goes right below the current row: with row 0 of three current it lands at row
    // 1. Without a current row (-1) the last one is used, which exists because the empty list has
    // returned above.
    int row = list->currentRow();
    if (row < 0)
        row = list->count() - 1;
    insertName(row + 1, incrementedFileName(list->item(row)->text()));
}

void FilesDialog::remove()
{
    // Deleting an item takes it out of its list; without a current item the pointer is null and
    // nothing happens.
    delete list->currentItem();
}

void FilesDialog::up()
{
    moveCurrentRow(list, -1);
}

void FilesDialog::down()
{
    moveCurrentRow(list, 1);
}

void FilesDialog::browse()
{
    const QString name = fileMode == Mode::Output ? askOutputFile(this, QString())
                                                  : askInputFile(this, QString());
    if (!name.isEmpty())
        insertName(list->count(), name);
}

void FilesDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Insert)
        browse();
    else if (event->key() == Qt::Key_Delete)
        remove();
    else
        QDialog::keyPressEvent(event);
}

bool browseFileField(QWidget* parent, QLineEdit* field, bool output)
{
    const QString text = field->text();
    const qsizetype semicolon = text.indexOf(QChar(';'));
    QString start = (semicolon < 0 ? text : text.left(semicolon)).trimmed();
    AppPrefs& prefs = appPrefs();
    QString& lastDirectory = output ? prefs.outputDirectory : prefs.inputDirectory;
    if (start.isEmpty())
        start = lastDirectory;
    const QString name = output ? askOutputFile(parent, start) : askInputFile(parent, start);
    if (name.isEmpty())
        return false;
    // The dialog answers with "/" separators; the native ones count as well.
    const QString native = QDir::toNativeSeparators(name);
    // Converting separators keeps the length, so an index found in native also fits name:
    // "/d/c.mpg" gives 2 and the directory "/d". Without a separator both searches give -1 and the
    // stored directory stays.
    const qsizetype cut = std::max(name.lastIndexOf(QChar('/')), native.lastIndexOf(QDir::separator()));
    if (cut >= 0)
        lastDirectory = name.left(cut);
    // Names after the first survive: "a.mpg;b.mpg" has its semicolon at 5, so choosing "/d/c.mpg"
    // gives "/d/c.mpg;b.mpg".
    field->setText(semicolon < 0 ? name : name + text.mid(semicolon));
    return true;
}
