/*
 * Tests how the program's store behaves while another writer holds the ledger file's lock.
 * OtherProgram opens the same file through raw SQLite on a thread of its own, takes a lock,
 * inserts a row and holds its transaction until released. Meanwhile the test drives ListQuery and
 * StoreConnection from the main thread. One test lets go after a short delay and expects the
 * change to wait and then succeed. Another holds on until the change fails, then expects a busy
 * message, an unchanged table and a connection that still works. A third interleaves two
 * connections with crash_child processes and expects each to see the others' records.
 */
#include "StoreActions.h"
#include "TestLedger.h"

#include "store/ListQuery.h"
#include "store/Statements.h"
#include "store/StoreConnection.h"
#include "store/StoreError.h"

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
    // The constructor waits on m_held, so by the time the object exists the thread has already
    // tried to take its lock and insert. m_thread is declared last, so the semaphores and flags
    // its lambda uses are built before the thread starts.
    OtherProgram(const QString &file, const char *begin, bool commit)
        : m_thread([this, file, begin, commit] {
              sqlite3 *db = nullptr;
              sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
              // True only if BEGIN and the insert both succeed; when BEGIN fails, the
              // short-circuit skips the insert.
              m_locked = sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK
                  && sqlite3_exec(db, "INSERT INTO qian(消费类型,消费价格,消费时间) VALUES('other',1.0,'2009-07-11')",
                                  nullptr, nullptr, nullptr) == SQLITE_OK;
              // Tells the constructor that the lock, or its failure, is settled, then parks the
              // thread until release() gives m_release its permit.
              m_held.release();
              m_release.acquire();
              // With commit the 'other' row stays in the file; without it the row is rolled back
              // and the file returns to its earlier contents.
              sqlite3_exec(db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
              sqlite3_close(db);
          })
    {
        m_held.acquire();
    }
    ~OtherProgram()
    {
        // Releasing before joining is required: otherwise the thread waits on m_release forever
        // and join never returns.
        release();
        m_thread.join();
    }
    bool locked() const { return m_locked; }
    void release()
    {
        // exchange makes release idempotent: the letGo thread and this destructor may both call
        // it, but m_release receives one permit only.
        if (!m_released.exchange(true))
            m_release.release();
    }

private:
    QSemaphore m_held;
    QSemaphore m_release;
    // Atomic because release() is called from the letGo thread as well as the test's own thread.
    std::atomic_bool m_released{false};
    // Written by the worker before m_held.release() and read only after m_held.acquire(), so the
    // semaphore orders the two accesses.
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
    // The lock is held under BEGIN IMMEDIATE, and a helper thread releases it after 300 ms, so the
    // change must wait for it rather than fail.
    QFETCH(int, kind);
    TestLedger ledger;
    const qint64 first = ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    con1.ensureOpen();

    // commit is true here, so the other program's 'other' row is kept and appears in the expected
    // list.
    OtherProgram other(ledger.file(), "BEGIN IMMEDIATE", true);
    QVERIFY(other.locked());
    // The other program lets go a moment after this change has started waiting.
    std::thread letGo([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.release();
    });
    // letGo must be joined on every path: QFAIL returns from the function, and destroying a
    // still-joinable std::thread calls std::terminate.
    try {
        change(qry1, Change(kind), {QStringLiteral("mine")}, first);
    } catch (const StoreError &failure) {
        letGo.join();
        QFAIL(qPrintable(failure.message()));
    }
    letGo.join();

    // For an insert the order is the seeded record, then 'other' (committed first), then 'mine'.
    // An update rewrites the seeded record, first, in place, and a delete removes it, leaving only
    // 'other'.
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
    // The list row uses BEGIN EXCLUSIVE because it only reads; the change rows need nothing more
    // than the writers' lock that IMMEDIATE takes.
    QTest::newRow("a list while the other program holds the file alone") << -1 << QByteArray("BEGIN EXCLUSIVE");
}

void ContentionTest::lockHeldTooLongChangesNothing()
{
    // The other program keeps its lock for the whole block, longer than the change is willing to
    // wait, and rolls back when the block ends.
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
        // Scoped, so the destructor releases the lock and rolls back before anything below
        // inspects the ledger.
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
    // No exception leaves message empty, which fails here too; the text must begin with the
    // ledger-busy wording.
    QVERIFY2(message.startsWith(QStringLiteral("账本文件 qian.mdb 正被其他程序占用")), qPrintable(message));
    // After a failed change or list, the query is expected to be closed.
    QVERIFY(!qry1.isOpen());
    // Every column of every row must match the snapshot: the refused change wrote nothing and the
    // rollback removed 'other'.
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
    // Each round: A inserts and B must list it, then B inserts and A must list it, then a third
    // process adds two records. For round 2 those are crash-20 and crash-21.
    for (int round = 0; round < 4; ++round) {
        insertEntry(qryA, {QStringLiteral("A%1").arg(round)});
        expected << QStringLiteral("A%1").arg(round);
        QCOMPARE(listItems(qryB), expected);
        insertEntry(qryB, {QStringLiteral("B%1").arg(round)});
        expected << QStringLiteral("B%1").arg(round);
        QCOMPARE(listItems(qryA), expected);

        QProcess third;
        third.setWorkingDirectory(ledger.folder());
        // crash_child takes FIRST_KEY and COUNT; with a count of 2 it ends by itself after two
        // inserts, returning 0.
        third.start(QStringLiteral(CRASH_CHILD), {QString::number(round * 10), QStringLiteral("2")});
        QVERIFY(third.waitForFinished());
        QCOMPARE(third.exitCode(), 0);
        expected << QStringLiteral("crash-%1").arg(round * 10) << QStringLiteral("crash-%1").arg(round * 10 + 1);
        QCOMPARE(listItems(qryA), expected);
        QCOMPARE(listItems(qryB), expected);
    }
    // After four rounds there are 16 records in id order: ids[0] is A0's and ids[1] is B0's. B
    // renames A0 and A deletes B0, and expected is edited the same way.
    const QList<qint64> ids = ledger.ids();
    updateEntry(qryB, ids[0], {QStringLiteral("B changed A0")});
    deleteEntry(qryA, ids[1]);
    expected[0] = QStringLiteral("B changed A0");
    expected.removeAt(1);
    QCOMPARE(listItems(qryA), expected);
    QCOMPARE(listItems(qryB), expected);
}

// GUI-less main: the test needs an event loop but no widgets.
QTEST_GUILESS_MAIN(ContentionTest)
#include "tst_contention.moc"
