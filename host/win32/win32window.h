#pragma once

#include <windows.h>

#include <functional>
#include <string>

// A top-level window bound to this object: its class, DPI-scaled creation, the title bar that
// follows the user's light or dark app mode, and a child that always covers the client area.
// Subclasses host content by overriding the message handler, onCreate and onDestroy.
class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };
    // The DPI of a monitor, 96 meaning 100 %.
    using MonitorDpi = std::function<UINT(HMONITOR monitor)>;

    explicit Win32Window(MonitorDpi monitorDpi);
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the native window, hidden, with origin and size given in logical pixels and
    // scaled for the monitor nearest to the origin. Answers false when the window or its
    // content cannot be created.
    bool create(const std::wstring &title, Point origin, Size size);
    // Answers whether the window was visible before.
    bool show();
    void destroy();

    void setChildContent(HWND content);
    void setQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }

    [[nodiscard]] HWND handle() const { return m_window; }
    [[nodiscard]] RECT clientArea() const;

    // The fixed name of this program's window class.
    static constexpr const wchar_t *kClassName = L"ZentavoWindow";

protected:
    virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onCreate() { return true; }
    virtual void onDestroy() { }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    MonitorDpi m_monitorDpi;
    bool m_quitOnClose = false;
    HWND m_window = nullptr;
    HWND m_childContent = nullptr;
};
