// The main window's message view: every line the reader, the validation, a
// run and the Demux window report, each in the colour of its kind.
#pragma once
#include <QColor>
#include <QString>

class QTextEdit;
class QWidget;

enum class MessageKind { Plain, Warning, Error };

// The colour a kind is shown in; Plain has none of its own (the view's text colour).
QColor messageColour(MessageKind kind);

// Adds text as a paragraph of its own at the end of the view, HTML-free,
// with its kind's colour whatever the view's cursor stands on.
void appendMessage(QTextEdit* view, const QString& text, MessageKind kind = MessageKind::Plain);

// The message view itself: read-only, without wrapping, reachable by Tab and
// selectable from the keyboard.
QTextEdit* createMessageView(QWidget* parent);
