/*
 * Checks that when the program's write to its ledger is refused, for lack of room or lack of write
 * permission, the change throws StoreError with the expected message and the ledger keeps every
 * record. Room runs out in one of two ways: a SQLite page limit set on the program's own
 * connection, or a 256 KB tmpfs mounted over the ledger's folder and filled to the brim.
 * Permission is taken away by making the file, or also its folder, read-only; run as root, the
 * case reruns itself as the user nobody. Each case compares the table before and after the refused
 * change and checks that the program's list still shows as many rows.
 */
#include "support/StoreActions.h"
#include "support/Privileges.h"
#include "support/TestLedger.h"

#include "store/grid/ListQuery.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Which way a data row makes the write fail; the test data store it as an int and the test casts
// it back.
enum class Refusal { PageLimit, FullDisk };

// A small filesystem of its own over the ledger's folder, let go when done.
class SmallDisk
{
public:
    // On failure, such as without the right to mount, the errno text is kept in m_error and
    // nothing else happens, so the test can skip instead of failing.
    explicit SmallDisk(const QString &folder)
        : m_folder(folder.toUtf8())
    {
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=256k") != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        QDir::setCurrent(folder);   // into the new filesystem, not the folder beneath it
    }
    // Only a mount that succeeded is undone. MNT_DETACH unmounts lazily, so it succeeds even
    // though the process's current folder still lies inside the filesystem.
    ~SmallDisk()
    {
        if (m_error.isEmpty())
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    QString error() const { return m_error; }

private:
    QByteArray m_folder;
    QString m_error;
};

// Writes until the filesystem holds no more.
void fillUp(const QString &file)
{
    QFile filler(file);
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(512, 'x');
    // Stops at the first short write or failed flush; flushing after each 512-byte block makes the
    // lack of space show here rather than staying in QFile's buffer, so the filesystem really is
    // full when the loop ends.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

// Twenty thousand copies of a two-character text: 40000 characters, about 120000 bytes in UTF-8,
// far more than one SQLite page holds, so storing it needs new pages.
const Entry Large{QStringLiteral("大件").repeated(20000)};

} // namespace

class RefusedTest : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskKeepsEveryRecord_data();
    void fullDiskKeepsEveryRecord();
    void readOnlyLedgerKeepsEveryRecord_data();
    void readOnlyLedgerKeepsEveryRecord();
};

void RefusedTest::fullDiskKeepsEveryRecord_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("kind");
    QTest::newRow("an insert past the ledger's page limit") << int(Refusal::PageLimit) << int(Change::Insert);
    QTest::newRow("an update past the ledger's page limit") << int(Refusal::PageLimit) << int(Change::Update);
    QTest::newRow("an insert on a full disk") << int(Refusal::FullDisk) << int(Change::Insert);
    QTest::newRow("an update on a full disk") << int(Refusal::FullDisk) << int(Change::Update);
    QTest::newRow("a delete on a full disk") << int(Refusal::FullDisk) << int(Change::Delete);
}

