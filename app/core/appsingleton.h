#pragma once

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>

namespace zentavo {

// The one instance of an application-wide QObject: created on first use, owned by the
// application object, so it goes before Qt does.
template<typename T>
T *appSingleton()
{
    static QPointer<T> instance;
    if (!instance)
        instance = new T(QCoreApplication::instance());
    return instance;
}

// The same instance handed to QML, which must not take ownership of it.
template<typename T>
T *qmlSingleton()
{
    T *instance = appSingleton<T>();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

} // namespace zentavo
