#pragma once

#include "channeltimings.h"
#include "routing/sectionrouting.h"

#include "playlist/m3uchannel.h"

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

class ChannelCatalogue;
class PlaybackController;
Q_MOC_INCLUDE("channels/channelcatalogue.h")

// How a remote, a keyboard or a mouse moves through a channels screen. The key handlers of the
// categories pane, the channel list and the screen as a whole move the catalogue's highlighted
// rows, select a category once the arrows rest, and turn the other keys into intents: a zap, a
// play, the fullscreen player, a title of the poster grid, the settings sheet, play/pause, the
// focus of another pane. The screen carries the intents out; the views move the focus between
// their panes and keep their lists scrolled to the highlighted rows. It holds no QML item.
//
// Owned by its ChannelsScreen; UI thread only.
class ChannelNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channels screen")
    Q_PROPERTY(QString screenTitle READ screenTitle NOTIFY titlesChanged)
    Q_PROPERTY(QString currentSection READ currentSection NOTIFY titlesChanged)
    // The rail entry of the section, which the rail highlights.
    Q_PROPERTY(RailEntryEnum::Value currentEntry READ currentEntry NOTIFY titlesChanged)
    // The layout constants, for the view.
    Q_PROPERTY(qreal rowHeight READ rowHeight CONSTANT)
    Q_PROPERTY(qreal channelRenderAhead READ channelRenderAhead CONSTANT)
    Q_PROPERTY(qreal wideLayoutWidth READ wideLayoutWidth CONSTANT)

public:
    // Height of a row of the category and channel lists.
    static constexpr qreal kRowHeight = 58;
    // How far beyond its visible area the channel list builds rows.
    static constexpr qreal kChannelRenderAhead = 480;
    // From this window width on, the screen lays its panes side by side.
    static constexpr qreal kWideLayoutWidth = 850;

    // The focus targets of the screen that keys move the focus to.
    enum class Pane {
        Categories, // "Categories panel"
        CategorySearch, // "Category search"
        ChannelList, // "Channel list"
        ChannelSearch, // "Channel search"
        Content, // the channel list, or the poster grid's remembered tile once it is built
    };
    Q_ENUM(Pane)

    // playback tells which channel is current; nothing else of it is used.
    ChannelNavigation(ChannelCatalogue &catalogue, const PlaybackController &playback,
        const ChannelsScreenParameters &parameters, const ChannelTimings &timings, QObject *parent = nullptr);

    // Key handlers: each answers whether the key is used up. Releases never reach them.
    Q_INVOKABLE bool handleScreenKey(int key, bool isAutoRepeat) { return _handleScreenKey(key, isAutoRepeat); }
    Q_INVOKABLE bool handleChannelListFocusKey(int key, bool isAutoRepeat)
    {
        return _handleChannelListFocusKey(key, isAutoRepeat);
    }
    Q_INVOKABLE bool handleCategoryRemoteKey(int key, bool isAutoRepeat)
    {
        return _handleCategoryRemoteKey(key, isAutoRepeat);
    }
    // Back from fullscreen: the channel list highlights the entry with that stream URL, if it
    // lists it, and the content takes the focus again.
    void revealChannel(const QString &url);

    // Clicks and taps.
    Q_INVOKABLE void activateChannelRow(int row);
    Q_INVOKABLE void activateCategoryRow(int row);
    Q_INVOKABLE void activateVodItem(int row);

    // The screen's title and the rail label of its section.
    [[nodiscard]] QString screenTitle() const { return _screenTitle(); }
    [[nodiscard]] QString currentSection() const { return _currentSection(); }
    [[nodiscard]] RailEntry currentEntry() const { return sectionrouting::sectionEntry(m_parameters.contentType); }
    [[nodiscard]] static qreal rowHeight() { return kRowHeight; }
    [[nodiscard]] static qreal channelRenderAhead() { return kChannelRenderAhead; }
    [[nodiscard]] static qreal wideLayoutWidth() { return kWideLayoutWidth; }
    [[nodiscard]] bool groupSelectionPending() const { return m_groupSelectTimer.isActive(); }

    // The screen closes: the category delay stops.
    void close();

signals:
    void titlesChanged();

    // Intents.
    void zapRequested(const M3UChannel &channel);
    void playRequested(const M3UChannel &channel);
    void fullscreenRequested();
    void vodItemChosen(const M3UChannel &channel);
    void playerSettingsRequested();
    void playPauseRequested();
    void focusRequested(ChannelNavigation::Pane pane);

private:
    bool _handleScreenKey(int key, bool isAutoRepeat);
    bool _handleChannelListFocusKey(int key, bool isAutoRepeat);
    bool _handleChannelRemoteKey(int key, bool isAutoRepeat);
    bool _handleCategoryRemoteKey(int key, bool isAutoRepeat);
    // Plays channel once the keys have rested for the zap delay.
    void _queueChannelZap(const M3UChannel &channel);
    // Selects the highlighted category now instead of after the category delay.
    void _flushGroupSelection();
    // The channel list, or the poster grid, takes the focus.
    void _moveFocusToContent();
    [[nodiscard]] QString _screenTitle() const;
    [[nodiscard]] QString _currentSection() const;
    bool moveChannelHighlight(int step, int key, bool isAutoRepeat);
    bool moveGroupHighlight(int step, int key, bool isAutoRepeat);

    ChannelCatalogue &m_catalogue;
    const PlaybackController &m_playback;
    const ChannelsScreenParameters &m_parameters;
    const ChannelTimings m_timings;
    QTimer m_groupSelectTimer;
    QString m_pendingGroup;
};
