// The service client's reading of the service's answers on arbitrary bodies. An input is an
// optional status line ("404\n") and the body. Every operation's reading must either give a
// result that holds together or fail with a message a screen can show, never succeed on an
// error status, and tell the service's own "message" when the answer is a readable failure.

#include "device/serviceanswers.h"
#include "core/apperror.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace Qt::StringLiterals;
using zentavo::HttpResponse;

namespace {

const QString kUnreadable = u"The server returned an unreadable response."_s;

void check(bool ok, const char *what, const QString &detail = {})
{
    if (ok)
        return;
    std::fprintf(stderr, "serviceanswers fuzz: %s %s\n", what, qPrintable(detail));
    std::abort();
}

// The status from a leading line of three digits, else 200.
HttpResponse responseOf(QByteArrayView input)
{
    HttpResponse response;
    response.status = 200;
    if (input.size() >= 4 && input[3] == '\n' && std::isdigit(uchar(input[0])) && std::isdigit(uchar(input[1]))
        && std::isdigit(uchar(input[2]))) {
        response.status = input.first(3).toInt();
        input = input.sliced(4);
    }
    response.body = input.toByteArray();
    return response;
}

// The message an operation fails with, or nothing when it succeeds; any other exception ends
// the run as a crash would.
std::optional<QString> failureOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const AppError &error) {
        check(!error.message().trimmed().isEmpty(), "a failure without a message");
        return error.message();
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse response = responseOf(QByteArrayView(data, qsizetype(size)));

    // The plain reading: a JSON document of the body, where it is one.
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    QJsonValue decoded;
    const std::optional<QString> unreadable = failureOf([&] { decoded = serviceanswers::decodeJson(response); });
    if (unreadable)
        check(*unreadable == kUnreadable, "decoding failed with", *unreadable);
    if (parseError.error == QJsonParseError::NoError && response.body.isValidUtf8()) {
        check(!unreadable, "a JSON document was unreadable");
        check(document.isObject() ? decoded == QJsonValue(document.object()) : decoded == QJsonValue(document.array()),
            "decoded another value than the document");
    }
    const QJsonObject object = decoded.toObject();
    const bool success = !unreadable && response.isSuccess() && object.value("success"_L1) == QJsonValue(true);
    const QJsonValue message = object.value("message"_L1);

    serviceanswers::Registration registration;
    QString token;
    QList<QJsonObject> playlists;
    qint64 sessionId = 0;
    const std::optional<QString> failures[] = {
        failureOf([&] { registration = serviceanswers::registration(response); }),
        failureOf([&] { token = serviceanswers::pairingToken(response); }),
        failureOf([&] { playlists = serviceanswers::playlists(response); }),
        failureOf([&] { sessionId = serviceanswers::viewingSessionId(response); }),
    };
    for (const std::optional<QString> &failure : failures) {
        check(success || failure, "succeeded on a failure answer");
        if (unreadable)
            check(failure == unreadable, "an unreadable body failed with", failure.value_or(QString()));
    }
    // The service's reason, when it gives one as text, is what registration, pairing and the
    // playlists tell.
    if (!unreadable && !success && message.isString() && !message.toString().trimmed().isEmpty()) {
        for (int operation = 0; operation < 3; ++operation)
            check(failures[operation] == message.toString(), "the service's message was not told");
    }
    if (!failures[0]) {
        check(!registration.deviceId.isEmpty() && !registration.pairingCode.isEmpty(), "registration without identity");
        check(std::abs(registration.lifetimeSeconds) <= 100LL * 366 * 24 * 3600, "a pairing lifetime past a century");
        if (!object.contains("expires_in_seconds"_L1))
            check(registration.lifetimeSeconds == 600, "no lifetime is not ten minutes");
    }
    if (!failures[1])
        check(!token.isEmpty(), "an empty token");
    if (!failures[2]) {
        const QJsonValue records = object.value("playlists"_L1);
        check(records.isArray() && playlists.size() <= records.toArray().size(), "playlists from nowhere");
    }
    if (!failures[3]) {
        const QJsonValue id = object.value("session_id"_L1);
        check(id.isString() ? id.toString().trimmed().toLongLong() == sessionId : id.toDouble() == double(sessionId),
            "a session id that is not the one sent");
    }
    return 0;
}
