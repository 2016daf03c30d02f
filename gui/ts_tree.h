// The view of the configuration tree: fixed-shape, always expanded, with a
// context menu handled by the main window and files dropped onto its entries.
#pragma once
#include <QPersistentModelIndex>
#include <QTreeView>

class TSTree : public QTreeView {
    Q_OBJECT
public:
    explicit TSTree(QWidget* parent);

    void expandEverything();

signals:
    // paths: the dropped files joined by ";".
    void dropAccepted(const QModelIndex& index, const QString& paths);
    void selected(const QModelIndex& index);

protected:
    void selectionChanged(const QItemSelection& selectedItems,
                          const QItemSelection& deselectedItems) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The tree's shape is fixed and always open: no branch marks to click.
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}

private:
    void expandFrom(const QModelIndex& index);
    void clearDropTarget();

    // The entry highlighted under a drag; invalid when there is none.
    QPersistentModelIndex dropTarget;
};

// The first local file a drag offers, or an empty text when it offers none.
QString firstLocalFile(const class QMimeData* data);
// Every local file a drag offers, joined by ";" as a file list is.
QString localFiles(const class QMimeData* data);
