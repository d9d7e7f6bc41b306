// The engine embedding interface (engineembedding.h) on Windows: what Zentavo.exe, a plain Win32
// program, asks of the application library. The library brings Qt; the host brings the window
// and the message loop. Qt's Windows event dispatcher is message based (its timers and posted
// events are messages to an internal window), so the host's GetMessage loop drives it without
// QGuiApplication::exec().

#include "channels/libmpv.h"
#include "core/embeddingchannels.h"
#include "core/engineembedding.h"
#include "core/hostinterface.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QTimer>

#include <windows.h>

#include <io.h>
#include <shellscalingapi.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

extern "C" bool zentavo_app_main(const ZentavoHostContext *context);

// One native plug-in as the engine gives it out to the host.
struct ZentavoPluginRegistrar {
    const char *name;
    bool registered = false;
};

struct ZentavoEngine {
    QQuickView *view = nullptr;
    MethodMessenger messenger;
    QMetaObject::Connection nextFrame;
    // The plug-ins the library carries, in the host's registration order.
    std::array<ZentavoPluginRegistrar, 4> plugins {{
        {"secure_storage"},
        {"media_player_libraries"},
        {"media_player_video"},
        {"url_launcher"},
    }};
};

// Declared in the order they are made; destroyed the other way round: the engine's channels,
// then the view, then the host's window wrapper, then the application object.
struct ZentavoViewController {
    std::vector<std::string> arguments;
    std::vector<char *> argv;
    int argc = 0;
    std::unique_ptr<QGuiApplication> application;
    std::unique_ptr<QWindow> hostWindow;
    std::unique_ptr<QQuickView> view;
    ZentavoEngine engine;

    ~ZentavoViewController()
    {
        QObject::disconnect(engine.nextFrame);
        // The interface goes while the application object that it belongs to still exists.
        view.reset();
        hostWindow.reset();
        application.reset();
    }
};

namespace {

QString executableFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return QDir::currentPath();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return QFileInfo(QString::fromStdWString(path)).absolutePath();
}

// A path of the project (relative, with backslashes) as an absolute Qt path.
QString besideExecutable(const wchar_t *relative, const wchar_t *fallback)
{
    const QString path = QString::fromWCharArray(relative ? relative : fallback).replace(u'\\', u'/');
    return QDir::cleanPath(QDir(executableFolder()).filePath(path));
}

bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine hands no QT_* variable to a Windows program; WINEQT_* ones stand in for them, so that
// Qt's own diagnostics can be switched on for a run under wine.
void adoptWineQtVariables()
{
    for (const QString &entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (!entry.startsWith(u"WINEQT_"_s))
            continue;
        const qsizetype equals = entry.indexOf(u'=');
        if (equals > 0)
            qputenv(entry.mid(4, equals - 4).toUtf8().constData(), entry.mid(equals + 1).toUtf8());
    }
}

// The fonts the package ships, so that text looks the same on every machine, and the icon
// font the screens draw their symbols with.
void loadPackagedFonts(const QString &assets)
{
    const QDir fonts(assets + u"/fonts"_s);
    bool haveText = false;
    for (const QString &file : fonts.entryList({u"*.ttf"_s, u"*.otf"_s}, QDir::Files)) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        haveText = haveText || (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(u"DejaVu Sans"_s));
    }
    if (haveText)
        QGuiApplication::setFont(QFont(u"DejaVu Sans"_s));
}

