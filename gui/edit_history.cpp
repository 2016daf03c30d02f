/*
 * Keeps each undo step as two whole configurations: record takes the held copy as the state before
 * the edit and holds a new copy as the base for the next one.
 */
#include "gui/edit_history.h"

#include <QUndoStack>

#include "gui/common/config_copy.h"

ConfigEdit::ConfigEdit(const QString& text, std::unique_ptr<TransportParams> before,
                       std::unique_ptr<TransportParams> after, Restore restore)
    : QUndoCommand(text), before(std::move(before)), after(std::move(after)), restore(std::move(restore))
{
}

void ConfigEdit::undo()
{
    restore(*before);
}

void ConfigEdit::redo()
{
    // QUndoStack::push calls redo at once, so that first call only clears the flag.
    if (done) {
        done = false;
        return;
    }
    restore(*after);
}

void EditHistory::reset(const TransportParams* current)
{
    stack->clear();
    held = current ? copyConfig(*current) : nullptr;
}

void EditHistory::record(const QString& text, const TransportParams& current, ConfigEdit::Restore restore)
{
    if (!held) {
        // Without a held state there is nothing to go back to, so current only becomes the base.
        held = copyConfig(current);
        return;
    }
    auto before = std::move(held);
    held = copyConfig(current);
    stack->push(new ConfigEdit(text, std::move(before), copyConfig(current), std::move(restore)));
}

void EditHistory::restored(const TransportParams& state)
{
    // Otherwise the next edit would record the undone state as its before.
    held = copyConfig(state);
}
