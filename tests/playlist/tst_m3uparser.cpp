/*
 * Checks the M3U playlist parser by flattening a parsed list into plain strings and comparing them
 * with expected rows, so that a mismatch shows up as readable text. Most tests are table-driven: a
 * data function fills columns, then the function of the same name runs once per row. Expected
 * values come from literals, from QUrl and QString, from the reference attribute functions, or
 * from a second parse of the same text in another mode. The public entry points are used for plain
 * behaviour; the internal one takes a mode with the scan, a parallel flag and an entry bound.
 * Error cases expect an AppError, and the file-reading tests feed real files, a named pipe and
 * system files.
 */
#include "playlist/m3uparser.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "m3ureference.h"
#include "playlistgenerator.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;

// An entry written as "name|url|group|logo|tvgId|kind" keeps each table row on one line.
static QString describe(const M3UChannel &c)
{
    // Indexed by the numeric value of the kind, so the order here must follow the enum: 0 gives
    // "live", 1 "movie", 2 "series". A further kind needs a name here, or the lookup reads past
    // the end of the array.
    static const char *kinds[] = {"live", "movie", "series"};
    return QStringList {c.channelName, c.channelUrl, c.group, c.logo, c.tvgId, QString::fromLatin1(kinds[int(c.kind)])}
        .join(u'|');
}

// One row per entry in list order, so comparing two results checks the count and the order of the
// entries as well as their fields.
static QStringList describeAll(const M3UChannelList &list)
{
    QStringList out;
    for (qsizetype i = 0; i < list.size(); ++i)
        out << describe(list.at(i));
    return out;
}

// What the list tells the programme guide: its guide URLs, then each entry's "tvgName|shift",
// read through the value and through the list's own accessors (which must agree).
static QStringList guideFieldsOf(const M3UChannelList &list)
{
    // Element 0 is the joined guide URLs, present even for an empty list, so entry i sits at index
    // i + 1.
    QStringList out {list.guideUrls().join(u' ')};
    for (qsizetype i = 0; i < list.size(); ++i) {
        const M3UChannel c = list.at(i);
        out << c.tvgName + u'|' + QString::number(c.tvgShiftMinutes);
        // QCOMPARE leaves its function with a bare return, which a function returning a list can't
        // have. A disagreement is therefore written into the row, where the caller's comparison
        // then fails and shows which entry it was.
        if (list.tvgName(i) != c.tvgName || list.tvgNameUtf8(i).toString() != c.tvgName
            || list.tvgShiftMinutes(i) != c.tvgShiftMinutes)
            out.last() += u" (accessors differ)"_s;
    }
    return out;
}

// Everything the list of text tells in mode (each entry with its search name and category
// number, then the categories in order, then what the guide reads), or the error that the
// parse threw.
static QStringList parsedIn(QByteArray text, const QString &playlistUrl, zentavo::M3UParseMode mode)
{
    // An empty string and one that QUrl can't parse both give an invalid URL, which is passed on
    // as no playlist URL at all.
    const QUrl url(playlistUrl);
    try {
        // The text is taken by value and moved on, so the caller decides who owns the buffer:
        // passing a variable leaves it shared with the caller, while moving in an unshared array
        // makes the parse its sole holder. textGivenBackBehindTheParse depends on this difference.
        const M3UChannelList list
            = zentavo::_parseM3U(std::move(text), url.isValid() ? std::optional(url) : std::nullopt, mode);
        QStringList out = describeAll(list);
        // Shifted by one against the entries, because its first element holds the guide URLs.
        // Those go into the closing row instead.
        const QStringList guide = guideFieldsOf(list);
        for (qsizetype i = 0; i < list.size(); ++i)
            out[i] += u'|' + list.searchName(i).toString() + u'|' + QString::number(list.groupIndex(i)) + u'|'
                + guide[i + 1];
        // This closing row makes the result one longer than the list. Callers count on it when
        // they compare with entries + 1 or subtract 1 to get the number of entries.
        out << list.groups().join(u'/') + u" guides: "_s + guide[0];
        return out;
    } catch (const AppError &error) {
        // An error is a single row, so two modes can be compared without caring whether they
        // succeeded. Exceptions of other types pass through to the test.
        return {u"error: "_s + error.message()};
    }
}

// Builds the playlist in memory from the generator's default seed. The generator hands over its
// text in pieces as string views, and each piece is copied into the array as it arrives.
static QByteArray generatedPlaylist(uint64_t entries, bool crlf)
{
    QByteArray text;
    playlistgenerator::writePlaylist(entries, playlistgenerator::kDefaultSeed, crlf, [&text](std::string_view piece) {
        text.append(piece.data(), qsizetype(piece.size()));
        return true;
    });
    return text;
}

// Qt Test runs the private slots as test functions. A slot whose name ends in _data isn't a test
// of its own: it supplies the rows for the slot named without that ending, so the two names must
// be kept in step, as must the column names and types with the QFETCH lines.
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
    void guideFields_data();
    void guideFields();
    void relativeUrlsResolveLikeQUrl_data();
    void relativeUrlsResolveLikeQUrl();
    void relativeUrlsCostNoCopyOfThePlaylistUrl();
    void expansionPastTheBudgetIsAnError();
    void parallelParseMatchesSingleThreaded_data();
    void parallelParseMatchesSingleThreaded();
    void textGivenBackBehindTheParse_data();
    void textGivenBackBehindTheParse();
    void wideScansMatchThePortableScan_data();
    void wideScansMatchThePortableScan();
    void malformedInputNeverCrashes_data();
    void malformedInputNeverCrashes();
    void malformedUtf8IsReplacedAsQtDecodes_data();
    void malformedUtf8IsReplacedAsQtDecodes();
    void backgroundEntry_data();
    void backgroundEntry();
    void backgroundEntryFailsOnUnreadableFile();
    void backgroundEntryReadsAPipe();
    void readPlaylistFile_data();
    void readPlaylistFile();
    void readPlaylistFileHasTheDownloadBound();
    void fieldsAreCapped_data();
    void fieldsAreCapped();
    void entriesAreBounded_data();
    void entriesAreBounded();
    void providerPlaylists_data();
    void providerPlaylists();
    void requestHeadersAreCapped();
};

