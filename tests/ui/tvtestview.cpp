#include "tvtestview.h"

#include "core/networkimageprovider.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tvtest {

std::unique_ptr<QQuickView> makeView(int width, int height)
{
    // Qt Quick Controls fixes its style when its QML is first loaded, so this comes before the
    // engine loads anything.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of the provider, so nothing here deletes it.
    view->engine()->addImageProvider(QLatin1String(NetworkImageProvider::kId), new NetworkImageProvider);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(width, height);
    view->setColor(QColor(0x07, 0x09, 0x0F));
    return view;
}

// Null also means that the window was not exposed in time, in which case no QML error is logged.
QQuickItem *show(QQuickView *view, const QByteArray &qml)
{
    auto *component = new QQmlComponent(view->engine(), view);
    // Nothing has to exist at this URL: it is the base for relative references in qml and the name
    // shown in error messages.
    component->setData(qml, QUrl(QStringLiteral("qrc:/test.qml")));
    if (component->isError()) {
        qWarning().noquote() << component->errorString();
        return nullptr;
    }
    auto *root = qobject_cast<QQuickItem *>(component->create());
    if (!root) {
        qWarning().noquote() << component->errorString();
        return nullptr;
    }
    view->setContent(QUrl(), component, root);
    view->show();
    if (!QTest::qWaitForWindowExposed(view))
        return nullptr;
    view->requestActivate();
    return root;
}

namespace {

// Text controls insert an event's text, not its key code, so Space needs its character. Other keys
// carry none; type() is the way to enter characters.
QString keyText(int key)
{
    return key == Qt::Key_Space ? QStringLiteral(" ") : QString();
}

// The tests of a run share one display, and another test's window may have taken the keyboard:
// a Qt Quick window that loses it drops its focused item, so its keys would go nowhere. The keys
// here are sent to the window itself, so it is given back the focus the display took (what
// gaining the keyboard does to it), however the display's focus stands.
void activate(QWindow *window)
{
    if (window->isActive() || !window->isVisible())
        return;
    QFocusEvent focusIn(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(window, &focusIn);
}

} // namespace

void press(QWindow *window, int key, bool autoRepeat, Qt::KeyboardModifiers modifiers)
{
    activate(window);
    QKeyEvent event(QEvent::KeyPress, key, modifiers, keyText(key), autoRepeat);
    QCoreApplication::sendEvent(window, &event);
    QCoreApplication::processEvents();
}

void release(QWindow *window, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyRelease, key, modifiers, keyText(key));
    QCoreApplication::sendEvent(window, &event);
    QCoreApplication::processEvents();
}

void tap(QWindow *window, int key, Qt::KeyboardModifiers modifiers)
{
    press(window, key, false, modifiers);
    release(window, key, modifiers);
}

// With repeats = 3 the window gets four presses, the last three marked as auto-repeat, and one
// release.
void hold(QWindow *window, int key, int repeats)
{
    press(window, key);
    for (int i = 0; i < repeats; ++i)
        press(window, key, true);
    release(window, key);
}

void type(QWindow *window, const QString &text)
{
    activate(window);
    for (const QChar c : text) {
        const int key = c.isLetterOrNumber() || c == u' ' ? c.toUpper().unicode() : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &release);
    }
    QCoreApplication::processEvents();
}

QQuickItem *find(QQuickItem *root, const QString &objectName)
{
    // Delegates and popups are visual children only: walk the item tree.
    QList<QQuickItem *> pending {root};
    while (!pending.isEmpty()) {
        // Taking from the front and appending children at the back searches level by level, so of
        // several items with the same name the one nearest the root wins.
        QQuickItem *item = pending.takeFirst();
        if (!item)
            continue;
        if (item->objectName() == objectName)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

bool holdsFocus(const QQuickItem *item)
{
    if (!item || !item->window())
        return false;
    const QQuickItem *focused = item->window()->activeFocusItem();
    // isAncestorOf() is false for the item itself, hence the separate comparison.
    return focused && (focused == item || item->isAncestorOf(focused));
}

bool saveScreenshot(QQuickWindow *window, const QString &name)
{
    const QDir folder(QCoreApplication::applicationDirPath() + u"/screenshots"_s);
    if (!window || !folder.mkpath(u"."_s))
        return false;
    // Two frames more, so that the last change is on screen.
    QTest::qWait(200);
    const QImage image = window->grabWindow();
    const QString path = folder.filePath(name + u".png"_s);
    if (image.isNull() || !image.save(path))
        return false;
    qInfo().noquote() << "Saved" << path;
    return true;
}

} // namespace tvtest
