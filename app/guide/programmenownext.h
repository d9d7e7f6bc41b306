#pragma once

#include "programmechange.h"

#include "playlist/m3uchannel.h"

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>

#include <memory>
#include <optional>

class ProgrammeGuide;

// What is on one channel now and next, as a view shows it under the channel: the programme on
// air (its title, its start and end in local time, how far it has got) and the one after it
// (its title and start). Empty for a channel the guide does not know, so such a channel looks
// as it would without a guide. One timer keeps it current: it goes off when the programme on
// air ends or the next one starts, and in between only as often as the progress bar moves by a
// visible step. UI thread only.
class ProgrammeNowNext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the screen that shows it")
    Q_PROPERTY(bool hasNow READ hasNow NOTIFY programmesChanged)
    Q_PROPERTY(QString nowTitle READ nowTitle NOTIFY programmesChanged)
    Q_PROPERTY(QString nowTimes READ nowTimes NOTIFY programmesChanged)
    Q_PROPERTY(qreal nowProgress READ nowProgress NOTIFY progressChanged)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY programmesChanged)
    Q_PROPERTY(QString nextTitle READ nextTitle NOTIFY programmesChanged)
    Q_PROPERTY(QString nextStart READ nextStart NOTIFY programmesChanged)

public:
    // The progress bar moves in steps of this share of the programme, but not more often
    // than every kMinProgressStep nor less often than every kMaxProgressStep.
    static constexpr int kProgressSteps = 200;
    static constexpr std::chrono::seconds kMinProgressStep {5};
    static constexpr std::chrono::seconds kMaxProgressStep {60};

    explicit ProgrammeNowNext(QObject *parent = nullptr);

    void setGuide(std::shared_ptr<const ProgrammeGuide> guide);
    void setChannel(std::optional<M3UChannel> channel);

    [[nodiscard]] bool hasNow() const { return m_now.has_value(); }
    [[nodiscard]] QString nowTitle() const { return m_now ? m_now->title : QString(); }
    [[nodiscard]] QString nowTimes() const;
    [[nodiscard]] qreal nowProgress() const { return m_progress; }
    [[nodiscard]] bool hasNext() const { return m_next.has_value(); }
    [[nodiscard]] QString nextTitle() const { return m_next ? m_next->title : QString(); }
    [[nodiscard]] QString nextStart() const { return m_next ? localTime(m_next->start) : QString(); }

    // A time of day in local time, to the minute, as the user's locale writes it.
    static QString localTime(const QDateTime &utc);

signals:
    void programmesChanged();
    void progressChanged();

private:
    struct Programme {
        QDateTime start;
        QDateTime stop;
        QString title;
        friend bool operator==(const Programme &, const Programme &) = default;
    };

    // Looks the programmes up again at the current time and sets the timer.
    void update();

    std::shared_ptr<const ProgrammeGuide> m_guide;
    std::optional<M3UChannel> m_channel;
    std::optional<Programme> m_now;
    std::optional<Programme> m_next;
    qreal m_progress = 0;
    ProgrammeChange m_change;
};
