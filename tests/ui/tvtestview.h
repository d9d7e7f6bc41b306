#pragma once

#include <QQuickItem>
#include <QQuickView>
#include <QString>

#include <memory>

// Helpers for tests that drive real QML with a remote's keys.
namespace tvtest {

// A view set up as the application sets up its window: Basic style, the application's QML
// modules, the network image provider.
std::unique_ptr<QQuickView> makeView(int width = 1280, int height = 720);

// Shows qml (a whole document, imports included) in view, exposed and active; answers its root
// item, or null with the QML errors on the warning log.
QQuickItem *show(QQuickView *view, const QByteArray &qml);

// One key-down as the window gets it; autoRepeat marks the repeats of a held key.
void press(QWindow *window, int key, bool autoRepeat = false, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void release(QWindow *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A press and its release.
void tap(QWindow *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A key held down for `repeats` auto-repeats, then released; events are handled one by one.
void hold(QWindow *window, int key, int repeats);

// Types text into the focused control, one key at a time.
void type(QWindow *window, const QString &text);

// The first item of the visual tree below root with that objectName (root included), or null.
QQuickItem *find(QQuickItem *root, const QString &objectName);
// Whether item, or an item inside it, has the active focus.
bool holdsFocus(const QQuickItem *item);

// Saves what window shows as <name>.png in the test folder's "screenshots", for people to look
// at; answers whether the file was written.
bool saveScreenshot(QQuickWindow *window, const QString &name);

} // namespace tvtest
