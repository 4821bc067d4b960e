/*
 * Tests the program's ledger backups: the rotation rule that decides which dated copies survive,
 * the copy made before each day's first change, the manual backup, restoring from the backup
 * window, refusing damaged or foreign files, and a ledger held on a server. The helpers at the top
 * inspect files through raw SQLite (wholeLedger, digest), so results do not depend on the
 * program's own reading. FakeClock drives BackupKeeper's clock so each test chooses its day. Two
 * tests start the backup child, kill it with SIGKILL at random moments, and check that every
 * reported record and every listed copy is whole. Tests set process-wide hooks (clock, notifier,
 * free space, file chooser, URL opener) and reset them afterwards, since later tests in the same
 * process share them.
 */
#include "store/BillFixtures.h"
#include "support/StoreActions.h"
#include "support/Privileges.h"
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/SaveFile.h"
#include "ui/common/Shell.h"
#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/LedgerCopy.h"
#include "store/backup/LedgerRestore.h"
#include "store/bills/BillStatements.h"
#include "store/api/StoreError.h"
#include "store/grid/ListQuery.h"
#include "store/document/LedgerDocument.h"
#include "store/sqlite/StoreConnection.h"
#include "ui/backup/BackupWindow.h"
#include "ui_BackupWindow.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <csignal>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

Q_DECLARE_METATYPE(LedgerChange)

namespace {

QByteArray digest(const QString &file)
{
    // Hashes the whole file, or yields the literal "missing" when it cannot be read. Comparing
    // digests before and after an action therefore catches any byte change, and a removed file
    // differs from one that is present.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256);
}

// A raw look at a file: empty when it is a whole ledger, else what is wrong.
// `records` receives how many records it holds.
QString wholeLedger(const QString &file, qint64 *records = nullptr, QList<qint64> *ids = nullptr)
{
    // Opened as a URI with mode=ro, so the check can neither create nor write the file it
    // inspects; SQLITE_OPEN_URI is needed for the "file:" form to be parsed.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(("file:" + QFile::encodeName(file) + "?mode=ro").constData(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 may return a handle even when it fails, so it is closed before returning
        // the problem.
        sqlite3_close(db);
        return QStringLiteral("cannot open %1").arg(file);
    }
    QString problem;
    sqlite3_stmt *statement = nullptr;
    // A sound file makes integrity_check return a first row reading "ok". Failing to prepare or
    // step, or any other text, counts as damage.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK
        || sqlite3_step(statement) != SQLITE_ROW
        || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)), "ok") != 0)
        problem = QStringLiteral("%1: integrity: %2").arg(file, QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_finalize(statement);
    // Records are counted only on a file that passed the check; a file without a qian table fails
    // this prepare and is reported with SQLite's message.
    if (problem.isEmpty()) {
        if (sqlite3_prepare_v2(db, "SELECT 编号 FROM qian ORDER BY 编号", -1, &statement, nullptr) != SQLITE_OK) {
            problem = QStringLiteral("%1: %2").arg(file, QString::fromUtf8(sqlite3_errmsg(db)));
        } else {
            qint64 count = 0;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ++count;
                if (ids)
                    ids->append(sqlite3_column_int64(statement, 0));
            }
            // *records is written only when the select prepared; on a problem the caller's own
            // starting value is left as it was.
            if (records)
                *records = count;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return problem;
}

// Records whose long notes spread them over many pages, so a copy takes many steps.
void fill(TestLedger &ledger, int records)
{
    // A recursive CTE generates 1..records in one statement. Each row gets a 300-character note
    // from printf('%.300c', 'x'), so rows spread over many pages. Prices cycle through (i % 500) +
    // 0.25, e.g. row 501 costs 1.25.
    ledger.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
                               "SELECT 'seed-' || i, '1', (i % 500) + 0.25, '2026-01-01', '食品费用', "
                               "printf('%.300c', 'x') FROM n").arg(records));
}

QDateTime at(const QString &text)
{
    // Only the "yyyy-MM-dd HH:mm" form used throughout the data is accepted; other text gives an
    // invalid QDateTime.
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The clock the tests set, reset at the end of the scope.
struct FakeClock {
    // What the installed clock returns; the lambda reads it through this on every call.
    QDateTime moment;
    explicit FakeClock(const QString &text) : moment(at(text))
    {
        // The lambda captures this, so the FakeClock must outlive every call of the clock; the
        // destructor uninstalls it first.
        BackupKeeper::setClock([this] { return moment; });
    }
    // Installing an empty function on destruction means no later test calls a clock pointing at a
    // destroyed FakeClock.
    ~FakeClock() { BackupKeeper::setClock({}); }
    void set(const QString &text)
    {
        moment = at(text);
        BackupKeeper::setClock([this] { return moment; });
    }
};

QString backupFolder()
{
    // Derived from the relative name qian.mdb, so it depends on the current folder, where the
    // test's ledger lives.
    return BackupKeeper::folderOf(QStringLiteral("qian.mdb"));
}

// Oldest first (the names sort by their moment).
QStringList backupNames()
{
    QStringList names;
    // Only files BackupKeeper recognises as backups are listed, so a stray notes.txt never
    // appears. Names embed their moment as yyyy-MM-dd-HHmmss, so sorting them by name sorts them
    // by time.
    for (const BackupKeeper::Backup &backup : BackupKeeper::backups(backupFolder()))
        names.append(QFileInfo(backup.path).fileName());
    names.sort();
    return names;
}

} // namespace

class BackupsTest : public QObject
{
    Q_OBJECT

private slots:
    void rotation_data();
    void rotation();
    void wrongClockNeverCostsAPromisedCopy_data();
    void wrongClockNeverCostsAPromisedCopy();
    void closingRightAfterAChangeKeepsTheDayCopy();
    void commandLineEndsWithItsDayCopyInPlace();
    void firstChangeOfEachDayIsPrecededByACopy();
    void dayCopyHoldsTheLedgerBeforeTheChange_data();
    void dayCopyHoldsTheLedgerBeforeTheChange();
    void futureNamedCopiesNeverCrowdOutTodays();
    void copyKeepsUpWithWritesOfBothConnections();
    void failedBackupIsSaidOnceAndTheChangeGoesOn_data();
    void failedBackupIsSaidOnceAndTheChangeGoesOn();
    void restoringYesterdaysCopyShowsItsRecords();
    void backupNowAsksWhereAndNeverOntoTheLedger();
    void refusedFileChangesNothing_data();
    void refusedFileChangesNothing();
    void sideTablesAreCheckedOnOpenAndRestore_data();
    void sideTablesAreCheckedOnOpenAndRestore();
    void killDuringBackupLosesNothing();
    void killDuringRestoreLosesNothing();
    // A family ledger on a server.
    void cleanup() { TestServer::dropFreshLedgers(); }
    void serverBackupNowAndRestoreReplaceTheWholeLedger();
    void refusedFileLeavesTheServerUntouched_data();
    void refusedFileLeavesTheServerUntouched();
};

namespace {

Record serverRecord(qint64 id, const QString &item, const char *amount)
{
    // Quantity, day and category are fixed. The amount is parsed from decimal text and
    // dereferenced unchecked, so callers pass only valid decimals.
    Record record;
    record.id = id;
    record.item = item;
    record.quantity = QStringLiteral("1");
    record.amount = *Amount::fromDecimal(QString::fromLatin1(amount));
    record.day = QDate(2026, 12, 1);
    record.category = QStringLiteral("食品费用");
    return record;
}

QList<Record> allRecords(LedgerStore &store)
{
    QList<Record> records;
    // No filter, id order, pages of 100. The callback appends each page and returns true to ask
    // for the next, so the result is every record by id.
    store.scan({}, Order::ById, 100, [&](const QList<Record> &page) { records += page; return true; });
    return records;
}

// Side-table name of the budget rows the server tests write and compare.
const QString Budget = QStringLiteral("ledgerine_budget");

} // namespace

