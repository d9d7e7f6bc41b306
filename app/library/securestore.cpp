#include "securestore.h"

#include "core/apperror.h"

#include <QCoroSignal>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>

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
            co_await qCoro(this, &Turns::advanced);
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

QString failure(const char *operation, const QKeychain::Job &job)
{
    const QString detail = job.error() == QKeychain::NoBackendAvailable
        ? u"no system keyring is available (%1)"_s.arg(job.errorString())
        : job.errorString();
    return u"Could not %1 the secure store: %2"_s.arg(QLatin1StringView(operation), detail);
}

} // namespace

QCoro::Task<std::optional<QString>> SecureStore::read(QString key) const
{
    const QString service = m_service;
    Turns &turns = Turns::instance();
    const quint64 ticket = turns.take();
    co_await turns.waitFor(ticket);
    Turn turn;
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
    QScopedPointer<QKeychain::WritePasswordJob, QScopedPointerDeleteLater> job(
        new QKeychain::WritePasswordJob(service));
    job->setKey(key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw AppError(failure("write to", *job));
}

#include "securestore.moc"
