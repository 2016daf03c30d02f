// The configuration documents: New, Open, the recent entries and Save, with
// the reader's and the validation's messages shown in the message view.
#include "gui/documents.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QTextEdit>

#include "config/config_codes.h"
#include "config/config_reader.h"
#include "config/config_validate.h"
#include "config/config_writer.h"
#include "gui/common/app_prefs.h"
#include "gui/common/dialogs.h"
#include "gui/common/file_names.h"
#include "gui/common/qvl_input.h"
#include "gui/config_model.h"
#include "gui/forms/param_dialog.h"
#include "gui/message_view.h"
#include "gui/qvl_window.h"
#include "mux/file_layers.h"
#include "mux/packets.h"

void windowConfigSink(void* context, int isError, int code, const char* text)
{
    auto* messages = static_cast<MessageContext*>(context);
    if (!messages)
        return;
    const QString line = QString::asprintf(messages->format ? messages->format : "%s (%i): %s\n",
                                           isError ? "Fatal Error" : "Warning", code,
                                           text ? text : "");
    appendMessage(messages->view, line, isError ? MessageKind::Error : MessageKind::Warning);
    messages->count += 1;
    if (isError) {
        messages->errors += 1;
        messages->errorCodes.push_back(code);
    }
}

bool onlyMissingNames(const std::vector<int>& readerErrors)
{
    constexpr int kMissing[] = {configCode(ReaderError::NoOutputFile),
                                configCode(ReaderError::FilesWithoutSize),
                                configCode(ReaderError::NoVideoFile),
                                configCode(ReaderError::NoAudioFile)};
    return std::all_of(readerErrors.begin(), readerErrors.end(), [&](int code) {
        return std::find(std::begin(kMissing), std::end(kMissing), code) != std::end(kMissing);
    });
}

// The three values are passed to one arg() call, so a percent sign inside one of them is not taken
// for another placeholder.
QString configFileHeading()
{
    return QStringLiteral("# Veltrana Systems %1 V%2 Configuration File\n"
                          "# Creation Date: %3\n\n")
        .arg(QStringLiteral("LOMBRIX"), QString::fromLatin1(kVersionText),
             QDateTime::currentDateTime().toString());
}

namespace {

bool noName(const ByteStringList& files)
{
    return files.empty() || files.front().empty();
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Collects the writer's refusal, which names the value it cannot write.
void collectReason(void* context, int, int, const char* text)
{
    // Several refusals are joined one per line; trimming removes the line ends they may bring
    // along.
    auto* reason = static_cast<QString*>(context);
    if (!reason->isEmpty())
        reason->append(QLatin1Char('\n'));
    reason->append(QString::fromLocal8Bit(text ? text : "").trimmed());
}

// Every file list of the job, the output first, in tree order.
std::vector<ByteStringList*> fileLists(TransportParams& transport)
{
    std::vector<ByteStringList*> lists{&transport.outputFiles};
    if (!transport.program)
        return lists;
    for (auto& video : transport.program->videos)
        if (video)
            lists.push_back(&video->inputFiles);
    for (auto& audio : transport.program->audios)
        if (audio)
            lists.push_back(&audio->inputFiles);
    return lists;
}

}  // namespace

QStringList missingNames(const TransportParams& transport)
{
    QStringList missing;
    if (noName(transport.outputFiles))
        missing << QStringLiteral("the output file");
    if (!transport.program)
        return missing;
    int number = 0;
    for (const auto& video : transport.program->videos)
        if (video && (++number, noName(video->inputFiles)))
            missing << QStringLiteral("Video%1's input file").arg(number);
    number = 0;
    for (const auto& audio : transport.program->audios)
        if (audio && (++number, noName(audio->inputFiles)))
            missing << QStringLiteral("Audio%1's input file").arg(number);
    return missing;
}

bool writeFileSafely(const QString& path, const QByteArray& text, QString* reason)
{
    const QFileInfo target(QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path);
    if (target.exists() && !target.isFile()) {
        // A device or a pipe cannot be replaced, and replacing it would
        // destroy it; it takes the text as it comes.
        QFile device(target.filePath());
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            *reason = device.errorString();
            return false;
        }
        errno = 0;
        if (device.write(text) != text.size()) {
            *reason = errno ? systemReason(errno) : device.errorString();
            return false;
        }
        return true;
    }
    // The new text replaces the old file by a rename, which a read-only file
    // does not stop; the user who protected it means it to stay. Asked with
    // the rights the writing has, not the login's.
    if (target.exists() && faccessat(AT_FDCWD, toByteString(target.filePath()).c_str(), W_OK,
                                     AT_EACCESS) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    errno = 0;
    // A write cut short (a full disk, a file size limit) is not always an
    // error of the device; the flush and the size tell, before the rename.
    if (file.write(text) != text.size() || !file.flush() || file.size() != text.size()) {
        *reason = errno ? systemReason(errno) : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *reason = errno ? systemReason(errno) : file.errorString();
        return false;
    }
    return true;
}

void ConfigDocuments::newConfig()
{
    if (!w.maybeSave(QStringLiteral("New Mux")))
        return;
    int choice = appPrefs().defaultSpec;
    if (choice == 0) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Configuration Type"),
                        QStringLiteral("Select configuration default values"),
                        QMessageBox::NoButton, &w);
        QPushButton* standard = box.addButton(QStringLiteral("&Standard"), QMessageBox::AcceptRole);
        QPushButton* cableLabs =
            box.addButton(QStringLiteral("Cable&Labs"), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(standard);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() != standard && box.clickedButton() != cableLabs)
            return;
        choice = box.clickedButton() == static_cast<QAbstractButton*>(cableLabs) ? 2 : 1;
    }
    setConfigModified(true);
    w.curFile.clear();
    w.setWindowTitle(QStringLiteral("LOMBRIX"));
    w.closeParamDialogs();
    w.messages->clear();
    w.closeConfig();
    w.config = applyConfigDefaults(choice == 2 ? ConfigType::CableLabs : ConfigType::Standard);
    w.resetHistory();
    if (!w.config)
        return;
    w.installModel();
}

