// The editor of a descriptor list: one line of hexadecimal bytes per
// descriptor, added and changed through the small "Edit Descriptor" dialog.
// It works on the form's working copy; the record changes only on apply.
#pragma once
#include <QDialog>

#include "config/config_records.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;

// "Edit Descriptor": one line of hexadecimal digits and spaces.
class EditDescriptorDialog : public QDialog {
    Q_OBJECT
public:
    explicit EditDescriptorDialog(QWidget* parent = nullptr);
    QLineEdit* hexEdit() const { return edit; }

private:
    QLineEdit* edit;
};

class DescriptorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxDescriptors = 32;

    explicit DescriptorDialog(QWidget* parent = nullptr);

    void setDescriptors(const ByteStringList& list);
    // The items in list order, each converted from its hexadecimal text.
    ByteStringList descriptors() const;
    QListWidget* listWidget() const { return list; }

public slots:
    void editItem(QListWidgetItem* item);
    void add();
    void edit();
    void remove();
    void up();
    void down();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Runs "Edit Descriptor" from text; the normalised bytes, or empty when
    // the user cancelled or left nothing.
    QString askHex(const QString& text);

    QListWidget* list;
};
