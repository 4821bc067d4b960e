/*
 * Tests how the store layer copes with other programs sharing the ledger file. The cases are brief
 * and long-held locks, two live connections taking turns, a grid reading pages while the file is
 * locked, and a write-ahead log it cannot leave. `OtherProgram` runs a raw SQLite connection on
 * its own thread. It takes the lock, inserts an "other" record and blocks on a semaphore until
 * released. Each test builds a fresh `TestLedger`, drives the store through the support helpers
 * and compares the listed items, error messages and table contents.
 */
#include "support/StoreActions.h"
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "store/grid/GridModel.h"
#include "store/grid/ListQuery.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include "ui_Unit1.h"

#include <QProcess>
#include <QSemaphore>
#include <QTest>
#include <sqlite3.h>
#include <thread>

namespace {

// Another program on the same file: takes the lock (BEGIN IMMEDIATE or
// EXCLUSIVE), writes a record, says so, and ends its transaction when told.
class OtherProgram
{
public:
    // The thread body opens its own SQLite handle, so it contends with the store like a separate
    // process would. `m_locked` is true only if both the BEGIN and the insert succeeded. The
    // members the lambda uses are declared before `m_thread`, so they exist before the thread
    // starts.
    OtherProgram(const QString &file, const char *begin, bool commit)
        : m_thread([this, file, begin, commit] {
              sqlite3 *db = nullptr;
              sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
              m_locked = sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK
                  && sqlite3_exec(db, "INSERT INTO qian(消费类型,消费价格,消费时间) VALUES('other',1.0,'2009-07-11')",
                                  nullptr, nullptr, nullptr) == SQLITE_OK;
              m_held.release();
              m_release.acquire();
              sqlite3_exec(db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
              sqlite3_close(db);
          })
    {
        // Blocks until the thread has tried to take the lock, so callers can check `locked()`
        // right away and know the lock is held. The semaphore also orders the thread's write of
        // `m_locked` before the read.
        m_held.acquire();
    }
    // Releasing before joining keeps the destructor from waiting forever when no one called
    // `release()`. Leaving a scope therefore always ends the other transaction.
    ~OtherProgram()
    {
        release();
        m_thread.join();
    }
    bool locked() const { return m_locked; }
    void release()
    {
        // The exchange makes a second `release()` (for example, the destructor after an explicit
        // call) a no-op. Without it, `m_release` would gain an extra permit that nothing consumes.
        if (!m_released.exchange(true))
            m_release.release();
    }

private:
    QSemaphore m_held;
    QSemaphore m_release;
    std::atomic_bool m_released{false};
    bool m_locked = false;
    std::thread m_thread;
};

} // namespace

class ContentionTest : public QObject
{
    Q_OBJECT

private slots:
    void briefLockIsWaitedFor_data();
    void briefLockIsWaitedFor();
    void lockHeldTooLongChangesNothing_data();
    void lockHeldTooLongChangesNothing();
    void twoCopiesWriteInTurn();
    void gridThatCannotReadOnSaysSoOnce_data();
    void gridThatCannotReadOnSaysSoOnce();
    void openingRefusesAWriteAheadLogItCannotLeave();
};

void ContentionTest::briefLockIsWaitedFor_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("an insert waits for the other program's commit") << int(Change::Insert);
    QTest::newRow("an update waits for it") << int(Change::Update);
    QTest::newRow("a delete waits for it") << int(Change::Delete);
}

void ContentionTest::briefLockIsWaitedFor()
{
    QFETCH(int, kind);
    TestLedger ledger;
    const qint64 first = ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    con1.ensureOpen();

    // BEGIN IMMEDIATE takes a write lock but still lets readers in. The change below blocks only
    // on writing, and the other program's "other" row is committed once released.
    OtherProgram other(ledger.file(), "BEGIN IMMEDIATE", true);
    QVERIFY(other.locked());
    // The other program lets go a moment after this change has started waiting.
    std::thread letGo([&other] {
        // 300 ms is meant to be within the store's busy wait, so the change should succeed after
        // the commit rather than fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.release();
    });
    try {
        change(qry1, Change(kind), {QStringLiteral("mine")}, first);
    } catch (const StoreError &failure) {
        // The helper thread must be joined before `QFAIL` returns from the test. Destroying a
        // joinable `std::thread` terminates the program.
        letGo.join();
        QFAIL(qPrintable(failure.message()));
    }
    letGo.join();

    // For an insert, the list is the seeded row, the other program's row, then "mine". An update
    // replaces 白菜 with "mine" ahead of "other". A delete leaves only "other".
    QStringList expected{QStringLiteral("白菜"), QStringLiteral("other"), QStringLiteral("mine")};
    if (Change(kind) == Change::Update)
        expected = QStringList{QStringLiteral("mine"), QStringLiteral("other")};
    if (Change(kind) == Change::Delete)
        expected = QStringList{QStringLiteral("other")};
    QCOMPARE(listItems(qry1), expected);
}

