// The configuration documents: New, Open, the recent entries and Save, with
// the reader's and the validation's messages shown in the message view.
#include "gui/documents.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>

#include "config/config_reader.h"
#include "config/config_validate.h"
#include "config/config_writer.h"
#include "gui/common/app_prefs.h"
#include "gui/common/dialogs.h"
#include "gui/common/qvl_input.h"
#include "gui/qvl_window.h"
#include "mux/file_layers.h"
#include "mux/packets.h"

void windowConfigSink(void* context, int isError, int, const char* text)
{
    auto* messages = static_cast<MessageContext*>(context);
    if (!messages)
        return;
    appendMessage(messages->view, QString::fromLocal8Bit(text ? text : ""), isError != 0);
    messages->count += 1;
    if (isError)
        messages->errors += 1;
}

QString configFileHeading()
{
    return QStringLiteral("# Veltrana Systems %1 V%2 Configuration File\n"
                          "# Creation Date: %3\n\n")
        .arg(QStringLiteral("LOMBRIX"), QString::fromLatin1(kVersionText),
             QDateTime::currentDateTime().toString());
}

void QvlWindow::newConfig()
{
    if (!maybeSave(QStringLiteral("New Mux")))
        return;
    int choice = appPrefs().defaultSpec;
    if (choice == 0) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Configuration Type"),
                        QStringLiteral("Select configuration default values"),
                        QMessageBox::NoButton, this);
        QPushButton* standard = box.addButton(QStringLiteral("Standard"), QMessageBox::AcceptRole);
        QPushButton* cableLabs =
            box.addButton(QStringLiteral("CableLabs"), QMessageBox::AcceptRole);
        box.setDefaultButton(standard);
        box.exec();
        choice = box.clickedButton() == static_cast<QAbstractButton*>(cableLabs) ? 2 : 1;
    }
    setConfigModified(true);
    curFile.clear();
    setWindowTitle(QStringLiteral("LOMBRIX"));
    closeParamDialogs();
    messages->clear();
    closeConfig();
    config = applyConfigDefaults(choice == 2 ? ConfigType::CableLabs : ConfigType::Standard);
    if (!config)
        return;
    installModel();
}

void QvlWindow::open()
{
    if (!maybeSave(QStringLiteral("Open Config")))
        return;
    QString start = curFile;
    if (start.isEmpty() && !recentFiles.isEmpty())
        start = recentFiles.first();
    const QString path = QFileDialog::getOpenFileName(this, QString(), start);
    if (path.isEmpty())
        return;
    updateRecentFiles(path);
    loadConfig(path);
}

void QvlWindow::openRecent()
{
    const auto* action = qobject_cast<const QAction*>(sender());
    if (!action)
        return;
    const int index = action->data().toInt();
    if (index < 0 || index >= recentFiles.size())
        return;
    const QString path = recentFiles.at(index);
    if (maybeSave(QStringLiteral("Open Config")))
        loadConfig(path);
}

void QvlWindow::loadConfig(const QString& path)
{
    const FileHandle file = openInputFile(QFile::encodeName(path).constData());
    if (!file) {
        QMessageBox::warning(this, QStringLiteral("Load Config"),
                             QStringLiteral("Error opening file ") + path);
        return;
    }
    closeParamDialogs();
    messages->clear();
    closeConfig();
    MessageContext context{messages, 0, 0};
    config = readConfig(file.get(), nullptr, nullptr, nullptr, &context, windowConfigSink);
    // A file the reader found errors in is not taken half-read, as quarvel
    // refuses to run it.
    if (config && context.errors > 0)
        freeConfig(std::move(config));
    if (config) {
        // Absolute: the current directory moves to the file's folder below.
        curFile = QFileInfo(path).absoluteFilePath();
        setWindowTitle(QStringLiteral("LOMBRIX - ") + curFile);
        verifyConfig(true);
        QDir::setCurrent(QFileInfo(path).path());
        installModel();
    } else {
        statusBar()->showMessage(QStringLiteral("Read config failed!"), 3000);
    }
    setConfigModified(false);
}

bool QvlWindow::save()
{
    if (!config)
        return true;
    if (curFile.isEmpty())
        return saveAs();
    if (!applyPendingChanges(QStringLiteral("Save Parameter Changes")))
        return false;
    return saveConfig(curFile);
}

bool QvlWindow::saveAs()
{
    if (!config)
        return true;
    const QString path = QFileDialog::getSaveFileName(
        this, QString(), curFile, QStringLiteral("All Files (*);;Config (*.cfg)"), nullptr,
        QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty())
        return false;
    if (!applyPendingChanges(QStringLiteral("Save Parameter Changes")))
        return false;
    if (!saveConfig(path))
        return false;
    updateRecentFiles(path);
    return true;
}

bool QvlWindow::saveConfig(const QString& path)
{
    if (!config) {
        setConfigModified(false);
        return true;
    }
    if (QFileInfo::exists(path) && !confirmOverwrite(path, this))
        return false;
    QString reason;
    if (!writeConfigFile(path, &reason)) {
        // The document still lives only in memory: keep its name and its flag.
        QMessageBox::warning(this, QStringLiteral("Save Config"),
                             QStringLiteral("Could not save the configuration to ") + path +
                                 QStringLiteral("\n") + reason);
        return false;
    }
    curFile = QFileInfo(path).absoluteFilePath();
    setWindowTitle(QStringLiteral("LOMBRIX - ") + curFile);
    QDir::setCurrent(QFileInfo(path).path());
    statusBar()->showMessage(QStringLiteral("Saved ") + path, 3000);
    setConfigModified(false);
    return true;
}

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Collects the writer's refusal, which names the value it cannot write.
void collectReason(void* context, int, int, const char* text)
{
    auto* reason = static_cast<QString*>(context);
    if (!reason->isEmpty())
        reason->append(QLatin1Char('\n'));
    reason->append(QString::fromLocal8Bit(text ? text : "").trimmed());
}

}  // namespace

bool QvlWindow::writeConfigFile(const QString& path, QString* reason)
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
    const bool written = config && writeConfig(*config, memory, collectReason, &why);
    std::fclose(memory);
    const QByteArray text(buffer, static_cast<qsizetype>(length));
    std::free(buffer);
    if (!written) {
        if (reason)
            *reason = why;
        return false;
    }

    errno = 0;
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!file) {
        if (reason)
            *reason = systemReason(errno);
        return false;
    }
    int error = 0;
    if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), file) !=
            static_cast<std::size_t>(text.size()) ||
        std::fflush(file) != 0)
        error = errno ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno ? errno : EIO;
    if (error != 0) {
        if (reason)
            *reason = systemReason(error);
        return false;
    }
    return true;
}

bool QvlWindow::verifyConfig(bool repair)
{
    if (!config)
        return false;
    MessageContext context{messages, 0, 0};
    validateConfig(config.get(), windowConfigSink, &context, repair);
    return context.count == 0;
}