void BackupsTest::rotation_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("today");
    QTest::addColumn<QStringList>("kept");

    // Thirteen daily copies, 12-01 to 12-13; together with 11-30 they make exactly fourteen, all
    // kept.
    QStringList daily;
    for (int day = 1; day <= 13; ++day)
        daily.append(QStringLiteral("2026-12-%1 08:00").arg(day, 2, 10, QLatin1Char('0')));
    QTest::newRow("fourteen or fewer are all kept") << (QStringList{"2026-11-30 08:00"} + daily) << "2026-12-13"
                                                    << (QStringList{"2026-11-30 08:00"} + daily);
    // Of seventeen copies, the latest fourteen are 11-30 and the thirteen December days. Of the
    // older three, only 11-27, November's first, stays; 11-28 and 11-29 go.
    QTest::newRow("beyond the latest fourteen only a month's first stays")
        << (QStringList{"2026-11-27 08:00", "2026-11-28 08:00", "2026-11-29 08:00", "2026-11-30 08:00"} + daily)
        << "2026-12-13" << (QStringList{"2026-11-27 08:00", "2026-11-30 08:00"} + daily);
    QStringList monthly;
    for (int back = 15; back >= 0; --back)
        monthly.append(at("2026-12-05 08:00").addMonths(-back).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    QStringList monthsApart;
    // Thirty copies one month apart, each on the 5th through 2026-12-05, each the first of its
    // month. The expected survivors drop the oldest five, which lie beyond twelve months from the
    // oldest of the latest fourteen.
    for (int back = 29; back >= 0; --back)
        monthsApart.append(at("2026-12-05 08:00").addMonths(-back).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    QTest::newRow("a month's first stays while one of the latest fourteen is within twelve months of it")
        << monthsApart << "2026-12-13" << monthsApart.mid(5);
    // The sixteen monthly copies plus 12-06 to 12-19. The fourteen daily ones are the latest
    // fourteen, and of the monthly ones only 2026-01-05 to 2026-12-05 remain within reach.
    QStringList many = monthly;
    for (int day = 6; day <= 19; ++day)
        many.append(QStringLiteral("2026-12-%1 08:00").arg(day, 2, 10, QLatin1Char('0')));
    QStringList manyKept;
    for (int back = 11; back >= 0; --back)
        manyKept.append(at("2026-12-05 08:00").addMonths(-back).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // The fourteen daily copies are the last fourteen entries of many.
    manyKept.append(many.mid(many.size() - 14));
    QTest::newRow("months' firsts and the latest fourteen together") << many << "2026-12-19" << manyKept;
    // All three copies fit within the latest fourteen, so this row checks that survivors come back
    // sorted by moment, not in the order given.
    QTest::newRow("the earliest of a month is its first, whatever the order found")
        << QStringList{"2026-10-09 08:00", "2026-10-02 09:30", "2026-10-02 09:00"} << "2026-10-20"
        << QStringList{"2026-10-02 09:00", "2026-10-02 09:30", "2026-10-09 08:00"};
    QTest::newRow("nothing to keep") << QStringList{} << "2026-12-13" << QStringList{};
}

void BackupsTest::rotation()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, today);
    QFETCH(QStringList, kept);
    QList<QDateTime> moments;
    for (const QString &text : existing)
        moments.append(at(text));
    QStringList survivors;
    // survivors takes the moments in any order together with today's date, and returns the kept
    // moments.
    for (const QDateTime &when : BackupKeeper::survivors(moments, QDate::fromString(today, Qt::ISODate)))
        survivors.append(when.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // kept is sorted and deduplicated, so survivors must come back in ascending order without
    // repeats.
    std::sort(kept.begin(), kept.end());
    kept.removeDuplicates();
    QCOMPARE(survivors, kept);

    // The same rule on files: only backups are touched, and names never grow.
    TestLedger ledger;
    QDir().mkpath(backupFolder());
    // The files are empty: the rule is expected to go by their names alone.
    for (const QDateTime &when : moments)
        QVERIFY(QFile(QDir(backupFolder()).filePath(BackupKeeper::nameFor(when))).open(QIODevice::WriteOnly));
    // A file that is not a backup must survive removeExpired.
    QFile(QDir(backupFolder()).filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
    BackupKeeper::removeExpired(backupFolder(), QDate::fromString(today, Qt::ISODate));
    QStringList expectedNames;
    for (const QString &text : kept)
        expectedNames.append(BackupKeeper::nameFor(at(text)));
    // Both lists are in moment order: backupNames sorts by name, and expectedNames follows the
    // sorted kept.
    QCOMPARE(backupNames(), expectedNames);
    QVERIFY(QFile::exists(QDir(backupFolder()).filePath(QStringLiteral("notes.txt"))));
}

// Eleven monthly copies and twelve daily ones, then changes under a wrong
// clock, then the clock right again: every copy the rule keeps on the right
// day is still there, whatever the wrong clock said meanwhile.
void BackupsTest::wrongClockNeverCostsAPromisedCopy_data()
{
    // Each row is a sequence of wrong clock readings, with a change made at each.
    QTest::addColumn<QStringList>("wrongClock");
    QTest::newRow("years ahead once") << QStringList{"2031-06-01 09:00"};
    QTest::newRow("years ahead for a week") << QStringList{"2031-06-01 09:00", "2031-06-02 09:00", "2031-06-03 09:00",
                                                            "2031-06-04 09:00", "2031-06-05 09:00", "2031-06-06 09:00",
                                                            "2031-06-07 09:00"};
    QTest::newRow("a few days ahead, into the next year") << QStringList{"2027-01-02 09:00"};
    QTest::newRow("months ahead") << QStringList{"2027-05-01 09:00"};
    QTest::newRow("years behind") << QStringList{"2020-01-01 09:00"};
    QTest::newRow("months behind") << QStringList{"2026-06-15 09:00"};
    QTest::newRow("ahead, behind, further ahead")
        << QStringList{"2031-06-01 09:00", "2020-01-01 09:00", "2035-01-01 09:00"};
}

void BackupsTest::wrongClockNeverCostsAPromisedCopy()
{
    QFETCH(QStringList, wrongClock);
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2026-11-10", "食品费用", "蔬菜");
    QDir().mkpath(backupFolder());
    QList<QDateTime> truthful;
    // Eleven copies on the 3rd of January to November 2026 and twelve daily ones from 11-20 to
    // 12-01. Each is a byte copy of the one-record ledger, so each is a valid backup.
    for (int month = 1; month <= 11; ++month)
        truthful.append(QDateTime(QDate(2026, month, 3), QTime(8, 0)));
    for (int day = 0; day < 12; ++day)
        truthful.append(QDateTime(QDate(2026, 11, 20).addDays(day), QTime(8, 0)));
    for (const QDateTime &when : truthful)
        QVERIFY(QFile::copy(ledger.file(), QDir(backupFolder()).filePath(BackupKeeper::nameFor(when))));

    // Starts at the first wrong reading; changeAt moves the clock before every change.
    FakeClock clock(wrongClock.first());
    StoreConnection con1;
    qint64 key = 0;
    auto changeAt = [&](const QString &moment) {
        clock.set(moment);
        // Each change writes a new quantity, so every call really changes the ledger. QTRY_VERIFY
        // spins the event loop until any copy it started has finished.
        con1.change(QStringLiteral("update qian set 消费数量=:quantity"), {{QStringLiteral("quantity"), ++key}});
        QTRY_VERIFY(!BackupKeeper::isRunning(con1));
    };
    for (const QString &moment : wrongClock)
        changeAt(moment);
    // Right again, for two days.
    for (const QString &moment : {QStringLiteral("2026-12-14 09:00"), QStringLiteral("2026-12-15 09:00")}) {
        changeAt(moment);
        truthful.append(at(moment));
    }

    // What a clock never wrong would keep today: every one of them is there.
    QStringList names = backupNames();
    // Reapplies the rule to the truthful history as of 12-15; every copy it keeps must be in the
    // folder.
    for (const QDateTime &when : BackupKeeper::survivors(truthful, QDate(2026, 12, 15)))
        QVERIFY2(names.contains(BackupKeeper::nameFor(when)), qPrintable(BackupKeeper::nameFor(when)));
    // The eleven month copies are required by name as well, whatever the rule's output.
    for (int month = 1; month <= 11; ++month)
        QVERIFY(names.contains(BackupKeeper::nameFor(QDateTime(QDate(2026, month, 3), QTime(8, 0)))));
    // Copies named for days still to come stay, and the folder does not keep everything.
    for (const QString &moment : wrongClock) {
        // Copies named for dates after 12-15 come from a clock running ahead, and must not be
        // deleted.
        if (at(moment).date() > QDate(2026, 12, 15))
            QVERIFY(names.contains(BackupKeeper::nameFor(at(moment))));
    }
    // Caps the folder at twenty-six plus one per wrong reading; on failure the message lists every
    // name.
    QVERIFY2(names.size() <= 26 + wrongClock.size(), qPrintable(names.join(u' ')));
}

// A program that ends right after its change, before its event loop turns
// again, still leaves the day's copy: closing the connection names it.
void BackupsTest::closingRightAfterAChangeKeepsTheDayCopy()
{
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2026-11-10", "食品费用", "蔬菜");
    FakeClock clock("2026-12-13 08:00");
    {
        StoreConnection con1;
        // change returns the number of rows affected. The connection is destroyed before the event
        // loop turns again, so the copy must be completed and named by then.
        QCOMPARE(con1.change(QStringLiteral("delete from qian")), 1);
    }
    const QList<BackupKeeper::Backup> made = BackupKeeper::backups(backupFolder());
    QCOMPARE(made.size(), 1);
    qint64 held = 0;
    QCOMPARE(wholeLedger(made[0].path, &held), QString());
    // The copy holds the one record the delete removed: it is the ledger as it stood before the
    // change.
    QCOMPARE(held, qint64(1));
    // A .part file is an unfinished copy; none may be left.
    QCOMPARE(QDir(backupFolder()).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());
}

// The command line syncs and names its day's copy before it ends: each of
// several fresh ledgers keeps one, whole, holding the ledger before the import.
void BackupsTest::commandLineEndsWithItsDayCopyInPlace()
{
    // In memory where the system has such a folder: syncs cost nothing there, so the
    // program ends as soon as it can, before any worker of its own has had its turn.
    const bool tempSet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray previousTemp = qgetenv("TMPDIR");
    // The scope guard restores TMPDIR, or unsets it, on every way out of the test, including a
    // failed check.
    const auto restoreTemp = qScopeGuard([&] { tempSet ? qputenv("TMPDIR", previousTemp) : qunsetenv("TMPDIR"); });
    // qputenv changes this process's environment, which the import tool started below inherits.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    // Eight fresh ledgers raise the chance of catching a tool that ends before its copy is named.
    for (int run = 0; run < 8; ++run) {
        TestLedger ledger;
        ledger.add("白菜", "2斤", 3.5, "2026-11-10", "食品费用", "蔬菜");
        QFile bill(QStringLiteral("alipay.csv"));
        QVERIFY(bill.open(QIODevice::WriteOnly));
        // One GB18030-encoded Alipay expense row whose last field carries the run number.
        bill.write(BillFixtures::gb18030(BillFixtures::alipayApp2023(
            BillFixtures::alipayRow("2023-02-12 21:32:14", "餐饮美食", "美团", "外卖订单", "支出", "49.74", "交易成功",
                                    QStringLiteral("A%1").arg(run)))));
        bill.close();

        QProcess tool;
        tool.start(QStringLiteral(IMPORT_TOOL), {QStringLiteral("alipay.csv")});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), QString());
        // Two records: the seeded one plus the imported one. The copy must hold one, the ledger
        // before the import.
        QCOMPARE(ledger.count(), 2);

        const QList<BackupKeeper::Backup> made = BackupKeeper::backups(backupFolder());
        QCOMPARE(made.size(), 1);
        QCOMPARE(made[0].kind, BackupKeeper::Kind::BeforeFirstChange);
        qint64 held = 0;
        QCOMPARE(wholeLedger(made[0].path, &held), QString());
        QCOMPARE(held, qint64(1));
        QCOMPARE(QDir(backupFolder()).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());
    }

    // A copy that cannot be made is said on the standard error, and the import goes on.
    TestLedger ledger;
    // A plain file where the backup folder should be stops the folder being made; the tool must
    // report this on stderr, still exit 0, and import.
    QFile blocking(backupFolder());
    QVERIFY(blocking.open(QIODevice::WriteOnly));   // a file where the folder would be
    blocking.close();
    QFile bill(QStringLiteral("alipay.csv"));
    QVERIFY(bill.open(QIODevice::WriteOnly));
    bill.write(BillFixtures::gb18030(BillFixtures::alipayApp2023(
        BillFixtures::alipayRow("2023-02-12 21:32:14", "餐饮美食", "美团", "外卖订单", "支出", "49.74", "交易成功", "B1"))));
    bill.close();
    QProcess tool;
    tool.start(QStringLiteral(IMPORT_TOOL), {QStringLiteral("alipay.csv")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    const QString said = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(said.startsWith(QStringLiteral("ledgerine-import: 今天的自动备份没有做成")), qPrintable(said));
    // Nothing was seeded in this ledger, so its one record is the import's.
    QCOMPARE(ledger.count(), 1);
}

void BackupsTest::firstChangeOfEachDayIsPrecededByACopy()
{
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2026-12-10", "食品费用", "蔬菜");
    // 21:05 on the 12th; the expected name qian-2026-12-12-210500.mdb carries that moment.
    FakeClock clock("2026-12-12 21:05");
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);

    insertEntry(qry1, {QStringLiteral("第一天第一笔")});
    // Waiting until no copy runs lets the first copy finish before the second insert.
    QTRY_VERIFY(!BackupKeeper::isRunning(con1));
    insertEntry(qry1, {QStringLiteral("第一天第二笔")});
    QTRY_VERIFY(!BackupKeeper::isRunning(con1));
    // The second insert on the same day made no second copy.
    QCOMPARE(backupNames(), QStringList{"qian-2026-12-12-210500.mdb"});

    // Past midnight by the clock, the delete is the 13th's first change, so a copy named 021500
    // precedes it.
    clock.set("2026-12-13 02:15");
    deleteEntry(qry1, 1);
    QTRY_VERIFY(!BackupKeeper::isRunning(con1));
    QCOMPARE(backupNames(), (QStringList{"qian-2026-12-12-210500.mdb", "qian-2026-12-13-021500.mdb"}));

    // Each copy is the ledger as it stood before that day's first change.
    QList<qint64> ids;
    // The 12th's copy holds only record 1, taken before either insert. The 13th's holds 1, 2 and
    // 3, taken before the delete. The live ledger keeps 2 and 3.
    QCOMPARE(wholeLedger(QDir(backupFolder()).filePath("qian-2026-12-12-210500.mdb"), nullptr, &ids), QString());
    QCOMPARE(ids, QList<qint64>{1});
    ids.clear();
    QCOMPARE(wholeLedger(QDir(backupFolder()).filePath("qian-2026-12-13-021500.mdb"), nullptr, &ids), QString());
    QCOMPARE(ids, (QList<qint64>{1, 2, 3}));
    QCOMPARE(ledger.ids(), (QList<qint64>{2, 3}));
    // Exactly the two copies and nothing else.
    QCOMPARE(QDir(backupFolder()).entryList(QDir::Files).size(), 2);   // no piece left behind
}

// The change waits for the copy: whatever the ledger's size, the day's copy
// is the ledger before the change, never with part of it.
void BackupsTest::dayCopyHoldsTheLedgerBeforeTheChange_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("1,000 records") << 1000;
    // 200,000 rows make the copy long, so a change that did not wait for it would run while it
    // copies.
    QTest::newRow("200,000 records") << 200000;
}

