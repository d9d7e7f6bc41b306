/*
 * Turns key presses and clicks on a channels screen into changes of the catalogue's highlighted
 * rows and into signals that ask for a play, a zap or a focus move. Channel steps ask for a zap at
 * each new row, while category steps only restart a single-shot timer, which selects the category
 * last highlighted. Select and clicks act at once, and choosing a category that way stops the
 * timer. Rows are positions in the catalogue's visible lists, so they hold only until those lists
 * change.
 */
#include "channelnavigation.h"

#include "channelcatalogue.h"
#include "playbackcontroller.h"

#include "routing/sectionrouting.h"
#include "ui/tvkeys.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// The catalogue, playback controller and parameters are kept by reference and must outlive this
// object; the timings are copied.
ChannelNavigation::ChannelNavigation(ChannelCatalogue &catalogue, const PlaybackController &playback,
    const ChannelsScreenParameters &parameters, const ChannelTimings &timings, QObject *parent)
    : QObject(parent), m_catalogue(catalogue), m_playback(playback), m_parameters(parameters), m_timings(timings)
{
    m_groupSelectTimer.setSingleShot(true);
    m_groupSelectTimer.setInterval(m_timings.categorySelect);
    connect(&m_groupSelectTimer, &QTimer::timeout, this, [this] { m_catalogue.selectGroup(m_pendingGroup); });
}

// --- Keys -----------------------------------------------------------------------------------

bool ChannelNavigation::_handleScreenKey(int key, bool isAutoRepeat)
{
    // Without a current channel there is nothing to set or pause, so the keys stay unused.
    if (isAutoRepeat || !m_playback.currentChannel())
        return false;
    switch (key) {
    case Qt::Key_Menu:
        emit playerSettingsRequested();
        return true;
    case Qt::Key_MediaTogglePlayPause:
        emit playPauseRequested();
        return true;
    default:
        return false;
    }
}

bool ChannelNavigation::_handleChannelListFocusKey(int key, bool isAutoRepeat)
{
    // A held Left is used up without effect, so holding it cannot run on past the channel list.
    if (key == Qt::Key_Left) {
        if (!isAutoRepeat)
            emit focusRequested(Pane::Categories);
        return true;
    }
    return _handleChannelRemoteKey(key, isAutoRepeat);
}

bool ChannelNavigation::_handleChannelRemoteKey(int key, bool isAutoRepeat)
{
    // Everything below sees the mapped key, including the Key_Up test in moveChannelHighlight.
    key = tvkeys::asChannelKey(key);
    // An empty list would give the clamp in moveChannelHighlight an upper bound of -1, below its
    // lower bound, which std::clamp does not allow.
    if (m_catalogue.visibleChannels()->count() == 0)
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
            activateChannelRow(m_catalogue.focusedChannelIndex());
        return true;
    }
    return false;
}

bool ChannelNavigation::moveChannelHighlight(int step, int key, bool isAutoRepeat)
{
    ChannelListModel *channels = m_catalogue.visibleChannels();
    const int current = m_catalogue.focusedChannelIndex();
    // With 10 rows, a step down from row 9 gives clamp(10, 0, 9) = 9: no move, so no new zap.
    const int next = std::clamp(current + step, 0, channels->count() - 1);
    if (next != current) {
        // The view keeps the highlighted row in sight.
        m_catalogue.setFocusedChannelIndex(next);
        _queueChannelZap(channels->at(next));
    } else if (key == Qt::Key_Up && !isAutoRepeat) {
        // Past the first row the arrow leaves the list for its search field; the channel keys
        // never leave the list.
        emit focusRequested(Pane::ChannelSearch);
    }
    // The key counts as used at either end of the list too.
    return true;
}

bool ChannelNavigation::_handleCategoryRemoteKey(int key, bool isAutoRepeat)
{
    // The keys of the category list itself: the search field above it takes its own.
    if (m_catalogue.visibleGroups()->count() == 0)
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
            // The highlighted category is selected before the focus moves, as the timer may still
            // be waiting and the content would belong to the previous category.
            _flushGroupSelection();
            _moveFocusToContent();
        }
        return true;
    }
    return false;
}

