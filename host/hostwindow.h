#pragma once

#include "core/hostinterface.h"
#include "devicechannel.h"
#include "windowchannel.h"

#include <QLibrary>
#include <QQuickView>

// The one top-level window of the player. It starts hidden and shows itself once the
// interface has drawn its first frame, so the user never sees an empty window.
class HostWindow : public QQuickView {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin {10, 10};
    static constexpr QSize kSize {1280, 720};
    // When set, the moment of the first swapped frame goes to stderr as "first frame swapped
    // at <CLOCK_MONOTONIC ns>": bench/launch.sh measures the launch with it.
    static constexpr const char *kFirstFrameStampVariable = "ZENTAVO_STAMP_FIRST_FRAME";

    HostWindow();
    ~HostWindow() override;

    [[nodiscard]] MethodMessenger &messenger() { return m_messenger; }

    // Loads the application library from data/app.so beside the executable and runs its
    // entry. Writes the reason to stderr and answers false when it cannot.
    bool start(const QString &libraryPath, const QStringList &arguments);

private:
    void showAfterFirstFrame();
    void stampFirstFrame();

    QLibrary m_library;
    MethodMessenger m_messenger;
    WindowChannel m_windowChannel {this};
    DeviceChannel m_deviceChannel;
};
