#pragma once

#include "playlist/m3uchannel.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

#include <functional>

class ChannelsScreen;

// How a remote, a keyboard or a mouse moves through a channels screen: the key handlers of the
// categories pane, the channel list and the screen as a whole, the zap that plays the
// highlighted channel once the arrows rest, the delayed category selection, and the focus of
// the poster grid. The lists own the focus as a whole and draw their highlight from the
// catalogue's focused index; their rows never take the focus.
//
// The QML view hands over its focus targets and scrollers; everything else is state of the
// screen. Owned by its ChannelsScreen; UI thread only.
class ChannelNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channels screen")
    // Focus targets ("Categories panel", "Channel list", "VOD grid", "Category search",
    // "Channel search") and the scrollers of the three lists.
    Q_PROPERTY(QQuickItem *categoriesNode READ categoriesNode WRITE setCategoriesNode NOTIFY nodesChanged)
    Q_PROPERTY(QQuickItem *channelListNode MEMBER _channelListNode NOTIFY nodesChanged)
    Q_PROPERTY(QQuickItem *vodGridNode MEMBER _vodGridNode NOTIFY nodesChanged)
    Q_PROPERTY(QQuickItem *categorySearchNode MEMBER _categorySearchNode NOTIFY nodesChanged)
    Q_PROPERTY(QQuickItem *channelSearchNode MEMBER _channelSearchNode NOTIFY nodesChanged)
    Q_PROPERTY(QQuickItem *categoryScroll MEMBER _categoryScroll NOTIFY nodesChanged)
    Q_PROPERTY(QQuickItem *channelScroll MEMBER _channelScroll NOTIFY nodesChanged)
    Q_PROPERTY(QQuickItem *vodScroll MEMBER _vodScroll NOTIFY nodesChanged)
    Q_PROPERTY(bool categoriesFocused READ categoriesFocused NOTIFY categoriesFocusedChanged)
    Q_PROPERTY(QQuickItem *lastVodFocus READ lastVodFocus NOTIFY lastVodFocusChanged)
    Q_PROPERTY(QString screenTitle READ _screenTitle NOTIFY titlesChanged)
    Q_PROPERTY(QString currentSection READ _currentSection NOTIFY titlesChanged)
    // The layout constants, for the view.
    Q_PROPERTY(qreal rowHeight READ rowHeight CONSTANT)
    Q_PROPERTY(qreal channelRenderAhead READ channelRenderAhead CONSTANT)
    Q_PROPERTY(qreal wideLayoutWidth READ wideLayoutWidth CONSTANT)

public:
    // Height of a row of the category and channel lists; scrolling is arithmetic on it.
    static constexpr qreal kRowHeight = 58;
    // How far beyond its visible area the channel list builds rows.
    static constexpr qreal kChannelRenderAhead = 480;
    // From this window width on, the screen lays its panes side by side.
    static constexpr qreal kWideLayoutWidth = 850;

    explicit ChannelNavigation(ChannelsScreen &screen);

    // Key handlers: each answers whether the key is used up. Releases never reach them.
    Q_INVOKABLE bool _handleScreenKey(int key, bool isAutoRepeat);
    Q_INVOKABLE bool _handleChannelListFocusKey(int key, bool isAutoRepeat);
    bool _handleChannelRemoteKey(int key, bool isAutoRepeat);
    Q_INVOKABLE bool _handleCategoryRemoteKey(int key, bool isAutoRepeat);

    // Plays channel once the keys have rested for the zap delay.
    void _queueChannelZap(const M3UChannel &channel);
    // Selects the highlighted category now instead of after the category delay.
    Q_INVOKABLE void _flushGroupSelection();
    // The channel list, or (after the next frame) the poster grid, takes the focus.
    Q_INVOKABLE void _moveFocusToContent();
    void _focusVodGrid();
    // Back from fullscreen: the channel list highlights and shows the entry with that stream
    // URL, if it lists it, and the content takes the focus again.
    void revealChannel(const QString &url);
    // Scrolls a list of 58-high rows just far enough to show row index, without animation.
    Q_INVOKABLE static void _revealIndex(QQuickItem *scroller, int index);

    // Clicks and taps.
    Q_INVOKABLE void activateChannelRow(int row);
    Q_INVOKABLE void activateCategoryRow(int row);
    Q_INVOKABLE void activateVodItem(int row);
    // A poster card gained the focus, or went away.
    Q_INVOKABLE void vodCardFocused(QQuickItem *card);
    Q_INVOKABLE void vodCardReleased(QQuickItem *card);

    // The search fields hand the focus down to their lists.
    Q_INVOKABLE void focusCategories();
    Q_INVOKABLE void focusChannelList();

    [[nodiscard]] QString _screenTitle() const;
    [[nodiscard]] QString _currentSection() const;
    [[nodiscard]] static qreal rowHeight() { return kRowHeight; }
    [[nodiscard]] static qreal channelRenderAhead() { return kChannelRenderAhead; }
    [[nodiscard]] static qreal wideLayoutWidth() { return kWideLayoutWidth; }
    [[nodiscard]] QQuickItem *categoriesNode() const { return _categoriesNode; }
    void setCategoriesNode(QQuickItem *node);
    [[nodiscard]] bool categoriesFocused() const { return _categoriesFocused; }
    [[nodiscard]] QQuickItem *lastVodFocus() const { return _lastVodFocus; }
    [[nodiscard]] bool groupSelectionPending() const { return _groupSelectTimer.isActive(); }

    // Disposal: the category delay stops.
    void cancelTimers();

signals:
    void nodesChanged();
    void categoriesFocusedChanged();
    void lastVodFocusChanged();
    void titlesChanged();

private:
    bool moveChannelHighlight(int step, int key, bool isAutoRepeat);
    bool moveGroupHighlight(int step, int key, bool isAutoRepeat);
    void setCategoriesFocused(bool focused);
    void setLastVodFocus(QQuickItem *card);
    static void focus(QQuickItem *node);
    static void scrollToTop(QQuickItem *scroller);
    // Runs action once the window of the screen has drawn its next frame.
    void afterNextFrame(std::function<void()> action);

    ChannelsScreen &m_screen;
    QPointer<QQuickItem> _categoriesNode;
    QPointer<QQuickItem> _channelListNode;
    QPointer<QQuickItem> _vodGridNode;
    QPointer<QQuickItem> _categorySearchNode;
    QPointer<QQuickItem> _channelSearchNode;
    QPointer<QQuickItem> _categoryScroll;
    QPointer<QQuickItem> _channelScroll;
    QPointer<QQuickItem> _vodScroll;
    bool _categoriesFocused = false;
    QTimer _groupSelectTimer;
    QString _pendingGroup;
    QPointer<QQuickItem> _lastVodFocus;
    QMetaObject::Connection m_categoriesFocus;
};
