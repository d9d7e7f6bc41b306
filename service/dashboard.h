#pragma once

#include "clock.h"
#include "http.h"
#include "storage.h"

#include <QHash>

#include <optional>

namespace zentavo::service {

// How wrong passwords slow down guessing. Counted per email address and client network
// in the database, so every instance on it sees the same counts.
struct SignInRules {
    // Wrong passwords for one address from one network before that network must wait
    // for the window to pass (the right password included).
    int failuresPerNetwork = 10;
    // Wrong passwords for one address from all networks together beyond which every
    // attempt for it is answered late and networks that already failed for it wait; a
    // network that has not failed still signs in with the right password.
    int failuresPerAddress = 100;
    qint64 windowMs = 15LL * 60 * 1000;
    int slowedAnswerMs = 2'000;
};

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
    static constexpr int kMaxDeviceNameLength = 60;
    // A removed playlist can be brought back this long.
    static constexpr qint64 kUndoMs = 10'000;
    static constexpr int kMinPasswordLength = 10;
    static constexpr int kMaxSignInFailures = 10;
    static constexpr qint64 kSignInLockMs = 15LL * 60 * 1000;
    // Forms are small; a larger body is refused before it is read.
    static constexpr qsizetype kMaxBodyBytes = 16 * 1024;

    // publicUrl: origin the links are shown with; an https origin marks cookies Secure.
    Dashboard(Storage &storage, Clock clock, QString publicUrl, SignInRules signInRules = {});

    // Whether the request checks a password (sign-in, account creation): the costly ones.
    static bool checksPassword(const HttpRequest &request);
    // The answer to a client network that tried to sign in too often.
    static HttpResponse tooManyAttempts(qint64 retryAfterMs);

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

    // What the device page shows again after a form on it: the error, and the playlist being
    // added with the outcome of its address's check.
    struct DeviceDraft {
        QString error;
        QString name;
        QString url;
        bool pinProtected = false;
        QString checkOutcome;

        static DeviceDraft failed(const QString &error)
        {
            DeviceDraft draft;
            draft.error = error;
            return draft;
        }
    };
    QString deviceSection(Visit &visit, const QString &deviceId, int *status, const DeviceDraft &draft);
    HttpResponse confirmRemoval(Visit &visit, const DeviceRecord &device, qint64 playlistId);
    HttpResponse renameDevice(Visit &visit);
    // The device the form names when it is the signed-in account's; otherwise refusal is set.
    std::optional<DeviceRecord> ownDevice(Visit &visit, HttpResponse *refusal);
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
    SignInRules m_signInRules;
};

} // namespace zentavo::service
