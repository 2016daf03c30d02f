/*
 * Builds the common layout of the list dialogs, wiring each button to its action, and moves a
 * list's current row.
 */
#include "gui/forms/list_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/dialogs.h"

void moveCurrentRow(QListWidget* list, int delta)
{
    const int row = list->currentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= list->count())
        return;
    // takeItem hands over the item without deleting it and closes the gap, so target counts in the
    // shortened list: moving B down in A, B, C leaves A, C, and inserting at 2 gives A, C, B.
    QListWidgetItem* item = list->takeItem(row);
    list->insertItem(target, item);
    list->setCurrentRow(target);
}

void layOutListDialog(QDialog* dialog, QListWidget* list,
                      std::initializer_list<ListButton> buttons)
{
    auto* layout = new QVBoxLayout(dialog);
    auto* body = new QHBoxLayout;
    body->addWidget(list, 1);
    auto* column = new QVBoxLayout;
    for (const auto& [text, action] : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(text));
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, dialog, action);
        column->addWidget(button);
    }
    column->addStretch(1);
    body->addLayout(column);
    layout->addLayout(body);
    addButtonRow(dialog, layout, QStringLiteral("OK"), QStringLiteral("Cancel"));
}
