#include "testsupport.h"

#include "core/debuglog.h"
#include "library/securestore.h"
#include "library/storekeys.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The secure store against a real Secret Service (gnome-keyring on a private session bus), and
// in the sessions that have no usable one: a keyring service without a default keyring, a bus
// without any keyring, no bus at all. with-keyring.sh sets up each and names it in
// ZENTAVO_TEST_KEYRING; the home folder is a temporary one. The store behaves the same in all
// of them; only where the values end up differs.
class TestSecureStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // First: the choice of where values go is made, and logged, by the first operation.
    void firstOperationChoosesWhereValuesGo();

    void readsWhatWasWritten();
    void absentKeyReadsAsNothing();
    void writesIssuedBackToBackAllPersist();
    void operationsRunInCallOrder();
    void storesOfOtherServicesAreSeparate();
    void valuesSurviveARestart();

    void keyringStoresNothingInPlainText();
    void fallbackFileIsPrivate();
    void unreadableFallbackFileIsNotOverwritten();

private:
    [[nodiscard]] bool keyringRuns() const { return m_mode == "running"; }
    // Whether any file under the home folder contains text.
    static bool homeContains(const QByteArray &text);

    QByteArray m_mode;
    SecureStore m_store {u"Zentavo test"_s};
};

void TestSecureStore::initTestCase()
{
    m_mode = qgetenv("ZENTAVO_TEST_KEYRING");
    QVERIFY2(
        QList<QByteArray>({"running", "nodefault", "none", "nobus"}).contains(m_mode), "run through with-keyring.sh");
    // Never the real home folder.
    QVERIFY(qgetenv("HOME").startsWith(QDir::tempPath().toUtf8()));
    QVERIFY(SecureStore::fallbackFilePath().startsWith(QDir::tempPath()));
}

bool TestSecureStore::homeContains(const QByteArray &text)
{
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
    }
    return false;
}

