/*
 * Runs the window that edits one tree entry through a form, keeping edits apart from the record
 * until they are applied. setup picks the node, creates a form if needed and loads it; the form's
 * signals then reach changed, which enables Apply, and that button's enabled state is what marks
 * edits as pending. OK and Apply both go through applyChanges, which writes to the record and
 * restores it on a refusal. Validation results arrive in a text and codes shared by the forms, so
 * both are cleared before each apply.
 */
#include "gui/forms/param_dialog.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/common/app_prefs.h"
#include "gui/forms/audio_form.h"
#include "gui/forms/prog_form.h"
#include "gui/forms/tran_form.h"
#include "gui/forms/video_form.h"
#include "gui/common/qvl_input.h"

namespace {

void showValidationErrors(QWidget* parent, const QString& text)
{
    QDialog box(parent);
    box.setObjectName(QStringLiteral("Validation Errors"));
    box.setWindowTitle(QStringLiteral("Validation Errors"));
    box.setMinimumWidth(320);
    box.resize(460, 220);  // the engine's lines fit unwrapped
    auto* layout = new QVBoxLayout(&box);
    auto* view = new QTextEdit(&box);
    view->setReadOnly(true);
    view->setPlainText(text);
    layout->addWidget(view);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), &box);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    // Blocks until the box is closed, so box can live on the stack.
    box.exec();
}

}  // namespace

