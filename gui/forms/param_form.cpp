/*
 * Supplies the common part of the parameter forms: building sections of labelled editors, moving
 * values between editors and record fields, and showing what was refused. The add functions place
 * editors in a section's grid, and edits of text, choice and check fields reach the form's changed
 * signal. On an apply the read functions either write a field or call refuse, which extends the
 * shared validation text and marks the editor, while validationSink collects messages with codes.
 * markRefused then turns codes into marks and leads the user to the first one.
 */
#include "gui/forms/param_form.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/common/app_prefs.h"
#include "gui/common/dialogs.h"
#include "gui/forms/descriptor_dialog.h"
#include "gui/forms/field_kinds.h"
#include "gui/forms/files_dialog.h"
#include "gui/forms/group_frame.h"

ParamForm::ParamForm(QWidget* parent) : QWidget(parent), column(new QVBoxLayout(this))
{
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    column->addStretch(1);
}

void ParamForm::reload()
{
    // Done at the first reload rather than in the constructor, where no section has been added
    // yet.
    if (!columnsAligned) {
        alignColumns();
        columnsAligned = true;
    }
    clearMarks();
    // Loading sets the editors, and their change signals are passed on through this form. Blocking
    // the form's own signals keeps a load from looking like an edit, while the editors' signals
    // still reach other receivers.
    const QSignalBlocker blocker(this);
    load();
}

// Each section has its own grid, so the widest item of columns 0 and 1 is found over all sections
// first and then set as the minimum in every one. Label widths of 80 and 110 give column 0 a
// minimum of 116 everywhere.
void ParamForm::alignColumns()
{
    constexpr int kMinimumEditorWidth = 120;
    int widths[2] = {0, kMinimumEditorWidth};
    for (const Section& s : sections) {
        QGridLayout* grid = s.frame->grid();
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0;
            int col = 0;
            int rowSpan = 0;
            int colSpan = 0;
            grid->getItemPosition(i, &row, &col, &rowSpan, &colSpan);
            // Text editors spanning columns 1 and 2 are left out, as their width says nothing
            // about column 1 alone.
            if (col < 2 && colSpan == 1)
                widths[col] = std::max(widths[col], grid->itemAt(i)->sizeHint().width());
        }
    }
    for (const Section& s : sections) {
        s.frame->grid()->setColumnMinimumWidth(0, widths[0] + 6);  // air after the longest label
        s.frame->grid()->setColumnMinimumWidth(1, widths[1]);
    }
}

void ParamForm::applyToRecord() {}

std::function<void()> ParamForm::keepRecord()
{
    // An empty function rather than a null one, because ParamDialog calls the result without a
    // test and a null std::function would throw.
    return [] {};
}

QString ParamForm::missingFiles() const
{
    return {};
}

void ParamForm::mark(QWidget* field)
{
    // A field can be refused for its text and again by a code, but is listed once. The order of
    // the list matters: markRefused goes to the first entry.
    if (!field || std::find(marked.begin(), marked.end(), field) != marked.end())
        return;
    field->setProperty("refused", true);
    // Pale red behind the text: seen at once, the text stays readable.
    field->setStyleSheet(QStringLiteral("background-color: #ffd7d7;"));
    marked.push_back(field);
}

void ParamForm::clearMarks()
{
    for (QWidget* field : marked) {
        field->setProperty("refused", false);
        field->setStyleSheet(QString());
    }
    marked.clear();
}

void ParamForm::markRefused(const std::vector<int>& codes)
{
    for (int code : codes) {
        // A code without a field adds no mark; its message still stands in the validation text.
        const auto it = codeFields.find(code);
        if (it != codeFields.end())
            mark(it->second);
    }
    if (marked.empty())
        return;
    QWidget* first = marked.front();
    // The section has to be open before the scrolling and focusing below, which need a field on
    // show. The header is checked along with it, so that its look agrees with the open frame.
    for (const Section& s : sections) {
        if (s.frame->isAncestorOf(first) && s.frame->isHidden()) {
            s.header->setChecked(true);
            s.frame->show();
        }
    }
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w))
            scroll->ensureWidgetVisible(first);
    first->setFocus(Qt::OtherFocusReason);
}

