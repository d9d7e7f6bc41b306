/*
 * Finds where an arrow key sends the focus, from the scene geometry of the items in reach.
 * TvFocus::nearest() picks the area to search from the source's ancestors, gathers the targets
 * below it, keeps those lying towards the arrow and chooses within the closest row or column; a
 * declared entry may then redirect the result. The attached object holds what views declare and
 * forwards their calls to the static TvFocus functions, which keep no state and read positions and
 * focus afresh on each call.
 */
#include "tvfocus.h"

#include "tvkeys.h"

#include "core/pageroute.h"

#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace {

bool isGroup(const QQuickItem *item)
{
    const TvFocusAttached *declared = TvFocus::declared(item);
    return declared && declared->group();
}

bool isSideEntry(const QQuickItem *item)
{
    const TvFocusAttached *declared = TvFocus::declared(item);
    return declared && declared->sideEntry();
}

bool isTarget(const QQuickItem *item)
{
    // Qt reports visibility and enabled state with the ancestors' included, so a control in a
    // hidden or disabled parent is no target even when its own flags are set.
    return item->activeFocusOnTab() && item->isVisible() && item->isEnabled() && item->width() > 0
        && item->height() > 0;
}

bool horizontal(TvFocus::Direction direction)
{
    return direction == TvFocus::Left || direction == TvFocus::Right;
}

// The item whose targets a search from `from` may reach: its group, its side column for Up and
// Down (the rail keeps them as the content beside it does), or the whole window.
QQuickItem *searchRoot(QQuickItem *from, TvFocus::Direction direction)
{
    QQuickItem *top = from;
    for (QQuickItem *item = from; item; item = item->parentItem()) {
        // The walk starts at the item itself and the innermost match wins. A side column bounds
        // vertical searches only, which is what lets Left and Right leave it.
        if (isGroup(item) || (!horizontal(direction) && isSideEntry(item)))
            return item;
        top = item;
    }
    return from->window() ? from->window()->contentItem() : top;
}

// The focus target that holds `from` (a text input inside a search field stands for the field).
QQuickItem *sourceTarget(QQuickItem *from, QQuickItem *root)
{
    for (QQuickItem *item = from; item && item != root; item = item->parentItem())
        if (item->activeFocusOnTab())
            return item;
    return from;
}

// Whether a search that way may enter item's targets: a side column (the navigation rail) is
// entered from outside sideways only.
bool mayEnter(const QQuickItem *item, TvFocus::Direction direction)
{
    return horizontal(direction) || !isSideEntry(item);
}

void collectTargets(
    QQuickItem *item, const QQuickItem *source, TvFocus::Direction direction, QList<QQuickItem *> &targets)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        // Each of these tests drops the child's whole subtree. The root is never tested, so a
        // search that starts inside a group or side column still finds the targets there.
        if (child == source || !child->isVisible() || isGroup(child) || !mayEnter(child, direction))
            continue;
        // A target wrapped around the source is no destination, but its other descendants may be,
        // so the descent goes on either way.
        if (isTarget(child) && !child->isAncestorOf(source))
            targets.append(child);
        collectTargets(child, source, direction, targets);
    }
}

