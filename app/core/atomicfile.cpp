/*
 * Replaces files by filling a randomly named sibling and renaming it over the target. A thin layer
 * of system calls comes first, written once for Windows and once for POSIX with matching
 * signatures, and AtomicFile is built on it. Bytes pass from write() through m_buffer to
 * writeAt(), which takes explicit offsets; the order of calls is open(), then write() and seek(),
 * then commit(). A system call that fails inside the class ends in fail(), which keeps the first
 * error and drops the new file.
 */
#include "atomicfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// Smaller writes gather in m_buffer until it holds this much; a single write of this size or more
// bypasses it.
constexpr qsizetype kBufferBytes = 256 * 1024;
// A new file this old belongs to no running write: its writer was killed.
constexpr std::chrono::hours kAbandonedAge {1};
// 1 GiB per system call, which fits a DWORD; the loops in writeAt() split the rest, so 2.5 GiB
// takes at least three calls.
constexpr qint64 kLargestWrite = 1 << 30;
constexpr qintptr kNoHandle = -1;

#ifdef Q_OS_WIN

SaveError lastError()
{
    // Read before anything else, since a later system call may replace the thread's error code.
    const DWORD code = GetLastError();
    return {qt_error_string(int(code)), code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL};
}

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

HANDLE handleOf(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Nothing when the file was made; exists: another file has that name.
std::optional<SaveError> createNew(const QString &path, AtomicFile::Access, qintptr *handle, bool *exists)
{
    // CREATE_NEW refuses a name already in use, so an existing file is never opened or cut short
    // here.
    const HANDLE made = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        *exists = GetLastError() == ERROR_FILE_EXISTS;
        return lastError();
    }
    *handle = reinterpret_cast<qintptr>(made);
    return std::nullopt;
}

std::optional<SaveError> writeAt(qintptr handle, qint64 offset, const char *data, qint64 size)
{
    while (size > 0) {
        // Gives the write its own offset, split into two 32-bit halves: 5 GiB (0x140000000)
        // becomes Offset 0x40000000 and OffsetHigh 1.
        OVERLAPPED at {};
        at.Offset = DWORD(quint64(offset) & 0xffffffffu);
        at.OffsetHigh = DWORD(quint64(offset) >> 32);
        DWORD written = 0;
        if (!WriteFile(handleOf(handle), data, DWORD(std::min(size, kLargestWrite)), &written, &at))
            return lastError();
        data += written;
        offset += written;
        size -= written;
    }
    return std::nullopt;
}

std::optional<SaveError> syncAndClose(qintptr handle)
{
    const bool synced = FlushFileBuffers(handleOf(handle));
    // The flush error is captured before CloseHandle can overwrite it, and the handle is closed
    // whether or not the flush worked.
    const std::optional<SaveError> error = synced ? std::nullopt : std::optional(lastError());
    if (!CloseHandle(handleOf(handle)) && !error)
        return lastError();
    return error;
}

void closeQuietly(qintptr handle)
{
    CloseHandle(handleOf(handle));
}