// A named pipe that a thread of its own fills with bytes once a reader opens it. The thread
// ends when the bytes are written or the reader has gone, or after 10 s without a reader.
class FilledPipe {
public:
    // When the pipe can't be created no thread is started, and isReady() tells the test so.
    // Otherwise a reader may open the path as soon as the constructor returns.
    FilledPipe(const QString &path, QByteArray bytes)
    {
        const QByteArray name = QFile::encodeName(path);
        if (mkfifo(name.constData(), 0600) != 0)
            return;
        // The thread owns its copy of the name and the bytes, so it refers to nothing in the
        // constructor's frame, which is gone while it still runs.
        m_writer = std::thread([name, bytes = std::move(bytes)] {
            int fd = -1;
            // Up to 10000 tries with a pause of 1 ms give the limit of about 10 s. A blocking open
            // would wait for as long as no reader came, and the join in the destructor would wait
            // with it.
            for (int tries = 0; fd < 0 && tries < 10000; ++tries) {
                fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK); // fails until a reader is there
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (fd < 0)
                return;
            // Clears O_NONBLOCK, which was needed just for the open. With it still set, a write to
            // a full pipe would fail with EAGAIN, and the loop below would take that for a reader
            // that has gone and cut the data short.
            fcntl(fd, F_SETFL, 0);
            // A write may take fewer bytes than it was offered, so the loop goes on from the count
            // written so far. Closing the descriptor afterwards is what gives the reader its end
            // of file.
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
                if (n <= 0)
                    break; // EPIPE once the reader has gone (SIGPIPE is ignored)
                done += n;
            }
            ::close(fd);
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so the writer is waited
    // for here. Declare the pipe after the temporary directory it lives in: it is then destroyed
    // first, and the directory is removed once the writer has finished.
    ~FilledPipe()
    {
        if (m_writer.joinable())
            m_writer.join();
    }
    // True when the pipe exists and its writer was started. It doesn't say that a reader has
    // connected.
    [[nodiscard]] bool isReady() const { return m_writer.joinable(); }

private:
    // Stays without a thread when the pipe couldn't be created, which is what isReady() and the
    // destructor test for.
    std::thread m_writer;
};

// Each expected row has the form that describe() writes. In many rows the group is "Other", which
// stands for an entry without a usable group-title, and the empty places between bars are a
// missing logo and guide id.
void TestM3UParser::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("playlistUrl");
    QTest::addColumn<QStringList>("expected");

    // A null string makes an invalid QUrl, which parse() turns into no playlist URL, so relative
    // lines stay as they are.
    const QString noUrl;
    QTest::newRow("attributes and name")
        << u"#EXTM3U\n#EXTINF:-1 tvg-id=\"cnn.us\" tvg-logo=\"http://l/cnn.png\" group-title=\"News\",CNN HD\nhttp://h/live/u/p/1.ts\n"_s
        << noUrl << QStringList {u"CNN HD|http://h/live/u/p/1.ts|News|http://l/cnn.png|cnn.us|live"_s};
    // The name starts after the first comma outside quotes. The comma in "A, B" lies between an
    // opening and a closing quote, so the name is "Real Name" and not " B\" group-title=...".
    QTest::newRow("comma inside quoted value does not split")
        << u"#EXTINF:-1 tvg-name=\"A, B\" group-title=\"G\",Real Name\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"Real Name|http://h/1.ts|G|||live"_s};
    // The first comma outside quotes ends the attributes. Later ones belong to the name.
    QTest::newRow("name keeps its own commas") << u"#EXTINF:-1,News, Weather, Sport\nhttp://h/1.ts"_s << noUrl
                                               << QStringList {u"News, Weather, Sport|http://h/1.ts|Other|||live"_s};
    // Without a comma there is no name on the line, so tvg-name stands in, trimmed. When that is
    // blank too, the next row expects the default name.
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
    // The third quote opens a value that never closes, so the comma behind it counts as quoted and
    // there is no name: the entry is called "T" after its tvg-name. The unclosed group-title isn't
    // a match either, which leaves "Other".
    QTest::newRow("unbalanced quote hides the comma")
        << u"#EXTINF:-1 tvg-name=\"T\" group-title=\"G,Name\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"T|http://h/1.ts|Other|||live"_s};
    QTest::newRow("attribute names are case-sensitive")
        << u"#EXTINF:-1 TVG-LOGO=\"http://l/x.png\" Group-Title=\"G\",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("single quotes and bare values are not values")
        << u"#EXTINF:-1 tvg-logo='http://l/x.png' group-title=G,N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    // Attributes are looked for in the whole line, behind the comma too, while the name still
    // keeps its text up to the end of the line.
    QTest::newRow("attribute after the name is found")
        << u"#EXTINF:-1,Name group-title=\"Late\"\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"Name group-title=\"Late\"|http://h/1.ts|Late|||live"_s};
    QTest::newRow("first attribute match wins")
        << u"#EXTINF:-1 group-title=\"One\" group-title=\"Two\",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|One|||live"_s};
    // The value of tvg-name ends at the next quote, the one after tvg-id=, giving "x tvg-id=". The
    // search for tvg-id is independent of that and finds "id7" inside. The third quote then hides
    // the comma, so the name comes from tvg-name.
    QTest::newRow("attribute pattern inside another value")
        << u"#EXTINF:-1 tvg-name=\"x tvg-id=\"id7\",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"x tvg-id=|http://h/1.ts|Other||id7|live"_s};
    // The comma comes before the stray quote here, so it does split, and the rest of the line is
    // the name. The logo stays empty because its value has no closing quote.
    QTest::newRow("unclosed attribute value is no match")
        << u"#EXTINF:-1,N tvg-logo=\"http://l/x.png\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N tvg-logo=\"http://l/x.png|http://h/1.ts|Other|||live"_s};
    // Logo and guide id keep the mark, two of them in the case of the guide id. The group and the
    // name, which are trimmed fields, come out without it.
    QTest::newRow("byte-order mark at the start of a value is kept")
        << u"#EXTINF:-1 tvg-logo=\"\uFEFFhttp://l/x.png\" tvg-id=\"\uFEFF\uFEFFid\" group-title=\"\uFEFFG\",\uFEFFN\nhttp://h/1.ts"_s
        << noUrl << QStringList {u"N|http://h/1.ts|G|\uFEFFhttp://l/x.png|\uFEFF\uFEFFid|live"_s};
    // An attribute that is present but blank differs from an absent one: the former gives an empty
    // group, the latter "Other".
    QTest::newRow("blank group-title is an empty group, not Other")
        << u"#EXTINF:-1 group-title=\"  \",N\nhttp://h/1.ts"_s << noUrl << QStringList {u"N|http://h/1.ts||||live"_s};
    QTest::newRow("group trimmed, logo and guide id as written")
        << u"#EXTINF:-1 group-title=\" G \" tvg-logo=\" L \" tvg-id=\" I \",N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|G| L | I |live"_s};
    QTest::newRow("directive between EXTINF and URL") << u"#EXTINF:-1,N\n#EXTVLCOPT:http-user-agent=X\nhttp://h/1.ts"_s
                                                      << noUrl << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    // Only one entry line can be pending. The first never gets a URL and leaves no trace in the
    // list.
    QTest::newRow("second EXTINF replaces the first") << u"#EXTINF:-1,First\n#EXTINF:-1,Second\nhttp://h/1.ts"_s
                                                      << noUrl << QStringList {u"Second|http://h/1.ts|Other|||live"_s};
    // A URL line needs a pending entry line. The first URL has none, so it is skipped and isn't
    // saved for the entry that follows.
    QTest::newRow("URL before any EXTINF yields nothing") << u"#EXTM3U\nhttp://h/0.ts\n#EXTINF:-1,N\nhttp://h/1.ts"_s
                                                          << noUrl << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("header only") << u"#EXTM3U\n"_s << noUrl << QStringList {};
    // The first URL completes the entry and uses up the pending line, so the second URL has
    // nothing to attach to.
    QTest::newRow("second URL line is ignored")
        << u"#EXTINF:-1,N\nhttp://h/1.ts\nhttp://h/2.ts"_s << noUrl << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    QTest::newRow("lower-case or colonless EXTINF is a comment")
        << u"#extinf:-1,Lower\nhttp://h/1.ts\n#EXTINF-1,NoColon\nhttp://h/2.ts"_s << noUrl << QStringList {};
    // An unrecognised line starting with # is passed over and doesn't clear the pending entry, so
    // "Kept" still gets the URL.
    QTest::newRow("comment keeps an earlier pending EXTINF")
        << u"#EXTINF:-1,Kept\n#extinf:-1,Lower\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"Kept|http://h/1.ts|Other|||live"_s};
    QTest::newRow("only EXTINF lines") << u"#EXTINF:-1,A\n#EXTINF:-1,B\n#EXTINF:-1,C"_s << noUrl << QStringList {};
    QTest::newRow("CRLF lines and padding")
        << u"#EXTM3U\r\n  #EXTINF:-1 group-title=\"G\",Name  \r\n\r\n  http://h/movie/1.mkv  \r\n"_s << noUrl
        << QStringList {u"Name|http://h/movie/1.mkv|G|||movie"_s};
    QTest::newRow("last line without line feed") << u"#EXTINF:-1,N\nhttp://h/series/1.mkv"_s << noUrl
                                                 << QStringList {u"N|http://h/series/1.mkv|Other|||series"_s};
    // Trimming covers U+00A0, U+3000 and U+2028, not just ASCII blanks. U+2028 is a line separator
    // in Unicode, but here it is trimmed from the end of the URL.
    QTest::newRow("unicode whitespace is trimmed") << u"#EXTINF:-1,\u00A0Caf\u00E9\u3000\nhttp://h/1.ts\u2028"_s
                                                   << noUrl << QStringList {u"Caf\u00E9|http://h/1.ts|Other|||live"_s};
    QTest::newRow("duplicate entries are kept")
        << u"#EXTINF:-1,N\nhttp://h/1.ts\n#EXTINF:-1,N\nhttp://h/1.ts"_s << noUrl
        << QStringList {u"N|http://h/1.ts|Other|||live"_s, u"N|http://h/1.ts|Other|||live"_s};

    // With this base "streams/ch1.m3u8" replaces "main.m3u" and stays under /lists/, "/ch2.ts"
    // replaces the whole path, and "../movie/c.mkv" climbs out of /lists/. The last one is a movie
    // by the path segment in its URL.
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
    // "port" isn't a number, so QUrl rejects the playlist URL and the line is kept as if none had
    // been given.
    QTest::newRow("unparsable playlist URL disables resolution")
        << u"#EXTINF:-1,A\nstreams/a.ts"_s << u"http://host:port/x.m3u"_s
        << QStringList {u"A|streams/a.ts|Other|||live"_s};
    // The port "bad" keeps QUrl from parsing the line. The entry still exists, and its /movie/
    // segment still makes it a movie.
    QTest::newRow("URL line that does not parse is classified by its whole text")
        << u"#EXTINF:-1,A\nhttp://h:bad/movie/a.mkv"_s << noUrl
        << QStringList {u"A|http://h:bad/movie/a.mkv|Other|||movie"_s};
}

void TestM3UParser::parse()
{
    // Goes through the public entry point that takes a QString. The rows that concern raw bytes
    // are in malformedInputNeverCrashes.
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
    // Lower-casing must go beyond ASCII: accented Latin, Greek and Cyrillic capitals all have to
    // change.
    QTest::newRow("non-ascii") << u"ÇA MARCHE Ü"_s << u"ça marche ü"_s;
    QTest::newRow("greek and cyrillic") << u"ΕΡΤ Первый"_s << u"ερτ первый"_s;
    // A null name leaves nothing after the comma. The default name is then lower-cased like one
    // from the file.
    QTest::newRow("default") << QString() << u"unknown channel"_s;
}

void TestM3UParser::searchNameIsLowerCasedName()
{
    QFETCH(QString, name);
    QFETCH(QString, searchName);
    const M3UChannelList list = M3UParser::parse(u"#EXTINF:-1,"_s + name + u"\nhttp://h/1.ts"_s, std::nullopt);
    QCOMPARE(list.size(), 1);
    // The search name is reachable through the value and through the list's accessor. Both must
    // agree with the table and with what QString::toLower() makes of the name shown.
    QCOMPARE(list.at(0).searchName, searchName);
    QCOMPARE(list.searchName(0).toString(), searchName);
    QCOMPARE(list.at(0).searchName, list.at(0).channelName.toLower());
}

void TestM3UParser::classifyUrlPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    // The kinds are stored as int because the column is one, and the list's answer is cast the
    // same way before comparing.
    const int live = int(M3UChannelKind::live), movie = int(M3UChannelKind::movie),
              series = int(M3UChannelKind::series);
    QTest::newRow("movie segment") << u"http://h/movie/u/p/1.mkv"_s << movie;
    QTest::newRow("Movies any case") << u"http://h/Movies/x.mp4"_s << movie;
    QTest::newRow("series segment") << u"http://h/series/u/p/7.mkv"_s << series;
    QTest::newRow("live") << u"http://h/live/u/p/3.ts"_s << live;
    // A segment must match as a whole, so "moviesx" doesn't count as "movies". The rows below also
    // keep the query, the fragment and the host out of the search.
    QTest::newRow("moviesx is not movies") << u"http://h/moviesx/1.ts"_s << live;
    QTest::newRow("query is not the path") << u"http://h/a.ts?type=movie"_s << live;
    QTest::newRow("fragment is not the path") << u"http://h/a.ts#/movie/"_s << live;
    QTest::newRow("host is not the path") << u"http://movie/a.ts"_s << live;
    // Movie wins although "series" comes first in the path, so the result doesn't depend on which
    // segment is met first.
    QTest::newRow("movie wins over series") << u"http://h/series/movie/1.mkv"_s << movie;
    QTest::newRow("trailing segment") << u"http://h/x/series"_s << series;
    QTest::newRow("relative path") << u"movie"_s << movie;
}