QRectF sceneRect(const QQuickItem *item)
{
    // Scene coordinates make items with different parents comparable. Nothing is clipped, so
    // targets scrolled out of view count too.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool liesTowards(const QRectF &source, const QRectF &candidate, TvFocus::Direction direction)
{
    // Judging by the centre lets a partly overlapping item count: with the source's right edge at
    // 100, an item from 90 to 130 (centre 110) lies to the right, one from 60 to 120 (centre 90)
    // does not.
    const QPointF centre = candidate.center();
    switch (direction) {
    case TvFocus::Left:
        return centre.x() <= source.left();
    case TvFocus::Right:
        return centre.x() >= source.right();
    case TvFocus::Up:
        return centre.y() <= source.top();
    case TvFocus::Down:
        return centre.y() >= source.bottom();
    }
    return false;
}

// Candidates that share the source's row (for Left and Right) or column (for Up and Down).
bool inBand(const QRectF &source, const QRectF &candidate, TvFocus::Direction direction)
{
    // The comparisons are strict, so items that merely touch at an edge share no band.
    if (horizontal(direction))
        return candidate.top() < source.bottom() && candidate.bottom() > source.top();
    return candidate.left() < source.right() && candidate.right() > source.left();
}

// How far the candidate's near edge (nearEdge) and far edge lie beyond the source's edge.
qreal edgeDistance(const QRectF &source, const QRectF &candidate, TvFocus::Direction direction, bool nearEdge)
{
    // For Right, with the source ending at 100 and a candidate from 120 to 220, the near distance
    // is 20 and the far distance 120.
    switch (direction) {
    case TvFocus::Left:
        return source.left() - (nearEdge ? candidate.right() : candidate.left());
    case TvFocus::Right:
        return (nearEdge ? candidate.left() : candidate.right()) - source.right();
    case TvFocus::Up:
        return source.top() - (nearEdge ? candidate.bottom() : candidate.top());
    case TvFocus::Down:
        return (nearEdge ? candidate.top() : candidate.bottom()) - source.bottom();
    }
    return 0;
}

// Focus that enters a group from outside goes to the group's entry item when it names one.
QQuickItem *entryFocus(QQuickItem *target, const QQuickItem *root, const QQuickItem *source)
{
    QQuickItem *entry = nullptr;
    for (QQuickItem *item = target; item && item != root; item = item->parentItem()) {
        // From here upwards the items already hold the source, so the focus is not entering them
        // and their entries must not apply.
        if (item == source || item->isAncestorOf(source))
            break;
        const TvFocusAttached *declared = TvFocus::declared(item);
        QQuickItem *preferred = declared ? declared->entry() : nullptr;
        // The walk goes outwards and later finds overwrite earlier ones, so the outermost usable
        // entry wins. An entry that is hidden, disabled or without size is passed over.
        if (preferred && isTarget(preferred))
            entry = preferred;
    }
    return entry ? entry : target;
}

} // namespace

const TvFocusAttached *TvFocus::declared(const QQuickItem *item)
{
    // The false argument keeps the lookup from creating an attached object for every item the
    // search visits.
    return qobject_cast<TvFocusAttached *>(qmlAttachedPropertiesObject<TvFocus>(item, false));
}

QQuickItem *TvFocus::nearest(QQuickItem *from, Direction direction)
{
    if (!from)
        return nullptr;
    QQuickItem *root = searchRoot(from, direction);
    QQuickItem *source = sourceTarget(from, root);
    QList<QQuickItem *> targets;
    collectTargets(root, source, direction, targets);

    struct Candidate {
        QQuickItem *item;
        QRectF rect;
        qreal nearDistance;
    };
    const QRectF origin = sceneRect(source);
    QList<Candidate> candidates;
    const Candidate *closest = nullptr;
    for (QQuickItem *target : std::as_const(targets)) {
        const QRectF rect = sceneRect(target);
        // An overlapping candidate has a negative near distance; raising it to 0 ranks it level
        // with one that touches the source's edge.
        if (liesTowards(origin, rect, direction))
            candidates.append({target, rect, std::max<qreal>(0, edgeDistance(origin, rect, direction, true))});
    }
    // The pointers taken from here on point into the list, so it must not change any more.
    for (const Candidate &candidate : std::as_const(candidates))
        if (!closest || candidate.nearDistance < closest->nearDistance)
            closest = &candidate;
    if (!closest)
        return nullptr;

    // The next row (or column) that way: every candidate that begins before the closest one
    // ends. In it, one that lines up with the source wins, else the best aligned centre.
    const qreal rowEnd = edgeDistance(origin, closest->rect, direction, false);
    const Candidate *best = nullptr;
    bool bestInBand = false;
    qreal bestOffset = 0;
    for (const Candidate &candidate : std::as_const(candidates)) {
        // The closest one stays in even if scaling has flattened it to no extent, so best is set
        // once the loop ends.
        if (candidate.nearDistance >= rowEnd && &candidate != closest)
            continue;
        const bool band = inBand(origin, candidate.rect, direction);
        const QPointF delta = candidate.rect.center() - origin.center();
        const qreal offset = std::abs(horizontal(direction) ? delta.y() : delta.x());
        // Sharing the band outranks a smaller offset. Moving right from a source at y 80 to 120,
        // an item at 110 to 210 (offset 60) beats one at 125 to 135 (offset 30). On a full tie the
        // earlier candidate stays.
        if (!best || (band && !bestInBand) || (band == bestInBand && offset < bestOffset)) {
            best = &candidate;
            bestInBand = band;
            bestOffset = offset;
        }
    }
    return entryFocus(best->item, root, source);
}