void BackupsTest::dayCopyHoldsTheLedgerBeforeTheChange()
{
    QFETCH(int, records);
    TestLedger ledger;
    fill(ledger, records);
    FakeClock clock("2026-12-13 08:00");
    StoreConnection con1;
    // Deletes every id above half; for 1000 records that is 501 to 1000, 500 rows, which is
    // records - records / 2.
    QCOMPARE(con1.change(QStringLiteral("delete from qian where 编号 > :half"), {{QStringLiteral("half"), records / 2}}),
             records - records / 2);
    // Thirty seconds is allowed for the large ledger's copy.
    QTRY_VERIFY_WITH_TIMEOUT(!BackupKeeper::isRunning(con1), 30000);
    const QList<BackupKeeper::Backup> made = BackupKeeper::backups(backupFolder());
    QCOMPARE(made.size(), 1);
    QCOMPARE(made[0].kind, BackupKeeper::Kind::BeforeFirstChange);
    qint64 held = 0;
    QCOMPARE(wholeLedger(made[0].path, &held), QString());
    // The copy holds every record, so the delete waited for the copy to finish.
    QCOMPARE(held, qint64(records));
    QCOMPARE(ledger.count(), records / 2);
}

// A clock once set to 2099 left fourteen copies named for then: today's copy
// is still made and kept, and the list puts those copies last, marked.
void BackupsTest::futureNamedCopiesNeverCrowdOutTodays()
{
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2026-12-10", "食品费用", "蔬菜");
    QDir().mkpath(backupFolder());
    QStringList future;
    // KeepLatest copies, one per January 2099 day, each a byte copy of the ledger.
    for (int day = 1; day <= BackupKeeper::KeepLatest; ++day) {
        future.append(BackupKeeper::nameFor(at(QStringLiteral("2099-01-%1 08:00").arg(day, 2, 10, QLatin1Char('0')))));
        QVERIFY(QFile::copy(ledger.file(), QDir(backupFolder()).filePath(future.last())));
    }
    FakeClock clock("2026-12-13 09:00");
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    insertEntry(qry1, {QStringLiteral("今天第一笔")});
    QTRY_VERIFY(!BackupKeeper::isRunning(con1));
    insertEntry(qry1, {QStringLiteral("今天第二笔")});   // today's copy is there: no second one

    const QList<BackupKeeper::Backup> listed = BackupKeeper::backups(backupFolder());
    // KeepLatest + 1: today's copy is kept although all the future-named ones are newer by name.
    // It is listed first and not flagged; the rest follow, flagged.
    QCOMPARE(listed.size(), BackupKeeper::KeepLatest + 1);
    QCOMPARE(QFileInfo(listed[0].path).fileName(), QStringLiteral("qian-2026-12-13-090000.mdb"));
    QVERIFY(!listed[0].future);
    for (int row = 1; row < listed.size(); ++row)
        QVERIFY(listed[row].future);

    BoxRecorder boxes;
    ProgramWindows windows;
    // refresh fills the table. Column 0 is the moment and column 4 is the kind; the last row is a
    // future-named copy marked 未来日期.
    Form1->windows().backup().refresh();
    QTableWidget *table = Form1->windows().backup().ui->tblBackups;
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("2026-12-13 09:00"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("当天第一次修改前"));
    // Polled, since this column is filled in only after refresh has returned.
    QTRY_COMPARE(table->item(0, 3)->text(), QStringLiteral("2026-12-10"));   // the last day it holds records for
    QVERIFY(table->item(table->rowCount() - 1, 0)->text().contains(QStringLiteral("未来日期")));
}

