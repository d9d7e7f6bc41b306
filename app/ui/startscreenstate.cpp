#include "startscreenstate.h"

#include "core/apperror.h"
#include "playlist/playlistcache.h"
#include "playlist/playlistdownload.h"

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

void StartScreenState::open(const QString &playlist)
{
    load(playlist.trimmed());
}

QCoro::Task<> StartScreenState::load(QString playlist)
{
    const int generation = ++m_generation;
    QPointer self(this);
    if (playlist.isEmpty()) {
        setState(false, u"Enter a playlist URL or the path of a playlist file."_s);
        co_return;
    }
    const QUrl url = QUrl::fromUserInput(playlist, QString(), QUrl::AssumeLocalFile);
    QString status;
    try {
        if (url.isLocalFile()) {
            setState(true, u"Loading playlist..."_s);
            const std::optional<M3UChannelList> channels
                = co_await zentavo::_parsePlaylistInBackground(url.toLocalFile(), url.toString());
            status = channels ? u"%1 entries"_s.arg(channels->size()) : u"This file is not an M3U playlist."_s;
        } else {
            // The text as typed is the playlist's identity (its cache file), as on the dashboard.
            setState(true, u"Downloading playlist..."_s);
            const auto showProgress = [self, generation](const QString &text) {
                if (self && generation == self->m_generation)
                    self->setState(true, text);
            };
            const M3UChannelList channels = co_await zentavo::fetchM3UChannels(playlist, showProgress);
            status = u"%1 entries"_s.arg(channels.size());
        }
    } catch (const std::exception &error) {
        status = zentavo::errorText(error);
    }
    if (self && generation == m_generation)
        setState(false, status);
}

void StartScreenState::setState(bool busy, QString status)
{
    m_busy = busy;
    m_status = std::move(status);
    emit changed();
}
