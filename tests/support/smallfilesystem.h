#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Puts this process into user and mount namespaces of its own, where it may mount file systems
// without being root (Debian allows unprivileged user namespaces). Call it first thing in main,
// while the process has one thread. Empty when done; else why not.
QString enterPrivateMounts();

// A tmpfs of a few hundred kilobytes at a temporary folder while it lives (after
// enterPrivateMounts()): a disk the test can fill up or make read-only.
class SmallFilesystem {
public:
    explicit SmallFilesystem(qint64 bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    // Empty when mounted; else why not.
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] QString path() const { return m_dir.path(); }

    // Fills every free byte with a file of its own (outside path's subfolders), or frees them again.
    bool fill();
    bool unfill();
    // Remounts the file system read-only, or writable again.
    bool setReadOnly(bool readOnly);
    // Free bytes as the file system reports them.
    [[nodiscard]] qint64 freeBytes() const;

private:
    QTemporaryDir m_dir;
    qint64 m_bytes;
    bool m_mounted = false;
    QString m_error;
};

} // namespace testsupport
