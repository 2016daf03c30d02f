#include "gui/qvl_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>

#include "gui/common/app_prefs.h"
#include "gui/config_model.h"
#include "gui/common/dialogs.h"
#include "gui/forms/param_dialog.h"
#include "gui/demux/demux_window.h"
#include "gui/mux_run.h"
#include "gui/common/tip_filter.h"
#include "gui/ts_tree.h"
#include "gui/veltrana_app.h"
#include "mux/packets.h"

namespace {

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

void appendMessage(QTextEdit* view, const QString& text, bool red)
{
    if (!view)
        return;
    QString body = text;
    // The engine's texts end their last line; the view starts a paragraph per message.
    while (body.endsWith(QLatin1Char('\n')))
        body.chop(1);
    body = body.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (red)
        view->append(QStringLiteral("<font color=red>") + body + QStringLiteral("</font>"));
    else
        view->append(body);
}

QvlWindow::QvlWindow() : QMainWindow(nullptr)
{
    initImages();
    setConfigModified(false);
    appPrefs().showHex = true;
    appPrefs().showTips = true;

    auto* splitter = new QSplitter(Qt::Vertical, this);
    setCentralWidget(splitter);
    tree = new TSTree(splitter);
    messages = new QTextEdit(splitter);
    messages->setLineWrapMode(QTextEdit::NoWrap);
    messages->setReadOnly(true);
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
    qApp->installEventFilter(new TipFilter(this));
    readSettings();
    installMuxHooks(messages);
    statusBar()->showMessage(QStringLiteral("Ready"), 2000);
}

QvlWindow::~QvlWindow()
{
    closeParamDialogs();
    closeConfig();
}

void QvlWindow::createActions()
{
    struct CommandAction {
        QAction** action;
        const char* text;
        const char* shortcut;
        const char* tip;
        const char* icon;
        void (QvlWindow::*slot)();
        bool enabled;
    };
    const CommandAction commands[] = {
        {&newAct, "&New", "CTRL+N", "New Config", "new.png", &QvlWindow::newConfig, true},
        {&openAct, "&Open...", "CTRL+O", "Open Config", "open.png", &QvlWindow::open, true},
        {&saveAct, "&Save", "CTRL+S", "Save Config", "save.png", nullptr, true},
        {&insertFileAct, "Insert File...", "Insert", "Insert File", "insert.png",
         &QvlWindow::addStream, false},
        {&insertVideoAct, "Insert &Video", "CTRL+V", "Insert Video", nullptr,
         &QvlWindow::addVideo, false},
        {&insertAudioAct, "Insert &Audio", "CTRL+A", "Insert Audio", nullptr,
         &QvlWindow::addAudio, false},
        {&removeAct, "Remove Entry", "Delete", "Remove Entry", "remove.png",
         &QvlWindow::rmStream, false},
        {&paramsAct, "&Parameters...", "Enter", "Edit Parameters", nullptr,
         &QvlWindow::editParam, false},
        {&muxAct, "Run &Mux", "CTRL+M", "Run Mux", "mux.png", &QvlWindow::mux, false},
    };
    for (const CommandAction& s : commands) {
        auto* action = new QAction(QString::fromLatin1(s.text), this);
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
    for (std::size_t i = 0; i < recentFileActs.size(); ++i) {
        auto* action = new QAction(this);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &QvlWindow::openRecent);
        recentFileActs[i] = action;
    }
}

void QvlWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu->addAction(newAct);
    fileMenu->addAction(openAct);
    fileMenu->addSeparator();
    fileMenu->addAction(saveAct);
    fileMenu->addAction(QStringLiteral("Save &As..."), this, [this] { saveAs(); });
    recentSeparator = fileMenu->addSeparator();
    recentSeparator->setVisible(false);
    for (QAction* action : recentFileActs)
        fileMenu->addAction(action);
    fileMenu->addSeparator();
    QAction* quit = fileMenu->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("CTRL+Q")));
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(insertFileAct);
    edit->addAction(insertVideoAct);
    edit->addAction(insertAudioAct);
    edit->addAction(removeAct);
    edit->addAction(paramsAct);
    edit->addSeparator();
    edit->addAction(QStringLiteral("Preferences..."), this, &QvlWindow::editPrefs);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->addAction(muxAct);
    tools->addAction(QStringLiteral("&Demux"), this, &QvlWindow::demux);

    menuBar()->addSeparator();
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    if (auto* app = qobject_cast<VeltranaApp*>(qApp))
        help->addAction(QStringLiteral("Manual"), app, &VeltranaApp::showManual);
    else
        help->addAction(QStringLiteral("Manual"))->setEnabled(false);
    help->addAction(QStringLiteral("About"), this, &QvlWindow::showAbout);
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

