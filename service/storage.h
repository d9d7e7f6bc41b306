#pragma once

#include "ratelimit.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

class QSqlQuery;

namespace zentavo::service {

// The rows or the count of one statement's run. The statement itself stays prepared with
// its connection; it is finished when this goes.
class Rows {
public:
    explicit Rows(QSqlQuery *query, std::unique_ptr<QSqlQuery> owned = {}, std::unique_lock<std::mutex> writing = {});
    Rows(Rows &&other) noexcept;
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;
    Rows &operator=(Rows &&) = delete;
    ~Rows();

    bool next();
    [[nodiscard]] QVariant value(int column) const;
    [[nodiscard]] int numRowsAffected() const;

private:
    std::unique_lock<std::mutex> m_writing; // released last, once the statement is finished
    QSqlQuery *m_query;
    std::unique_ptr<QSqlQuery> m_owned; // a statement run once, not kept prepared
};

// A database statement failed; the text is for the operator's log, never for a client.
class StorageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct DeviceRecord
{
    qint64 id = 0;
    QString deviceId;
    QByteArray pairingCodeHash;
    qint64 pairingExpiresAt = 0;
    int pairingFailures = 0;
    qint64 accountId = 0; // 0: not linked to an account yet
    qint64 pairedAt = 0;  // 0: no token was ever issued
    qint64 lastSeenAt = 0; // 0: never used its token
    QString nickname; // the name its owner gave it; empty: none
};

// A device's viewing of one channel on one day (UTC), summed from its closed sessions.
struct DailyViewing {
    qint64 day = 0; // days since 1970-01-01
    QString channelKey;
    QString channelName;
    int sessions = 0;
    qint64 watchedMs = 0;
};

// One heartbeat (merged per session within a batch) or stop of a viewing session.
struct SessionChange {
    qint64 sessionId = 0;
    qint64 devicePk = 0;
    qint64 at = 0;
    bool isPlaying = false;
    int heartbeats = 1;
};

struct PlaylistRecord
{
    qint64 id = 0;
    QString name;
    QString url;
    bool pinProtected = false;
    int position = 0;
};

struct AccountRecord
{
    qint64 id = 0;
    QString email;
    QByteArray passwordHash;
};

struct PlaybackSessionRecord
{
    qint64 id = 0;
    qint64 devicePk = 0;
    QString channelName;
    QString channelKey;
    qint64 startedAt = 0;
    qint64 lastHeartbeatAt = 0;
    bool isPlaying = false;
    int heartbeats = 0;
    qint64 stoppedAt = 0; // 0: still open
};

// All persistent state of the service behind one interface, on SQLite or PostgreSQL
// through QtSql with the same statements. Every statement is prepared; values are
// always bound, never spliced into SQL. One connection: use it from the thread that opened it.
class Storage
{
public:
    enum class Backend { Sqlite, Postgres };
    enum class SessionUpdate { Updated, NotFound, AlreadyStopped };
    // SQLite's write-ahead log is cut back to this size after a checkpoint.
    static constexpr qint64 kWalSizeLimitBytes = 64LL * 1024 * 1024;

    Storage();
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    // Opens a SQLite file (created when missing) and brings its schema up to date.
    bool openSqlite(const QString &filePath, QString *error);
    // Opens "postgresql://user:password@host:port/database" and brings its schema up to date.
    bool openPostgres(const QString &url, QString *error);

    [[nodiscard]] Backend backend() const { return m_backend; }
    [[nodiscard]] int schemaVersion();
    static int latestSchemaVersion();

    // Devices and their tokens.
    std::optional<DeviceRecord> deviceByPublicId(const QString &deviceId);
    std::optional<DeviceRecord> deviceByPk(qint64 devicePk);
    qint64 createDevice(const QString &deviceId, const QByteArray &codeHash, qint64 expiresAt, qint64 now);
    // Removes devices never paired nor linked whose pairing code has expired.
    int deleteExpiredRegistrations(qint64 now);
    void recordPairingFailure(qint64 devicePk, bool discardCode);
    // Uses up the device's pairing code (when it is still codeHash) and adds the token;
    // false when the code was used up meanwhile.
    bool completePairing(qint64 devicePk, const QByteArray &codeHash, const QByteArray &tokenHash, qint64 now);
    std::optional<qint64> deviceForToken(const QByteArray &tokenHash);
    // Links an unlinked device; false when it already belongs to an account.
    bool linkDevice(qint64 devicePk, qint64 accountId, qint64 now);
    QList<DeviceRecord> devicesOfAccount(qint64 accountId);
    // Names a device of the account; an empty name removes it.
    bool renameDevice(qint64 devicePk, qint64 accountId, const QString &nickname);

