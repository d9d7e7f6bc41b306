/*
 * Turns a playlist's guide URLs into a published guide in up to two passes: one over the copies
 * already on disk, then another if the refresh changed a copy. Each pass queues for its turn,
 * builds on the background worker and hands the result to setGuide, with the generation checked
 * again after the waits.
 */
#include "guideloader.h"

#include "programmeguide.h"

#include "core/apperror.h"
#include "core/background.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"

#include <QDateTime>

using namespace Qt::StringLiterals;
using zentavo::StillCurrent;

namespace {

// Holds its inputs by value, so the worker reads nothing that belongs to the loader.
struct GuideBuild {
    M3UChannelList playlist;
    QStringList files;
    QString indexFolder;
    QDateTime now;
};

// On the background worker.
std::shared_ptr<const ProgrammeGuide> buildGuide(const GuideBuild &build)
{
    return loadProgrammeGuide(build.playlist, build.files, build.indexFolder, build.now);
}

} // namespace

GuideLoader::GuideLoader(zentavo::GuideDownloadLimits limits, QObject *parent) : QObject(parent), m_limits(limits) { }

void GuideLoader::load(M3UChannelList playlist, QString playlistUrl)
{
    // Taken before the URLs are looked at, so even a playlist without a guide supersedes the load
    // before it.
    const StillCurrent current(this, m_generation, m_generation.next());
    QStringList urls = zentavo::resolveGuideUrls(playlist.guideUrls(), playlistUrl);
    // The same sources: their guide stays on screen until the new one is built. Others: it
    // belongs to another list.
    if (urls != m_urls)
        setGuide(nullptr);
    m_urls = urls;
    if (urls.isEmpty())
        return;
    zentavo::_fireAndForget(loadGuide(std::move(playlist), std::move(urls), current), u"Guide"_s);
}

QCoro::Task<> GuideLoader::loadGuide(M3UChannelList playlist, QStringList urls, StillCurrent current)
{
    co_await publishCachedGuide(playlist, urls, current);
    if (!current)
        co_return;
    const bool changed = co_await zentavo::refreshGuides(urls, m_limits);
    if (changed && current)
        co_await publishCachedGuide(playlist, urls, current);
}

QCoro::Task<> GuideLoader::publishCachedGuide(M3UChannelList playlist, QStringList urls, StillCurrent current)
{
    // One build at a time, in turn: each reads the index the one before wrote.
    const OperationLine::Place place = m_builds.join();
    co_await place.turn();
    if (!current)
        co_return;
    // The files are listed only once the turn has come, so copies that arrived during the wait are
    // included.
    GuideBuild build {std::move(playlist), zentavo::cachedGuideFiles(urls), {}, QDateTime::currentDateTimeUtc()};
    if (build.files.isEmpty())
        co_return;
    std::shared_ptr<const ProgrammeGuide> guide;
    try {
        // Inside the try because finding the folder may throw too.
        build.indexFolder = zentavo::_guideIndexFolder();
        guide = co_await zentavo::inBackground(buildGuide, std::move(build));
    } catch (const std::exception &error) {
        zentavo::debugLog("The guide could not be loaded: "_L1 + zentavo::errorText(error));
    }
    // After a failed build guide is null, and the one already shown stays.
    if (current && guide)
        setGuide(std::move(guide));
}

void GuideLoader::setGuide(std::shared_ptr<const ProgrammeGuide> guide)
{
    // Compares pointers, not contents: clearing an already empty guide emits nothing.
    if (guide == m_guide)
        return;
    m_guide = std::move(guide);
    emit guideChanged();
}