void ParamForm::markFiles()
{
    if (fileField && fileField->edit) {
        mark(fileField->edit);
        // Without codes this adds no mark and just opens the section, scrolls and sets the focus.
        // After an accepted apply the older marks are gone, so the file field is the first.
        markRefused({});
    }
}

void ParamForm::focusFirstField()
{
    for (const Section& s : sections) {
        if (s.frame->isHidden())
            continue;
        QGridLayout* grid = s.frame->grid();
        for (int row = 0; row < grid->rowCount(); ++row) {
            // Column 0 holds the labels. A cell can be empty or hold a layout, as the file buttons
            // do, and then gives no widget.
            for (int col = 1; col < grid->columnCount(); ++col) {
                QLayoutItem* item = grid->itemAtPosition(row, col);
                QWidget* w = item ? item->widget() : nullptr;
                if (w && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                    w->setFocus(Qt::OtherFocusReason);
                    return;
                }
            }
        }
    }
}

void ParamForm::setAutomatic(QLineEdit* edit, bool automatic, const QString& shown)
{
    if (automatic) {
        // Only an enabled editor holds typed text; without this test a second automatic call would
        // overwrite the kept text with the blank. A typed 25 is kept here, cleared from view, and
        // set again when automatic ends.
        if (edit->isEnabled())
            edit->setProperty("typed", edit->text());
        edit->clear();
        edit->setPlaceholderText(shown);
        edit->setEnabled(false);
    } else {
        edit->setPlaceholderText(QString());
        if (!edit->isEnabled() && edit->text().isEmpty())
            edit->setText(edit->property("typed").toString());
        edit->setEnabled(true);
    }
}

void ParamForm::loadAutomatic(QLineEdit* edit, QCheckBox* box, bool automatic, const QString& shown)
{
    // Replaces the text kept from earlier, so ending automatic after an automatic load gives an
    // empty field instead of a value from before the load.
    edit->setProperty("typed", automatic ? QString() : edit->text());
    // Disabled first, so that what the load showed is not taken for typed text.
    edit->setEnabled(!automatic);
    box->setChecked(automatic);
    setAutomatic(edit, automatic, shown);
}

// Finds the label in column 0 of the editor's row and appends the unit, "Rate" becoming "Rate
// (kHz)". The editor must sit directly in a GroupFrame, since the cast is unchecked, and a second
// call would append again. The editor's object name keeps the plain label.
void ParamForm::setUnit(QWidget* editor, const QString& unit)
{
    auto* group = static_cast<GroupFrame*>(editor->parentWidget());
    int row = 0;
    int col = 0;
    int rowSpan = 0;
    int colSpan = 0;
    group->grid()->getItemPosition(group->grid()->indexOf(editor), &row, &col, &rowSpan, &colSpan);
    if (QLayoutItem* item = group->grid()->itemAtPosition(row, 0))
        if (auto* label = qobject_cast<QLabel*>(item->widget()))
            label->setText(label->text() + QStringLiteral(" (") + unit + QLatin1Char(')'));
}

void ParamForm::showDescriptors(const ByteStringList&) {}

void ParamForm::refreshFiles() {}

int ParamForm::sectionState() const
{
    // -1 for a form without sections differs from 0, which means that all are closed. Open
    // sections with bits 1 and 4 give 5.
    if (sections.empty())
        return -1;
    int bits = 0;
    for (const Section& s : sections)
        if (!s.frame->isHidden())
            bits |= s.bit;
    return bits;
}

void ParamForm::setSectionState(int bits)
{
    for (const Section& s : sections) {
        const bool open = (bits & s.bit) != 0;
        // setChecked does not emit clicked, so toggleVis does not run and the frame has to be set
        // here as well.
        s.header->setChecked(open);
        s.frame->setVisible(open);
    }
}

