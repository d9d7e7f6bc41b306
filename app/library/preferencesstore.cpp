#include "preferencesstore.h"

#include "core/apperror.h"
#include "core/atomicfile.h"
#include "core/background.h"
#include "core/completion.h"
#include "core/savefailurenotice.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Crosses from the worker back to load(), which turns a non-empty error into an AppError for its
// caller.
struct LoadResult {
    QMap<QString, QVariant> values;
    QString error; // empty when the file was read
};

// Owns everything writeFile needs, so the worker uses neither the store nor its map.
struct SaveJob {
    QString path;
    QByteArray bytes;
};

// A JSON value of the file as a store value: text, whole number or yes/no; invalid otherwise.
QVariant storeValue(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        const QVariant number = json.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number.toLongLong();
        // A number held as a double passes only without a fraction and below 9.0e15, which lies
        // under 2^53, where a double still holds each whole number exactly. So 1.5 is refused
        // because its truncation, 1, differs from it.
        const double value = json.toDouble();
        if (std::trunc(value) == value && std::abs(value) < 9.0e15)
            return qint64(value);
        return {};
    }
    default:
        return {};
    }
}

// Runs on the background worker.
LoadResult readFile(const QString &path)
{
    LoadResult result;
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    // readAll returns whatever it got before a failure, so only error() tells a cut-off read from
    // a complete one.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Malformed text gives a null document, so this one test refuses broken JSON, a file of zero
    // bytes and a top-level array alike.
    if (!document.isObject()) {
        result.error = u"%1 is not a preferences file."_s.arg(QDir::toNativeSeparators(path));
        return result;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QVariant value = storeValue(it.value());
        if (!value.isValid()) {
            // One unknown value fails the whole load. Skipping it would lose it from the file at
            // the next save, which replaces the file with what the map holds.
            result.values.clear();
            result.error
                = u"%1 holds a value of an unknown type under %2."_s.arg(QDir::toNativeSeparators(path), it.key());
            return result;
        }
        result.values.insert(it.key(), value);
    }
    return result;
}

// Runs on the background worker. The file is either the old one or the new one, whole: a full
// disk leaves the old one.
std::optional<zentavo::SaveError> writeFile(const SaveJob &job)
{
    return zentavo::writeFileAtomically(job.path, job.bytes);
}

QByteArray serialize(const QMap<QString, QVariant> &values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        switch (it.value().typeId()) {
        case QMetaType::QString:
            object.insert(it.key(), it.value().toString());
            break;
        case QMetaType::LongLong:
            object.insert(it.key(), it.value().toLongLong());
            break;
        // Only text, qint64 and bool enter the map, through storeValue and the setters, so what is
        // left here is a bool.
        default:
            object.insert(it.key(), it.value().toBool());
            break;
        }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace

QCoro::Task<PreferencesStore *> PreferencesStore::instance()
{
    static PreferencesStore *const shared = new PreferencesStore(defaultFilePath());
    // Awaited on every request: it returns at once when the file is loaded, joins a load under
    // way, or tries again after a failed one.
    co_await shared->load();
    co_return shared;
}

QString PreferencesStore::defaultFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : folder + "/preferences.json"_L1;
}

PreferencesStore::PreferencesStore(QString filePath, QObject *parent) : QObject(parent), m_filePath(std::move(filePath))
{ }

