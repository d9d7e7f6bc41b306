#include "windowchannel.h"

#include "win32window.h"

WindowChannel::WindowChannel(const ZentavoEmbeddingApi &api, ZentavoEngine *engine, const Win32Window &window)
    : m_window(window)
    , m_channel(api, engine, kName,
          [this](const std::string &method, const ZentavoValue &argument) { return handle(method, argument); })
{
}

MethodReply WindowChannel::handle(const std::string &method, const ZentavoValue &argument)
{
    if (method != "setFullScreen")
        return MethodReply::notImplemented();
    if (argument.type != ZENTAVO_VALUE_BOOL)
        return MethodReply::error("bad-args", "Expected a bool.");
    const bool fullScreen = argument.boolean != 0;
    const HWND window = m_window.handle();
    if (window && fullScreen != m_fullScreen) {
        if (fullScreen)
            enter(window);
        else
            leave(window);
    }
    return MethodReply::success();
}

void WindowChannel::enter(HWND window)
{
    // Without a placement or a monitor to cover, the window stays as it is and a later request
    // may try again.
    if (!GetWindowPlacement(window, &m_savedPlacement))
        return;
    MONITORINFO monitor {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    m_savedStyle = GetWindowLongW(window, GWL_STYLE);
    SetWindowLongW(window, GWL_STYLE, m_savedStyle & ~static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    // The whole monitor, the taskbar's area included.
    const RECT &area = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
        SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    m_fullScreen = true;
}

void WindowChannel::leave(HWND window)
{
    // A window that was maximised kept that state while it covered the monitor, and the system
    // does not lay out a window that is maximised already: it would stay over the taskbar. So
    // the saved placement, not the saved style, brings the maximised state back, with its frame.
    SetWindowLongW(window, GWL_STYLE, m_savedStyle & ~static_cast<LONG>(WS_MAXIMIZE));
    SetWindowPlacement(window, &m_savedPlacement);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
        SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    m_fullScreen = false;
}
