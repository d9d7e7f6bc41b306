#include "securestore.h"

#include "securestorefile.h"

#include "core/apperror.h"
#include "core/background.h"
#include "core/completion.h"
#include "core/debuglog.h"
#include "core/savefailurenotice.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QStandardPaths>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace {

// Hands out turns to the secure store's operations in call order: one ticket per operation,
// served strictly one after another.
class Turns : public QObject {
    Q_OBJECT

public:
    static Turns &instance()
    {
        static Turns turns;
        return turns;
    }

    quint64 take() { return m_next++; }

    QCoro::Task<> waitFor(quint64 ticket)
    {
        while (m_serving != ticket)
            co_await zentavo::nextEmission(this, &Turns::advanced);
    }

    void release()
    {
        ++m_serving;
        // Queued: the next operation starts from the event loop, not inside this one's unwinding.
        QMetaObject::invokeMethod(this, &Turns::advanced, Qt::QueuedConnection);
    }

signals:
    void advanced();

private:
    quint64 m_next = 0;
    quint64 m_serving = 0;
};

// Ends an operation's turn however it leaves.
struct Turn {
    ~Turn() { Turns::instance().release(); }
};

// Starts job and waits for it. The job is deleted later, from the event loop: it is still
// emitting finished when this coroutine resumes.
template<typename Job>
QCoro::Task<> run(Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished)
        co_await qCoro(job, &QKeychain::Job::finished);
}

QString failure(const char *operation, const QString &detail)
{
    return u"Could not %1 the secure store: %2"_s.arg(QLatin1StringView(operation), detail);
}

QString failure(const char *operation, const QKeychain::Job &job)
{
    return failure(operation,
        job.error() == QKeychain::NoBackendAvailable ? u"no system keyring is available (%1)"_s.arg(job.errorString())
                                                     : job.errorString());
}

#ifdef Q_OS_LINUX
// Why the session's Secret Service cannot keep secrets without asking anyone, or nothing when it
// can. Without a default collection, the first store would open a prompt to create a keyring,
// which nobody answers on a TV box or in a kiosk, and the value would be lost.
QCoro::Task<QString> whySecretServiceIsUnusable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return u"this session has no D-Bus session bus"_s;
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
        u"org.freedesktop.Secret.Service"_s, u"ReadAlias"_s);
    call << u"default"_s;
    constexpr int kAnswerLimitMs = 25'000; // a provider started on demand may take a while
    QScopedPointer<QDBusPendingCallWatcher, QScopedPointerDeleteLater> watcher(
        new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerLimitMs)));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        if (reply.error().type() == QDBusError::ServiceUnknown)
            co_return u"no Secret Service runs on the session bus"_s;
        co_return u"the Secret Service does not answer (%1)"_s.arg(reply.error().message());
    }
    if (reply.value().path() == "/"_L1)
        co_return u"the Secret Service has no default keyring"_s;
    co_return QString();
}
#endif

// Whether the values go to the fallback file rather than the system keyring. Decided at the
// first operation of the process, which also writes the one log line about it; operations run
// one at a time, so there is never a second decision under way.
QCoro::Task<bool> usesFallbackFile()
{
    static std::optional<bool> decided;
    if (decided)
        co_return *decided;
#ifdef Q_OS_LINUX
    const QString reason = co_await whySecretServiceIsUnusable();
#else
    const QString reason;
#endif
    decided = !reason.isEmpty();
    if (*decided) {
        zentavo::alwaysLog(u"Secure store: %1, so values are kept in %2, readable only by this user."_s.arg(
            reason, QDir::toNativeSeparators(SecureStore::fallbackFilePath())));
    }
    co_return *decided;
}

QString fallbackPathOrThrow(const char *operation)
{
    const QString path = SecureStore::fallbackFilePath();
    if (path.isEmpty())
        throw AppError(failure(operation, u"this system has no folder for application data."_s));
    return path;
}

} // namespace

QCoro::Task<std::optional<QString>> SecureStore::read(QString key) const
{
    const QString service = m_service;
    Turns &turns = Turns::instance();
    const quint64 ticket = turns.take();
    co_await turns.waitFor(ticket);
    Turn turn;
    if (co_await usesFallbackFile()) {
        auto readFile = [service, key](const QString &path) { return securestorefile::read(path, service, key); };
        const auto read = co_await zentavo::inBackground(std::move(readFile), fallbackPathOrThrow("read from"));
        if (!read.error.isEmpty())
            throw AppError(failure("read from", read.error));
        co_return read.value;
    }
    QScopedPointer<QKeychain::ReadPasswordJob, QScopedPointerDeleteLater> job(new QKeychain::ReadPasswordJob(service));
    job->setKey(key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw AppError(failure("read from", *job));
    co_return job->textData();
}

QCoro::Task<> SecureStore::write(QString key, QString value) const
{
    const QString service = m_service;
    Turns &turns = Turns::instance();
    const quint64 ticket = turns.take();
    co_await turns.waitFor(ticket);
    Turn turn;
    if (co_await usesFallbackFile()) {
        securestorefile::Write change {fallbackPathOrThrow("write to"), service, key, value};
        const std::optional<zentavo::SaveError> error
            = co_await zentavo::inBackground(securestorefile::write, std::move(change));
        if (error) {
            zentavo::noticeSettingsNotSaved(*error);
            throw AppError(failure("write to", error->text));
        }
        zentavo::noticeSettingsSaved();
        co_return;
    }
    QScopedPointer<QKeychain::WritePasswordJob, QScopedPointerDeleteLater> job(
        new QKeychain::WritePasswordJob(service));
    job->setKey(key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw AppError(failure("write to", *job));
}

QString SecureStore::fallbackFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : folder + "/secure-store.json"_L1;
}

#include "securestore.moc"
