#include "playlist/m3uparser.h"

#include "core/apperror.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// An entry written as "name|url|group|logo|tvgId|kind" keeps each table row on one line.
static QString describe(const M3UChannel &c)
{
    static const char *kinds[] = {"live", "movie", "series"};
    return QStringList {c.channelName, c.channelUrl, c.group, c.logo, c.tvgId, QString::fromLatin1(kinds[int(c.kind)])}
        .join(u'|');
}

static QStringList describeAll(const M3UChannelList &list)
{
    QStringList out;
    for (qsizetype i = 0; i < list.size(); ++i)
        out << describe(list.at(i));
    return out;
}

class TestM3UParser : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void searchNameIsLowerCasedName_data();
    void searchNameIsLowerCasedName();
    void classifyUrlPath_data();
    void classifyUrlPath();
    void attributesMatchTheRegularExpressions();
    void groupNamesAreShared();
    void malformedInputNeverCrashes_data();
    void malformedInputNeverCrashes();
    void backgroundEntry_data();
    void backgroundEntry();
    void backgroundEntryFailsOnUnreadableFile();
};

void TestM3UParser::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("playlistUrl");
    QTest::addColumn<QStringList>("expected");

    const QString noUrl;
    QTest::newRow("attributes and name")
        << u"#EXTM3U\n#EXTINF:-1 tvg-id=\"cnn.us\" tvg-logo=\"http://l/cnn.png\" group-title=\"News\",CNN HD\nhttp://h/live/u/p/1.ts\n"_s
        << noUrl << QStringList {u"CNN HD|http://h/live/u/p/1.ts|News|http://l/cnn.png|cnn.us|live"_s};
    QTest::newRow("comma inside quoted value does not split")
        << u"#EXTINF:-1 tvg-name=\"A, B\" group-title=\"G\",Real Name\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"Real Name|http://h/1.ts|G|||live"_s};
    QTest::newRow("name keeps its own commas") << u"#EXTINF:-1,News, Weather, Sport\nhttp://h/1.ts"_s << noUrl
                                               << QStringList {u"News, Weather, Sport|http://h/1.ts|Other|||live"_s};
    QTest::newRow("no comma takes non-blank tvg-name")
        << u"#EXTINF:-1 tvg-name=\"  From Tvg  \"\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"From Tvg|http://h/1.ts|Other|||live"_s};
    QTest::newRow("no comma and blank tvg-name") << u"#EXTINF:-1 tvg-name=\"  \"\nhttp://h/1.ts"_s << noUrl
                                                 << QStringList {u"Unknown channel|http://h/1.ts|Other|||live"_s};
    QTest::newRow("empty name after comma takes tvg-name")
        << u"#EXTINF:-1 tvg-name=\"Fallback\",   \nhttp://h/1.ts"_s << noUrl
        << QStringList {u"Fallback|http://h/1.ts|Other|||live"_s};
    QTest::newRow("non-empty name beats tvg-name") << u"#EXTINF:-1 tvg-name=\"Other Name\",Shown\nhttp://h/1.ts"_s
                                                   << noUrl << QStringList {u"Shown|http://h/1.ts|Other|||live"_s};
    QTest::newRow("unbalanced quote hides the comma")
        << u"#EXTINF:-1 tvg-name=\"T\" group-title=\"G,Name\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"T|http://h/1.ts|Other|||live"_s};
    QTest::newRow("attribute names are case-sensitive")
        << u"#EXTINF:-1 TVG-LOGO=\"http://l/x.png\" Group-Title=\"G\",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("single quotes and bare values are not values")
        << u"#EXTINF:-1 tvg-logo='http://l/x.png' group-title=G,N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("attribute after the name is found")
        << u"#EXTINF:-1,Name group-title=\"Late\"\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"Name group-title=\"Late\"|http://h/1.ts|Late|||live"_s};
    QTest::newRow("first attribute match wins")
        << u"#EXTINF:-1 group-title=\"One\" group-title=\"Two\",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|One|||live"_s};
    QTest::newRow("attribute pattern inside another value")
        << u"#EXTINF:-1 tvg-name=\"x tvg-id=\"id7\",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"x tvg-id=|http://h/1.ts|Other||id7|live"_s};
    QTest::newRow("unclosed attribute value is no match")
        << u"#EXTINF:-1,N tvg-logo=\"http://l/x.png\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N tvg-logo=\"http://l/x.png|http://h/1.ts|Other|||live"_s};
    QTest::newRow("blank group-title is an empty group, not Other")
        << u"#EXTINF:-1 group-title=\"  \",N\nhttp://h/1.ts"_s << noUrl << QStringList {u"N|http://h/1.ts||||live"_s};
    QTest::newRow("group trimmed, logo and guide id as written")
        << u"#EXTINF:-1 group-title=\" G \" tvg-logo=\" L \" tvg-id=\" I \",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|G| L | I |live"_s};
    QTest::newRow("directive between EXTINF and URL") << u"#EXTINF:-1,N\n#EXTVLCOPT:http-user-agent=X\nhttp://h/1.ts"_s
                                                      << noUrl << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("second EXTINF replaces the first") << u"#EXTINF:-1,First\n#EXTINF:-1,Second\nhttp://h/1.ts"_s
                                                      << noUrl << QStringList {u"Second|http://h/1.ts|Other|||live"_s};
    QTest::newRow("URL before any EXTINF yields nothing") << u"#EXTM3U\nhttp://h/0.ts\n#EXTINF:-1,N\nhttp://h/1.ts"_s
                                                          << noUrl << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("header only") << u"#EXTM3U\n"_s << noUrl << QStringList {};
    QTest::newRow("second URL line is ignored")
        << u"#EXTINF:-1,N\nhttp://h/1.ts\nhttp://h/2.ts"_s << noUrl << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("lower-case or colonless EXTINF is a comment")
        << u"#extinf:-1,Lower\nhttp://h/1.ts\n#EXTINF-1,NoColon\nhttp://h/2.ts"_s << noUrl << QStringList {};
    QTest::newRow("comment keeps an earlier pending EXTINF")
        << u"#EXTINF:-1,Kept\n#extinf:-1,Lower\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"Kept|http://h/1.ts|Other|||live"_s};
    QTest::newRow("only EXTINF lines") << u"#EXTINF:-1,A\n#EXTINF:-1,B\n#EXTINF:-1,C"_s << noUrl << QStringList {};
    QTest::newRow("CRLF lines and padding")
        << u"#EXTM3U\r\n  #EXTINF:-1 group-title=\"G\",Name  \r\n\r\n  http://h/movie/1.mkv  \r\n"_s << noUrl
        << QStringList {u"Name|http://h/movie/1.mkv|G|||movie"_s};
    QTest::newRow("last line without line feed") << u"#EXTINF:-1,N\nhttp://h/series/1.mkv"_s << noUrl
                                                 << QStringList {u"N|http://h/series/1.mkv|Other|||series"_s};
    QTest::newRow("unicode whitespace is trimmed") << u"#EXTINF:-1,\u00A0Caf\u00E9\u3000\nhttp://h/1.ts\u2028"_s
                                                   << noUrl << QStringList {u"Caf\u00E9|http://h/1.ts|Other|||live"_s};
    QTest::newRow("duplicate entries are kept")
        << u"#EXTINF:-1,N\nhttp://h/1.ts\n#EXTINF:-1,N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|Other|||live"_s, u"N|http://h/1.ts|Other|||live"_s};

    const QString base = u"http://host:8080/lists/main.m3u"_s;
    QTest::newRow("relative URL resolves against the playlist")
        << u"#EXTINF:-1,A\nstreams/ch1.m3u8\n#EXTINF:-1,B\n/ch2.ts\n#EXTINF:-1,C\n../movie/c.mkv"_s << base
        << QStringList {u"A|http://host:8080/lists/streams/ch1.m3u8|Other|||live"_s,
               u"B|http://host:8080/ch2.ts|Other|||live"_s, u"C|http://host:8080/movie/c.mkv|Other|||movie"_s};
    QTest::newRow("URL with its own scheme is used as written")
        << u"#EXTINF:-1,A\nrtmp://Cdn/Live/A\n#EXTINF:-1,B\nudp://@239.0.0.1:1234\n#EXTINF:-1,C\nHTTP://H/a%20b/../x.ts"_s
        << base
        << QStringList {u"A|rtmp://Cdn/Live/A|Other|||live"_s, u"B|udp://@239.0.0.1:1234|Other|||live"_s,
               u"C|HTTP://H/a%20b/../x.ts|Other|||live"_s};
    QTest::newRow("relative URL without playlist URL stays as written")
        << u"#EXTINF:-1,A\nmovies/a.mp4"_s << noUrl << QStringList {u"A|movies/a.mp4|Other|||movie"_s};
    QTest::newRow("unparsable playlist URL disables resolution")
        << u"#EXTINF:-1,A\nstreams/a.ts"_s << u"http://host:port/x.m3u"_s
        << QStringList {u"A|streams/a.ts|Other|||live"_s};
    QTest::newRow("URL line that does not parse is classified by its whole text")
        << u"#EXTINF:-1,A\nhttp://h:bad/movie/a.mkv"_s << noUrl
        << QStringList {u"A|http://h:bad/movie/a.mkv|Other|||movie"_s};
}

