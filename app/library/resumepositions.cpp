/*
 * Turns a playlist and title into a preferences key, and stores, reads or removes a playback
 * position under it. Saving first decides from position and duration alone what to do, and opens
 * the store only if something has to change. The migration decodes each old key back to its source
 * text and builds the new key from that with the same function that serves current titles.
 */
#include "resumepositions.h"

#include "library/preferencesstore.h"
#include "library/storekeys.h"
#include "playlist/playlistcache.h"

#include "core/apperror.h"
#include "core/debuglog.h"

using namespace Qt::StringLiterals;

namespace resumepositions {

QString _resumeKeyForSource(const QString &source)
{
    return QString(storekeys::vodResumePrefix) + zentavo::_playlistUrlCacheKey(source);
}

QString _vodResumeKey(const QString &playlistUrl, const M3UChannel &channel)
{
    // Only the name is normalized, so " The Film " and "the film" share a key, while a different
    // case in the group makes another one.
    const QString source
        = playlistUrl + u'|' + channel.tvgId + u'|' + channel.group + u'|' + channel.channelName.trimmed().toLower();
    return _resumeKeyForSource(source);
}

SaveAction saveActionFor(milliseconds position, milliseconds duration)
{
    // With a duration of 100 s, 80 s removes the key and 79.999 s is stored. A title shorter than
    // 20 s is removed at any position from zero on. A duration of zero means the end is not known,
    // so this test is skipped.
    if (duration > milliseconds(0) && position >= duration - kWatchedBeforeEnd)
        return SaveAction::remove;
    // Strictly greater: 5,000 ms leaves the stored value alone, 5,001 ms replaces it.
    return position > kMinimumSaved ? SaveAction::store : SaveAction::keep;
}

QCoro::Task<std::optional<qint64>> readPosition(QString key)
{
    PreferencesStore *store = co_await PreferencesStore::instance();
    // The value comes back as stored, without applying kStartThreshold; one that is not a whole
    // number throws.
    co_return store->getInt(key);
}

QCoro::Task<> savePosition(QString key, milliseconds position, milliseconds duration)
{
    const SaveAction action = saveActionFor(position, duration);
    if (action == SaveAction::keep)
        co_return;
    try {
        PreferencesStore *store = co_await PreferencesStore::instance();
        if (action == SaveAction::store)
            co_await store->setInt(key, position.count());
        else
            co_await store->remove(key);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not save the resume position: "_s + zentavo::errorText(error));
    }
}

// Unlike savePosition, this lets a store error reach the caller.
QCoro::Task<> clearPosition(QString key)
{
    PreferencesStore *store = co_await PreferencesStore::instance();
    co_await store->remove(key);
}

QString legacyResumeSource(QStringView encoded)
{
    // The key stays out of the message: it encodes the playlist URL, which may hold a password.
    const auto notBase64 = [] { return AppError(u"A resume key of an earlier version is not Base64."_s); };
    QStringView digits = encoded;
    qsizetype padding = 0;
    while (digits.endsWith(u'=')) {
        digits.chop(1);
        ++padding;
    }
    // Digits needed to fill the last group of four: 6 digits lack 2, 7 lack 1, 8 lack none. A
    // remainder of 1 cannot encode a whole byte, and more "=" than lacking is refused, while fewer
    // is accepted.
    const qsizetype missing = (4 - digits.size() % 4) % 4;
    if (digits.size() % 4 == 1 || padding > missing)
        throw notBase64();
    QByteArray standard;
    standard.reserve(digits.size() + missing);
    // Maps the URL-safe digits to the standard ones. Only trailing "=" were cut off, so one in the
    // middle is refused here.
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const bool alphanumeric = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (alphanumeric || u == u'+' || u == u'/')
            standard += char(u);
        else if (u == u'-')
            standard += '+';
        else if (u == u'_')
            standard += '/';
        else
            throw notBase64();
    }
    standard.append(missing, '=');
    const QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
        standard, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        throw notBase64();
    return QString::fromUtf8(*bytes);
}

QCoro::Task<> _migrateLegacyResumeKeys()
{
    try {
        PreferencesStore *store = co_await PreferencesStore::instance();
        // A copy of the keys, since the loop adds and removes entries.
        const QStringList keys = store->getKeys();
        for (const QString &key : keys) {
            // The current prefix begins with the old one, so without the second test keys already
            // moved would be decoded as old ones.
            if (!key.startsWith(storekeys::legacyVodResumePrefix) || key.startsWith(storekeys::vodResumePrefix))
                continue;
            const QString source = legacyResumeSource(QStringView(key).sliced(storekeys::legacyVodResumePrefix.size()));
            std::optional<qint64> position;
            try {
                position = store->getInt(key);
            } catch (const AppError &) {
                // Replaces the store's own message, which would put the key into the log.
                throw AppError(u"A resume position of an earlier version is not a whole number."_s);
            }
            // The new key is on disk before the old one goes, so a failure between the two loses
            // nothing and the next run repeats the move.
            if (position)
                co_await store->setInt(_resumeKeyForSource(source), *position);
            co_await store->remove(key);
        }
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Resume key migration failed: "_s + zentavo::errorText(error));
    }
}

} // namespace resumepositions
