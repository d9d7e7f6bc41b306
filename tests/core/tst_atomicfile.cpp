#include "smallfilesystem.h"

#include "core/atomicfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using zentavo::AtomicFile;

namespace {

QString g_mountProblem; // why this run cannot mount file systems of its own

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

void writePlain(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 251);
    return bytes;
}

} // namespace

// The one way the player replaces a file: on real files in a temporary folder, and on a small
// tmpfs that the test fills up or makes read-only (in mount namespaces of its own).
class TestAtomicFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void replacesTheFileWhole_data();
    void replacesTheFileWhole();
    void writesAtSoughtOffsets();
    void makesTheFolder();
    void ownerOnlyFromTheStart();
    void droppedWithoutCommitLeavesTheOldFile();
    void abandonedNewFilesAreRemovedWhenOld();
    void replaceFilePutsAFinishedFileInPlace();

    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void readOnlyFolderKeepsTheOldFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestAtomicFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestAtomicFile::replacesTheFileWhole_data()
{
    QTest::addColumn<QByteArray>("before"); // "<none>": no file
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("new file") << QByteArray("<none>") << QByteArray("{\"a\": 1}");
    QTest::newRow("replaced by a shorter one") << pattern(100'000, 'a') << QByteArray("short");
    QTest::newRow("replaced by an empty one") << QByteArray("old") << QByteArray();
    // Past the buffer, in one write.
    QTest::newRow("large") << QByteArray("old") << pattern(3 * 1024 * 1024 + 17, 'x');
}

void TestAtomicFile::replacesTheFileWhole()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = m_dir->filePath(u"store.json"_s);
    if (before != "<none>")
        writePlain(path, before);
    QCOMPARE(zentavo::writeFileAtomically(path, after).has_value(), false);
    QCOMPARE(contentOf(path), after);
    QCOMPARE(filesIn(m_dir->path()), QStringList {u"store.json"_s});
}

void TestAtomicFile::writesAtSoughtOffsets()
{
    // Many small writes through the buffer, a seek back over buffered and written bytes, and a
    // header written last at the start, as the guide index does.
    const QString path = m_dir->filePath(u"index"_s);
    AtomicFile file(path);
    QVERIFY(file.open());
    QVERIFY(file.seek(16));
    QByteArray expected(16, '\0');
    for (int i = 0; i < 40'000; ++i) {
        const QByteArray piece = QByteArray::number(i) + ',';
        QVERIFY(file.write(piece));
        expected += piece;
    }
    QCOMPARE(file.pos(), expected.size());
    QVERIFY(file.seek(0));
    QVERIFY(file.write("HEADER0123456789"));
    expected.replace(0, 16, "HEADER0123456789");
    QCOMPARE(file.pos(), 16);
    QVERIFY(!QFileInfo::exists(path)); // nothing in place before the commit
    QVERIFY(file.commit());
    QCOMPARE(contentOf(path), expected);
    QCOMPARE(filesIn(m_dir->path()), QStringList {u"index"_s});
}

void TestAtomicFile::makesTheFolder()
{
    const QString path = m_dir->filePath(u"a/b/c/file"_s);
    QVERIFY(!zentavo::writeFileAtomically(path, "x"));
    QCOMPARE(contentOf(path), QByteArray("x"));
}

void TestAtomicFile::ownerOnlyFromTheStart()
{
    const QString path = m_dir->filePath(u"secret.json"_s);
    AtomicFile file(path, AtomicFile::Access::ownerOnly);
    QVERIFY(file.open());
    const QStringList pending = filesIn(m_dir->path());
    QCOMPARE(pending.size(), 1);
    struct stat status { };
    QCOMPARE(::stat(QFile::encodeName(m_dir->filePath(pending.first())).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0600u); // before any byte
    QVERIFY(file.write("token"));
    QVERIFY(file.commit());
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0600u);
}

void TestAtomicFile::droppedWithoutCommitLeavesTheOldFile()
{
    const QString path = m_dir->filePath(u"store.json"_s);
    writePlain(path, "old");
    {
        AtomicFile file(path);
        QVERIFY(file.open());
        QVERIFY(file.write(pattern(1'000'000, 'n')));
    }
    QCOMPARE(contentOf(path), QByteArray("old"));
    QCOMPARE(filesIn(m_dir->path()), QStringList {u"store.json"_s});
    AtomicFile discarded(path);
    QVERIFY(discarded.open());
    QVERIFY(discarded.write("new"));
    discarded.discard();
    QVERIFY(!discarded.commit());
    QCOMPARE(contentOf(path), QByteArray("old"));
    QCOMPARE(filesIn(m_dir->path()), QStringList {u"store.json"_s});
}