void TestM3UParser::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, playlistUrl);
    QFETCH(QStringList, expected);
    const QUrl url(playlistUrl);
    const M3UChannelList list = M3UParser::parse(text, url.isValid() ? std::optional(url) : std::nullopt);
    QCOMPARE(describeAll(list), expected);
}

void TestM3UParser::searchNameIsLowerCasedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("searchName");
    QTest::newRow("ascii") << u"BBC One HD"_s << u"bbc one hd"_s;
    QTest::newRow("already lower") << u"bbc"_s << u"bbc"_s;
    QTest::newRow("non-ascii") << u"ÇA MARCHE Ü"_s << u"ça marche ü"_s;
    QTest::newRow("greek and cyrillic") << u"ΕΡΤ Первый"_s << u"ερτ первый"_s;
    QTest::newRow("default") << QString() << u"unknown channel"_s;
}

void TestM3UParser::searchNameIsLowerCasedName()
{
    QFETCH(QString, name);
    QFETCH(QString, searchName);
    const M3UChannelList list = M3UParser::parse(u"#EXTINF:-1,"_s + name + u"\nhttp://h/1.ts"_s, std::nullopt);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).searchName, searchName);
    QCOMPARE(list.searchName(0).toString(), searchName);
    QCOMPARE(list.at(0).searchName, list.at(0).channelName.toLower());
}