    // Playlists of one device, in the order the user arranged.
    QList<PlaylistRecord> playlists(qint64 devicePk);
    qint64 addPlaylist(qint64 devicePk, const QString &name, const QString &url, bool pinProtected, qint64 now);
    bool renamePlaylist(qint64 devicePk, qint64 playlistId, const QString &name);
    bool setPlaylistPinProtected(qint64 devicePk, qint64 playlistId, bool pinProtected);
    // Removed playlists are kept until deleteExpired, so that a removal can be undone.
    bool removePlaylist(qint64 devicePk, qint64 playlistId, qint64 now);
    // Brings back a playlist removed after removedAfter.
    bool restorePlaylist(qint64 devicePk, qint64 playlistId, qint64 removedAfter);
    std::optional<PlaylistRecord> removedPlaylist(qint64 devicePk, qint64 playlistId);
    // Swaps the playlist with its neighbour above (delta -1) or below (+1).
    bool movePlaylist(qint64 devicePk, qint64 playlistId, int delta);

    // Accounts and dashboard sign-in sessions.
    int accountCount();
    qint64 createAccount(const QString &email, const QByteArray &passwordHash, qint64 now); // 0: email taken
    std::optional<AccountRecord> accountByEmail(const QString &email);
    std::optional<AccountRecord> accountById(qint64 accountId);
    void createWebSession(const QByteArray &tokenHash, qint64 accountId, qint64 now, qint64 expiresAt);
    std::optional<qint64> accountForWebSession(const QByteArray &tokenHash, qint64 now);
    void deleteWebSession(const QByteArray &tokenHash);

    // One-time links ("setup" for the first account, "invite" for later ones).
    void createOneTimeLink(const QByteArray &tokenHash, const QString &kind, qint64 createdBy, qint64 now,
                           qint64 expiresAt);
    bool oneTimeLinkValid(const QByteArray &tokenHash, const QString &kind, qint64 now);
    bool consumeOneTimeLink(const QByteArray &tokenHash, const QString &kind, qint64 now);
    void discardUnusedLinks(const QString &kind);

    // Failed sign-ins for one email address (keyed hash): from one client network, and in all,
    // counted since windowStart.
    struct SignInFailures {
        int fromNetwork = 0;
        int total = 0;
        qint64 networkSince = 0; // when the network's count began
    };
    SignInFailures signInFailures(const QByteArray &emailKey, const QByteArray &networkKey, qint64 windowStart);
    void recordSignInFailure(const QByteArray &emailKey, const QByteArray &networkKey, qint64 now, qint64 windowStart);
    void clearSignInFailures(const QByteArray &emailKey, const QByteArray &networkKey);
    int deleteSignInFailuresBefore(qint64 windowStart);

    // Viewing analytics.
    qint64 startPlayback(qint64 devicePk, const QString &channelName, const QString &channelKey, qint64 now);
    std::optional<PlaybackSessionRecord> playbackSession(qint64 sessionId);
    // Heartbeats (stops = false) or stops of open sessions, each changing the session only
    // when it belongs to the device; a few statements for any number of changes. Returns
    // the sessions changed, as (session, device).
    QSet<QPair<qint64, qint64>> applySessionChanges(const QList<SessionChange> &changes, bool stops);
    // Locks the sessions' rows, in the order given (ascending), until the transaction ends.
    void lockSessions(const QList<qint64> &ascendingIds);
    // Updated when the session is open and the device's, else why not.
    SessionUpdate sessionState(qint64 devicePk, qint64 sessionId);
    // When each device (pk, time) last used its token.
    void touchDevices(const QList<QPair<qint64, qint64>> &seen);
    QList<DailyViewing> dailyViewing(qint64 devicePk);
    static qint64 dayOf(qint64 msSinceEpoch);

    // An allowance per client network shared by every instance (see RateLimit): 0 when taken,
    // otherwise the milliseconds until the next one.
    qint64 takeAllowance(const QString &scope, const QByteArray &clientKey, const RateLimit::Rule &rule, qint64 now);
    int deleteWholeAllowances(const QString &scope, const RateLimit::Rule &rule, qint64 now);

    // Housekeeping, each in small steps. Sessions whose last heartbeat is before
    // heartbeatBefore are closed at that heartbeat.
    int closeStaleSessions(qint64 heartbeatBefore, int limit);
    // Adds closed sessions not counted yet to the daily sums.
    int rollUpSessions(int limit);
    int deleteSessionsStartedBefore(qint64 before, int limit);
    // Expired sign-in sessions, used or expired links, removed playlists, stale registrations.
    void deleteExpired(qint64 now, qint64 playlistsRemovedBefore);
    // SQLite: writes the WAL back into the database and empties it.
    void checkpoint();
    // One instance on a shared PostgreSQL does the housekeeping at a time.
    bool tryMaintenanceLock();
    void releaseMaintenanceLock();

    void inTransaction(const std::function<void()> &work);

private:
    bool finishOpen(QString *error);
    void migrate();
    Rows run(const QString &sql, const QVariantList &values = {});
    QSqlQuery &prepared(const QString &sql);
    qint64 insertReturningId(const QString &sql, const QVariantList &values);
    static DeviceRecord readDevice(const Rows &query);
    std::optional<DeviceRecord> deviceWhere(const QString &condition, const QVariant &value);

    QString m_connectionName;
    QSqlDatabase m_db;
    // Statements prepared on this connection, by their SQL text.
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    int m_transactionDepth = 0; // transactions open on the connection, the outermost real
    Backend m_backend = Backend::Sqlite;
};

} // namespace zentavo::service
