#pragma once

#include "methodchannel.h"

#include <windows.h>

class Win32Window;

// "com.zentavo.app/window": switches the main window between its normal frame and a borderless
// window over its whole monitor, and back to exactly the style and placement it had (a
// maximised window comes back maximised). The window has its new shape when the reply goes.
class WindowChannel {
public:
    static constexpr const char *kName = "com.zentavo.app/window";

    // Installs the channel on the engine's messenger until destroyed.
    WindowChannel(const ZentavoEmbeddingApi &api, ZentavoEngine *engine, const Win32Window &window);

private:
    MethodReply handle(const std::string &method, const ZentavoValue &argument);
    void enter(HWND window);
    void leave(HWND window);

    const Win32Window &m_window;
    bool m_fullScreen = false;
    LONG m_savedStyle = 0;
    WINDOWPLACEMENT m_savedPlacement {sizeof(WINDOWPLACEMENT), 0, 0, {}, {}, {}};
    MethodChannel m_channel;
};
