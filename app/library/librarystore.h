#pragma once

#include "libraryentry.h"
#include "securestore.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The viewing library's two lists in the secure store: favorites ("zenta_favorites_v1", at
// most 100) and recently watched titles ("zenta_recent_v1", at most 12), each a JSON array of
// library entries, newest first, one entry per key.
//
// The store keeps no copy: every call reads the list afresh. A list that cannot be read counts
// as empty and the next write replaces it; a failed write is logged and swallowed. Callers
// never see an error.
//
// The operations of all instances run one after another, in call order: each reads, changes
// and writes a whole list with waits in between, and two that overlapped (two quick toggles)
// would lose one change. A store object may be dropped while its operations still run.
// Use on the user-interface thread.
class LibraryStore {
public:
    static constexpr qsizetype kFavoritesLimit = 100;
    static constexpr qsizetype kRecentLimit = 12;

    // Where the text of the lists is kept; the secure store unless a test puts something else.
    struct Backend {
        std::function<QCoro::Task<std::optional<QString>>(QString key)> read;
        std::function<QCoro::Task<>(QString key, QString value)> write;
    };
    static Backend secureBackend(SecureStore store);

    LibraryStore() : LibraryStore(SecureStore()) { }
    explicit LibraryStore(SecureStore store) : m_backend(secureBackend(std::move(store))) { }
    explicit LibraryStore(Backend backend) : m_backend(std::move(backend)) { }

    QCoro::Task<QList<LibraryEntry>> favorites() const;
    QCoro::Task<QList<LibraryEntry>> recent() const;
    // Whether some favorite has entry's key.
    QCoro::Task<bool> isFavorite(LibraryEntry entry) const;
    // Removes every favorite of entry's key, or puts entry first; answers whether it is a
    // favorite now.
    QCoro::Task<bool> toggleFavorite(LibraryEntry entry) const;
    // Puts entry at the head of the recents.
    QCoro::Task<> addRecent(LibraryEntry entry) const;

    // The list codec, outside the turn order. read answers the JSON objects of the stored
    // array (anything else reads as empty); write stores list as JSON text.
    QCoro::Task<QList<LibraryEntry>> read(QString key) const { return _read(std::move(key)); }
    QCoro::Task<> write(QString key, QList<LibraryEntry> list) const { return _write(std::move(key), std::move(list)); }

private:
    QCoro::Task<QList<LibraryEntry>> _read(QString key) const;
    QCoro::Task<> _write(QString key, QList<LibraryEntry> list) const;
    Backend m_backend;
};
