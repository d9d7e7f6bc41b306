/*
 * Brings the engine up in stages: EngineLibrary loads the module and obtains its function table,
 * EngineProject lends the start parameters as C pointers, and ViewController uses both to create
 * the engine with its view. Later calls to the engine go through that table, to which
 * ViewController keeps only a reference. The library must therefore be released last. Load and
 * creation failures come back as null, a missing plug-in as its name.
 */
#include "enginelibrary.h"

namespace {

// The native plug-ins the application library needs, in the order they register: the secure
// store, the media player's native libraries, its video output, the URL launcher.
constexpr const char *kPlugins[] = {
    "secure_storage",
    "media_player_libraries",
    "media_player_video",
    "url_launcher",
};

std::wstring systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into the pointer,
    // hence the cast of &text. IGNORE_INSERTS is needed because no insert arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // Without a system text the number stands in, such as "error 126". text is then still null,
    // which LocalFree accepts.
    std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    return message;
}

} // namespace

std::unique_ptr<EngineLibrary> EngineLibrary::load(const std::wstring &path, std::wstring &error)
{
    // The library's own dependencies are found beside it, not beside the executable.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = systemMessage(GetLastError());
        return nullptr;
    }
    const auto entry = reinterpret_cast<ZentavoEmbeddingEntry>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, ZENTAVO_EMBEDDING_ENTRY_NAME)));
    // The library gets the version this host was built for and may answer null. That case and a
    // missing export end the same way, with the module unloaded again.
    const ZentavoEmbeddingApi *api = entry ? entry(ZENTAVO_EMBEDDING_VERSION) : nullptr;
    if (!api) {
        FreeLibrary(module);
        error = L"it does not offer the engine embedding interface";
        return nullptr;
    }
    return std::unique_ptr<EngineLibrary>(new EngineLibrary(module, api));
}

EngineLibrary::~EngineLibrary()
{
    FreeLibrary(m_module);
}

// The answer owns nothing: its strings point into this project and its argument array into
// argumentStorage. Both must stay alive and unchanged while it is used.
ZentavoEngineProject EngineProject::raw(std::vector<const char *> &argumentStorage) const
{
    argumentStorage.clear();
    for (const std::string &argument : m_arguments)
        argumentStorage.push_back(argument.c_str());
    ZentavoEngineProject project {};
    project.assets_path = m_assetsPath.c_str();
    project.icu_data_path = m_icuDataPath.c_str();
    project.library_path = m_libraryPath.c_str();
    project.entry_point = "";
    project.argument_count = static_cast<int>(argumentStorage.size());
    // Taken only after the last push_back, since a growing vector moves its array.
    project.arguments = argumentStorage.data();
    return project;
}

std::unique_ptr<ViewController> ViewController::create(
    const EngineLibrary &library, HWND parent, int width, int height, const EngineProject &project)
{
    // These pointers are good only until this function returns.
    std::vector<const char *> arguments;
    const ZentavoEngineProject raw = project.raw(arguments);
    ZentavoViewController *controller = library.api().create_view_controller(parent, width, height, &raw);
    if (!controller)
        return nullptr;
    return std::unique_ptr<ViewController>(new ViewController(library.api(), controller));
}

ViewController::~ViewController()
{
    // The callback carries this object's address, so it is withdrawn before the object goes.
    // engine() also needs the controller, which the next line destroys.
    m_api.set_next_frame_callback(engine(), nullptr, nullptr);
    m_api.destroy_view_controller(m_controller);
}

bool ViewController::handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT &result)
{
    intptr_t answer = 0;
    if (!m_api.handle_top_level_message(m_controller, window, message, wparam, lparam, &answer))
        return false;
    // Written only when the engine consumed the message; otherwise result keeps the caller's
    // value.
    result = static_cast<LRESULT>(answer);
    return true;
}

void ViewController::onNextFrame(std::function<void()> callback)
{
    // Stored before the engine is told, so the callback is in place whenever the frame comes. A
    // second call replaces a callback that has not run yet.
    m_nextFrame = std::move(callback);
    m_api.set_next_frame_callback(
        engine(),
        [](void *self) {
            // Moved out first: the callback may ask for the next frame again.
            const std::function<void()> callback = std::move(static_cast<ViewController *>(self)->m_nextFrame);
            if (callback)
                callback();
        },
        this);
}

std::string ViewController::registerPlugins()
{
    for (const char *name : kPlugins) {
        const ZentavoPluginRegistration registration = m_api.plugin_registration(name);
        ZentavoPluginRegistrar *registrar = m_api.plugin_registrar(engine(), name);
        // Plug-ins earlier in the list stay registered when a later one is missing.
        if (!registration || !registrar)
            return name;
        registration(registrar);
    }
    return {};
}
