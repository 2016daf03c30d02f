/*
 * Builds the main window of the editor and guards the one configuration it holds. The tree shows
 * the configuration and the message view reports; the parameter windows keep their edits pending
 * until these are applied to the records. Applying them sets the shared modified flag, adds an
 * undo step and refreshes the tree row. An undo replaces configuration and model as a whole, then
 * ties the open windows to the new nodes. Closing the window and running a mux first settle
 * pending edits, and a close asked for during a run waits until the engine has returned.
 */
#include "gui/qvl_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QUndoStack>

#include "gui/common/app_prefs.h"
#include "gui/common/config_copy.h"
#include "gui/config_model.h"
#include "gui/common/dialogs.h"
#include "gui/forms/param_dialog.h"
#include "gui/demux/demux_window.h"
#include "gui/mux_run.h"
#include "gui/common/tip_filter.h"
#include "gui/message_view.h"
#include "gui/ts_tree.h"
#include "gui/veltrana_app.h"
#include "mux/packets.h"

namespace {

// One flag for the process, not one per window. It covers applied changes only; edits still
// waiting in a parameter window have to be asked for with hasPendingChanges.
bool gModified = false;

constexpr const char* kAppName = "LOMBRIX";
constexpr const char* kAppVersion = kVersionText;
constexpr const char* kBuildDate = "Dec 21 2005";

}  // namespace

bool configModified()
{
    return gModified;
}

void setConfigModified(bool modified)
{
    gModified = modified;
}

// The order matters: createActions adds two actions to the tree, createMenus and createToolBar use
// the actions it made, and installMuxHooks needs the message view.
QvlWindow::QvlWindow() : QMainWindow(nullptr), history(new QUndoStack(this))
{
    initImages();
    setConfigModified(false);
    // Starting values, set before readSettings so that whatever it sets has the last word.
    appPrefs().showHex = true;
    appPrefs().showTips = true;

    auto* splitter = new QSplitter(Qt::Vertical, this);
    setCentralWidget(splitter);
    tree = new TSTree(splitter);
    tree->setObjectName(QStringLiteral("tree"));
    messages = createMessageView(splitter);
    splitter->addWidget(tree);
    splitter->addWidget(messages);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    connect(tree, &TSTree::activated, this, &QvlWindow::listClicked);
    connect(tree, &TSTree::selected, this, &QvlWindow::listSelect);
    connect(tree, &TSTree::customContextMenuRequested, this, &QvlWindow::itemMenu);
    connect(tree, &TSTree::dropAccepted, this, &QvlWindow::listDrop);

    messages->setPlainText(QStringLiteral("%1 Version %2 (%3)\n")
                               .arg(QLatin1String(kAppName), QLatin1String(kAppVersion),
                                    QLatin1String(kBuildDate)) +
                           QStringLiteral("MPEG-2 transport stream multiplexer for single "
                                          "programs, by Veltrana Systems."));
    setWindowTitle(QLatin1String(kAppName));
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));

    createActions();
    createMenus();
    createToolBar();
    // Installed on the application, so the filter sees the events of all windows. As a child of
    // this window it is deleted with it, and Qt then drops it from the application.
    qApp->installEventFilter(new TipFilter(this));
    readSettings();
    installMuxHooks(messages);
    updateActions();
    statusBar()->showMessage(QStringLiteral("Ready"), 2000);
}

QvlWindow::~QvlWindow()
{
    // The parameter windows are children and go with the window; they
    // never touch their records once closed.
    closeConfig();
}

