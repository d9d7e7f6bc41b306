#include "testsupport.h"

#include "library/securestore.h"
#include "library/storekeys.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The secure store against a real Secret Service (gnome-keyring on a private session bus), and
// on a bus where no keyring exists. with-keyring.sh sets up either and names it in
// ZENTAVO_TEST_KEYRING; the home folder is a temporary one.
class TestSecureStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void readsWhatWasWritten();
    void absentKeyReadsAsNothing();
    void writesIssuedBackToBackAllPersist();
    void operationsRunInCallOrder();
    void storesOfOtherServicesAreSeparate();
    void nothingIsStoredInPlainText();

    void withoutKeyringEveryOperationFails();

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
    QVERIFY2(m_mode == "running" || m_mode == "none", "run through with-keyring.sh");
    // Never the real home folder.
    QVERIFY(qgetenv("HOME").startsWith(QDir::tempPath().toUtf8()));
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

void TestSecureStore::readsWhatWasWritten()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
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
    if (!keyringRuns())
        QSKIP("needs the keyring");
    const auto read = testsupport::runTask(m_store.read(u"zenta_never_written"_s), 10s);
    QVERIFY(read.succeeded());
    QCOMPARE(*read.value, std::nullopt);
}

void TestSecureStore::writesIssuedBackToBackAllPersist()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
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
    if (!keyringRuns())
        QSKIP("needs the keyring");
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
    if (!keyringRuns())
        QSKIP("needs the keyring");
    const SecureStore mine(u"Zentavo test A"_s);
    const SecureStore theirs(u"Zentavo test B"_s);
    QVERIFY(testsupport::runTask(mine.write(storekeys::deviceToken, u"mine"_s), 10s).succeeded());
    QCOMPARE(*testsupport::runTask(theirs.read(storekeys::deviceToken), 10s).value, std::nullopt);
    QCOMPARE(*testsupport::runTask(mine.read(storekeys::deviceToken), 10s).value, u"mine"_s);
}

void TestSecureStore::nothingIsStoredInPlainText()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    const QString secret = u"plain-text-canary-5d41402abc4b2a76"_s;
    QVERIFY(testsupport::runTask(m_store.write(u"zenta_canary"_s, secret), 10s).succeeded());
    QCOMPARE(*testsupport::runTask(m_store.read(u"zenta_canary"_s), 10s).value, secret);
    // The keyring keeps its file in the home folder, encrypted: the value appears nowhere.
    QVERIFY(!homeContains(secret.toUtf8()));
}

void TestSecureStore::withoutKeyringEveryOperationFails()
{
    if (keyringRuns())
        QSKIP("needs a bus without a keyring");
    const QString secret = u"no-keyring-canary-7d793037a0760186"_s;
    const auto write = testsupport::runTask(m_store.write(storekeys::deviceToken, secret), 20s);
    QVERIFY(write.finished);
    QVERIFY(write.error);
    QVERIFY2(write.error->startsWith(u"Could not write to the secure store: "_s), qPrintable(*write.error));
    qInfo("%s", qPrintable(*write.error));
    const auto read = testsupport::runTask(m_store.read(storekeys::deviceToken), 20s);
    QVERIFY(read.finished);
    QVERIFY(read.error);
    QVERIFY2(read.error->startsWith(u"Could not read from the secure store: "_s), qPrintable(*read.error));
    // A failed operation does not block the ones after it.
    const auto again = testsupport::runTask(m_store.read(storekeys::favorites), 20s);
    QVERIFY(again.finished);
    QVERIFY(again.error);
    // And nothing went to a file instead.
    QVERIFY(!homeContains(secret.toUtf8()));
}

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_securestore.moc"
