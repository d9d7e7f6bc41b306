/*
 * Answers the web dashboard's requests as server-rendered HTML: signing in and out, one-time setup
 * and invitation links, linking devices and managing their playlists. A request enters through
 * handle, which builds a Visit from the cookie, checks the form token on a POST and passes the
 * Visit to one handler. Handlers read and change Storage and end either in render, which builds
 * the page, or in a redirect whose "notice" key the next GET turns into a message. Refused forms
 * mostly come back as the same page with an error and the typed values. Storage receives cookies
 * and link tokens only as hashes, and every time comes from the injected clock.
 */
#include "dashboard.h"

#include "html.h"
#include "playlistcheck.h"
#include "secrets.h"

#include <QUrl>

#include <algorithm>

namespace zentavo::service {

using html::escape;

namespace {

// Maps the "notice" key of a redirect to its message. The address carries only the key, so the
// page shows texts from this table and nothing taken from the link; a key that is not listed gives
// an empty string and no message. A handler that redirects with a new key needs an entry here.
const QHash<QString, QString> &notices()
{
    static const QHash<QString, QString> texts = {
        {"linked", "The device is now linked to your account."},
        {"added", "Playlist added. The device picks it up within a few seconds."},
        {"renamed", "Playlist renamed."},
        {"moved", "Playlist moved."},
        {"pinned", "The playlist is now marked PIN protected."},
        {"unpinned", "The playlist is no longer marked PIN protected."},
        {"removed", "Playlist removed."},
        {"restored", "Playlist restored."},
        {"named", "Device name saved."},
        {"signedout", "You are signed out."},
        {"created", "Your account is ready."},
    };
    return texts;
}

// A device ID as typed on a phone: without its dash, in any case, with spaces.
QString normalisedDeviceId(const QString &text)
{
    // Typed "ab cde-fghij" first becomes "ABCDEFGHIJ" and then "ABCDE-FGHIJ", the form used for
    // lookups and links.
    QString id;
    for (const QChar c : text) {
        if (!c.isSpace() && c != u'-')
            id += c.toUpper();
    }
    // Only ten characters get the dash back. Any other length goes on without one, and an empty
    // text stays empty, which callers take as "no device named".
    if (id.size() == 10)
        id.insert(5, u'-');
    return id;
}

// When the device last used its token, as a person would say it.
QString lastSeenText(qint64 lastSeenAt, qint64 now)
{
    // Zero or less means that no use of the token has been recorded.
    if (lastSeenAt <= 0)
        return QStringLiteral("Not seen yet");
    // A time later than now, as after the clock was set back, counts as zero minutes instead of a
    // negative number.
    const qint64 minutes = qMax<qint64>(0, now - lastSeenAt) / 60'000;
    // Ending this case at two minutes also keeps the text below from ever saying "1 minutes".
    if (minutes < 2)
        return QStringLiteral("Last seen just now");
    if (minutes < 60)
        return QStringLiteral("Last seen %1 minutes ago").arg(minutes);
    const qint64 hours = minutes / 60;
    // Hours run up to 47, so the day count below starts at 2 and needs no singular: 119 minutes
    // give "an hour ago", 48 hours give "2 days ago".
    if (hours < 48)
        return hours == 1 ? QStringLiteral("Last seen an hour ago")
                          : QStringLiteral("Last seen %1 hours ago").arg(hours);
    return QStringLiteral("Last seen %1 days ago").arg(hours / 24);
}

// Falls back to the device ID, so a device whose name was cleared still has a heading.
QString deviceTitle(const DeviceRecord &device)
{
    return device.nickname.isEmpty() ? QStringLiteral("Device ") + device.deviceId : device.nickname;
}

// Finds tabs, line breaks and the other characters of the Unicode control category. Format
// characters such as the zero-width joiner are in another category and pass, so joined emoji in a
// name are accepted.
bool hasControlCharacters(const QString &text)
{
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The result already contains a "?", so callers append further parameters with "&", as in
// "&notice=linked".
QString deviceAddress(const QString &deviceId)
{
    return QStringLiteral("/dashboard/?device_id=") + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
}

} // namespace

// What one request knows about its browser, passed by reference through the handlers. It refers to
// the request and must not outlive the handle call that made it.
struct Dashboard::Visit
{
    const HttpRequest &request;
    QByteArray cookie;       // the browser's session cookie value, possibly just issued
    bool issueCookie = false; // the browser has no usable cookie yet
    // Set only when the cookie belongs to a running session. The handlers behind the sign-in check
    // in handle dereference it without asking again.
    std::optional<AccountRecord> account;
    // Filled for a POST only; on a GET each field reads as empty.
    QUrlQuery form;