void TestM3UParser::classifyUrlPath()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    // There is no line feed after the URL, so each row also ends the text right behind the part
    // being classified.
    const M3UChannelList list = M3UParser::parse(u"#EXTINF:-1,N\n"_s + url, std::nullopt);
    QCOMPARE(int(list.kind(0)), kind);
}

// The hand-written attribute scanner against the regular expressions it stands for, on random
// lines built from the tokens that matter (quotes, '=', commas, attribute names).
void TestM3UParser::attributesMatchTheRegularExpressions()
{
    // The fragments are chosen to collide: names without values, doubled quotes, signs and
    // fractions for tvg-shift, and the byte-order mark. None contains a line feed, so what is
    // built stays one line.
    const QStringList tokens {u"tvg-name"_s, u"group-title"_s, u"tvg-logo"_s, u"tvg-id"_s, u"tvg-shift"_s, u"=\""_s,
        u"\""_s, u"="_s, u","_s, u" "_s, u"a"_s, u"B"_s, u"\uFEFF"_s, u"-1"_s, u".5"_s, u"+"_s};
    // A fixed seed gives the same 3000 lines in each run, so a failure can be repeated.
    QRandomGenerator random(20261215);
    for (int round = 0; round < 3000; ++round) {
        QString line = u"#EXTINF:-1 "_s;
        // The upper bound is exclusive: between 1 and 13 fragments.
        const int length = random.bounded(1, 14);
        for (int i = 0; i < length; ++i)
            line += tokens.at(random.bounded(int(tokens.size())));
        // The line always begins with an entry tag and is followed by a URL, so there is exactly
        // one entry and at(0) is valid whatever the fragments were.
        const M3UChannel c = M3UParser::parse(line + u"\nhttp://h/1.ts"_s, std::nullopt).at(0);
        using namespace m3ureference;
        const std::optional<QString> group = attribute(line, GroupTitle);
        const std::optional<QString> tvgName = attribute(line, TvgName);
        // "Other" is expected just when the reference finds no group-title at all. A blank one
        // trims to an empty group.
        QCOMPARE(c.group, group ? trimmed(*group) : u"Other"_s);
        QCOMPARE(c.logo, attribute(line, TvgLogo).value_or(QString()));
        QCOMPARE(c.tvgId, attribute(line, TvgId).value_or(QString()));
        QCOMPARE(c.tvgName, tvgName.value_or(QString()));
        // These texts have no header to supply a shift, so an absent or unusable tvg-shift comes
        // down to 0.
        QCOMPARE(c.tvgShiftMinutes, tvgShiftMinutes(attribute(line, TvgShift).value_or(QString())).value_or(0));
        // Without any comma the name can only come from tvg-name.
        if (!line.contains(u','))
            QCOMPARE(c.channelName, tvgName && !trimmed(*tvgName).isEmpty() ? trimmed(*tvgName) : u"Unknown channel"_s);
    }
}

void TestM3UParser::groupNamesAreShared()
{
    QString text = u"#EXTM3U\n"_s;
    // The groups repeat in the order G0, G1, G2, so 300 entries must yield three names in order of
    // first appearance. Entry 4 has group 4 % 3 = 1, and entry 299 has 299 % 3 = 2, which is "G2".
    for (int i = 0; i < 300; ++i)
        text += u"#EXTINF:-1 group-title=\"G%1\",N\nhttp://h/%2.ts\n"_s.arg(i % 3).arg(i);
    const M3UChannelList list = M3UParser::parse(text, std::nullopt);
    QCOMPARE(list.size(), 300);
    QCOMPARE(list.groups(), (QStringList {u"G0"_s, u"G1"_s, u"G2"_s}));
    QCOMPARE(list.groupIndex(4), 1);
    QCOMPARE(list.group(299), u"G2"_s);
}

// Guide URLs come from the header, any attribute case; tvg-name and tvg-shift from each entry,
// an entry without a usable tvg-shift taking the header's. Each row is also parsed split at an
// entry line and on two threads.
void TestM3UParser::guideFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // guide URLs joined by spaces, then "tvgName|shift" per entry

    const QString entry = u"#EXTINF:-1,N\nhttp://h/1.ts\n"_s;
    QTest::newRow("no header attributes") << u"#EXTM3U\n"_s + entry << QStringList {QString(), u"|0"_s};
    // Header attributes match in any case, unlike those of an entry line. The URLs keep the order
    // in which they stand on the line.
    QTest::newRow("header attribute names in any case")
        << u"#EXTM3U X-TVG-URL=\"http://g/a.xml\" Url-Tvg=\"http://g/b.xml.gz\" TVG-url=\"http://g/c.xml\"\n"_s + entry
        << QStringList {u"http://g/a.xml http://g/b.xml.gz http://g/c.xml"_s, u"|0"_s};
    // The first attribute yields a, a blank, b and a blank; the second repeats b and adds c; the
    // third repeats a. What is left is a, b, c in order of first appearance.
    QTest::newRow("comma-separated URLs over several attributes, trimmed, repeats and blanks dropped")
        << u"#EXTM3U url-tvg=\" http://g/a.xml , ,http://g/b.xml,\" x-tvg-url=\"http://g/b.xml,http://g/c.xml\" "
           u"tvg-url=\"http://g/a.xml\"\n"_s
            + entry
        << QStringList {u"http://g/a.xml http://g/b.xml http://g/c.xml"_s, u"|0"_s};
    // A header value may stand without quotes, and "+1" hours gives 60 minutes. The x-tvg-url
    // inside the quoted catchup value is text of that value and must not be picked up as a guide.
    QTest::newRow("bare header values, other attributes ignored")
        << u"#EXTM3U refresh=\"3600\" x-tvg-url=http://g/a.xml tvg-shift=+1 catchup=\"x-tvg-url=http://no\"\n"_s + entry
        << QStringList {u"http://g/a.xml"_s, u"|60"_s};
    // Repeats are dropped across headers too: the second header names a.xml again and adds just
    // z.xml.
    QTest::newRow("a later header adds its guides") << u"#EXTM3U x-tvg-url=\"http://g/a.xml\"\n"_s + entry
            + u"#EXTM3U x-tvg-url=\"http://g/a.xml,http://g/z.xml\"\n"_s
            + entry << QStringList {u"http://g/a.xml http://g/z.xml"_s, u"|0"_s, u"|0"_s};
    QTest::newRow("an entry attribute is no guide URL")
        << u"#EXTM3U\n#EXTINF:-1 x-tvg-url=\"http://g/a.xml\",N\nhttp://h/1.ts\n"_s << QStringList {QString(), u"|0"_s};

    // The tvg-name is returned untrimmed, so " Spaced " stays distinct from the channel name
    // "Spaced". Absent and empty both read as an empty string.
    QTest::newRow("tvg-name as written, absent or empty")
        << u"#EXTINF:-1 tvg-name=\" Spaced \",Spaced\nhttp://h/1.ts\n#EXTINF:-1,Plain\nhttp://h/2.ts\n"
           u"#EXTINF:-1 tvg-name=\"\",Named\nhttp://h/3.ts\n#EXTINF:-1 tvg-name=\"Same\",Same\nhttp://h/4.ts\n"_s
        << QStringList {QString(), u" Spaced |0"_s, u"|0"_s, u"|0"_s, u"Same|0"_s};
    // The second entry writes TVG-NAME, which isn't the attribute on an entry line, so its
    // tvg-name is empty.
    QTest::newRow("tvg-name keeps its case and differs from the name")
        << u"#EXTINF:-1 tvg-name=\"BBC One\",BBC 1 HD\nhttp://h/1.ts\n#EXTINF:-1 TVG-NAME=\"X\",Y\nhttp://h/2.ts\n"_s
        << QStringList {QString(), u"BBC One|0"_s, u"|0"_s};
    // The channel name falls back to the default here, and that default must not appear as the
    // tvg-name.
    QTest::newRow("blank tvg-name behind the default name")
        << u"#EXTINF:-1 tvg-name=\"\"\nhttp://h/1.ts\n"_s << QStringList {QString(), u"|0"_s};

    // Shifts are hours in the text and minutes in the list: -1.5 gives -90, 0.25 gives 15, 5.75
    // gives 345. Surrounding blanks, a leading plus, ".5" and "-2." are accepted, and 24 hours is
    // still in range.
    QTest::newRow("fractional and signed shifts")
        << u"#EXTINF:-1 tvg-shift=\"-1.5\",A\nhttp://h/1.ts\n#EXTINF:-1 tvg-shift=\"+2\",B\nhttp://h/2.ts\n"
           u"#EXTINF:-1 tvg-shift=\" 0.25 \",C\nhttp://h/3.ts\n#EXTINF:-1 tvg-shift=\".5\",D\nhttp://h/4.ts\n"
           u"#EXTINF:-1 tvg-shift=\"-0\",E\nhttp://h/5.ts\n#EXTINF:-1 tvg-shift=\"24\",F\nhttp://h/6.ts\n"
           u"#EXTINF:-1 tvg-shift=\"5.75\",G\nhttp://h/7.ts\n#EXTINF:-1 tvg-shift=\"-2.\",H\nhttp://h/8.ts\n"_s
        << QStringList {
               QString(), u"|-90"_s, u"|120"_s, u"|15"_s, u"|30"_s, u"|0"_s, u"|1440"_s, u"|345"_s, u"|-120"_s};
    // The header's 3 hours show which values were refused: every entry expects 180. Refused are
    // blank text, a decimal comma, an exponent, two signs, two points, "nan" and numbers beyond
    // the range, such as 25 next to the accepted 24 above.
    QTest::newRow("unparsable shifts count as absent")
        << u"#EXTM3U tvg-shift=\"3\"\n#EXTINF:-1 tvg-shift=\"\",A\nhttp://h/1.ts\n"
           u"#EXTINF:-1 tvg-shift=\"one\",B\nhttp://h/2.ts\n#EXTINF:-1 tvg-shift=\"1,5\",C\nhttp://h/3.ts\n"
           u"#EXTINF:-1 tvg-shift=\"1e2\",D\nhttp://h/4.ts\n#EXTINF:-1 tvg-shift=\"+-1\",E\nhttp://h/5.ts\n"
           u"#EXTINF:-1 tvg-shift=\"1.2.3\",F\nhttp://h/6.ts\n#EXTINF:-1 tvg-shift=\"25\",G\nhttp://h/7.ts\n"
           u"#EXTINF:-1 tvg-shift=\"-99999999999999999999\",H\nhttp://h/8.ts\n#EXTINF:-1 tvg-shift=\"nan\",I\nhttp://h/9.ts\n"_s
        << QStringList {QString(), u"|180"_s, u"|180"_s, u"|180"_s, u"|180"_s, u"|180"_s, u"|180"_s, u"|180"_s,
               u"|180"_s, u"|180"_s};
    // An explicit 0 is a usable value. It must give 0 and not fall back to the header's -120, so
    // "absent" and "zero" have to be told apart.
    QTest::newRow("an entry's shift overrides the header's")
        << u"#EXTM3U TVG-SHIFT=\"-2\"\n#EXTINF:-1,A\nhttp://h/1.ts\n#EXTINF:-1 tvg-shift=\"1\",B\nhttp://h/2.ts\n"
           u"#EXTINF:-1 tvg-shift=\"0\",C\nhttp://h/3.ts\n"_s
        << QStringList {QString(), u"|-120"_s, u"|60"_s, u"|0"_s};
    // "x" is skipped, 1 is the first usable value and gives 60, and the 2 behind it changes
    // nothing.
    QTest::newRow("unparsable header shift, the first usable one counts")
        << u"#EXTM3U tvg-shift=\"x\" tvg-shift=\"1\" tvg-shift=\"2\"\n"_s + entry << QStringList {QString(), u"|60"_s};
    QTest::newRow("upper-case entry tvg-shift is not the attribute")
        << u"#EXTM3U tvg-shift=\"1\"\n#EXTINF:-1 TVG-SHIFT=\"3\",A\nhttp://h/1.ts\n"_s
        << QStringList {QString(), u"|60"_s};

    // The cut falls at the entry line after the middle: the header and the first entries are
    // before it, the later entries and a second header after it.
    QString split = u"#EXTM3U x-tvg-url=\"http://g/a.xml\" tvg-shift=\"1.5\"\r\n"_s;
    QStringList splitExpected {u"http://g/a.xml http://g/b.xml"_s};
    for (int i = 0; i < 8; ++i) {
        // The second header comes before entry 6. Its b.xml is added to the guides, but its shift
        // of -7 must not replace the 1.5 of the first header: entry 7 has no shift of its own and
        // still expects 90.
        if (i == 6)
            split += u"#EXTM3U x-tvg-url=\"http://g/b.xml,http://g/a.xml\" tvg-shift=\"-7\"\r\n"_s;
        // Entries 0, 3 and 6 carry their own shift of -0, -3 and -6 hours, so they expect 0, -180
        // and -360 minutes. The others take the header's 1.5 hours, which is 90.
        const bool own = i % 3 == 0;
        split += u"#EXTINF:-1 tvg-name=\"T%1\"%2,N%1\r\nhttp://h/%1.ts\r\n"_s.arg(i).arg(
            own ? u" tvg-shift=\"-%1\""_s.arg(i) : QString());
        splitExpected << u"T%1|%2"_s.arg(i).arg(own ? -60 * i : 90);
    }
    QTest::newRow("across the split, CRLF") << split << splitExpected;
}

