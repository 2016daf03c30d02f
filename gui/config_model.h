// The item model of the configuration tree: a Transport root, at most one
// Program under it, and the program's Video and Audio streams, each node over
// its record. Columns: the entry's name, its PID and its files.
#pragma once
#include <QAbstractItemModel>

#include "gui/common/qvl_input.h"

class ConfigModel : public QAbstractItemModel {
    Q_OBJECT
public:
    ConfigModel(TransportParams* transport, QObject* parent);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Removes the single row `row` of parent and frees its stream record; count is unused.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    void rebuild();
    // Adds the entry of a stream record just put into the program's slots.
    void addStreamRow(const QModelIndex& programIndex, const void* streamRecord);
    void refreshNodeRow(const QvlInput* node);
    // After every file name may have changed (a save into another folder).
    void refreshAllRows();
    // After the show-hex preference changed.
    void refreshPidColumn();

    QvlInput* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const QvlInput* node, int column = 0) const;
    QvlInput* rootNode() { return &root; }

private:
    void refreshPids(QvlInput* parent);
    // Moves the streams of a kind behind a freed slot up into it.
    void closeSlotGap(QvlInput* programNode, std::int16_t kind, std::int16_t freed);

    QvlInput root;
};
