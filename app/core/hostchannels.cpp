/*
 * Forwards method calls to the host's messenger, held in one pointer for the whole process, and
 * answers nothing when none is set. The fullscreen request is built on this and logs only an error
 * reply.
 */
#include "hostchannels.h"

#include "apperror.h"
#include "debuglog.h"

using namespace Qt::StringLiterals;

namespace hostchannels {

namespace {
// Borrowed: it must outlive the calls made through invoke().
MethodMessenger *g_messenger = nullptr;
} // namespace

void setMessenger(MethodMessenger *messenger)
{
    g_messenger = messenger;
}

std::optional<MethodResult> invoke(const QString &channel, const QString &method, const QVariant &argument)
{
    if (!g_messenger)
        return std::nullopt;
    return g_messenger->invoke(channel, method, argument);
}

} // namespace hostchannels

namespace zentavo {

QCoro::Task<> _setWindowFullScreen(bool fullScreen)
{
    const std::optional<MethodResult> reply
        = hostchannels::invoke(u"com.zentavo.app/window"_s, u"setFullScreen"_s, fullScreen);
    // No handler, or a host without the method: carry on silently.
    if (!reply || reply->kind != MethodResult::Kind::error)
        co_return;
    alwaysLog(u"Window fullscreen failed: "_s + reply->code + u": "_s + reply->message);
}

} // namespace zentavo