bool TvFocus::moveFocus(QQuickItem *from, Direction direction)
{
    QQuickItem *target = nearest(from, direction);
    if (!target)
        return false;
    // Unlike setting the focus property, this also activates the enclosing focus scopes, so a
    // target in an inactive scope really receives the keys.
    target->forceActiveFocus(Qt::OtherFocusReason);
    return true;
}

bool TvFocus::handleArrowKey(QQuickItem *item, int key)
{
    if (!item || !tvkeys::isArrow(key))
        return false;
    // The handler's item may be a container, so the search starts at the control that has the
    // focus and uses item only when the window has none.
    QQuickItem *from = item->window() && item->window()->activeFocusItem() ? item->window()->activeFocusItem() : item;
    static constexpr std::pair<int, Direction> kDirections[] {
        {Qt::Key_Left, Left}, {Qt::Key_Right, Right}, {Qt::Key_Up, Up}, {Qt::Key_Down, Down}};
    for (const auto &[arrow, direction] : kDirections)
        if (arrow == key)
            moveFocus(from, direction);
    return true;
}

bool TvFocus::canAutofocus(QQuickItem *item)
{
    if (!item || !item->window())
        return true;
    // A screen covered by another (one still loading when the next was opened) leaves the
    // focus where it is.
    const PageRoute *route = PageRoute::of(item);
    if (route && route->covered())
        return false;
    QQuickItem *focused = item->window()->activeFocusItem();
    // The control's screen: its sheet or dialog, its page route, or the whole window.
    QQuickItem *screen = nullptr;
    for (QQuickItem *ancestor = item; ancestor && !screen; ancestor = ancestor->parentItem())
        if (isGroup(ancestor))
            screen = ancestor;
    // A group found above takes precedence, so a sheet on a page is judged by its own content and
    // not by the page behind it.
    if (!screen && route && route->onStack())
        screen = route->page();
    if (!screen)
        screen = item->window()->contentItem();
    if (!focused || !screen->isAncestorOf(focused))
        return true;
    // Focus resting on a plain container or focus scope does not count as taken; only a tab stop
    // between the focused item and the screen does.
    for (QQuickItem *holder = focused; holder && holder != screen; holder = holder->parentItem())
        if (holder->activeFocusOnTab())
            return false;
    return true;
}