void ConfigDocuments::open()
{
    if (!w.maybeSave(QStringLiteral("Open Config")))
        return;
    QString start = w.curFile;
    if (start.isEmpty() && !w.recentFiles.isEmpty())
        start = w.recentFiles.first();
    const QString path = QFileDialog::getOpenFileName(&w, QString(), start, configFileFilter());
    if (path.isEmpty())
        return;
    if (loadConfig(path))
        w.updateRecentFiles(path);
}

void ConfigDocuments::openRecent(int index)
{
    if (index < 0 || index >= w.recentFiles.size())
        return;
    const QString path = w.recentFiles.at(index);
    if (!QFileInfo::exists(path)) {
        w.recentFiles.removeAt(index);
        w.updateRecentFiles();
        QMessageBox::warning(&w, QStringLiteral("Open Config"),
                             path + QStringLiteral(" no longer exists; it is taken off the list "
                                                   "of recent files."));
        return;
    }
    if (!w.maybeSave(QStringLiteral("Open Config")))
        return;
    if (!loadConfig(path)) {
        // The list holds files that open; the messages say why this one does not.
        w.recentFiles.removeAll(path);
        w.updateRecentFiles();
    }
}

bool ConfigDocuments::loadConfig(const QString& path)
{
    const QFileInfo info(path);
    errno = 0;
    const FileHandle file = info.isDir() ? FileHandle() : openInputFile(toByteString(path).c_str());
    if (!file) {
        const QString reason = info.isDir() ? QStringLiteral("It is a folder, not a configuration file.")
                                            : systemReason(errno ? errno : ENOENT);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Load Config"),
                        QStringLiteral("Error opening file ") + path, QMessageBox::Ok, &w);
        box.setInformativeText(reason);
        box.exec();
        return false;
    }
    w.closeParamDialogs();
    w.messages->clear();
    w.closeConfig();
    MessageContext context;
    context.view = w.messages;
    context.format = kReaderMessageFormat;
    w.config = readConfig(file.get(), nullptr, nullptr, nullptr, &context, windowConfigSink);
    // A file lombrix saved before every file was named opens as it was
    // saved; a file with other errors is not taken half-read, as quarvel
    // refuses to run it.
    if (w.config && !onlyMissingNames(context.errorCodes))
        freeConfig(std::move(w.config));
    const bool loaded = w.config != nullptr;
    if (loaded) {
        // Absolute: the current directory moves to the file's folder below.
        w.curFile = info.absoluteFilePath();
        w.setWindowTitle(QStringLiteral("LOMBRIX - ") + w.curFile);
        verifyConfig(true);
        QDir::setCurrent(info.path());
        w.installModel();
        w.resetHistory();
    } else {
        w.resetHistory();
        w.setWindowTitle(QStringLiteral("LOMBRIX - no configuration"));
        w.statusBar()->showMessage(QStringLiteral("Read config failed!"), 3000);
        w.updateActions();
    }
    setConfigModified(false);
    return loaded;
}

