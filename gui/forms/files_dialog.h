// The list of several input or output files behind a form's file field, and
// the choice of one file through the desktop's file dialog.
#pragma once
#include <QDialog>

class QLineEdit;
class QListWidget;

class FilesDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Output, Input };

    FilesDialog(Mode mode, QWidget* parent = nullptr);

    Mode mode() const { return fileMode; }
    // One item per name of the field's text, split at ";".
    void setFileText(const QString& text);
    // The items joined by ";".
    QString fileText() const;
    QListWidget* listWidget() const { return list; }

public slots:
    void addInc();
    void remove();
    void up();
    void down();
    void browse();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void insertName(int row, const QString& name);

    Mode fileMode;
    QListWidget* list;
};

// Asks for one file for a form's file field and puts it in place of the
// field's first name; true when a file was chosen. The directory of the
// choice becomes the start of the next one of its kind.
bool browseFileField(QWidget* parent, QLineEdit* field, bool output);