namespace {

// One axis of ensureVisible: the item's extent [near, far] in the flickable's coordinates.
void revealAlong(QQuickItem *flickable, qreal near, qreal far, qreal margin, bool across)
{
    const qreal visible = across ? flickable->width() : flickable->height();
    const char *position = across ? "contentX" : "contentY";
    qreal offset = flickable->property(position).toReal();
    // The leading edge has priority. In a view of 500 with margin 20, an item at 450 to 550
    // scrolls by 70, but one at 100 to 700 cannot fit and scrolls by 80 rather than 220, which
    // keeps its start in sight.
    if (near - margin < 0)
        offset += near - margin;
    else if (far + margin > visible)
        offset += std::min(far + margin - visible, near - margin);
    else
        return;
    // The content's margins scroll with it.
    const qreal min = flickable->property(across ? "originX" : "originY").toReal()
        - flickable->property(across ? "leftMargin" : "topMargin").toReal();
    const qreal extent = flickable->property(across ? "contentWidth" : "contentHeight").toReal()
        + flickable->property(across ? "leftMargin" : "topMargin").toReal()
        + flickable->property(across ? "rightMargin" : "bottomMargin").toReal();
    // With origin 0, margins of 20, content of 1000 and a view of 500, the position stays within
    // -20 and 520. Content smaller than the view leaves min as the only position.
    flickable->setProperty(position, std::clamp(offset, min, min + std::max<qreal>(0, extent - visible)));
}

} // namespace

void TvFocus::ensureVisible(QQuickItem *flickable, QQuickItem *item, qreal margin)
{
    // Callers may pass the window's active focus item as it comes, null or outside the flickable.
    if (!flickable || !item || !flickable->isAncestorOf(item))
        return;
    const QRectF rect = item->mapRectToItem(flickable, QRectF(0, 0, item->width(), item->height()));
    revealAlong(flickable, rect.left(), rect.right(), margin, true);
    revealAlong(flickable, rect.top(), rect.bottom(), margin, false);
}

QQuickItem *TvFocus::targetNamed(QQuickItem *root, const QString &objectName)
{
    if (!root || objectName.isEmpty())
        return nullptr;
    QList<QQuickItem *> pending = root->childItems();
    // The queue makes the search breadth first, so a shallower match wins over a deeper one.
    // Groups are searched too, unlike in nearest().
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == objectName && isTarget(item))
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

// --- The attached object -------------------------------------------------------------------------

void TvFocusAttached::setGroup(bool group)
{
    if (std::exchange(m_group, group) != group)
        emit groupChanged();
}

void TvFocusAttached::setEntry(QQuickItem *entry)
{
    // The entry is held by a QPointer, so once the item is destroyed it reads as null and
    // entryFocus() keeps the target it was given.
    if (m_entry == entry)
        return;
    m_entry = entry;
    emit entryChanged();
}

void TvFocusAttached::setSideEntry(bool sideEntry)
{
    if (std::exchange(m_sideEntry, sideEntry) != sideEntry)
        emit sideEntryChanged();
}

bool TvFocusAttached::arrowKey(QQuickItem *item, int key) const
{
    return TvFocus::handleArrowKey(item, key);
}

bool TvFocusAttached::moveFocus(QQuickItem *from, int direction) const
{
    // QML passes a plain int, and the range check relies on Left being the first and Down the last
    // enumerator.
    if (direction < TvFocus::Left || direction > TvFocus::Down)
        return false;
    return TvFocus::moveFocus(from, TvFocus::Direction(direction));
}

bool TvFocusAttached::mayAutofocus(QQuickItem *item) const
{
    return TvFocus::canAutofocus(item);
}

void TvFocusAttached::reveal(QQuickItem *flickable, QQuickItem *item, qreal margin) const
{
    TvFocus::ensureVisible(flickable, item, margin);
}

QQuickItem *TvFocusAttached::findTarget(QQuickItem *root, const QString &objectName) const
{
    return TvFocus::targetNamed(root, objectName);
}

bool TvFocusAttached::contains(QQuickItem *ancestor, QQuickItem *item) const
{
    // An item does not count as lying inside itself.
    return ancestor && item && ancestor->isAncestorOf(item);
}

QQuickItem *TvFocusAttached::focusedItem(QQuickItem *item) const
{
    return item && item->window() ? item->window()->activeFocusItem() : nullptr;
}

bool TvFocusAttached::isActivationKey(int key) const
{
    return tvkeys::isActivation(key);
}

bool TvFocusAttached::isBackKey(int key) const
{
    return tvkeys::isBack(key);
}
