// The main window's settings: read at start, written when the window closes,
// the Preferences dialog and the recent-file menu.
#pragma once
#include <QString>

class ParamDialog;
class QvlWindow;

class WindowSettings {
public:
    explicit WindowSettings(QvlWindow& window) : w(window) {}

    void readSettings();
    void writeSettings();
    // Takes a parameter window's size and open sections as its kind's, for
    // the next window of the kind and the next start.
    void keepDialogLayout(const ParamDialog* dialog);
    void updateRecentFiles(const QString& path);
    void editPrefs();

private:
    QvlWindow& w;
};
