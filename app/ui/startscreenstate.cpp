/*
 * Takes typed text, tells a local path from a web URL, and loads the playlist in a coroutine that
 * publishes its progress and result through setState. Each load takes a new generation number, and
 * one that finds a newer number after waiting drops what it had to report. A local file ends with
 * its entry count, while a download also emits channelsRequested.
 */
#include "startscreenstate.h"

#include "core/apperror.h"
#include "playlist/m3uchannel.h"
#include "playlist/playlistcache.h"
#include "playlist/playlistdownload.h"

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

void StartScreenState::open(const QString &playlist)
{
    openSection(playlist, int(PlaylistContentType::all));
}

void StartScreenState::openSection(const QString &playlist, int contentType)
{
    load(playlist.trimmed(), contentType);
}

QString StartScreenState::playlistName(const QString &playlist)
{
    // The cut is at the last dot, so a.b.m3u becomes a.b. A file called just .m3u leaves nothing
    // and falls back to the host, which is empty for a local path.
    const QUrl url = QUrl::fromUserInput(playlist.trimmed(), QString(), QUrl::AssumeLocalFile);
    const QString file = url.fileName();
    const QString name = file.contains(u'.') ? file.left(file.lastIndexOf(u'.')) : file;
    return name.isEmpty() ? url.host() : name;
}

// The text is taken by value because the coroutine outlives the caller's string.
QCoro::Task<> StartScreenState::load(QString playlist, int contentType)
{
    // Counted before the empty check, so an empty entry also retires a load that is still running.
    const int generation = ++m_generation;
    QPointer self(this);
    if (playlist.isEmpty()) {
        setState(false, u"Enter a playlist URL or the path of a playlist file."_s);
        co_return;
    }
    const QUrl url = QUrl::fromUserInput(playlist, QString(), QUrl::AssumeLocalFile);
    QString status;
    bool opened = false;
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
            opened = true;
        }
    } catch (const std::exception &error) {
        status = zentavo::errorText(error);
    }
    // self is tested first: reading m_generation goes through this, which may have been destroyed
    // during the wait.
    if (!self || generation != m_generation)
        co_return;
    setState(false, status);
    if (opened)
        emit channelsRequested(playlistName(playlist), playlist, contentType);
}

void StartScreenState::setState(bool busy, QString status)
{
    m_busy = busy;
    m_status = std::move(status);
    emit changed();
}
