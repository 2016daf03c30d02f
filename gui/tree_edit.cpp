// The main window's operations on the configuration tree: opening an entry's
// parameters, the context menu, inserting, dropping and removing streams.
#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include "gui/common/app_prefs.h"
#include "gui/config_model.h"
#include "gui/forms/param_dialog.h"
#include "probe/identify.h"
#include "gui/qvl_window.h"
#include "gui/ts_tree.h"

void QvlWindow::installModel()
{
    model = new ConfigModel(config.get(), this);
    tree->setModel(model);
    tree->expandEverything();
    tree->header()->setSectionsMovable(false);
    tree->header()->resizeSection(0, 140);
    tree->header()->resizeSection(1, 60);
    const bool hasProgram = config && config->program;
    insertFileAct->setEnabled(hasProgram);
    insertVideoAct->setEnabled(hasProgram);
    insertAudioAct->setEnabled(hasProgram);
    muxAct->setEnabled(hasProgram);
    paramsAct->setEnabled(true);
    tree->setAcceptDrops(hasProgram);
    tree->viewport()->setAcceptDrops(hasProgram);
    tree->setDropIndicatorShown(hasProgram);
}

void QvlWindow::closeConfig()
{
    if (!config)
        return;
    tree->setModel(nullptr);
    delete model;
    model = nullptr;
    freeConfig(std::move(config));
}

QvlInput* QvlWindow::currentNode() const
{
    return model ? model->nodeOf(tree->currentIndex()) : nullptr;
}

void QvlWindow::listClicked(const QModelIndex& index)
{
    if (model && index.isValid())
        if (QvlInput* node = model->nodeOf(index))
            openParamDialog(node);
}

void QvlWindow::editParam()
{
    listClicked(tree->currentIndex());
}

void QvlWindow::listSelect(const QModelIndex& index)
{
    const QvlInput* node = model && index.isValid() ? model->nodeOf(index) : nullptr;
    removeAct->setEnabled(node && (node->kind == VideoNode || node->kind == AudioNode));
}

void QvlWindow::paramUpdate(const QvlInput* node)
{
    // An applied edit is work to keep, like an inserted stream.
    setConfigModified(true);
    if (model)
        model->refreshNodeRow(node);
}

void QvlWindow::itemMenu(const QPoint& point)
{
    const QModelIndex index = tree->indexAt(point);
    const QvlInput* node = model && index.isValid() ? model->nodeOf(index) : nullptr;
    if (!node)
        return;
    tree->setCurrentIndex(index);
    QMenu menu(this);
    menu.addAction(QStringLiteral("Edit Parameters..."))->setData(1);
    if (node->kind == VideoNode || node->kind == AudioNode) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("Remove"))->setData(2);
    } else if (node->kind == ProgramNode) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("Insert File..."))->setData(3);
        menu.addAction(QStringLiteral("Insert Video"))->setData(5);
        menu.addAction(QStringLiteral("Insert Audio"))->setData(4);
    }
    const QAction* chosen = menu.exec(QCursor::pos());
    switch (chosen ? chosen->data().toInt() : 0) {
    case 1:
        editParam();
        break;
    case 2:
        rmStream();
        break;
    case 3:
        addStream();
        break;
    case 4:
        addAudio();
        break;
    case 5:
        addVideo();
        break;
    default:
        break;
    }
}

void QvlWindow::listDrop(const QModelIndex& index, const QString& path)
{
    if (!model)
        return;
    if (index.isValid()) {
        tree->setCurrentIndex(index);
        QvlInput* node = model->nodeOf(index);
        if (node && node->record && (node->kind == VideoNode || node->kind == AudioNode)) {
            ByteStringList files = fileListFromText(path);
            if (VideoParams* video = node->video())
                video->inputFiles = std::move(files);
            else if (AudioParams* audio = node->audio())
                audio->inputFiles = std::move(files);
            model->refreshNodeRow(node);
            refreshParamDialog(node);
            setConfigModified(true);
            return;
        }
    }
    insertStream(path, 0);
}

