/*
 * Supplies the windows with common dialog pieces, file filters and icons. Each icon is built on
 * the first call of its function and kept for the life of the process, so callers share one object
 * by reference. The icons loaded from images go through resourceIcon, which registers the
 * compiled-in images before it reads one. As they are made from pixmaps, the application object
 * must exist before the first request.
 */
#include "gui/common/dialogs.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

bool confirmOverwrite(const QString& path, QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Overwrite File?"),
                    QStringLiteral("A file named \"") + path +
                        QStringLiteral("\" already exists. Are you sure you want to overwrite it?"),
                    QMessageBox::Yes | QMessageBox::Cancel, parent);
    // The path is shown as it is, whatever characters it holds.
    box.setTextFormat(Qt::PlainText);
    // Enter therefore overwrites, while Escape or closing the box counts as Cancel and returns
    // false.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    // Only the label changes; the button still reports Yes, which the return below compares with.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Overwrite?"));
    return box.exec() == QMessageBox::Yes;
}

void addButtonRow(QDialog* dialog, QBoxLayout* layout, const QString& okText,
                  const QString& cancelText)
{
    auto* row = new QHBoxLayout;
    // The stretch comes first so that it takes the spare width and pushes both buttons to the end
    // of the row.
    row->addStretch();
    auto* ok = new QPushButton(okText, dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    auto* cancel = new QPushButton(cancelText, dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    layout->addLayout(row);
}

// Takes just one of three actions. Minimized is tested first because Qt counts a minimized window
// as visible, so the second test would miss it.
void raiseWindow(QWidget* widget)
{
    if (widget->isMinimized())
        widget->showNormal();
    else if (!widget->isVisible())
        widget->show();
    else
        widget->raise();
}

void warningBeep()
{
    QApplication::beep();
}

QString configFileFilter()
{
    // A double semicolon separates the entries a file dialog offers.
    return QStringLiteral("Config (*.cfg);;All Files (*)");
}

QString streamFileFilter()
{
    return QStringLiteral("Elementary streams (*.m1v *.m2v *.mpv *.es *.mpa *.mp2 *.mp3 *.ac3 *.ec3 "
                          "*.eac3 *.aac *.adts *.dts);;Video (*.m1v *.m2v *.mpv *.es);;"
                          "Audio (*.mpa *.mp2 *.mp3 *.ac3 *.ec3 *.eac3 *.aac *.adts *.dts);;"
                          "All Files (*)");
}

QString multiplexFileFilter()
{
    return QStringLiteral("Multiplexed streams (*.ts *.m2t *.m2ts *.mts *.trp *.mpg *.mpeg *.m2p *.vob);;"
                          "All Files (*)");
}

void initImages()
{
    // The images are compiled into a static library; nothing would pull
    // their registration into the program without this reference.
    static const bool registered = [] {
        // Qt does not allow this macro inside a namespace, so the function stays outside the
        // unnamed one below.
        Q_INIT_RESOURCE(lombrix);
        return true;
    }();
    (void)registered;
}

namespace {

QIcon resourceIcon(const char* name)
{
    initImages();
    return QIcon(QPixmap(QStringLiteral(":/images/") + QLatin1String(name)));
}

}  // namespace

const QIcon& transportIcon()
{
    static const QIcon icon = resourceIcon("transport.png");
    return icon;
}

const QIcon& programIcon()
{
    static const QIcon icon = resourceIcon("program.png");
    return icon;
}

const QIcon& videoIcon()
{
    static const QIcon icon = resourceIcon("video.png");
    return icon;
}

const QIcon& audioIcon()
{
    static const QIcon icon = resourceIcon("audio.png");
    return icon;
}

const QIcon& browseIcon()
{
    static const QIcon icon = resourceIcon("browse.png");
    return icon;
}

const QIcon& emptyIcon()
{
    static const QIcon icon = [] {
        QPixmap blank(16, 16);
        // A new pixmap starts with undefined contents, so it has to be filled to be transparent.
        blank.fill(Qt::transparent);
        return QIcon(blank);
    }();
    return icon;
}