QPushButton* ParamForm::sectionHeader(int bit) const
{
    for (const Section& s : sections)
        if (s.bit == bit)
            return s.header;
    return nullptr;
}

QString& ParamForm::validationText()
{
    // One text and one code list serve all forms, because validationSink ignores its context
    // pointer and knows no form.
    static QString text;
    return text;
}

std::vector<int>& ParamForm::validationCodes()
{
    static std::vector<int> codes;
    return codes;
}

// Each message becomes a line of the text, which is enough to make ParamDialog refuse the apply;
// the code is kept for markRefused.
void ParamForm::validationSink(void*, int, int code, const char* text)
{
    validationText() += QString::fromLocal8Bit(text) + QChar('\n');
    validationCodes().push_back(code);
}

void ParamForm::editDesc()
{
    if (runDescriptorDialog(descriptorCopy))
        showDescriptors(descriptorCopy);
}

GroupFrame* ParamForm::addSection(const QString& title, int bit)
{
    auto* header = new QPushButton(title, this);
    QFont bold = header->font();
    bold.setWeight(QFont::Bold);
    header->setFont(bold);
    header->setCheckable(true);
    header->setChecked(true);
    header->setObjectName(title);
    auto* frame = new GroupFrame(this);
    connect(header, &QPushButton::clicked, frame, &GroupFrame::toggleVis);
    // The stretch stays last, so the sections pack at the top of the scroll area.
    const int at = column->count() - 1;
    // With only the stretch the count is 1, so the first section takes places 0 and 1; the next
    // finds a count of 3 and takes 2 and 3.
    column->insertWidget(at, header);
    column->insertWidget(at + 1, frame);
    sections.push_back({header, frame, bit});
    return frame;
}

QLabel* ParamForm::addLabel(GroupFrame* group, int row, const QString& text)
{
    auto* label = new QLabel(text, group);
    group->grid()->addWidget(label, row, 0);
    return label;
}

QComboBox* ParamForm::addChoice(GroupFrame* group, const QString& label, const QStringList& items,
                                const QString& tip)
{
    // Taken once for both cells, because adding the label already moves nextRow on.
    const int row = group->nextRow();
    addLabel(group, row, label);
    auto* combo = new QComboBox(group);
    combo->addItems(items);
    combo->setObjectName(label);
    combo->setToolTip(tip);
    group->grid()->addWidget(combo, row, 1);
    connect(combo, &QComboBox::currentIndexChanged, this, &ParamForm::changed);
    return combo;
}

QComboBox* ParamForm::addYesNo(GroupFrame* group, const QString& label, const QString& tip)
{
    // The order makes the combo's index 0 for No and 1 for Yes.
    return addChoice(group, label, {QStringLiteral("No"), QStringLiteral("Yes")}, tip);
}

QLineEdit* ParamForm::addLineEdit(GroupFrame* group, const QString& label, const QString& tip)
{
    const int row = group->nextRow();
    addLabel(group, row, label);
    auto* edit = new QLineEdit(group);
    // refuse names the field in its message by this object name.
    edit->setObjectName(label);
    edit->setToolTip(tip);
    group->grid()->addWidget(edit, row, 1);
    connect(edit, &QLineEdit::textChanged, this, &ParamForm::changed);
    return edit;
}

QLineEdit* ParamForm::addInteger(GroupFrame* group, const QString& label, const QString& tip)
{
    QLineEdit* edit = addLineEdit(group, label, tip);
    edit->setValidator(new IntegerValidator(edit));
    return edit;
}

HexValidator* ParamForm::hexValidator()
{
    // Made at first need and shared by the form's hex fields. It belongs to the form, not to one
    // editor, so it does not go away with any of them.
    if (!sharedHexValidator)
        sharedHexValidator = new HexValidator(this);
    return sharedHexValidator;
}

