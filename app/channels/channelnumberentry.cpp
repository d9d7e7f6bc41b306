/*
 * Collects digit keys into a number and matches it, as a prefix, against the numbers the channel
 * list shows. handleKey adds a digit and runs choose, which decides at once or starts the rest
 * timer; when that fires, choose runs again and settles the matter. A second timer clears the
 * message for an unknown number.
 */
#include "channelnumberentry.h"

#include "channellistmodels.h"

using namespace Qt::StringLiterals;

namespace {

// A number of up to five digits and a sub-number of up to five: no more digits than that.
constexpr qsizetype kMaxDigits = 10;

} // namespace

ChannelNumberEntry::ChannelNumberEntry(std::chrono::milliseconds wait, QObject *parent) : QObject(parent)
{
    m_restTimer.setSingleShot(true);
    m_restTimer.setInterval(wait);
    connect(&m_restTimer, &QTimer::timeout, this, [this] { choose(true); });
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(wait);
    connect(&m_messageTimer, &QTimer::timeout, this, [this] { setMessage({}); });
}

bool ChannelNumberEntry::handleKey(int key, bool isAutoRepeat)
{
    if (!isDigitKey(key) || !m_channels || m_channels->count() == 0)
        return false;
    if (isAutoRepeat)
        return true;
    const QChar digit(u'0' + (key - Qt::Key_0));
    if (m_typed.isEmpty() && digit == u'0') {
        setMessage({});
        emit lastChannelRequested();
        return true;
    }
    // Digits past the tenth are dropped, but the key is still used and the match runs again.
    if (m_typed.size() < kMaxDigits)
        m_typed += digit;
    setMessage({});
    emit changed();
    choose(false);
    return true;
}

void ChannelNumberEntry::cancel()
{
    m_restTimer.stop();
    if (m_typed.isEmpty())
        return;
    m_typed.clear();
    emit changed();
}

void ChannelNumberEntry::choose(bool digitsRested)
{
    if (m_typed.isEmpty())
        return;
    int exact = -1;
    int candidates = 0;
    for (int row = 0; row < m_channels->count(); ++row) {
        const QString number = m_channels->numberAt(row).remove(u'.');
        if (!number.startsWith(m_typed))
            continue;
        ++candidates;
        if (exact < 0 && number == m_typed)
            exact = row;
    }
    // In a list numbered 1 to 12, "1" also begins 10, 11 and 12, so it waits; "2" has one match,
    // an exact one, and is chosen at once; "13" matches nothing and is reported at once.
    if (!digitsRested && !(candidates == 1 && exact >= 0) && candidates > 0) {
        m_restTimer.start();
        return;
    }
    m_restTimer.stop();
    // Taken out before the signals, so their receivers find no number half typed.
    const QString typed = std::exchange(m_typed, {});
    emit changed();
    if (exact >= 0)
        emit rowChosen(exact);
    else
        setMessage(u"No channel %1"_s.arg(typed));
}

void ChannelNumberEntry::setMessage(const QString &message)
{
    // A repeated message restarts its time on show, though no change is signalled.
    if (message.isEmpty())
        m_messageTimer.stop();
    else
        m_messageTimer.start();
    if (message == m_message)
        return;
    m_message = message;
    emit changed();
}
