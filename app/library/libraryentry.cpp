/*
 * Gives library entries their identity, their place in a list and their stored text. The key built
 * from three members decides whether two entries are the same item, and merging relies on it to
 * replace an entry instead of repeating it. The JSON writers build the text by hand around values
 * encoded by Qt, to control the member order.
 */
#include "libraryentry.h"

#include "core/jsontext.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// QJsonObject keeps its members sorted by name, so the member order is written by hand; the
// escaping of names and values is left to QJsonDocument, through a one-element array.
QByteArray jsonText(const QJsonValue &value)
{
    // A document holds only an array or an object, so a single value is wrapped and the two
    // brackets are cut off again.
    const QByteArray array = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void appendMember(QByteArray &out, const QString &name, const QJsonValue &value)
{
    // out starts as "{", so a length of 1 means that no member has been written and no comma is
    // due.
    if (out.size() > 1)
        out += ',';
    out += jsonText(name);
    out += ':';
    out += jsonText(value);
}

// A key part: the member's text form, "null" for a missing or null member.
QString keyPart(const LibraryEntry &entry, QLatin1StringView member)
{
    return zentavo::jsonTextForm(entry.value(member)).value_or(u"null"_s);
}

} // namespace

QString libraryEntryKey(const LibraryEntry &entry)
{
    return keyPart(entry, librarymember::playlistUrl) + u'|' + keyPart(entry, librarymember::tvgId) + u'|'
        + keyPart(entry, librarymember::channelName);
}

QList<LibraryEntry> mergeLibraryEntry(const QList<LibraryEntry> &list, const LibraryEntry &entry, qsizetype limit)
{
    QList<LibraryEntry> merged;
    // With no room at all, not even entry itself is kept.
    if (limit <= 0)
        return merged;
    merged.reserve(std::min(limit, list.size() + 1));
    merged.append(entry);
    const QString key = libraryEntryKey(entry);
    for (const LibraryEntry &other : list) {
        // Merging a newer B into A, B, C with limit 3 gives the new B, A, C; with limit 1 only the
        // new B is left.
        if (merged.size() >= limit)
            break;
        if (libraryEntryKey(other) != key)
            merged.append(other);
    }
    return merged;
}

std::optional<QString> libraryEntryText(const LibraryEntry &entry, QLatin1StringView member)
{
    const QJsonValue value = entry.value(member);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QString libraryEntryTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const qint64 micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    // Rounds down for times before 1970 too: -1 microsecond becomes millisecond -1 with 999 extra,
    // so extraMicros is never negative.
    const qint64 millis = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
    const qint64 extraMicros = micros - millis * 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    QString text = local.toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz"_s);
    // Padded to three digits, so 7 microseconds are written as "007" and not read as 700.
    if (extraMicros != 0)
        text += u"%1"_s.arg(extraMicros, 3, 10, QChar(u'0'));
    return text;
}

QByteArray libraryEntryJson(const LibraryEntry &entry)
{
    QByteArray out("{");
    for (const QLatin1StringView member : librarymember::order) {
        const auto it = entry.constFind(member);
        // A missing member is left out, not written as null.
        if (it != entry.constEnd())
            appendMember(out, member, it.value());
    }
    for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
        const QString name = it.key();
        // Known members were written above; a second copy would give the object duplicate names.
        if (std::find(librarymember::order.cbegin(), librarymember::order.cend(), name) == librarymember::order.cend())
            appendMember(out, name, it.value());
    }
    out += '}';
    return out;
}

QByteArray libraryListJson(const QList<LibraryEntry> &list)
{
    QByteArray out("[");
    for (const LibraryEntry &entry : list) {
        if (out.size() > 1)
            out += ',';
        out += libraryEntryJson(entry);
    }
    out += ']';
    return out;
}