ParamDialog::ParamDialog(QWidget* parent) : QWidget(parent, Qt::Window)
{
    auto* layout = new QVBoxLayout(this);
    scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    layout->addWidget(scrollArea, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    applyButton = new QPushButton(QStringLiteral("&Apply"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Return is OK and Escape is Cancel, wherever the focus is; no button
    // takes Return for itself.
    for (QPushButton* b : {ok, applyButton, cancel})
        b->setAutoDefault(false);
    row->addWidget(ok);
    row->addWidget(applyButton);
    row->addWidget(cancel);
    layout->addLayout(row);
    applyButton->setEnabled(false);
    connect(ok, &QPushButton::clicked, this, &ParamDialog::accept);
    connect(applyButton, &QPushButton::clicked, this, &ParamDialog::apply);
    connect(cancel, &QPushButton::clicked, this, &ParamDialog::reject);
}

void ParamDialog::setup(QvlInput* node, TransportParams* transport)
{
    // Another node's form is replaced: setting the new one in the scroll
    // area deletes the old.
    if (paramForm && node != inputNode)
        paramForm = nullptr;
    inputNode = node;
    transportParams = transport;
    setWindowTitle(node->displayName() + QStringLiteral(" Parameters"));
    // A call for the same node keeps its form, with its open sections and the window's size; only
    // the values are loaded again.
    if (!paramForm)
        createForm();
    if (paramForm) {
        paramForm->reload();
        paramForm->focusFirstField();
    }
    applyButton->setEnabled(false);
}

void ParamDialog::createForm()
{
    AppPrefs& prefs = appPrefs();
    std::uint32_t groups = 0;
    QSize size;
    switch (inputNode->kind) {
    case TransportNode:
        // A transport passed to setup goes before the node's own.
        paramForm = new TranForm(transportParams ? transportParams : inputNode->transport());
        groups = prefs.transportGroups;
        size = QSize(prefs.transportWidth, prefs.transportHeight);
        break;
    case ProgramNode:
        paramForm = new ProgForm(inputNode->program());
        groups = prefs.programGroups;
        size = QSize(prefs.programWidth, prefs.programHeight);
        break;
    case VideoNode:
        paramForm = new VideoForm(inputNode->video());
        groups = prefs.videoGroups;
        size = QSize(prefs.videoWidth, prefs.videoHeight);
        break;
    case AudioNode:
        paramForm = new AudioForm(inputNode->audio());
        groups = prefs.audioGroups;
        size = QSize(prefs.audioWidth, prefs.audioHeight);
        break;
    default:
        // Other kinds get no form: paramForm stays null, which is why the methods using it test it
        // first.
        return;
    }
    // The sections are opened or closed before the form is put in the window, and changed is
    // connected last, so nothing signalled while building reaches the dialog.
    paramForm->setSectionState(static_cast<int>(groups));
    scrollArea->setWidget(paramForm);
    resize(size);
    connect(paramForm, &ParamForm::changed, this, &ParamDialog::changed);
}

bool ParamDialog::hasPendingChanges() const
{
    return applyButton->isEnabled();
}

bool ParamDialog::applyQuiet()
{
    return applyChanges(true);
}

void ParamDialog::discard()
{
    refresh();
}

void ParamDialog::refresh()
{
    if (paramForm)
        paramForm->reload();
    applyButton->setEnabled(false);
}

void ParamDialog::refreshFiles()
{
    if (paramForm)
        paramForm->refreshFiles();
}

int ParamDialog::sectionState() const
{
    return paramForm ? paramForm->sectionState() : -1;
}

void ParamDialog::changed()
{
    // Off while applyChanges writes the record, so signals the form sends then do not count as new
    // edits.
    if (notifyChanges)
        applyButton->setEnabled(true);
}

// Returns false only when validation left some text. quiet holds back just formChanged; the error
// box is shown either way.
bool ParamDialog::applyChanges(bool quiet)
{
    QString& text = ParamForm::validationText();
    text.clear();
    ParamForm::validationCodes().clear();
    if (!paramForm) {
        applyButton->setEnabled(false);
        return true;
    }
    paramForm->clearMarks();
    // Has to come before applyToRecord, because the function returned here is what brings the old
    // values back after a refusal.
    const std::function<void()> restore = paramForm->keepRecord();
    notifyChanges = false;
    paramForm->applyToRecord();
    notifyChanges = true;
    // The text alone decides: a field whose input cannot be read adds a line but no code, and has
    // been marked already.
    if (!text.isEmpty()) {
        // Nothing of a refused apply reaches the record, the tree or a
        // save; the edits wait, marked, for the user's correction.
        restore();
        applyButton->setEnabled(true);
        paramForm->markRefused(ParamForm::validationCodes());
        showValidationErrors(this, text);
        return false;
    }
    applyButton->setEnabled(false);
    if (!quiet)
        emit formChanged(inputNode);
    return true;
}

void ParamDialog::accept()
{
    if (!applyChanges(false))
        return;
    // Looked at only after a successful apply, so formChanged has gone out even when the window
    // stays open.
    if (const QString missing = paramForm ? paramForm->missingFiles() : QString(); !missing.isEmpty()) {
        // Applied, as the user asked; the window stays so that the job can
        // still be given what a run needs.
        QMessageBox::warning(this, windowTitle(), missing);
        paramForm->markFiles();
        return;
    }
    close();
}

void ParamDialog::apply()
{
    applyChanges(false);
}

void ParamDialog::reject()
{
    // Back to the record: what was applied, or what the window opened with.
    refresh();
    close();
}

void ParamDialog::keyPressEvent(QKeyEvent* event)
{
    // A plain QWidget does not handle Return and Escape the way QDialog does, so it is done here.
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the keypad carries KeypadModifier. With Shift or Ctrl the key goes on to
        // QWidget instead.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            // On a button Return presses that button, as in every dialog.
            if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()))
                button->click();
            else
                accept();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ParamDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Placed at the first showing only, so a later one does not undo a move by the user.
    if (placed || !parentWidget())
        return;
    placed = true;
    // Beside the main window, where it hides none of the tree, as far as
    // the screen allows.
    const QRect main = parentWidget()->window()->frameGeometry();
    const QRect screen = parentWidget()->screen() ? parentWidget()->screen()->availableGeometry()
                                                  : QRect(0, 0, 1 << 16, 1 << 16);
    QPoint at(main.right() + 8, main.top());
    // With the main window's right edge at 1600, a width of 500 and a screen ending at 1919, x
    // starts as 1608; 2108 is too far, so it becomes 1419. The max keeps the left edge on the
    // screen when the window is wider than the screen.
    if (at.x() + width() > screen.right())
        at.setX(std::max(screen.left(), screen.right() - width()));
    if (at.y() + height() > screen.bottom())
        at.setY(std::max(screen.top(), screen.bottom() - height()));
    move(at);
}