// A copy stepped a few pages at a time while the program and another program
// both write is still one whole ledger: the program's changes are carried
// into it, another connection's make it start over.
void BackupsTest::copyKeepsUpWithWritesOfBothConnections()
{
    TestLedger ledger;
    fill(ledger, 2000);
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    const QString target = QDir(ledger.folder()).filePath(QStringLiteral("copy.mdb"));
    // The copy is written under a .part name. step(8) advances it and returns true once it has
    // finished, so the loop body writes between steps.
    LedgerCopy copy(con1, target + QStringLiteral(".part"));
    int steps = 0;
    while (!copy.step(8)) {
        ++steps;
        // Every 7th step inserts through the program's query. Every 23rd, below 400, adds through
        // TestLedger, outside con1. Every 11th updates record 5 + steps. Step 77, for example,
        // both inserts and updates record 82.
        if (steps % 7 == 0)
            insertEntry(qry1, {QStringLiteral("program-%1").arg(steps)});
        // Limited to steps under 400: such writes make the copy start over, and the limit lets it
        // finish.
        if (steps % 23 == 0 && steps < 400)
            ledger.add(QStringLiteral("other-%1").arg(steps), "1", 1.5, "2026-01-02", "食品费用", QString());
        if (steps % 11 == 0)
            updateEntry(qry1, 5 + steps, {QStringLiteral("changed-%1").arg(steps)});
        // Guards against a copy that keeps restarting forever.
        QVERIFY2(steps < 100000, "the copy never ended");
    }
    // More than 30 steps shows writes really landed between steps of the copy.
    QVERIFY(steps > 30);
    // Synced before it is published under target; wholeLedger then reads target directly.
    copy.sync();
    copy.publish(target);
    qint64 records = 0;
    QList<qint64> copied;
    QCOMPARE(wholeLedger(target, &records, &copied), QString());
    // The same ids as the live ledger, and the same items in id order: every write made during the
    // copy reached it.
    QCOMPARE(copied, ledger.ids());
    // Joins every item with '|' in id order into one string, so two files compare with a single
    // byte comparison.
    auto itemsOf = [](const QString &file) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT group_concat(消费类型, '|') FROM (SELECT 消费类型 FROM qian ORDER BY 编号)", -1,
                           &statement, nullptr);
        sqlite3_step(statement);
        const QByteArray items(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return items;
    };
    QCOMPARE(itemsOf(target), itemsOf(ledger.file()));
}

void BackupsTest::failedBackupIsSaidOnceAndTheChangeGoesOn_data()
{
    // trouble picks how the backup is blocked; saying is text the single notification must
    // contain.
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("saying");
    QTest::newRow("no backup folder can be made") << "folder" << "自动备份没有做成";
    // The copy would take the space the change needs: skipped, not the change.
    QTest::newRow("the disk would be left too full") << "full" << "今天没有做自动备份";
    QTest::newRow("a small disk of its own, too small for a copy") << "tmpfs" << "今天没有做自动备份";
}

void BackupsTest::failedBackupIsSaidOnceAndTheChangeGoesOn()
{
    QFETCH(QString, trouble);
    QFETCH(QString, saying);
    // A real small disk where it can be mounted here (root); else the row is skipped.
    std::optional<SmallTempDisk> disk;
    if (trouble == "tmpfs") {
        disk.emplace();
        if (!disk->mounted())
            QSKIP("a small tmpfs cannot be mounted here; the free-space figure is tested through its seam");
    }
    TestLedger ledger;
    if (trouble == "tmpfs")
        fill(ledger, 2000);   // about 1 MB on a 2 MB disk
    if (trouble == "folder")   // a file where the folder should be: the folder cannot be made (the tests may run as root)
        QVERIFY(QFile(backupFolder()).open(QIODevice::WriteOnly));
    if (trouble == "full")
        BackupKeeper::setFreeSpace([](const QString &) { return BackupKeeper::SpaceMargin; });
    // Restores the real free-space figure on every way out of the test.
    auto realSpace = qScopeGuard([] { BackupKeeper::setFreeSpace({}); });
    const int before = ledger.count();
    QStringList said;
    // Messages are collected instead of being shown.
    BackupKeeper::setNotifier([&said](const QString &text) { said.append(text); });
    FakeClock clock("2026-12-13 09:00");
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    insertEntry(qry1, {QStringLiteral("一")});
    // Two changes on the same day, yet the notification must come only once.
    insertEntry(qry1, {QStringLiteral("二")});
    QTRY_VERIFY(!BackupKeeper::isRunning(con1));
    // Reset as soon as the changes are done, because the lambda refers to the local said.
    BackupKeeper::setNotifier({});
    // Both changes were saved although the backup failed.
    QCOMPARE(ledger.count(), before + 2);
    QCOMPARE(said.size(), 1);
    // Whether the change was saved is the window's to add, once it knows (tst_messages).
    QVERIFY2(said[0].contains(saying) && !said[0].contains(QStringLiteral("更改照常保存")), qPrintable(said[0]));
    // No copy is listed, whether it was skipped or failed.
    QCOMPARE(BackupKeeper::backups(backupFolder()).size(), 0);
    if (QFileInfo(backupFolder()).isDir())
        QCOMPARE(QDir(backupFolder()).entryList(QDir::Files), QStringList());   // no piece left either
}

