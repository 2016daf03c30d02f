#include "gui/settings.h"

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/common/app_prefs.h"
#include "gui/config_model.h"
#include "gui/common/dialogs.h"
#include "gui/forms/param_dialog.h"
#include "gui/common/qvl_input.h"
#include "gui/qvl_window.h"

namespace {
// Must equal the size of recentFileActs in the window class, because updateRecentFiles indexes
// that array with every number below it.
constexpr int kRecentSlots = 5;
}  // namespace

void WindowSettings::readSettings()
{
    AppSettings settings;
    const int width = settings.value(QStringLiteral("width"), 640).toInt();
    const int height = settings.value(QStringLiteral("height"), 480).toInt();
    w.recentFiles = settings.value(QStringLiteral("recent")).toStringList();
    w.recentFiles.removeAll(QString());
    w.recentFiles.removeDuplicates();
    while (w.recentFiles.size() > kRecentSlots)
        w.recentFiles.removeLast();
    AppPrefs& prefs = appPrefs();
    prefs.inputDirectory = settings.value(QStringLiteral("input-dir")).toString();
    prefs.outputDirectory = settings.value(QStringLiteral("output-dir")).toString();
    prefs.showHex = settings.value(QStringLiteral("show-hex"), true).toBool();
    prefs.showTips = settings.value(QStringLiteral("show-tips"), true).toBool();
    prefs.defaultSpec = settings.value(QStringLiteral("default-spec"), 0).toInt();
    auto size = [&settings](const char* key, int fallback) {
        return static_cast<std::int16_t>(settings.value(QLatin1String(key), fallback).toInt());
    };
    prefs.transportWidth = size("trans/width", 430);
    prefs.transportHeight = size("trans/height", 500);
    prefs.programWidth = size("prog/width", 416);
    prefs.programHeight = size("prog/height", 500);
    prefs.videoWidth = size("video/width", 430);
    prefs.videoHeight = size("video/height", 600);
    prefs.audioWidth = size("audio/width", 430);
    prefs.audioHeight = size("audio/height", 600);
    auto groups = [&settings](const char* key, unsigned fallback) {
        return static_cast<std::uint32_t>(settings.value(QLatin1String(key), fallback).toUInt());
    };
    prefs.transportGroups = groups("trans/groups", 1);
    prefs.programGroups = groups("prog/groups", 1);
    prefs.videoGroups = groups("video/groups", 13);
    prefs.audioGroups = groups("audio/groups", 13);
    w.resize(width, height);
    updateRecentFiles(QString());
}

void WindowSettings::writeSettings()
{
    AppSettings settings;
    AppPrefs& prefs = appPrefs();
    settings.setValue(QStringLiteral("width"), w.width());
    settings.setValue(QStringLiteral("height"), w.height());
    settings.setValue(QStringLiteral("recent"), w.recentFiles);
    settings.setValue(QStringLiteral("input-dir"), prefs.inputDirectory);
    settings.setValue(QStringLiteral("output-dir"), prefs.outputDirectory);
    settings.setValue(QStringLiteral("show-hex"), prefs.showHex);
    settings.setValue(QStringLiteral("show-tips"), prefs.showTips);
    settings.setValue(QStringLiteral("default-spec"), prefs.defaultSpec);
    for (const ParamDialog* d : w.dialogs)
        keepDialogLayout(d);
    settings.setValue(QStringLiteral("trans/width"), prefs.transportWidth);
    settings.setValue(QStringLiteral("trans/height"), prefs.transportHeight);
    settings.setValue(QStringLiteral("prog/width"), prefs.programWidth);
    settings.setValue(QStringLiteral("prog/height"), prefs.programHeight);
    settings.setValue(QStringLiteral("video/width"), prefs.videoWidth);
    settings.setValue(QStringLiteral("video/height"), prefs.videoHeight);
    settings.setValue(QStringLiteral("audio/width"), prefs.audioWidth);
    settings.setValue(QStringLiteral("audio/height"), prefs.audioHeight);
    settings.setValue(QStringLiteral("trans/groups"), prefs.transportGroups);
    settings.setValue(QStringLiteral("prog/groups"), prefs.programGroups);
    settings.setValue(QStringLiteral("video/groups"), prefs.videoGroups);
    settings.setValue(QStringLiteral("audio/groups"), prefs.audioGroups);
    settings.sync();
}

