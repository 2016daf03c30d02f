#include "gui/tree_edit.h"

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

void TreeEdits::installModel()
{
    w.model = std::make_unique<ConfigModel>(w.config.get(), nullptr);
    w.tree->setModel(w.model.get());
    w.tree->expandEverything();
    w.tree->header()->setSectionsMovable(false);
    w.tree->header()->resizeSection(0, 140);
    w.tree->header()->resizeSection(1, 60);
    const bool hasProgram = w.config && w.config->program;
    w.tree->setAcceptDrops(hasProgram);
    w.tree->viewport()->setAcceptDrops(hasProgram);
    w.tree->setDropIndicatorShown(hasProgram);
    // The keyboard starts on the first entry, as the mouse would.
    w.tree->setCurrentIndex(w.model->index(0, 0));
    updateActions();
}

void TreeEdits::closeConfig()
{
    if (!w.config)
        return;
    w.tree->setModel(nullptr);
    w.model.reset();
    freeConfig(std::move(w.config));
}

void TreeEdits::updateActions()
{
    const bool hasConfig = w.config != nullptr;
    const bool hasProgram = hasConfig && w.config->program;
    w.saveAct->setEnabled(hasConfig);
    w.saveAsAct->setEnabled(hasConfig);
    w.insertFileAct->setEnabled(hasProgram);
    w.insertVideoAct->setEnabled(hasProgram);
    w.insertAudioAct->setEnabled(hasProgram);
    w.muxAct->setEnabled(hasProgram);
    w.paramsAct->setEnabled(hasConfig);
    const QvlInput* node = currentNode();
    w.removeAct->setEnabled(node && (node->kind == VideoNode || node->kind == AudioNode));
}

QvlInput* TreeEdits::currentNode() const
{
    return w.model ? w.model->nodeOf(w.tree->currentIndex()) : nullptr;
}

void TreeEdits::listClicked(const QModelIndex& index)
{
    if (w.model && index.isValid())
        if (QvlInput* node = w.model->nodeOf(index))
            w.openParamDialog(node);
}

void TreeEdits::editParam()
{
    listClicked(w.tree->currentIndex());
}

void TreeEdits::listSelect(const QModelIndex& index)
{
    const QvlInput* node = w.model && index.isValid() ? w.model->nodeOf(index) : nullptr;
    w.removeAct->setEnabled(node && (node->kind == VideoNode || node->kind == AudioNode));
}

void TreeEdits::paramUpdate(const QvlInput* node)
{
    // An applied edit is work to keep, like an inserted stream.
    setConfigModified(true);
    if (node)
        w.recordEdit(node->displayName() + QStringLiteral(" Parameters"));
    if (w.model)
        w.model->refreshNodeRow(node);
}

