/*
 * Loads, changes and saves lists of library entries as JSON text through a pair of read and write
 * functions. A change takes a place in one line shared by every store object, waits for its turn,
 * reads the whole list, edits it in memory and writes it back before the place goes out of scope.
 * Failures of the backend or the JSON end in a log line here, and a flag tells a list that is
 * damaged from one that could not be fetched.
 */
#include "librarystore.h"

#include "storekeys.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/operationline.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace Qt::StringLiterals;
using zentavo::debugLog;

namespace {

// The line of library operations: they run one at a time, in call order, so that a change of a
// list never reads what another is about to replace.
OperationLine &libraryLine()
{
    static OperationLine line;
    return line;
}

struct StoredList {
    QList<LibraryEntry> entries;
    // Whether the store answered at all. When it did not, what it holds is unknown, and writing
    // a list changed from "empty" would wipe it.
    bool readable = true;
};

// Throws AppError when text is not JSON.
QList<LibraryEntry> decodeList(const QString &text)
{
    QList<LibraryEntry> entries;
    // A key with no stored value also arrives here as empty text, which QJsonDocument would report
    // as an error.
    if (text.isEmpty())
        return entries;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError(u"the stored list is not JSON (%1 at offset %2)."_s.arg(error.errorString()).arg(error.offset));
    const QJsonArray array = document.array(); // empty unless the document is an array
    for (const QJsonValue &element : array) {
        // Elements of other types are dropped: [{"a":1}, 5, {}] gives two entries. The next write
        // of the list then leaves them out for good.
        if (element.isObject())
            entries.append(element.toObject());
    }
    return entries;
}

QCoro::Task<StoredList> readList(LibraryStore::Backend backend, QString key)
{
    StoredList stored;
    bool answered = false;
    try {
        const std::optional<QString> text = co_await backend.read(key);
        // Set between the fetch and the decoding, so the handler can tell them apart. If the read
        // throws, this stays false and the list must not be overwritten; if decodeList throws, the
        // list counts as empty but may be replaced.
        answered = true;
        stored.entries = decodeList(text.value_or(QString()));
    } catch (const std::exception &error) {
        debugLog(u"Could not read the library: "_s + zentavo::errorText(error));
        stored.readable = answered;
    }
    co_return stored;
}

QCoro::Task<> writeList(LibraryStore::Backend backend, QString key, QList<LibraryEntry> list)
{
    try {
        co_await backend.write(key, QString::fromUtf8(libraryListJson(list)));
    } catch (const std::exception &error) {
        debugLog(u"Could not save the library: "_s + zentavo::errorText(error));
    }
}

QCoro::Task<QList<LibraryEntry>> readInTurn(LibraryStore::Backend backend, QString key)
{
    // The place is a local of the coroutine, so it lives until the read below has finished.
    const OperationLine::Place place = libraryLine().join();
    co_await place.turn();
    const StoredList stored = co_await readList(std::move(backend), std::move(key));
    co_return stored.entries;
}

} // namespace

LibraryStore::Backend LibraryStore::secureBackend(SecureStore store)
{
    // Each function holds its own copy of store, so the backend does not depend on the argument's
    // lifetime.
    return {
        [store](QString key) { return store.read(std::move(key)); },
        [store](QString key, QString value) { return store.write(std::move(key), std::move(value)); },
    };
}

QCoro::Task<QList<LibraryEntry>> LibraryStore::favorites() const
{
    return readInTurn(m_backend, storekeys::favorites);
}

QCoro::Task<QList<LibraryEntry>> LibraryStore::recent() const
{
    return readInTurn(m_backend, storekeys::recent);
}

QCoro::Task<bool> LibraryStore::isFavorite(LibraryEntry entry) const
{
    // Copied before the first wait, because the store object may be gone when the coroutine
    // resumes; no member is touched after that.
    const Backend backend = m_backend;
    const QString key = libraryEntryKey(entry);
    const QList<LibraryEntry> favorites = co_await readInTurn(backend, storekeys::favorites);
    co_return std::any_of(favorites.cbegin(), favorites.cend(),
        [&key](const LibraryEntry &favorite) { return libraryEntryKey(favorite) == key; });
}

QCoro::Task<bool> LibraryStore::toggleFavorite(LibraryEntry entry) const
{
    const Backend backend = m_backend;
    const OperationLine::Place place = libraryLine().join();
    co_await place.turn();
    // Calls readList, not readInTurn, which would join the line again and wait behind the place
    // already held here.
    const StoredList favorites = co_await readList(backend, storekeys::favorites);
    const QString key = libraryEntryKey(entry);
    QList<LibraryEntry> others;
    for (const LibraryEntry &favorite : favorites.entries) {
        if (libraryEntryKey(favorite) != key)
            others.append(favorite);
    }
    // A shorter list means at least one entry had the key; duplicates all go at once.
    const bool wasFavorite = others.size() != favorites.entries.size();
    if (favorites.readable) {
        // With 100 others, a new favorite goes first and the last one falls off, keeping 100.
        QList<LibraryEntry> changed = wasFavorite ? others : mergeLibraryEntry(others, entry, kFavoritesLimit);
        co_await writeList(backend, storekeys::favorites, std::move(changed));
    }
    co_return !wasFavorite;
}

QCoro::Task<> LibraryStore::addRecent(LibraryEntry entry) const
{
    const Backend backend = m_backend;
    const OperationLine::Place place = libraryLine().join();
    co_await place.turn();
    const StoredList recents = co_await readList(backend, storekeys::recent);
    if (!recents.readable)
        co_return;
    // Watching the eighth of 12 titles again moves it to the head and keeps 12; a new title pushes
    // out the last.
    QList<LibraryEntry> changed = mergeLibraryEntry(recents.entries, entry, kRecentLimit);
    co_await writeList(backend, storekeys::recent, std::move(changed));
}

QCoro::Task<QList<LibraryEntry>> LibraryStore::_read(QString key) const
{
    const Backend backend = m_backend;
    const StoredList stored = co_await readList(backend, std::move(key));
    co_return stored.entries;
}

QCoro::Task<> LibraryStore::_write(QString key, QList<LibraryEntry> list) const
{
    return writeList(m_backend, std::move(key), std::move(list));
}