    // A missing field and an empty one both give an empty string, so handlers need one check for
    // the two. Of repeated fields the first counts.
    QString field(const QString &name) const { return form.queryItemValue(name, QUrl::FullyDecoded); }
};

// The secure-cookie flag is worked out from the member m_publicUrl because the parameter has been
// moved from by then. Members are initialised in the order of their declaration, so m_publicUrl
// has to stay declared before m_secureCookies. The public URL is expected without a trailing
// slash, since links are made by appending "/dashboard/...".
Dashboard::Dashboard(Storage &storage, Clock clock, QString publicUrl, SignInRules signInRules)
    : m_storage(storage), m_clock(std::move(clock)), m_publicUrl(std::move(publicUrl)),
      m_secureCookies(m_publicUrl.startsWith(QLatin1String("https://")))
      // Sign-in attempts for unknown addresses are checked against this hash, so they take
      // as long as attempts for known ones and do not reveal which addresses exist.
      ,
      m_decoyPasswordHash(secrets::hashPassword(QString::fromLatin1(secrets::randomToken(16)))),
      m_signInRules(signInRules)
{ }

// Tells which requests make a handler hash or verify a password, the costly step of signing in and
// of creating an account. A new route that does so belongs in the list.
bool Dashboard::checksPassword(const HttpRequest &request)
{
    static const QStringList paths = {"/dashboard/login", "/dashboard/setup", "/dashboard/invite"};
    QString path = request.path;
    // One trailing slash is dropped just as handle does it; otherwise "/dashboard/login/" would
    // reach signIn without being counted here.
    if (path.endsWith(u'/'))
        path.chop(1);
    return request.method == "POST" && paths.contains(path);
}

// Builds its page without a Visit, so it needs no storage access, sets no cookie and shows no
// signed-in header.
HttpResponse Dashboard::tooManyAttempts(qint64 retryAfterMs)
{
    HttpResponse response = HttpResponse::text(429, "text/html; charset=utf-8",
        html::page("Please wait a moment",
            "<section class=\"error\" role=\"alert\"><p>Too many sign-in attempts from your network. "
            "Please wait a minute, then go back and try again.</p></section>"));
    // Retry-After counts whole seconds. Rounding up keeps a client from coming back too early:
    // 1500 ms become 2, and zero or a negative wait becomes 1.
    response.setHeader("Retry-After", QByteArray::number(qMax<qint64>(1, (retryAfterMs + 999) / 1000)));
    return response;
}

// Gives a link only while there is no account at all. Each call makes a new token, and since only
// its hash is stored, the returned text is the one place where the link can be read; the caller
// has to show it.
std::optional<QString> Dashboard::issueSetupLinkIfNeeded()
{
    if (m_storage.accountCount() > 0)
        return std::nullopt;
    const QByteArray token = secrets::randomToken(32);
    const qint64 now = m_clock();
    // Earlier setup links go before the new one is stored; the other way round this call could
    // discard the new link too.
    m_storage.discardUnusedLinks("setup");
    // The 0 stands where an invitation passes the inviting account's id: nobody issued this link.
    m_storage.createOneTimeLink(secrets::hashToken(token), "setup", 0, now, now + kSetupLinkLifetimeMs);
    return m_publicUrl + QStringLiteral("/dashboard/setup?token=") + QString::fromLatin1(token);
}

// Returns the message for the user, or an empty string when the address is acceptable. It looks at
// the text only and contacts no server; changePlaylists asks for the fetch afterwards.
QString Dashboard::playlistUrlProblem(const QString &url)
{
    if (url.isEmpty())
        return QStringLiteral("Enter the playlist address.");
    if (url.size() > kMaxPlaylistUrlLength)
        return QStringLiteral("The playlist address is too long.");
    // The caller has trimmed the ends, so what is found here lies inside the address. Looking
    // before parsing gives the user this message instead of the general one about http.
    for (QChar c : url) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("The playlist address must not contain spaces.");
    }
    const QUrl parsed(url, QUrl::StrictMode);
    // An address typed without a scheme has an empty one here and gets the "must start with"
    // message. The comparison is made in lower case, so "HTTP" is accepted.
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != "http" && scheme != "https"))
        return QStringLiteral("The playlist address must start with http:// or https://.");
    // "http:list.m3u" has an accepted scheme but names no host.
    if (parsed.host().isEmpty())
        return QStringLiteral("The playlist address has no server name.");
    return {};
}

// A negative age leaves Max-Age out, which makes a cookie that ends with the browser session. Zero
// makes the browser drop the cookie at once, as signOut needs, and a positive age is a lifetime in
// seconds.
QByteArray Dashboard::cookieHeader(const QByteArray &value, qint64 maxAgeSeconds) const
{
    QByteArray header = QByteArray(kCookieName) + '=' + value + "; Path=/; HttpOnly; SameSite=Lax";
    if (maxAgeSeconds >= 0)
        header += "; Max-Age=" + QByteArray::number(maxAgeSeconds);
    // Only for an https address: over plain http browsers generally do not send back a Secure
    // cookie, and then no form token could match.
    if (m_secureCookies)
        header += "; Secure";
    return header;
}

// The token is computed from the cookie, so nothing is stored for it and handle can recompute it
// when the form returns. It works before sign-in as well. Once the cookie value changes, forms
// from earlier pages are answered with "Form expired".
QString Dashboard::csrfField(const Visit &visit) const
{
    return QStringLiteral("<input type=\"hidden\" name=\"csrf_token\" value=\"%1\">")
        .arg(QString::fromLatin1(secrets::keyedHash(visit.cookie, "csrf")));
}

// Pages made for a Visit go through here because a newly issued cookie is sent only at this point.
// A form delivered any other way on a first visit would carry a token for a cookie the browser
// never received.
HttpResponse Dashboard::render(Visit &visit, int status, const QString &title, const QString &body)
{
    QString headerExtra;
    if (visit.account) {
        headerExtra = QStringLiteral("<span class=\"who\">Signed in as <strong>%1</strong>"
                                     "<form class=\"inline\" method=\"post\" action=\"/dashboard/logout\">%2"
                                     "<button class=\"secondary\" type=\"submit\">Sign out</button></form></span>")
                          .arg(escape(visit.account->email), csrfField(visit));
    }
    HttpResponse response = HttpResponse::text(status, "text/html; charset=utf-8",
                                               html::page(title, body, headerExtra));
    if (visit.issueCookie)
        response.addHeader("Set-Cookie", cookieHeader(visit.cookie, -1));
    return response;
}

// The slash in the prefix keeps a path such as "/dashboards" out.
bool Dashboard::owns(const QString &path)
{
    return path == QLatin1String("/dashboard") || path.startsWith(QLatin1String("/dashboard/"));
}