ZentavoViewController *createViewController(void *parent, int width, int height, const ZentavoEngineProject *project)
{
    if (!parent || !project || width <= 0 || height <= 0)
        return nullptr;
    auto controller = std::make_unique<ZentavoViewController>();

    const QString assets = besideExecutable(project->assets_path, L"data\\assets");

    // Qt's and the runtime's DLLs are in data\ beside this library. The plug-ins and QML
    // modules under data\assets need some of them that nothing has loaded yet, and Windows
    // looks for those beside the plug-in, the executable and the system, not in data\.
    const QString libraryFolder = QFileInfo(besideExecutable(project->library_path, L"data\\app.so")).absolutePath();
    SetDllDirectoryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(libraryFolder).utf16()));

    if (runningUnderWine())
        adoptWineQtVariables();
    // The player's video output renders through OpenGL: it is the engine's default here. A
    // host asking for another preference gets Qt's own choice for the platform.
    if (project->render_preference == 0)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    // Under wine a threaded render loop keeps the process from ending after the window has
    // closed; the basic loop renders on this thread and lets it end.
    if (project->thread_policy == 1 || runningUnderWine())
        qputenv("QSG_RENDER_LOOP", "basic");
    QCoreApplication::setLibraryPaths({assets + u"/plugins"_s});

    // Qt wants the program and its arguments as C strings that outlive the application object.
    wchar_t program[MAX_PATH] {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    controller->arguments.push_back(QString::fromWCharArray(program).toStdString());
    for (int i = 0; i < project->argument_count; ++i)
        controller->arguments.emplace_back(project->arguments && project->arguments[i] ? project->arguments[i] : "");
    for (std::string &argument : controller->arguments)
        controller->argv.push_back(argument.data());
    controller->argv.push_back(nullptr);
    controller->argc = int(controller->arguments.size());
    controller->application = std::make_unique<QGuiApplication>(controller->argc, controller->argv.data());
    QGuiApplication::setApplicationName(u"Zentavo"_s);
    QGuiApplication::setApplicationDisplayName(u"Zentavo"_s);
    loadPackagedFonts(assets);

    // The view is a child of the host's window, which stays the host's: Qt's platform plug-in
    // gets the child's input directly.
    controller->hostWindow.reset(QWindow::fromWinId(WId(parent)));
    if (!controller->hostWindow)
        return nullptr;
    controller->view = std::make_unique<QQuickView>();
    QQuickView *view = controller->view.get();
    view->setColor(QColor(0x07, 0x09, 0x0F));
    view->setParent(controller->hostWindow.get());
    view->engine()->addImportPath(assets + u"/qml"_s);
    const qreal ratio = controller->hostWindow->devicePixelRatio();
    view->setGeometry(QRect(QPoint(0, 0), (QSizeF(width, height) / ratio).toSize()));
    controller->engine.view = view;

    QStringList arguments;
    for (std::size_t i = 1; i < controller->arguments.size(); ++i)
        arguments << QString::fromStdString(controller->arguments[i]);
    const ZentavoHostContext context {view, arguments, &controller->engine.messenger};
    if (!zentavo_app_main(&context))
        return nullptr;
    view->show();
    return controller.release();
}

void destroyViewController(ZentavoViewController *controller)
{
    delete controller;
}

ZentavoEngine *engineOf(ZentavoViewController *controller)
{
    return controller ? &controller->engine : nullptr;
}

void *nativeWindow(ZentavoViewController *controller)
{
    return controller && controller->view ? reinterpret_cast<void *>(controller->view->winId()) : nullptr;
}

int handleTopLevelMessage(
    ZentavoViewController *, void *window, uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t *result)
{
    // Qt's native event filters see the host's top-level messages as they would see a
    // top-level Qt window's.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return 0;
    MSG msg {};
    msg.hwnd = static_cast<HWND>(window);
    msg.message = message;
    msg.wParam = WPARAM(wparam);
    msg.lParam = LPARAM(lparam);
    qintptr answer = 0;
    if (!dispatcher->filterNativeEvent("windows_generic_MSG", &msg, &answer))
        return 0;
    if (result)
        *result = intptr_t(answer);
    return 1;
}

void forceRedraw(ZentavoViewController *controller)
{
    if (!controller || !controller->view)
        return;
    QQuickView *view = controller->view.get();
    view->update();
}

void reloadSystemFonts(ZentavoEngine *engine)
{
    // Qt's Windows platform plug-in owns the font database and learns of changes from the
    // messages of its own windows.
    if (engine && engine->view)
        SendMessageW(reinterpret_cast<HWND>(engine->view->winId()), WM_FONTCHANGE, 0, 0);
}

