#include "channelnavigation.h"

#include "channelcatalogue.h"
#include "channelsscreen.h"
#include "playbackcontroller.h"
#include "playersettings.h"

#include "core/fireandforget.h"
#include "core/nextframe.h"
#include "ui/tvkeys.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;

ChannelNavigation::ChannelNavigation(ChannelsScreen &screen) : QObject(&screen), m_screen(screen)
{
    _groupSelectTimer.setSingleShot(true);
    connect(&_groupSelectTimer, &QTimer::timeout, this, [this] {
        if (!m_screen.isDisposed())
            m_screen.catalogue()->_selectGroup(_pendingGroup);
    });
    connect(&screen, &ChannelsScreen::parametersChanged, this, &ChannelNavigation::titlesChanged);
    // A new category starts at the top of its lists, with no remembered poster.
    connect(screen.catalogue(), &ChannelCatalogue::groupSelected, this, [this] {
        setLastVodFocus(nullptr);
        scrollToTop(_channelScroll);
        scrollToTop(_vodScroll);
    });
}

void ChannelNavigation::setCategoriesNode(QQuickItem *node)
{
    if (_categoriesNode == node)
        return;
    disconnect(m_categoriesFocus);
    _categoriesNode = node;
    if (node) {
        m_categoriesFocus
            = connect(node, &QQuickItem::activeFocusChanged, this, &ChannelNavigation::setCategoriesFocused);
        setCategoriesFocused(node->hasActiveFocus());
    } else {
        setCategoriesFocused(false);
    }
    emit nodesChanged();
}

void ChannelNavigation::setCategoriesFocused(bool focused)
{
    if (_categoriesFocused == focused)
        return;
    _categoriesFocused = focused;
    emit categoriesFocusedChanged();
}

// --- Keys -----------------------------------------------------------------------------------

bool ChannelNavigation::_handleScreenKey(int key, bool isAutoRepeat)
{
    if (isAutoRepeat || !m_screen.playback()->currentChannel())
        return false;
    switch (key) {
    case Qt::Key_Menu:
        _fireAndForget(m_screen.settings()->_showPlayerSettings(), u"Player settings"_s);
        return true;
    case Qt::Key_MediaTogglePlayPause:
        _fireAndForget(m_screen.playback()->_togglePlayback(), u"Play/pause"_s);
        return true;
    default:
        return false;
    }
}

bool ChannelNavigation::_handleChannelListFocusKey(int key, bool isAutoRepeat)
{
    if (key == Qt::Key_Left) {
        if (!isAutoRepeat)
            focusCategories();
        return true;
    }
    return _handleChannelRemoteKey(key, isAutoRepeat);
}

bool ChannelNavigation::_handleChannelRemoteKey(int key, bool isAutoRepeat)
{
    ChannelCatalogue *catalogue = m_screen.catalogue();
    if (catalogue->visibleChannels()->count() == 0)
        return false;
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_ChannelDown:
        return moveChannelHighlight(1, key, isAutoRepeat);
    case Qt::Key_Up:
    case Qt::Key_ChannelUp:
        return moveChannelHighlight(-1, key, isAutoRepeat);
    default:
        break;
    }
    if (tvkeys::isSelect(key)) {
        if (!isAutoRepeat)
            activateChannelRow(catalogue->focusedChannelIndex());
        return true;
    }
    return false;
}

bool ChannelNavigation::moveChannelHighlight(int step, int key, bool isAutoRepeat)
{
    ChannelCatalogue *catalogue = m_screen.catalogue();
    ChannelListModel *channels = catalogue->visibleChannels();
    const int current = catalogue->focusedChannelIndex();
    const int next = std::clamp(current + step, 0, channels->count() - 1);
    if (next != current) {
        catalogue->setFocusedChannelIndex(next);
        _queueChannelZap(channels->at(next));
        _revealIndex(_channelScroll, next);
    } else if (key == Qt::Key_Up && !isAutoRepeat) {
        // Past the first row the arrow leaves the list for its search field; the channel keys
        // never leave the list.
        focus(_channelSearchNode);
    }
    return true;
}

