#pragma once

// What tst_storagefaults and its helper storagewriter store, generation after generation: a
// playlist, a guide for it and secure-store values, each telling its generation, so that a file
// read back shows which generation it holds and whether it is whole.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace storagecontent {

inline QByteArray playlist(int generation)
{
    QByteArray text = "#EXTM3U x-tvg-url=\"guide.xml\"\n";
    for (int i = 0; i < 20; ++i)
        text += "#EXTINF:-1 tvg-id=\"ch" + QByteArray::number(i) + "\",Channel " + QByteArray::number(i) + " gen "
            + QByteArray::number(generation) + "\nhttp://streams.example/live/" + QByteArray::number(i) + ".ts\n";
    return text;
}

inline QByteArray xmltvTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + " +0000";
}

// One programme on air at now on each of the playlist's channels.
inline QByteArray guide(int generation, const QDateTime &now)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>";
    for (int i = 0; i < 20; ++i) {
        const QByteArray id = "ch" + QByteArray::number(i);
        xml += "<channel id=\"" + id + "\"><display-name>Channel</display-name></channel>";
        xml += "<programme start=\"" + xmltvTime(now.addSecs(-1800)) + "\" stop=\"" + xmltvTime(now.addSecs(1800))
            + "\" channel=\"" + id + "\"><title>Show " + QByteArray::number(generation)
            + "</title><desc>About generation " + QByteArray::number(generation) + "</desc></programme>";
    }
    return xml + "</tv>\n";
}

inline QByteArray etag(int generation)
{
    return "\"g" + QByteArray::number(generation) + "\"";
}

// A secure-store value of some size, so that a kill lands inside its write now and then.
inline QString payload(int generation, int bytes)
{
    const QString digits = QString::number(generation);
    return digits.repeated(bytes / int(digits.size()) + 1);
}

} // namespace storagecontent
