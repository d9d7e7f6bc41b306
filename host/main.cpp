// Process entry of the player: reads its options, prepares the process, opens the window and runs
// the event loop.

#include "commandline.h"
#include "hostwindow.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdio>

namespace {

// The application library: in "data" beside the program (the build folder, and the layout the
// Windows package keeps), else where `cmake --install` puts it, relative to the installed program
// (ZENTAVO_INSTALLED_LIBRARY, e.g. ../lib/zentavo/app.so), so that the installed player runs from
// anywhere. The program's own folder is the real one: a symlink to the program changes nothing.
QString applicationLibrary()
{
    const QDir folder(QGuiApplication::applicationDirPath());
    const QString beside = folder.filePath(QStringLiteral("data/app.so"));
    const QString installed = QDir::cleanPath(folder.filePath(QStringLiteral(ZENTAVO_INSTALLED_LIBRARY)));
    return !QFile::exists(beside) && QFile::exists(installed) ? installed : beside;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    const commandline::Outcome options = commandline::read(given);
    switch (options.action) {
    case commandline::Action::Help:
        std::fputs(qPrintable(commandline::helpText()), stdout);
        return 0;
    case commandline::Action::Version:
        std::fputs(qPrintable(commandline::versionText()), stdout);
        return 0;
    case commandline::Action::Refuse:
        std::fprintf(stderr, "%s\nTry 'zentavo --help' for more information.\n", qPrintable(options.error));
        return 2;
    case commandline::Action::Run:
        break;
    }

    // libmpv renders through OpenGL; the graphics API must be chosen before any window exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Zentavo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zentavo"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ZENTAVO_VERSION));
    // The desktop entry the window belongs to (its icon and name in docks and task switchers).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.zentavo.Zentavo"));

    QStringList arguments = QGuiApplication::arguments();
    arguments.removeFirst();

    auto window = std::make_unique<HostWindow>();
    if (!window->start(applicationLibrary(), arguments))
        return 1;
    const int code = app.exec();
    // The interface belongs to the library: tear it down while the library is still loaded.
    window.reset();
    return code;
}