std::optional<SaveError> syncFile(const QString &path)
{
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    const HANDLE file = CreateFileW(nativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    return syncAndClose(reinterpret_cast<qintptr>(file));
}

std::optional<SaveError> renameOver(const QString &source, const QString &target)
{
    // Write-through: the call returns once the new name is on the disk.
    if (!MoveFileExW(
            nativePath(source).c_str(), nativePath(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastError();
    return std::nullopt;
}

// Nothing to do on Windows, where renameOver() already waits for the disk.
void syncFolder(const QString &)
{ }

std::optional<SaveError> makeFolder(const QString &folder)
{
    if (QDir().mkpath(folder))
        return std::nullopt;
    return SaveError {u"the folder %1 cannot be created"_s.arg(QDir::toNativeSeparators(folder))};
}

#else

SaveError systemError(int code)
{
    // EDQUOT, the user's quota used up, counts as a full disk too.
    return {qt_error_string(code), code == ENOSPC || code == EDQUOT};
}

std::optional<SaveError> createNew(const QString &path, AtomicFile::Access access, qintptr *handle, bool *exists)
{
    // The process umask still narrows 0666: with umask 022 the file becomes 0644.
    const mode_t mode = access == AtomicFile::Access::ownerOnly ? 0600 : 0666;
    // O_EXCL makes an existing name fail with EEXIST instead of opening it; O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return systemError(errno);
    }
    *handle = fd;
    return std::nullopt;
}

std::optional<SaveError> writeAt(qintptr handle, qint64 offset, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(int(handle), data, size_t(std::min(size, kLargestWrite)), off_t(offset));
        if (written < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            return systemError(errno);
        }
        data += written;
        offset += written;
        size -= written;
    }
    return std::nullopt;
}

std::optional<SaveError> syncAndClose(qintptr handle)
{
    // A file system that cannot sync (EINVAL) keeps the bytes anyway; any other failure means
    // they may not be on the disk.
    std::optional<SaveError> error;
    if (::fsync(int(handle)) != 0 && errno != EINVAL)
        error = systemError(errno);
    // Some file systems (NFS) report a failed write only here.
    if (::close(int(handle)) != 0 && errno != EINTR && !error)
        error = systemError(errno);
    return error;
}

void closeQuietly(qintptr handle)
{
    ::close(int(handle));
}

std::optional<SaveError> syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return systemError(errno);
    return syncAndClose(fd);
}

std::optional<SaveError> renameOver(const QString &source, const QString &target)
{
    // rename() cannot cross file systems, which is one reason the new file is made in the target's
    // own folder.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return systemError(errno);
    return std::nullopt;
}

// The rename is an entry of the folder: it survives a power cut once the folder is synced. The
// new content is in place either way, so a folder that cannot be synced is no failure.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::optional<SaveError> makeFolder(const QString &folder)
{
    if (QDir().mkpath(folder))
        return std::nullopt;
    // mkpath keeps the reason to itself; making the first missing folder again tells it
    // (read-only, no space, no right).
    QString missing = folder;
    // Climbs until the parent exists: for /a/b/c with only /a present, missing ends as /a/b. A
    // path that is its own parent, such as the root, ends the loop.
    for (QString parent = QFileInfo(missing).path(); parent != missing && !QFileInfo(parent).isDir();
         parent = QFileInfo(missing).path())
        missing = parent;
    if (::mkdir(QFile::encodeName(missing).constData(), 0777) != 0 && errno != EEXIST)
        return systemError(errno);
    return SaveError {u"the folder %1 cannot be created"_s.arg(folder)};
}

#endif

// Removes the new files of path that a killed writer left, once per path and process.
void removeAbandonedNewFiles(const QString &path)
{
    static QMutex mutex;
    static QSet<QString> cleaned;
    {
        // The lock covers only the set, not the folder scan. The path is entered before the scan,
        // so a second caller returns at once even while the first is still scanning.
        const QMutexLocker lock(&mutex);
        if (cleaned.contains(path))
            return;
        cleaned.insert(path);
    }
    const QFileInfo target(path);
    const QString prefix = target.fileName() + u'.';
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Hidden files are listed too, or leftovers of a target whose name starts with a dot would be
    // missed.
    const QFileInfoList entries = target.dir().entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        // The prefix already holds the first dot, so 16 digits and ".tmp" add 20: for list.json
        // the prefix has 10 characters and a match has 30.
        const QString name = entry.fileName();
        // <name>.<16 hex digits>.tmp
        if (name.size() != prefix.size() + 20 || !name.startsWith(prefix) || !name.endsWith(".tmp"_L1))
            continue;
        // Negative when the file's time lies in the future; such a file is kept.
        const qint64 age = entry.lastModified().msecsTo(now);
        if (age > std::chrono::duration_cast<std::chrono::milliseconds>(kAbandonedAge).count())
            QFile::remove(entry.filePath());
    }
}

} // namespace

AtomicFile::AtomicFile(QString path, Access access) : m_path(std::move(path)), m_access(access)
{ }

AtomicFile::~AtomicFile()
{
    // After a successful commit() there is neither a handle nor a new file left, so this removes
    // nothing.
    discard();
}

