// Undo and Redo of the window's edits. Each edit (a stream inserted, removed
// or given files, a parameter window's values applied) is kept as the whole
// configuration before and after it: a configuration is small, and a copy
// of it cannot miss a field that an edit-by-edit record would have to know.
#pragma once
#include <functional>
#include <memory>

#include <QString>
#include <QUndoCommand>

#include "config/config_records.h"

class QUndoStack;

class ConfigEdit : public QUndoCommand {
public:
    using Restore = std::function<void(const TransportParams&)>;

    ConfigEdit(const QString& text, std::unique_ptr<TransportParams> before,
               std::unique_ptr<TransportParams> after, Restore restore);

    void undo() override;
    // The first redo is the edit itself, already made when it is pushed.
    void redo() override;

private:
    std::unique_ptr<TransportParams> before;
    std::unique_ptr<TransportParams> after;
    Restore restore;
    bool done = true;
};

// The history of one document: what it last held, and the stack of edits.
class EditHistory {
public:
    explicit EditHistory(QUndoStack* stack) : stack(stack) {}

    // A new document (New, Open, a save into another folder): no edit to undo.
    void reset(const TransportParams* current);
    // The document changed from what it last held to current.
    void record(const QString& text, const TransportParams& current, ConfigEdit::Restore restore);
    // After an undo or a redo put the document back to state.
    void restored(const TransportParams& state);

    QUndoStack* undoStack() const { return stack; }

private:
    QUndoStack* stack;
    std::unique_ptr<TransportParams> held;
};
