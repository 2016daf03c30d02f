/*
 * Shows the configuration tree with its entries held open, and turns selection changes and file
 * drops into signals that carry a model index. Drag events ask firstLocalFile whether anything is
 * usable, while the drop collects the whole list through localFiles. During a drag the row under
 * the pointer is highlighted through the ordinary selection, with dropTarget remembering it, so
 * moving a drag also emits selected.
 */
#include "gui/ts_tree.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QUrl>

TSTree::TSTree(QWidget* parent) : QTreeView(parent)
{
    // This stops the user from folding entries; expand() called from code still works, and
    // expandFrom relies on that.
    setItemsExpandable(false);
    setRootIsDecorated(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
}

void TSTree::expandFrom(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    expand(index);
    for (int row = model()->rowCount(index) - 1; row >= 0; --row)
        expandFrom(model()->index(row, 0, index));
}

void TSTree::expandEverything()
{
    // Opening starts at the first top-level row and covers what lies under it. An empty model
    // yields an invalid index, which expandFrom ignores.
    if (model())
        expandFrom(model()->index(0, 0));
}

void TSTree::selectionChanged(const QItemSelection& selectedItems,
                              const QItemSelection& deselectedItems)
{
    QTreeView::selectionChanged(selectedItems, deselectedItems);
    const QModelIndexList indexes = selectedItems.indexes();
    // A change that only deselects brings no new indexes, so listeners get an invalid index and
    // must accept it.
    emit selected(indexes.isEmpty() ? QModelIndex() : indexes.first());
}

QString firstLocalFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url.toLocalFile();
    return {};
}

QString localFiles(const QMimeData* data)
{
    QStringList paths;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                paths << url.toLocalFile();
    return paths.join(QLatin1Char(';'));
}

void TSTree::dragEnterEvent(QDragEnterEvent* event)
{
    // Only a drag that brings at least one local file can become a stream's input.
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
    dropTarget = QPersistentModelIndex();
}

void TSTree::clearDropTarget()
{
    if (dropTarget.isValid() && selectionModel())
        selectionModel()->select(dropTarget, QItemSelectionModel::Deselect |
                                                 QItemSelectionModel::Rows);
    dropTarget = QPersistentModelIndex();
}

void TSTree::dragMoveEvent(QDragMoveEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Acting only when the row changes keeps repeated moves over one row from emitting selected
    // again.
    if (index.isValid() && QModelIndex(dropTarget) != index && selectionModel()) {
        clearDropTarget();
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                            QItemSelectionModel::Rows);
        dropTarget = index;
    }
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TSTree::dragLeaveEvent(QDragLeaveEvent*)
{
    clearDropTarget();
}

void TSTree::dropEvent(QDropEvent* event)
{
    const QString path = localFiles(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The index comes from the drop position and not from dropTarget, so it is invalid when files
    // land outside the rows.
    emit dropAccepted(indexAt(event->position().toPoint()), path);
}