void RefusedTest::fullDiskKeepsEveryRecord()
{
    QFETCH(int, refusal);
    QFETCH(int, kind);

    TestLedger ledger(TestLedger::NoFile);
    // Stays empty for page-limit rows; declared after ledger, it is destroyed, and so unmounted,
    // before ledger is.
    std::optional<SmallDisk> disk;
    if (Refusal(refusal) == Refusal::FullDisk) {
        disk.emplace(ledger.folder());
        if (!disk->error().isEmpty())
            QSKIP(qPrintable(QStringLiteral("this machine lets no test mount a small filesystem (%1); "
                                            "the page-limit rows still make the program's writes fail")
                                 .arg(disk->error())));
    }
    {
        TestLedger maker;   // a sound ledger of a few records, copied in
        for (int i = 0; i < 20; ++i)
            maker.add(QStringLiteral("白菜%1").arg(i), "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
        // The copy happens after the mount, so for full-disk rows the ledger file lands on the 256
        // KB filesystem.
        QVERIFY(QFile::copy(maker.file(), ledger.file()));
        // The ledger's folder is made current again after maker, so relative paths such as the
        // filler file below resolve inside it.
        QDir::setCurrent(ledger.folder());
    }
    // Snapshot taken through the test's own access before the program touches the file; every
    // check at the end compares against it.
    const QList<QVariantList> before = ledger.query(QStringLiteral("SELECT * FROM qian"));

    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    con1.ensureOpen();
    if (Refusal(refusal) == Refusal::PageLimit) {
        // The limit holds for one connection only: set it on the program's own.
        QSqlQuery limit(QSqlDatabase::database(con1.connectionName()));
        // SQLite never lowers the maximum below the current page count, so a value of 1 pins the
        // ledger at its present size and any write needing a new page fails.
        QVERIFY(limit.exec(QStringLiteral("PRAGMA max_page_count=1")));
    } else {
        // Full-disk rows fill the tmpfs with a file beside the ledger, leaving no room for new
        // pages or a journal.
        fillUp(QStringLiteral("filler"));
    }

    QString message;
    try {
        // before[3][0], the first column of the fourth row, names the record to update or delete.
        change(qry1, Change(kind), Large, before[3][0].toLongLong());
    } catch (const StoreError &failure) {
        message = failure.message();
    }
    // Every row expects the same message prefix, whether the page limit or the full disk refused
    // the write.
    QVERIFY2(message.startsWith(QStringLiteral("磁盘空间已满，无法保存更改，这次操作没有执行")), qPrintable(message));

    // Removed before the checks so the test's own queries are not refused for lack of room.
    QFile::remove(QStringLiteral("filler"));
    // A single row reading ok means SQLite finds no damage after the refused write.
    QCOMPARE(ledger.query(QStringLiteral("PRAGMA integrity_check")), QList<QVariantList>{{QStringLiteral("ok")}});
    QCOMPARE(ledger.query(QStringLiteral("SELECT * FROM qian")), before);
    // The program's own connection still reads, and lists as many rows as the snapshot holds.
    QCOMPARE(listItems(qry1).size(), before.size());
}

void RefusedTest::readOnlyLedgerKeepsEveryRecord_data()
{
    QTest::addColumn<bool>("folderToo");
    QTest::addColumn<int>("kind");
    QTest::newRow("an insert into a read-only file") << false << int(Change::Insert);
    QTest::newRow("an update of a read-only file") << false << int(Change::Update);
    QTest::newRow("a delete from a read-only file") << false << int(Change::Delete);
    QTest::newRow("a delete in a read-only folder") << true << int(Change::Delete);
}

void RefusedTest::readOnlyLedgerKeepsEveryRecord()
{
    QFETCH(bool, folderToo);
    QFETCH(int, kind);

    if (::geteuid() == 0) {
        // Root writes whatever the permissions say: run this very case as an ordinary user.
        const CaseAsNobody child = runCaseAsNobody(QStringLiteral("tst_refused"), "PASS   : RefusedTest::readOnlyLedgerKeepsEveryRecord");
        // ran is false when the child could not be started as nobody; that skips the case instead
        // of failing it.
        if (!child.ran)
            QSKIP(qPrintable(QStringLiteral("cannot run as the user nobody here (setpriv: %1)")
                                 .arg(QString::fromLocal8Bit(child.output).trimmed())));
        QVERIFY2(child.passed, child.output.constData());
        // Root returns here so it never runs the case itself, where the permissions would not stop
        // its writes.
        return;
    }

    TestLedger ledger;
    for (int i = 0; i < 5; ++i)
        ledger.add(QStringLiteral("白菜%1").arg(i), "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    const QList<QVariantList> before = ledger.query(QStringLiteral("SELECT * FROM qian"));
    // Without WriteOwner the ledger file cannot be written; in the last row the folder also loses
    // write permission, so no file can be created beside the ledger either.
    QFile::setPermissions(ledger.file(), QFile::ReadOwner | QFile::ReadOther);
    if (folderToo)
        QFile::setPermissions(ledger.folder(), QFile::ReadOwner | QFile::ExeOwner);

    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    QString message;
    try {
        // before[2][0], the first column of the third row, names the record to change; the entry
        // holds just one text.
        change(qry1, Change(kind), {QStringLiteral("mine")}, before[2][0].toLongLong());
    } catch (const StoreError &failure) {
        message = failure.message();
    }
    // Write permission on the folder comes back before any check that can return early, so the
    // folder is left writable whatever the outcome.
    QFile::setPermissions(ledger.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // All four rows expect the same read-only message.
    QVERIFY2(message.startsWith(QStringLiteral("账本文件 qian.mdb 是只读的，无法保存更改，这次操作没有执行")), qPrintable(message));
    QCOMPARE(ledger.query(QStringLiteral("SELECT * FROM qian")), before);
    // Reading still works: the ledger lists as before.
    QCOMPARE(listItems(qry1).size(), before.size());
}

QTEST_GUILESS_MAIN(RefusedTest)
#include "tst_refused.moc"