void QvlWindow::createActions()
{
    // One row per command. The slot type takes only void functions without arguments, so a null
    // slot stands for a command connected by hand after the loop; a null icon leaves the action
    // without one.
    struct CommandAction {
        QAction** action;
        const char* name;
        const char* text;
        const char* shortcut;
        const char* tip;
        const char* icon;
        void (QvlWindow::*slot)();
        bool enabled;
    };
    const CommandAction commands[] = {
        {&newAct, "new", "&New", "CTRL+N", "New Config", "new.png", &QvlWindow::newConfig, true},
        {&openAct, "open", "&Open...", "CTRL+O", "Open Config", "open.png", &QvlWindow::open, true},
        {&saveAct, "save", "&Save", "CTRL+S", "Save Config", "save.png", nullptr, true},
        {&insertFileAct, "insertFile", "Insert &File...", "Insert", "Insert File", "insert.png",
         &QvlWindow::addStream, false},
        {&insertVideoAct, "insertVideo", "Insert &Video", "CTRL+V", "Insert Video", nullptr,
         &QvlWindow::addVideo, false},
        {&insertAudioAct, "insertAudio", "Insert &Audio", "CTRL+A", "Insert Audio", nullptr,
         &QvlWindow::addAudio, false},
        {&removeAct, "remove", "&Remove Entry", "Delete", "Remove Entry", "remove.png",
         &QvlWindow::rmStream, false},
        {&paramsAct, "parameters", "&Parameters...", "Enter", "Edit Parameters", nullptr,
         &QvlWindow::editParam, false},
        {&muxAct, "runMux", "Run &Mux", "CTRL+M", "Run Mux", "mux.png", &QvlWindow::mux, false},
        {&saveAsAct, "saveAs", "Save &As...", "CTRL+SHIFT+S", "Save Config As", nullptr, nullptr, false},
    };
    for (const CommandAction& s : commands) {
        auto* action = new QAction(QString::fromLatin1(s.text), this);
        action->setObjectName(QLatin1String(s.name));
        action->setShortcut(QKeySequence(QString::fromLatin1(s.shortcut)));
        action->setToolTip(QString::fromLatin1(s.tip));
        action->setStatusTip(QString::fromLatin1(s.tip));
        if (s.icon)
            action->setIcon(QIcon(QStringLiteral(":/images/") + QLatin1String(s.icon)));
        action->setEnabled(s.enabled);
        if (s.slot)
            connect(action, &QAction::triggered, this, s.slot);
        *s.action = action;
    }
    // Save reports whether it wrote; the action does not need to know.
    connect(saveAct, &QAction::triggered, this, [this] { save(); });
    connect(saveAsAct, &QAction::triggered, this, [this] { saveAs(); });
    // Ctrl+A and Ctrl+V insert streams where the streams are, in the tree;
    // in the message view they keep selecting and copying text.
    for (QAction* action : {insertVideoAct, insertAudioAct}) {
        // This context limits the key to the widgets the action is attached to and their children,
        // which is why the action is added to the tree too.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        tree->addAction(action);
    }
    // These entries start hidden and without a file; openRecent learns from an action's data which
    // entry was meant. They must exist before createMenus adds them.
    for (std::size_t i = 0; i < recentFileActs.size(); ++i) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("recent%1").arg(i + 1));
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &QvlWindow::openRecent);
        recentFileActs[i] = action;
    }
}

void QvlWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    fileMenu->addAction(newAct);
    fileMenu->addAction(openAct);
    fileMenu->addSeparator();
    fileMenu->addAction(saveAct);
    fileMenu->addAction(saveAsAct);
    recentSeparator = fileMenu->addSeparator();
    recentSeparator->setObjectName(QStringLiteral("recentSeparator"));
    recentSeparator->setVisible(false);
    for (QAction* action : recentFileActs)
        fileMenu->addAction(action);
    fileMenu->addSeparator();
    QAction* quit = fileMenu->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("CTRL+Q")));
    // Goes through each window's close event, so Quit asks about unsaved work just as the title
    // bar's close button does.
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    // The undo stack itself enables or greys these two actions and adds the name of the step to
    // their text.
    QAction* undo = history.undoStack()->createUndoAction(this, QStringLiteral("&Undo"));
    undo->setObjectName(QStringLiteral("undo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = history.undoStack()->createRedoAction(this, QStringLiteral("Re&do"));
    redo->setObjectName(QStringLiteral("redo"));
    redo->setShortcut(QKeySequence::Redo);
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();
    edit->addAction(insertFileAct);
    edit->addAction(insertVideoAct);
    edit->addAction(insertAudioAct);
    edit->addAction(removeAct);
    edit->addAction(paramsAct);
    edit->addSeparator();
    edit->addAction(QStringLiteral("Pr&eferences..."), this, &QvlWindow::editPrefs);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->addAction(muxAct);
    tools->addAction(QStringLiteral("&Demux"), this, &QvlWindow::demux);

    menuBar()->addSeparator();
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* manual = help->addAction(QStringLiteral("&Manual"));
    manual->setShortcut(QKeySequence::HelpContents);
    if (auto* app = qobject_cast<VeltranaApp*>(qApp))
        connect(manual, &QAction::triggered, app, &VeltranaApp::showManual);
    else
        manual->setEnabled(false);
    help->addAction(QStringLiteral("&About"), this, &QvlWindow::showAbout);
}

void QvlWindow::createToolBar()
{
    QToolBar* bar = addToolBar(QStringLiteral("File"));
    bar->setMovable(false);
    bar->setIconSize(QSize(22, 22));
    bar->addAction(newAct);
    bar->addAction(openAct);
    bar->addAction(saveAct);
    bar->addSeparator();
    bar->addAction(insertFileAct);
    bar->addAction(removeAct);
    bar->addSeparator();
    bar->addAction(muxAct);
}

namespace {

// A question whose buttons keep the given order; the first is the default and
// Escape picks the last (the one that changes nothing). Gives the index of
// the chosen button, -1 when the box was closed otherwise.
int askQuestion(QWidget* parent, const QString& title, const QString& text,
                const QStringList& buttons)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    std::vector<QPushButton*> pushed;
    // All buttons get one role, because QMessageBox arranges buttons by role in the platform's
    // order; a shared role keeps the order of the list. The list must not be empty, as front and
    // back are taken below.
    for (const QString& label : buttons)
        pushed.push_back(box.addButton(label, QMessageBox::AcceptRole));
    box.setDefaultButton(pushed.front());
    box.setEscapeButton(pushed.back());
    box.exec();
    for (std::size_t i = 0; i < pushed.size(); ++i)
        if (box.clickedButton() == static_cast<QAbstractButton*>(pushed[i]))
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// True means the caller may give up the current document: nothing was unsaved, the save succeeded
// or the user chose Discard. A failed save, a refused value, Cancel or a closed box give false,
// and the caller has to stop.
bool QvlWindow::maybeSave(const QString& title)
{
    // Edits typed but not yet applied do not set the modified flag, so the windows are asked too.
    bool pending = false;
    for (ParamDialog* d : dialogs)
        pending = pending || d->hasPendingChanges();
    if (!configModified() && !pending)
        return true;
    const int answer = askQuestion(this, title,
                                   QStringLiteral("Do you want to save the current configuration?"),
                                   {QStringLiteral("&Save"), QStringLiteral("&Discard"),
                                    QStringLiteral("&Cancel")});
    if (answer == 0) {
        if (pending) {
            // A refused value keeps its window open and the document unsaved.
            if (!applyAllPending())
                return false;
            tree->viewport()->update();
        }
        // Work that did not reach the disk must not be given up.
        return save();
    }
    return answer == 1;
}

// Unlike maybeSave this asks only about edits in open windows, not about saving the document.
// MuxRun::mux calls it so that the run uses the values shown; on false the caller has to stop.
bool QvlWindow::applyPendingChanges(const QString& title)
{
    bool pending = false;
    for (ParamDialog* d : dialogs)
        pending = pending || d->hasPendingChanges();
    if (!pending)
        return true;
    const int answer = askQuestion(
        this, title,
        QStringLiteral("Some paramaters may have been changed.\nDo you want to apply the "
                       "current changes?"),
        {QStringLiteral("&Apply"), QStringLiteral("&Discard"), QStringLiteral("&Cancel")});
    if (answer == 0) {
        const bool applied = applyAllPending();
        tree->viewport()->update();
        // What the validation refused stays in its window, marked; the run
        // or the save waits for it.
        return applied;
    }
    if (answer == 1) {
        for (ParamDialog* d : dialogs)
            if (d->hasPendingChanges())
                d->discard();
        return true;
    }
    return false;
}

// A refusal does not stop the loop: of three windows with edits where the second is refused, the
// first and third are applied, the second is raised and the result is false. What was applied
// stays applied.
bool QvlWindow::applyAllPending()
{
    bool applied = true;
    for (ParamDialog* d : dialogs) {
        if (!d->hasPendingChanges())
            continue;
        if (d->applyQuiet()) {
            setConfigModified(true);
            // Recorded after the edit has reached the records, as the history is given the
            // configuration in its new state. Each window makes an undo step of its own.
            recordEdit(d->node()->displayName() + QStringLiteral(" Parameters"));
            if (model)
                model->refreshNodeRow(d->node());
        } else {
            applied = false;
            raiseWindow(d);
        }
    }
    return applied;
}

namespace {

// A window whose node goes away: gone from view at once, deleted by its
// parent's event loop, so that no handler on the stack still runs in it.
void dismiss(ParamDialog* dialog)
{
    dialog->hide();
    // Cuts the dialog's signals, so formChanged cannot reach paramUpdate in the time until the
    // deletion. Taking the pointer out of dialogs is left to the caller.
    dialog->disconnect();
    dialog->deleteLater();
}

}  // namespace

void QvlWindow::recordEdit(const QString& text)
{
    if (config)
        history.record(text, *config, [this](const TransportParams& state) { restoreConfig(state); });
}

void QvlWindow::resetHistory()
{
    history.reset(config.get());
}

// Puts a copy of a recorded state in place of the whole configuration. Windows and cursor are
// matched by kind and slot, so they follow the position and not the stream: a window on audio slot
// 2 shows whatever audio has that slot afterwards.
void QvlWindow::restoreConfig(const TransportParams& state)
{
    // What each window and the cursor showed, by kind and slot: the nodes
    // and records they pointed at are replaced.
    struct Shown {
        ParamDialog* dialog;
        std::int16_t kind;
        std::int16_t slot;
    };
    std::vector<Shown> shown;
    for (ParamDialog* d : dialogs)
        shown.push_back({d, d->node()->kind, d->node()->slot});
    const QvlInput* current = currentNode();
    const std::int16_t currentKind = current ? static_cast<std::int16_t>(current->kind) : static_cast<std::int16_t>(TransportNode);
    const std::int16_t currentSlot = current ? current->slot : -1;

    // The tree lets go of the model before it is destroyed, and the model goes before the
    // configuration is replaced. Until setup runs below, the windows still hold nodes of the old
    // model, so nothing in between may use them.
    tree->setModel(nullptr);
    model.reset();
    config = copyConfig(state);
    installModel();
    history.restored(state);

    // Walks the three levels of root, program and streams. The slot is compared for streams only;
    // null means that the state has no such entry, for instance when the undone step was an
    // insert.
    const auto find = [this](std::int16_t kind, std::int16_t slot) -> QvlInput* {
        QvlInput* root = model->rootNode();
        if (kind == TransportNode)
            return root;
        for (QvlInput* p = root->firstChild; p; p = p->nextSibling) {
            if (kind == ProgramNode)
                return p;
            for (QvlInput* c = p->firstChild; c; c = c->nextSibling)
                if (c->kind == kind && c->slot == slot)
                    return c;
        }
        return nullptr;
    };
    std::vector<ParamDialog*> kept;
    for (const Shown& s : shown) {
        if (QvlInput* node = find(s.kind, s.slot)) {
            s.dialog->setup(node, config.get());
            kept.push_back(s.dialog);
        } else {
            keepDialogLayout(s.dialog);
            dismiss(s.dialog);
        }
    }
    dialogs = std::move(kept);
    if (QvlInput* node = find(currentKind, currentSlot))
        tree->selectionModel()->setCurrentIndex(model->indexOf(node), QItemSelectionModel::ClearAndSelect |
                                                                       QItemSelectionModel::Rows);
    updateActions();
    setConfigModified(true);
}

ParamDialog* QvlWindow::findParamDialog(const QvlInput* node) const
{
    for (ParamDialog* d : dialogs)
        if (d->node() == node)
            return d;
    return nullptr;
}

// Keeps to one window per node by reusing an open one. A null node gives null, so a caller may
// pass the result of a search that found nothing.
ParamDialog* QvlWindow::openParamDialog(QvlInput* node)
{
    if (!node || !config)
        return nullptr;
    ParamDialog* dialog = findParamDialog(node);
    if (!dialog) {
        dialog = new ParamDialog(this);
        dialogs.push_back(dialog);
        connect(dialog, &ParamDialog::formChanged, this, &QvlWindow::paramUpdate);
    }
    dialog->setup(node, config.get());
    dialog->setWindowTitle(node->displayName() + QStringLiteral(" Parameters"));
    raiseWindow(dialog);
    return dialog;
}

void QvlWindow::closeParamDialog(const QvlInput* node)
{
    for (auto it = dialogs.begin(); it != dialogs.end(); ++it) {
        if ((*it)->node() == node) {
            keepDialogLayout(*it);
            dismiss(*it);
            // Erasing invalidates the iterator, so the loop has to end here.
            dialogs.erase(it);
            return;
        }
    }
}

void QvlWindow::closeParamDialogs()
{
    for (ParamDialog* d : dialogs) {
        keepDialogLayout(d);
        dismiss(d);
    }
    // dismiss only schedules the deletion, so the pointers stay valid to the end of the loop and
    // are dropped together here.
    dialogs.clear();
}

void QvlWindow::refreshParamDialog(const QvlInput* node)
{
    if (ParamDialog* d = findParamDialog(node))
        d->refreshFiles();
}

void QvlWindow::closeEvent(QCloseEvent* event)
{
    if (runDialog) {
        // The engine is inside its run on this thread: it must return before
        // anything of the run is freed, so the window closes after it.
        event->ignore();
        if (QMessageBox::question(runDialog, QStringLiteral("LOMBRIX Quit"),
                                  QStringLiteral("A mux is running.\nCancel it and quit?"),
                                  QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes && runDialog) {
            // cancel() makes muxProgressHook return 1 at its next check; mux() then finishes, sees
            // closeAfterRun and posts a new close, which comes back here with runDialog null.
            closeAfterRun = true;
            runDialog->cancel();
        }
        return;
    }
    if (!maybeSave(QStringLiteral("LOMBRIX Quit"))) {
        event->ignore();
        return;
    }
    writeSettings();
    closeParamDialogs();
    if (demuxWindow)
        demuxWindow->close();
    event->accept();
}

void QvlWindow::openRecent()
{
    // sender() is set only while a signal is being delivered, so a direct call does nothing.
    if (const auto* action = qobject_cast<const QAction*>(sender()))
        documents.openRecent(action->data().toInt());
}

void QvlWindow::demux()
{
    // Created on first use and kept, so the log connection is made once; later calls only raise
    // the window.
    if (!demuxWindow) {
        demuxWindow = new DemuxWindow(this);
        connect(demuxWindow, &DemuxWindow::logMessage, this,
                [this](const QString& text) { appendMessage(messages, text); });
    }
    raiseWindow(demuxWindow);
}

void QvlWindow::showAbout()
{
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About LOMBRIX"));
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    box.setTextFormat(Qt::RichText);
    box.setText(
        QStringLiteral("<h2>MPEG-2 Transport Stream Multiplexer for Single Programs</h2>") +
        QStringLiteral("<p><b>%1</b> Version %2</p>")
            .arg(QLatin1String(kAppName), QLatin1String(kAppVersion)) +
        QStringLiteral("<p>Veltrana Systems<br>Questions and reports: support@veltrana.example</p>"
                       "<p>Copyright &copy; Veltrana Systems. All rights reserved.<br>"
                       "This program is provided as is, without warranty of any kind.</p>"));
    box.exec();
}