void ContentionTest::lockHeldTooLongChangesNothing_data()
{
    QTest::addColumn<int>("kind");   // -1: a list
    QTest::addColumn<QByteArray>("begin");
    QTest::newRow("an insert") << int(Change::Insert) << QByteArray("BEGIN IMMEDIATE");
    QTest::newRow("an update") << int(Change::Update) << QByteArray("BEGIN IMMEDIATE");
    QTest::newRow("a delete") << int(Change::Delete) << QByteArray("BEGIN IMMEDIATE");
    // A list only needs to read, and BEGIN IMMEDIATE would not stop it. BEGIN EXCLUSIVE shuts
    // readers out too.
    QTest::newRow("a list while the other program holds the file alone") << -1 << QByteArray("BEGIN EXCLUSIVE");
}

void ContentionTest::lockHeldTooLongChangesNothing()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, begin);
    TestLedger ledger;
    const qint64 first = ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    const QList<QVariantList> before = ledger.query(QStringLiteral("SELECT * FROM qian"));
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    con1.ensureOpen();

    QString message;
    {
        // The inner scope ends the other program's transaction, a rollback, before the checks. Its
        // "other" row therefore disappears and the table must equal `before`.
        OtherProgram other(ledger.file(), begin.constData(), false);
        QVERIFY(other.locked());
        try {
            if (kind < 0)
                listItems(qry1);
            else
                change(qry1, Change(kind), {QStringLiteral("mine")}, first);
        } catch (const StoreError &failure) {
            message = failure.message();
        }
    }
    // The message must begin with the busy-file text, whichever of the four operations failed.
    QVERIFY2(message.startsWith(QStringLiteral("账本文件 qian.mdb 正被其他程序占用")), qPrintable(message));
    QVERIFY(!qry1.isOpen());
    // The unchanged table shows that neither the failed change nor the rolled-back insert left
    // anything behind.
    QCOMPARE(ledger.query(QStringLiteral("SELECT * FROM qian")), before);
    // Once the other program has let go, the same connection goes on working.
    QCOMPARE(listItems(qry1), QStringList{QStringLiteral("白菜")});
}

// Two copies of the program, each with its connection open all along, and a
// third that starts, adds records and ends: each sees the others' changes.
void ContentionTest::twoCopiesWriteInTurn()
{
    TestLedger ledger;
    StoreConnection conA(QStringLiteral("copyA"));
    StoreConnection conB(QStringLiteral("copyB"));
    ListQuery qryA(QStringLiteral("qry1"), conA);
    ListQuery qryB(QStringLiteral("qry1"), conB);
    QStringList expected;
    // Each round, A's insert must be visible to B's next list and B's to A's, without reopening
    // either connection.
    for (int round = 0; round < 4; ++round) {
        insertEntry(qryA, {QStringLiteral("A%1").arg(round)});
        expected << QStringLiteral("A%1").arg(round);
        QCOMPARE(listItems(qryB), expected);
        insertEntry(qryB, {QStringLiteral("B%1").arg(round)});
        expected << QStringLiteral("B%1").arg(round);
        QCOMPARE(listItems(qryA), expected);

        QProcess third;
        third.setWorkingDirectory(ledger.folder());
        // The child process is started in the ledger folder with a starting number and a count.
        // For round 1 the arguments are "10" and "2", and the lists then expect crash-10 and
        // crash-11.
        third.start(QStringLiteral(CRASH_CHILD), {QString::number(round * 10), QStringLiteral("2")});
        QVERIFY(third.waitForFinished());
        QCOMPARE(third.exitCode(), 0);
        // Four rounds add 16 items in the order A, B, then the child's two.
        expected << QStringLiteral("crash-%1").arg(round * 10) << QStringLiteral("crash-%1").arg(round * 10 + 1);
        QCOMPARE(listItems(qryA), expected);
        QCOMPARE(listItems(qryB), expected);
    }
    const QList<qint64> ids = ledger.ids();
    // `ids` follows insertion order, so `ids[0]` is A0 (changed by B) and `ids[1]` is B0 (deleted
    // by A). Each copy then performs a write on a record the other wrote.
    updateEntry(qryB, ids[0], {QStringLiteral("B changed A0")});
    deleteEntry(qryA, ids[1]);
    expected[0] = QStringLiteral("B changed A0");
    expected.removeAt(1);
    QCOMPARE(listItems(qryA), expected);
    QCOMPARE(listItems(qryB), expected);
}