void TestSecureStore::firstOperationChoosesWhereValuesGo()
{
    const QString secret = u"first-write-canary-9f86d081884c7d65"_s;
    QStringList logged;
    zentavo::setLogObserver([&logged](const QString &line) { logged << line; });
    QVERIFY(testsupport::runTask(m_store.write(storekeys::deviceToken, secret), 20s).succeeded());
    QCOMPARE(*testsupport::runTask(m_store.read(storekeys::deviceToken), 20s).value, secret);
    QVERIFY(testsupport::runTask(m_store.write(storekeys::favorites, u"[]"_s), 20s).succeeded());
    zentavo::setLogObserver({});

    const QString lines = logged.join(u'\n');
    QVERIFY2(!lines.contains(secret), qPrintable(lines));
    const QString path = SecureStore::fallbackFilePath();
    if (keyringRuns()) {
        // A usable keyring is preferred: no file, nothing said.
        QVERIFY2(!lines.contains(u"Secure store:"_s), qPrintable(lines));
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    // One line, naming the reason and the file, however many operations follow.
    const QMap<QByteArray, QString> reasons {
        {"nodefault", u"the Secret Service has no default keyring"_s},
        {"none", u"no Secret Service runs on the session bus"_s},
        {"nobus", u"this session has no D-Bus session bus"_s},
    };
    const QString expected
        = u"Secure store: %1, so values are kept in %2, readable only by this user."_s.arg(reasons.value(m_mode), path);
    QCOMPARE(lines, expected);
    QVERIFY(QFileInfo::exists(path));
}

void TestSecureStore::readsWhatWasWritten()
{
    const QString value = u"token-Ä-✓-"_s + QString(u'x').repeated(4000);
    QVERIFY(testsupport::runTask(m_store.write(storekeys::deviceToken, value), 10s).succeeded());
    const auto read = testsupport::runTask(m_store.read(storekeys::deviceToken), 10s);
    QVERIFY(read.succeeded());
    QCOMPARE(*read.value, std::optional(value));
    // Overwriting replaces, and an empty text is a value, not an absence.
    QVERIFY(testsupport::runTask(m_store.write(storekeys::deviceToken, QString()), 10s).succeeded());
    const auto empty = testsupport::runTask(m_store.read(storekeys::deviceToken), 10s);
    QVERIFY(empty.succeeded());
    QVERIFY(empty.value->has_value());
    QCOMPARE(**empty.value, QString());
}

void TestSecureStore::absentKeyReadsAsNothing()
{
    const auto read = testsupport::runTask(m_store.read(u"zenta_never_written"_s), 10s);
    QVERIFY(read.succeeded());
    QCOMPARE(*read.value, std::nullopt);
}

void TestSecureStore::writesIssuedBackToBackAllPersist()
{
    // As favorites and recents are saved: both writes started, neither awaited before the other.
    auto favorites = m_store.write(storekeys::favorites, u"[{\"name\":\"A\"}]"_s);
    auto recent = m_store.write(storekeys::recent, u"[{\"name\":\"B\"}]"_s);
    auto last = m_store.write(storekeys::lastActivity, u"{\"name\":\"B\"}"_s);
    QVERIFY(testsupport::runTask(std::move(last), 10s).succeeded());
    QVERIFY(testsupport::runTask(std::move(recent), 10s).succeeded());
    QVERIFY(testsupport::runTask(std::move(favorites), 10s).succeeded());
    // A store of its own reads them back, as the next start of the player would.
    const SecureStore other(u"Zentavo test"_s);
    QCOMPARE(*testsupport::runTask(other.read(storekeys::favorites), 10s).value, u"[{\"name\":\"A\"}]"_s);
    QCOMPARE(*testsupport::runTask(other.read(storekeys::recent), 10s).value, u"[{\"name\":\"B\"}]"_s);
    QCOMPARE(*testsupport::runTask(other.read(storekeys::lastActivity), 10s).value, u"{\"name\":\"B\"}"_s);
}

void TestSecureStore::operationsRunInCallOrder()
{
    // Each read sees exactly the writes called before it, none called after it.
    const QString key = u"zenta_order_test"_s;
    std::vector<QCoro::Task<>> writes;
    std::vector<QCoro::Task<std::optional<QString>>> reads;
    for (int i = 0; i < 6; ++i) {
        writes.push_back(m_store.write(key, QString::number(i)));
        reads.push_back(m_store.read(key));
    }
    for (int i = 5; i >= 0; --i) {
        const auto read = testsupport::runTask(std::move(reads[size_t(i)]), 10s);
        QVERIFY(read.succeeded());
        QCOMPARE(*read.value, std::optional(QString::number(i)));
        QVERIFY(testsupport::runTask(std::move(writes[size_t(i)]), 10s).succeeded());
    }
}

void TestSecureStore::storesOfOtherServicesAreSeparate()
{
    const SecureStore mine(u"Zentavo test A"_s);
    const SecureStore theirs(u"Zentavo test B"_s);
    QVERIFY(testsupport::runTask(mine.write(storekeys::deviceToken, u"mine"_s), 10s).succeeded());
    QCOMPARE(*testsupport::runTask(theirs.read(storekeys::deviceToken), 10s).value, std::nullopt);
    QCOMPARE(*testsupport::runTask(mine.read(storekeys::deviceToken), 10s).value, u"mine"_s);
}

void TestSecureStore::valuesSurviveARestart()
{
    const QString value = u"survives-✓-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
    QVERIFY(testsupport::runTask(m_store.write(storekeys::deviceToken, value), 10s).succeeded());
    // The next start of the player: a process of its own, same user, same session.
    QProcess next;
    next.start(QCoreApplication::applicationFilePath(), {u"--read"_s, u"Zentavo test"_s, storekeys::deviceToken});
    QVERIFY(next.waitForFinished(30'000));
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(next.readAllStandardOutput()).section(u'\n', -2, -2), u"value "_s + value);
}

void TestSecureStore::keyringStoresNothingInPlainText()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    const QString secret = u"plain-text-canary-5d41402abc4b2a76"_s;
    QVERIFY(testsupport::runTask(m_store.write(u"zenta_canary"_s, secret), 10s).succeeded());
    QCOMPARE(*testsupport::runTask(m_store.read(u"zenta_canary"_s), 10s).value, secret);
    // The keyring keeps its file in the home folder, encrypted: the value appears nowhere.
    QVERIFY(!homeContains(secret.toUtf8()));
    QVERIFY(!QFileInfo::exists(SecureStore::fallbackFilePath()));
}

void TestSecureStore::fallbackFileIsPrivate()
{
    if (keyringRuns())
        QSKIP("needs a session without a usable keyring");
    const QString path = SecureStore::fallbackFilePath();
    // Even a file someone widened is narrowed again by the next write.
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther | QFileDevice::ReadGroup));
    QVERIFY(testsupport::runTask(m_store.write(storekeys::recent, u"[{\"name\":\"C\"}]"_s), 10s).succeeded());
    struct stat status { };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0600u);
    // Replaced whole: no temporary file is left beside it.
    const QStringList beside = QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(beside, QStringList {QFileInfo(path).fileName()});
}

void TestSecureStore::unreadableFallbackFileIsNotOverwritten()
{
    if (keyringRuns())
        QSKIP("needs a session without a usable keyring");
    const QString path = SecureStore::fallbackFilePath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // A file cut short by a disk that filled up elsewhere, say.
    const QByteArray damaged = before.left(before.size() / 2);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();

    const auto write = testsupport::runTask(m_store.write(storekeys::deviceToken, u"new"_s), 10s);
    QVERIFY(write.finished);
    QVERIFY(write.error);
    QVERIFY2(write.error->startsWith(u"Could not write to the secure store: "_s), qPrintable(*write.error));
    const auto read = testsupport::runTask(m_store.read(storekeys::deviceToken), 10s);
    QVERIFY(read.error);
    QVERIFY2(read.error->startsWith(u"Could not read from the secure store: "_s), qPrintable(*read.error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
    file.close();

    // Restored, it answers again.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(before);
    file.close();
    QVERIFY(testsupport::runTask(m_store.read(storekeys::deviceToken), 10s).succeeded());
}

// With "--read SERVICE KEY" the program is the next start of the player: it prints the stored
// value and ends.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == "--read"_L1) {
        const SecureStore store(arguments.at(2));
        const auto read = testsupport::runTask(store.read(arguments.at(3)), 20s);
        if (!read.succeeded() || !read.value->has_value())
            return 1;
        std::printf("value %s\n", qPrintable(**read.value));
        return 0;
    }
    TestSecureStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_securestore.moc"