// Under a faked clock: changes on two days, then yesterday's copy brought
// back from the window, as a user would.
void BackupsTest::restoringYesterdaysCopyShowsItsRecords()
{
    TestLedger ledger;
    ledger.add("旧账", "1", 10, "2026-12-01", "食品费用", "蔬菜");
    FakeClock clock("2026-12-12 20:00");
    BoxRecorder boxes;
    ProgramWindows windows;
    // Fills Form2's first three boxes and clicks btn1, as a user adding a record through the
    // dialog would.
    auto addThroughDialog = [](const QString &item) {
        Form2->ui->edt1->setText(item);
        Form2->ui->edt2->setText("1");
        Form2->ui->edt3->setText("12.5");
        Form2->ui->btn1->click();
    };
    addThroughDialog(QStringLiteral("昨天的记录"));
    QTRY_VERIFY(!BackupKeeper::isRunning(Form1->ledger.connection()));
    clock.set("2026-12-13 08:30");
    addThroughDialog(QStringLiteral("今天的记录"));
    QTRY_VERIFY(!BackupKeeper::isRunning(Form1->ledger.connection()));
    // The seeded record plus one from each day.
    QCOMPARE(ledger.count(), 3);

    Form1->ui->actRestoreBackup->trigger();
    QVERIFY(Form1->windows().backup().isVisible());
    QVERIFY(Form1->windows().backup().ui->lblWhere->text().contains(QDir::toNativeSeparators(backupFolder())));
    QTableWidget *table = Form1->windows().backup().ui->tblBackups;
    // Two copies, newest first: the 13th's, holding two records, then the 12th's, holding one.
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("2026-12-13 08:30"));
    // What each copy holds is read after the window shows.
    QTRY_COMPARE(table->item(0, 1)->text(), QStringLiteral("2"));
    // ¥22.50 is 10 + 12.5, the amounts of the two records in the 13th's copy.
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("¥22.50"));
    // Hashed before the restore, to show the restore leaves the copy's bytes alone.
    const QByteArray copyBytes = digest(QDir(backupFolder()).filePath("qian-2026-12-13-083000.mdb"));

    // At 09:00 the replaced ledger is saved as qian-2026-12-13-090000-restore.mdb.
    clock.set("2026-12-13 09:00");
    table->selectRow(0);
    Form1->windows().backup().ui->btnRestore->click();

    // The question names the copy's date and where the current ledger goes.
    QVERIFY2(boxes.boxes.size() == 2, qPrintable(boxes.texts().join('\n')));
    QCOMPARE(boxes.boxes[0].box, int(Box::Confirmation));
    QVERIFY(boxes.boxes[0].text.contains(QStringLiteral("2026-12-13 08:30")));
    QVERIFY(boxes.boxes[1].text.contains(QStringLiteral("2026-12-13 08:30")));
    QVERIFY(boxes.boxes[1].text.contains(QStringLiteral("qian-2026-12-13-090000-restore.mdb")));
    QStringList items;
    // Column 1 holds the items. The list now shows the 08:30 copy, 旧账 and 昨天的记录, without today's
    // record.
    for (int row = 0; row < Form1->qry1.rowCount(); ++row)
        items.append(Form1->qry1.model()->index(row, 1).data().toString());
    QCOMPARE(items, (QStringList{"旧账", "昨天的记录"}));
    qint64 records = 0;
    QCOMPARE(wholeLedger(ledger.file(), &records), QString());
    QCOMPARE(records, 2);
    // The copy itself is untouched; the replaced ledger is kept beside it.
    QCOMPARE(digest(QDir(backupFolder()).filePath("qian-2026-12-13-083000.mdb")), copyBytes);
    qint64 keptRecords = 0;
    QCOMPARE(wholeLedger(QDir(backupFolder()).filePath("qian-2026-12-13-090000-restore.mdb"), &keptRecords), QString());
    // Three records: the ledger as it was just before the restore.
    QCOMPARE(keptRecords, 3);
    // The list now has a third row, the saved ledger, first and marked 恢复前保存.
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("恢复前保存"));
    // The kept ledger is a copy of its own, never the live file under another name.
    QFileInfo keptFile(QDir(backupFolder()).filePath("qian-2026-12-13-090000-restore.mdb"));
    struct stat live {};
    struct stat keptStatus {};
    QVERIFY(::stat(QFile::encodeName(ledger.file()).constData(), &live) == 0);
    QVERIFY(::stat(QFile::encodeName(keptFile.filePath()).constData(), &keptStatus) == 0);
    // A link count of 1 on both files means neither is a hard link of the other; a linked pair
    // would both show 2.
    QCOMPARE(int(live.st_nlink), 1);
    QCOMPARE(int(keptStatus.st_nlink), 1);
    // A successful restore leaves no .restoring file behind.
    QVERIFY(!QFile::exists(ledger.file() + ".restoring"));
    // The program goes on writing to the restored ledger.
    addThroughDialog(QStringLiteral("恢复后的记录"));
    QCOMPARE(wholeLedger(ledger.file(), &records), QString());
    // Three again: the restored two plus the record added afterwards.
    QCOMPARE(records, 3);

    // "打开备份文件夹" opens that folder.
    QList<QUrl> opened;
    // Captures the URL instead of opening it, and is reset right after the action.
    setUrlOpener([&opened](const QUrl &url) { opened.append(url); });
    Form1->ui->actOpenBackupFolder->trigger();
    setUrlOpener({});
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(backupFolder())});
}

void BackupsTest::backupNowAsksWhereAndNeverOntoTheLedger()
{
    TestLedger ledger;
    ledger.add("白菜", "1", 3.5, "2026-12-01", "食品费用", "");
    FakeClock clock("2026-12-13 09:30");
    BoxRecorder boxes;
    ProgramWindows windows;
    QStringList offered;
    QString typed;
    // Records every offered path, and answers with typed only for the 备份账本 question; any other
    // question gets an empty path.
    setSaveFileChooser([&](const SaveFileQuestion &question, const QString &path) {
        offered.append(path);
        return SaveFileAnswer{question.title == QStringLiteral("备份账本") ? typed : QString(), false};
    });
    const auto restoreDialog = qScopeGuard([] { setSaveFileChooser({}); });

    // Offered in the backup folder under the name the list shows as 立即备份;
    // typed elsewhere without its suffix, the copy gets it.
    typed = QDir(ledger.folder()).filePath(QStringLiteral("我的备份"));
    Form1->ui->actBackupNow->trigger();
    // The offered path is in the backup folder, named for 09:30 with -now.
    QCOMPARE(offered, QStringList{QDir(backupFolder()).filePath(QStringLiteral("qian-2026-12-13-093000-now.mdb"))});
    qint64 records = 0;
    QCOMPARE(wholeLedger(typed + QStringLiteral(".mdb"), &records), QString());
    QCOMPARE(records, 1);
    QCOMPARE(boxes.texts(), QStringList{"账本已备份到 " + QDir::toNativeSeparators(typed + QStringLiteral(".mdb")) + "。"});

    // "qian" with its suffix is the ledger itself: asked about replacing it, then refused, the ledger untouched.
    boxes.boxes.clear();
    // "qian" in the current folder becomes the live ledger's own path once .mdb is added.
    typed = QDir::current().filePath(QStringLiteral("qian"));
    const QByteArray before = digest(ledger.file());
    Form1->ui->actBackupNow->trigger();
    QVERIFY2(boxes.boxes.size() == 2, qPrintable(boxes.texts().join('\n')));
    QCOMPARE(boxes.boxes[0].box, int(Box::Confirmation));
    QCOMPARE(boxes.boxes[1].text, QStringLiteral("不能把账本备份到它自己上面，请换一个文件名。"));
    // Unchanged bytes: the refusal came before anything was written.
    QCOMPARE(digest(ledger.file()), before);
}

void BackupsTest::refusedFileChangesNothing_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");   // what the refusal says
    // An empty reason is contained in any text, so only the file path is checked for these rows.
    QTest::newRow("a copy cut short") << "truncate" << "";
    QTest::newRow("a page overwritten") << "overwrite" << "";
    QTest::newRow("an empty file") << "empty" << "";
    QTest::newRow("a text file") << "text" << "不是账本文件";
    QTest::newRow("an SQLite file without qian") << "foreign" << "没有消费记录表 qian";
    QTest::newRow("qian lacking a field") << "field" << "不是本程序建立的样子";
    // Whole files the program could open, but whose later changes would fail or vanish.
    QTest::newRow("qian a view") << "view" << "视图“qian”";
    QTest::newRow("a trigger that deletes every added record") << "trigger" << "触发器“forget”";
    QTest::newRow("qian without the ledger's checks, holding 十二元 and 昨天") << "loose" << "检查规则";
    QTest::newRow("a unique index that refuses a second 白菜") << "unique" << "索引“one_of_each”";
    // Still open in another program in write-ahead-log mode: its log beside it holds records.
    QTest::newRow("a ledger with its write-ahead log beside it") << "wal" << "预写日志";
    QTest::newRow("the ledger itself") << "self" << "就是正在使用的账本";
    QTest::newRow("no such file") << "missing" << "找不到";
}