QCoro::Task<> PreferencesStore::load()
{
    // The store may be destroyed during a wait, so members are used after one only when this
    // pointer is still set.
    QPointer self(this);
    if (m_loading) {
        // A load is running: this request shares its outcome.
        co_await zentavo::nextEmission(this, &PreferencesStore::loadEnded);
        if (self && !m_loaded)
            throw AppError(m_lastLoadError);
        co_return;
    }
    if (m_loaded)
        co_return;
    if (m_filePath.isEmpty())
        throw AppError(u"Could not read the preferences: this system has no folder for application data."_s);
    // Set before the first wait, so that a second request joins this load instead of starting its
    // own.
    m_loading = true;
    const LoadResult result = co_await zentavo::inBackground(readFile, m_filePath);
    if (!self)
        co_return;
    // The flag, the error text and the values are all settled before loadEnded, because the
    // requests that wait for it then look at them.
    m_loading = false;
    if (!result.error.isEmpty()) {
        // Nothing is kept of a failed load: the next request reads the file again.
        m_lastLoadError = "Could not read the preferences: "_L1 + result.error;
        emit loadEnded();
        throw AppError(m_lastLoadError);
    }
    m_values = result.values;
    m_loaded = true;
    emit loadEnded();
}

// An absent key gives an invalid QVariant, which the getters turn into nothing. The type must
// match exactly: getInt on a key that holds the text "5" throws and does not convert.
QVariant PreferencesStore::valueOf(const QString &key, int typeId, const char *typeName) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return {};
    if (it->typeId() != typeId)
        throw AppError(u"The preference %1 is not %2."_s.arg(key, QLatin1StringView(typeName)));
    return *it;
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    const QVariant value = valueOf(key, QMetaType::QString, "a text");
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    const QVariant value = valueOf(key, QMetaType::LongLong, "a whole number");
    return value.isValid() ? std::optional(value.toLongLong()) : std::nullopt;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const QVariant value = valueOf(key, QMetaType::Bool, "a yes/no value");
    return value.isValid() ? std::optional(value.toBool()) : std::nullopt;
}

// The setters only pass on the task of change(), which takes its arguments by value, so the
// caller's references need not outlive the call.
QCoro::Task<> PreferencesStore::setString(const QString &key, const QString &value)
{
    return change(key, value);
}

QCoro::Task<> PreferencesStore::setInt(const QString &key, qint64 value)
{
    return change(key, value);
}

QCoro::Task<> PreferencesStore::setBool(const QString &key, bool value)
{
    return change(key, value);
}

// An invalid value stands for removal. Removing an absent key still counts as a change and causes
// a write.
QCoro::Task<> PreferencesStore::remove(const QString &key)
{
    return change(key, QVariant());
}

QCoro::Task<> PreferencesStore::change(QString key, QVariant value)
{
    // A coroutine that starts at once: memory changes before the caller gets the task back.
    // Writing before the file was read would replace every stored value with this one.
    if (!m_loaded)
        throw AppError(u"The preferences are not loaded yet."_s);
    if (value.isValid())
        m_values.insert(key, std::move(value));
    else
        m_values.remove(key);
    co_await persist(++m_revision);
}

QCoro::Task<> PreferencesStore::persist(quint64 revision)
{
    QPointer self(this);
    if (!m_saving)
        saveLoop();
    while (self && m_savedRevision < revision && m_failedRevision < revision)
        co_await zentavo::nextEmission(this, &PreferencesStore::saveEnded);
    if (!self)
        throw AppError(u"Could not save the preferences: the store was closed."_s);
    // A later write holds this change too.
    if (m_savedRevision < revision)
        throw zentavo::SettingsNotSaved("Could not save the preferences: "_L1 + m_lastSaveError);
}

QCoro::Task<> PreferencesStore::saveLoop()
{
    QPointer self(this);
    m_saving = true;
    // The changes of this turn of the event loop go into one write.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (self && std::max(m_savedRevision, m_failedRevision) < m_revision) {
        const quint64 revision = m_revision;
        SaveJob job {m_filePath, serialize(m_values)};
        const std::optional<zentavo::SaveError> error = co_await zentavo::inBackground(writeFile, std::move(job));
        if (!self)
            co_return;
        if (!error) {
            m_savedRevision = revision;
            zentavo::noticeSettingsSaved();
        } else {
            m_failedRevision = revision;
            m_lastSaveError = error->text;
            zentavo::noticeSettingsNotSaved(*error);
        }
        emit saveEnded();
    }
    if (self)
        m_saving = false;
}
