#include "hostwindow.h"

#include <QGuiApplication>

#include <time.h>

#include <cstdio>

HostWindow::HostWindow()
{
    setTitle(QStringLiteral("Zentavo"));
    setColor(QColor(0x07, 0x09, 0x0F));
    setGeometry(QRect(kOrigin, kSize));
    m_messenger.setHandler(QLatin1String(WindowChannel::kName),
        [this](const QString &method, const QVariant &argument) { return m_windowChannel.handle(method, argument); });
    m_messenger.setHandler(QLatin1String(DeviceChannel::kName),
        [this](const QString &method, const QVariant &argument) { return m_deviceChannel.handle(method, argument); });
}

HostWindow::~HostWindow()
{
    // The channels go before the interface that may still call them.
    m_messenger.setHandler(QLatin1String(WindowChannel::kName), nullptr);
    m_messenger.setHandler(QLatin1String(DeviceChannel::kName), nullptr);
}

bool HostWindow::start(const QString &libraryPath, const QStringList &arguments)
{
    m_library.setFileName(libraryPath);
    if (!m_library.load()) {
        std::fprintf(stderr, "Failed to load %s: %s\n", qPrintable(libraryPath), qPrintable(m_library.errorString()));
        return false;
    }
    auto entry = reinterpret_cast<ZentavoAppEntry>(m_library.resolve(kZentavoAppEntryName));
    if (!entry) {
        std::fprintf(stderr, "Failed to create view controller.\n");
        return false;
    }
    const ZentavoHostContext context {this, arguments, &m_messenger};
    if (!entry(&context)) {
        std::fprintf(stderr, "Failed to create view controller.\n");
        return false;
    }
    showAfterFirstFrame();
    return true;
}

void HostWindow::showAfterFirstFrame()
{
    // Qt Quick only renders a window that is exposed, so the window is mapped fully
    // transparent and made opaque once its first frame has been swapped.
    setOpacity(0.0);
    if (qEnvironmentVariableIsSet(kFirstFrameStampVariable))
        stampFirstFrame();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        this, &QQuickWindow::frameSwapped, this,
        [this, connection] {
            disconnect(*connection);
            setOpacity(1.0);
            requestActivate();
        },
        Qt::QueuedConnection);
    showNormal();
}

void HostWindow::stampFirstFrame()
{
    // On the render thread, at the swap itself: the event loop would add its own delay.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        this, &QQuickWindow::frameSwapped, this,
        [connection] {
            QObject::disconnect(*connection);
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "first frame swapped at %lld ns\n",
                static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
            std::fflush(stderr);
        },
        Qt::DirectConnection);
}
