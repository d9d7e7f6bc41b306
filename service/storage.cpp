#include "storage.h"

#include <QAtomicInt>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <tuple>
#include <utility>

namespace zentavo::service {

namespace {

QAtomicInt g_connectionCounter;

// Schema history. Each step runs once, in order, inside a transaction; "{ID}" stands for
// the auto-numbered primary key column of the backend in use.
const QList<QStringList> &migrations()
{
    static const QList<QStringList> steps = {
        {
            "CREATE TABLE accounts (id {ID}, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,"
            " created_at BIGINT NOT NULL)",
            "CREATE TABLE one_time_links (token_hash TEXT PRIMARY KEY, kind TEXT NOT NULL,"
            " created_by BIGINT REFERENCES accounts(id) ON DELETE CASCADE, created_at BIGINT NOT NULL,"
            " expires_at BIGINT NOT NULL, used_at BIGINT)",
            "CREATE TABLE web_sessions (token_hash TEXT PRIMARY KEY,"
            " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
            " created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL)",
            "CREATE TABLE devices (id {ID}, device_id TEXT NOT NULL UNIQUE, hardware_hash TEXT UNIQUE,"
            " pairing_code_hash TEXT, pairing_expires_at BIGINT NOT NULL DEFAULT 0,"
            " pairing_failures INTEGER NOT NULL DEFAULT 0,"
            " account_id BIGINT REFERENCES accounts(id) ON DELETE SET NULL, linked_at BIGINT,"
            " created_at BIGINT NOT NULL)",
            "CREATE TABLE device_tokens (token_hash TEXT PRIMARY KEY,"
            " device_id BIGINT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
            " created_at BIGINT NOT NULL, last_used_at BIGINT)",
            "CREATE TABLE playlists (id {ID}, device_id BIGINT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
            " name TEXT NOT NULL, playlist_url TEXT NOT NULL, is_pin_protected INTEGER NOT NULL DEFAULT 0,"
            " position INTEGER NOT NULL, created_at BIGINT NOT NULL)",
            "CREATE INDEX playlists_by_device ON playlists(device_id, position)",
            "CREATE TABLE playback_sessions (id {ID},"
            " device_id BIGINT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
            " channel_name TEXT NOT NULL, channel_key TEXT NOT NULL, started_at BIGINT NOT NULL,"
            " last_heartbeat_at BIGINT NOT NULL, is_playing INTEGER NOT NULL,"
            " heartbeat_count INTEGER NOT NULL DEFAULT 0, stopped_at BIGINT)",
            "CREATE INDEX playback_sessions_by_device ON playback_sessions(device_id, started_at)",
        },
        {
            // A hardware ID no longer selects an existing device, so it is no longer kept.
            // Registrations that were never paired nor linked are removed once their code
            // expires; paired_at tells them apart, and the partial index finds them.
            "ALTER TABLE devices ADD COLUMN paired_at BIGINT",
            "UPDATE devices SET hardware_hash = NULL,"
            " paired_at = (SELECT MIN(created_at) FROM device_tokens WHERE device_tokens.device_id = devices.id)",
            "CREATE INDEX devices_awaiting_pairing ON devices(pairing_expires_at)"
            " WHERE paired_at IS NULL AND account_id IS NULL",
        },
        {
            // Failed sign-ins per email address (as a keyed hash) and client network, shared
            // by every instance on the database.
            "CREATE TABLE sign_in_failures (email_key TEXT NOT NULL, network_key TEXT NOT NULL,"
            " failures INTEGER NOT NULL, since BIGINT NOT NULL, PRIMARY KEY (email_key, network_key))",
            "CREATE INDEX sign_in_failures_by_age ON sign_in_failures(since)",
        },
        {
            // Retention: open sessions are found for closing without an index on the heartbeat
            // time (which every heartbeat would have to update), closed ones are rolled up
            // into a daily sum per device and channel before old rows are deleted.
            "ALTER TABLE playback_sessions ADD COLUMN rolled_up INTEGER NOT NULL DEFAULT 0",
            "CREATE INDEX playback_sessions_open ON playback_sessions(id) WHERE stopped_at IS NULL",
            "CREATE INDEX playback_sessions_to_roll_up ON playback_sessions(id)"
            " WHERE stopped_at IS NOT NULL AND rolled_up = 0",
            "CREATE INDEX playback_sessions_by_start ON playback_sessions(started_at)",
            "CREATE TABLE playback_daily (device_id BIGINT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
            " day INTEGER NOT NULL, channel_key TEXT NOT NULL, channel_name TEXT NOT NULL,"
            " sessions INTEGER NOT NULL, watched_ms BIGINT NOT NULL, PRIMARY KEY (device_id, day, channel_key))",
            // Allowances per client network that every instance shares (registrations).
            "CREATE TABLE rate_limits (scope TEXT NOT NULL, client_key TEXT NOT NULL, available INTEGER NOT NULL,"
            " refilled_at BIGINT NOT NULL, PRIMARY KEY (scope, client_key))",
            // What the dashboard shows of a device, and playlists removed but still undoable.
            "ALTER TABLE devices ADD COLUMN last_seen_at BIGINT",
            "ALTER TABLE devices ADD COLUMN nickname TEXT",
            "ALTER TABLE playlists ADD COLUMN removed_at BIGINT",
        },
    };
    return steps;
}

// SQLite lets one connection write at a time; others wait in its busy handler, which polls with
// growing sleeps and, with many connections, can keep one waiting past its time-out. Writers
// of this process queue here instead; other processes still meet the busy handler.
std::mutex &sqliteWriter()
{
    static std::mutex writer;
    return writer;
}

bool isWrite(const QString &sql)
{
    static const QStringList verbs = {"INSERT", "UPDATE", "DELETE", "PRAGMA wal_checkpoint"};
    for (const QString &verb : verbs) {
        if (sql.startsWith(verb, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Rolls back unless committed; keeps multi-statement changes all-or-nothing. On SQLite the
// write lock is taken at the start: a transaction that read first and then found another
// connection's newer write would fail at once instead of waiting its turn. One begun while
// another is open on the connection joins it: the outermost commits.
class Transaction
{
public:
    Transaction(QSqlDatabase &db, Storage::Backend backend, int &depth) : m_db(db), m_depth(depth)
    {
        if (m_depth++ > 0) {
            m_nested = true;
            return;
        }
        QSqlQuery begin(m_db);
        const bool sqlite = backend == Storage::Backend::Sqlite;
        if (sqlite)
            m_writing = std::unique_lock(sqliteWriter());
        if (!(sqlite ? begin.exec(QStringLiteral("BEGIN IMMEDIATE")) : m_db.transaction())) {
            --m_depth;
            const QSqlError error = sqlite ? begin.lastError() : m_db.lastError();
            throw StorageError("Could not begin a transaction: " + error.text().toStdString());
        }
    }
    ~Transaction()
    {
        --m_depth;
        if (!m_done && !m_nested)
            m_db.rollback();
    }
    void commit()
    {
        if (!m_nested && !m_db.commit())
            throw StorageError("Could not commit: " + m_db.lastError().text().toStdString());
        m_done = true;
    }

private:
    std::unique_lock<std::mutex> m_writing; // released after the commit or the rollback
    QSqlDatabase &m_db;
    int &m_depth;
    bool m_done = false;
    bool m_nested = false;
};

} // namespace

Storage::Storage()
    : m_connectionName(QStringLiteral("zentavo-storage-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

Storage::~Storage()
{
    m_statements.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

int Storage::latestSchemaVersion()
{
    return int(migrations().size());
}

bool Storage::openSqlite(const QString &filePath, QString *error)
{
    m_backend = Backend::Sqlite;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(filePath);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    return finishOpen(error);
}

bool Storage::openPostgres(const QString &url, QString *error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != "postgresql" && parsed.scheme() != "postgres")
        || parsed.path().size() < 2) {
        *error = QStringLiteral("The database URL must look like postgresql://user:password@host:port/database.");
        return false;
    }
    m_backend = Backend::Postgres;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    m_db.setHostName(parsed.host());
    if (parsed.port() > 0)
        m_db.setPort(parsed.port());
    m_db.setDatabaseName(parsed.path().mid(1));
    m_db.setUserName(parsed.userName(QUrl::FullyDecoded));
    m_db.setPassword(parsed.password(QUrl::FullyDecoded));
    const QString sslMode = QUrlQuery(parsed).queryItemValue(QStringLiteral("sslmode"));
    static const QStringList sslModes = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    if (!sslMode.isEmpty()) {
        if (!sslModes.contains(sslMode)) {
            *error = QStringLiteral("Unknown sslmode in the database URL.");
            return false;
        }
        m_db.setConnectOptions(QStringLiteral("sslmode=") + sslMode);
    }
    return finishOpen(error);
}

bool Storage::finishOpen(QString *error)
{
    if (!m_db.isValid()) {
        *error = QStringLiteral("The Qt SQL driver for this database is not installed.");
        return false;
    }
    if (!m_db.open()) {
        // The driver's text names host and user but never the password.
        *error = QStringLiteral("Could not open the database: ") + m_db.lastError().text();
        return false;
    }
    try {
        if (m_backend == Backend::Sqlite) {
            run(QStringLiteral("PRAGMA journal_mode=WAL"));
            // Every commit reaches the disk before it is acknowledged: heartbeats commit in
            // batches, so this costs one sync per batch, not per heartbeat.
            run(QStringLiteral("PRAGMA synchronous=FULL"));
            // Checkpoints start once the log holds about 4 MiB (the default), and a log grown
            // larger under load is cut back to this size once checkpointed.
            run(QStringLiteral("PRAGMA journal_size_limit=%1").arg(kWalSizeLimitBytes));
            run(QStringLiteral("PRAGMA foreign_keys=ON"));
        }
        migrate();
    } catch (const StorageError &e) {
        *error = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

void Storage::migrate()
{
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY,"
                       " applied_at BIGINT NOT NULL)"));
    // Several service instances may share one PostgreSQL database; only one migrates at a time.
    if (m_backend == Backend::Postgres)
        run(QStringLiteral("SELECT pg_advisory_lock(7343125)"));
    const QString idColumn = m_backend == Backend::Postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                                            : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    try {
        QSet<int> applied;
        for (Rows query = run(QStringLiteral("SELECT version FROM schema_migrations")); query.next();)
            applied.insert(query.value(0).toInt());
        for (int version = 1; version <= latestSchemaVersion(); ++version) {
            if (applied.contains(version))
                continue;
            Transaction transaction(m_db, m_backend, m_transactionDepth);
            for (QString statement : migrations().at(version - 1))
                run(statement.replace(QStringLiteral("{ID}"), idColumn));
            run(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                {version, QDateTime::currentMSecsSinceEpoch()});
            transaction.commit();
        }
    } catch (...) {
        if (m_backend == Backend::Postgres)
            run(QStringLiteral("SELECT pg_advisory_unlock(7343125)"));
        throw;
    }
    if (m_backend == Backend::Postgres)
        run(QStringLiteral("SELECT pg_advisory_unlock(7343125)"));
}

int Storage::schemaVersion()
{
    Rows query = run(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
    return query.next() ? query.value(0).toInt() : 0;
}

Rows::Rows(QSqlQuery *query, std::unique_ptr<QSqlQuery> owned, std::unique_lock<std::mutex> writing)
    : m_writing(std::move(writing)), m_query(query), m_owned(std::move(owned))
{ }

Rows::Rows(Rows &&other) noexcept
    : m_writing(std::move(other.m_writing)), m_query(std::exchange(other.m_query, nullptr)),
      m_owned(std::move(other.m_owned))
{ }

Rows::~Rows()
{
    // A statement left mid-result would keep SQLite's read snapshot open (and the WAL from
    // being checkpointed past it) until its next use.
    if (m_query)
        m_query->finish();
}

bool Rows::next()
{
    return m_query->next();
}

QVariant Rows::value(int column) const
{
    return m_query->value(column);
}

int Rows::numRowsAffected() const
{
    return m_query->numRowsAffected();
}

QSqlQuery &Storage::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            throw StorageError("Could not prepare a statement: " + query->lastError().text().toStdString());
        it = m_statements.emplace(sql, std::move(query)).first;
    }
    return *it->second;
}

Rows Storage::run(const QString &sql, const QVariantList &values)
{
    // Statements without values (schema changes, which PostgreSQL cannot prepare) run as
    // they are; every statement that carries a value binds it, and is prepared once per
    // connection and reused: on PostgreSQL a statement prepared anew for each call costs
    // two more round trips.
    std::unique_lock<std::mutex> writing;
    if (m_backend == Backend::Sqlite && m_transactionDepth == 0 && isWrite(sql))
        writing = std::unique_lock(sqliteWriter());
    if (values.isEmpty()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        if (!query->exec(sql))
            throw StorageError("A database statement failed: " + query->lastError().text().toStdString());
        QSqlQuery *raw = query.get();
        return Rows(raw, std::move(query), std::move(writing));
    }
    QSqlQuery &query = prepared(sql);
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec()) {
        const std::string text = query.lastError().text().toStdString();
        query.finish();
        throw StorageError("A database statement failed: " + text);
    }
    return Rows(&query, {}, std::move(writing));
}

qint64 Storage::insertReturningId(const QString &sql, const QVariantList &values)
{
    Rows query = run(sql + QStringLiteral(" RETURNING id"), values);
    if (!query.next())
        throw StorageError("An insert returned no id.");
    return query.value(0).toLongLong();
}

DeviceRecord Storage::readDevice(const Rows &query)
{
    DeviceRecord device;
    device.id = query.value(0).toLongLong();
    device.deviceId = query.value(1).toString();
    device.pairingCodeHash = query.value(2).toString().toLatin1();
    device.pairingExpiresAt = query.value(3).toLongLong();
    device.pairingFailures = query.value(4).toInt();
    device.accountId = query.value(5).isNull() ? 0 : query.value(5).toLongLong();
    device.pairedAt = query.value(6).isNull() ? 0 : query.value(6).toLongLong();
    device.lastSeenAt = query.value(7).isNull() ? 0 : query.value(7).toLongLong();
    device.nickname = query.value(8).toString();
    return device;
}

std::optional<DeviceRecord> Storage::deviceWhere(const QString &condition, const QVariant &value)
{
    Rows query
        = run(QStringLiteral("SELECT id, device_id, pairing_code_hash, pairing_expires_at,"
                             " pairing_failures, account_id, paired_at, last_seen_at, nickname FROM devices WHERE ")
                + condition,
            {value});
    if (!query.next())
        return std::nullopt;
    return readDevice(query);
}

std::optional<DeviceRecord> Storage::deviceByPublicId(const QString &deviceId)
{
    return deviceWhere(QStringLiteral("device_id = ?"), deviceId);
}

std::optional<DeviceRecord> Storage::deviceByPk(qint64 devicePk)
{
    return deviceWhere(QStringLiteral("id = ?"), devicePk);
}

qint64 Storage::createDevice(const QString &deviceId, const QByteArray &codeHash, qint64 expiresAt, qint64 now)
{
    return insertReturningId(QStringLiteral("INSERT INTO devices (device_id, pairing_code_hash, pairing_expires_at,"
                                            " pairing_failures, created_at) VALUES (?, ?, ?, 0, ?)"),
                             {deviceId, QString::fromLatin1(codeHash), expiresAt, now});
}

int Storage::deleteExpiredRegistrations(qint64 now)
{
    return run(QStringLiteral("DELETE FROM devices WHERE paired_at IS NULL AND account_id IS NULL"
                              " AND pairing_expires_at <= ?"),
               {now})
        .numRowsAffected();
}

void Storage::recordPairingFailure(qint64 devicePk, bool discardCode)
{
    if (discardCode)
        run(QStringLiteral("UPDATE devices SET pairing_failures = pairing_failures + 1, pairing_code_hash = NULL"
                           " WHERE id = ?"),
            {devicePk});
    else
        run(QStringLiteral("UPDATE devices SET pairing_failures = pairing_failures + 1 WHERE id = ?"), {devicePk});
}

bool Storage::completePairing(qint64 devicePk, const QByteArray &codeHash, const QByteArray &tokenHash, qint64 now)
{
    Transaction transaction(m_db, m_backend, m_transactionDepth);
    // The condition on the code lets only one of two requests with the same code through.
    const int used = run(QStringLiteral("UPDATE devices SET pairing_code_hash = NULL, pairing_failures = 0,"
                                        " paired_at = COALESCE(paired_at, ?) WHERE id = ? AND pairing_code_hash = ?"),
                         {now, devicePk, QString::fromLatin1(codeHash)})
                         .numRowsAffected();
    if (used != 1)
        return false;
    run(QStringLiteral("INSERT INTO device_tokens (token_hash, device_id, created_at) VALUES (?, ?, ?)"),
        {QString::fromLatin1(tokenHash), devicePk, now});
    transaction.commit();
    return true;
}

std::optional<qint64> Storage::deviceForToken(const QByteArray &tokenHash)
{
    // Only read: when the device was last seen is written with the session batches.
    Rows query = run(
        QStringLiteral("SELECT device_id FROM device_tokens WHERE token_hash = ?"), {QString::fromLatin1(tokenHash)});
    if (!query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

bool Storage::linkDevice(qint64 devicePk, qint64 accountId, qint64 now)
{
    // The condition on account_id makes the first link win even when two arrive at once.
    Rows query = run(QStringLiteral("UPDATE devices SET account_id = ?, linked_at = ?"
                                    " WHERE id = ? AND account_id IS NULL"),
        {accountId, now, devicePk});
    return query.numRowsAffected() == 1;
}

QList<DeviceRecord> Storage::devicesOfAccount(qint64 accountId)
{
    Rows query
        = run(QStringLiteral(
                  "SELECT id, device_id, pairing_code_hash, pairing_expires_at,"
                  " pairing_failures, account_id, paired_at, last_seen_at, nickname FROM devices WHERE account_id = ?"
                  " ORDER BY linked_at, id"),
            {accountId});
    QList<DeviceRecord> devices;
    while (query.next())
        devices.append(readDevice(query));
    return devices;
}

QList<PlaylistRecord> Storage::playlists(qint64 devicePk)
{
    Rows query = run(QStringLiteral("SELECT id, name, playlist_url, is_pin_protected, position"
                                    " FROM playlists WHERE device_id = ? AND removed_at IS NULL ORDER BY position, id"),
        {devicePk});
    QList<PlaylistRecord> result;
    while (query.next()) {
        PlaylistRecord record;
        record.id = query.value(0).toLongLong();
        record.name = query.value(1).toString();
        record.url = query.value(2).toString();
        record.pinProtected = query.value(3).toInt() != 0;
        record.position = query.value(4).toInt();
        result.append(record);
    }
    return result;
}

qint64 Storage::addPlaylist(qint64 devicePk, const QString &name, const QString &url, bool pinProtected, qint64 now)
{
    Transaction transaction(m_db, m_backend, m_transactionDepth);
    Rows last = run(QStringLiteral("SELECT COALESCE(MAX(position), 0) FROM playlists WHERE device_id = ?"), {devicePk});
    const int position = last.next() ? last.value(0).toInt() + 1 : 1;
    const qint64 id = insertReturningId(QStringLiteral("INSERT INTO playlists (device_id, name, playlist_url,"
                                                       " is_pin_protected, position, created_at)"
                                                       " VALUES (?, ?, ?, ?, ?, ?)"),
                                        {devicePk, name, url, pinProtected ? 1 : 0, position, now});
    transaction.commit();
    return id;
}

bool Storage::renamePlaylist(qint64 devicePk, qint64 playlistId, const QString &name)
{
    return run(QStringLiteral("UPDATE playlists SET name = ? WHERE id = ? AND device_id = ? AND removed_at IS NULL"),
               {name, playlistId, devicePk})
               .numRowsAffected()
        == 1;
}

bool Storage::setPlaylistPinProtected(qint64 devicePk, qint64 playlistId, bool pinProtected)
{
    return run(QStringLiteral("UPDATE playlists SET is_pin_protected = ? WHERE id = ? AND device_id = ?"
                              " AND removed_at IS NULL"),
               {pinProtected ? 1 : 0, playlistId, devicePk})
               .numRowsAffected()
        == 1;
}

bool Storage::removePlaylist(qint64 devicePk, qint64 playlistId, qint64 now)
{
    // Kept a little longer, so that the removal can be undone.
    return run(QStringLiteral(
                   "UPDATE playlists SET removed_at = ? WHERE id = ? AND device_id = ? AND removed_at IS NULL"),
               {now, playlistId, devicePk})
               .numRowsAffected()
        == 1;
}

bool Storage::restorePlaylist(qint64 devicePk, qint64 playlistId, qint64 removedAfter)
{
    return run(QStringLiteral("UPDATE playlists SET removed_at = NULL WHERE id = ? AND device_id = ?"
                              " AND removed_at IS NOT NULL AND removed_at > ?"),
               {playlistId, devicePk, removedAfter})
               .numRowsAffected()
        == 1;
}

std::optional<PlaylistRecord> Storage::removedPlaylist(qint64 devicePk, qint64 playlistId)
{
    Rows query = run(QStringLiteral("SELECT id, name, playlist_url, is_pin_protected, position FROM playlists"
                                    " WHERE id = ? AND device_id = ? AND removed_at IS NOT NULL"),
        {playlistId, devicePk});
    if (!query.next())
        return std::nullopt;
    return PlaylistRecord {query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
        query.value(3).toInt() != 0, query.value(4).toInt()};
}

bool Storage::renameDevice(qint64 devicePk, qint64 accountId, const QString &nickname)
{
    return run(QStringLiteral("UPDATE devices SET nickname = ? WHERE id = ? AND account_id = ?"),
               {nickname.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(nickname), devicePk,
                   accountId})
               .numRowsAffected()
        == 1;
}

bool Storage::movePlaylist(qint64 devicePk, qint64 playlistId, int delta)
{
    Transaction transaction(m_db, m_backend, m_transactionDepth);
    const QList<PlaylistRecord> list = playlists(devicePk);
    qsizetype index = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == playlistId)
            index = i;
    }
    const qsizetype other = index + (delta < 0 ? -1 : 1);
    if (index < 0 || other < 0 || other >= list.size())
        return false;
    // Rewrite every position so that ties left by older rows cannot make the swap a no-op.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qsizetype source = i == index ? other : (i == other ? index : i);
        run(QStringLiteral("UPDATE playlists SET position = ? WHERE id = ? AND device_id = ?"),
            {int(i + 1), list[source].id, devicePk});
    }
    transaction.commit();
    return true;
}

int Storage::accountCount()
{
    Rows query = run(QStringLiteral("SELECT COUNT(*) FROM accounts"));
    return query.next() ? query.value(0).toInt() : 0;
}

qint64 Storage::createAccount(const QString &email, const QByteArray &passwordHash, qint64 now)
{
    Transaction transaction(m_db, m_backend, m_transactionDepth);
    if (accountByEmail(email))
        return 0;
    const qint64 id = insertReturningId(
        QStringLiteral("INSERT INTO accounts (email, password_hash, created_at) VALUES (?, ?, ?)"),
        {email, QString::fromLatin1(passwordHash), now});
    transaction.commit();
    return id;
}

static AccountRecord readAccount(const Rows &query)
{
    AccountRecord account;
    account.id = query.value(0).toLongLong();
    account.email = query.value(1).toString();
    account.passwordHash = query.value(2).toString().toLatin1();
    return account;
}

std::optional<AccountRecord> Storage::accountByEmail(const QString &email)
{
    Rows query = run(QStringLiteral("SELECT id, email, password_hash FROM accounts WHERE email = ?"), {email});
    if (!query.next())
        return std::nullopt;
    return readAccount(query);
}

std::optional<AccountRecord> Storage::accountById(qint64 accountId)
{
    Rows query = run(QStringLiteral("SELECT id, email, password_hash FROM accounts WHERE id = ?"), {accountId});
    if (!query.next())
        return std::nullopt;
    return readAccount(query);
}

void Storage::createWebSession(const QByteArray &tokenHash, qint64 accountId, qint64 now, qint64 expiresAt)
{
    run(QStringLiteral("DELETE FROM web_sessions WHERE expires_at <= ?"), {now});
    run(QStringLiteral("INSERT INTO web_sessions (token_hash, account_id, created_at, expires_at)"
                       " VALUES (?, ?, ?, ?)"),
        {QString::fromLatin1(tokenHash), accountId, now, expiresAt});
}

std::optional<qint64> Storage::accountForWebSession(const QByteArray &tokenHash, qint64 now)
{
    Rows query = run(QStringLiteral("SELECT account_id FROM web_sessions WHERE token_hash = ? AND expires_at > ?"),
        {QString::fromLatin1(tokenHash), now});
    if (!query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

void Storage::deleteWebSession(const QByteArray &tokenHash)
{
    run(QStringLiteral("DELETE FROM web_sessions WHERE token_hash = ?"), {QString::fromLatin1(tokenHash)});
}

void Storage::createOneTimeLink(const QByteArray &tokenHash, const QString &kind, qint64 createdBy, qint64 now,
                                qint64 expiresAt)
{
    run(QStringLiteral("INSERT INTO one_time_links (token_hash, kind, created_by, created_at, expires_at)"
                       " VALUES (?, ?, ?, ?, ?)"),
        {QString::fromLatin1(tokenHash), kind, createdBy > 0 ? QVariant(createdBy) : QVariant(QMetaType::fromType<qint64>()),
         now, expiresAt});
}

bool Storage::oneTimeLinkValid(const QByteArray &tokenHash, const QString &kind, qint64 now)
{
    Rows query = run(QStringLiteral("SELECT 1 FROM one_time_links WHERE token_hash = ? AND kind = ?"
                                    " AND used_at IS NULL AND expires_at > ?"),
        {QString::fromLatin1(tokenHash), kind, now});
    return query.next();
}

bool Storage::consumeOneTimeLink(const QByteArray &tokenHash, const QString &kind, qint64 now)
{
    return run(QStringLiteral("UPDATE one_time_links SET used_at = ? WHERE token_hash = ? AND kind = ?"
                              " AND used_at IS NULL AND expires_at > ?"),
               {now, QString::fromLatin1(tokenHash), kind, now})
               .numRowsAffected()
        == 1;
}

void Storage::discardUnusedLinks(const QString &kind)
{
    run(QStringLiteral("DELETE FROM one_time_links WHERE kind = ? AND used_at IS NULL"), {kind});
}

qint64 Storage::startPlayback(qint64 devicePk, const QString &channelName, const QString &channelKey, qint64 now)
{
    return insertReturningId(QStringLiteral("INSERT INTO playback_sessions (device_id, channel_name, channel_key,"
                                            " started_at, last_heartbeat_at, is_playing) VALUES (?, ?, ?, ?, ?, 1)"),
                             {devicePk, channelName, channelKey, now, now});
}

std::optional<PlaybackSessionRecord> Storage::playbackSession(qint64 sessionId)
{
    Rows query = run(QStringLiteral("SELECT id, device_id, channel_name, channel_key, started_at,"
                                    " last_heartbeat_at, is_playing, heartbeat_count, stopped_at"
                                    " FROM playback_sessions WHERE id = ?"),
        {sessionId});
    if (!query.next())
        return std::nullopt;
    PlaybackSessionRecord record;
    record.id = query.value(0).toLongLong();
    record.devicePk = query.value(1).toLongLong();
    record.channelName = query.value(2).toString();
    record.channelKey = query.value(3).toString();
    record.startedAt = query.value(4).toLongLong();
    record.lastHeartbeatAt = query.value(5).toLongLong();
    record.isPlaying = query.value(6).toInt() != 0;
    record.heartbeats = query.value(7).toInt();
    record.stoppedAt = query.value(8).isNull() ? 0 : query.value(8).toLongLong();
    return record;
}

Storage::SignInFailures Storage::signInFailures(
    const QByteArray &emailKey, const QByteArray &networkKey, qint64 windowStart)
{
    Rows query = run(QStringLiteral("SELECT network_key, failures, since FROM sign_in_failures"
                                    " WHERE email_key = ? AND since > ?"),
        {QString::fromLatin1(emailKey), windowStart});
    SignInFailures result;
    const QString network = QString::fromLatin1(networkKey);
    while (query.next()) {
        const int failures = query.value(1).toInt();
        result.total += failures;
        if (query.value(0).toString() == network) {
            result.fromNetwork = failures;
            result.networkSince = query.value(2).toLongLong();
        }
    }
    return result;
}

void Storage::recordSignInFailure(
    const QByteArray &emailKey, const QByteArray &networkKey, qint64 now, qint64 windowStart)
{
    // A count whose window has passed starts again at one.
    run(QStringLiteral(
            "INSERT INTO sign_in_failures (email_key, network_key, failures, since) VALUES (?, ?, 1, ?)"
            " ON CONFLICT (email_key, network_key) DO UPDATE SET"
            " failures = CASE WHEN sign_in_failures.since <= ? THEN 1 ELSE sign_in_failures.failures + 1 END,"
            " since = CASE WHEN sign_in_failures.since <= ? THEN excluded.since ELSE sign_in_failures.since END"),
        {QString::fromLatin1(emailKey), QString::fromLatin1(networkKey), now, windowStart, windowStart});
}

void Storage::clearSignInFailures(const QByteArray &emailKey, const QByteArray &networkKey)
{
    run(QStringLiteral("DELETE FROM sign_in_failures WHERE email_key = ? AND network_key = ?"),
        {QString::fromLatin1(emailKey), QString::fromLatin1(networkKey)});
}

int Storage::deleteSignInFailuresBefore(qint64 windowStart)
{
    return run(QStringLiteral("DELETE FROM sign_in_failures WHERE since <= ?"), {windowStart}).numRowsAffected();
}

namespace {

// One row of values per change, as a derived table every backend reads the same: SQLite has
// no column names for VALUES, and PostgreSQL needs the types of bound values spelled out.
QString valuesTable(int rows, const QStringList &columns)
{
    QStringList selects;
    for (int row = 0; row < rows; ++row) {
        QStringList cells;
        for (const QString &column : columns) {
            const QStringList parts = column.split(u' ');
            cells << (row == 0 ? QStringLiteral("CAST(? AS %1) AS %2").arg(parts[1], parts[0])
                               : QStringLiteral("CAST(? AS %1)").arg(parts[1]));
        }
        selects << QStringLiteral("SELECT ") + cells.join(QStringLiteral(", "));
    }
    return QStringLiteral("(") + selects.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(") AS v");
}

// The chunk sizes a batch is cut into, largest first, so that a handful of statements per
// connection are prepared however large each batch is.
constexpr int kChunkSizes[] = {64, 16, 4, 1};

int chunkFor(qsizetype remaining)
{
    for (const int size : kChunkSizes) {
        if (remaining >= size)
            return size;
    }
    return 1;
}

} // namespace

void Storage::inTransaction(const std::function<void()> &work)
{
    Transaction transaction(m_db, m_backend, m_transactionDepth);
    work();
    transaction.commit();
}

QSet<QPair<qint64, qint64>> Storage::applySessionChanges(const QList<SessionChange> &changes, bool stops)
{
    QSet<QPair<qint64, qint64>> updated;
    qsizetype at = 0;
    while (at < changes.size()) {
        const int chunk = chunkFor(changes.size() - at);
        const QString table = stops
            ? valuesTable(chunk, {"sid BIGINT", "device BIGINT", "at BIGINT"})
            : valuesTable(chunk, {"sid BIGINT", "device BIGINT", "at BIGINT", "playing INTEGER", "beats INTEGER"});
        const QString sql = stops
            ? QStringLiteral("UPDATE playback_sessions SET stopped_at = v.at, is_playing = 0 FROM ") + table
                + QStringLiteral(" WHERE playback_sessions.id = v.sid AND playback_sessions.device_id = v.device"
                                 " AND playback_sessions.stopped_at IS NULL RETURNING id, device_id")
            : QStringLiteral("UPDATE playback_sessions SET last_heartbeat_at = v.at, is_playing = v.playing,"
                             " heartbeat_count = playback_sessions.heartbeat_count + v.beats FROM ")
                + table
                + QStringLiteral(" WHERE playback_sessions.id = v.sid AND playback_sessions.device_id = v.device"
                                 " AND playback_sessions.stopped_at IS NULL RETURNING id, device_id");
        QVariantList values;
        for (qsizetype i = at; i < at + chunk; ++i) {
            const SessionChange &change = changes[i];
            values << change.sessionId << change.devicePk << change.at;
            if (!stops)
                values << (change.isPlaying ? 1 : 0) << change.heartbeats;
        }
        for (Rows rows = run(sql, values); rows.next();)
            updated.insert({rows.value(0).toLongLong(), rows.value(1).toLongLong()});
        at += chunk;
    }
    return updated;
}

void Storage::lockSessions(const QList<qint64> &ascendingIds)
{
    // On PostgreSQL two writers (two instances) that lock rows of a batch in different orders
    // can deadlock; taking the locks in ascending order first cannot. SQLite has one writer.
    if (m_backend != Backend::Postgres)
        return;
    qsizetype at = 0;
    while (at < ascendingIds.size()) {
        const int chunk = chunkFor(ascendingIds.size() - at);
        QStringList marks;
        QVariantList values;
        for (qsizetype i = at; i < at + chunk; ++i) {
            marks << QStringLiteral("?");
            values << ascendingIds[i];
        }
        run(QStringLiteral("SELECT id FROM playback_sessions WHERE id IN (") + marks.join(u',')
                + QStringLiteral(") ORDER BY id FOR UPDATE"),
            values);
        at += chunk;
    }
}

Storage::SessionUpdate Storage::sessionState(qint64 devicePk, qint64 sessionId)
{
    Rows query = run(QStringLiteral("SELECT device_id, stopped_at FROM playback_sessions WHERE id = ?"), {sessionId});
    if (!query.next() || query.value(0).toLongLong() != devicePk)
        return SessionUpdate::NotFound;
    return query.value(1).isNull() ? SessionUpdate::Updated : SessionUpdate::AlreadyStopped;
}

void Storage::touchDevices(const QList<QPair<qint64, qint64>> &seen)
{
    for (const auto &[devicePk, at] : seen) {
        run(QStringLiteral("UPDATE devices SET last_seen_at = ? WHERE id = ?"
                           " AND (last_seen_at IS NULL OR last_seen_at < ?)"),
            {at, devicePk, at});
    }
}

qint64 Storage::takeAllowance(
    const QString &scope, const QByteArray &clientKey, const RateLimit::Rule &rule, qint64 now)
{
    Transaction transaction(m_db, m_backend, m_transactionDepth);
    const QString key = QString::fromLatin1(clientKey.toHex());
    run(QStringLiteral("INSERT INTO rate_limits (scope, client_key, available, refilled_at) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT (scope, client_key) DO NOTHING"),
        {scope, key, rule.burst, now});
    // On PostgreSQL the row is locked until the commit, so two instances cannot both take
    // the last allowance; SQLite's write lock, taken at the start, does the same.
    RateLimit::Bucket bucket;
    {
        Rows query
            = run(m_backend == Backend::Postgres ? QStringLiteral("SELECT available, refilled_at FROM rate_limits"
                                                                  " WHERE scope = ? AND client_key = ? FOR UPDATE")
                                                 : QStringLiteral("SELECT available, refilled_at FROM rate_limits"
                                                                  " WHERE scope = ? AND client_key = ?"),
                {scope, key});
        if (!query.next())
            throw StorageError("A rate limit row vanished.");
        bucket = {query.value(0).toInt(), query.value(1).toLongLong()};
    }
    const qint64 waitMs = RateLimit::take(bucket, rule, now);
    run(QStringLiteral("UPDATE rate_limits SET available = ?, refilled_at = ? WHERE scope = ? AND client_key = ?"),
        {bucket.available, bucket.refilledAt, scope, key});
    transaction.commit();
    return waitMs;
}

int Storage::closeStaleSessions(qint64 heartbeatBefore, int limit)
{
    // The last heartbeat is the best known end of a session whose stop never came.
    return run(QStringLiteral("UPDATE playback_sessions SET stopped_at = last_heartbeat_at, is_playing = 0"
                              " WHERE id IN (SELECT id FROM playback_sessions WHERE stopped_at IS NULL"
                              " AND last_heartbeat_at <= ? ORDER BY id LIMIT ?) AND stopped_at IS NULL"),
        {heartbeatBefore, limit})
        .numRowsAffected();
}

int Storage::rollUpSessions(int limit)
{
    int rolled = 0;
    inTransaction([&] {
        struct Sum {
            QString channelName;
            int sessions = 0;
            qint64 watchedMs = 0;
        };
        QMap<std::tuple<qint64, qint64, QString>, Sum> sums;
        QList<qint64> ids;
        {
            Rows query = run(QStringLiteral("SELECT id, device_id, channel_key, channel_name, started_at, stopped_at"
                                            " FROM playback_sessions WHERE stopped_at IS NOT NULL AND rolled_up = 0"
                                            " ORDER BY id LIMIT ?"),
                {limit});
            while (query.next()) {
                ids << query.value(0).toLongLong();
                const qint64 startedAt = query.value(4).toLongLong();
                Sum &sum = sums[{query.value(1).toLongLong(), dayOf(startedAt), query.value(2).toString()}];
                sum.channelName = query.value(3).toString();
                ++sum.sessions;
                sum.watchedMs += qMax<qint64>(0, query.value(5).toLongLong() - startedAt);
            }
        }
        for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
            const auto &[devicePk, day, channelKey] = it.key();
            run(QStringLiteral(
                    "INSERT INTO playback_daily (device_id, day, channel_key, channel_name, sessions, watched_ms)"
                    " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (device_id, day, channel_key) DO UPDATE SET"
                    " sessions = playback_daily.sessions + excluded.sessions,"
                    " watched_ms = playback_daily.watched_ms + excluded.watched_ms,"
                    " channel_name = excluded.channel_name"),
                {devicePk, day, channelKey, it->channelName, it->sessions, it->watchedMs});
        }
        for (const qint64 id : ids)
            run(QStringLiteral("UPDATE playback_sessions SET rolled_up = 1 WHERE id = ?"), {id});
        rolled = int(ids.size());
    });
    return rolled;
}

int Storage::deleteSessionsStartedBefore(qint64 before, int limit)
{
    // Only rows already counted in the daily sums go.
    return run(QStringLiteral("DELETE FROM playback_sessions WHERE id IN (SELECT id FROM playback_sessions"
                              " WHERE started_at < ? AND rolled_up = 1 ORDER BY id LIMIT ?)"),
        {before, limit})
        .numRowsAffected();
}

void Storage::deleteExpired(qint64 now, qint64 playlistsRemovedBefore)
{
    run(QStringLiteral("DELETE FROM web_sessions WHERE expires_at <= ?"), {now});
    run(QStringLiteral("DELETE FROM one_time_links WHERE expires_at <= ? OR used_at IS NOT NULL"), {now});
    run(QStringLiteral("DELETE FROM playlists WHERE removed_at IS NOT NULL AND removed_at <= ?"),
        {playlistsRemovedBefore});
    deleteExpiredRegistrations(now);
}

int Storage::deleteWholeAllowances(const QString &scope, const RateLimit::Rule &rule, qint64 now)
{
    // A client whose allowance has grown whole again is like one never seen.
    return run(QStringLiteral("DELETE FROM rate_limits WHERE scope = ? AND refilled_at + ? <= ?"),
        {scope, qint64(rule.burst) * rule.intervalMs, now})
        .numRowsAffected();
}

void Storage::checkpoint()
{
    if (m_backend == Backend::Sqlite)
        run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

bool Storage::tryMaintenanceLock()
{
    if (m_backend != Backend::Postgres)
        return true;
    Rows query = run(QStringLiteral("SELECT pg_try_advisory_lock(?)"), {qint64(7343126)});
    return query.next() && query.value(0).toBool();
}

void Storage::releaseMaintenanceLock()
{
    if (m_backend == Backend::Postgres)
        run(QStringLiteral("SELECT pg_advisory_unlock(?)"), {qint64(7343126)});
}

QList<DailyViewing> Storage::dailyViewing(qint64 devicePk)
{
    Rows query = run(QStringLiteral("SELECT day, channel_key, channel_name, sessions, watched_ms FROM playback_daily"
                                    " WHERE device_id = ? ORDER BY day, channel_key"),
        {devicePk});
    QList<DailyViewing> result;
    while (query.next()) {
        result.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toInt(), query.value(4).toLongLong()});
    }
    return result;
}

qint64 Storage::dayOf(qint64 msSinceEpoch)
{
    constexpr qint64 kDayMs = 86'400'000;
    return msSinceEpoch >= 0 ? msSinceEpoch / kDayMs : (msSinceEpoch - kDayMs + 1) / kDayMs;
}

} // namespace zentavo::service