void TestM3UParser::classifyUrlPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    const int live = int(M3UChannelKind::live), movie = int(M3UChannelKind::movie),
              series = int(M3UChannelKind::series);
    QTest::newRow("movie segment") << u"http://h/movie/u/p/1.mkv"_s << movie;
    QTest::newRow("Movies any case") << u"http://h/Movies/x.mp4"_s << movie;
    QTest::newRow("series segment") << u"http://h/series/u/p/7.mkv"_s << series;
    QTest::newRow("live") << u"http://h/live/u/p/3.ts"_s << live;
    QTest::newRow("moviesx is not movies") << u"http://h/moviesx/1.ts"_s << live;
    QTest::newRow("query is not the path") << u"http://h/a.ts?type=movie"_s << live;
    QTest::newRow("fragment is not the path") << u"http://h/a.ts#/movie/"_s << live;
    QTest::newRow("host is not the path") << u"http://movie/a.ts"_s << live;
    QTest::newRow("movie wins over series") << u"http://h/series/movie/1.mkv"_s << movie;
    QTest::newRow("trailing segment") << u"http://h/x/series"_s << series;
    QTest::newRow("relative path") << u"movie"_s << movie;
}

void TestM3UParser::classifyUrlPath()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    const M3UChannelList list = M3UParser::parse(u"#EXTINF:-1,N\n"_s + url, std::nullopt);
    QCOMPARE(int(list.kind(0)), kind);
}

