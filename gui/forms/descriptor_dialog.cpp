/*
 * Edits a descriptor list as hexadecimal text, one list line for each entry. setDescriptors fills
 * the list, and the buttons, a double click and the keys change it; added and edited text goes
 * through askHex, which hands back only bytes that form whole descriptors. The list items are the
 * only store, so descriptors converts their text back to bytes when it is called.
 */
#include "gui/forms/descriptor_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

#include "gui/common/dialogs.h"
#include "gui/forms/field_kinds.h"
#include "gui/forms/list_dialog.h"

EditDescriptorDialog::EditDescriptorDialog(QWidget* parent) : QDialog(parent), edit(new QLineEdit)
{
    setWindowTitle(QStringLiteral("Edit Descriptor"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Hex data:"));
    label->setBuddy(edit);
    row->addWidget(label);
    edit->setMinimumWidth(400);
    // This limits the characters only; whether the bytes form whole descriptors is checked in
    // askHex once the dialog is accepted.
    edit->setValidator(new HexBytesValidator(edit));
    row->addWidget(edit, 1);
    layout->addLayout(row);
    addButtonRow(this, layout, QStringLiteral("OK"), QStringLiteral("Cancel"));
}

DescriptorDialog::DescriptorDialog(QWidget* parent) : QDialog(parent), list(new QListWidget)
{
    layOutListDialog(this, list,
                     {{"&Add Hex", [this] { add(); }},
                      {"&Edit Hex", [this] { edit(); }},
                      {"&Remove", [this] { remove(); }},
                      {"Move &Up", [this] { up(); }},
                      {"Move &Down", [this] { down(); }}});
    connect(list, &QListWidget::itemDoubleClicked, this, &DescriptorDialog::editItem);
    resize(520, 300);
}

void DescriptorDialog::setDescriptors(const ByteStringList& descriptors)
{
    list->clear();
    for (const ByteString& d : descriptors)
        list->addItem(bytesToHexText(d));
}

ByteStringList DescriptorDialog::descriptors() const
{
    ByteStringList result;
    for (int i = 0; i < list->count(); ++i)
        result.push_back(hexTextToBytes(list->item(i)->text()));
    return result;
}

QString DescriptorDialog::askHex(const QString& text)
{
    EditDescriptorDialog dialog(this);
    dialog.hexEdit()->setText(text);
    // The same dialog runs again after a refusal, so the typed text is still there to correct.
    // Empty bytes raise no problem and come back as an empty string, just as a cancel does.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return {};
        const ByteString bytes = hexTextToBytes(dialog.hexEdit()->text());
        const QString problem = descriptorSequenceProblem(bytes);
        if (problem.isEmpty())
            return bytesToHexText(bytes);
        // The PMT would carry the bytes as they are and a decoder would
        // misread everything after them; the user corrects them here.
        QMessageBox::warning(&dialog, QStringLiteral("Edit Descriptor"),
                             problem + QStringLiteral("\nA descriptor is its tag, its length and "
                                                      "that many bytes."));
    }
}

void DescriptorDialog::editItem(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString hex = askHex(item->text());
    // Clearing the text therefore leaves the old line as it was; taking a line out is left to
    // remove.
    if (!hex.isEmpty())
        item->setText(hex);
}

void DescriptorDialog::add()
{
    // The limit is checked before asking, so nobody types bytes that cannot be added.
    // setDescriptors does not apply it.
    if (list->count() >= kMaxDescriptors) {
        QMessageBox::information(
            this, QStringLiteral("Cannot add descriptor"),
            QStringLiteral("The maximum number of descriptors (%1) has been reached").arg(kMaxDescriptors));
        return;
    }
    const QString hex = askHex(QString());
    if (hex.isEmpty())
        return;
    list->addItem(hex);
    list->setCurrentRow(list->count() - 1);
}

void DescriptorDialog::edit()
{
    // With no current item this passes null, which editItem ignores.
    editItem(list->currentItem());
}

void DescriptorDialog::remove()
{
    // The destructor of a QListWidgetItem takes it out of its list; with no current item this
    // deletes null, which does nothing.
    delete list->currentItem();
}

void DescriptorDialog::up()
{
    moveCurrentRow(list, -1);
}

void DescriptorDialog::down()
{
    moveCurrentRow(list, 1);
}

void DescriptorDialog::keyPressEvent(QKeyEvent* event)
{
    // Other keys must reach QDialog, which closes on Escape.
    if (event->key() == Qt::Key_Insert)
        add();
    else if (event->key() == Qt::Key_Delete)
        remove();
    else
        QDialog::keyPressEvent(event);
}