void TestM3UParser::guideFields()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(guideFieldsOf(M3UParser::parse(text, std::nullopt)), expected);
    // The same row again through the internal entry point, with the parallel flag set and the last
    // scan in the list of available ones. Both parses must match the table.
    const zentavo::M3UScan scan = zentavo::_availableM3UScans().constLast();
    QCOMPARE(guideFieldsOf(zentavo::_parseM3U(text.toUtf8(), std::nullopt, {scan, true})), expected);
}

void TestM3UParser::relativeUrlsResolveLikeQUrl_data()
{
    QTest::addColumn<QString>("playlistUrl");
    QTest::addColumn<QString>("line");
    // The bases cover a plain file, one with user info, query and fragment, a host without a path,
    // and a folder. Crossed with the eleven lines below they give 44 rows.
    const QStringList playlistUrls {u"http://host:8080/lists/main.m3u"_s, u"http://u:p@host/a/b/c.m3u?token=abc#top"_s,
        u"http://host"_s, u"https://host/dir/"_s};
    const QStringList lines {u"streams/ch1.m3u8"_s, u"/ch2.ts"_s, u"../movie/c.mkv"_s, u"./x.ts"_s, u"?q=1"_s,
        u"//other.example/x.ts"_s, u"a b/\u00FC.ts"_s, u"."_s, u".."_s, u"x?y#z"_s, u"a%2Fb"_s};
    for (const QString &playlistUrl : playlistUrls)
        for (const QString &line : lines)
            QTest::addRow("%s + %s", qPrintable(playlistUrl), qPrintable(line)) << playlistUrl << line;
}

void TestM3UParser::relativeUrlsResolveLikeQUrl()
{
    QFETCH(QString, playlistUrl);
    QFETCH(QString, line);
    const QUrl base(playlistUrl);
    // The expected URL is in encoded form: the blank in "a b" becomes %20 and the ü becomes
    // %C3%BC. The parser has to produce the same bytes, not just an equivalent URL.
    const QString expected = QString::fromUtf8(base.resolved(QUrl(line)).toEncoded());
    const M3UChannelList list = M3UParser::parse(u"#EXTINF:-1,N\n"_s + line + u"\n"_s, base);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.channelUrl(0), expected);
    QCOMPARE(list.at(0).channelUrl, expected);
    // The list hands the URL out in two parts, and their concatenation must be the full URL. A
    // caller that uses just one part gets an incomplete address.
    const auto [prefix, rest] = list.channelUrlUtf8(0);
    QCOMPARE(prefix.toString() + rest.toString(), expected);
}

// Relative lines under a long playlist URL: the list holds the URL's prefix once, not once per
// entry, so the list stays about the size of the file.
void TestM3UParser::relativeUrlsCostNoCopyOfThePlaylistUrl()
{
    // The folder part of this URL is 4109 bytes long, so copying it for an entry would dwarf the
    // roughly 30 bytes an entry takes in the file.
    const QUrl base(u"http://host/"_s + QString(4096, u'p') + u"/list.m3u"_s);
    QByteArray text = "#EXTM3U\n";
    // Even entries are relative to the long folder, odd ones start with a slash and resolve
    // against the host alone. The list thus has to keep two different prefixes apart, as entries 2
    // and 3 check below.
    for (int i = 0; i < 10000; ++i)
        text += QByteArray("#EXTINF:-1,N\n") + (i % 2 ? "/" : "") + "streams/" + QByteArray::number(i) + ".ts\n";
    const M3UChannelList list = M3UParser::parseUtf8(text, base);
    QCOMPARE(list.size(), 10000);
    QCOMPARE(list.channelUrl(2), u"http://host/"_s + QString(4096, u'p') + u"/streams/2.ts"_s);
    QCOMPARE(list.channelUrl(3), u"http://host/streams/3.ts"_s);
    // The text is about 290 KB, so the limit is a little over 1 MB. Copying the folder for the
    // 5000 even entries would take about 20 MB and fail this clearly.
    QVERIFY2(list.memoryUsage() < 4 * text.size(),
        qPrintable(u"%1 bytes for a %2-byte playlist"_s.arg(list.memoryUsage()).arg(text.size())));
}

// A query alone resolves to the whole playlist URL: a few bytes per line that would expand
// into kilobytes each. Past a bound relative to the file that is an error, never a list whose
// slices run past their buffer.
void TestM3UParser::expansionPastTheBudgetIsAnError()
{
    const QUrl base(u"http://host/"_s + QString(4096, u'p') + u".m3u"_s);
    QByteArray text = "#EXTM3U\n";
    // A line of about 20 bytes stands for a URL of more than 4100, so 6000 of them would expand
    // from some 110 KB to about 25 MB.
    for (int i = 0; i < 6000; ++i)
        text += "#EXTINF:-1,N\n?" + QByteArray::number(i) + "\n";
    try {
        const M3UChannelList list = M3UParser::parseUtf8(text, base);
        // Reaching this line means that the parse returned a list. The size goes into the message
        // to show how far it expanded.
        QFAIL(qPrintable(u"parsed into %1 bytes"_s.arg(list.memoryUsage())));
    } catch (const AppError &error) {
        QCOMPARE(error.message(), u"This playlist is too large."_s);
    }
    // The same lines, fewer of them, parse.
    const M3UChannelList few = M3UParser::parseUtf8(text.left(text.indexOf("#EXTINF:-1,N\n?100\n")), base);
    QCOMPARE(few.size(), 100);
    QCOMPARE(few.channelUrl(99), base.toString() + u"?99"_s);
}

