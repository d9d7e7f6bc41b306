#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

// The one user setting, "Open last channel at startup", as its tile shows it: read from the
// preferences when the tile is created (off until then, and when never set), changed on screen
// at once when the user switches it, and written after. The home screen reads the stored value.
class StartupPreference : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    explicit StartupPreference(QObject *parent = nullptr);

    [[nodiscard]] bool enabled() const { return m_enabled; }
    // The user's switch: shown at once, then stored.
    Q_INVOKABLE void setEnabled(bool enabled);

signals:
    void enabledChanged();
    // The stored value is read (or could not be).
    void loaded();
    // A write of the user's choice ended, well or not.
    void saveEnded();

private:
    QCoro::Task<> _load();
    QCoro::Task<> _save(bool enabled);

    bool m_enabled = false;
    // Once the user has switched, a read still under way must not overrule the choice.
    bool m_chosen = false;
};
