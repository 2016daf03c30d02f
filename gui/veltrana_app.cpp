#include "gui/veltrana_app.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

VeltranaApp::VeltranaApp(int& argc, char** argv)
    : QApplication(argc, argv), applicationDirectory(QCoreApplication::applicationDirPath())
{
}

QString VeltranaApp::manualPath() const
{
    return applicationDirectory + QStringLiteral("/doc/index.html");
}

void VeltranaApp::showManual()
{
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
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments.at(i).startsWith(QLatin1Char('-')))
            return arguments.at(i);
    return {};
}
