#pragma once

#include <windows.h>

#include <optional>

// The title bar follows the user's app mode ("AppsUseLightTheme"): dark when the user chose dark
// apps. Nothing when the setting cannot be read, which leaves the system's default look.
[[nodiscard]] std::optional<bool> darkTitleBarWanted();

// Applies that choice to a window's title bar; changes nothing when there is no choice.
void applyTitleBarTheme(HWND window);