QString QvlWindow::directoryOf(const QString& path) const
{
    const int at = path.lastIndexOf(QDir::separator());
    return at < 0 ? path : path.left(at);
}

void QvlWindow::addStream()
{
    if (!model)
        return;
    QString start = appPrefs().inputDirectory;
    if (start.isEmpty())
        start = directoryOf(curFile);
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Insert Stream"), start);
    if (path.isEmpty())
        return;
    appPrefs().inputDirectory = directoryOf(path);
    insertStream(path, 0);
}

void QvlWindow::addVideo()
{
    insertStream(QString(), 2);
}

void QvlWindow::addAudio()
{
    insertStream(QString(), 3);
}

int QvlWindow::selectStreamType(QWidget* parent, const QString& title)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(
        parent, title, QStringLiteral("Select type:"),
        {QStringLiteral("Video"), QStringLiteral("Audio")}, 0, false, &ok);
    if (!ok)
        return 0;
    return item.startsWith(QLatin1Char('A')) ? 3 : 2;
}

void QvlWindow::insertStream(const QString& path, long type)
{
    if (!config || !config->program || !model)
        return;
    const QModelIndex programIndex = model->index(0, 0, model->index(0, 0));
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const std::string name = QFile::encodeName(path).toStdString();
        noteFileSize(name);
        type = identifyFile(name, kIdentifyBlockSize);
        if (type < 0) {
            QMessageBox::critical(
                this, QStringLiteral("File Check Error"),
                path + QStringLiteral("\n") +
                    QString::fromStdString(identificationText(static_cast<int>(type))));
            return;
        }
        if (type == 0)
            type = selectStreamType(this, QStringLiteral("Unknown stream type"));
    } else if (type == 0) {
        type = selectStreamType(this, QStringLiteral("Set stream type"));
    }
    if (type == 0)
        return;
    ProgramParams& program = *config->program;
    if (type == 1 || type == 2) {
        VideoParams* video = addVideoParams(program);
        if (!video) {
            QMessageBox::warning(this, QStringLiteral("Insert Stream Error"),
                                 QStringLiteral("The video ES limit of %1 streams has been reached")
                                     .arg(2));
        } else {
            if (!path.isEmpty())
                video->inputFiles = fileListFromText(path);
            model->addStreamRow(programIndex, video);
        }
    } else if (type == 3 || type == 4) {
        AudioParams* audio = addAudioParams(program);
        if (!audio) {
            QMessageBox::warning(this, QStringLiteral("Insert Stream Error"),
                                 QStringLiteral("The audio ES limit of %1 streams has been reached")
                                     .arg(2));
        } else {
            if (!path.isEmpty())
                audio->inputFiles = fileListFromText(path);
            model->addStreamRow(programIndex, audio);
        }
    } else if (type >= 5 && type <= 7) {
        QMessageBox::critical(this, QStringLiteral("Insert Stream Error"),
                              path + QStringLiteral(" is not an elementary stream."));
    } else {
        QMessageBox::critical(this, QStringLiteral("Insert Stream Error"),
                              QStringLiteral("Unknown stream type: %1").arg(type));
    }
    setConfigModified(true);
}

void QvlWindow::rmStream()
{
    const QModelIndex index = tree->currentIndex();
    QvlInput* node = model && index.isValid() ? model->nodeOf(index) : nullptr;
    if (!node || (node->kind != VideoNode && node->kind != AudioNode))
        return;
    if (QMessageBox::question(this, QStringLiteral("Remove Entry"),
                              QStringLiteral("Remove ") + node->displayName() +
                                  QStringLiteral(" from multiplex?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    closeParamDialog(node);
    removeAct->setEnabled(false);
    model->removeRows(index.row(), 1, index.parent());
    setConfigModified(true);
}
