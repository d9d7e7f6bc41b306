#pragma once

#include "appupdater.h"

#include <QObject>
#include <QQmlEngine>

// The required-update gate that wraps every route's content. It shows the content while no
// required update is known, and checks again each time the application returns to the
// foreground. Owned by the route page that shows it.
class ForcedUpdateGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY updateRequiredChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    explicit ForcedUpdateGate(QObject *parent = nullptr);

    [[nodiscard]] bool updateRequired() const { return m_requiredUpdate.has_value(); }
    [[nodiscard]] bool checking() const { return m_checking; }

    QCoro::Task<> check();

signals:
    void updateRequiredChanged();
    void checkingChanged();

private:
    void setChecking(bool checking);

    std::optional<AppUpdateInfo> m_requiredUpdate;
    bool m_checking = false;
};
