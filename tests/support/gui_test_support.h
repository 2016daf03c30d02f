// What the window tests share: settings kept in a temporary folder, and a
// helper that answers the modal boxes and dialogs the window opens, in order,
// recording every box it saw.
#pragma once
#include <deque>
#include <functional>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include "gui/common/app_prefs.h"

// The main window's widgets and actions, by their object names.
inline QTreeView* treeView(QWidget& window)
{
    return window.findChild<QTreeView*>(QStringLiteral("tree"));
}

inline QTextEdit* messageView(QWidget& window)
{
    return window.findChild<QTextEdit*>(QStringLiteral("messages"));
}

inline QAction* windowAction(QWidget& window, const QString& name)
{
    return window.findChild<QAction*>(name);
}

// The recent-file entry of a slot, counted from 0.
inline QAction* recentAction(QWidget& window, int slot)
{
    return windowAction(window, QStringLiteral("recent%1").arg(slot + 1));
}

// /dev/full refuses every write; a tool that deleted it as root leaves a
// plain file that accepts them, so tests that need it check first.
inline bool fullDeviceWorks()
{
    const QFileInfo info(QStringLiteral("/dev/full"));
    return info.exists() && !info.isFile();
}

// For its lifetime the calling thread obeys file permissions even as root:
// the capabilities that override them leave its effective set (and come
// back at the end, from the permitted set). The window's file work runs on
// this one thread, so its permission failures can be checked where CI runs
// as root.
class FilePermissionsHold {
public:
    FilePermissionsHold()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct dropped[2] = {saved[0], saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            dropped[cap / 32].effective &= ~(1u << (cap % 32));
        active = syscall(SYS_capset, &header, dropped) == 0;
    }
    ~FilePermissionsHold()
    {
        if (active)
            syscall(SYS_capset, &header, saved);
    }
    FilePermissionsHold(const FilePermissionsHold&) = delete;
    FilePermissionsHold& operator=(const FilePermissionsHold&) = delete;

    // False when the capabilities could not be dropped (then a root
    // process still overrides permissions).
    bool holds() const { return active || geteuid() != 0; }

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool active = false;
};

// Copies the sample job (its configuration and both inputs) from one folder
// into another; false when a file could not be copied.
inline bool copySampleJob(const QString& from, const QString& to)
{
    for (const char* name : {"sample.cfg", "sample.m2v", "sample.ac3"})
        if (!QFile::copy(from + QLatin1Char('/') + QLatin1String(name),
                         to + QLatin1Char('/') + QLatin1String(name)))
            return false;
    return true;
}

// Points every settings store of the process at a fresh folder.
inline void isolateSettings(const QTemporaryDir& folder)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltrana"),
              QStringLiteral("LOMBRIX"))
        .clear();
    appPrefs() = AppPrefs();
}

class ModalAnswers : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    ModalAnswers()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    void then(Step step) { steps.push_back(std::move(step)); }

    // Clicks the button labelled text on the next message box; a mnemonic
    // mark in either label does not count.
    void click(const QString& text)
    {
        then([this, text](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                fail(w, QStringLiteral("expected a message box for ") + text);
                return;
            }
            for (QAbstractButton* b : box->buttons()) {
                if (QString(b->text()).remove(QLatin1Char('&')) == QString(text).remove(QLatin1Char('&'))) {
                    b->click();
                    return;
                }
            }
            fail(w, QStringLiteral("no button ") + text);
        });
    }

    // Chooses path in the next file dialog, or cancels it when path is empty.
    void chooseFile(const QString& path)
    {
        then([this, path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                fail(w, QStringLiteral("expected a file dialog"));
                return;
            }
            fileDialogDirectories << dialog->directory().absolutePath();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // The dialog's own file list loads in the background; its name
            // field takes a full path at once.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            // accept() is protected in the file dialog, public in its base.
            static_cast<QDialog*>(dialog)->accept();
        });
    }

    // Picks item in the next input dialog, or cancels it when item is empty.
    void chooseItem(const QString& item)
    {
        then([this, item](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog) {
                fail(w, QStringLiteral("expected an input dialog"));
                return;
            }
            if (item.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setTextValue(item);
            dialog->accept();
        });
    }

    bool done() const { return steps.empty(); }

    // Title and text of every box and dialog seen, in order.
    QStringList seen;
    // Boxes that came when no answer was queued, or of the wrong kind.
    QStringList unexpected;
    QStringList fileDialogDirectories;

private:
    void fail(QWidget* w, const QString& why)
    {
        unexpected << why + QStringLiteral(": ") + w->windowTitle();
        close(w);
    }

    static void close(QWidget* w)
    {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    }

    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            w = QApplication::activePopupWidget();
        if (!w || !w->isVisible() || w->property("answered").toBool())
            return;
        // A progress dialog of a run is answered by the test itself.
        if (w->inherits("QProgressDialog"))
            return;
        w->setProperty("answered", true);
        QString entry = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            entry += QStringLiteral(": ") + box->text();
        else if (auto* input = qobject_cast<QInputDialog*>(w))
            entry += QStringLiteral(": ") + input->labelText();
        else if (auto* menu = qobject_cast<QMenu*>(w)) {
            QStringList entries;
            for (QAction* a : menu->actions())
                entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
            entry = QStringLiteral("menu: ") + entries.join(QLatin1Char('|'));
        }
        seen << entry;
        if (steps.empty()) {
            unexpected << entry;
            close(w);
            return;
        }
        Step step = std::move(steps.front());
        steps.pop_front();
        // Answer from the event loop, not from inside the timer's emission.
        QTimer::singleShot(0, w, [step = std::move(step), w] { step(w); });
    }

    QTimer timer;
    std::deque<Step> steps;
};
