/*
 * Reads the user's app mode from the registry and passes it to the window manager as a title bar
 * attribute.
 */
#include "theme.h"

#include <dwmapi.h>

namespace {

constexpr const wchar_t *kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t *kAppsUseLightTheme = L"AppsUseLightTheme";
// Older SDK headers lack the name; the number is what the system reads.
constexpr DWORD kUseImmersiveDarkMode = 20;

} // namespace

std::optional<bool> darkTitleBarWanted()
{
    DWORD light = 0;
    DWORD size = sizeof(light);
    // A missing value and one that is not a DWORD both fail here.
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme, RRF_RT_REG_DWORD, nullptr, &light, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    // The setting asks about light, the answer about dark: 0 gives true, 1 gives false.
    return light == 0;
}

void applyTitleBarTheme(HWND window)
{
    const std::optional<bool> dark = darkTitleBarWanted();
    if (!dark)
        return;
    const BOOL enable = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &enable, sizeof(enable));
}
