/*
 * Finds and opens the program's HTML manual and answers the command line options that need no
 * window. The folder taken at construction goes through manualPath to manualPathFor, and
 * showManual hands the resulting file to the desktop or shows a warning. The two command line
 * functions are free functions that use no application object.
 */
#include "gui/veltrana_app.h"

#include <cstdio>
#include <string_view>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "mux/packets.h"

// The base class is built first, as applicationDirPath needs a live application object.
VeltranaApp::VeltranaApp(int& argc, char** argv)
    : QApplication(argc, argv), applicationDirectory(QCoreApplication::applicationDirPath())
{
}

QString VeltranaApp::manualPath() const
{
    return manualPathFor(applicationDirectory);
}

QString manualPathFor(const QString& applicationDirectory)
{
    const QString beside = applicationDirectory + QStringLiteral("/doc/index.html");
    const QString installed = QDir::cleanPath(applicationDirectory + QLatin1Char('/') +
                                              QStringLiteral(LOMBRIX_INSTALLED_MANUAL));
    if (!QFileInfo(beside).isFile() && QFileInfo(installed).isFile())
        return installed;
    return beside;
}

int answerInformationOption(int argc, char** argv)
{
    // Only the first argument counts: "lombrix a.cfg --version" gives -1.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::printf("usage: lombrix [config_file]\n"
                    "  The windowed editor and runner of the quarvel multiplexer; it opens\n"
                    "  config_file when one is given. See lombrix(1).\n");
        return 0;
    }
    if (first == "--version") {
        std::printf("lombrix %s\n", kVersionText);
        return 0;
    }
    return -1;
}

void VeltranaApp::showManual()
{
    // Without a top-level widget neither the manual nor a warning appears.
    if (topLevelWidgets().isEmpty())
        return;
    const QString path = manualPath();
    // The desktop's handler may not tell a missing document from one it showed.
    if (!QFileInfo(path).isFile() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        QMessageBox::warning(nullptr, QStringLiteral("Help Error"),
                             QStringLiteral("Could not open %1\n(%2)")
                                 .arg(path, QFileInfo(path).isFile()
                                                ? QStringLiteral("no program opens it")
                                                : QStringLiteral("no such file")));
}

void VeltranaApp::assistantError(const QString&)
{
}

QString configArgument(const QStringList& arguments)
{
    // Index 0 is the program's name; for "lombrix -x a.cfg" the result is "a.cfg".
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments.at(i).startsWith(QLatin1Char('-')))
            return arguments.at(i);
    return {};
}
