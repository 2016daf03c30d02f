// Small dialogs and helpers shared by the main window, the mux run and the
// parameter forms.
#pragma once
#include <QString>

class QBoxLayout;
class QDialog;
class QIcon;
class QWidget;

// Asks before a file is overwritten; true when the user chose to overwrite.
bool confirmOverwrite(const QString& path, QWidget* parent);
// Appends a right-aligned OK/Cancel row wired to the dialog's accept and reject.
void addButtonRow(QDialog* dialog, QBoxLayout* layout, const QString& okText,
                  const QString& cancelText);
// Shows a minimized or hidden window, or brings a visible one to the front.
void raiseWindow(QWidget* widget);
void warningBeep();

// The filters of the file dialogs: the kind of file asked for, then all files.
QString configFileFilter();
QString streamFileFilter();
QString multiplexFileFilter();

// Registers the program's images (tree, tool bar, logo) under ":/images/".
void initImages();
// The shared icons, drawn from the program's resources on first use.
const QIcon& transportIcon();
const QIcon& programIcon();
const QIcon& videoIcon();
const QIcon& audioIcon();
const QIcon& browseIcon();
const QIcon& emptyIcon();
