/*
 * Helpers for process start: one gives the standard streams a console, the others turn the
 * system's UTF-16 command line into UTF-8.
 */
#include "processentry.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <shellapi.h>

namespace {

// The longest command line the system passes.
constexpr size_t kMaxArgumentLength = 32767;

} // namespace

bool attachConsole()
{
    // Tried from left to right: a parent console ends the search, and a new one is allocated only
    // under a debugger.
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent() || !AllocConsole())
        return false;
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    return true;
}

std::string utf8FromUtf16(std::wstring_view text)
{
    if (text.empty())
        return {};
    // The first call only measures, the second fills. The length is passed explicitly, so the view
    // needs no terminator and none is counted.
    const int length = WideCharToMultiByte(
        CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), utf8.data(),
        length, nullptr, nullptr);
    return utf8;
}

std::vector<std::string> commandLineArguments()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return {};
    std::vector<std::string> utf8;
    // Starts at 1 to skip the program path. An argument that cannot be converted stays as an empty
    // string, so later ones keep their positions.
    for (int i = 1; i < count; ++i)
        utf8.push_back(utf8FromUtf16(std::wstring_view(arguments[i], wcsnlen(arguments[i], kMaxArgumentLength))));
    LocalFree(arguments);
    return utf8;
}