// A question whose buttons keep the given order and none of which Escape picks;
// gives the index of the chosen button, -1 when the box was closed otherwise.
int askQuestion(QWidget* parent, const QString& title, const QString& text,
                const QStringList& buttons)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    std::vector<QPushButton*> pushed;
    for (const QString& label : buttons)
        pushed.push_back(box.addButton(label, QMessageBox::AcceptRole));
    box.setDefaultButton(pushed.front());
    box.exec();
    for (std::size_t i = 0; i < pushed.size(); ++i)
        if (box.clickedButton() == static_cast<QAbstractButton*>(pushed[i]))
            return static_cast<int>(i);
    return -1;
}

}  // namespace

bool QvlWindow::maybeSave(const QString& title)
{
    bool pending = false;
    for (ParamDialog* d : dialogs)
        pending = pending || d->hasPendingChanges();
    if (!configModified() && !pending)
        return true;
    const int answer = askQuestion(this, title,
                                   QStringLiteral("Do you want to save the current configuration?"),
                                   {QStringLiteral("Save"), QStringLiteral("Discard"),
                                    QStringLiteral("Cancel")});
    if (answer == 0) {
        if (pending) {
            for (ParamDialog* d : dialogs)
                if (d->hasPendingChanges())
                    d->applyQuiet();
            setConfigModified(true);
            tree->viewport()->update();
        }
        // Work that did not reach the disk must not be given up.
        return save();
    }
    return answer == 1;
}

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
        {QStringLiteral("Apply"), QStringLiteral("Discard"), QStringLiteral("Cancel")});
    if (answer == 0) {
        bool applied = false;
        for (ParamDialog* d : dialogs) {
            if (d->hasPendingChanges()) {
                d->applyQuiet();
                applied = true;
                if (model)
                    model->refreshNodeRow(d->node());
            }
        }
        if (applied) {
            setConfigModified(true);
            tree->viewport()->update();
        }
        return true;
    }
    if (answer == 1) {
        for (ParamDialog* d : dialogs)
            if (d->hasPendingChanges())
                d->discard();
        return true;
    }
    return false;
}

ParamDialog* QvlWindow::findParamDialog(const QvlInput* node) const
{
    for (ParamDialog* d : dialogs)
        if (d->node() == node)
            return d;
    return nullptr;
}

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
            delete *it;
            dialogs.erase(it);
            return;
        }
    }
}

void QvlWindow::closeParamDialogs()
{
    for (ParamDialog* d : dialogs)
        delete d;
    dialogs.clear();
}

void QvlWindow::refreshParamDialog(const QvlInput* node)
{
    if (ParamDialog* d = findParamDialog(node))
        d->refreshFiles();
}

void QvlWindow::closeEvent(QCloseEvent* event)
{
    if (!maybeSave(QStringLiteral("LOMBRIX Quit"))) {
        event->ignore();
        return;
    }
    writeSettings();
    closeParamDialogs();
    event->accept();
}

void QvlWindow::demux()
{
    if (!demuxWindow) {
        demuxWindow = new DemuxWindow(this);
        connect(demuxWindow, &DemuxWindow::logMessage, this,
                [this](const QString& text) { appendMessage(messages, text, false); });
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
