/*
 * Implements the linked nodes behind the configuration tree. A parent owns its children through
 * firstChild and nextSibling, and deleting a node deletes everything below it, while the records
 * it points to are left alone. The kind code decides how the untyped record pointer is cast, so
 * kind and record must agree from construction on. Names, PIDs and file lists are read from the
 * records at each call.
 */
#include "gui/common/qvl_input.h"

#include <cstdio>

#include <QStringList>

#include "gui/common/file_names.h"

QvlInput::~QvlInput()
{
    // Each deleted child runs this destructor in turn, so the whole subtree goes.
    deleteChildren();
}

TransportParams* QvlInput::transport() const
{
    return kind == TransportNode ? static_cast<TransportParams*>(record) : nullptr;
}

ProgramParams* QvlInput::program() const
{
    return kind == ProgramNode ? static_cast<ProgramParams*>(record) : nullptr;
}

VideoParams* QvlInput::video() const
{
    return kind == VideoNode ? static_cast<VideoParams*>(record) : nullptr;
}

AudioParams* QvlInput::audio() const
{
    return kind == AudioNode ? static_cast<AudioParams*>(record) : nullptr;
}

QvlInput* QvlInput::appendChild(std::int16_t childKind, void* childRecord, std::int16_t childSlot)
{
    auto* node = new QvlInput(childKind, childSlot, childRecord);
    node->parent = this;
    // Walking the address of the link, not the node, lets an empty list and a filled one end in
    // the same assignment.
    QvlInput** link = &firstChild;
    while (*link)
        link = &(*link)->nextSibling;
    *link = node;
    return node;
}

QvlInput* QvlInput::insertChild(int position, std::int16_t childKind, std::int16_t childSlot,
                                void* childRecord)
{
    auto* node = new QvlInput(childKind, childSlot, childRecord);
    node->parent = this;
    // A position beyond the last child stops at the end of the list, so the node is appended
    // there.
    QvlInput** link = &firstChild;
    for (int i = 0; i < position && *link; ++i)
        link = &(*link)->nextSibling;
    node->nextSibling = *link;
    *link = node;
    return node;
}

void QvlInput::deleteChildren()
{
    while (firstChild) {
        QvlInput* child = firstChild;
        // The head moves on before the delete, because the next link is stored in the child
        // itself.
        firstChild = child->nextSibling;
        delete child;
    }
}

int QvlInput::childCount() const
{
    int n = 0;
    for (const QvlInput* c = firstChild; c; c = c->nextSibling)
        ++n;
    return n;
}

int QvlInput::row() const
{
    if (!parent)
        return 0;
    int n = 0;
    for (const QvlInput* c = parent->firstChild; c && c != this; c = c->nextSibling)
        ++n;
    return n;
}

void QvlInput::unlinkChild(QvlInput* child)
{
    // A node that is not a direct child is not found, and the list stays as it was.
    for (QvlInput** link = &firstChild; *link; link = &(*link)->nextSibling) {
        if (*link == child) {
            *link = child->nextSibling;
            child->nextSibling = nullptr;
            child->parent = nullptr;
            return;
        }
    }
}

QvlInput* QvlInput::findRecord(const void* wanted) const
{
    for (QvlInput* c = firstChild; c; c = c->nextSibling) {
        if (c->record == wanted)
            return c;
        if (QvlInput* found = c->findRecord(wanted))
            return found;
    }
    return nullptr;
}

QString nodeDisplayName(int kind, int slot)
{
    switch (kind) {
    case TransportNode:
        return QStringLiteral("Transport");
    case ProgramNode:
        return QStringLiteral("Program");
    case VideoNode:
        // Slots count from 0 and names from 1, so slot 0 gives "Video1".
        return QStringLiteral("Video%1").arg(slot + 1);
    case AudioNode:
        return QStringLiteral("Audio%1").arg(slot + 1);
    case DataNode:
    case ProgramDataNode:
        return QStringLiteral("Data%1").arg(slot + 1);
    default:
        return QStringLiteral("<unknown>");
    }
}

QString QvlInput::displayName() const
{
    return nodeDisplayName(kind, slot);
}

int QvlInput::pid() const
{
    if (const VideoParams* v = video())
        return v->PID;
    if (const AudioParams* a = audio())
        return a->PID;
    return -1;
}

QString QvlInput::fileList() const
{
    const ByteStringList* files = nullptr;
    if (const TransportParams* t = transport())
        files = &t->outputFiles;
    else if (const VideoParams* v = video())
        files = &v->inputFiles;
    else if (const AudioParams* a = audio())
        files = &a->inputFiles;
    if (!files)
        return {};
    QStringList names;
    for (const ByteString& name : *files)
        names << fromByteString(name);
    return names.join(QLatin1Char(';'));
}

void QvlInput::freeRecord()
{
    // The owning program is reached through the parent link, so this must run before unlinkChild
    // clears that link. Nodes not directly under a Program are left untouched.
    if (!parent || parent->kind != ProgramNode || kind == ProgramNode)
        return;
    auto* program = static_cast<ProgramParams*>(parent->record);
    if (!program)
        return;
    if (kind == VideoNode)
        removeVideoParams(*program, slot);
    else if (kind == AudioNode)
        removeAudioParams(*program, slot);
    else
        std::printf("QvlInput::free does not handle type %d\n", kind);
    // The node may outlive its record for a moment, so it must not keep pointing at it.
    record = nullptr;
}
