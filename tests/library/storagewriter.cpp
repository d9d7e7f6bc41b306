// Helper of tst_storagefaults: stores generation after generation everywhere the player keeps
// something (the secure store's file, a playlist cache file, a guide copy with its validators, a
// guide index) until it is killed. It serves the playlist and the guide itself, prints
// "url PLAYLIST_URL GUIDE_URL" once and "saved N" once generation N is stored everywhere.
//
//   storagewriter FIRST_GENERATION NOW_SECONDS   (XDG_DATA_HOME names the data folder)

#include "folderevents.h"
#include "storagecontent.h"
#include "testhttpserver.h"
#include "testsupport.h"

#include "core/apperror.h"
#include "guide/guidesources.h"
#include "guide/programmeguide.h"
#include "library/securestore.h"
#include "library/storekeys.h"
#include "playlist/m3uparser.h"
#include "playlist/playlistcache.h"
#include "playlist/playlistdownload.h"

#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;

namespace {

QCoro::Task<> writeForever(int generation, QDateTime now)
{
    TestHttpServer server;
    if (!server.listen())
        throw AppError(u"no port for the server"_s);
    const QString playlistUrl = server.url(u"/list.m3u"_s).toString();
    const QString guideUrl = server.url(u"/guide.xml"_s).toString();
    std::printf("url %s %s\n", qPrintable(playlistUrl), qPrintable(guideUrl));
    std::fflush(stdout);
    const SecureStore secure;
    for (;; ++generation) {
        server.setResponse("/list.m3u", TestHttpServer::Response::withBody(storagecontent::playlist(generation)));
        TestHttpServer::Response guide = TestHttpServer::Response::withBody(storagecontent::guide(generation, now));
        guide.headers = {{"ETag", storagecontent::etag(generation)}};
        server.setResponse("/guide.xml", guide);

        co_await secure.write(storekeys::deviceToken, u"token-%1"_s.arg(generation));
        co_await secure.write(storekeys::favorites, storagecontent::payload(generation, 200'000));
        const M3UChannelList channels
            = co_await zentavo::fetchM3UChannels(playlistUrl, {}, zentavo::PlaylistDownloadLimits {5s, 5s});
        // Stale at once: every generation brings a new copy.
        QFile validators(zentavo::_guideCacheFile(guideUrl) + u".validators"_s);
        if (validators.open(QIODevice::ReadWrite))
            validators.setFileTime(now.addDays(-1), QFileDevice::FileModificationTime);
        validators.close();
        if (!co_await zentavo::refreshGuide(guideUrl, zentavo::GuideDownloadLimits {5s, 5s}))
            throw AppError(u"the guide was not refreshed"_s);
        const auto built
            = loadProgrammeGuide(channels, zentavo::cachedGuideFiles({guideUrl}), zentavo::_guideIndexFolder(), now);
        if (!built->programmeAt(channels.at(0), now))
            throw AppError(u"the guide index was not built"_s);
        testsupport::reportSaved(generation);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    return testsupport::runWriter(argc, argv, 2, [](QStringList args) {
        return writeForever(args[0].toInt(), QDateTime::fromSecsSinceEpoch(args[1].toLongLong(), Qt::UTC));
    });
}
