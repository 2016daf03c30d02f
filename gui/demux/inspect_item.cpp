/*
 * Creates tree entries already attached to their parent; construction leaves the id columns to
 * makeColumnTexts, which reads the fields as they stand when called.
 */
#include "gui/demux/inspect_item.h"

InspectItem::InspectItem(QTreeWidget* tree, int contentType) :
    QTreeWidgetItem(tree), contentType(contentType)
{
}

InspectItem::InspectItem(QTreeWidgetItem* parent, int contentType) :
    QTreeWidgetItem(parent), contentType(contentType)
{
}

void InspectItem::makeColumnTexts(bool showHex)
{
    // An id of 33 reads 0x21 with showHex, otherwise 33.
    setText(1, showHex ? QStringLiteral("0x") + QString::number(id, 16) : QString::number(id));
    if (substreamId >= 0)
        setText(2, QString::number(substreamId));
}
