// The main window's operations on the configuration tree: the model over the
// current configuration, opening an entry's parameters, the context menu,
// inserting, dropping and removing streams, and what they enable.
#pragma once
#include <QString>

class QModelIndex;
class QPoint;
class QvlWindow;
class QWidget;
struct QvlInput;

class TreeEdits {
public:
    explicit TreeEdits(QvlWindow& window) : w(window) {}

    void installModel();
    void closeConfig();
    // Enables what needs a configuration, a program or a stream entry.
    void updateActions();
    QvlInput* currentNode() const;
    void listClicked(const QModelIndex& index);
    void editParam();
    void listSelect(const QModelIndex& index);
    void paramUpdate(const QvlInput* node);
    void itemMenu(const QPoint& point);
    // paths: the dropped files joined by ";".
    void listDrop(const QModelIndex& index, const QString& paths);
    void addStream();
    void addVideo();
    void addAudio();
    // label replaces "Select type:" when given.
    int selectStreamType(QWidget* parent, const QString& title, const QString& label);
    void insertStream(const QString& path, long type);
    void rmStream();

private:
    QString directoryOf(const QString& path) const;

    QvlWindow& w;
};
