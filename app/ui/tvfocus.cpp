#include "tvfocus.h"

#include "tvkeys.h"

#include "core/navigator.h"

#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace {

bool isGroup(const QQuickItem *item)
{
    return item->property("tvFocusGroup").toBool();
}

bool isTarget(const QQuickItem *item)
{
    return item->activeFocusOnTab() && item->isVisible() && item->isEnabled() && item->width() > 0
        && item->height() > 0;
}

// The item whose targets a search from `from` may reach: its group, or the whole window.
QQuickItem *searchRoot(QQuickItem *from)
{
    QQuickItem *top = from;
    for (QQuickItem *item = from; item; item = item->parentItem()) {
        if (isGroup(item))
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

void collectTargets(QQuickItem *item, const QQuickItem *source, QList<QQuickItem *> &targets)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (child == source || !child->isVisible() || isGroup(child))
            continue;
        if (isTarget(child) && !child->isAncestorOf(source))
            targets.append(child);
        collectTargets(child, source, targets);
    }
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool liesTowards(const QRectF &source, const QRectF &candidate, TvFocus::Direction direction)
{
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

bool horizontal(TvFocus::Direction direction)
{
    return direction == TvFocus::Left || direction == TvFocus::Right;
}

// Candidates that share the source's row (for Left and Right) or column (for Up and Down).
bool inBand(const QRectF &source, const QRectF &candidate, TvFocus::Direction direction)
{
    if (horizontal(direction))
        return candidate.top() < source.bottom() && candidate.bottom() > source.top();
    return candidate.left() < source.right() && candidate.right() > source.left();
}

// How far the candidate's near edge (nearEdge) and far edge lie beyond the source's edge.
qreal edgeDistance(const QRectF &source, const QRectF &candidate, TvFocus::Direction direction, bool nearEdge)
{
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
        if (item == source || item->isAncestorOf(source))
            break;
        auto *preferred = item->property("tvEntryFocus").value<QQuickItem *>();
        if (preferred && isTarget(preferred))
            entry = preferred;
    }
    return entry ? entry : target;
}

} // namespace

QQuickItem *TvFocus::nearest(QQuickItem *from, Direction direction)
{
    if (!from)
        return nullptr;
    QQuickItem *root = searchRoot(from);
    QQuickItem *source = sourceTarget(from, root);
    QList<QQuickItem *> targets;
    collectTargets(root, source, targets);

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
        if (liesTowards(origin, rect, direction))
            candidates.append({target, rect, std::max<qreal>(0, edgeDistance(origin, rect, direction, true))});
    }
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
        if (candidate.nearDistance >= rowEnd && &candidate != closest)
            continue;
        const bool band = inBand(origin, candidate.rect, direction);
        const QPointF delta = candidate.rect.center() - origin.center();
        const qreal offset = std::abs(horizontal(direction) ? delta.y() : delta.x());
        if (!best || (band && !bestInBand) || (band == bestInBand && offset < bestOffset)) {
            best = &candidate;
            bestInBand = band;
            bestOffset = offset;
        }
    }
    return entryFocus(best->item, root, source);
}

bool TvFocus::move(QQuickItem *from, Direction direction)
{
    QQuickItem *target = nearest(from, direction);
    if (!target)
        return false;
    target->forceActiveFocus(Qt::OtherFocusReason);
    return true;
}

bool TvFocus::handleArrowKey(QQuickItem *item, int key)
{
    if (!item || !tvkeys::isArrow(key))
        return false;
    QQuickItem *from = item->window() && item->window()->activeFocusItem() ? item->window()->activeFocusItem() : item;
    static constexpr std::pair<int, Direction> kDirections[] {
        {Qt::Key_Left, Left}, {Qt::Key_Right, Right}, {Qt::Key_Up, Up}, {Qt::Key_Down, Down}};
    for (const auto &[arrow, direction] : kDirections)
        if (arrow == key)
            move(from, direction);
    return true;
}

bool TvFocus::canAutofocus(QQuickItem *item)
{
    if (!item || !item->window())
        return true;
    QQuickItem *focused = item->window()->activeFocusItem();
    // The control's screen: its sheet or dialog, its page route, or the whole window.
    QQuickItem *screen = nullptr;
    for (QQuickItem *ancestor = item; ancestor && !screen; ancestor = ancestor->parentItem())
        if (isGroup(ancestor))
            screen = ancestor;
    if (!screen)
        screen = Navigator::instance()->routeOf(item);
    if (!screen)
        screen = item->window()->contentItem();
    if (!focused || !screen->isAncestorOf(focused))
        return true;
    for (QQuickItem *holder = focused; holder && holder != screen; holder = holder->parentItem())
        if (holder->activeFocusOnTab())
            return false;
    return true;
}

void TvFocus::ensureVisible(QQuickItem *flickable, QQuickItem *item, qreal margin)
{
    if (!flickable || !item || !flickable->isAncestorOf(item))
        return;
    const QRectF rect = item->mapRectToItem(flickable, QRectF(0, 0, item->width(), item->height()));
    const qreal height = flickable->height();
    qreal contentY = flickable->property("contentY").toReal();
    if (rect.top() - margin < 0)
        contentY += rect.top() - margin;
    else if (rect.bottom() + margin > height)
        contentY += std::min(rect.bottom() + margin - height, rect.top() - margin);
    else
        return;
    // The content's margins scroll with it.
    const qreal minY = flickable->property("originY").toReal() - flickable->property("topMargin").toReal();
    const qreal extent = flickable->property("contentHeight").toReal() + flickable->property("topMargin").toReal()
        + flickable->property("bottomMargin").toReal();
    flickable->setProperty("contentY", std::clamp(contentY, minY, minY + std::max<qreal>(0, extent - height)));
}

QQuickItem *TvFocus::focusedItem(QQuickItem *item) const
{
    return item && item->window() ? item->window()->activeFocusItem() : nullptr;
}

bool TvFocus::isActivationKey(int key) const
{
    return tvkeys::isActivation(key);
}

bool TvFocus::isBackKey(int key) const
{
    return tvkeys::isBack(key);
}