void TestAtomicFile::abandonedNewFilesAreRemovedWhenOld()
{
    // What a killed writer left: an old new file goes at the next write, a young one (a writer
    // still at work) and files of other names stay.
    const QString path = m_dir->filePath(u"prefs.json"_s);
    const QString oldLeftover = path + u".0123456789abcdef.tmp"_s;
    const QString youngLeftover = path + u".fedcba9876543210.tmp"_s;
    const QString otherName = m_dir->filePath(u"other.json.0123456789abcdef.tmp"_s);
    for (const QString &file : {oldLeftover, youngLeftover, otherName})
        writePlain(file, "partial");
    for (const QString &file : {oldLeftover, otherName}) {
        QFile aged(file);
        QVERIFY(aged.open(QIODevice::ReadWrite));
        QVERIFY(aged.setFileTime(QDateTime::currentDateTime().addSecs(-3700), QFileDevice::FileModificationTime));
    }
    QVERIFY(!zentavo::writeFileAtomically(path, "v"));
    QCOMPARE(filesIn(m_dir->path()),
        (QStringList {u"other.json.0123456789abcdef.tmp"_s, u"prefs.json"_s, u"prefs.json.fedcba9876543210.tmp"_s}));
}

void TestAtomicFile::replaceFilePutsAFinishedFileInPlace()
{
    const QString path = m_dir->filePath(u"cache.m3u"_s);
    const QString download = path + u".123.part"_s;
    writePlain(path, "old");
    writePlain(download, "new");
    QVERIFY(!zentavo::replaceFile(download, path));
    QCOMPARE(contentOf(path), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(download));
    const std::optional<zentavo::SaveError> missing = zentavo::replaceFile(download, path);
    QVERIFY(missing);
    QVERIFY(!missing->text.isEmpty());
    QCOMPARE(contentOf(path), QByteArray("new"));
}

void TestAtomicFile::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<qsizetype>("size");
    // Smaller than a page and than the buffer: the bytes only fail to go out at the commit.
    QTest::newRow("small, buffered") << qsizetype(300);
    QTest::newRow("large") << qsizetype(600'000);
}

void TestAtomicFile::fullDiskKeepsTheOldFile()
{
    QFETCH(qsizetype, size);
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(u"this system allows no mount namespace: "_s + g_mountProblem));
    testsupport::SmallFilesystem disk(256 * 1024);
    QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
    const QString path = disk.path() + u"/store.json"_s;
    const QByteArray old = pattern(5000, 'o');
    QVERIFY(!zentavo::writeFileAtomically(path, old));
    QVERIFY(disk.fill());

    const std::optional<zentavo::SaveError> error = zentavo::writeFileAtomically(path, pattern(size, 'n'));
    QVERIFY(error);
    QVERIFY(error->diskFull);
    QCOMPARE(error->text, u"No space left on device"_s);
    QCOMPARE(contentOf(path), old);
    QCOMPARE(filesIn(disk.path()), (QStringList {u".filler"_s, u"store.json"_s}));

    AtomicFile file(path);
    QVERIFY(file.open());
    file.write(pattern(size, 'n'));
    QVERIFY(!file.commit());
    QVERIFY(file.error());
    QVERIFY(file.error()->diskFull);
    QVERIFY(!file.write("more")); // failed for good
    QCOMPARE(contentOf(path), old);

    QVERIFY(disk.unfill());
    QVERIFY(!zentavo::writeFileAtomically(path, "fits again"));
    QCOMPARE(contentOf(path), QByteArray("fits again"));
}

void TestAtomicFile::readOnlyFolderKeepsTheOldFile()
{
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(u"this system allows no mount namespace: "_s + g_mountProblem));
    testsupport::SmallFilesystem disk(256 * 1024);
    QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
    const QString path = disk.path() + u"/store.json"_s;
    QVERIFY(!zentavo::writeFileAtomically(path, "old"));
    QVERIFY(disk.setReadOnly(true));
    for (const QString &target : {path, disk.path() + u"/new/folder/file"_s}) {
        const std::optional<zentavo::SaveError> error = zentavo::writeFileAtomically(target, "new");
        QVERIFY(error);
        QVERIFY(!error->diskFull);
        QCOMPARE(error->text, u"Read-only file system"_s);
    }
    QCOMPARE(contentOf(path), QByteArray("old"));
    QVERIFY(disk.setReadOnly(false));
}

int main(int argc, char *argv[])
{
    // While the process has one thread.
    g_mountProblem = testsupport::enterPrivateMounts();
    QCoreApplication app(argc, argv);
    TestAtomicFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atomicfile.moc"
