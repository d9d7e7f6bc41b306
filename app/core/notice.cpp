#include "notice.h"

#include <QPointer>

#include <QCoreApplication>

Notice::Notice() : QObject(QCoreApplication::instance())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDuration);
    connect(&m_timer, &QTimer::timeout, this, &Notice::changed);
}

Notice *Notice::instance()
{
    static QPointer<Notice> notice;
    if (!notice)
        notice = new Notice;
    return notice;
}

Notice *Notice::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void Notice::show(const QString &text)
{
    m_text = text;
    m_timer.start();
    emit changed();
}