// Returns nothing for a path outside the dashboard, leaving that request to the caller. For its
// own paths it always gives a response, if only a 404 or 405 page.
std::optional<HttpResponse> Dashboard::handle(const HttpRequest &request)
{
    if (!owns(request.path))
        return std::nullopt;
    // Sends the browser to the address with the slash and keeps the query in its encoded form, so
    // "/dashboard?device_id=X" arrives as "/dashboard/?device_id=X".
    if (request.path == QLatin1String("/dashboard")) {
        const QString query = request.query.toString(QUrl::FullyEncoded);
        return HttpResponse::redirect(("/dashboard/" + (query.isEmpty() ? QString() : "?" + query)).toUtf8());
    }

    Visit visit{request, {}, false, std::nullopt, {}};
    visit.cookie = request.cookie(kCookieName);
    // A missing cookie or one of implausible length is replaced. A cookie of fitting length
    // without a session is kept, since it still serves for form tokens. The text that
    // randomToken(32) gives must stay within these bounds, or each request would be given yet
    // another cookie and no form would be accepted.
    if (visit.cookie.size() < 32 || visit.cookie.size() > 128) {
        visit.cookie = secrets::randomToken(32);
        visit.issueCookie = true;
    } else if (const auto accountId = m_storage.accountForWebSession(secrets::hashToken(visit.cookie), m_clock())) {
        visit.account = m_storage.accountById(*accountId);
    }

    // Routes are compared without the prefix and without a trailing slash: "/dashboard/login/"
    // becomes "/login". The bare "/" is kept, because it is the home page.
    QString path = request.path.mid(QLatin1String("/dashboard").size());
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);

    if (request.method == "GET") {
        if (path == "/")
            return showHome(visit);
        if (path == "/setup")
            return showOneTimeLinkForm(visit, "setup");
        if (path == "/invite")
            return showOneTimeLinkForm(visit, "invite");
        return render(visit, 404, "Page not found", "<section><p>There is no such page.</p></section>");
    }
    if (request.method != "POST")
        return render(visit, 405, "Not allowed", "<section><p>This page does not accept this request.</p></section>");

    visit.form = parseFormEncoded(request.body);
    // Checked before any route is chosen, so signing in, signing out and creating an account need
    // the token just like the changes made after sign-in.
    const QByteArray offered = visit.field("csrf_token").toLatin1();
    // A cookie made during this request cannot have been in the browser when the form was
    // rendered, so there is nothing the offered token could rightly match.
    if (visit.issueCookie || !secrets::equalInConstantTime(offered, secrets::keyedHash(visit.cookie, "csrf"))) {
        return render(visit, 403, "Form expired",
                      "<section class=\"error\"><p>This form has expired or was not sent from this dashboard. "
                      "Go back, reload the page and try again.</p></section>");
    }

    // The four routes down to "/logout" work without an account and therefore stand before the
    // sign-in check.
    if (path == "/setup")
        return createAccountFromLink(visit, "setup");
    if (path == "/invite")
        return createAccountFromLink(visit, "invite");
    if (path == "/login")
        return signIn(visit);
    if (path == "/logout")
        return signOut(visit);
    // Every route below relies on visit.account being set; a handler that uses it must not be
    // moved above this line. The home page picks the device ID up from the refused form, so
    // signing in leads back to that device.
    if (!visit.account)
        return showHome(visit, "Please sign in first.", 401);
    if (path == "/invites")
        return createInvite(visit);
    if (path == "/devices/link")
        return linkDevice(visit);
    if (path == "/devices/rename")
        return renameDevice(visit);
    static const QStringList playlistActions = {"add", "rename", "move", "pin", "remove", "restore"};
    // "/playlists/" has 11 characters, so mid(11) is the action name. The list has to match the
    // branches of changePlaylists, whose last branch takes whatever is left to be "restore".
    if (path.startsWith("/playlists/") && playlistActions.contains(path.mid(11)))
        return changePlaylists(visit, path.mid(11));
    return render(visit, 404, "Page not found", "<section><p>There is no such page.</p></section>");
}

// Carries the device ID along in a hidden field, so that signIn can open that device afterwards.
// The email is filled in again after a failed attempt, the password is not. A single arg call
// fills all the places together, so a "%1" inside typed text is not replaced in turn.
QString Dashboard::signInForm(Visit &visit, const QString &deviceId, const QString &email)
{
    return QStringLiteral("<section><h2>Sign in</h2><form method=\"post\" action=\"/dashboard/login\">%1"
                          "<input type=\"hidden\" name=\"device_id\" value=\"%2\">"
                          "<label for=\"email\">Email</label>"
                          "<input id=\"email\" type=\"email\" name=\"email\" value=\"%3\" autocomplete=\"username\" required>"
                          "<label for=\"password\">Password</label>"
                          "<input id=\"password\" type=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
                          "<button type=\"submit\">Sign in</button></form></section>")
        .arg(csrfField(visit), escape(deviceId), escape(email));
}

// Serves the GET of the home page and also the refusals of several POST handlers, which pass an
// error, a status or both. Signed out it ends in the sign-in form; signed in it shows the named
// device, or the list of the account's devices when none is named.
HttpResponse Dashboard::showHome(Visit &visit, const QString &error, int status)
{
    // The address wins over the form. After a refused POST the query normally names no device, and
    // the hidden form field keeps the same one on the page.
    const QString deviceId = normalisedDeviceId(visit.request.queryValue("device_id").isEmpty()
                                                    ? visit.field("device_id")
                                                    : visit.request.queryValue("device_id"));
    QString body;
    const QString notice = notices().value(visit.request.queryValue("notice"));
    if (!notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\" role=\"status\">%1</p>").arg(escape(notice));
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>").arg(escape(error));

    if (!visit.account) {
        // Without any account a sign-in form could not succeed, so the visitor is pointed to the
        // setup link instead.
        if (m_storage.accountCount() == 0) {
            body += "<section><p>This service has no account yet. Open the one-time setup link that the "
                    "service printed when it started for the first time.</p></section>";
            return render(visit, status, "Zentavo Dashboard", body);
        }
        if (!deviceId.isEmpty())
            body += QStringLiteral("<section><p>Sign in to add playlists to device <strong>%1</strong>.</p></section>")
                        .arg(escape(deviceId));
        body += signInForm(visit, deviceId, visit.field("email"));
        return render(visit, status, "Zentavo Dashboard", body);
    }

    if (!deviceId.isEmpty()) {
        // May replace the status with 404 or 403, which is why render is called only after the
        // body is complete.
        body += deviceSection(visit, deviceId, &status, {});
    } else {
        body += "<section><h2>Your devices</h2>";
        const QList<DeviceRecord> devices = m_storage.devicesOfAccount(visit.account->id);
        if (devices.isEmpty())
            body += "<p>No device is linked yet.</p>";
        else
            body += "<ul class=\"devices\">";
        for (const DeviceRecord &device : devices) {
            // device.id is the storage's own key, while device.deviceId is the public ID seen on
            // the TV and in addresses. The two are not interchangeable.
            const qsizetype count = m_storage.playlists(device.id).size();
            body += QStringLiteral("<li><a class=\"device\" href=\"%1\"><strong>%2</strong>"
                                   "<span class=\"meta\">%3 · %4 · %5</span></a></li>")
                        .arg(escape(deviceAddress(device.deviceId)),
                            escape(device.nickname.isEmpty() ? device.deviceId : device.nickname),
                            escape(device.deviceId),
                            count == 1 ? QStringLiteral("1 playlist") : QStringLiteral("%1 playlists").arg(count),
                            escape(lastSeenText(device.lastSeenAt, m_clock())));
        }
        if (!devices.isEmpty())
            body += "</ul>";
        body += "</section>";
    }
    // A GET form, as opening a device changes nothing; it needs no form token and leads to an
    // address that can be bookmarked.
    body += "<section><h2>Open a device</h2><form method=\"get\" action=\"/dashboard/\">"
            "<label for=\"open_device_id\">Device ID shown on your TV</label>"
            "<input id=\"open_device_id\" type=\"text\" name=\"device_id\" required>"
            "<button type=\"submit\">Open</button></form></section>";
    body += QStringLiteral("<section><h2>Invite someone</h2><p>Create a one-time link with which another person "
                           "can create their own account.</p><form method=\"post\" action=\"/dashboard/invites\">%1"
                           "<button class=\"secondary\" type=\"submit\">Create invitation link</button></form></section>")
                .arg(csrfField(visit));
    return render(visit, status, "Zentavo Dashboard", body);
}

