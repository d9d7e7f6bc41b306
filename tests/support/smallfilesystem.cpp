/*
 * Gives a test a small disk of its own by mounting a tmpfs over a temporary folder.
 * enterPrivateMounts() must have succeeded first unless the process may already mount; the
 * constructor then mounts, the other methods work on the mounted path, and the destructor unmounts
 * before the folder is removed. Failures are reported as text or return values, not thrown.
 */
#include "smallfilesystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Reads errno, so call it right after the failure.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *path, const QByteArray &content)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return written;
}

const char kFillerName[] = "/.filler";

} // namespace

QString enterPrivateMounts()
{
    // Read before unshare(): in the new namespace the ids are unmapped until the maps below are
    // written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return systemError("unshare");
    // The same user inside as outside, as root of the new namespace.
    writeProcFile("/proc/self/setgroups", "deny");
    // "0 1000 1" maps root inside to user 1000 outside, for one id. The kernel takes an
    // unprivileged gid_map only once setgroups is denied, hence the order.
    if (!writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1\n")
        || !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1\n"))
        return systemError("uid_map");
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("mount --make-rprivate /");
    return {};
}

SmallFilesystem::SmallFilesystem(qint64 bytes) : m_bytes(bytes)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("zentavo-test", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
            options.constData())
        != 0) {
        m_error = systemError("mount tmpfs");
        return;
    }
    m_mounted = true;
}

// Detaching works even while files on it are still open.
SmallFilesystem::~SmallFilesystem()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool SmallFilesystem::fill()
{
    const QByteArray path = QFile::encodeName(m_dir.path()) + kFillerName;
    // Appending lets a second call go on where the first one stopped.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const QByteArray block(4096, 'f');
    // Whole pages, then single bytes into the last page.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
    while (::write(fd, "f", 1) > 0) { }
    // errno is still that of the failed write; close() could change it.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool SmallFilesystem::unfill()
{
    // A filler that was never written counts as removed.
    return ::unlink((QFile::encodeName(m_dir.path()) + kFillerName).constData()) == 0 || errno == ENOENT;
}

bool SmallFilesystem::setReadOnly(bool readOnly)
{
    const QByteArray options = "size=" + QByteArray::number(m_bytes);
    // A remount sets the flags anew, so those of the first mount are repeated.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr, flags, options.constData()) == 0;
}

qint64 SmallFilesystem::freeBytes() const
{
    struct statvfs info { };
    if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

} // namespace testsupport