bool ConfigDocuments::save()
{
    if (!w.config)
        return true;
    if (w.curFile.isEmpty())
        return saveAs();
    if (!w.applyPendingChanges(QStringLiteral("Save Parameter Changes")))
        return false;
    return saveConfig(w.curFile);
}

bool ConfigDocuments::saveAs()
{
    if (!w.config)
        return true;
    // The relative names of a new job are the current folder's.
    const QString start = w.curFile.isEmpty() ? QDir::currentPath() : w.curFile;
    const QString path = QFileDialog::getSaveFileName(&w, QString(), start, configFileFilter(),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty())
        return false;
    if (!w.applyPendingChanges(QStringLiteral("Save Parameter Changes")))
        return false;
    if (!saveConfig(path))
        return false;
    w.updateRecentFiles(path);
    return true;
}

bool ConfigDocuments::saveConfig(const QString& path)
{
    if (!w.config) {
        setConfigModified(false);
        return true;
    }
    if (QFileInfo::exists(path) && !confirmOverwrite(path, &w))
        return false;
    // Relative names reach the job's files from the current folder, which
    // the engine resolves them against; in another folder they must be
    // rewritten to reach the same files from there.
    const QString from = QDir::currentPath();
    const QString to = QFileInfo(path).absolutePath();
    std::vector<ByteStringList> before;
    bool moved = false;
    for (ByteStringList* list : fileLists(*w.config)) {
        before.push_back(*list);
        for (ByteString& name : *list) {
            ByteString rebased = rebasedName(name, from, to);
            moved = moved || rebased != name;
            name = std::move(rebased);
        }
    }
    QString reason;
    if (!writeConfigFile(path, &reason)) {
        std::size_t i = 0;
        for (ByteStringList* list : fileLists(*w.config))
            *list = std::move(before[i++]);
        // The document still lives only in memory: keep its name and its flag.
        QMessageBox::warning(&w, QStringLiteral("Save Config"),
                             QStringLiteral("Could not save the configuration to ") + path +
                                 QStringLiteral("\n") + reason);
        return false;
    }
    if (moved) {
        // The history's names are the old folder's; they are not undone into this one.
        w.resetHistory();
        if (w.model)
            w.model->refreshAllRows();
        for (ParamDialog* d : w.dialogs)
            d->refreshFiles();
    }
    w.curFile = QFileInfo(path).absoluteFilePath();
    w.setWindowTitle(QStringLiteral("LOMBRIX - ") + w.curFile);
    QDir::setCurrent(to);
    w.statusBar()->showMessage(QStringLiteral("Saved ") + path, 3000);
    setConfigModified(false);
    for (const QString& what : missingNames(*w.config))
        appendMessage(w.messages,
                      QStringLiteral("Saved without %1: quarvel needs it on its command line "
                                     "or the window in the entry's parameters before a run")
                          .arg(what),
                      MessageKind::Warning);
    return true;
}

bool ConfigDocuments::writeConfigFile(const QString& path, QString* reason)
{
    QString why;
    // The body is built first, so a configuration that cannot be written
    // leaves an existing file untouched.
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* memory = open_memstream(&buffer, &length);
    if (!memory) {
        if (reason)
            *reason = systemReason(errno);
        return false;
    }
    const QByteArray heading = configFileHeading().toLocal8Bit();
    std::fwrite(heading.constData(), 1, static_cast<std::size_t>(heading.size()), memory);
    const bool written = w.config && writeConfig(*w.config, memory, collectReason, &why);
    std::fclose(memory);
    const QByteArray text(buffer, static_cast<qsizetype>(length));
    std::free(buffer);
    if (!written) {
        if (reason)
            *reason = why;
        return false;
    }
    if (!writeFileSafely(path, text, &why)) {
        if (reason)
            *reason = why;
        return false;
    }
    return true;
}

bool ConfigDocuments::verifyConfig(bool repair)
{
    if (!w.config)
        return false;
    MessageContext context;
    context.view = w.messages;
    context.format = kValidationMessageFormat;
    validateConfig(w.config.get(), windowConfigSink, &context, repair);
    return context.count == 0;
}
