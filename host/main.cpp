// Process entry of the player: prepares the process, opens the window and runs the event loop.

#include "hostwindow.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    // libmpv renders through OpenGL; the graphics API must be chosen before any window exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Zentavo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zentavo"));

    QStringList arguments = QGuiApplication::arguments();
    arguments.removeFirst();

    auto window = std::make_unique<HostWindow>();
    const QString library = QDir(QGuiApplication::applicationDirPath()).filePath(QStringLiteral("data/app.so"));
    if (!window->start(library, arguments))
        return 1;
    const int code = app.exec();
    // The interface belongs to the library: tear it down while the library is still loaded.
    window.reset();
    return code;
}
