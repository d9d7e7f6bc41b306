#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

#include <QCoroTask>

namespace testsupport {

// Counts file-system events in one folder (a file made, changed, closed after writing or renamed
// into place) through inotify, so that a test can kill a writer within microseconds of one: inside
// its file writes rather than between them. Linux only.
class FolderEvents {
public:
    explicit FolderEvents(const QString &folder);
    ~FolderEvents();
    FolderEvents(const FolderEvents &) = delete;
    FolderEvents &operator=(const FolderEvents &) = delete;

    [[nodiscard]] bool isValid() const { return m_watch >= 0; }
    // The events since the last call.
    int drain();
    // Waits until count events have come, for at most limit; answers how many came.
    int waitFor(int count, std::chrono::milliseconds limit);

private:
    int m_fd = -1;
    int m_watch = -1;
};

// Turns the first file of folder whose name ends in suffix into a folder (with a file in it) the
// moment it appears, from the event loop: its writer goes on writing into the file, moved aside,
// and nothing can delete the name any more. For what code does with a file that will not go away.
class UndeletableNewFile : public QObject {
public:
    UndeletableNewFile(QString folder, QString suffix);
    // The name that was turned into a folder; empty until then.
    [[nodiscard]] const QString &path() const { return m_path; }
    // Removes the folder and the moved file; false when there was none.
    bool release();

private:
    void look();

    QString m_folder;
    QString m_suffix;
    QString m_path;
    QTimer m_timer;
};

// main() of a helper process that writes until a test kills it: runs write(its arguments, after
// the program) on the event loop. An error ends it with exit code 1 and its text on standard
// error; exit code 2 without exactly argumentCount arguments.
int runWriter(int argc, char *argv[], qsizetype argumentCount, std::function<QCoro::Task<>(QStringList)> write);
// What the writer tells the test: "saved N" once generation N is on disk.
void reportSaved(qint64 generation);

} // namespace testsupport