// The text is cut at an entry line after its middle and the halves parsed on two threads: the
// joined list must be the one a single pass gives, whatever surrounds the cut.
void TestM3UParser::parallelParseMatchesSingleThreaded_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("playlistUrl");
    QTest::addColumn<int>("entries"); // -1: the parse fails
    const QString providerUrl = u"http://line.example.net:8080/get.php?type=m3u_plus"_s;
    QTest::newRow("generated playlist") << generatedPlaylist(3000, false) << providerUrl << 3000;
    QTest::newRow("generated playlist, CRLF") << generatedPlaylist(3000, true) << QString() << 3000;

    QByteArray broken = generatedPlaylist(2000, false);
    // Adds a byte that can't occur in UTF-8 and a sequence lacking its last byte, at three
    // quarters of the text. The count of entries must not change because of them.
    broken.insert(broken.size() * 3 / 4, "\xff\xe2\x82");
    QTest::newRow("malformed UTF-8 in the second half") << broken << providerUrl << 2000;

    QByteArray relative = "#EXTM3U\n";
    // Five forms of line in turn: relative to the folder, from the root, through the parent, a
    // query alone and a full URL. Neighbouring entries therefore differ in how they resolve.
    const char *lines[] = {"streams/%1.ts", "/abs/%1.ts", "../movie/%1.mkv", "?q=%1", "http://other/%1.ts"};
    for (int i = 0; i < 2000; ++i)
        relative += "#EXTINF:-1,Ch " + QByteArray::number(i) + "\n"
            + QByteArray(lines[i % 5]).replace("%1", QByteArray::number(i)) + "\n";
    QTest::newRow("relative URLs") << relative << u"http://u@host:8080/a/b/list.m3u?t=1"_s << 2000;

    // Every entry line is followed by one that replaces it, and categories appear for the
    // first time on either side of the middle (and again on the other).
    QByteArray pending = "#EXTM3U\n";
    for (int i = 0; i < 2000; ++i) {
        // G0 to G6 occur in the first half and H0 to H4 in the second. The extra entries below
        // bring G0 to G3 back on both sides, so joining the halves has to map equal names onto one
        // number.
        const QByteArray group = i < 1000 ? "G" + QByteArray::number(i % 7) : "H" + QByteArray::number(i % 5);
        pending += "#EXTINF:-1,Orphan\n#EXTVLCOPT:x=y\n\n#EXTINF:-1 group-title=\"" + group + "\",Name "
            + QByteArray::number(i) + "\n  http://h/" + QByteArray::number(i) + ".ts  \n";
        // Adds an entry for i = 0, 3, ... 1998, which is 667 more and makes the 2667 expected in
        // the row.
        if (i % 3 == 0)
            pending
                += "#EXTINF:-1 group-title=\"G" + QByteArray::number(i % 4) + "\",\xC3\x84 \xC3\x96\nhttp://h/x.ts\n";
    }
    QTest::newRow("pending entries, directives, categories") << pending << QString() << 2667;

    // Each half alone stays within the side buffer's bound, both together do not.
    QByteArray expanding = "#EXTM3U\n";
    for (int i = 0; i < 6000; ++i)
        expanding += "#EXTINF:-1,N\n?" + QByteArray::number(i) + "\n";
    // Either half holds about 3000 of the lines. The bound must apply to the joined result, so
    // that the outcome doesn't depend on the parallel flag.
    QTest::newRow("expansion past the budget across the halves")
        << expanding << u"http://host/"_s + QString(4096, u'p') + u".m3u"_s << -1;
}

void TestM3UParser::parallelParseMatchesSingleThreaded()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, playlistUrl);
    QFETCH(int, entries);
    const zentavo::M3UScan scan = zentavo::_availableM3UScans().constLast();
    const QStringList single = parsedIn(text, playlistUrl, {scan, false});
    // The single pass is checked against the table first. Otherwise two parses that failed in the
    // same way would pass as equal.
    if (entries < 0)
        QCOMPARE(single, QStringList {u"error: This playlist is too large."_s});
    else
        QCOMPARE(single.size(), entries + 1);
    // The comparison covers search names, category numbers, category order and guide data too,
    // since parsedIn() puts them into its rows.
    QCOMPARE(parsedIn(text, playlistUrl, {scan, true}), single);
}

// A parse that owns its text gives back the pages it has read as it goes, in pieces of 2 MiB.
// Playlists of several such pieces: an entry line whose URL comes only after a directive line
// longer than a piece (the entry line must outlive the pieces read since), categories and URL
// folders that come back from far behind (what finds them again must not point into the text),
// entries across every piece boundary and the cut between the halves. The list must be the one
// a parse gives that may not release anything, because the caller still holds the text, and
// the caller's text must be left as it was.
void TestM3UParser::textGivenBackBehindTheParse_data()
{
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<bool>("parallel");
    for (const bool crlf : {false, true})
        for (const bool malformed : {false, true})
            for (const bool parallel : {false, true})
                QTest::addRow(
                    "%s%s%s", crlf ? "CRLF" : "LF", malformed ? ", malformed UTF-8" : "", parallel ? ", parallel" : "")
                    << crlf << malformed << parallel;
}

void TestM3UParser::textGivenBackBehindTheParse()
{
    QFETCH(bool, crlf);
    QFETCH(bool, malformed);
    QFETCH(bool, parallel);
    const QByteArray eol = crlf ? "\r\n" : "\n";
    // 5 << 19 is 2.5 MiB, longer than one piece of 2 MiB, so at least one whole piece lies between
    // an entry line and its URL.
    const QByteArray longDirective = "#EXTVLCOPT:http-referrer=http://h/" + QByteArray(5 << 19, 'r') + eol;
    QByteArray text = "#EXTM3U x-tvg-url=\"http://g/a.xml\"" + eol;
    int entries = 0;
    // 14 MiB makes seven pieces, so there are enough of them in either half for the parallel parse
    // to cross boundaries too.
    for (int i = 0; text.size() < (14 << 20); ++i, ++entries) {
        const QByteArray n = QByteArray::number(i);
        // Three categories and two logo folders keep coming back over the whole text, long after
        // the pages where they first stood have been read.
        text += "#EXTINF:-1 tvg-id=\"id" + n + "\" group-title=\"Group " + QByteArray::number(i % 3)
            + "\" tvg-logo=\"http://logos.example/" + QByteArray::number(i % 2) + "/" + n + ".png\",Channel " + n
            + (malformed && i % 5000 == 7 ? "\xff\xe2\x82" : "") + eol;
        // The directive must stand between the entry line and the URL line. Moved elsewhere, it
        // would no longer keep an entry pending across a piece.
        if (i % 20000 == 3)
            text += longDirective;
        text += "http://line.example:8080/" + QByteArray(i % 4 ? "live" : "movie") + "/u/p/" + n + ".ts" + eol;
    }
    const zentavo::M3UParseMode mode {zentavo::_availableM3UScans().constLast(), parallel};
    const QString url = u"http://line.example:8080/get.php"_s;
    // Malformed text is parsed from a repaired copy of the parse's own: the reference starts
    // from the repaired text, which it shares.
    const QByteArray valid = malformed ? QString::fromUtf8(text).toUtf8() : text;
    const QStringList expected = parsedIn(valid, url, mode);
    QCOMPARE(expected.size(), entries + 1);

    // A hash is kept because an ordinary copy of the array would share its buffer and change along
    // with it, so comparing the two would prove nothing.
    const QByteArray before = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    // text is still held here while it is parsed, so this run must leave its contents alone, as
    // the second hash confirms.
    QCOMPARE(parsedIn(text, url, mode), expected);
    QCOMPARE(QCryptographicHash::hash(text, QCryptographicHash::Sha256), before);
    // This constructor makes a deep copy, and the array is then moved in, so the parse is the sole
    // owner and may give pages back. Writing own = text would share the buffer and leave that path
    // untested.
    QByteArray own(text.constData(), text.size());
    QCOMPARE(parsedIn(std::move(own), url, mode), expected);
}

// Each wide scan against the portable one on random texts made of what the scans look for
// (quotes, commas, line ends, multi-byte and malformed characters) and long ASCII runs: the
// same list, the same verdict on the UTF-8 and the same count of line feeds (which sizes the
// entry list).
void TestM3UParser::wideScansMatchThePortableScan_data()
{
    QTest::addColumn<int>("scan");
    QTest::addColumn<bool>("parallel");
    for (const zentavo::M3UScan scan : zentavo::_availableM3UScans()) {
        // Indexed by the numeric value of the scan, so the names must stay in the order of the
        // enum, and a new scan needs one here.
        static const char *names[] = {"portable", "sse2", "avx2"};
        if (scan != zentavo::M3UScan::portable)
            QTest::addRow("%s", names[int(scan)]) << int(scan) << false;
        QTest::addRow("%s, parallel", names[int(scan)]) << int(scan) << true;
    }
}

void TestM3UParser::wideScansMatchThePortableScan()
{
    QFETCH(int, scan);
    QFETCH(bool, parallel);
    // The runs of 33, 40 and 50 bytes are longer than the 32 bytes of an AVX2 register, so both
    // whole registers and remainders occur. Tokens join without regard to character borders, so a
    // cut sequence may be followed by anything.
    const QByteArrayList tokens {"#EXTINF:-1 ", "\n#EXTINF:-1,", "tvg-name=\"", "group-title=\"", "tvg-logo=\"", "\"",
        ",", "\n", "\r\n", " ", "\t", "A", "b", "\xC3\xA9", "\xC3\x9C", "\xE2\x80\xA8", "\xC2\xA0", "\xEF\xBB\xBF",
        "\xF0\x9F\x93\xBA", "http://h/movie/", "\nhttp://h/1.ts\n", QByteArray(40, 'x'),
        QByteArray(20, 'y') + '"' + QByteArray(50, 'z') + ',', QByteArray(33, '\n'), "\xff", "\xe2\x82"};
    // A fixed seed makes the 400 texts the same for each scan and each run.
    QRandomGenerator random(20261216);
    qsizetype entries = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray text = "#EXTM3U\n";
        const int length = random.bounded(1, 120);
        for (int i = 0; i < length; ++i)
            text += tokens.at(random.bounded(int(tokens.size())));
        const QStringList portable = parsedIn(text, u"http://h/p/"_s, {zentavo::M3UScan::portable, parallel});
        // Leaves out the closing row that parsedIn() adds, so this sums real entries.
        entries += portable.size() - 1;
        QCOMPARE(parsedIn(text, u"http://h/p/"_s, {zentavo::M3UScan(scan), parallel}), portable);
        // The result is optional: a scan reports text that isn't valid UTF-8 by giving no count.
        // Comparing the optionals checks the verdict and the number at once.
        const std::optional<qsizetype> lineFeeds = zentavo::_utf8LineFeeds(text, zentavo::M3UScan::portable);
        QCOMPARE(zentavo::_utf8LineFeeds(text, zentavo::M3UScan(scan)), lineFeeds);
        if (lineFeeds)
            QCOMPARE(*lineFeeds, text.count('\n'));
    }
    // Random tokens form an entry just by chance. Without this floor, a change to the tokens could
    // leave mostly empty lists, which agree trivially.
    QVERIFY2(entries > 500, qPrintable(u"only %1 entries in all"_s.arg(entries)));
}