void TreeEdits::itemMenu(const QPoint& point)
{
    const QModelIndex index = w.tree->indexAt(point);
    const QvlInput* node = w.model && index.isValid() ? w.model->nodeOf(index) : nullptr;
    if (!node)
        return;
    w.tree->setCurrentIndex(index);
    QMenu menu(&w);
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
    const QAction* chosen = menu.exec(w.tree->viewport()->mapToGlobal(point));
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

void TreeEdits::listDrop(const QModelIndex& index, const QString& paths)
{
    if (!w.model)
        return;
    if (index.isValid()) {
        w.tree->setCurrentIndex(index);
        QvlInput* node = w.model->nodeOf(index);
        if (node && node->record && (node->kind == VideoNode || node->kind == AudioNode)) {
            // Several files dropped together become the stream's list, in order.
            ByteStringList files = fileListFromText(paths);
            if (VideoParams* video = node->video())
                video->inputFiles = std::move(files);
            else if (AudioParams* audio = node->audio())
                audio->inputFiles = std::move(files);
            w.model->refreshNodeRow(node);
            w.refreshParamDialog(node);
            setConfigModified(true);
            w.recordEdit(QStringLiteral("Files of ") + node->displayName());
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

QString TreeEdits::directoryOf(const QString& path) const
{
    const int at = path.lastIndexOf(QDir::separator());
    return at < 0 ? path : path.left(at);
}

void TreeEdits::addStream()
{
    if (!w.model)
        return;
    QString start = appPrefs().inputDirectory;
    if (start.isEmpty())
        start = directoryOf(w.curFile);
    const QString path = QFileDialog::getOpenFileName(&w, QStringLiteral("Insert Stream"), start,
                                                      streamFileFilter());
    if (path.isEmpty())
        return;
    appPrefs().inputDirectory = directoryOf(path);
    insertStream(path, 0);
}

void TreeEdits::addVideo()
{
    insertStream(QString(), 2);
}

void TreeEdits::addAudio()
{
    insertStream(QString(), 3);
}

int TreeEdits::selectStreamType(QWidget* parent, const QString& title, const QString& label)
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

void TreeEdits::insertStream(const QString& path, long type)
{
    if (!w.config || !w.config->program || !w.model)
        return;
    const QModelIndex programIndex = w.model->index(0, 0, w.model->index(0, 0));
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const ByteString name = toByteString(path);
        noteFileSize(name);
        const int code = identifyFile(name, kIdentifyBlockSize);
        switch (identifiedKind(code)) {
        case IdentifiedKind::Failed:
            QMessageBox::critical(&w, QStringLiteral("File Check Error"),
                                  path + QStringLiteral("\n") +
                                      QString::fromStdString(identificationText(code)));
            return;
        case IdentifiedKind::NotRecognised:
            type = selectStreamType(&w, QStringLiteral("Unknown stream type"),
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
        type = selectStreamType(&w, QStringLiteral("Set stream type"), QString());
    }
    if (type == 0)
        return;
    ProgramParams& program = *w.config->program;
    const QString limit = QStringLiteral("The %1 ES limit of %2 streams has been reached");
    if (identifiesVideo(type)) {
        // A stream still waiting for its file takes it before a new one is added.
        VideoParams* video = path.isEmpty() ? nullptr : unnamedStream(program.videos);
        const bool added = video == nullptr;
        if (added)
            video = addVideoParams(program);
        if (!video) {
            QMessageBox::warning(&w, QStringLiteral("Insert Stream Error"),
                                 limit.arg(QStringLiteral("video")).arg(2));
        } else {
            if (!path.isEmpty())
                video->inputFiles = fileListFromText(path);
            if (added)
                w.model->addStreamRow(programIndex, video);
            else
                w.model->refreshNodeRow(w.model->rootNode()->findRecord(video));
            w.refreshParamDialog(w.model->rootNode()->findRecord(video));
            w.recordEdit(QStringLiteral("Insert ") + w.model->rootNode()->findRecord(video)->displayName());
        }
    } else if (identifiesAudio(type)) {
        AudioParams* audio = path.isEmpty() ? nullptr : unnamedStream(program.audios);
        const bool added = audio == nullptr;
        if (added)
            audio = addAudioParams(program);
        if (!audio) {
            QMessageBox::warning(&w, QStringLiteral("Insert Stream Error"),
                                 limit.arg(QStringLiteral("audio")).arg(2));
        } else {
            if (!path.isEmpty())
                audio->inputFiles = fileListFromText(path);
            if (added)
                w.model->addStreamRow(programIndex, audio);
            else
                w.model->refreshNodeRow(w.model->rootNode()->findRecord(audio));
            w.refreshParamDialog(w.model->rootNode()->findRecord(audio));
            w.recordEdit(QStringLiteral("Insert ") + w.model->rootNode()->findRecord(audio)->displayName());
        }
    } else if (identifiesMultiplexed(type)) {
        QMessageBox::critical(&w, QStringLiteral("Insert Stream Error"),
                              path + QStringLiteral(" is not an elementary stream."));
    } else {
        QMessageBox::critical(&w, QStringLiteral("Insert Stream Error"),
                              QStringLiteral("Unknown stream type: %1").arg(type));
    }
    setConfigModified(true);
}

void TreeEdits::rmStream()
{
    const QModelIndex index = w.tree->currentIndex();
    QvlInput* node = w.model && index.isValid() ? w.model->nodeOf(index) : nullptr;
    if (!node || (node->kind != VideoNode && node->kind != AudioNode))
        return;
    if (QMessageBox::question(&w, QStringLiteral("Remove Entry"),
                              QStringLiteral("Remove ") + node->displayName() +
                                  QStringLiteral(" from multiplex?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const QString removed = node->displayName();
    w.closeParamDialog(node);
    const QModelIndex parent = index.parent();
    const int row = index.row();
    w.model->removeRows(row, 1, parent);
    // The cursor and the selection move together to the entry now in that
    // row (or the one above), so Remove and the keys act on what is shown.
    const int rows = w.model->rowCount(parent);
    const QModelIndex next = rows == 0 ? parent : w.model->index(std::min(row, rows - 1), 0, parent);
    w.tree->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    updateActions();
    // The remaining stream of the kind may have moved up a slot, and its
    // window is titled by its name.
    for (ParamDialog* d : w.dialogs)
        d->setWindowTitle(d->node()->displayName() + QStringLiteral(" Parameters"));
    setConfigModified(true);
    w.recordEdit(QStringLiteral("Remove ") + removed);
}
