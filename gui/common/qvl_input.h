// One entry of the configuration tree: a node over a configuration record.
// The node never owns its record; the configuration does. Nodes are linked
// as the tree shows them: parent, first child, next sibling.
#pragma once
#include <cstdint>
#include <memory>

#include <QString>

#include "config/config_records.h"

// The kind codes of a tree entry; only Transport, Program, Video and Audio are
// ever created, the others are reserved.
enum NodeKind : std::int16_t {
    TransportNode = 1,
    DataNode = 2,
    ProgramNode = 3,
    VideoNode = 4,
    AudioNode = 5,
    ProgramDataNode = 6,
    NoneNode = 7,
};

struct QvlInput {
    QvlInput* parent = nullptr;
    QvlInput* firstChild = nullptr;
    QvlInput* nextSibling = nullptr;
    std::int16_t kind = 0;
    std::int16_t slot = -1;  // 0 or 1 for Video and Audio entries, -1 otherwise
    void* record = nullptr;

    QvlInput() = default;
    QvlInput(std::int16_t nodeKind, std::int16_t nodeSlot, void* nodeRecord)
        : kind(nodeKind), slot(nodeSlot), record(nodeRecord)
    {
    }
    QvlInput(const QvlInput&) = delete;
    QvlInput& operator=(const QvlInput&) = delete;
    ~QvlInput();

    // Typed views of the record; null when the node is of another kind.
    TransportParams* transport() const;
    ProgramParams* program() const;
    VideoParams* video() const;
    AudioParams* audio() const;

    QvlInput* appendChild(std::int16_t childKind, void* childRecord, std::int16_t childSlot);
    // Position 0, or a parent without children, puts the new node at the head.
    QvlInput* insertChild(int position, std::int16_t childKind, std::int16_t childSlot,
                          void* childRecord);
    void deleteChildren();
    int childCount() const;
    int row() const;
    // Takes the child out of the list; the caller then owns it.
    void unlinkChild(QvlInput* child);
    // Depth-first in display order; null when absent.
    QvlInput* findRecord(const void* wanted) const;

    // "Transport", "Program", "Video1", "Audio2", ...
    QString displayName() const;
    // Video and Audio entries only; -1 for the other kinds.
    int pid() const;
    // Transport: output files; Video and Audio: input files; the names joined by ";".
    QString fileList() const;
    // Releases the stream record of a removed Video or Audio entry from its program.
    void freeRecord();
};

// The display name of a kind and slot, as the tree and the dialog titles show it.
QString nodeDisplayName(int kind, int slot);
