// What the descriptor and the file list dialogs share: a list with a column
// of buttons at its right and OK and Cancel below, and moving a row.
#pragma once
#include <functional>
#include <initializer_list>
#include <utility>

class QDialog;
class QListWidget;

// Moves the current item of list by delta rows and keeps it current; nothing
// happens at either end.
void moveCurrentRow(QListWidget* list, int delta);

// One button beside the list: its text and what a click does.
using ListButton = std::pair<const char*, std::function<void()>>;

// Lays the dialog out around list; the buttons never take Enter from OK.
void layOutListDialog(QDialog* dialog, QListWidget* list,
                      std::initializer_list<ListButton> buttons);