// The hand-written attribute scanner against the regular expressions it stands for, on random
// lines built from the tokens that matter (quotes, '=', commas, attribute names).
void TestM3UParser::attributesMatchTheRegularExpressions()
{
    const QStringList names {u"tvg-name"_s, u"group-title"_s, u"tvg-logo"_s, u"tvg-id"_s};
    QList<QRegularExpression> patterns;
    for (const QString &name : names)
        patterns << QRegularExpression(name + uR"re(="([^"]*)")re"_s);
    const QStringList tokens {u"tvg-name"_s, u"group-title"_s, u"tvg-logo"_s, u"tvg-id"_s, u"=\""_s, u"\""_s, u"="_s,
        u","_s, u" "_s, u"a"_s, u"B"_s};
    QRandomGenerator random(20261215);
    for (int round = 0; round < 3000; ++round) {
        QString line = u"#EXTINF:-1 "_s;
        const int length = random.bounded(1, 14);
        for (int i = 0; i < length; ++i)
            line += tokens.at(random.bounded(int(tokens.size())));
        const M3UChannel c = M3UParser::parse(line + u"\nhttp://h/1.ts"_s, std::nullopt).at(0);
        const auto value = [&](int attribute) {
            const QRegularExpressionMatch m = patterns[attribute].match(line);
            return m.hasMatch() ? std::optional(m.captured(1)) : std::nullopt;
        };
        QCOMPARE(c.group, value(1) ? value(1)->trimmed() : u"Other"_s);
        QCOMPARE(c.logo, value(2).value_or(QString()));
        QCOMPARE(c.tvgId, value(3).value_or(QString()));
        // Without any comma the name can only come from tvg-name.
        if (!line.contains(u','))
            QCOMPARE(
                c.channelName, value(0) && !value(0)->trimmed().isEmpty() ? value(0)->trimmed() : u"Unknown channel"_s);
    }
}

void TestM3UParser::groupNamesAreShared()
{
    QString text = u"#EXTM3U\n"_s;
    for (int i = 0; i < 300; ++i)
        text += u"#EXTINF:-1 group-title=\"G%1\",N\nhttp://h/%2.ts\n"_s.arg(i % 3).arg(i);
    const M3UChannelList list = M3UParser::parse(text, std::nullopt);
    QCOMPARE(list.size(), 300);
    QCOMPARE(list.groups(), (QStringList {u"G0"_s, u"G1"_s, u"G2"_s}));
    QCOMPARE(list.groupIndex(4), 1);
    QCOMPARE(list.group(299), u"G2"_s);
}

void TestM3UParser::malformedInputNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("malformed utf-8 becomes U+FFFD") << QByteArray("#EXTINF:-1,A\xff\xfe"
                                                                  "B\nhttp://h/1.ts")
                                                    << QStringList {u"A\uFFFD\uFFFDB|http://h/1.ts|Other|||live"_s};
    QTest::newRow("truncated sequence at the end") << QByteArray("#EXTINF:-1,N\nhttp://h/1.ts\n#EXTINF:-1,X\xe2\x82")
                                                   << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("NUL bytes") << QByteArray("#EXTINF:-1,A\0B\nhttp://h/1.ts", 28)
                               << QStringList {u"A"_s + QChar(0) + u"B|http://h/1.ts|Other|||live"_s};
    QTest::newRow("empty") << QByteArray() << QStringList {};
    QTest::newRow("50 MB single line") << QByteArray(50 * 1024 * 1024, 'x') << QStringList {};
    QByteArray longName = "#EXTINF:-1 group-title=\"G\"," + QByteArray(5 * 1024 * 1024, 'N') + "\nhttp://h/1.ts";
    QTest::newRow("5 MB name") << longName
                               << QStringList {u"%1|http://h/1.ts|G|||live"_s.arg(QString(5 * 1024 * 1024, u'N'))};
    QTest::newRow("quote storm") << QByteArray("#EXTINF:-1 " + QByteArray(100000, '"') + ",N\nhttp://h/1.ts")
                                 << QStringList {u"N|http://h/1.ts|Other|||live"_s};
}

void TestM3UParser::malformedInputNeverCrashes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QCOMPARE(describeAll(M3UParser::parseUtf8(bytes, std::nullopt)), expected);
}

void TestM3UParser::backgroundEntry_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("entries"); // -1: not an M3U playlist
    const QByteArray body = "#EXTINF:-1,A\nhttp://h/1.ts\n#EXTINF:-1,B\nhttp://h/movie/2.mkv\n";
    QTest::newRow("plain") << "#EXTM3U\n" + body << 2;
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF#EXTM3U\n" + body << 2;
    QTest::newRow("blank lines and spaces first") << "\n\n   \t#EXTM3U\n" + body << 2;
    QTest::newRow("CRLF") << QByteArray("#EXTM3U\r\n" + body).replace("\n", "\r\n") << 2;
    QTest::newRow("header only") << QByteArray("#EXTM3U") << 0;
    QTest::newRow("lower-case header") << "#extm3u\n" + body << -1;
    QTest::newRow("HTML page") << QByteArray("<!DOCTYPE html><html><body>#EXTM3U</body></html>") << -1;
    QTest::newRow("empty file") << QByteArray() << -1;
    QTest::newRow("malformed byte before header") << "\xff#EXTM3U\n" + body << -1;
}

void TestM3UParser::backgroundEntry()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, entries);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"list.m3u"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const std::optional<M3UChannelList> list = zentavo::_parseM3UFileInBackground({path, u"http://h/lists/main.m3u"_s});
    QCOMPARE(list.has_value(), entries >= 0);
    if (list)
        QCOMPARE(list->size(), entries);
}

void TestM3UParser::backgroundEntryFailsOnUnreadableFile()
{
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(AppError, zentavo::_parseM3UFileInBackground({dir.filePath(u"missing.m3u"_s), QString()}));
    QVERIFY_THROWS_EXCEPTION(AppError, zentavo::_parseM3UFileInBackground({dir.path(), QString()}));
}

QTEST_GUILESS_MAIN(TestM3UParser)
#include "tst_m3uparser.moc"
