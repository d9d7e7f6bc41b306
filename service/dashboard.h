#pragma once

#include "clock.h"
#include "http.h"
#include "storage.h"

#include <QHash>

#include <optional>

namespace zentavo::service {

// The web dashboard under "/dashboard/": first-account setup, invitations, sign in and
// out, linking devices and managing their playlists. Server-rendered HTML; every form
// carries a CSRF token derived from the browser's session cookie.
class Dashboard
{
public:
    static constexpr auto kCookieName = "zentavo_session";
    static constexpr qint64 kSessionLifetimeMs = 30LL * 24 * 3600 * 1000;
    static constexpr qint64 kSetupLinkLifetimeMs = 24LL * 3600 * 1000;
    static constexpr qint64 kInviteLifetimeMs = 7LL * 24 * 3600 * 1000;
    static constexpr int kMaxPlaylistsPerDevice = 50;
    static constexpr int kMaxPlaylistNameLength = 100;
    static constexpr int kMaxPlaylistUrlLength = 2048;
    static constexpr int kMinPasswordLength = 10;
    static constexpr int kMaxSignInFailures = 10;
    static constexpr qint64 kSignInLockMs = 15LL * 60 * 1000;

    // publicUrl: origin the links are shown with; an https origin marks cookies Secure.
    Dashboard(Storage &storage, Clock clock, QString publicUrl);

    // When no account exists yet, replaces any earlier setup link by a new one and
    // returns its address; otherwise returns nothing.
    std::optional<QString> issueSetupLinkIfNeeded();

    // Whether the path is "/dashboard" or lies under "/dashboard/".
    static bool owns(const QString &path);
    // Answers the paths it owns; nothing for other paths.
    std::optional<HttpResponse> handle(const HttpRequest &request);

    // Checks a playlist address: http or https, with a host, no spaces. Empty when valid,
    // else the message shown to the user.
    static QString playlistUrlProblem(const QString &url);

private:
    struct Visit;

    HttpResponse showHome(Visit &visit, const QString &error = {}, int status = 200);
    HttpResponse showOneTimeLinkForm(Visit &visit, const QString &kind, const QString &error = {}, int status = 200);
    HttpResponse createAccountFromLink(Visit &visit, const QString &kind);
    HttpResponse signIn(Visit &visit);
    HttpResponse signOut(Visit &visit);
    HttpResponse createInvite(Visit &visit);
    HttpResponse linkDevice(Visit &visit);
    HttpResponse changePlaylists(Visit &visit, const QString &action);

    QString deviceSection(Visit &visit, const QString &deviceId, int *status, const QString &error,
                          const QString &draftName, const QString &draftUrl);
    QString signInForm(Visit &visit, const QString &deviceId, const QString &email = {});
    HttpResponse render(Visit &visit, int status, const QString &title, const QString &body);
    HttpResponse startSignedInSession(Visit &visit, qint64 accountId, const QString &location);
    QByteArray cookieHeader(const QByteArray &value, qint64 maxAgeSeconds) const;
    QString csrfField(const Visit &visit) const;

    Storage &m_storage;
    Clock m_clock;
    QString m_publicUrl;
    bool m_secureCookies = false;
    QByteArray m_decoyPasswordHash;
    // Failed sign-ins per email address: count and time of the first in the current run.
    struct Failures
    {
        int count = 0;
        qint64 since = 0;
    };
    QHash<QString, Failures> m_signInFailures;
};

} // namespace zentavo::service
