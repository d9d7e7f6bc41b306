#pragma once

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The preferences store: small typed values (text, whole number, yes/no) under text keys, held
// in memory and kept in one JSON file in the per-user application data folder. Not encrypted;
// secrets go to the secure store.
//
// Reads answer from memory. Writes change memory at once and then persist the whole store on
// the background worker through an AtomicFile, so the file on disk always holds one complete
// state: a crash mid-write or a full disk leaves the previous file. Writes made in one turn of
// the event loop share one file write, and files are written in the order of the changes. A
// failed write is also told to the user, once (savefailurenotice.h).
//
// Use on the user-interface thread. The shared instance lives until the process ends.
class PreferencesStore : public QObject {
    Q_OBJECT

public:
    // The shared instance. The first request loads the file; a failed load throws AppError and
    // is tried again at the next request.
    static QCoro::Task<PreferencesStore *> instance();
    // The file of the shared instance.
    static QString defaultFilePath();

    // A store of its own over filePath, not loaded yet.
    explicit PreferencesStore(QString filePath, QObject *parent = nullptr);

    // Reads every value from the file; a missing file is an empty store. Throws AppError when
    // the file cannot be read or is not a preferences file.
    QCoro::Task<> load();
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] const QString &filePath() const { return m_filePath; }

    // Absent keys read as nothing; a value of another type throws AppError.
    [[nodiscard]] std::optional<QString> getString(const QString &key) const;
    [[nodiscard]] std::optional<qint64> getInt(const QString &key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString &key) const;
    [[nodiscard]] QStringList getKeys() const { return m_values.keys(); }

    // Each changes memory before it returns; the task ends once the change is on disk, or
    // throws AppError when the file could not be written (memory keeps the change).
    QCoro::Task<> setString(const QString &key, const QString &value);
    QCoro::Task<> setInt(const QString &key, qint64 value);
    QCoro::Task<> setBool(const QString &key, bool value);
    QCoro::Task<> remove(const QString &key);

signals:
    void loadEnded(); // a load finished, well or not
    void saveEnded(); // a file write finished, well or not

private:
    [[nodiscard]] QVariant valueOf(const QString &key, int typeId, const char *typeName) const;
    QCoro::Task<> change(QString key, QVariant value);
    QCoro::Task<> persist(quint64 revision);
    QCoro::Task<> saveLoop();

    QString m_filePath;
    QMap<QString, QVariant> m_values; // QString, qint64 or bool
    bool m_loaded = false;
    bool m_loading = false;
    bool m_saving = false;
    quint64 m_revision = 0; // counts the changes made in memory
    quint64 m_savedRevision = 0; // the last change the file holds
    quint64 m_failedRevision = 0; // the last change whose write failed
    QString m_lastLoadError;
    QString m_lastSaveError;
};