// Builds the page part for one device and needs a signed-in visit. The cases run from unknown
// (404) over unlinked (offer to link) and another account's (403) to the visitor's own. In the
// unlinked and own cases the status stays as the caller set it. The draft brings back what was
// typed into the add form, with its error or the outcome of the address check; an empty one gives
// a blank form.
QString Dashboard::deviceSection(Visit &visit, const QString &deviceId, int *status, const DeviceDraft &draft)
{
    const auto device = m_storage.deviceByPublicId(deviceId);
    if (!device) {
        *status = 404;
        return QStringLiteral("<section class=\"error\" role=\"alert\"><p>No device with the ID <strong>%1</strong> "
                              "is known. Check the Device ID shown on your TV.</p></section>")
            .arg(escape(deviceId));
    }
    // Account id 0 marks a device that nobody has linked yet.
    if (device->accountId == 0) {
        return QStringLiteral("<section><h2>Device %1</h2><p>This device is not linked to an account yet. Check "
                              "that the ID matches the one on your TV, then link it to your account.</p>"
                              "<form method=\"post\" action=\"/dashboard/devices/link\">%2"
                              "<input type=\"hidden\" name=\"device_id\" value=\"%1\">"
                              "<button type=\"submit\">Link this device to my account</button></form></section>")
            .arg(escape(device->deviceId), csrfField(visit));
    }
    if (device->accountId != visit.account->id) {
        *status = 403;
        return QStringLiteral("<section class=\"error\" role=\"alert\"><p>Device <strong>%1</strong> is linked to "
                              "another account.</p></section>")
            .arg(escape(device->deviceId));
    }

    // One token serves all forms of the page, because it depends on the cookie alone.
    const QString csrf = csrfField(visit);
    const QString deviceField = QStringLiteral("<input type=\"hidden\" name=\"device_id\" value=\"%1\">")
                                    .arg(escape(device->deviceId));
    QString body = QStringLiteral("<section><h2>%1</h2><p class=\"meta\">Device ID <strong>%2</strong> · "
                                  "<span class=\"last-seen\">%3</span></p>")
                       .arg(escape(deviceTitle(*device)), escape(device->deviceId),
                           escape(lastSeenText(device->lastSeenAt, m_clock())));
    if (!draft.error.isEmpty())
        body += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>").arg(escape(draft.error));
    // Just removed: it can be brought back for a few seconds.
    const qint64 undoId = visit.request.queryValue("undo").toLongLong();
    // A missing or non-numeric "undo" parses as 0 and offers nothing. No time limit is passed in
    // this lookup; it goes in with the restore itself, so a button on a page left open can still
    // be answered with "too late".
    if (undoId > 0) {
        if (const auto removed = m_storage.removedPlaylist(device->id, undoId)) {
            body += QStringLiteral("<form class=\"undo\" method=\"post\" action=\"/dashboard/playlists/restore\">%1%2"
                                   "<input type=\"hidden\" name=\"playlist_id\" value=\"%3\">"
                                   "<span>“%4” was removed.</span>"
                                   "<button class=\"secondary\" type=\"submit\">Undo</button></form>")
                        .arg(csrf, deviceField, QString::number(removed->id), escape(removed->name));
        }
    }
    const QList<PlaylistRecord> playlists = m_storage.playlists(device->id);
    if (playlists.isEmpty())
        body += "<p>No playlist yet. Add one below; the device opens it automatically.</p>";
    body += "<ul class=\"playlists\">";
    for (qsizetype i = 0; i < playlists.size(); ++i) {
        const PlaylistRecord &playlist = playlists[i];
        const QString hidden = csrf + deviceField
            + QStringLiteral("<input type=\"hidden\" name=\"playlist_id\" value=\"%1\">").arg(playlist.id);
        // Makes one single-button form for a playlist. Its arguments are inserted without
        // escaping, so they have to be fixed texts or finished HTML, never something a user typed.
        const auto action = [&](const QString &path, const QString &fields, const QString &kind, const QString &label) {
            return QStringLiteral("<form method=\"post\" action=\"/dashboard/playlists/%1\">%2%3"
                                  "<button class=\"%4\" type=\"submit\">%5</button></form>")
                .arg(path, hidden, fields, kind, label);
        };
        body += QStringLiteral("<li class=\"playlist\" data-playlist-id=\"%1\"><div><strong class=\"name\">%2</strong>%3</div>"
                               "<div class=\"url\">%4</div>")
                    .arg(QString::number(playlist.id), escape(playlist.name),
                         playlist.pinProtected ? QStringLiteral("<span class=\"badge\">PIN protected</span>") : QString(),
                         escape(playlist.url));
        body
            += QStringLiteral("<form class=\"rename\" method=\"post\" action=\"/dashboard/playlists/rename\">%1"
                              "<input type=\"text\" name=\"name\" value=\"%2\" aria-label=\"New name for %2\" required>"
                              "<button class=\"secondary\" type=\"submit\">Rename</button></form>")
                   .arg(hidden, escape(playlist.name));
        body += "<div class=\"actions\">";
        // The ends of the list get no button that would lead nowhere. Of three playlists the first
        // has only "Move down", the second both and the third only "Move up"; a single playlist
        // has neither.
        if (i > 0)
            body += action("move", "<input type=\"hidden\" name=\"direction\" value=\"up\">", "secondary", "Move up");
        if (i + 1 < playlists.size())
            body += action(
                "move", "<input type=\"hidden\" name=\"direction\" value=\"down\">", "secondary", "Move down");
        // The form sends the wanted state, not a request to toggle, so submitting it twice gives
        // the same result as once.
        body += action("pin",
            QStringLiteral("<input type=\"hidden\" name=\"pin\" value=\"%1\">").arg(playlist.pinProtected ? "0" : "1"),
            "secondary", playlist.pinProtected ? "Remove PIN mark" : "Mark PIN protected");
        // Sent without a "confirm" field, so this button leads to the confirmation page before
        // anything is removed.
        body += action("remove", {}, "danger", "Remove");
        body += "</div></li>";
    }
    body += "</ul><p><a href=\"/dashboard/\">All your devices</a></p></section>";

    // The address was checked once and looked wrong: the user decides.
    QString warning;
    // The two hidden fields exist only together with the warning. They tell changePlaylists that
    // the user accepted the outcome, and for which address; it saves without a new check only
    // while that address is still the one in the form.
    if (!draft.checkOutcome.isEmpty()) {
        warning = QStringLiteral("<div class=\"warning\" role=\"alert\"><p>%1 Some providers refuse servers, so it "
                                 "may still play on your TV.</p>"
                                 "<input type=\"hidden\" name=\"url_check\" value=\"accepted\">"
                                 "<input type=\"hidden\" name=\"checked_url\" value=\"%2\">"
                                 "<button type=\"submit\">Save anyway</button></div>")
                      .arg(escape(PlaylistCheck::describe(draft.checkOutcome)), escape(draft.url));
    }
    // The last two places exclude each other: either the warning with its "Save anyway" button or
    // the plain "Add playlist" button. maxlength comes from the same constant as the check in
    // changePlaylists, which still decides, since a browser's limit binds only its own form.
    body += QStringLiteral(
        "<section><h2>Add a playlist</h2><form method=\"post\" action=\"/dashboard/playlists/add\">%1%2"
        "<label for=\"playlist_name\">Name</label>"
        "<input id=\"playlist_name\" type=\"text\" name=\"name\" value=\"%3\" maxlength=\"%5\" required>"
        "<label for=\"playlist_url\">Playlist URL (http or https)</label>"
        "<input id=\"playlist_url\" type=\"text\" name=\"playlist_url\" value=\"%4\" inputmode=\"url\""
        " autocapitalize=\"off\" autocorrect=\"off\" spellcheck=\"false\" required>"
        "<label class=\"check\"><input type=\"checkbox\" name=\"is_pin_protected\" value=\"1\"%6> PIN protected</label>"
        "%7%8</form></section>")
                .arg(csrf, deviceField, escape(draft.name), escape(draft.url), QString::number(kMaxPlaylistNameLength),
                    draft.pinProtected ? QStringLiteral(" checked") : QString(), warning,
                    warning.isEmpty() ? QStringLiteral("<button type=\"submit\">Add playlist</button>") : QString());
    // The field is not marked as required: saving it empty clears the name, and the page shows the
    // device ID again.
    body += QStringLiteral(
        "<section><h2>Name this device</h2><form method=\"post\" action=\"/dashboard/devices/rename\">%1%2"
        "<label for=\"nickname\">Name, for example Living room TV</label>"
        "<input id=\"nickname\" type=\"text\" name=\"nickname\" value=\"%3\" maxlength=\"%4\">"
        "<button class=\"secondary\" type=\"submit\">Save name</button></form></section>")
                .arg(csrf, deviceField, escape(device->nickname), QString::number(kMaxDeviceNameLength));
    return body;
}

