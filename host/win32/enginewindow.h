#pragma once

#include "devicechannel.h"
#include "enginelibrary.h"
#include "win32window.h"
#include "windowchannel.h"

#include <memory>

// The main window: hosts the engine's view, registers the native plug-ins, answers the two
// native request channels and shows itself once the interface has drawn its first frame.
class EngineWindow : public Win32Window {
public:
    EngineWindow(const EngineLibrary &library, EngineProject project);
    ~EngineWindow() override;

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreate() override;
    void onDestroy() override;

private:
    const EngineLibrary &m_library;
    EngineProject m_project;
    std::unique_ptr<ViewController> m_viewController;
    std::unique_ptr<WindowChannel> m_windowChannel;
    std::unique_ptr<DeviceChannel> m_deviceChannel;
};
