// The main window's operations on the configuration tree: opening an entry's
// parameters, the context menu, inserting, dropping and removing streams.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include "gui/common/app_prefs.h"
#include "gui/common/dialogs.h"
#include "gui/common/file_names.h"
#include "gui/config_model.h"
#include "gui/demux/identified_kind.h"
#include "gui/forms/param_dialog.h"
#include "gui/qvl_window.h"
#include "gui/ts_tree.h"
#include "probe/identify.h"

void QvlWindow::installModel()
{
    model = std::make_unique<ConfigModel>(config.get(), nullptr);
    tree->setModel(model.get());
    tree->expandEverything();
    tree->header()->setSectionsMovable(false);
    tree->header()->resizeSection(0, 140);
    tree->header()->resizeSection(1, 60);
    const bool hasProgram = config && config->program;
    tree->setAcceptDrops(hasProgram);
    tree->viewport()->setAcceptDrops(hasProgram);
    tree->setDropIndicatorShown(hasProgram);
    // The keyboard starts on the first entry, as the mouse would.
    tree->setCurrentIndex(model->index(0, 0));
    updateActions();
}

void QvlWindow::closeConfig()
{
    if (!config)
        return;
    tree->setModel(nullptr);
    model.reset();
    freeConfig(std::move(config));
}

void QvlWindow::updateActions()
{
    const bool hasConfig = config != nullptr;
    const bool hasProgram = hasConfig && config->program;
    saveAct->setEnabled(hasConfig);
    saveAsAct->setEnabled(hasConfig);
    insertFileAct->setEnabled(hasProgram);
    insertVideoAct->setEnabled(hasProgram);
    insertAudioAct->setEnabled(hasProgram);
    muxAct->setEnabled(hasProgram);
    paramsAct->setEnabled(hasConfig);
    const QvlInput* node = currentNode();
    removeAct->setEnabled(node && (node->kind == VideoNode || node->kind == AudioNode));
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
    menu.addAction(QStringLiteral("&Edit Parameters..."))->setData(1);
    if (node->kind == VideoNode || node->kind == AudioNode) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("&Remove"))->setData(2);
    } else if (node->kind == ProgramNode) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("Insert &File..."))->setData(3);
        menu.addAction(QStringLiteral("Insert &Video"))->setData(5);
        menu.addAction(QStringLiteral("Insert &Audio"))->setData(4);
    }
    // At the entry: the menu key asks for it where the keyboard is, a click
    // where the mouse is, and both name the point in the tree.
    const QAction* chosen = menu.exec(tree->viewport()->mapToGlobal(point));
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

void QvlWindow::listDrop(const QModelIndex& index, const QString& paths)
{
    if (!model)
        return;
    if (index.isValid()) {
        tree->setCurrentIndex(index);
        QvlInput* node = model->nodeOf(index);
        if (node && node->record && (node->kind == VideoNode || node->kind == AudioNode)) {
            // Several files dropped together become the stream's list, in order.
            ByteStringList files = fileListFromText(paths);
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
    // On the program or beside the entries each file is a stream of its own.
    const QStringList files = paths.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& file : files)
        insertStream(file, 0);
    if (files.isEmpty())
        insertStream(paths, 0);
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
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Insert Stream"), start,
                                                      streamFileFilter());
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

int QvlWindow::selectStreamType(QWidget* parent, const QString& title, const QString& label)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(
        parent, title, label.isEmpty() ? QStringLiteral("Select type:") : label,
        {QStringLiteral("Video"), QStringLiteral("Audio")}, 0, false, &ok);
    if (!ok)
        return 0;
    return item.startsWith(QLatin1Char('A')) ? 3 : 2;
}

namespace {

// A stream of the program that names no input yet, the first of its kind.
template <typename Params, std::size_t N>
Params* unnamedStream(const std::array<std::unique_ptr<Params>, N>& streams)
{
    for (const auto& stream : streams)
        if (stream && stream->inputFiles.empty())
            return stream.get();
    return nullptr;
}

}  // namespace

void QvlWindow::insertStream(const QString& path, long type)
{
    if (!config || !config->program || !model)
        return;
    const QModelIndex programIndex = model->index(0, 0, model->index(0, 0));
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const ByteString name = toByteString(path);
        noteFileSize(name);
        const int code = identifyFile(name, kIdentifyBlockSize);
        switch (identifiedKind(code)) {
        case IdentifiedKind::Failed:
            QMessageBox::critical(this, QStringLiteral("File Check Error"),
                                  path + QStringLiteral("\n") +
                                      QString::fromStdString(identificationText(code)));
            return;
        case IdentifiedKind::NotRecognised:
            type = selectStreamType(this, QStringLiteral("Unknown stream type"),
                                    QFileInfo(path).fileName() +
                                        QStringLiteral(" was not recognised.\nSelect type:"));
            break;
        case IdentifiedKind::Video:
        case IdentifiedKind::Audio:
        case IdentifiedKind::Multiplexed:
            type = code;
            break;
        }
    } else if (type == 0) {
        type = selectStreamType(this, QStringLiteral("Set stream type"));
    }
    if (type == 0)
        return;
    ProgramParams& program = *config->program;
    const QString limit = QStringLiteral("The %1 ES limit of %2 streams has been reached");
    if (type == 1 || type == 2) {
        // A stream still waiting for its file takes it before a new one is added.
        VideoParams* video = path.isEmpty() ? nullptr : unnamedStream(program.videos);
        const bool added = video == nullptr;
        if (added)
            video = addVideoParams(program);
        if (!video) {
            QMessageBox::warning(this, QStringLiteral("Insert Stream Error"),
                                 limit.arg(QStringLiteral("video")).arg(2));
        } else {
            if (!path.isEmpty())
                video->inputFiles = fileListFromText(path);
            if (added)
                model->addStreamRow(programIndex, video);
            else
                model->refreshNodeRow(model->rootNode()->findRecord(video));
            refreshParamDialog(model->rootNode()->findRecord(video));
        }
    } else if (type == 3 || type == 4) {
        AudioParams* audio = path.isEmpty() ? nullptr : unnamedStream(program.audios);
        const bool added = audio == nullptr;
        if (added)
            audio = addAudioParams(program);
        if (!audio) {
            QMessageBox::warning(this, QStringLiteral("Insert Stream Error"),
                                 limit.arg(QStringLiteral("audio")).arg(2));
        } else {
            if (!path.isEmpty())
                audio->inputFiles = fileListFromText(path);
            if (added)
                model->addStreamRow(programIndex, audio);
            else
                model->refreshNodeRow(model->rootNode()->findRecord(audio));
            refreshParamDialog(model->rootNode()->findRecord(audio));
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
    const QModelIndex parent = index.parent();
    const int row = index.row();
    model->removeRows(row, 1, parent);
    // The cursor and the selection move together to the entry now in that
    // row (or the one above), so Remove and the keys act on what is shown.
    const int rows = model->rowCount(parent);
    const QModelIndex next = rows == 0 ? parent : model->index(std::min(row, rows - 1), 0, parent);
    tree->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    updateActions();
    // The remaining stream of the kind may have moved up a slot, and its
    // window is titled by its name.
    for (ParamDialog* d : dialogs)
        d->setWindowTitle(d->node()->displayName() + QStringLiteral(" Parameters"));
    setConfigModified(true);
}