bool ChannelNavigation::_handleCategoryRemoteKey(int key, bool isAutoRepeat)
{
    const bool searchFocused = _categorySearchNode && _categorySearchNode->hasActiveFocus();
    if (searchFocused || m_screen.catalogue()->visibleGroups()->count() == 0)
        return false;
    switch (key) {
    case Qt::Key_Down:
        return moveGroupHighlight(1, key, isAutoRepeat);
    case Qt::Key_Up:
        return moveGroupHighlight(-1, key, isAutoRepeat);
    case Qt::Key_Left:
        // A press moves on to the navigation rail; holding the key goes no further.
        return isAutoRepeat;
    default:
        break;
    }
    if (key == Qt::Key_Right || tvkeys::isSelect(key)) {
        if (!isAutoRepeat) {
            _flushGroupSelection();
            _moveFocusToContent();
        }
        return true;
    }
    return false;
}

bool ChannelNavigation::moveGroupHighlight(int step, int key, bool isAutoRepeat)
{
    ChannelCatalogue *catalogue = m_screen.catalogue();
    const QStringList &names = catalogue->visibleGroups()->names();
    const int current = catalogue->focusedGroupIndex();
    const int next = std::clamp(current + step, 0, int(names.size()) - 1);
    if (next != current) {
        catalogue->setFocusedGroupIndex(next);
        _revealIndex(_categoryScroll, next);
        // The category under the highlight when the keys rest is the one selected.
        _pendingGroup = names.at(next);
        _groupSelectTimer.start(m_screen.timings().categorySelect);
    } else if (key == Qt::Key_Up && !isAutoRepeat) {
        focus(_categorySearchNode);
    }
    return true;
}

// --- Zap, category selection, content focus ---------------------------------------------------

void ChannelNavigation::_queueChannelZap(const M3UChannel &channel)
{
    m_screen.playback()->queueZap(channel, m_screen.timings().channelZap);
}

void ChannelNavigation::_flushGroupSelection()
{
    _groupSelectTimer.stop();
    ChannelCatalogue *catalogue = m_screen.catalogue();
    const QStringList &names = catalogue->visibleGroups()->names();
    if (names.isEmpty())
        return;
    catalogue->_selectGroup(names.at(std::clamp(catalogue->focusedGroupIndex(), 0, int(names.size()) - 1)));
}

void ChannelNavigation::_moveFocusToContent()
{
    if (!m_screen.parameters.isVodSection()) {
        focus(_channelListNode);
        return;
    }
    // The grid may just have been rebuilt for a new category: its tiles exist after a frame.
    QPointer self(this);
    afterNextFrame([self] {
        if (self && !self->m_screen.isDisposed())
            self->_focusVodGrid();
    });
}

void ChannelNavigation::_focusVodGrid()
{
    if (_lastVodFocus && _lastVodFocus->isVisible()) {
        focus(_lastVodFocus);
        return;
    }
    if (!_vodGridNode)
        return;
    // The first tile: the top row's leftmost focus target inside the grid.
    QQuickItem *first = nullptr;
    QPointF firstPosition;
    QList<QQuickItem *> pending = _vodGridNode->childItems();
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        if (item->activeFocusOnTab() && item->isEnabled()) {
            const QPointF position = item->mapToItem(_vodGridNode, QPointF(0, 0));
            if (!first || position.y() < firstPosition.y()
                || (position.y() == firstPosition.y() && position.x() < firstPosition.x())) {
                first = item;
                firstPosition = position;
            }
            continue;
        }
        pending.append(item->childItems());
    }
    focus(first);
}

void ChannelNavigation::revealChannel(const QString &url)
{
    ChannelCatalogue *catalogue = m_screen.catalogue();
    const int row = catalogue->visibleChannels()->rowOfUrl(url);
    if (row >= 0) {
        catalogue->setFocusedChannelIndex(row);
        _revealIndex(_channelScroll, row);
    }
    _moveFocusToContent();
}

