#include "gui/message_view.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

QColor messageColour(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Error:
        return QColor(Qt::red);
    case MessageKind::Warning:
        // Dark amber: apart from the fatal red, readable on a light background.
        return QColor(0xa0, 0x50, 0x00);
    case MessageKind::Plain:
        break;
    }
    return {};
}

void appendMessage(QTextEdit* view, const QString& text, MessageKind kind)
{
    if (!view)
        return;
    QString body = text;
    // The engine's texts end their last line; the view starts a paragraph per message.
    while (body.endsWith(QLatin1Char('\n')))
        body.chop(1);
    QScrollBar* bar = view->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    // A cursor of its own: the view's cursor carries whatever format the user
    // last clicked into, which must not colour the next message.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    if (kind != MessageKind::Plain)
        format.setForeground(messageColour(kind));
    if (!view->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    else
        cursor.setBlockCharFormat(format);
    cursor.insertText(body, format);
    if (atEnd)
        bar->setValue(bar->maximum());
}

QTextEdit* createMessageView(QWidget* parent)
{
    auto* view = new QTextEdit(parent);
    view->setObjectName(QStringLiteral("messages"));
    view->setLineWrapMode(QTextEdit::NoWrap);
    view->setReadOnly(true);
    // Read-only text takes no focus by default; Tab, Ctrl+Home and Ctrl+A reach it so.
    view->setFocusPolicy(Qt::StrongFocus);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return view;
}
