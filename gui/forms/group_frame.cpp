#include "gui/forms/group_frame.h"

#include <QGridLayout>

GroupFrame::GroupFrame(QWidget* parent) : QFrame(parent), gridLayout(new QGridLayout(this))
{
    gridLayout->setContentsMargins(8, 8, 8, 8);
    gridLayout->setSpacing(4);
    gridLayout->setColumnMinimumWidth(0, 60);
    gridLayout->setColumnMinimumWidth(1, 60);
    gridLayout->setColumnStretch(2, 1);
}

int GroupFrame::nextRow() const
{
    // An empty grid still reports one row.
    return gridLayout->count() == 0 ? 0 : gridLayout->rowCount();
}

void GroupFrame::toggleVis()
{
    // isHidden, not isVisible: a section of a window not yet shown is closed only when hidden.
    setVisible(isHidden());
}
