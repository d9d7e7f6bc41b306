#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

// Goes off once at the next moment a view's programmes change (a programme on air ends, the
// next one starts): of the moments it is told, the earliest counts, until it goes off or is
// cleared. UI thread only.
class ProgrammeChange : public QObject {
    Q_OBJECT

public:
    explicit ProgrammeChange(QObject *parent = nullptr);

    // The programmes change at `at` too; a time already past goes off at once.
    void expect(const QDateTime &at);
    // Nothing is expected any more.
    void clear();
    [[nodiscard]] bool isExpected() const { return m_timer.isActive(); }

signals:
    void due();

private:
    QTimer m_timer;
    QDateTime m_next;
};
