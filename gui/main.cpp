// lombrix: the windowed configuration editor and runner of the multiplexer.
#include <memory>

#include "gui/qvl_window.h"
#include "gui/veltrana_app.h"

int main(int argc, char** argv)
{
    // Answered before any window exists, so they work without a display.
    if (const int status = answerInformationOption(argc, argv); status >= 0)
        return status;
    VeltranaApp app(argc, argv);
    // Destroyed before the application object, which it needs to the end.
    auto window = std::make_unique<QvlWindow>();
    window->show();
    const QString path = configArgument(QCoreApplication::arguments());
    if (!path.isEmpty())
        window->loadConfig(path);
    return app.exec();
}
