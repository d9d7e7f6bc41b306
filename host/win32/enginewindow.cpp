/*
 * Joins the plain window to the engine: onCreate builds the view, registers the plug-ins, embeds
 * the view as child content and then opens the channels. messageHandler offers messages to the
 * engine before the base class sees them. onDestroy takes the parts down in an order that keeps
 * the engine alive for as long as the channels need it.
 */
#include "enginewindow.h"

#include <cstdio>

// The lambda captures the parameter, because the base class is constructed before m_library. The
// library must outlive this window.
EngineWindow::EngineWindow(const EngineLibrary &library, EngineProject project)
    : Win32Window([&library](HMONITOR monitor) -> UINT { return library.api().monitor_dpi(monitor); })
    , m_library(library)
    , m_project(std::move(project))
{
}

EngineWindow::~EngineWindow()
{
    // Here, not in the base destructor, so that this class's onDestroy still runs.
    destroy();
}

bool EngineWindow::onCreate()
{
    if (!Win32Window::onCreate())
        return false;

    // The view fills the client area, which is smaller than the window by its frame and title bar.
    const RECT frame = clientArea();
    m_viewController = ViewController::create(
        m_library, handle(), frame.right - frame.left, frame.bottom - frame.top, m_project);
    if (!m_viewController) {
        std::fputs("Failed to create view controller.\n", stderr);
        return false;
    }
    // Returning false makes create() fail; the parts built so far are released by onDestroy.
    if (const std::string missing = m_viewController->registerPlugins(); !missing.empty()) {
        std::fprintf(stderr, "The engine library has no %s plug-in.\n", missing.c_str());
        return false;
    }
    setChildContent(m_viewController->nativeWindow());

    ZentavoEngine *engine = m_viewController->engine();
    m_windowChannel = std::make_unique<WindowChannel>(m_viewController->api(), engine, *this);
    m_deviceChannel = std::make_unique<DeviceChannel>(m_viewController->api(), engine);

    // Shown only once the interface has a frame to show, never as an empty window.
    m_viewController->onNextFrame([window = handle()] { ShowWindow(window, SW_SHOWNORMAL); });
    // A frame even before the interface asks for one.
    m_viewController->forceRedraw();
    return true;
}

void EngineWindow::onDestroy()
{
    // The channels remove their handlers from the engine as they go, so they must go before the
    // view controller. This can run more than once for one window; resetting an empty pointer does
    // nothing.
    m_windowChannel.reset();
    m_deviceChannel.reset();
    m_viewController.reset();
    Win32Window::onDestroy();
}

LRESULT EngineWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Messages already arrive while the window is being created, before onCreate has made the view
    // controller, and again after onDestroy has dropped it.
    if (m_viewController) {
        LRESULT result = 0;
        if (m_viewController->handleTopLevelMessage(window, message, wparam, lparam, result))
            return result;
    }
    if (message == WM_FONTCHANGE && m_viewController)
        m_viewController->reloadSystemFonts();
    return Win32Window::messageHandler(window, message, wparam, lparam);
}