void TestM3UParser::malformedInputNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // The literal is split before the B because a hex escape takes as many hex digits as follow,
    // and B is one. Each of the two bytes becomes a replacement character of its own.
    QTest::newRow("malformed utf-8 becomes U+FFFD") << QByteArray("#EXTINF:-1,A\xff\xfe"
                                                                  "B\nhttp://h/1.ts")
                                                    << QStringList {u"A\uFFFD\uFFFDB|http://h/1.ts|Other|||live"_s};
    // The second entry line is cut inside a character and has no URL, so just the first entry
    // remains.
    QTest::newRow("truncated sequence at the end") << QByteArray("#EXTINF:-1,N\nhttp://h/1.ts\n#EXTINF:-1,X\xe2\x82")
                                                   << QStringList {u"N|http://h/1.ts|Other|||live"_s};
    // The length is given because a constructor without it would stop at the NUL. It is 12 bytes
    // up to the A, then the NUL, the B, the line feed and 13 bytes of URL: 28.
    QTest::newRow("NUL bytes") << QByteArray("#EXTINF:-1,A\0B\nhttp://h/1.ts", 28)
                               << QStringList {u"A"_s + QChar(0) + u"B|http://h/1.ts|Other|||live"_s};
    QTest::newRow("empty") << QByteArray() << QStringList {};
    // A huge line without an entry tag must be passed over and yield no entry.
    QTest::newRow("50 MB single line") << QByteArray(50 * 1024 * 1024, 'x') << QStringList {};
    QByteArray longName = "#EXTINF:-1 group-title=\"G\"," + QByteArray(5 * 1024 * 1024, 'N') + "\nhttp://h/1.ts";
    QTest::newRow("5 MB name, kept to its first kilobyte")
        << longName << QStringList {u"%1|http://h/1.ts|G|||live"_s.arg(QString(zentavo::kMaxM3UTextFieldBytes, u'N'))};
    // The number of quotes is even, so the comma is outside quotes and the name is found.
    QTest::newRow("quote storm") << QByteArray("#EXTINF:-1 " + QByteArray(100000, '"') + ",N\nhttp://h/1.ts")
                                 << QStringList {u"N|http://h/1.ts|Other|||live"_s};
}

void TestM3UParser::malformedInputNeverCrashes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QCOMPARE(describeAll(M3UParser::parseUtf8(bytes, std::nullopt)), expected);
}

// Malformed UTF-8 is replaced a piece of about 1 MiB at a time: the list must be the one Qt's
// decoder gives for the whole text, wherever a sequence falls.
void TestM3UParser::malformedUtf8IsReplacedAsQtDecodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("URL cut inside a sequence at the end") << QByteArray("#EXTINF:-1,N\nhttp://h/1.ts\xe2\x82");
    // The line feed still ends the line although it falls inside a sequence. Both halves of the
    // broken character are replaced, one at the end of the name and one in front of the URL.
    QTest::newRow("sequence cut by a line feed") << QByteArray("#EXTINF:-1,N\xe2\n\x82http://h/1.ts\n");
    QByteArray pieces = "#EXTM3U\n";
    // Entries are a little over 1 KiB long, so the 1 MiB borders fall at varying places in them.
    // The last three bytes before the line feed encode a surrogate, which UTF-8 doesn't allow.
    for (int i = 0; pieces.size() < (3 << 20) + 4096; ++i)
        pieces += "#EXTINF:-1,Name \xff" + QByteArray::number(i) + " \xe2\x82" + QByteArray(997, 'x')
            + "\xf0\x9f\n\xc3http://h/" + QByteArray::number(i) + ".ts\xed\xa0\x80\n";
    QTest::newRow("3 MiB of lines with malformed sequences") << pieces;
}

void TestM3UParser::malformedUtf8IsReplacedAsQtDecodes()
{
    QFETCH(QByteArray, bytes);
    // The reference is decoded by Qt in one go before the parser sees it, so the parser has
    // nothing left to repair there.
    const QStringList expected = describeAll(M3UParser::parse(QString::fromUtf8(bytes), std::nullopt));
    // Two empty lists would compare equal, so the reference must hold something.
    QVERIFY(!expected.isEmpty());
    for (const bool parallel : {false, true})
        QCOMPARE(describeAll(zentavo::_parseM3U(bytes, std::nullopt, {zentavo::_availableM3UScans().constLast(), parallel})),
            expected);
}

void TestM3UParser::backgroundEntry_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("entries"); // -1: not an M3U playlist
    const QByteArray body = "#EXTINF:-1,A\nhttp://h/1.ts\n#EXTINF:-1,B\nhttp://h/movie/2.mkv\n";
    QTest::newRow("plain") << "#EXTM3U\n" + body << 2;
    // The header is recognised behind a byte-order mark and, in the next row, behind blank lines
    // and spaces.
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF#EXTM3U\n" + body << 2;
    QTest::newRow("blank lines and spaces first") << "\n\n   \t#EXTM3U\n" + body << 2;
    QTest::newRow("CRLF") << QByteArray("#EXTM3U\r\n" + body).replace("\n", "\r\n") << 2;
    // Zero entries isn't the same as -1: the header alone makes a valid playlist, just an empty
    // one.
    QTest::newRow("header only") << QByteArray("#EXTM3U") << 0;
    QTest::newRow("lower-case header") << "#extm3u\n" + body << -1;
    // The header has to be the first thing in the file. Finding it somewhere within a page isn't
    // enough.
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
    // Closing writes out what QFile still buffers. Without it the parse could open a file that is
    // empty or cut short.
    file.close();
    const std::optional<M3UChannelList> list = zentavo::_parseM3UFileInBackground({path, u"http://h/lists/main.m3u"_s});
    // Having no list is how a readable file that isn't a playlist is reported. A file that can't
    // be read throws instead, as the next test checks.
    QCOMPARE(list.has_value(), entries >= 0);
    if (list)
        QCOMPARE(list->size(), entries);
}

void TestM3UParser::backgroundEntryFailsOnUnreadableFile()
{
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(AppError, zentavo::_parseM3UFileInBackground({dir.filePath(u"missing.m3u"_s), QString()}));
    // A directory exists but has no contents to read, so it must fail like a missing file and not
    // come back as an empty playlist.
    QVERIFY_THROWS_EXCEPTION(AppError, zentavo::_parseM3UFileInBackground({dir.path(), QString()}));
}

void TestM3UParser::backgroundEntryReadsAPipe()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"list.m3u"_s);
    // The pipe comes after the directory, so its writer is joined before the directory is removed.
    // The relative second entry shows that the playlist URL is applied to piped text too.
    FilledPipe pipe(path, "#EXTM3U\n#EXTINF:-1,A\nhttp://h/1.ts\n#EXTINF:-1,B\nstreams/2.ts\n");
    QVERIFY(pipe.isReady());
    const std::optional<M3UChannelList> list = zentavo::_parseM3UFileInBackground({path, u"http://h/lists/main.m3u"_s});
    QVERIFY(list);
    QCOMPARE(describeAll(*list),
        (QStringList {u"A|http://h/1.ts|Other|||live"_s, u"B|http://h/lists/streams/2.ts|Other|||live"_s}));
}

void TestM3UParser::readPlaylistFile_data()
{
    QTest::addColumn<QString>("source"); // file, pipe, or the path of a system file
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<QByteArray>("expectedStart"); // empty: too large
    // 3 MiB and three bytes, with an ending of its own so that a read that loses the tail is
    // noticed. The rows below put the limit right at this size, which passes, and one byte lower,
    // which fails.
    const QByteArray big = QByteArray(3 << 20, 'x') + "end";
    QTest::newRow("file") << u"file"_s << big << big.size() << big;
    QTest::newRow("file past the limit") << u"file"_s << big << big.size() - 1 << QByteArray();
    QTest::newRow("pipe") << u"pipe"_s << big << big.size() << big;
    QTest::newRow("pipe past the limit") << u"pipe"_s << big << big.size() - 1 << QByteArray();
    // The device never reports an end, so the read has to stop by itself once the limit of 1 MiB
    // is passed.
    QTest::newRow("endless device") << u"/dev/zero"_s << QByteArray() << qsizetype(1 << 20) << QByteArray();
    // Files in procfs report a size of 0 although they have contents, so the reported size can't
    // be taken as the amount to read.
    QTest::newRow("procfs file of no size")
        << u"/proc/self/status"_s << QByteArray() << zentavo::kMaxPlaylistBytes << QByteArray("Name:");
}