// Shows the account form for a first account or an invitation, on opening the link and again after
// a refused submission. The kind goes unescaped into the form's address and is one of the two
// fixed words passed by handle.
HttpResponse Dashboard::showOneTimeLinkForm(Visit &visit, const QString &kind, const QString &error, int status)
{
    // The token is in the address when the link is opened and in the hidden field when the form
    // has been sent.
    const QString token = visit.request.queryValue("token").isEmpty() ? visit.field("token")
                                                                       : visit.request.queryValue("token");
    const QString title = kind == "setup" ? QStringLiteral("Create the first account") : QStringLiteral("Create your account");
    // Looks at the link without using it up, so opening it twice or mistyping a password costs
    // nothing. An invalid link gives 410 whatever error and status the caller passed.
    if (token.isEmpty() || !m_storage.oneTimeLinkValid(secrets::hashToken(token.toUtf8()), kind, m_clock())) {
        return render(visit, 410, title,
                      "<section class=\"error\" role=\"alert\"><p>This link is not valid any more: it has been used "
                      "or has expired.</p></section>");
    }
    QString body;
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>").arg(escape(error));
    body += QStringLiteral("<section><form method=\"post\" action=\"/dashboard/%1\">%2"
                           "<input type=\"hidden\" name=\"token\" value=\"%3\">"
                           "<label for=\"email\">Email</label>"
                           "<input id=\"email\" type=\"email\" name=\"email\" value=\"%4\" autocomplete=\"username\" required>"
                           "<label for=\"password\">Password (at least %5 characters)</label>"
                           "<input id=\"password\" type=\"password\" name=\"password\" autocomplete=\"new-password\" required>"
                           "<label for=\"password_repeat\">Repeat the password</label>"
                           "<input id=\"password_repeat\" type=\"password\" name=\"password_repeat\" autocomplete=\"new-password\" required>"
                           "<button type=\"submit\">Create account</button></form></section>")
                .arg(kind, csrfField(visit), escape(token), escape(visit.field("email")),
                     QString::number(kMinPasswordLength));
    return render(visit, status, title, body);
}

