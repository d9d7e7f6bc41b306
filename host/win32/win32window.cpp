/*
 * Wraps one native top-level window in a C++ object. create() passes the object's address through
 * CreateWindowExW, windowProcedure stores it in the window, and later messages reach the virtual
 * messageHandler through it. Destruction can start from either side, with destroy() or with
 * WM_DESTROY, and both paths meet in destroy(). The window class is shared by the process and
 * counted by objects, not by native windows.
 */
#include "win32window.h"

#include "resource.h"
#include "theme.h"

namespace {

// Window objects alive in this process; the class goes when the last one does.
int g_liveWindows = 0;
bool g_classRegistered = false;

constexpr double kDefaultDpi = 96.0;

// Rounds toward zero: 10 at a scale of 1.25 gives 12.
int scaled(int logical, double scale)
{
    return static_cast<int>(logical * scale);
}

const wchar_t *windowClass(WNDPROC procedure)
{
    // Only the first call registers, so a procedure passed later is ignored until the class has
    // been unregistered.
    if (!g_classRegistered) {
        WNDCLASSW windowClass {};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = Win32Window::kClassName;
        RegisterClassW(&windowClass);
        g_classRegistered = true;
    }
    return Win32Window::kClassName;
}

void unregisterWindowClass()
{
    UnregisterClassW(Win32Window::kClassName, nullptr);
    g_classRegistered = false;
}

// Lets the title bar and frame scale with the monitor where the system offers it.
void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScaling = BOOL(WINAPI *)(HWND);
    const auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window(MonitorDpi monitorDpi) : m_monitorDpi(std::move(monitorDpi))
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    // Counted down first, so that destroy() sees zero for the last object and unregisters the
    // class.
    --g_liveWindows;
    destroy();
}

bool Win32Window::create(const std::wstring &title, Point origin, Size size)
{
    // Lets an object be created again. The class survives this call, because the object itself
    // still counts as live.
    destroy();
    const wchar_t *className = windowClass(&Win32Window::windowProcedure);

    const POINT target {origin.x, origin.y};
    const HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    // At 144 DPI the scale is 1.5, so a logical 1280 by 720 window is created as 1920 by 1080.
    const double scale = m_monitorDpi(monitor) / kDefaultDpi;

    HWND window = CreateWindowExW(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, scale),
        scaled(origin.y, scale), scaled(size.width, scale), scaled(size.height, scale), nullptr, nullptr,
        GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    applyTitleBarTheme(window);
    // The window is still hidden here, as its style does not include WS_VISIBLE. If onCreate
    // fails, the native window remains until destroy() or the destructor.
    return onCreate();
}

bool Win32Window::show()
{
    // ShowWindow tells whether the window was visible before, so false on a first show is not a
    // failure.
    return ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::destroy()
{
    onDestroy();
    if (m_window) {
        // Sends WM_DESTROY before it returns, which enters destroy() again through messageHandler.
        // The handler clears m_window first, so the inner call does not destroy the window twice.
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (g_liveWindows == 0)
        unregisterWindowClass();
}

void Win32Window::setChildContent(HWND content)
{
    m_childContent = content;
    // The parent is set before the move, because a child's position counts from its parent's
    // client area.
    SetParent(content, m_window);
    const RECT frame = clientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(m_childContent);
}

RECT Win32Window::clientArea() const
{
    RECT frame {};
    GetClientRect(m_window, &frame);
    return frame;
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The first message that carries the object's address. Anything earlier finds no stored
    // pointer and gets default handling, as does this message itself, since creation continues
    // only if it is answered with TRUE.
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        // Set before CreateWindowExW returns, because handlers that run during creation, such as
        // WM_SIZE, already use m_window.
        self->m_window = window;
    } else if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->messageHandler(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // The system is already destroying the window, so destroy() must only clean up.
        m_window = nullptr;
        destroy();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;

    case WM_DPICHANGED: {
        // The system suggests a rectangle for the new DPI. Applying it leads to WM_SIZE when the
        // size changes, and that resizes the child content.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }

    case WM_SIZE: {
        const RECT frame = clientArea();
        if (m_childContent)
            MoveWindow(m_childContent, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
        return 0;
    }

    case WM_ACTIVATE:
        // Keyboard input belongs to the embedded content, so focus is passed on when the window's
        // activation changes.
        if (m_childContent)
            SetFocus(m_childContent);
        return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