void WindowSettings::keepDialogLayout(const ParamDialog* d)
{
    AppPrefs& prefs = appPrefs();
    const QSize s = d->dialogSize();
    const auto w = static_cast<std::int16_t>(s.width());
    const auto h = static_cast<std::int16_t>(s.height());
    const int state = d->sectionState();
    const int kind = d->node() ? d->node()->kind : 0;
    std::int16_t* width = &prefs.programWidth;
    std::int16_t* height = &prefs.programHeight;
    std::uint32_t* groups = &prefs.programGroups;
    if (kind == VideoNode) {
        width = &prefs.videoWidth;
        height = &prefs.videoHeight;
        groups = &prefs.videoGroups;
    } else if (kind == AudioNode) {
        width = &prefs.audioWidth;
        height = &prefs.audioHeight;
        groups = &prefs.audioGroups;
    } else if (kind == TransportNode) {
        width = &prefs.transportWidth;
        height = &prefs.transportHeight;
        groups = &prefs.transportGroups;
    }
    *width = w;
    *height = h;
    if (state >= 0)
        *groups = static_cast<std::uint32_t>(state);
}

void WindowSettings::updateRecentFiles(const QString& path)
{
    if (!path.isEmpty()) {
        // A file opened again moves to the head instead of standing twice.
        w.recentFiles.removeAll(path);
        w.recentFiles.prepend(path);
        while (w.recentFiles.size() > kRecentSlots)
            w.recentFiles.removeLast();
    }
    const int n = std::min<int>(static_cast<int>(w.recentFiles.size()), kRecentSlots);
    for (int i = 0; i < kRecentSlots; ++i) {
        QAction* action = w.recentFileActs[static_cast<std::size_t>(i)];
        if (i < n) {
            const QFileInfo file(w.recentFiles.at(i));
            // Two jobs of one name in different folders are told apart by the folder.
            QString folder = QDir::toNativeSeparators(file.absolutePath());
            constexpr int kFolderChars = 48;
            if (folder.size() > kFolderChars)
                folder = QStringLiteral("...") + folder.right(kFolderChars - 3);
            QString name = file.fileName() + QStringLiteral("  (") + folder + QLatin1Char(')');
            // A menu text takes "&" as the mnemonic mark; the file's own "&" stays visible.
            name.replace(QLatin1Char('&'), QStringLiteral("&&"));
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
            action->setToolTip(w.recentFiles.at(i));
            action->setData(i);
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
    w.recentSeparator->setVisible(n > 0);
}

void WindowSettings::editPrefs()
{
    QDialog dialog(&w);
    dialog.setWindowTitle(QStringLiteral("LOMBRIX Preferences"));
    // Wide enough for its title in the title bar, not only for its fields.
    dialog.setMinimumWidth(320);
    auto* layout = new QVBoxLayout(&dialog);
    auto* hexBox = new QCheckBox(QStringLiteral("Show ID and Type as &hex"), &dialog);
    hexBox->setChecked(appPrefs().showHex);
    layout->addWidget(hexBox);
    auto* tipsBox = new QCheckBox(QStringLiteral("Show &Tool Tips"), &dialog);
    tipsBox->setChecked(appPrefs().showTips);
    layout->addWidget(tipsBox);
    auto* row = new QHBoxLayout;
    auto* specLabel = new QLabel(QStringLiteral("&Default config:"), &dialog);
    row->addWidget(specLabel);
    auto* specBox = new QComboBox(&dialog);
    specLabel->setBuddy(specBox);
    specBox->addItems({QStringLiteral("Ask user"), QStringLiteral("Standard"),
                       QStringLiteral("CableLabs")});
    specBox->setCurrentIndex(std::clamp(appPrefs().defaultSpec, 0, 2));
    row->addWidget(specBox);
    row->addStretch();
    layout->addLayout(row);
    layout->addSpacing(16);
    layout->addStretch();
    addButtonRow(&dialog, layout, QStringLiteral("OK"), QStringLiteral("Cancel"));
    dialog.setObjectName(QStringLiteral("preferences"));
    hexBox->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return;
    appPrefs().showTips = tipsBox->isChecked();
    appPrefs().defaultSpec = specBox->currentIndex();
    if (hexBox->isChecked() != appPrefs().showHex) {
        appPrefs().showHex = hexBox->isChecked();
        if (w.model)
            w.model->refreshPidColumn();
    }
}