bool AtomicFile::open()
{
    // A second open() while a file is open returns false without recording an error, and the open
    // file stays usable.
    if (m_error || m_handle != kNoHandle)
        return false;
    if (const std::optional<SaveError> error = makeFolder(QFileInfo(m_path).path()))
        return fail(*error);
    removeAbandonedNewFiles(m_path);
    // Only a name already taken leads to another attempt; any other error ends the loop at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Padded to 16 hex digits, so 255 gives 00000000000000ff; removeAbandonedNewFiles() relies
        // on this fixed length.
        const QString candidate
            = u"%1.%2.tmp"_s.arg(m_path).arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
        bool exists = false;
        const std::optional<SaveError> error = createNew(candidate, m_access, &m_handle, &exists);
        if (!error) {
            m_newPath = candidate;
            return true;
        }
        if (!exists)
            return fail(*error);
    }
    return fail({u"no new file could be made beside %1"_s.arg(QDir::toNativeSeparators(m_path))});
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (m_error || m_handle == kNoHandle)
        return m_error ? false : fail({u"the file is not open"_s});
    // What is buffered belongs before these bytes, so it goes out first. The buffer is then empty
    // and its start moves along with the position.
    if (bytes.size() >= kBufferBytes) {
        if (!writeBuffer())
            return false;
        if (const std::optional<SaveError> error = writeAt(m_handle, m_position, bytes.data(), bytes.size()))
            return fail(*error);
        m_position += bytes.size();
        m_bufferStart = m_position;
        return true;
    }
    m_buffer.append(bytes.data(), bytes.size());
    m_position += bytes.size();
    // The buffer may pass the limit before it is emptied: 200 KiB held plus 100 KiB added goes out
    // as one 300 KiB block.
    return m_buffer.size() < kBufferBytes || writeBuffer();
}

bool AtomicFile::seek(qint64 offset)
{
    // Buffered bytes belong at the old offset and must be written before m_bufferStart moves.
    if (m_error || m_handle == kNoHandle || !writeBuffer())
        return false;
    m_position = m_bufferStart = offset;
    return true;
}

bool AtomicFile::writeBuffer()
{
    if (m_buffer.isEmpty())
        return true;
    if (const std::optional<SaveError> error = writeAt(m_handle, m_bufferStart, m_buffer.constData(), m_buffer.size()))
        return fail(*error);
    m_bufferStart += m_buffer.size();
    // Keeps the allocated memory for the next round, unlike the fresh QByteArray in discard().
    m_buffer.resize(0);
    return true;
}

bool AtomicFile::commit()
{
    if (m_error || m_handle == kNoHandle || !writeBuffer())
        return false;
    // syncAndClose() closes the handle even when it fails, so the member gives it up first;
    // otherwise fail() would close it again through discard().
    const qintptr handle = std::exchange(m_handle, kNoHandle);
    if (const std::optional<SaveError> error = syncAndClose(handle))
        return fail(*error);
    // Runs only after the sync, so path never names content that failed to reach the disk. On
    // failure m_newPath is still set and fail() removes that file.
    if (const std::optional<SaveError> error = renameOver(m_newPath, m_path))
        return fail(*error);
    // The new file now lives under m_path; forgetting its old name leaves discard() nothing to
    // remove.
    m_newPath.clear();
    syncFolder(QFileInfo(m_path).path());
    return true;
}

void AtomicFile::discard()
{
    // Closed before the removal, because Windows does not delete a file held open without delete
    // sharing. Both members are reset on the way, so repeated calls do no harm.
    if (m_handle != kNoHandle)
        closeQuietly(std::exchange(m_handle, kNoHandle));
    if (!m_newPath.isEmpty())
        QFile::remove(std::exchange(m_newPath, QString()));
    m_buffer = QByteArray();
}

bool AtomicFile::fail(SaveError error)
{
    // A later error is often a consequence of the first, so the first is the one kept. The result
    // is false, which lets callers return fail() directly.
    if (!m_error)
        m_error = std::move(error);
    discard();
    return false;
}

std::optional<SaveError> writeFileAtomically(const QString &path, QByteArrayView bytes, AtomicFile::Access access)
{
    AtomicFile file(path, access);
    // Stops at the first step that fails; the destructor then finds the new file already gone.
    // Empty bytes are valid and leave an empty file at path.
    if (file.open() && file.write(bytes) && file.commit())
        return std::nullopt;
    return file.error();
}

std::optional<SaveError> replaceFile(const QString &source, const QString &path)
{
    // Synced before the rename, or a power cut could leave path naming content that never reached
    // the disk.
    if (std::optional<SaveError> error = syncFile(source))
        return error;
    if (std::optional<SaveError> error = renameOver(source, path))
        return error;
    syncFolder(QFileInfo(path).path());
    return std::nullopt;
}

} // namespace zentavo
