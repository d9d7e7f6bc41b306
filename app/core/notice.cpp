/*
 * Holds one text and a single-shot timer whose running state is the visibility.
 */
#include "notice.h"

#include "appsingleton.h"

Notice::Notice(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDuration);
    connect(&m_timer, &QTimer::timeout, this, &Notice::changed);
}

Notice *Notice::instance()
{
    return zentavo::appSingleton<Notice>();
}

Notice *Notice::create(QQmlEngine *, QJSEngine *)
{
    return zentavo::qmlSingleton<Notice>();
}

void Notice::show(const QString &text)
{
    m_text = text;
    // Started before the signal, so listeners read shown as true; a running timer restarts.
    m_timer.start();
    emit changed();
}
