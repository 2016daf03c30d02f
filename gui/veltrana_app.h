// The application object: knows where the program lives, so that the manual
// beside it can be opened.
#pragma once
#include <QApplication>
#include <QStringList>

// The configuration file named on the command line: the first argument after
// the program's name that does not begin with "-"; empty when there is none.
QString configArgument(const QStringList& arguments);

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
