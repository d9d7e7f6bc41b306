/*
 * Helpers for tests that interrupt or obstruct file writes. One class counts inotify events from a
 * non-blocking descriptor, another polls a folder by timer and swaps a new file for a folder. The
 * two functions serve the writing process: one runs a coroutine to an exit code, the other prints
 * progress.
 */
#include "folderevents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

FolderEvents::FolderEvents(const QString &folder)
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0)
        m_watch = inotify_add_watch(
            m_fd, QFile::encodeName(folder).constData(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
}

FolderEvents::~FolderEvents()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Reads until the non-blocking descriptor has nothing left. Records vary in size, so each step
// adds the header and the name length in len.
int FolderEvents::drain()
{
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    ssize_t length;
    while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
        for (char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            ++count;
        }
    }
    return count;
}

// May answer more than count, since drain() takes all that is queued: creating, writing and
// closing one file can give 3 for a count of 1. Each poll lasts up to 100 ms, so the wait can
// overrun limit by about that.
int FolderEvents::waitFor(int count, std::chrono::milliseconds limit)
{
    int seen = 0;
    QElapsedTimer waited;
    waited.start();
    while (seen < count && waited.elapsed() < limit.count()) {
        pollfd ready {m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0)
            seen += drain();
    }
    return seen;
}

UndeletableNewFile::UndeletableNewFile(QString folder, QString suffix)
    : m_folder(std::move(folder)), m_suffix(std::move(suffix))
{
    connect(&m_timer, &QTimer::timeout, this, &UndeletableNewFile::look);
    m_timer.start(1);
}

void UndeletableNewFile::look()
{
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (!file.fileName().endsWith(m_suffix))
            continue;
        m_path = file.filePath();
        // The rename comes first because mkpath cannot make a folder under a name a file still
        // holds.
        QFile::rename(m_path, m_path + QStringLiteral(".moved"));
        QDir().mkpath(m_path);
        // A folder with something in it resists a plain rmdir as well as an unlink.
        QFile inside(m_path + QStringLiteral("/keeps-it"));
        inside.open(QIODevice::WriteOnly);
        m_timer.stop();
        return;
    }
}

bool UndeletableNewFile::release()
{
    m_timer.stop();
    return !m_path.isEmpty() && QDir(m_path).removeRecursively() && QFile::remove(m_path + QStringLiteral(".moved"));
}

int runWriter(int argc, char *argv[], qsizetype argumentCount, std::function<QCoro::Task<>(QStringList)> write)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zentavo"));
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != argumentCount)
        return 2;
    // Both values are parameters, not captures: the coroutine frame keeps its own parameters,
    // while captures would die with the lambda object.
    const auto run = [](std::function<QCoro::Task<>(QStringList)> write, QStringList arguments) -> QCoro::Task<int> {
        try {
            co_await write(std::move(arguments));
            co_return 0;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            co_return 1;
        }
    };
    QCoro::connect(run(std::move(write), arguments), &app, [](int code) { QCoreApplication::exit(code); });
    return app.exec();
}

void reportSaved(qint64 generation)
{
    // Piped output is normally block-buffered, so without the flush a kill could lose the line.
    std::printf("saved %lld\n", static_cast<long long>(generation));
    std::fflush(stdout);
}

} // namespace testsupport