// Checks the fields first, then hashes the password, then uses up the link and only then creates
// the account. The field checks do not look at the token, but their errors pass through
// showOneTimeLinkForm, which shows them only while the link is valid.
HttpResponse Dashboard::createAccountFromLink(Visit &visit, const QString &kind)
{
    // Signing in trims and lowers the address in the same way; both must agree, or an account
    // could not be found again.
    const QString email = visit.field("email").trimmed().toLower();
    const QString password = visit.field("password");
    const qsizetype at = email.indexOf(u'@');
    // Asks for exactly one "@" with something on both sides: "a@b" passes, while "@b", "a@" and
    // "a@b@c" do not. Whether the address can receive mail is not examined.
    if (email.size() > 254 || at <= 0 || at != email.lastIndexOf(u'@') || at == email.size() - 1
        || email.contains(u' ') || hasControlCharacters(email))
        return showOneTimeLinkForm(visit, kind, "Enter a valid email address.", 422);
    // The upper bound limits how much text one request can have hashed.
    if (password.size() < kMinPasswordLength || password.size() > 1024)
        return showOneTimeLinkForm(visit, kind,
                                   QStringLiteral("The password must have at least %1 characters.").arg(kMinPasswordLength),
                                   422);
    if (password != visit.field("password_repeat"))
        return showOneTimeLinkForm(visit, kind, "The two passwords differ.", 422);
    if (m_storage.accountByEmail(email))
        return showOneTimeLinkForm(visit, kind, "An account with this email address exists already.", 422);

    // Hashing comes before the link is used up, so a failure here, seen as an empty hash, leaves
    // the link good for another try.
    const QByteArray passwordHash = secrets::hashPassword(password);
    if (passwordHash.isEmpty())
        return showOneTimeLinkForm(visit, kind, "The account could not be created. Please try again.", 500);
    const qint64 now = m_clock();
    // The answer of this call decides, not the earlier look at the link. When the same form is
    // sent twice, the submission that finds the link already used stops here and creates no
    // account.
    if (!m_storage.consumeOneTimeLink(secrets::hashToken(visit.field("token").toUtf8()), kind, now))
        return showOneTimeLinkForm(visit, kind);
    const qint64 accountId = m_storage.createAccount(email, passwordHash, now);
    if (accountId == 0)
        return showOneTimeLinkForm(visit, kind, "An account with this email address exists already.", 422);
    return startSignedInSession(visit, accountId, QStringLiteral("/dashboard/?notice=created"));
}

// Shared by signIn and account creation. The browser gets the token and the storage only its hash,
// so stored sessions cannot be turned back into cookies.
HttpResponse Dashboard::startSignedInSession(Visit &visit, qint64 accountId, const QString &location)
{
    Q_UNUSED(visit);
    // A new cookie value at sign-in, so a value planted before cannot ride into the session.
    const QByteArray token = secrets::randomToken(32);
    const qint64 now = m_clock();
    m_storage.createWebSession(secrets::hashToken(token), accountId, now, now + kSessionLifetimeMs);
    HttpResponse response = HttpResponse::redirect(location.toUtf8());
    // The same lifetime in seconds, so browser and storage let the session end at about the same
    // time.
    response.addHeader("Set-Cookie", cookieHeader(token, kSessionLifetimeMs / 1000));
    return response;
}

// Counts the recent failures first, then verifies the password, and finally records or clears
// failures. A refusal by the count returns before any password is verified and adds no failure of
// its own.
HttpResponse Dashboard::signIn(Visit &visit)
{
    const QString email = visit.field("email").trimmed().toLower();
    const QString password = visit.field("password");
    const QString deviceId = normalisedDeviceId(visit.field("device_id"));
    const qint64 now = m_clock();

    // Guessing is slowed per address and client network, so that somebody else's wrong
    // guesses never lock the owner out from a network of their own.
    const QByteArray emailKey = secrets::keyedHash("sign-in", email.toUtf8());
    const QByteArray networkKey = clientNetworkKey(visit.request.peer).toHex();
    const qint64 windowStart = now - m_signInRules.windowMs;
    const Storage::SignInFailures failures = m_storage.signInFailures(emailKey, networkKey, windowStart);
    // Counts failures for this address from all networks together, as they stood before this
    // attempt.
    const bool addressUnderAttack = failures.total >= m_signInRules.failuresPerAddress;
    // With limits of, say, 5 per network and 20 per address, a network is refused after 5 failures
    // of its own. Once the address has 20 from anywhere, a network without a failure still gets
    // its attempt, but is refused after the first wrong one.
    if (failures.fromNetwork >= m_signInRules.failuresPerNetwork || (addressUnderAttack && failures.fromNetwork > 0)) {
        HttpResponse response = showHome(visit,
            "Too many failed sign-ins for this address from your network. "
            "Try again in 15 minutes.",
            429);
        // The difference equals networkSince + windowMs - now, the time until that moment falls
        // out of the window. With a window of 15 minutes and networkSince 10 minutes ago this
        // gives 300 seconds. The page text names its 15 minutes separately, so a changed window
        // needs a changed text.
        response.setHeader(
            "Retry-After", QByteArray::number(qMax<qint64>(1, (failures.networkSince - windowStart + 999) / 1000)));
        return response;
    }

    const auto account = email.isEmpty() ? std::nullopt : m_storage.accountByEmail(email);
    // Runs for unknown and empty addresses too, against the decoy; returning early for them would
    // undo what the decoy is for.
    const bool valid = secrets::verifyPassword(account ? account->passwordHash : m_decoyPasswordHash, password);
    HttpResponse response;
    // A match with the decoy must not count, hence the separate test for the account. Both causes
    // get the same message and are recorded alike.
    if (!account || !valid) {
        m_storage.recordSignInFailure(emailKey, networkKey, now, windowStart);
        response = showHome(visit, "The email address or the password is not right.", 401);
    } else {
        m_storage.clearSignInFailures(emailKey, networkKey);
        response = startSignedInSession(
            visit, account->id, deviceId.isEmpty() ? QStringLiteral("/dashboard/") : deviceAddress(deviceId));
    }
    // Holds back right and wrong answers alike, so the delay does not tell which one it was. Only
    // the wish is noted here; the waiting is left to whoever sends the response.
    if (addressUnderAttack)
        response.holdBackMs = m_signInRules.slowedAnswerMs;
    return response;
}