QLineEdit* ParamForm::addHex(GroupFrame* group, const QString& label, const QString& tip)
{
    QLineEdit* edit = addLineEdit(group, label, tip);
    edit->setValidator(hexValidator());
    return edit;
}

QLineEdit* ParamForm::addReal(GroupFrame* group, const QString& label, const QString& tip)
{
    QLineEdit* edit = addLineEdit(group, label, tip);
    edit->setValidator(new RealValidator(edit));
    return edit;
}

QPlainTextEdit* ParamForm::addText(GroupFrame* group, const QString& label)
{
    const int row = group->nextRow();
    addLabel(group, row, label)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* edit = new QPlainTextEdit(group);
    edit->setObjectName(label);
    edit->setTabChangesFocus(true);
    // Frame and margin count on both sides: with a line spacing of 16, a frame of 1 and a margin
    // of 4 the height is 64 + 10 = 74.
    const int frame = 2 * edit->frameWidth() + 2 * static_cast<int>(edit->document()->documentMargin());
    // Four lines, also when the scroll area is short of room.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + frame);
    group->grid()->addWidget(edit, row, 1, 1, 2);
    connect(edit, &QPlainTextEdit::textChanged, this, &ParamForm::changed);
    return edit;
}

// Returns the summary label and hands out the button through the last argument, which must not be
// null. The click is left for the caller to connect.
QLabel* ParamForm::addDescriptors(GroupFrame* group, const QString& label, const QString& labelTip,
                                  const QString& buttonTip, QPushButton** button)
{
    const int row = group->nextRow();
    addLabel(group, row, label);
    auto* summary = new QLabel(QStringLiteral("none"), group);
    summary->setObjectName(label);
    summary->setToolTip(labelTip);
    group->grid()->addWidget(summary, row, 1);
    auto* edit = new QPushButton(QStringLiteral("Edit..."), group);
    edit->setObjectName(label + QStringLiteral(" Edit"));
    edit->setToolTip(buttonTip);
    group->grid()->addWidget(edit, row, 2, Qt::AlignLeft);
    *button = edit;
    return summary;
}

ParamForm::FileField ParamForm::addFiles(GroupFrame* group, const QString& tip,
                                         const QString& browseTip, const QString& multipleTip)
{
    FileField field;
    field.edit = addLineEdit(group, QStringLiteral("Files"), tip);
    // addLineEdit chose the row, so the grid is asked for it in order to place the buttons beside
    // the editor.
    int row = 0;
    int col = 0;
    int rowSpan = 0;
    int colSpan = 0;
    group->grid()->getItemPosition(group->grid()->indexOf(field.edit), &row, &col, &rowSpan,
                                   &colSpan);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    field.browse = new QToolButton(group);
    field.browse->setIcon(browseIcon());
    field.browse->setToolTip(browseTip);
    field.browse->setObjectName(QStringLiteral("Files Browse"));
    field.multiple = new QPushButton(QStringLiteral("Multiple..."), group);
    field.multiple->setToolTip(multipleTip);
    field.multiple->setObjectName(QStringLiteral("Files Multiple"));
    buttons->addWidget(field.browse);
    buttons->addWidget(field.multiple);
    buttons->addStretch(1);
    group->grid()->addLayout(buttons, row, 2);
    return field;
}

QCheckBox* ParamForm::addCheck(QWidget* editor, const QString& text, const QString& tip)
{
    auto* group = static_cast<GroupFrame*>(editor->parentWidget());
    int row = 0;
    int col = 0;
    int rowSpan = 0;
    int colSpan = 0;
    // The box goes into column 2 of the editor's row, so the editor must already be in the grid.
    group->grid()->getItemPosition(group->grid()->indexOf(editor), &row, &col, &rowSpan, &colSpan);
    auto* box = new QCheckBox(text, group);
    box->setToolTip(tip);
    box->setObjectName(editor->objectName() + QStringLiteral(" ") + text);
    group->grid()->addWidget(box, row, 2);
    connect(box, &QCheckBox::toggled, this, &ParamForm::changed);
    return box;
}

