#pragma once

#include "core/engineembedding.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The application library that carries the user-interface engine, loaded at run time. It
// must outlive every view controller made from it.
class EngineLibrary {
public:
    // Loads the library at path, or answers null with the reason in error.
    static std::unique_ptr<EngineLibrary> load(const std::wstring &path, std::wstring &error);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary &) = delete;
    EngineLibrary &operator=(const EngineLibrary &) = delete;

    [[nodiscard]] const ZentavoEmbeddingApi &api() const { return *m_api; }

private:
    EngineLibrary(HMODULE module, const ZentavoEmbeddingApi *api) : m_module(module), m_api(api) { }

    HMODULE m_module;
    const ZentavoEmbeddingApi *m_api;
};

// The start parameters of the engine, owned as C++ strings; raw() lends them as C.
class EngineProject {
public:
    explicit EngineProject(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) { }

    [[nodiscard]] const std::wstring &libraryPath() const { return m_libraryPath; }
    [[nodiscard]] const std::vector<std::string> &arguments() const { return m_arguments; }

    // The project as the engine takes it; argumentStorage keeps the argument pointers and must
    // live as long as the answer is used.
    [[nodiscard]] ZentavoEngineProject raw(std::vector<const char *> &argumentStorage) const;

private:
    std::wstring m_assetsPath = L"data\\assets";
    std::wstring m_icuDataPath = L"data\\icudtl.dat";
    std::wstring m_libraryPath = L"data\\app.so";
    std::vector<std::string> m_arguments;
};

// The engine and its view. Destroying it shuts both down.
class ViewController {
public:
    // Null when the engine or its view cannot come up.
    static std::unique_ptr<ViewController> create(
        const EngineLibrary &library, HWND parent, int width, int height, const EngineProject &project);
    ~ViewController();
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    [[nodiscard]] const ZentavoEmbeddingApi &api() const { return m_api; }
    [[nodiscard]] ZentavoEngine *engine() const { return m_api.engine(m_controller); }
    [[nodiscard]] HWND nativeWindow() const { return static_cast<HWND>(m_api.native_window(m_controller)); }

    // The engine's answer when it consumes the message.
    bool handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT &result);
    void forceRedraw() { m_api.force_redraw(m_controller); }
    void reloadSystemFonts() { m_api.reload_system_fonts(engine()); }
    void onNextFrame(std::function<void()> callback);

    // Hands every native plug-in the registrar the engine gives out for its name. Answers the
    // name of the first plug-in the library lacks, or nothing when all are registered.
    [[nodiscard]] std::string registerPlugins();

private:
    ViewController(const ZentavoEmbeddingApi &api, ZentavoViewController *controller)
        : m_api(api), m_controller(controller)
    { }

    const ZentavoEmbeddingApi &m_api;
    ZentavoViewController *m_controller;
    std::function<void()> m_nextFrame;
};
