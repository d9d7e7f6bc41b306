// A stand-in for the application library: speaks the engine embedding interface with a plain
// child window instead of a user interface, so that the host can be run and watched under wine.

#include "standin.h"

#include <shellscalingapi.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

// Carries nothing but the name asked for, which is how registerPlugin knows the plug-in it is
// called for.
struct ZentavoPluginRegistrar {
    std::string name;
};

// Held by value inside its view controller, so both begin and end together. Pointers handed out by
// engineOf and pluginRegistrar are good until destroyViewController deletes the controller.
struct ZentavoEngine {
    HWND view = nullptr;
    // Good for one frame: viewProcedure clears it before the call, and the host has to set it
    // again for another.
    ZentavoFrameCallback nextFrame = nullptr;
    void *nextFrameData = nullptr;
    struct Handler {
        ZentavoChannelHandler function;
        void *data;
    };
    // Keyed by channel name. The data pointer belongs to the host and is passed back to its
    // handler unchanged.
    std::map<std::string, Handler> channels;
    // A std::map leaves its elements in place while others are added, so a registrar's address
    // stays valid as more plug-ins are asked for.
    std::map<std::string, ZentavoPluginRegistrar> registrars;
};

struct ZentavoViewController {
    ZentavoEngine engine;
};

namespace {

// The delay before the first frame is "drawn", long enough for the host to finish creating.
constexpr UINT kFirstFrameDelayMs = 150;
constexpr UINT_PTR kFrameTimer = 1;

// The one live controller. The view's window procedure and zentavo_standin_invoke are given no
// controller and find it here; it is null before creation and after destruction.
ZentavoViewController *g_controller = nullptr;

// Empty when the variable is unset, empty or too long. On success the call returns the length
// without the terminating zero; for a value that does not fit it returns the size needed, which is
// above 1024.
std::wstring environment(const wchar_t *name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::string utf8(const wchar_t *text)
{
    if (!text)
        return "(null)";
    // With -1 as the input length the size counts the terminating zero: "data" gives 5, and the
    // string is made 4 long. A failed conversion gives 0 and an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(length > 0 ? length - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    return result;
}

// The file is opened and closed for each line, so a line can be read as soon as this returns, even
// if the process is ended later. Without a log path nothing is recorded.
void record(const std::string &line)
{
    const std::wstring path = environment(standin::kLogVariable);
    if (path.empty())
        return;
    if (FILE *file = _wfopen(path.c_str(), L"ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

// Where the view stands: its parent, whether it covers the parent's client area, whether it has
// the keyboard focus, and whether the top-level window is visible.
std::string viewState(HWND view)
{
    const HWND parent = GetParent(view);
    RECT client {}, frame {};
    GetClientRect(parent, &client);
    GetWindowRect(view, &frame);
    // GetWindowRect answers in screen coordinates and GetClientRect in the parent's own, starting
    // at 0, 0. Mapped as two points, the frame can be compared with the client area.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT *>(&frame), 2);
    // GetFocus answers for the calling thread only, so focus=1 does not mean that the window is in
    // the foreground.
    return "covers=" + flag(EqualRect(&client, &frame)) + " focus=" + flag(GetFocus() == view)
        + " visible=" + flag(IsWindowVisible(parent));
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_TIMER && wparam == kFrameTimer && g_controller) {
        // A window timer repeats until it is killed, and there must be one first frame only.
        KillTimer(window, kFrameTimer);
        ZentavoEngine &engine = g_controller->engine;
        record("first_frame " + viewState(window));
        if (const ZentavoFrameCallback callback = engine.nextFrame) {
            // Cleared before the call, so that a callback set from inside this one is kept for
            // later. The records on both sides of the call show what it changed, such as visible=0
            // becoming visible=1.
            engine.nextFrame = nullptr;
            callback(engine.nextFrameData);
            record("after_first_frame " + viewState(window));
        }
        return 0;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint also marks the area as painted; without it Windows would keep sending
        // WM_PAINT.
        HDC dc = BeginPaint(window, &paint);
        FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void registerPlugin(ZentavoPluginRegistrar *registrar)
{
    record("register " + registrar->name + " focus=" + flag(g_controller && GetFocus() == g_controller->engine.view));
}

const wchar_t *registerViewClass(HINSTANCE instance)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = viewProcedure;
    // The class belongs to this library's module; destroyViewController has to name the same
    // module to unregister it.
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = standin::kViewClass;
    RegisterClassW(&windowClass);
    return standin::kViewClass;
}

HINSTANCE thisModule()
{
    HMODULE module = nullptr;
    // Looks the module up by an address inside it, which gives this library and not the program
    // that loaded it. The reference count is left alone, so there is nothing to release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

ZentavoViewController *createViewController(void *parent, int width, int height, const ZentavoEngineProject *project)
{
    // Recorded before anything can fail, so a refused start still leaves its project, argument and
    // view lines.
    record("project assets=" + utf8(project->assets_path) + " icu=" + utf8(project->icu_data_path) + " library="
        + utf8(project->library_path) + " entry=" + project->entry_point + " render="
        + std::to_string(project->render_preference) + " thread=" + std::to_string(project->thread_policy));
    for (int i = 0; i < project->argument_count; ++i)
        record(std::string("argument ") + project->arguments[i]);
    const HWND parentWindow = static_cast<HWND>(parent);
    RECT client {};
    GetClientRect(parentWindow, &client);
    record("view width=" + std::to_string(width) + " height=" + std::to_string(height) + " client="
        + flag(width == client.right && height == client.bottom) + " visible=" + flag(IsWindowVisible(parentWindow)));
    // A second view is refused while one lives, because g_controller can hold just one.
    if (environment(standin::kFailVariable) == L"view" || g_controller)
        return nullptr;

    const HINSTANCE module = thisModule();
    // Although created visible, the child does not show while its parent is hidden.
    HWND view = CreateWindowExW(0, registerViewClass(module), L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
        parentWindow, nullptr, module, nullptr);
    if (!view)
        return nullptr;
    g_controller = new ZentavoViewController;
    g_controller->engine.view = view;
    // The timer message comes through the thread's message loop, so there is no first frame until
    // the host pumps messages.
    SetTimer(view, kFrameTimer, kFirstFrameDelayMs, nullptr);
    return g_controller;
}

void destroyViewController(ZentavoViewController *controller)
{
    record("destroy");
    // The window goes first: a class cannot be unregistered while a window of it exists, and
    // viewProcedure still reads the controller through g_controller.
    DestroyWindow(controller->engine.view);
    UnregisterClassW(standin::kViewClass, thisModule());
    delete controller;
    g_controller = nullptr;
}

ZentavoEngine *engineOf(ZentavoViewController *controller)
{
    return &controller->engine;
}

void *nativeWindow(ZentavoViewController *controller)
{
    return controller->engine.view;
}

int handleTopLevelMessage(ZentavoViewController *, void *, uint32_t message, uintptr_t, intptr_t, intptr_t *result)
{
    // 0 tells the host to handle the message itself, and the result is then left untouched.
    if (message != standin::kConsumedMessage)
        return 0;
    *result = standin::kConsumedResult;
    return 1;
}

void forceRedraw(ZentavoViewController *controller)
{
    record("force_redraw");
    // This only queues a repaint. The first frame still comes from the timer.
    InvalidateRect(controller->engine.view, nullptr, FALSE);
}

void reloadSystemFonts(ZentavoEngine *)
{
    record("reload_system_fonts");
}

void setNextFrameCallback(ZentavoEngine *engine, ZentavoFrameCallback callback, void *data)
{
    // A null callback drops the pending one and leaves no line in the record.
    if (callback)
        record("next_frame_callback");
    engine->nextFrame = callback;
    engine->nextFrameData = data;
}

void setChannelHandler(ZentavoEngine *engine, const char *channel, ZentavoChannelHandler handler, void *data)
{
    // A null handler removes the channel; installing one under a name already present replaces the
    // old entry.
    if (handler) {
        engine->channels[channel] = {handler, data};
        record(std::string("channel_installed ") + channel + " " + viewState(engine->view));
    } else {
        engine->channels.erase(channel);
        record(std::string("channel_removed ") + channel);
    }
}

ZentavoPluginRegistrar *pluginRegistrar(ZentavoEngine *engine, const char *name)
{
    record(std::string("registrar ") + name);
    // The name is widened byte by byte, which is right for ASCII names. The request is already
    // recorded when the plug-in turns out to be the missing one.
    if (environment(standin::kFailVariable) == std::wstring(name, name + std::char_traits<char>::length(name)))
        return nullptr;
    ZentavoPluginRegistrar &registrar = engine->registrars[name];
    registrar.name = name;
    return &registrar;
}

ZentavoPluginRegistration pluginRegistration(const char *)
{
    // The same function serves any name. A missing plug-in shows through pluginRegistrar alone.
    return &registerPlugin;
}

uint32_t monitorDpi(void *monitor)
{
    UINT x = 0, y = 0;
    // The fallback of 96 is the Windows value for a scale of 100 %.
    if (FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y)))
        return 96;
    return x;
}

void resyncOutputStreams()
{
    record("resync_output_streams");
}

// Filled by position, so the order has to match the members of ZentavoEmbeddingApi.
constexpr ZentavoEmbeddingApi kApi {
    ZENTAVO_EMBEDDING_VERSION,
    createViewController,
    destroyViewController,
    engineOf,
    nativeWindow,
    handleTopLevelMessage,
    forceRedraw,
    reloadSystemFonts,
    setNextFrameCallback,
    setChannelHandler,
    pluginRegistrar,
    pluginRegistration,
    monitorDpi,
    resyncOutputStreams,
};

// The last reply, kept for the caller of zentavo_standin_invoke.
struct StoredReply {
    // Its text pointers are set by storeReply to the strings below, so the two belong together.
    ZentavoMethodReply reply {};
    std::string value, code, message;
};
StoredReply g_reply;

// Runs while the host's handler replies. The texts are copied and the pointers moved to the
// copies, so the stored reply does not depend on how long the handler keeps its own. A null code
// or message becomes an empty text.
void storeReply(void *, const ZentavoMethodReply *reply)
{
    g_reply = {};
    g_reply.reply = *reply;
    if (reply->value.type == ZENTAVO_VALUE_STRING) {
        g_reply.value = reply->value.string;
        g_reply.reply.value.string = g_reply.value.c_str();
    }
    g_reply.code = reply->error_code ? reply->error_code : "";
    g_reply.message = reply->error_message ? reply->error_message : "";
    g_reply.reply.error_code = g_reply.code.c_str();
    g_reply.reply.error_message = g_reply.message.c_str();
}

} // namespace

extern "C" __declspec(dllexport) const ZentavoEmbeddingApi *zentavo_embedding_api(uint32_t version)
{
    // A host built for another interface version gets null instead of a table it would misread.
    return version == ZENTAVO_EMBEDDING_VERSION ? &kApi : nullptr;
}

extern "C" __declspec(dllexport) const ZentavoMethodReply *zentavo_standin_invoke(
    const char *channel, const char *method, const ZentavoValue *argument)
{
    if (!g_controller)
        return nullptr;
    const auto handler = g_controller->engine.channels.find(channel);
    if (handler == g_controller->engine.channels.end())
        return nullptr;
    g_reply = {};
    g_reply.reply.kind = ZentavoReplyKind(-1); // a handler that never replies shows as such
    // The handler runs on the caller's thread, and a reply given before it returns is already in
    // g_reply.
    handler->second.function(handler->second.data, method, argument, &storeReply, nullptr);
    return &g_reply.reply;
}