void setNextFrameCallback(ZentavoEngine *engine, ZentavoFrameCallback callback, void *userData)
{
    if (!engine || !engine->view)
        return;
    QObject::disconnect(engine->nextFrame);
    if (!callback)
        return;
    // Swapped on the render thread with a threaded loop: the host is called on its own thread.
    engine->nextFrame = QObject::connect(
        engine->view, &QQuickWindow::frameSwapped, engine->view, [callback, userData] { callback(userData); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // Windows paints no child of a hidden window, and Qt draws only what has been painted: while
    // the host keeps its window hidden for the first frame, that frame cannot come. Once the
    // interface is loaded and ready to draw, the host is told so; the frame follows at once,
    // drawn while the window is being shown (on its first paint message).
    QTimer::singleShot(0, engine->view, [engine, callback, userData] {
        const HWND top = GetAncestor(reinterpret_cast<HWND>(engine->view->winId()), GA_ROOT);
        if (engine->view->isExposed() || !top || IsWindowVisible(top) || !engine->nextFrame)
            return;
        QObject::disconnect(engine->nextFrame);
        callback(userData);
    });
}

void setChannelHandler(ZentavoEngine *engine, const char *channel, ZentavoChannelHandler handler, void *userData)
{
    if (!engine || !channel)
        return;
    engine->messenger.setHandler(
        QString::fromUtf8(channel), handler ? embedding::hostChannelHandler(handler, userData) : MethodHandler());
}

ZentavoPluginRegistrar *pluginRegistrar(ZentavoEngine *engine, const char *name)
{
    if (!engine || !name)
        return nullptr;
    for (ZentavoPluginRegistrar &plugin : engine->plugins) {
        if (std::strcmp(plugin.name, name) == 0)
            return &plugin;
    }
    return nullptr;
}

// The four plug-ins are linked into this library; registering connects each to the engine.
// QtKeychain's credential-store back end, the mpv video item (it draws with the view's OpenGL
// context) and QDesktopServices (web pages through the shell) need nothing more than to be
// linked; the media libraries start loading, libmpv-2.dll and its codecs from data\, so that
// they are there when the first player wants them.
void registerLinkedPlugin(ZentavoPluginRegistrar *registrar)
{
    if (registrar)
        registrar->registered = true;
}

void registerMediaLibraries(ZentavoPluginRegistrar *registrar)
{
    if (!registrar)
        return;
    registrar->registered = true;
    LibMpv::preload();
}

ZentavoPluginRegistration pluginRegistration(const char *name)
{
    if (!name)
        return nullptr;
    if (std::strcmp(name, "media_player_libraries") == 0)
        return &registerMediaLibraries;
    for (const char *linked : {"secure_storage", "media_player_video", "url_launcher"}) {
        if (std::strcmp(name, linked) == 0)
            return &registerLinkedPlugin;
    }
    return nullptr;
}

uint32_t monitorDpi(void *monitor)
{
    UINT x = 0;
    UINT y = 0;
    if (!monitor || FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y)) || x == 0)
        return USER_DEFAULT_SCREEN_DPI;
    return x;
}

void resyncOutputStreams()
{
    // This library's C runtime streams, opened on the console the host has just created.
    FILE *stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

constexpr ZentavoEmbeddingApi kApi {
    ZENTAVO_EMBEDDING_VERSION,
    &createViewController,
    &destroyViewController,
    &engineOf,
    &nativeWindow,
    &handleTopLevelMessage,
    &forceRedraw,
    &reloadSystemFonts,
    &setNextFrameCallback,
    &setChannelHandler,
    &pluginRegistrar,
    &pluginRegistration,
    &monitorDpi,
    &resyncOutputStreams,
};

} // namespace

extern "C" Q_DECL_EXPORT const ZentavoEmbeddingApi *zentavo_embedding_api(uint32_t version)
{
    return version == ZENTAVO_EMBEDDING_VERSION ? &kApi : nullptr;
}
