// One collapsible section of a parameter form: the frame under a section's
// header button, holding the section's fields in a three-column grid.
#pragma once
#include <QFrame>

class QGridLayout;

class GroupFrame : public QFrame {
    Q_OBJECT
public:
    explicit GroupFrame(QWidget* parent = nullptr);

    QGridLayout* grid() const { return gridLayout; }
    // The next free row of the grid, for the field builders.
    int nextRow() const;

public slots:
    void toggleVis();

private:
    QGridLayout* gridLayout;
};
