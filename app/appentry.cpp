// The application library's one exported entry, run once by the host.

#include "channels/libmpv.h"
#include "channels/mediaplayer.h"
#include "core/applifecycle.h"
#include "core/hostchannels.h"
#include "core/hostinterface.h"
#include "core/imagecache.h"
#include "core/networkimageprovider.h"
#include "core/nextframe.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

namespace {

const QUrl kRootUrl(QStringLiteral("qrc:/Zentavo/Core/qml/ZentavoApp.qml"));
const QUrl kHomeRouteUrl(QStringLiteral("qrc:/Zentavo/Device/qml/StartupGateView.qml"));

bool startInterface(const ZentavoHostContext &context)
{
    // 1. The toolkit binding: style, locale and the number format libmpv insists on.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // 2. The media player's number format, once, before any player exists.
    MediaPlayer::initialize();

    // 3. Decoded logos and posters share one 64 MiB budget.
    ImageCache::instance().setMaxBytes(ImageCache::kDefaultMaxBytes);

    QQuickView *view = context.view;
    QQmlEngine *engine = view->engine();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->addImageProvider(QLatin1String(NetworkImageProvider::kId), new NetworkImageProvider);
    AppLifecycle::instance()->attach(view);
    hostchannels::setMessenger(context.messenger);

    // 4. The root, with its home route.
    auto *homeRoute = new QQmlComponent(engine, kHomeRouteUrl, view);
    if (homeRoute->isError()) {
        qWarning().noquote() << homeRoute->errorString();
        return false;
    }
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{QStringLiteral("homeRoute"), QVariant::fromValue(homeRoute)}});
    view->setSource(kRootUrl);
    if (view->status() != QQuickView::Ready || !view->rootObject())
        return false;

    // 5. libmpv, with its many libraries, loads in the background once the first frame is up.
    zentavo::afterNextFrame(view->contentItem(), view, [] { LibMpv::preload(); });
    return true;
}

} // namespace

extern "C" Q_DECL_EXPORT bool zentavo_app_main(const ZentavoHostContext *context)
{
    return context && context->view && startInterface(*context);
}