void TestM3UParser::readPlaylistFile()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, maxBytes);
    QFETCH(QByteArray, expectedStart);
    std::signal(SIGPIPE, SIG_IGN); // a pipe whose reader gave up fails its writer, not the test
    QTemporaryDir dir;
    QString path = source;
    // Declared after the directory and therefore destroyed before it: the writer thread is joined
    // while the path still exists.
    std::optional<FilledPipe> pipe;
    if (source == u"file"_s) {
        path = dir.filePath(u"list.m3u"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile goes out of scope at the end of this block, which flushes and closes it before
        // the read below.
        QCOMPARE(file.write(bytes), bytes.size());
    } else if (source == u"pipe"_s) {
        path = dir.filePath(u"list.m3u"_s);
        pipe.emplace(path, bytes);
        QVERIFY(pipe->isReady());
    }
    try {
        const QByteArray read = zentavo::readPlaylistFile(path, maxBytes);
        // Getting here is right only for the rows that expect contents. An empty expectation means
        // the read should have thrown.
        QVERIFY2(!expectedStart.isEmpty(), qPrintable(u"read %1 bytes"_s.arg(read.size())));
        QVERIFY(read.startsWith(expectedStart));
        // Rows without bytes read a system file, of which just the start is known, so the full
        // comparison is left out for them.
        if (!bytes.isEmpty())
            QCOMPARE(read, bytes);
    } catch (const AppError &error) {
        QVERIFY2(expectedStart.isEmpty(), qPrintable(error.message()));
        QCOMPARE(error.message(), zentavo::playlistTooLargeMessage(maxBytes));
    }
}

// A file has the bound of a download, with its message.
void TestM3UParser::readPlaylistFileHasTheDownloadBound()
{
    // The shift is made on qsizetype because 2 << 30 doesn't fit a 32-bit int.
    QCOMPARE(zentavo::kMaxPlaylistBytes, qsizetype(2) << 30);
    QCOMPARE(zentavo::playlistTooLargeMessage(), u"The playlist is larger than 2 GiB, the most the player takes."_s);
    QCOMPARE(zentavo::playlistTooLargeMessage(qsizetype(1) << 20),
        u"The playlist is larger than 1 MiB, the most the player takes."_s);
}

// Each field keeps a bounded number of bytes, so that one entry of megabytes costs no more
// than a normal one: text fields are cut at a character boundary, a logo URL too long is
// dropped, an entry whose stream URL is too long is left out. In one pass and on two threads.
void TestM3UParser::fieldsAreCapped_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("playlistUrl");
    QTest::addColumn<QStringList>("expected"); // describe(), then "|" and the tvg-name
    const qsizetype cap = zentavo::kMaxM3UTextFieldBytes;
    const QByteArray huge(2 << 20, 'n');
    const QString cut(cap, u'n');
    const QByteArray next = "#EXTINF:-1,Next\nhttp://h/2.ts\n";
    const QString nextRow = u"Next|http://h/2.ts|Other|||live|"_s;
    QTest::newRow("2 MB name") << "#EXTM3U\n#EXTINF:-1," + huge + "\nhttp://h/1.ts\n" + next << QString()
                               << QStringList {cut + u"|http://h/1.ts|Other|||live|"_s, nextRow};
    // 'é' is two bytes: the cut falls inside one at an odd cap and moves back before it.
    const QByteArray accents = QByteArray("x") + QByteArray("\xC3\xA9").repeated(int(cap));
    QTest::newRow("name cut at a character boundary")
        << "#EXTM3U\n#EXTINF:-1," + accents + "\nhttp://h/1.ts\n" << QString()
        << QStringList {u"x"_s + QString(cap / 2 - 1, QChar(0xE9)) + u"|http://h/1.ts|Other|||live|"_s};
    // Nothing follows the comma, so the name comes from tvg-name. The same cap therefore shows in
    // all four text fields of the row.
    QTest::newRow("category, guide id, tvg-name")
        << "#EXTM3U\n#EXTINF:-1 group-title=\"" + huge + "\" tvg-id=\"" + huge + "\" tvg-name=\"" + huge
            + "\",\nhttp://h/1.ts\n"
        << QString() << QStringList {cut + u"|http://h/1.ts|"_s + cut + u"||"_s + cut + u"|live|"_s + cut};
    const QByteArray longUrl = "http://h/" + QByteArray(zentavo::kMaxM3UUrlBytes, 'u');
    QTest::newRow("logo URL too long") << "#EXTM3U\n#EXTINF:-1 tvg-logo=\"" + longUrl + "\",A\nhttp://h/1.ts\n"
                                       << QString() << QStringList {u"A|http://h/1.ts|Other|||live|"_s};
    QTest::newRow("stream URL too long") << "#EXTM3U\n#EXTINF:-1,A\n" + longUrl + "\n" + next << QString()
                                         << QStringList {nextRow};
    // The prefix is counted in, so this URL is exactly as long as the limit allows and must be
    // kept in full.
    const QByteArray longest = "http://h/" + QByteArray(zentavo::kMaxM3UUrlBytes - 9, 'u');
    QTest::newRow("stream URL at the limit")
        << "#EXTM3U\n#EXTINF:-1,A\n" + longest + "\n" << QString()
        << QStringList {u"A|"_s + QString::fromLatin1(longest) + u"|Other|||live|"_s};
    QTest::newRow("relative URL too long once resolved")
        << "#EXTM3U\n#EXTINF:-1,A\n" + QByteArray(zentavo::kMaxM3UUrlBytes - 4, 'r') + "\n" + next
        << u"http://h/lists/main.m3u"_s << QStringList {nextRow};
}

void TestM3UParser::fieldsAreCapped()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, playlistUrl);
    QFETCH(QStringList, expected);
    const std::optional<QUrl> url = playlistUrl.isEmpty() ? std::nullopt : std::optional(QUrl(playlistUrl));
    for (const bool parallel : {false, true}) {
        const M3UChannelList list = zentavo::_parseM3U(text, url, {zentavo::_availableM3UScans().constLast(), parallel});
        QStringList got;
        for (qsizetype i = 0; i < list.size(); ++i)
            got << describe(list.at(i)) + u'|' + list.tvgName(i);
        QCOMPARE(got, expected);
        // Nothing of the long texts is kept beyond the caps.
        QVERIFY2(list.memoryUsage() < 16 * zentavo::kMaxM3UTextFieldBytes + 2 * zentavo::kMaxM3UUrlBytes,
            qPrintable(QString::number(list.memoryUsage())));
    }
}

// A playlist of more entries than the bound fails with a message that says so, whether the
// entries come in one part or in two that are each below the bound.
void TestM3UParser::entriesAreBounded_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<qsizetype>("maxEntries");
    QTest::addColumn<QString>("error"); // empty: parses
    QTest::newRow("at the bound") << 1234 << qsizetype(1234) << QString();
    QTest::newRow("one past") << 1235 << qsizetype(1234) << u"This playlist has more than 1,234 entries."_s;
    // The halves hold about 1000 entries each, below 1500, so the excess shows only once they are
    // counted together.
    QTest::newRow("each half below, both past") << 2000 << qsizetype(1500)
                                                << u"This playlist has more than 1,500 entries."_s;
}

void TestM3UParser::entriesAreBounded()
{
    QFETCH(int, entries);
    QFETCH(qsizetype, maxEntries);
    QFETCH(QString, error);
    QByteArray text = "#EXTM3U\n";
    // The directive makes three lines per entry. The row at the bound thus has 3703 lines for 1234
    // entries and must still pass, because entries are counted and not lines.
    for (int i = 0; i < entries; ++i)
        text += "#EXTINF:-1,N\nhttp://h/" + QByteArray::number(i) + ".ts\n#EXTVLCOPT:x=y\n";
    for (const bool parallel : {false, true}) {
        const QStringList got = parsedIn(text, QString(), {zentavo::_availableM3UScans().constLast(), parallel, maxEntries});
        if (error.isEmpty())
            QCOMPARE(got.size(), entries + 1);
        else
            QCOMPARE(got, QStringList {u"error: "_s + error});
    }
    // The default that applies when a caller gives no bound of its own.
    QCOMPARE(zentavo::M3UParseMode {}.maxEntries, qsizetype(5'000'000));
}

// "name|url|headers|groups|number" of each entry: headers as "Name: Value" joined by ", ",
// groups by ";" (all of them, the first one first).
static QStringList providerFieldsOf(const M3UChannelList &list)
{
    QStringList out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const M3UChannel c = list.at(i);
        QStringList headers;
        for (const auto &[name, value] : c.headers)
            headers << name + u": "_s + value;
        QStringList groups;
        // The list gives an entry's categories as indexes into groups(), so the names are looked
        // up there. They are compared with allGroups() of the value further down.
        for (const int g : list.groupIndexes(i))
            groups << list.groups().at(g);
        out << QStringList {c.channelName, c.channelUrl, headers.join(u", "_s), groups.join(u';'), c.channelNumber}
                   .join(u'|');
        // Headers, channel number and categories can be read in two ways. A difference is written
        // into the row, so that the comparison in the test fails on it.
        if (list.headers(i) != c.headers || list.channelNumber(i) != c.channelNumber || c.allGroups() != groups)
            out.last() += u" (accessors differ)"_s;
    }
    return out;
}

