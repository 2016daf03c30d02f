/*
 * Presents the QvlInput tree to Qt's views, with each index carrying its node as the internal
 * pointer. Reads go from the index to the node and on to its record, so an edited record needs
 * only a refresh signal, while added or removed streams must go through the row methods or a
 * rebuild. Rows follow the sibling order: videos by slot, then audios by slot. The Transport node
 * is a member of the model and outlives every rebuild.
 */
#include "gui/config_model.h"

#include <vector>

#include <QIcon>

#include "gui/common/app_prefs.h"
#include "gui/common/dialogs.h"

ConfigModel::ConfigModel(TransportParams* transport, QObject* parent)
    : QAbstractItemModel(parent), root(TransportNode, -1, transport)
{
    rebuild();
}

QvlInput* ConfigModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QvlInput*>(index.internalPointer()) : nullptr;
}

QModelIndex ConfigModel::indexOf(const QvlInput* node, int column) const
{
    if (!node)
        return {};
    // The row is counted from the sibling list each time, so the node must still be linked when
    // its index is made.
    return createIndex(node->row(), column, const_cast<QvlInput*>(node));
}

QModelIndex ConfigModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= 3)
        return {};
    // The invisible root has one child, the Transport node, so only row 0 exists there.
    if (!parent.isValid()) {
        if (row != 0)
            return {};
        return createIndex(0, column, const_cast<QvlInput*>(&root));
    }
    const QvlInput* parentNode = nodeOf(parent);
    if (!parentNode)
        return {};
    QvlInput* child = parentNode->firstChild;
    for (int i = 0; i < row && child; ++i)
        child = child->nextSibling;
    if (!child)
        return {};
    return createIndex(row, column, child);
}

QModelIndex ConfigModel::parent(const QModelIndex& index) const
{
    const QvlInput* node = nodeOf(index);
    if (!node || !node->parent)
        return {};
    // Parents are always given in column 0, the only column for which rowCount reports children.
    return indexOf(node->parent, 0);
}

int ConfigModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return 1;
    // Only the first column has children, as the views expect.
    if (parent.column() != 0)
        return 0;
    const QvlInput* node = nodeOf(parent);
    return node ? node->childCount() : 0;
}

int ConfigModel::columnCount(const QModelIndex&) const
{
    return 3;
}

bool ConfigModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    return rowCount(parent) > 0;
}

Qt::ItemFlags ConfigModel::flags(const QModelIndex& index) const
{
    // Nothing is dropped on the invisible root through the model (the view
    // takes drops itself), so it has no flags, as item views expect.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

namespace {

const QIcon* kindIcon(int kind)
{
    switch (kind) {
    case TransportNode:
        return &transportIcon();
    case ProgramNode:
        return &programIcon();
    case VideoNode:
        return &videoIcon();
    case AudioNode:
    case NoneNode:
        return &audioIcon();
    case DataNode:
    case ProgramDataNode:
        return &emptyIcon();
    default:
        return nullptr;
    }
}

QString pidText(int pid)
{
    // PID 256 is shown as "0x100" in hex mode and as "256" otherwise; only the digits are put in
    // upper case, not the "x".
    if (appPrefs().showHex)
        return QStringLiteral("0x") + QString::number(pid, 16).toUpper();
    return QString::number(pid);
}

}  // namespace

QVariant ConfigModel::data(const QModelIndex& index, int role) const
{
    const QvlInput* node = nodeOf(index);
    if (!node)
        return {};
    if (role == Qt::DecorationRole && index.column() == 0) {
        if (const QIcon* icon = kindIcon(node->kind))
            return *icon;
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return node->displayName();
    case 1:
        // A stream node whose record is gone shows an empty cell, not the -1 that pid() returns
        // for a node without one.
        if (node->kind == VideoNode || node->kind == AudioNode)
            return node->record ? pidText(node->pid()) : QVariant();
        return {};
    case 2:
        if (node->kind == TransportNode || node->kind == VideoNode || node->kind == AudioNode)
            return node->record ? node->fileList() : QVariant();
        return {};
    default:
        return {};
    }
}

QVariant ConfigModel::headerData(int section, Qt::Orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Section");
    case 1:
        return QStringLiteral("PID");
    case 2:
        return QStringLiteral("File");
    default:
        return {};
    }
}

// Only a stream's record is released here; freeRecord does nothing for the Program node itself.
// The order matters: the record is freed while the parent link still stands, then the node is
// unlinked, then deleted.
bool ConfigModel::removeRows(int row, int, const QModelIndex& parent)
{
    QvlInput* parentNode = nodeOf(parent);
    if (!parentNode)
        return false;
    QvlInput* node = nodeOf(index(row, 0, parent));
    if (!node)
        return false;
    beginRemoveRows(parent, row, row);
    // Both values are needed after the node has been deleted.
    const std::int16_t kind = node->kind;
    const std::int16_t slot = node->slot;
    node->freeRecord();
    parentNode->unlinkChild(node);
    delete node;
    endRemoveRows();
    // This emits dataChanged with rows counted from the list, so it waits until the views have
    // been told that the removal is complete.
    closeSlotGap(parentNode, kind, slot);
    return true;
}

