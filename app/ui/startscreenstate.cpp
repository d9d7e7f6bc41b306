#include "startscreenstate.h"

#include "core/apperror.h"
#include "core/background.h"
#include "playlist/m3uparser.h"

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
    const QUrl url = QUrl::fromUserInput(playlist, QString(), QUrl::AssumeLocalFile);
    if (playlist.isEmpty() || !url.isLocalFile()) {
        setState(false, u"Enter the path of a playlist file."_s);
        co_return;
    }
    setState(true, u"Loading playlist..."_s);
    QString status;
    try {
        const QStringList args {url.toLocalFile(), url.toString()};
        const std::optional<M3UChannelList> channels
            = co_await zentavo::inBackground(zentavo::_parseM3UFileInBackground, args);
        status = channels ? u"%1 entries"_s.arg(channels->size()) : u"This file is not an M3U playlist."_s;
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
