#pragma once

#include "core/completion.h"
#include "core/routescreen.h"
#include "core/stillcurrent.h"
#include "device/deviceservice.h"
#include "library/libraryentry.h"
#include "library/librarystore.h"
#include "library/securestore.h"
#include "routing/sectionrouting.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

// The data of the home screen's two rows, each in the library's order (newest first).
struct HomeLibrary {
    QList<LibraryEntry> recent;
    QList<LibraryEntry> favorites;

    // Reads the recents, then the favorites. Never fails: an unreadable list is empty.
    static QCoro::Task<HomeLibrary> load(LibraryStore store = LibraryStore());
};

// The state of the home screen: the spotlight (the last activity, or a welcome), the
// "Continue Watching" and "Favorites" rows, the device line of the footer, and the ways out of
// the screen (the rail, the tiles, the legal pages). Its data are three results loaded at
// creation and loaded anew, each replaced as a whole, whenever the screen is on top again.
// Created by the QML view, which binds to it and hands it its page route; screens opened from
// here go on the navigator above that route. At most once per process, right after start, it
// reopens the last activity by itself when the user has asked for that.
class HomeScreen : public RouteScreen, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // While the last activity is being read the spotlight is a placeholder.
    Q_PROPERTY(bool spotlightPending READ spotlightPending NOTIFY spotlightChanged)
    // The last activity as the spotlight shows it (see presentation()), or empty: the welcome.
    Q_PROPERTY(QVariantMap spotlight READ spotlight NOTIFY spotlightChanged)
    // The rows, only those with tiles, each {name, tiles}; every tile as presentation() makes it.
    Q_PROPERTY(QVariantList libraryRows READ libraryRows NOTIFY libraryChanged)
    Q_PROPERTY(QString deviceLine READ deviceLine NOTIFY deviceLineChanged)
    Q_PROPERTY(QString privacyPolicyUrl READ privacyPolicyUrl CONSTANT)
    Q_PROPERTY(QString termsUrl READ termsUrl CONSTANT)

public:
    explicit HomeScreen(QObject *parent = nullptr);
    ~HomeScreen() override;

    [[nodiscard]] bool spotlightPending() const { return !m_lastActivityFuture->arrived.isDone(); }
    [[nodiscard]] QVariantMap spotlight() const;
    [[nodiscard]] QVariantList libraryRows() const;
    [[nodiscard]] QString deviceLine() const;
    [[nodiscard]] static QString privacyPolicyUrl();
    [[nodiscard]] static QString termsUrl();

    // The rail's choice: Home does nothing, every other entry goes to _open.
    Q_INVOKABLE void select(RailEntry entry) { _select(entry); }
    // Opens the screen of entry over this one (the rail, the browse tiles, the spotlight).
    Q_INVOKABLE void open(RailEntry entry) { _open(entry); }
    // Opens the channels screen of an entry as the view holds it (a tile's or the spotlight's
    // "entry"), to open its channel at once.
    Q_INVOKABLE void resume(const QVariantMap &entry);
    // Asks the system to open url outside the player (the default web browser).
    Q_INVOKABLE void openLegalPage(const QString &url) { _openLegalPage(url); }

    // The screen above was closed: everything is loaded anew. (Covered, nothing here plays or
    // waits.)
    void didPopNext() override;

    // The last activity if it can be reopened: a stored object whose "playlistUrl" and
    // "channelUrl" have non-empty text. Absent otherwise; never fails.
    static QCoro::Task<std::optional<LibraryEntry>> loadLastActivity(SecureStore store = SecureStore())
    {
        return _loadLastActivity(std::move(store));
    }

    // What the view shows of an entry: {entry, title, subtitle, logo, isVod}. titleFallback and
    // subtitleFallback stand in for a missing (or null) "channelName" and "playlistName".
    [[nodiscard]] static QVariantMap presentation(
        const LibraryEntry &entry, const QString &titleFallback, const QString &subtitleFallback = {});
    // The channels screen an entry opens: its playlist and section, its channel requested.
    [[nodiscard]] static ChannelsScreenParameters channelsParameters(const LibraryEntry &entry);

    // Whether a home screen of this process has tried the startup resume. Tests: false is a
    // new process.
    [[nodiscard]] static bool startupResumeTried();
    static void setStartupResumeTried(bool tried);

    void classBegin() override { }
    // Starts the startup resume, once the view has set the screen up.
    void componentComplete() override;

signals:
    void spotlightChanged();
    void libraryChanged();
    void deviceLineChanged();

private:
    void _select(RailEntry entry);
    void _open(RailEntry entry);
    // Opens the channels screen of a library entry, to open its channel at once.
    void _resumeLastActivity(const LibraryEntry &entry);
    void _openLegalPage(const QString &url);
    static QCoro::Task<std::optional<LibraryEntry>> _loadLastActivity(SecureStore store = SecureStore());
    // One load's result, for whoever waits for it; the screen shows the latest load's.
    template<typename T>
    struct Pending {
        Completion arrived;
        T value {};
    };

    // Starts the three loads; each replaces the one before as a whole.
    void load();
    // Puts a new pending result of task in future's place; arrived is told when it is there.
    template<typename T>
    void replace(std::shared_ptr<Pending<T>> &future, QCoro::Task<T> task, void (HomeScreen::*arrived)(Pending<T> *));
    void savedDeviceArrived(Pending<SavedDevice> *result);
    void lastActivityArrived(Pending<std::optional<LibraryEntry>> *result);
    void libraryArrived(Pending<HomeLibrary> *result);
    QCoro::Task<> _openLastActivityOnStartup();

    std::shared_ptr<Pending<SavedDevice>> m_savedDeviceFuture;
    std::shared_ptr<Pending<std::optional<LibraryEntry>>> m_lastActivityFuture;
    std::shared_ptr<Pending<HomeLibrary>> m_libraryFuture;
    // What the rows and the device line show: the latest results that have arrived. A reload
    // keeps them until its own arrive.
    std::optional<HomeLibrary> m_library;
    std::optional<QString> m_deviceId;

    bool m_started = false;
    zentavo::Generation m_life; // ends when the screen closes
};
