/*
 * Holds the current and next programme of one channel. A new guide, a changed channel and the
 * timer all lead to update(), which looks both programmes up afresh, signals only what differs and
 * sets the timer for its own next run.
 */
#include "programmenownext.h"

#include "programmeguide.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

ProgrammeNowNext::ProgrammeNowNext(QObject *parent) : QObject(parent)
{
    connect(&m_change, &ProgrammeChange::due, this, &ProgrammeNowNext::update);
}

void ProgrammeNowNext::setGuide(std::shared_ptr<const ProgrammeGuide> guide)
{
    m_guide = std::move(guide);
    update();
}

void ProgrammeNowNext::setChannel(std::optional<M3UChannel> channel)
{
    if (channel == m_channel)
        return;
    m_channel = std::move(channel);
    update();
}

QString ProgrammeNowNext::nowTimes() const
{
    return m_now ? localTime(m_now->start) + u" – "_s + localTime(m_now->stop) : QString();
}

// A short format of HH:mm:ss becomes HH:mm; it is worked out at the first call and then kept.
QString ProgrammeNowNext::localTime(const QDateTime &utc)
{
    // The locale's short time, to the minute: guides rarely place programmes between minutes,
    // and some locales' short time still has seconds.
    static const QString format = QLocale().timeFormat(QLocale::ShortFormat).remove(QRegularExpression(u"[:.]s+"_s));
    return QLocale().toString(utc.toLocalTime().time(), format);
}

void ProgrammeNowNext::update()
{
    // Must come before expect(), which keeps the earlier of two moments: one left from the
    // previous channel could win.
    m_change.clear();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto programme = [](const std::optional<GuideProgramme> &found) -> std::optional<Programme> {
        if (!found)
            return std::nullopt;
        return Programme {found->start, found->stop, found->title};
    };
    std::optional<Programme> onAir, next;
    if (m_guide && m_channel && m_channel->isLive()) {
        onAir = programme(m_guide->programmeAt(*m_channel, now));
        next = programme(m_guide->programmeAfter(*m_channel, onAir ? onAir->start : now));
    }
    if (onAir != m_now || next != m_next) {
        m_now = std::move(onAir);
        m_next = std::move(next);
        emit programmesChanged();
    }

    qreal progress = 0;
    std::optional<QDateTime> change = m_next ? std::optional(m_next->start) : std::nullopt;
    if (m_now) {
        const qint64 length = std::max<qint64>(1, m_now->start.msecsTo(m_now->stop));
        progress = std::clamp(qreal(m_now->start.msecsTo(now)) / qreal(length), 0.0, 1.0);
        // Two hours give a step of 36 s (7200000 / 200 ms); ten minutes would give 3 s and are
        // held at 5 s, five hours 90 s and are held at 60 s.
        const qint64 step = std::clamp<qint64>(length / kProgressSteps,
            std::chrono::milliseconds(kMinProgressStep).count(), std::chrono::milliseconds(kMaxProgressStep).count());
        change = std::min(m_now->stop, now.addMSecs(step));
    }
    // qFuzzyCompare is no use against 0, where progress starts; adding 1 moves both values away
    // from it.
    if (!qFuzzyCompare(progress + 1, m_progress + 1)) {
        m_progress = progress;
        emit progressChanged();
    }
    // With nothing on air and nothing to come the timer stays off until setGuide() or setChannel()
    // leads here again.
    if (change)
        m_change.expect(*change);
}