void ContentionTest::gridThatCannotReadOnSaysSoOnce_data()
{
    QTest::addColumn<bool>("toTheEnd");
    QTest::newRow("scrolled past the rows read at opening") << true;
    QTest::newRow("a screen of rows not read since the list opened") << false;
}

// Another program holds the file past the busy timeout while the user
// scrolls: one error report, not a silently short list or blank cells.
void ContentionTest::gridThatCannotReadOnSaysSoOnce()
{
    QFETCH(bool, toTheEnd);
    TestLedger ledger;
    // One transaction around the inserts makes FirstRows + 50 rows a single commit instead of one
    // per row.
    ledger.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < GridModel::FirstRows + 50; ++i)
        ledger.add(QStringLiteral("物品%1").arg(i), "1", 1.5, "2009-07-11", "食品费用", "");
    ledger.exec(QStringLiteral("COMMIT"));
    BoxRecorder boxes;
    CreateForms();
    QAbstractItemModel *grid = Form1->ui->dbgrd1->model();
    // The grid starts with only the first FirstRows rows read, so there is more to fetch or read
    // later under the lock.
    QCOMPARE(grid->rowCount(), GridModel::FirstRows);
    const int far = 5 * GridModel::PageRows;   // beyond the page read with the list
    {
        // EXCLUSIVE blocks reads as well, so the grid's later page reads cannot succeed while this
        // scope lasts.
        OtherProgram other(ledger.file(), "BEGIN EXCLUSIVE", false);
        QVERIFY(other.locked());
        // Three attempts check that repeated fetches or cell reads under the same lock still give
        // a single report.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (toTheEnd) {
                if (grid->canFetchMore(QModelIndex()))
                    grid->fetchMore(QModelIndex());
            } else {
                for (int row = far; row < far + 20; ++row) {
                    for (int column = 0; column < grid->columnCount(); ++column)
                        grid->index(row, column).data();
                }
            }
        }
        QCoreApplication::processEvents();   // the report comes after the paint or scroll
    }
    // Exactly one box is required. Zero would mean the failure was silent, and more would mean
    // each attempt reported it.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].box, int(Box::ErrorReport));
    QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("正被其他程序占用")), qPrintable(boxes.boxes[0].text));

    // Listing again reads the whole list once the file is free.
    emit Form1->ui->N2->aboutToShow();
    // With the lock gone, the relisted grid must read every row. A row count of FirstRows + 50
    // shows the earlier failure did not leave the list cut short.
    while (grid->canFetchMore(QModelIndex()))
        grid->fetchMore(QModelIndex());
    QCOMPARE(grid->rowCount(), GridModel::FirstRows + 50);
    // Rows were added as 物品0, 物品1, … in order, so row `far` in column 1 holds 物品 followed by the
    // value of `far`.
    QCOMPARE(grid->index(far, 1).data().toString(), QStringLiteral("物品%1").arg(far));
    QCoreApplication::processEvents();
    QCOMPARE(boxes.boxes.size(), 1);
    FreeForms();
}

// Another program keeps the ledger open in write-ahead-log mode: the
// connection cannot bring it back to the rollback journal and must not run
// in the other mode instead.
void ContentionTest::openingRefusesAWriteAheadLogItCannotLeave()
{
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open_v2(ledger.file().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "PRAGMA journal_mode=WAL; SELECT count(*) FROM qian", nullptr, nullptr, nullptr), SQLITE_OK);

    StoreConnection con1;
    QString message;
    try {
        // SQLite cannot switch a database out of WAL while another connection has it open, so
        // `ensureOpen` is expected to throw.
        con1.ensureOpen();
    } catch (const StoreError &failure) {
        message = failure.message();
    }
    // Closing before the checks releases the other handle even if an assertion below fails. It
    // also lets the reopen succeed.
    sqlite3_close(other);
    QVERIFY2(message.contains(QStringLiteral("无法改用本程序的写入方式")), qPrintable(message));
    QVERIFY(!con1.isOpen());

    // Once the other program has let go, the ledger opens in the program's own mode.
    con1.ensureOpen();
    // "delete" is the rollback-journal mode the store is expected to switch back to once it has
    // the file alone.
    QCOMPARE(con1.firstValue(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
}

// `Q_OBJECT` in a .cpp file needs the generated moc output included at the end for the slots to be
// found by `QTEST_MAIN`.
QTEST_MAIN(ContentionTest)
#include "tst_contention.moc"