void ParamForm::showInteger(QLineEdit* edit, int value)
{
    edit->setText(QString::number(value));
}

void ParamForm::showHex(QLineEdit* edit, int value)
{
    edit->setText(hexFieldText(value, appPrefs().showHex));
}

void ParamForm::showReal(QLineEdit* edit, double value)
{
    edit->setText(realFieldText(value));
}

void ParamForm::showComment(QPlainTextEdit* edit, const CommentText& text)
{
    QString shown = QString::fromLocal8Bit(QByteArray::fromStdString(text));
    // Hides the final line feed that readComment adds: a stored "a" with its line feed shows as
    // "a" and is stored with it again.
    if (shown.endsWith(QChar('\n')))
        shown.chop(1);
    edit->setPlainText(shown);
}

void ParamForm::showFiles(QLineEdit* edit, const ByteStringList& names)
{
    edit->setText(fileListText(names));
    edit->setCursorPosition(0);  // a long path shows from its start
}

void ParamForm::refuse(QLineEdit* edit, const QString& kind, const QString& kept)
{
    // One arg call fills all places in a single pass, so a "%4" typed into the field is not itself
    // replaced.
    validationText() += QStringLiteral("%1: \"%2\" is not a valid %3; the value %4 was kept\n")
                            .arg(edit->objectName(), edit->text(), kind, kept);
    mark(edit);
}

void ParamForm::readInteger(QLineEdit* edit, int& field)
{
    // The field is written only on success, so the message can quote the value still in it: 25
    // stays 25 when "abc" is read. readHex and readReal work the same way.
    if (const auto value = convertInteger(edit->text()))
        field = *value;
    else
        refuse(edit, QStringLiteral("number"), QString::number(field));
}

void ParamForm::readHex(QLineEdit* edit, int& field)
{
    if (const auto value = convertHexField(edit->text()))
        field = *value;
    else
        refuse(edit, QStringLiteral("number"), hexFieldText(field, appPrefs().showHex));
}

void ParamForm::readReal(QLineEdit* edit, double& field)
{
    if (const auto value = convertReal(edit->text()))
        field = *value;
    else
        refuse(edit, QStringLiteral("number"), realFieldText(field));
}

void ParamForm::readComment(QPlainTextEdit* edit, CommentText& text)
{
    const QString shown = edit->toPlainText();
    if (shown.isEmpty()) {
        text.clear();
        return;
    }
    // As the reader stores comments: every line ended by a line feed.
    text = shown.toLocal8Bit().toStdString();
    if (text.back() != '\n')
        text += '\n';
}

bool ParamForm::runDescriptorDialog(ByteStringList& copy)
{
    // Created at first use and kept as a child of the form. Each run sets title and contents anew,
    // so edits of a cancelled run do not come back, and copy changes only on OK.
    if (!descriptorDialog)
        descriptorDialog = new DescriptorDialog(this);
    descriptorDialog->setWindowTitle(titleStem(window()->windowTitle()) + QStringLiteral("Descriptors"));
    descriptorDialog->setDescriptors(copy);
    if (descriptorDialog->exec() != QDialog::Accepted)
        return false;
    copy = descriptorDialog->descriptors();
    return true;
}

void ParamForm::runFilesDialog(QLineEdit* field, bool output)
{
    if (!filesDialog)
        filesDialog = new FilesDialog(output ? FilesDialog::Mode::Output : FilesDialog::Mode::Input, this);
    filesDialog->setWindowTitle(titleStem(window()->windowTitle()) +
                                (output ? QStringLiteral("Output File List")
                                        : QStringLiteral("Input File List")));
    filesDialog->setFileText(field->text());
    // New text here signals a change like typing does, so the edited list waits for an apply;
    // after Cancel the field stays as it was.
    if (filesDialog->exec() == QDialog::Accepted)
        field->setText(filesDialog->fileText());
}