// Playlists as providers write them: request headers in their three forms with their order of
// precedence, percent-decoding, refused headers, several categories and #EXTGRP, channel
// numbers. Each in one pass and split on two threads (the text repeated, so that the cut falls
// inside it).
void TestM3UParser::providerPlaylists_data()
{
    QTest::addColumn<QByteArray>("entries"); // after the header
    QTest::addColumn<QStringList>("expected");
    // Both spellings, referrer and referer, end up as the header "Referer". An option that names
    // no header, like network-caching, is passed over.
    QTest::newRow("EXTVLCOPT user agent, referrer, referer, origin")
        << QByteArray("#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=VLC/3.0 (Linux)\n#EXTVLCOPT:http-referrer=http://r/\n"
                      "#EXTVLCOPT:http-origin=http://o\n#EXTVLCOPT:network-caching=1000\nhttp://h/1.ts\n"
                      "#EXTINF:-1,B\n#EXTVLCOPT:http-referer=http://r2/\nhttp://h/2.ts\n")
        << QStringList {u"A|http://h/1.ts|User-Agent: VLC/3.0 (Linux), Referer: http://r/, Origin: http://o|Other|"_s,
               u"B|http://h/2.ts|Referer: http://r2/|Other|"_s};
    // The suffix is split at & into pairs and each pair at its first =, so X-Custom keeps "a=b" as
    // its value. Percent-decoding comes after the split: the %3B and %3D in the cookie are data
    // and not separators.
    QTest::newRow("pipe suffix, decoded and removed from the URL")
        << QByteArray("#EXTINF:-1,A\nhttp://h/live/1.m3u8?t=1|User-Agent=My%20Box%2F1.0&Referer=http%3A%2F%2Fr%2F"
                      "&Cookie=s%3Dabc%3B%20x%3D1&X-Custom=a=b\n")
        << QStringList {u"A|http://h/live/1.m3u8?t=1|User-Agent: My Box/1.0, Referer: http://r/, Cookie: s=abc; x=1, "
                        "X-Custom: a=b|Other|"_s};
    // One property line can carry several headers, in the same form as a pipe suffix. The
    // license_type line isn't a header property and adds nothing.
    QTest::newRow("KODIPROP stream and common headers")
        << QByteArray("#EXTINF:-1,A\n#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=K%2F1&Origin=http://o\n"
                      "#KODIPROP:inputstream.adaptive.common_headers=Cookie=c=1\n#KODIPROP:inputstream.adaptive."
                      "license_type=x\n"
                      "http://h/1.mpd\n")
        << QStringList {u"A|http://h/1.mpd|User-Agent: K/1, Origin: http://o, Cookie: c=1|Other|"_s};
    // "First" gives way to "Second", and that to "Pipe", although the names differ in case. The
    // Referer from the property gives way to the later option. The replaced user agent moves to
    // the end and takes the spelling of the line that won.
    QTest::newRow("later lines win, the pipe suffix over all, names in any case")
        << QByteArray("#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=First\n#KODIPROP:inputstream.adaptive.stream_headers="
                      "user-agent=Second&Referer=http://k/\n#EXTVLCOPT:http-referrer=http://v/\n"
                      "http://h/1.ts|USER-AGENT=Pipe\n")
        << QStringList {u"A|http://h/1.ts|Referer: http://v/, USER-AGENT: Pipe|Other|"_s};
    // A line break inside a value would end the header line in an HTTP request. The raw CR, the
    // encoded CR and LF, the line feed in a name and the NUL each drop their header, and just
    // Origin is left.
    QTest::newRow("CR, LF and NUL are refused") << QByteArray(
        "#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=bad\rvalue\nhttp://h/1.ts|Referer=x%0D%0AHost: evil&"
        "X%0A=y&Origin=http://o&Cookie=a%00b\n") << QStringList {u"A|http://h/1.ts|Origin: http://o|Other|"_s};
    // Text without a pair, or with a blank in the header name, is taken as part of the URL. An
    // empty suffix is removed, and D, which has no URL in front of the bar, yields no entry.
    QTest::newRow("an unparsable suffix leaves the URL as written")
        << QByteArray("#EXTINF:-1,A\nhttp://h/1.ts|no pairs here\n#EXTINF:-1,B\nhttp://h/2.ts|Bad Name=x\n"
                      "#EXTINF:-1,C\nhttp://h/3.ts|\n#EXTINF:-1,D\n|User-Agent=x\n")
        << QStringList {u"A|http://h/1.ts|no pairs here||Other|"_s, u"B|http://h/2.ts|Bad Name=x||Other|"_s,
               u"C|http://h/3.ts||Other|"_s};
    // Options belong to the pending entry. "Early" comes before there is one, and the referrer
    // goes away with "Dropped" when the next entry line replaces it.
    QTest::newRow("options before the entry line or of a dropped entry do not count") << QByteArray(
        "#EXTVLCOPT:http-user-agent=Early\n#EXTINF:-1,Dropped\n#EXTVLCOPT:http-referrer=http://d/\n"
        "#EXTINF:-1,A\nhttp://h/1.ts\n") << QStringList {u"A|http://h/1.ts||Other|"_s};
    // The parts are split at semicolons and trimmed, and blanks and repeats are dropped, which
    // leaves News and Sports. A lone ";" gives an empty group and not "Other", like a blank
    // group-title.
    QTest::newRow("several categories") << QByteArray(
        "#EXTINF:-1 group-title=\"News; Sports ;;News\",A\nhttp://h/1.ts\n"
        "#EXTINF:-1 group-title=\"Sports\",B\nhttp://h/2.ts\n#EXTINF:-1 group-title=\";\",C\nhttp://h/3.ts\n")
                                        << QStringList {u"A|http://h/1.ts||News;Sports|"_s,
                                               u"B|http://h/2.ts||Sports|"_s, u"C|http://h/3.ts|||"_s};
    // A later #EXTGRP replaces an earlier one as a whole, so Films is gone and Docs and Kids
    // remain. For B the group-title wins although the #EXTGRP line comes after it.
    QTest::newRow("EXTGRP when group-title is absent, the last one")
        << QByteArray("#EXTINF:-1,A\n#EXTGRP:Films\n#EXTGRP: Docs;Kids \nhttp://h/1.ts\n"
                      "#EXTINF:-1 group-title=\"G\",B\n#EXTGRP:Films\nhttp://h/2.ts\n")
        << QStringList {u"A|http://h/1.ts||Docs;Kids|"_s, u"B|http://h/2.ts||G|"_s};
    // For C the unusable tvg-chno doesn't block the channel-number behind it. Six digits, a second
    // point, a sign and a trailing point are refused, and those entries simply have no number.
    QTest::newRow("channel numbers") << QByteArray(
        "#EXTINF:-1 tvg-chno=\"101\",A\nhttp://h/1.ts\n#EXTINF:-1 channel-number=\" 7.2 \",B\nhttp://h/2.ts\n"
        "#EXTINF:-1 tvg-chno=\"x\" channel-number=\"9\",C\nhttp://h/3.ts\n"
        "#EXTINF:-1 tvg-chno=\"123456\",D\nhttp://h/4.ts\n#EXTINF:-1 tvg-chno=\"1.2.3\",E\nhttp://h/5.ts\n"
        "#EXTINF:-1 tvg-chno=\"-1\",F\nhttp://h/6.ts\n#EXTINF:-1 tvg-chno=\"12.\",G\nhttp://h/7.ts\n")
                                     << QStringList {u"A|http://h/1.ts||Other|101"_s, u"B|http://h/2.ts||Other|7.2"_s,
                                            u"C|http://h/3.ts||Other|9"_s, u"D|http://h/4.ts||Other|"_s,
                                            u"E|http://h/5.ts||Other|"_s, u"F|http://h/6.ts||Other|"_s,
                                            u"G|http://h/7.ts||Other|"_s};
    // The suffix has to come off before resolving, or the bar and the header would become part of
    // the resolved path.
    QTest::newRow("a relative URL resolves without its suffix")
        << QByteArray("#EXTINF:-1,A\nstreams/1.ts|Referer=http://r/\n")
        << QStringList {u"A|http://h/lists/streams/1.ts|Referer: http://r/|Other|"_s};
}

void TestM3UParser::providerPlaylists()
{
    QFETCH(QByteArray, entries);
    QFETCH(QStringList, expected);
    const QUrl url(u"http://h/lists/main.m3u"_s);
    const zentavo::M3UScan scan = zentavo::_availableM3UScans().constLast();
    QCOMPARE(providerFieldsOf(zentavo::_parseM3U("#EXTM3U\n" + entries, url, {scan, false})), expected);
    // Doubling the entries also shows that nothing carries over: headers, categories and pending
    // lines of the first copy must not change what the second one yields.
    const QByteArray twice = "#EXTM3U\n" + entries + entries;
    QCOMPARE(providerFieldsOf(zentavo::_parseM3U(twice, url, {scan, true})), expected + expected);
    QCOMPARE(providerFieldsOf(zentavo::_parseM3U(twice, url, {scan, false})), expected + expected);
}

// More than 32 headers, or more than 8 KiB of them, are cut to that; one debug line says so.
void TestM3UParser::requestHeadersAreCapped()
{
    // Forty headers in one suffix. The first 32, X-H0 to X-H31, must be kept in order, and the URL
    // must come out without the suffix although part of that was cut.
    QByteArray many = "#EXTM3U\n#EXTINF:-1,A\nhttp://h/1.ts|";
    for (int i = 0; i < 40; ++i)
        many += "X-H" + QByteArray::number(i) + "=v&";
    // A alone is within 8 KiB, while A and B together are past 10000 bytes. C would fit again by
    // its size, but nothing is taken after the cut, so one header is left.
    QByteArray large
        = "#EXTM3U\n#EXTINF:-1,A\nhttp://h/1.ts|A=" + QByteArray(5000, 'a') + "&B=" + QByteArray(5000, 'b') + "&C=c\n";
    QStringList lines;
    // The observer writes into a local list by reference, so it is removed again before that list
    // goes out of scope and before the checks, which may leave the function early.
    zentavo::setLogObserver([&lines](const QString &line) { lines << line; });
    const M3UChannelList first = M3UParser::parseUtf8(many, std::nullopt);
    const M3UChannelList second = M3UParser::parseUtf8(large, std::nullopt);
    zentavo::setLogObserver({});
    QCOMPARE(first.headers(0).size(), 32);
    QCOMPARE(first.headers(0).last().first, u"X-H31"_s);
    QCOMPARE(first.channelUrl(0), u"http://h/1.ts"_s);
    QCOMPARE(second.headers(0).size(), 1);
    QCOMPARE(second.headers(0).first().first, u"A"_s);
    // Two parses with one capped entry each make two lines, not one for each header that was cut.
    QCOMPARE(lines.filter(u"Cut the request headers of a playlist entry"_s).size(), 2);
    QVERIFY(!lines.join(u'\n').contains(u"aaaa"_s)); // never a value
}

// Provides a main() with a QCoreApplication, so the test runs without a display. The moc output is
// included below because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestM3UParser)
#include "tst_m3uparser.moc"