void ChannelNavigation::_revealIndex(QQuickItem *scroller, int index)
{
    if (!scroller)
        return;
    const qreal offset = scroller->property("contentY").toReal();
    const qreal origin = scroller->property("originY").toReal();
    const qreal visible = scroller->height();
    const qreal top = index * kRowHeight;
    qreal target;
    if (top < offset - origin)
        target = top;
    else if (top + kRowHeight > offset - origin + visible)
        target = top + kRowHeight - visible;
    else
        return;
    const qreal maxOffset = std::max<qreal>(0, scroller->property("contentHeight").toReal() - visible);
    scroller->setProperty("contentY", origin + std::clamp<qreal>(target, 0, maxOffset));
}

void ChannelNavigation::focusCategories()
{
    focus(_categoriesNode);
}

void ChannelNavigation::focusChannelList()
{
    focus(_channelListNode);
}

// --- Mouse ------------------------------------------------------------------------------------

void ChannelNavigation::activateChannelRow(int row)
{
    ChannelCatalogue *catalogue = m_screen.catalogue();
    ChannelListModel *channels = catalogue->visibleChannels();
    if (row < 0 || row >= channels->count())
        return;
    catalogue->setFocusedChannelIndex(row);
    const M3UChannel channel = channels->at(row);
    // The channel that is already playing goes fullscreen instead of starting over.
    if (m_screen.playback()->isCurrent(channel))
        _fireAndForget(m_screen._openFullscreenPlayer(), u"Fullscreen"_s);
    else
        _fireAndForget(m_screen.playback()->_playChannel(channel), u"Play"_s);
}

void ChannelNavigation::activateCategoryRow(int row)
{
    ChannelCatalogue *catalogue = m_screen.catalogue();
    const QStringList &names = catalogue->visibleGroups()->names();
    if (row < 0 || row >= names.size())
        return;
    _groupSelectTimer.stop();
    catalogue->setFocusedGroupIndex(row);
    catalogue->_selectGroup(names.at(row));
}

void ChannelNavigation::activateVodItem(int row)
{
    ChannelListModel *channels = m_screen.catalogue()->visibleChannels();
    if (row >= 0 && row < channels->count())
        _fireAndForget(m_screen._playVodItem(channels->at(row)), u"Play"_s);
}

void ChannelNavigation::vodCardFocused(QQuickItem *card)
{
    setLastVodFocus(card);
}

void ChannelNavigation::vodCardReleased(QQuickItem *card)
{
    if (card && _lastVodFocus == card)
        setLastVodFocus(nullptr);
}

void ChannelNavigation::setLastVodFocus(QQuickItem *card)
{
    if (_lastVodFocus == card)
        return;
    _lastVodFocus = card;
    emit lastVodFocusChanged();
}

// --- Titles -----------------------------------------------------------------------------------

QString ChannelNavigation::_screenTitle() const
{
    switch (m_screen.parameters.contentType) {
    case PlaylistContentType::live:
        return u"Live TV"_s;
    case PlaylistContentType::movies:
        return u"Movies"_s;
    case PlaylistContentType::series:
        return u"Series"_s;
    case PlaylistContentType::all:
        break;
    }
    return m_screen.parameters.playlistName;
}

QString ChannelNavigation::_currentSection() const
{
    return m_screen.parameters.contentType == PlaylistContentType::all ? u"Playlists"_s : _screenTitle();
}

// --- Helpers ----------------------------------------------------------------------------------

void ChannelNavigation::focus(QQuickItem *node)
{
    if (node)
        node->forceActiveFocus(Qt::OtherFocusReason);
}

void ChannelNavigation::scrollToTop(QQuickItem *scroller)
{
    if (scroller)
        scroller->setProperty("contentY", scroller->property("originY"));
}

void ChannelNavigation::afterNextFrame(std::function<void()> action)
{
    zentavo::afterNextFrame(_vodGridNode ? _vodGridNode.data() : m_screen.view(), this, std::move(action));
}

void ChannelNavigation::cancelTimers()
{
    _groupSelectTimer.stop();
}
