// Swallows every tool tip of the program while the show-tips preference is off.
#pragma once
#include <QObject>

class TipFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public:
    bool eventFilter(QObject* object, QEvent* event) override;
};