// Deletes the stored session as well as the cookie, so a copy of the cookie kept elsewhere stops
// working too. The browser's next request arrives without a usable cookie and is issued a fresh
// one.
HttpResponse Dashboard::signOut(Visit &visit)
{
    m_storage.deleteWebSession(secrets::hashToken(visit.cookie));
    HttpResponse response = HttpResponse::redirect("/dashboard/?notice=signedout");
    response.addHeader("Set-Cookie", cookieHeader({}, 0));
    return response;
}

// The token exists in readable form only on this page, because storage gets its hash; a lost link
// cannot be shown again, only replaced by a new one. The "7 days" in the text is not derived from
// kInviteLifetimeMs, so the two have to be changed together.
HttpResponse Dashboard::createInvite(Visit &visit)
{
    const QByteArray token = secrets::randomToken(32);
    const qint64 now = m_clock();
    m_storage.createOneTimeLink(secrets::hashToken(token), "invite", visit.account->id, now, now + kInviteLifetimeMs);
    const QString link = m_publicUrl + QStringLiteral("/dashboard/invite?token=") + QString::fromLatin1(token);
    return render(visit, 200, "Invitation link",
                  QStringLiteral("<section><p>Send this one-time link to the person you invite. It works once, for "
                                 "7 days, and is shown only now.</p><p><code id=\"invite-link\">%1</code></p>"
                                 "<p><a href=\"/dashboard/\">Back to the dashboard</a></p></section>")
                      .arg(escape(link)));
}

HttpResponse Dashboard::linkDevice(Visit &visit)
{
    const QString deviceId = normalisedDeviceId(visit.field("device_id"));
    const auto device = m_storage.deviceByPublicId(deviceId);
    // No error text is passed, because showHome reads the same form field and its device section
    // explains the unknown ID.
    if (!device)
        return showHome(visit, {}, 404);
    // A failed link is no error when the device already belonged to this account, so sending the
    // form twice still ends in the success notice. The record was read before the call: a device
    // that someone else linked in between still shows account 0 here and is refused.
    if (!m_storage.linkDevice(device->id, visit.account->id, m_clock()) && device->accountId != visit.account->id)
        return showHome(visit, {}, 403);
    return HttpResponse::redirect((deviceAddress(deviceId) + "&notice=linked").toUtf8());
}

// Gives the device named in the form only when it belongs to the signed-in account. Otherwise it
// returns nothing and fills the refusal, which the caller must return without touching any data.
std::optional<DeviceRecord> Dashboard::ownDevice(Visit &visit, HttpResponse *refusal)
{
    const auto device = m_storage.deviceByPublicId(normalisedDeviceId(visit.field("device_id")));
    if (device && device->accountId == visit.account->id)
        return device;
    // The device page explains whether the device is unknown, unlinked or someone else's.
    *refusal = showHome(visit, {}, 403);
    if (refusal->status == 200)
        refusal->status = 403;
    return std::nullopt;
}

