#pragma once

#include "guidesources.h"

#include "core/operationline.h"
#include "core/stillcurrent.h"
#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

class ProgrammeGuide;

// The programme guide of the playlist a screen shows, and its one owner there. Each list shown
// starts a load that supersedes the one before: the cached guide copies are loaded at once on
// the background worker, then stale copies are refreshed over the network and, when one
// changed, the guide is loaded again. Only the newest load may publish its guide, so a guide
// never lands on another list. Nothing waits for it: the list and the player go on while it
// loads, and a playlist without a usable guide simply has none. UI thread only.
class GuideLoader : public QObject {
    Q_OBJECT

public:
    explicit GuideLoader(zentavo::GuideDownloadLimits limits = {}, QObject *parent = nullptr);

    // The guide of playlist, downloaded from the playlist at playlistUrl (relative guide URLs
    // are resolved against it).
    void load(M3UChannelList playlist, QString playlistUrl);
    // The guide of the newest list, or null until there is one (also for a playlist that names
    // no guide).
    [[nodiscard]] const std::shared_ptr<const ProgrammeGuide> &guide() const { return m_guide; }
    // The screen closes: nothing loading publishes any more.
    void close() { m_generation.end(); }

signals:
    void guideChanged();

private:
    QCoro::Task<> loadGuide(M3UChannelList playlist, QStringList urls, zentavo::StillCurrent current);
    // Builds the guide from the cached copies of urls on the background worker and publishes
    // it while current.
    QCoro::Task<> publishCachedGuide(M3UChannelList playlist, QStringList urls, zentavo::StillCurrent current);
    void setGuide(std::shared_ptr<const ProgrammeGuide> guide);

    zentavo::GuideDownloadLimits m_limits;
    zentavo::Generation m_generation;
    QStringList m_urls; // of the newest list
    // The builds on the background worker: a newer load waits for the one under way rather than
    // building the same index beside it.
    OperationLine m_builds;
    std::shared_ptr<const ProgrammeGuide> m_guide;
};
