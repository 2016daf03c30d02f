/*
 * Answers tool tip events by the showTips preference; returning true stops the event.
 */
#include "gui/common/tip_filter.h"

#include <QEvent>

#include "gui/common/app_prefs.h"

bool TipFilter::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        return !appPrefs().showTips;
    return QObject::eventFilter(object, event);
}