void BackupsTest::refusedFileChangesNothing()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    TestLedger ledger;
    fill(ledger, 300);
    QTemporaryDir elsewhere;
    QString file = elsewhere.filePath(QStringLiteral("chosen.mdb"));
    QVERIFY(QFile::copy(ledger.file(), file));
    QFile bytes(file);
    if (damage == "truncate") {
        // Cut to half its size, as if the copy stopped partway.
        QVERIFY(bytes.resize(bytes.size() / 2));
    } else if (damage == "overwrite") {
        // Writes one 4096-byte block of a single repeated byte at offset 3 × 4096.
        QVERIFY(bytes.open(QIODevice::ReadWrite) && bytes.seek(4096 * 3));
        bytes.write(QByteArray(4096, '\x5a'));
        bytes.close();
    } else if (damage == "empty") {
        QVERIFY(bytes.resize(0));
    } else if (damage == "text") {
        QVERIFY(bytes.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bytes.write("编号,消费类型\n1,白菜\n");
        bytes.close();
    } else if (damage == "foreign" || damage == "field") {
        // Recreated from nothing as an SQLite file holding a single table: an unrelated table, or
        // qian with just two fields.
        QFile::remove(file);
        sqlite3 *db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        sqlite3_exec(db, damage == "foreign" ? "CREATE TABLE notes(x)" : "CREATE TABLE qian(编号 INTEGER PRIMARY KEY, 消费类型 TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else if (damage == "view" || damage == "trigger" || damage == "loose" || damage == "unique") {
        sqlite3 *db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        // view moves the rows under another name and puts a view in qian's place. trigger deletes
        // each row just after it is added. unique forbids a second row with the same item. loose
        // rebuilds qian without the ledger's checks and stores words in the price and date fields.
        const char *sql = damage == "view"
            ? "ALTER TABLE qian RENAME TO qian_rows; CREATE VIEW qian AS SELECT * FROM qian_rows"
            : damage == "trigger" ? "CREATE TRIGGER forget AFTER INSERT ON qian BEGIN DELETE FROM qian WHERE 编号 = new.编号; END"
            : damage == "unique"  ? "CREATE UNIQUE INDEX one_of_each ON qian(消费类型)"
                                  : "DROP TABLE qian; CREATE TABLE qian (编号 INTEGER PRIMARY KEY AUTOINCREMENT, 消费类型 TEXT, "
                                    "消费数量 TEXT, 消费价格 REAL, 消费时间 TEXT, 消费类别 TEXT, 消费备注 TEXT); "
                                    "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
                                    "VALUES ('午饭','1','十二元','昨天','食品费用','')";
        QVERIFY(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
        sqlite3_close(db);
    } else if (damage == "self") {
        // The chosen file is the live ledger itself.
        file = ledger.file();
    } else if (damage == "missing") {
        QFile::remove(file);
    }
    // For the wal row, a connection stays open so its log stays beside the file unfolded; the
    // guard closes it when the test ends.
    sqlite3 *stillOpen = nullptr;   // the other program, its log not yet folded into the file
    auto closeIt = qScopeGuard([&stillOpen] { sqlite3_close(stillOpen); });
    if (damage == "wal") {
        sqlite3_open(file.toUtf8().constData(), &stillOpen);
        QVERIFY(sqlite3_exec(stillOpen, "PRAGMA journal_mode=WAL; INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
                                        "VALUES ('日志里的','1',1.5,'2026-12-12','食品费用','')",
                             nullptr, nullptr, nullptr) == SQLITE_OK);
        // A non-empty -wal file shows the inserted row sits in the log, not yet in the main file.
        QVERIFY(QFileInfo(file + "-wal").size() > 0);
    }
    const QByteArray before = digest(file);
    const QByteArray ledgerBefore = digest(ledger.file());
    // Hidden files are listed too, so any journal or temporary file made beside the chosen file is
    // caught.
    const QStringList beside = QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden);

    BoxRecorder boxes;
    ProgramWindows windows;
    runAction([&file] { Form1->windows().backup().restoreFrom(file, at("2026-12-12 08:00")); });
    // One box only, an error report naming the absolute path and the reason; no confirmation was
    // asked first.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].box, int(Box::ErrorReport));
    QVERIFY2(boxes.boxes[0].text.contains(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()))
                 && boxes.boxes[0].text.contains(reason),
             qPrintable(boxes.boxes[0].text));
    QCOMPARE(digest(file), before);
    QCOMPARE(digest(ledger.file()), ledgerBefore);
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), beside);   // nothing made beside it
    // The grid still lists records, so the program's own ledger is still in use.
    QCOMPARE(Form1->qry1.rowCount() > 0, true);
    QVERIFY(!QFile::exists(ledger.file() + ".restoring"));
    // No copy was made, so the refusal came before the current ledger would be saved.
    QCOMPARE(BackupKeeper::backups(backupFolder()).size(), 0);
}

// Side tables a crafted or damaged file holds: what the program cannot use is
// refused, naming the table, both when the ledger is opened and when it is
// offered for a restore; ledgers of earlier releases and of today's shape are taken.
void BackupsTest::sideTablesAreCheckedOnOpenAndRestore_data()
{
    QTest::addColumn<QString>("craft");
    // Each listed string must appear in the refusal.
    QTest::addColumn<QStringList>("reason");   // empty: taken
    // A ledger of today's shape with a row in every side table, all of which must be accepted.
    QTest::newRow("today's shape with a budget, a carry-over, a template and an import")
        << "INSERT INTO ledgerine_budget VALUES ('食品费用', '', 15000000), ('食品费用', '2026-12', 99999999999999);"
           "INSERT INTO ledgerine_budget_carry(category, since, cap) VALUES ('食品费用', '1975-01', 0);"
           "INSERT INTO ledgerine_recurring(item, units, kind, every, day, first) VALUES ('房租', 25000000, 'monthly', 1, 31, '2026-10-01');"
           "INSERT INTO ledgerine_occurrence VALUES (1, '2026-10-31', 'recorded', 1);"
           "INSERT INTO bill_payments VALUES ('alipay', 'A1', '2026-11-10', 35000, 1, 1, 1)"
        << QStringList{};
    QTest::newRow("a ledger made before the side tables")
        << "DROP TABLE ledgerine_budget; DROP TABLE ledgerine_budget_carry; DROP TABLE ledgerine_recurring;"
           "DROP TABLE ledgerine_occurrence; DROP TABLE bill_payments; DROP TABLE bill_rules"
        << QStringList{};
    QTest::newRow("the import's table with a later field that has a default")
        << "ALTER TABLE bill_payments ADD COLUMN fee INTEGER NOT NULL DEFAULT 0" << QStringList{};
    // The largest 64-bit integer, expected to be refused as beyond range.
    QTest::newRow("a budget of 9,223,372,036,854,775,807 units")
        << "INSERT INTO ledgerine_budget VALUES ('食品费用', '', 9223372036854775807)"
        << QStringList{"ledgerine_budget", "食品费用", "超出"};
    QTest::newRow("a budget that is a word") << "INSERT INTO ledgerine_budget VALUES ('食品费用', '', 'lots')"
                                             << QStringList{"ledgerine_budget", "不是一个金额"};
    QTest::newRow("a budget for month 13") << "INSERT INTO ledgerine_budget VALUES ('食品费用', '2026-13', 100)"
                                           << QStringList{"ledgerine_budget", "2026-13"};
    QTest::newRow("a carry-over since 0001-01")
        << "INSERT INTO ledgerine_budget_carry(category, since, cap) VALUES ('食品费用', '0001-01', 0)"
        << QStringList{"ledgerine_budget_carry", "0001-01", "早于"};
    QTest::newRow("a monthly template on day 45")
        << "INSERT INTO ledgerine_recurring(item, units, kind, every, day, first) VALUES ('房租', 25000000, 'monthly', 1, 45, '2026-10-01')"
        << QStringList{"ledgerine_recurring", "房租"};
    QTest::newRow("a template of a kind the program has not")
        << "INSERT INTO ledgerine_recurring(item, units, kind, every, day, first) VALUES ('房租', 25000000, 'hourly', 1, 1, '2026-10-01')"
        << QStringList{"ledgerine_recurring", "hourly"};
    QTest::newRow("a template every 0 months")
        << "INSERT INTO ledgerine_recurring(item, units, kind, every, day, first) VALUES ('房租', 25000000, 'monthly', 0, 1, '2026-10-01')"
        << QStringList{"ledgerine_recurring", "房租"};
    QTest::newRow("the import's table of a newer shape, with a field the import does not fill")
        << "DROP TABLE bill_payments; CREATE TABLE bill_payments (source TEXT NOT NULL, order_no TEXT NOT NULL, "
           "day TEXT NOT NULL, units INTEGER NOT NULL, wallet INTEGER NOT NULL, record_id INTEGER, batch INTEGER NOT NULL, "
           "fee INTEGER NOT NULL)"
        << QStringList{"bill_payments", "fee"};
    QTest::newRow("the import's table lacking a field")
        << "DROP TABLE bill_payments; CREATE TABLE bill_payments (source TEXT, order_no TEXT, day TEXT, units INTEGER)"
        << QStringList{"bill_payments", "wallet"};
    QTest::newRow("occurrences without the key that records each once")
        << "DROP TABLE ledgerine_occurrence; CREATE TABLE ledgerine_occurrence (template INTEGER, day TEXT, state TEXT, record INTEGER)"
        << QStringList{"ledgerine_occurrence", "唯一键"};
    // Sets qian's AUTOINCREMENT counter to the largest 64-bit integer, from where SQLite can
    // number no further record.
    QTest::newRow("the numbering of qian at its end")
        << "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'qian'"
        << QStringList{"sqlite_sequence", "qian"};
    QTest::newRow("a record numbered at the end")
        << "INSERT INTO qian VALUES (9223372036854775807, '白菜', '1', 1.5, '2026-11-11', '食品费用', '')"
        << QStringList{"qian", "编号"};
}

