// The base of the four parameter forms: a column of collapsible sections,
// the field builders, and the conversions that move values between the
// fields and a record. Nothing reaches the record before applyToRecord.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include <QString>
#include <QWidget>

#include "config/config_records.h"

class DescriptorDialog;
class GroupFrame;
class HexValidator;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class ParamForm : public QWidget {
    Q_OBJECT
public:
    explicit ParamForm(QWidget* parent = nullptr);

    // Sets every widget from the record; loading never counts as a change.
    void reload();

    virtual void applyToRecord();
    // A way back to the record as it is now, for an apply the validation refuses.
    virtual std::function<void()> keepRecord();
    // "Please specify ..." when the file field names no file, as a run would
    // say; empty when the form has no file field or it names one.
    virtual QString missingFiles() const;
    // Marks the fields the validation codes of the last apply name, and the
    // refused ones, opens their sections and puts the focus in the first.
    void markRefused(const std::vector<int>& codes);
    void markFiles();
    void clearMarks();
    // The first field the user can type into, in the first open section.
    void focusFirstField();
    // The fields marked by the last apply, in the order they were marked.
    const std::vector<QWidget*>& markedFields() const { return marked; }
    virtual void showDescriptors(const ByteStringList& list);
    virtual void refreshFiles();
    virtual int sectionState() const;
    virtual void setSectionState(int bits);

    // The messages of the last apply, one per line; shared by all forms.
    static QString& validationText();
    // The codes of those messages.
    static std::vector<int>& validationCodes();
    // The ConfigSink of the forms: appends the text and a line feed.
    static void validationSink(void* context, int isError, int code, const char* text);

    // The header button of the section with this bit, for the tests and the settings.
    QPushButton* sectionHeader(int bit) const;

signals:
    void changed();

public slots:
    void editDesc();

protected:
    struct FileField {
        QLineEdit* edit = nullptr;
        QToolButton* browse = nullptr;
        QPushButton* multiple = nullptr;
    };

    // Sets the widgets from the record; runs with the form's signals blocked.
    virtual void load() {}

    // The field a validation code names, for marking it.
    void bindCode(int code, QWidget* field) { codeFields[code] = field; }
    // A value that an "Auto"-like box replaces: the disabled editor shows the
    // box's meaning instead of a stand-in number, and gets back what was
    // typed in it when the box is cleared again.
    void setAutomatic(QLineEdit* edit, bool automatic, const QString& shown);
    // The same when the form loads: nothing typed yet to give back.
    void loadAutomatic(QLineEdit* edit, QCheckBox* box, bool automatic, const QString& shown);
    // Appends the unit of the field's value to its label.
    void setUnit(QWidget* editor, const QString& unit);
    FileField* fileField = nullptr;

    GroupFrame* addSection(const QString& title, int bit);
    QLabel* addLabel(GroupFrame* group, int row, const QString& text);
    QComboBox* addYesNo(GroupFrame* group, const QString& label, const QString& tip);
    QComboBox* addChoice(GroupFrame* group, const QString& label, const QStringList& items,
                         const QString& tip);
    QLineEdit* addInteger(GroupFrame* group, const QString& label, const QString& tip);
    QLineEdit* addHex(GroupFrame* group, const QString& label, const QString& tip);
    // The one validator of all hexadecimal fields of the form.
    HexValidator* hexValidator();
    QLineEdit* addReal(GroupFrame* group, const QString& label, const QString& tip);
    QLineEdit* addLineEdit(GroupFrame* group, const QString& label, const QString& tip);
    QPlainTextEdit* addText(GroupFrame* group, const QString& label);
    // The summary label; its "Edit..." button goes to *button for the form to connect.
    QLabel* addDescriptors(GroupFrame* group, const QString& label, const QString& labelTip,
                           const QString& buttonTip, QPushButton** button);
    FileField addFiles(GroupFrame* group, const QString& tip, const QString& browseTip,
                       const QString& multipleTip);
    // An "Auto"-like box in column 2 of the row of editor; while checked the editor is disabled.
    QCheckBox* addCheck(QWidget* editor, const QString& text, const QString& tip);

    void showInteger(QLineEdit* edit, int value);
    void showHex(QLineEdit* edit, int value);
    void showReal(QLineEdit* edit, double value);
    void showComment(QPlainTextEdit* edit, const CommentText& text);
    void showFiles(QLineEdit* edit, const ByteStringList& names);

    // Each writes the field's value only when its text converts; otherwise
    // the record keeps its value, the field shows it again and the
    // validation text names the field.
    void readInteger(QLineEdit* edit, int& field);
    void readHex(QLineEdit* edit, int& field);
    void readReal(QLineEdit* edit, double& field);
    void readComment(QPlainTextEdit* edit, CommentText& text);
    // The text is kept for the user to correct, the field marked.
    void refuse(QLineEdit* edit, const QString& kind, const QString& kept);
    void mark(QWidget* field);

    // Opens the descriptor dialog on copy; true when the user confirmed.
    bool runDescriptorDialog(ByteStringList& copy);
    // The file list dialog of a file field; output picks its mode and title.
    void runFilesDialog(QLineEdit* field, bool output);

    ByteStringList descriptorCopy;

private:
    // One label width and one editor width for all sections, so the fields
    // line up down the whole form.
    void alignColumns();

    struct Section {
        QPushButton* header;
        GroupFrame* frame;
        int bit;
    };
    QVBoxLayout* column;
    std::vector<Section> sections;
    DescriptorDialog* descriptorDialog = nullptr;
    class FilesDialog* filesDialog = nullptr;
    HexValidator* sharedHexValidator = nullptr;
    bool columnsAligned = false;
    std::map<int, QWidget*> codeFields;
    std::vector<QWidget*> marked;
};