// Carries out one playlist action on an own device. Success ends in a redirect, so reloading the
// page afterwards does not repeat the change. Removing without confirmation and adding an
// unchecked address return earlier, with nothing changed.
HttpResponse Dashboard::changePlaylists(Visit &visit, const QString &action)
{
    HttpResponse refusal;
    const auto device = ownDevice(visit, &refusal);
    if (!device)
        return refusal;
    const QString deviceId = device->deviceId;
    const auto showDevice = [&](int status, const DeviceDraft &draft) {
        return render(visit, status, "Zentavo Dashboard", deviceSection(visit, deviceId, &status, draft));
    };
    const auto failWith = [&](const QString &error) { return showDevice(422, DeviceDraft::failed(error)); };

    QString notice;
    QString extra;
    // A missing or malformed id becomes 0. Adding does not use it; the other actions pass it on
    // and report a failure when the storage refuses it.
    const qint64 playlistId = visit.field("playlist_id").toLongLong();
    if (action == "add") {
        // Collects the trimmed input before checking it, so a refused form comes back with what
        // the user typed.
        DeviceDraft draft;
        draft.name = visit.field("name").trimmed();
        draft.url = visit.field("playlist_url").trimmed();
        draft.pinProtected = visit.field("is_pin_protected") == "1";
        // The first problem found is the one shown, and the playlists are counted only when name
        // and address are fine.
        if (draft.name.isEmpty() || draft.name.size() > kMaxPlaylistNameLength || hasControlCharacters(draft.name))
            draft.error = QStringLiteral("Enter a name of 1 to %1 characters.").arg(kMaxPlaylistNameLength);
        else if (const QString problem = playlistUrlProblem(draft.url); !problem.isEmpty())
            draft.error = problem;
        else if (m_storage.playlists(device->id).size() >= kMaxPlaylistsPerDevice)
            draft.error = QStringLiteral("A device can hold at most %1 playlists.").arg(kMaxPlaylistsPerDevice);
        if (!draft.error.isEmpty())
            return showDevice(422, draft);
        // The address is checked once: first the service fetches it and asks again with the
        // outcome; a warning is shown once, and "Save anyway" saves.
        const QStringList outcomes = visit.form.allQueryItemValues("check_outcome", QUrl::FullyDecoded);
        // Suppose the warning was shown for address A. "Save anyway" with A still in the field
        // saves; if the user has edited it to B, the two differ and B is checked like a new
        // address.
        const bool accepted = visit.field("url_check") == QLatin1String("accepted")
            && visit.field("checked_url") == draft.url; // changed after its warning: checked again
        // This response is no page but a request to fetch the address. Nothing has been stored
        // yet, and the second pass runs through all checks above again. It carries an outcome, so
        // it cannot end here a second time.
        if (outcomes.isEmpty() && !accepted) {
            HttpResponse response;
            response.checkPlaylistUrl = draft.url;
            return response;
        }
        // Where several outcomes are present the last one counts, so one appended later outweighs
        // those before it. The warning page has status 200, since nothing in the input was wrong.
        if (!accepted && outcomes.last() != QLatin1String("ok")) {
            draft.checkOutcome = outcomes.last();
            return showDevice(200, draft);
        }
        m_storage.addPlaylist(device->id, draft.name, draft.url, draft.pinProtected, m_clock());
        notice = "added";
    } else if (action == "rename") {
        const QString name = visit.field("name").trimmed();
        if (name.isEmpty() || name.size() > kMaxPlaylistNameLength || hasControlCharacters(name))
            return failWith(QStringLiteral("Enter a name of 1 to %1 characters.").arg(kMaxPlaylistNameLength));
        if (!m_storage.renamePlaylist(device->id, playlistId, name))
            return failWith("This playlist does not exist any more.");
        notice = "renamed";
    } else if (action == "move") {
        const QString direction = visit.field("direction");
        if (direction != "up" && direction != "down")
            return failWith("Choose to move the playlist up or down.");
        // The step is a place in the list: -1 towards the top, 1 towards the bottom.
        if (!m_storage.movePlaylist(device->id, playlistId, direction == "up" ? -1 : 1))
            return failWith("This playlist cannot move further.");
        notice = "moved";
    } else if (action == "pin") {
        const bool pin = visit.field("pin") == "1";
        if (!m_storage.setPlaylistPinProtected(device->id, playlistId, pin))
            return failWith("This playlist does not exist any more.");
        notice = pin ? "pinned" : "unpinned";
    } else if (action == "remove") {
        // The first submission comes from the "Remove" button and only leads to the question; the
        // form on that page adds confirm=1 and comes back here.
        if (visit.field("confirm") != QLatin1String("1"))
            return confirmRemoval(visit, *device, playlistId);
        if (!m_storage.removePlaylist(device->id, playlistId, m_clock()))
            return failWith("This playlist does not exist any more.");
        notice = "removed";
        // Puts the id into the redirect, where deviceSection reads it to offer "Undo".
        extra = QStringLiteral("&undo=%1").arg(playlistId);
    } else {
        // Passes the earliest removal time that may still be undone. The "10 seconds" here and on
        // the confirmation page are plain text and must be kept in step with kUndoMs.
        if (!m_storage.restorePlaylist(device->id, playlistId, m_clock() - kUndoMs))
            return failWith("It is too late to undo: the playlist was removed more than 10 seconds ago.");
        notice = "restored";
    }
    // The notice has to be a key of notices(), or the page would open without a message.
    return HttpResponse::redirect((deviceAddress(deviceId) + "&notice=" + notice + extra).toUtf8());
}

// Asks before removing and changes nothing itself. The playlist is searched among the device's
// present ones, so an id that is already removed, or never was on this device, gives an error
// instead of a question.
HttpResponse Dashboard::confirmRemoval(Visit &visit, const DeviceRecord &device, qint64 playlistId)
{
    const QList<PlaylistRecord> playlists = m_storage.playlists(device.id);
    const auto playlist = std::find_if(
        playlists.cbegin(), playlists.cend(), [&](const PlaylistRecord &p) { return p.id == playlistId; });
    if (playlist == playlists.cend()) {
        int status = 422;
        return render(visit, status, "Zentavo Dashboard",
            deviceSection(
                visit, device.deviceId, &status, DeviceDraft::failed("This playlist does not exist any more.")));
    }
    // Posts to the same address as the "Remove" button, this time with the confirmation. "Keep it"
    // is a plain link, so declining sends no form.
    return render(visit, 200, "Remove playlist",
        QStringLiteral("<section><p>Remove the playlist <strong>%1</strong> from %2? You can undo it "
                       "for 10 seconds.</p><form method=\"post\" action=\"/dashboard/playlists/remove\">%3"
                       "<input type=\"hidden\" name=\"device_id\" value=\"%4\">"
                       "<input type=\"hidden\" name=\"playlist_id\" value=\"%5\">"
                       "<input type=\"hidden\" name=\"confirm\" value=\"1\">"
                       "<div class=\"actions\"><button class=\"danger\" type=\"submit\">Remove playlist</button>"
                       "<a class=\"button secondary\" href=\"%6\">Keep it</a></div></form></section>")
            .arg(escape(playlist->name), escape(deviceTitle(device)), csrfField(visit), escape(device.deviceId),
                QString::number(playlistId), escape(deviceAddress(device.deviceId))));
}

HttpResponse Dashboard::renameDevice(Visit &visit)
{
    HttpResponse refusal;
    const auto device = ownDevice(visit, &refusal);
    if (!device)
        return refusal;
    const QString deviceId = device->deviceId;
    const QString nickname = visit.field("nickname").trimmed();
    // Unlike a playlist's name, an empty one is allowed here and removes the nickname.
    if (nickname.size() > kMaxDeviceNameLength || hasControlCharacters(nickname)) {
        int status = 422;
        return render(visit, status, "Zentavo Dashboard",
            deviceSection(visit, deviceId, &status,
                DeviceDraft::failed(
                    QStringLiteral("Enter a name of at most %1 characters.").arg(kMaxDeviceNameLength))));
    }
    m_storage.renameDevice(device->id, visit.account->id, nickname);
    return HttpResponse::redirect((deviceAddress(deviceId) + "&notice=named").toUtf8());
}

} // namespace zentavo::service