void BackupsTest::sideTablesAreCheckedOnOpenAndRestore()
{
    QFETCH(QString, craft);
    QFETCH(QStringList, reason);
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2026-11-10", "食品费用", "蔬菜");
    // The side tables are made with the program's own statements, so the crafted inserts have
    // tables to go into; one row drops them again.
    for (const QString &create : BillStatements::CreateTables)
        ledger.exec(create);
    ledger.exec(craft);
    QTemporaryDir elsewhere;
    const QString offered = elsewhere.filePath(QStringLiteral("chosen.mdb"));
    QVERIFY(QFile::copy(ledger.file(), offered));
    // True only if every part appears in the text; the empty-reason rows compare with an empty
    // message instead.
    auto says = [&reason](const QString &text) {
        for (const QString &part : reason) {
            if (!text.contains(part))
                return false;
        }
        return true;
    };

    // Opened as the program's ledger.
    QString opening;
    // Built and opened inside try, so a refusal when opening is caught; a refusal must also say
    // the ledger was not opened.
    try {
        StoreConnection con1;
        con1.ensureOpen();
    } catch (const StoreError &failure) {
        opening = failure.message();
    }
    if (reason.isEmpty())
        QCOMPARE(opening, QString());
    else
        QVERIFY2(says(opening) && opening.contains(QStringLiteral("没有打开")), qPrintable(opening));

    // Offered for a restore: refused before anything is touched.
    const QString other = QDir(elsewhere.path()).filePath(QStringLiteral("qian.mdb"));
    // A copy named qian.mdb in the temporary folder plays the current ledger, so check never
    // touches the test's own.
    QVERIFY(QFile::copy(ledger.file(), other));
    QString checking;
    try {
        LedgerRestore::check(offered, other);
    } catch (const StoreError &failure) {
        checking = failure.message();
    }
    // Removes whatever check left under the incoming name beside other.
    QFile::remove(LedgerRestore::incomingOf(other));
    if (reason.isEmpty())
        QCOMPARE(checking, QString());
    else
        QVERIFY2(says(checking) && checking.contains(QStringLiteral("不能用来恢复")), qPrintable(checking));
}

namespace {

quint32 crashSeed()
{
    // A seed from the environment lets a failing run be repeated; otherwise the fixed seed gives
    // the same kill times every run.
    return qEnvironmentVariableIsSet("LEDGERINE_CRASH_SEED") ? quint32(qEnvironmentVariableIntValue("LEDGERINE_CRASH_SEED"))
                                                              : 20261213u;
}

// Starts the child, waits for its "ready", lets it run a random while and kills it.
QByteArray killChildAfter(QProcess &child, const QString &folder, const QStringList &arguments, QRandomGenerator &random,
                          quint32 maxMicroseconds)
{
    child.setWorkingDirectory(folder);
    child.start(QStringLiteral(BACKUP_CHILD), arguments);
    if (!child.waitForStarted())
        return "did not start";
    // Waits for one whole line, and stops early if the child has ended.
    while (!child.canReadLine() && child.state() == QProcess::Running)
        child.waitForReadyRead(5000);
    if (child.readLine() != "ready\n")
        return "not ready: " + child.readAllStandardError();
    // Sleeps between 1 and maxMicroseconds, then SIGKILL, which the child can neither catch nor
    // clean up after.
    usleep(random.bounded(1u, maxMicroseconds));
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    // A child that ended on its own, such as the notifier's exit(3) or a store error's 2, fails
    // the test with its stderr.
    if (child.exitStatus() != QProcess::CrashExit)
        return "ended by itself: " + child.readAllStandardError();
    return QByteArray();
}

} // namespace

void BackupsTest::killDuringBackupLosesNothing()
{
    QRandomGenerator random(crashSeed());
    TestLedger ledger;
    fill(ledger, 20000);
    // Built from the child's "<id> <key>" lines, each printed only after its insert returned:
    // these are the records promised to survive.
    QHash<qint64, qint64> returned;   // key -> id
    int killedWithPiece = 0;
    for (int kill = 0; kill < 30; ++kill) {
        QProcess child;
        // Keys start at (kill + 1) × 100000 so no two runs share a key. The first day moves 100
        // days per run, and the child advances a day before each insert, so every change starts a
        // new day's copy; run 0's first change falls on 2026-01-02.
        const QByteArray failure = killChildAfter(child, ledger.folder(), {"backup", QString::number((kill + 1) * 100000),
                                                   QDate(2026, 1, 1).addDays(kill * 100).toString(Qt::ISODate)},
                                                  random, 600000);
        QVERIFY2(failure.isEmpty(), failure.constData());
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // "ready" and any cut-off line do not split into two fields, so they are skipped.
            if (fields.size() == 2)
                returned.insert(fields[1].toLongLong(), fields[0].toLongLong());
        }
        // A .part file left behind means the kill landed inside a copy.
        if (!QDir(backupFolder()).entryList({"*.part"}, QDir::Files).isEmpty())
            ++killedWithPiece;

        // The program opens the ledger as ever, with every reported record in it...
        StoreConnection con1(QStringLiteral("after-kill"));
        // Opened and closed through the program first, as the next start would, before the raw
        // check.
        con1.ensureOpen();
        con1.close();
        QCOMPARE(wholeLedger(ledger.file()), QString());
        for (auto it = returned.cbegin(); it != returned.cend(); ++it)
            QCOMPARE(ledger.ids(QStringLiteral("消费类型='crash-%1'").arg(it.key())), QList<qint64>{it.value()});
        // ...and every backup under a backup's name is whole.
        for (const BackupKeeper::Backup &backup : BackupKeeper::backups(backupFolder())) {
            qint64 records = 0;
            QCOMPARE(wholeLedger(backup.path, &records), QString());
            // Every copy holds at least the 20000 seeded records.
            QVERIFY(records >= 20000);
        }
    }
    qInfo("%lld returned changes kept; %d kills left a piece of a copy, %lld whole copies",
          qint64(returned.size()), killedWithPiece, qint64(BackupKeeper::backups(backupFolder()).size()));
    // Ensures the random timing really hit copies in progress.
    QVERIFY(killedWithPiece > 0);   // else no kill landed inside a copy
    QVERIFY(BackupKeeper::backups(backupFolder()).size() > 1);
}