void ConfigModel::closeSlotGap(QvlInput* programNode, std::int16_t kind, std::int16_t freed)
{
    auto* program = programNode->program();
    if (!program || (kind != VideoNode && kind != AudioNode))
        return;
    // The file numbers its streams in order, Video1 before Video2; a stream
    // left alone in the second slot would be saved and read back as the
    // first, so it moves there now and the tree names it as the file will.
    for (QvlInput* c = programNode->firstChild; c; c = c->nextSibling) {
        // Removing Video1 frees slot 0; Video2 in slot 1 then moves to slot 0 and is shown as
        // Video1. Removing Video2 frees slot 1, and no slot lies behind it.
        if (c->kind != kind || c->slot <= freed)
            continue;
        const auto from = static_cast<std::size_t>(c->slot);
        const auto to = from - 1;
        if (kind == VideoNode) {
            if (program->videos[to])
                continue;
            // Only the owning pointer changes its slot; the record stays at its address, so the
            // node's record pointer still holds.
            program->videos[to] = std::move(program->videos[from]);
        } else {
            if (program->audios[to])
                continue;
            program->audios[to] = std::move(program->audios[from]);
        }
        c->slot = static_cast<std::int16_t>(to);
        // All three columns are announced, since the name in column 0 changes with the slot.
        emit dataChanged(indexOf(c, 0), indexOf(c, 2));
    }
}

void ConfigModel::rebuild()
{
    // The nodes behind all existing indexes below the root are about to be deleted, so the views
    // must drop them; the reset tells them to.
    beginResetModel();
    root.deleteChildren();
    auto* transport = static_cast<TransportParams*>(root.record);
    if (transport && transport->program) {
        ProgramParams* program = transport->program.get();
        QvlInput* programNode = root.appendChild(ProgramNode, program, -1);
        // Videos are added before audios and in slot order; addStreamRow counts its rows on the
        // same order.
        for (std::int16_t slot = 0; slot < 2; ++slot)
            if (program->videos[slot])
                programNode->appendChild(VideoNode, program->videos[slot].get(), slot);
        for (std::int16_t slot = 0; slot < 2; ++slot)
            if (program->audios[slot])
                programNode->appendChild(AudioNode, program->audios[slot].get(), slot);
    }
    endResetModel();
}

// The record must already sit in one of the program's slots, where it is found by address; a
// record found in none adds no row.
void ConfigModel::addStreamRow(const QModelIndex& programIndex, const void* streamRecord)
{
    QvlInput* programNode = nodeOf(programIndex);
    if (!programNode || programNode->kind != ProgramNode || !programNode->record)
        return;
    const auto* program = static_cast<const ProgramParams*>(programNode->record);
    // The row is the number of filled slots ahead of the new one. With one video present, a new
    // audio in slot 0 lands in row 1, since the empty video slot is not counted.
    int row = 0;
    for (std::int16_t slot = 0; slot < 2; ++slot) {
        if (program->videos[slot].get() == streamRecord) {
            // Children hang on column 0 only, so an index from another column of the program's row
            // is brought back to it first.
            beginInsertRows(programIndex.siblingAtColumn(0), row, row);
            programNode->insertChild(row, VideoNode, slot, program->videos[slot].get());
            endInsertRows();
            return;
        }
        if (program->videos[slot])
            ++row;
    }
    for (std::int16_t slot = 0; slot < 2; ++slot) {
        if (program->audios[slot].get() == streamRecord) {
            beginInsertRows(programIndex.siblingAtColumn(0), row, row);
            programNode->insertChild(row, AudioNode, slot, program->audios[slot].get());
            endInsertRows();
            return;
        }
        if (program->audios[slot])
            ++row;
    }
}

void ConfigModel::refreshNodeRow(const QvlInput* node)
{
    if (!node)
        return;
    // Column 0 is left out, because a name depends on kind and slot and not on the record's
    // contents.
    emit dataChanged(indexOf(node, 1), indexOf(node, 2));
}

void ConfigModel::refreshAllRows()
{
    // A list of pending nodes stands in for recursion; the order of the visits does not matter, as
    // each row is announced by itself.
    std::vector<const QvlInput*> pending{&root};
    while (!pending.empty()) {
        const QvlInput* node = pending.back();
        pending.pop_back();
        refreshNodeRow(node);
        for (const QvlInput* c = node->firstChild; c; c = c->nextSibling)
            pending.push_back(c);
    }
}

void ConfigModel::refreshPids(QvlInput* parent)
{
    for (QvlInput* c = parent->firstChild; c; c = c->nextSibling) {
        // Transport and Program rows have an empty PID cell, so they need no signal, but their
        // children are still visited.
        if (c->kind != TransportNode && c->kind != ProgramNode) {
            const QModelIndex cell = indexOf(c, 1);
            emit dataChanged(cell, cell);
        }
        refreshPids(c);
    }
}

void ConfigModel::refreshPidColumn()
{
    refreshPids(&root);
}