bool ChannelNavigation::moveGroupHighlight(int step, int key, bool isAutoRepeat)
{
    const QStringList &names = m_catalogue.visibleGroups()->names();
    const int current = m_catalogue.focusedGroupIndex();
    const int next = std::clamp(current + step, 0, int(names.size()) - 1);
    if (next != current) {
        m_catalogue.setFocusedGroupIndex(next);
        // The category under the highlight when the keys rest is the one selected.
        m_pendingGroup = names.at(next);
        // start() restarts a running timer: three steps within the delay end in one selectGroup,
        // for the third name.
        m_groupSelectTimer.start();
    } else if (key == Qt::Key_Up && !isAutoRepeat) {
        emit focusRequested(Pane::CategorySearch);
    }
    return true;
}

// --- Zap, category selection, content focus ---------------------------------------------------

void ChannelNavigation::_queueChannelZap(const M3UChannel &channel)
{
    // No delay happens here: ChannelsScreen connects this signal to PlaybackController::queueZap.
    emit zapRequested(channel);
}

void ChannelNavigation::_flushGroupSelection()
{
    // Stopped first, or the timer would select again later. The name comes from the highlight and
    // not from m_pendingGroup, which only arrow moves set; the clamp makes an index of -1 stand
    // for the first category.
    m_groupSelectTimer.stop();
    const QStringList &names = m_catalogue.visibleGroups()->names();
    if (!names.isEmpty())
        m_catalogue.selectGroup(names.at(std::clamp(m_catalogue.focusedGroupIndex(), 0, int(names.size()) - 1)));
}

void ChannelNavigation::_moveFocusToContent()
{
    emit focusRequested(Pane::Content);
}

// A URL the visible list lacks leaves the highlight where it was, but the focus moves all the
// same. Of several entries with one URL, the first is highlighted.
void ChannelNavigation::revealChannel(const QString &url)
{
    const int row = m_catalogue.visibleChannels()->rowOfUrl(url);
    if (row >= 0)
        m_catalogue.setFocusedChannelIndex(row);
    _moveFocusToContent();
}

// --- Mouse ------------------------------------------------------------------------------------

void ChannelNavigation::activateChannelRow(int row)
{
    ChannelListModel *channels = m_catalogue.visibleChannels();
    // Select passes the focused index unchecked, so a row outside the list has to be dropped here.
    if (row < 0 || row >= channels->count())
        return;
    m_catalogue.setFocusedChannelIndex(row);
    const M3UChannel channel = channels->at(row);
    // The channel that is already playing goes fullscreen instead of starting over.
    if (m_playback.isCurrent(channel))
        emit fullscreenRequested();
    else
        emit playRequested(channel);
}

void ChannelNavigation::activateCategoryRow(int row)
{
    const QStringList &names = m_catalogue.visibleGroups()->names();
    if (row < 0 || row >= names.size())
        return;
    // An arrow move just before the click may have left a category pending, which would replace
    // the clicked one when the timer fires.
    m_groupSelectTimer.stop();
    m_catalogue.setFocusedGroupIndex(row);
    m_catalogue.selectGroup(names.at(row));
}

void ChannelNavigation::activateVodItem(int row)
{
    // Grid rows are positions in the same visible list; unlike activateChannelRow, this leaves the
    // highlight alone.
    ChannelListModel *channels = m_catalogue.visibleChannels();
    if (row >= 0 && row < channels->count())
        emit vodItemChosen(channels->at(row));
}

// --- Titles -----------------------------------------------------------------------------------

QString ChannelNavigation::_screenTitle() const
{
    // The section that shows everything is titled by its playlist, the others as on the rail.
    if (m_parameters.contentType == PlaylistContentType::all)
        return m_parameters.playlistName;
    return sectionrouting::sectionLabel(m_parameters.contentType);
}

// Differs from _screenTitle only in the section that shows everything, where this keeps the rail's
// label.
QString ChannelNavigation::_currentSection() const
{
    return sectionrouting::sectionLabel(m_parameters.contentType);
}

void ChannelNavigation::close()
{
    // A pending category is dropped, not selected, so the timer cannot call into a closed
    // catalogue.
    m_groupSelectTimer.stop();
}