void BackupsTest::killDuringRestoreLosesNothing()
{
    // Offset by one, so the kill times differ from the backup test's.
    QRandomGenerator random(crashSeed() + 1);
    TestLedger ledger;
    fill(ledger, 5000);
    // Two good copies to restore in turn: 3000 and 7000 records.
    QTemporaryDir sources;
    QList<QString> copies;
    // 3000 and 7000 records, with 5000 live, give each possible outcome a distinct count.
    for (int records : {3000, 7000}) {
        TestLedger source;
        fill(source, records);
        copies.append(sources.filePath(QStringLiteral("copy-%1.mdb").arg(records)));
        QVERIFY(QFile::copy(source.file(), copies.last()));
    }
    // backupFolder is relative, so the current folder must be the ledger's.
    QDir::setCurrent(ledger.folder());
    const QByteArray digestA = digest(copies[0]);
    const QByteArray digestB = digest(copies[1]);
    int restores = 0;
    int killedInside = 0;
    for (int kill = 0; kill < 30; ++kill) {
        QProcess child;
        const QByteArray failure = killChildAfter(child, ledger.folder(), {"restore", copies[0], copies[1]}, random, 300000);
        QVERIFY2(failure.isEmpty(), failure.constData());
        restores += child.readAllStandardOutput().count("restored");
        if (QFile::exists(ledger.file() + ".restoring"))
            ++killedInside;

        qint64 records = 0;
        QCOMPARE(wholeLedger(ledger.file(), &records), QString());
        // Only the old ledger or one of the copies whole is acceptable, never a mix.
        QVERIFY2(records == 3000 || records == 5000 || records == 7000, qPrintable(QString::number(records)));
        StoreConnection con1(QStringLiteral("after-kill"));
        QCOMPARE(con1.firstValue(QStringLiteral("SELECT count(*) FROM qian")).toLongLong(), records);
        con1.close();
        // Every kept ledger is whole and a file of its own: a link would be the live ledger under another name.
        auto links = [](const QString &file) {
            struct stat status {};
            return ::stat(QFile::encodeName(file).constData(), &status) == 0 ? int(status.st_nlink) : -1;
        };
        QCOMPARE(links(ledger.file()), 1);
        for (const BackupKeeper::Backup &backup : BackupKeeper::backups(backupFolder())) {
            qint64 kept = 0;
            QCOMPARE(wholeLedger(backup.path, &kept), QString());
            QVERIFY(kept == 3000 || kept == 5000 || kept == 7000);
            QCOMPARE(links(backup.path), 1);
        }
        QCOMPARE(digest(copies[0]), digestA);
        QCOMPARE(digest(copies[1]), digestB);
        // The next start clears what the killed restore left.
        LedgerDocument started;
        QVERIFY(!QFile::exists(ledger.file() + ".restoring"));
        QCOMPARE(QDir(backupFolder()).entryList({"*.part"}, QDir::Files), QStringList());
    }
    qInfo("%d restores completed, %d kills inside one", restores, killedInside);
    QVERIFY(restores > 0);
    QVERIFY(killedInside > 0);
}

void BackupsTest::serverBackupNowAndRestoreReplaceTheWholeLedger()
{
    // No local ledger file; the current folder still receives the backups.
    TestLedger folder(TestLedger::NoFile);   // the current folder, where the backups go
    LEDGERINE_SERVER_OR_END(url);
    const Location server = Location::parse(url);
    LedgerStore::create(server);
    const auto member = LedgerStore::open(server);
    // put stores records under the ids 3 and 7, plus one budget row.
    member->write([](WriteTx &tx) {
        tx.put(serverRecord(3, QStringLiteral("白菜"), "3.50"));
        tx.put(serverRecord(7, QStringLiteral("鸡蛋"), "12.25"));
        tx.replaceSideRows(Budget, {{QStringLiteral("食品费用"), QLatin1String(""), 5000000}});
    });
    const QList<Record> backedUp = allRecords(*member);
    FakeClock clock("2026-12-13 09:30");
    BoxRecorder boxes;
    // Accepts the offered path as it is.
    setSaveFileChooser([](const SaveFileQuestion &, const QString &offered) { return SaveFileAnswer{offered, false}; });
    const auto restoreDialog = qScopeGuard([] { setSaveFileChooser({}); });
    LedgerDocument document(server);
    BackupWindow window(document);
    window.show();

    // 立即备份: a whole ledger file in the folder, listed as any other.
    runAction([&] { window.backUpNow(); });
    const QString now = QDir(backupFolder()).filePath(QStringLiteral("qian-2026-12-13-093000-now.mdb"));
    QCOMPARE(boxes.texts(), QStringList{"账本已备份到 " + QDir::toNativeSeparators(now) + "。"});
    qint64 records = 0;
    QCOMPARE(wholeLedger(now, &records), QString());
    QCOMPARE(records, 2);
    QCOMPARE(backupNames(), QStringList{QStringLiteral("qian-2026-12-13-093000-now.mdb")});
    QTableWidget *table = window.ui->tblBackups;
    QCOMPARE(table->rowCount(), 1);
    // ¥15.75 is 3.50 + 12.25.
    QTRY_COMPARE(table->item(0, 2)->text(), QStringLiteral("¥15.75"));

    // Meanwhile the family goes on: a record added, one removed, the budget changed.
    member->write([](WriteTx &tx) {
        // Changes made after the backup, all of which the restore must undo.
        tx.add(serverRecord(0, QStringLiteral("后来的"), "1"));
        tx.remove(3);
        tx.replaceSideRows(Budget, {{QStringLiteral("交通"), QLatin1String(""), 100}});
    });
    // A second store on the same server, whose changed signal must report the restore as touching
    // all days.
    const auto other = LedgerStore::open(server);   // another member's program, listening
    QSignalSpy heard(other.get(), &LedgerStore::changed);

    boxes.boxes.clear();
    clock.set("2026-12-13 10:00");
    runAction([&] { window.restoreFrom(now, at("2026-12-13 09:30")); });
    QVERIFY2(boxes.boxes.size() == 2, qPrintable(boxes.texts().join('\n')));
    QCOMPARE(boxes.boxes[0].box, int(Box::Confirmation));
    // The replaced server ledger is saved under a name for 10:00, the moment of the restore.
    QVERIFY(boxes.boxes[1].text.contains(QStringLiteral("qian-2026-12-13-100000-restore.mdb")));
    // Exactly the file's records, under their 编号, and its side tables.
    QCOMPARE(allRecords(*member), backedUp);
    // The budget is back to the single row it held at the backup.
    QCOMPARE(member->sideRows(Budget), (QList<SideRow>{{QStringLiteral("食品费用"), QLatin1String(""), 5000000}}));
    // The ledger before it is kept: 鸡蛋 and 后来的.
    QCOMPARE(wholeLedger(QDir(backupFolder()).filePath("qian-2026-12-13-100000-restore.mdb"), &records), QString());
    QCOMPARE(records, 2);
    QTRY_VERIFY(!heard.isEmpty());
    QVERIFY(heard.last().first().value<LedgerChange>().allDays);
    QCOMPARE(table->rowCount(), 2);
    // What is added afterwards numbers after every restored record.
    qint64 added = 0;
    member->write([&](WriteTx &tx) { added = tx.add(serverRecord(0, QStringLiteral("恢复后"), "2")); });
    // Above 7, the highest restored id: numbering after the restore follows the restored records.
    QVERIFY(added > 7);
}

void BackupsTest::refusedFileLeavesTheServerUntouched_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a text file") << "text" << "不是账本文件";
    // user_version is raised, as a newer release's file would carry, and must be refused.
    QTest::newRow("a ledger of a newer release") << "newer" << "更新版本";
}

void BackupsTest::refusedFileLeavesTheServerUntouched()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    TestLedger ledger;
    ledger.add("白菜", "1", 3.5, "2026-12-01", "食品费用", "");
    LEDGERINE_SERVER_OR_END(url);
    const Location server = Location::parse(url);
    LedgerStore::create(server);
    const auto member = LedgerStore::open(server);
    member->write([](WriteTx &tx) { tx.put(serverRecord(5, QStringLiteral("鸡蛋"), "12.25")); });
    QTemporaryDir elsewhere;
    const QString file = elsewhere.filePath(QStringLiteral("chosen.mdb"));
    QVERIFY(QFile::copy(ledger.file(), file));
    if (damage == "text") {
        QFile bytes(file);
        QVERIFY(bytes.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bytes.write("编号,消费类型\n1,白菜\n");
    } else {
        sqlite3 *db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        QVERIFY(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr) == SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray before = digest(file);
    BoxRecorder boxes;
    LedgerDocument document(server);
    BackupWindow window(document);
    runAction([&] { window.restoreFrom(file, at("2026-12-12 08:00")); });
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].box, int(Box::ErrorReport));
    QVERIFY2(boxes.boxes[0].text.contains(reason), qPrintable(boxes.boxes[0].text));
    QCOMPARE(digest(file), before);
    // The server still holds only 鸡蛋, and no copy was made.
    QCOMPARE(allRecords(*member).size(), 1);
    QCOMPARE(allRecords(*member).first().item, QStringLiteral("鸡蛋"));
    QCOMPARE(BackupKeeper::backups(backupFolder()).size(), 0);
}

QTEST_MAIN(BackupsTest)
#include "tst_backups.moc"
