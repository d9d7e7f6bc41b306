#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace zentavo {

// Why a file could not be saved: the system's words ("No space left on device"), and whether the
// disk, or the user's share of it, is full.
struct SaveError {
    QString text;
    bool diskFull = false;
};

// A file replaced in one step, so that a reader, a crash, a full disk or a power cut finds either
// the old file or the new one, whole, and never an empty or cut one. The bytes go to a new file
// beside it ("<path>.<random>.tmp"), every write checked; commit() writes what is still buffered,
// syncs the new file to the disk, renames it over path and syncs the folder, so that the rename
// too survives a power cut. Any failure, or an object dropped without commit(), removes the new
// file and leaves path as it was. (QSaveFile of Qt 6.4 renames even when its last write failed
// for want of space, which replaced stores by empty files.)
//
// Writes are buffered; pos() and seek() count the buffered bytes. New files that a killed process
// left beside path are removed once they are an hour old. Blocking file work: for the background
// worker or a thread of its own; an object belongs to one thread.
class AtomicFile {
public:
    enum class Access {
        everyone, // read and write as the user's file-creation mask allows
        ownerOnly, // 0600 from the first moment, before a byte is in it
    };

    explicit AtomicFile(QString path, Access access = Access::everyone);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the new file, and path's folder when it is missing.
    bool open();
    bool write(QByteArrayView bytes);
    bool seek(qint64 offset);
    [[nodiscard]] qint64 pos() const { return m_position; }
    // Puts the new file in the place of path. False: path is as it was.
    bool commit();
    // Drops the new file; path stays as it was.
    void discard();

    [[nodiscard]] const QString &path() const { return m_path; }
    // The first failure; once there is one, every later call fails at once.
    [[nodiscard]] const std::optional<SaveError> &error() const { return m_error; }
    [[nodiscard]] QString errorString() const { return m_error ? m_error->text : QString(); }

private:
    bool fail(SaveError error);
    bool writeBuffer();

    QString m_path;
    Access m_access;
    QString m_newPath;
    qintptr m_handle = -1; // a file descriptor, or a Windows HANDLE
    QByteArray m_buffer; // written at m_bufferStart
    qint64 m_bufferStart = 0;
    qint64 m_position = 0;
    std::optional<SaveError> m_error;
};

// The whole of bytes as the new content of path, through an AtomicFile. Nothing when it is saved.
std::optional<SaveError> writeFileAtomically(
    const QString &path, QByteArrayView bytes, AtomicFile::Access access = AtomicFile::Access::everyone);

// Puts the finished file at source (written and closed) in the place of path in one step, as
// AtomicFile::commit() does: synced, renamed over path, the folder synced. On failure source is
// still where it was and path as it was.
std::optional<SaveError> replaceFile(const QString &source, const QString &path);

} // namespace zentavo
