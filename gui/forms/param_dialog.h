// The parameter window of one tree entry: a scroll area holding the form of
// the entry's kind, and OK, Apply and Cancel. The record changes only when the
// user applies; Apply stays enabled while edits are pending.
#pragma once
#include <QSize>
#include <QWidget>

#include "config/config_records.h"

class ParamForm;
class QPushButton;
class QScrollArea;
struct QvlInput;

class ParamDialog : public QWidget {
    Q_OBJECT
public:
    // A top-level window (not modal) owned by parent, normally the main window.
    explicit ParamDialog(QWidget* parent = nullptr);

    // Sets the window up for node of the configuration transport: titles it,
    // creates the form of the node's kind on first use (restoring that kind's
    // section state and size from the preferences), and loads the form from
    // the record. Showing the window is the caller's.
    void setup(QvlInput* node, TransportParams* transport);

    bool hasPendingChanges() const;
    // The apply procedure without formChanged; true when validation had
    // nothing to say. Otherwise the record stays as it was, the refused
    // fields are marked and the edits stay pending.
    bool applyQuiet();
    // Loads the form again from the record and disables Apply.
    void discard();
    // Reloads the whole form from the records; edits not applied are gone,
    // so Apply is disabled as well.
    void refresh();
    // Reloads only the file field, after a file was dropped on the node;
    // other edits stay pending.
    void refreshFiles();

    QvlInput* node() const { return inputNode; }
    ParamForm* form() const { return paramForm; }
    // The open sections of the form as the bit set of its kind; -1 before the form exists.
    int sectionState() const;
    // What the main window stores for this kind when it writes the settings.
    QSize dialogSize() const { return size(); }

signals:
    void formChanged(const QvlInput* node);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    void changed();
    void accept();
    void apply();
    void reject();

private:
    bool applyChanges(bool quiet);
    void createForm();

    QvlInput* inputNode = nullptr;
    TransportParams* transportParams = nullptr;
    bool notifyChanges = true;
    QScrollArea* scrollArea = nullptr;
    QPushButton* applyButton = nullptr;
    ParamForm* paramForm = nullptr;
    bool placed = false;
};
