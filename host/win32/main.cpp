// Process entry of the Windows host: prepares the process, opens the window with the engine
// inside and runs the message loop until the window is closed.

#include "enginewindow.h"
#include "processentry.h"

#include <windows.h>

#include <cstdio>
#include <objbase.h>

namespace {

// The engine library's paths are relative to the executable's folder, not to wherever the
// program was started from.
std::wstring besideExecutable(const std::wstring &relative)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return relative;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + relative;
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    const bool newConsole = attachConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project(commandLineArguments());
    std::wstring error;
    const std::unique_ptr<EngineLibrary> library
        = EngineLibrary::load(besideExecutable(project.libraryPath()), error);
    if (!library) {
        std::fprintf(stderr, "Failed to load the engine library: %s\n", utf8FromUtf16(error).c_str());
        return EXIT_FAILURE;
    }
    if (newConsole)
        library->api().resync_output_streams();

    EngineWindow window(*library, std::move(project));
    if (!window.create(L"Zentavo", {10, 10}, {1280, 720}))
        return EXIT_FAILURE;
    window.setQuitOnClose(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    return EXIT_SUCCESS;
}
