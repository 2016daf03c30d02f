// The application object: knows where the program lives, so that the manual
// beside it can be opened.
#pragma once
#include <QApplication>
#include <QStringList>

// The configuration file named on the command line: the first argument after
// the program's name that does not begin with "-"; empty when there is none.
QString configArgument(const QStringList& arguments);

// The manual of a program in the given folder: doc/index.html beside it (a
// build tree), else the installed documentation folder; the first when
// neither exists, so the error names where it was looked for.
QString manualPathFor(const QString& applicationDirectory);

// What lombrix answers without a window: --help, -h and --version print
// their text and give the exit status; anything else gives -1.
int answerInformationOption(int argc, char** argv);

class VeltranaApp : public QApplication {
    Q_OBJECT
public:
    VeltranaApp(int& argc, char** argv);

    QString manualPath() const;

public slots:
    void showManual();
    void assistantError(const QString& message);

private:
    QString applicationDirectory;
};
