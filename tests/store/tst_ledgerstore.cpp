// The ledger interface, the same on both engines: the file and the server.
#include "support/TestLedger.h"
#include "support/TestServer.h"
#include "store/api/LedgerStore.h"
#include "store/sqlite/NewLedger.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

// Registering these types lets Location::Kind serve as a QTest data column and lets a LedgerChange
// be taken out of a QSignalSpy argument with value<LedgerChange>().
Q_DECLARE_METATYPE(Location::Kind)
Q_DECLARE_METATYPE(LedgerChange)

class TestLedgerStore : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls cleanup after every test function, so server ledgers handed out by
    // freshLedgerUrl are dropped even when a test fails or skips.
    void cleanup() { TestServer::dropFreshLedgers(); }
    // Each _data that calls engines runs its test twice, once on a file ledger and once on a
    // server ledger.
    void scansInTheirOrderAcrossPages_data() { engines(); }
    void scansInTheirOrderAcrossPages();
    void amountsStayExact_data() { engines(); }
    void amountsStayExact();
    void findsTextTheSameWay_data();
    void findsTextTheSameWay();
    void changesOnlyWhatIsStillAsShown_data() { engines(); }
    void changesOnlyWhatIsStillAsShown();
    void aFailedWriteLeavesNothing_data() { engines(); }
    void aFailedWriteLeavesNothing();
    void filtersByExactNoteAndSpanOfNumbers_data() { engines(); }
    void filtersByExactNoteAndSpanOfNumbers();
    void monthCellsAndCategories_data() { engines(); }
    void monthCellsAndCategories();
    void aNewerLedgerIsRefusedUntouched();
    // Operations added for the features that moved to the interface.
    void textUsesCountEachTextAndFindTheNewestItem_data() { engines(); }
    void textUsesCountEachTextAndFindTheNewestItem();
    void manyAddedAndRemovedAtOnce_data() { engines(); }
    void manyAddedAndRemovedAtOnce();
    void aLockedSideTableLosesNoOtherWritersRow_data() { engines(); }
    void aLockedSideTableLosesNoOtherWritersRow();
    void aLedgerMovesToTheServerAndBackUnchanged();
    // Operations added for the features.
    void dayTotals_data() { engines(); }
    void dayTotals();
    // Added for restoring a backup.
    void removeEverythingHoldsOtherWritersOff_data() { engines(); }
    void removeEverythingHoldsOtherWritersOff();
    // Added for the bill import on a server ledger.
    void recordsByNumberAndTheNewestOfEachText_data() { engines(); }
    void recordsByNumberAndTheNewestOfEachText();
    void appendedSideRowsFollowTheOthers_data() { engines(); }
    void appendedSideRowsFollowTheOthers();
    // Added for saves sent more than once (the outbox, the phone).
    void addOnceLandsEachSaveOnce_data();
    void addOnceLandsEachSaveOnce();
    // Added for the phone page: the paired phones' side table, upgrading an older ledger.
    void thePhonesTableArrivesWithTheUpgrade_data() { engines(); }
    void thePhonesTableArrivesWithTheUpgrade();

private:
    // Builds the shared data table: one "engine" column and a row for each engine.
    static void engines()
    {
        QTest::addColumn<Location::Kind>("engine");
        QTest::newRow("file") << Location::File;
        QTest::newRow("server") << Location::Server;
    }
    // A new empty ledger on the engine; ends the test when there is no server.
    std::unique_ptr<LedgerStore> freshStore(Location::Kind engine);
    // File ledgers live in this temporary directory; m_files gives each one a new name (l1.mdb,
    // l2.mdb, ...) so no test sees another's records.
    QTemporaryDir m_dir;
    int m_files = 0;
};

// A file ledger is created at a new path and then opened. A server ledger needs a URL from
// TestServer; an empty URL means no cluster, and the result is nullptr.
std::unique_ptr<LedgerStore> TestLedgerStore::freshStore(Location::Kind engine)
{
    if (engine == Location::File) {
        const QString path = m_dir.filePath(QStringLiteral("l%1.mdb").arg(++m_files));
        LedgerStore::create(Location::file(path));
        return LedgerStore::open(Location::file(path));
    }
    const QString url = TestServer::freshLedgerUrl();
    if (url.isEmpty())
        return nullptr;
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    return LedgerStore::open(location);
}

// Declares store in the calling test. When there is no server, a run with CI set to "true" fails
// and any other run skips; both QFAIL and QSKIP return from the test function.
#define FRESH_STORE(store, engine)                                                                      \
    const std::unique_ptr<LedgerStore> store = freshStore(engine);                                      \
    if (!store) {                                                                                      \
        if (qgetenv("CI") == "true")                                                                   \
            QFAIL("no PostgreSQL test cluster: the pg_cluster_start fixture did not run");             \
        QSKIP("no PostgreSQL test cluster (run through ctest)");                                       \
    }

// Builds a record with quantity "1". The amount text is parsed by Amount::fromDecimal and the
// result is dereferenced without a check, so callers pass only valid decimal text.
static Record rec(const QString &item, const char *amount, const QDate &day, const QString &category = {},
                  const QString &note = {})
{
    Record r;
    r.item = item;
    r.quantity = QStringLiteral("1");
    r.amount = *Amount::fromDecimal(QString::fromLatin1(amount));
    r.day = day;
    r.category = category;
    r.note = note;
    return r;
}

// Collects the ids of every page in the order the store delivers them. The visitor always returns
// true, so the scan runs to the end.
static QList<qint64> scannedIds(LedgerStore &store, const Filter &filter, Order order, int pageSize)
{
    QList<qint64> ids;
    store.scan(filter, order, pageSize, [&](const QList<Record> &page) {
        for (const Record &r : page)
            ids.append(r.id);
        return true;
    });
    return ids;
}

void TestLedgerStore::scansInTheirOrderAcrossPages()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QDate d(2026, 3, 1);
    // Days out of order, two records on one day: ties fall back to 编号 in either direction.
    const QList<QDate> days{d.addDays(2), d, d.addDays(1), d, d.addDays(2)};
    QList<qint64> ids;
    store->write([&](WriteTx &tx) {
        for (const QDate &day : days)
            ids.append(tx.add(rec(QStringLiteral("x"), "1", day)));
    });
    // Page size 2 over five records gives three pages, the last with one record, so order must
    // hold across page boundaries.
    QCOMPARE(scannedIds(*store, {}, Order::ById, 2), ids);
    const QList<qint64> byDay{ids[1], ids[3], ids[2], ids[0], ids[4]};
    QCOMPARE(scannedIds(*store, {}, Order::ByDay, 2), byDay);
    QList<qint64> descending(byDay.rbegin(), byDay.rend());
    QCOMPARE(scannedIds(*store, {}, Order::ByDayDescending, 2), descending);
    // A visitor that stops gets no further page.
    int pages = 0;
    // ++pages < 1 is false after the first page, so the visitor asks to stop and the count stays
    // at 1.
    store->scan({}, Order::ById, 2, [&](const QList<Record> &) { return ++pages < 1; });
    QCOMPARE(pages, 1);
    QCOMPARE(store->record(ids[2]).day, d.addDays(1));
    // An id past every record gives a record whose id is 0, not an exception.
    QCOMPARE(store->record(ids.last() + 100).id, 0);
}

void TestLedgerStore::amountsStayExact()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QDate d(2026, 5, 4);
    store->write([&](WriteTx &tx) {
        for (int i = 0; i < 3; ++i)
            tx.add(rec(QStringLiteral("tea"), "0.1", d));
        // The largest amounts a record may hold, ten of them and a little more: 1e12 + 0.01 in all.
        for (int i = 0; i < 10; ++i)
            tx.add(rec(QStringLiteral("car"), "99999999999.99", d.addDays(1)));
        tx.add(rec(QStringLiteral("pen"), "0.11", d.addDays(1)));
        tx.add(rec(QStringLiteral("odd"), "-1234.5678", d.addDays(2)));
    });
    // Three times 0.1 comes out as exactly 0.30, with two decimals.
    QCOMPARE(store->totals(Filter::day(d)).sum.decimal(), QStringLiteral("0.30"));
    // 10 × 99999999999.99 = 999999999999.90, and adding 0.11 gives 1000000000000.01, with no
    // rounding at that size.
    QCOMPARE(store->totals(Filter::day(d.addDays(1))).sum.decimal(), QStringLiteral("1000000000000.01"));
    // -1234.5678 is -12345678 units, so one unit is 0.0001 and four decimals are kept.
    QCOMPARE(store->totals(Filter::day(d.addDays(2))).sum.units(), -12345678);
    // Both ends of the amount range are included: three records of 0.1 and one of 0.11 make 4.
    Filter between;
    between.low = Amount::fromDecimal(u"0.1");
    between.high = Amount::fromDecimal(u"0.11");
    QCOMPARE(store->totals(between).count, 4);
    QList<Record> read;
    store->scan(Filter::day(d.addDays(1)), Order::ById, 50, [&](const QList<Record> &page) {
        read += page;
        return true;
    });
    // An amount at the largest allowed size reads back digit for digit.
    QCOMPARE(read.first().amount.decimal(), QStringLiteral("99999999999.99"));
}

void TestLedgerStore::findsTextTheSameWay_data()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("found");
    // Items: "100% juice", "a_b", "c:\\dir", "Coffee", "咖啡豆", "Éclair", and a note "ABC".
    const QList<std::tuple<const char *, QString, qint64>> cases{
        {"percent", QStringLiteral("%"), 1},
        {"underscore", QStringLiteral("_"), 1},
        {"backslash", QStringLiteral("\\"), 1},
        {"latin either case", QStringLiteral("cOFFEE"), 1},
        {"in the note", QStringLiteral("abc"), 1},
        {"chinese", QStringLiteral("咖啡"), 1},
        {"no wildcard", QStringLiteral("a%b"), 0},
        // Only A-Z fold: "Éclair" is found by its Latin letters in any case, never by "é".
        {"latin around another letter", QStringLiteral("ÉCLAIR"), 1},
        {"other letters exact", QStringLiteral("éclair"), 0},
    };
    // Each case is added once per engine, named by engine and case.
    for (Location::Kind engine : {Location::File, Location::Server}) {
        for (const auto &[name, text, found] : cases)
            QTest::addRow("%s %s", engine == Location::File ? "file" : "server", name) << engine << text << found;
    }
}

void TestLedgerStore::findsTextTheSameWay()
{
    QFETCH(Location::Kind, engine);
    QFETCH(QString, text);
    QFETCH(qint64, found);
    FRESH_STORE(store, engine);
    const QDate d(2026, 1, 2);
    store->write([&](WriteTx &tx) {
        for (const QString &item : {QStringLiteral("100% juice"), QStringLiteral("a_b"), QStringLiteral("c:\\dir"),
                                    QStringLiteral("Coffee"), QStringLiteral("咖啡豆"), QStringLiteral("Éclair")})
            tx.add(rec(item, "1", d));
        tx.add(rec(QStringLiteral("x"), "1", d, {}, QStringLiteral("ABC")));
    });
    Filter filter;
    filter.text = text;
    // The count of matching records shows how the text matched: "%" finds only "100% juice", and
    // "a%b" finds nothing, because the text is matched literally.
    QCOMPARE(store->totals(filter).count, found);
}

void TestLedgerStore::changesOnlyWhatIsStillAsShown()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QDate d(2026, 6, 1);
    qint64 id = 0;
    store->write([&](WriteTx &tx) { id = tx.add(rec(QStringLiteral("rice"), "12.5", d, QStringLiteral("餐饮"))); });
    Record shown = store->record(id);
    // The spy records each changed signal this store emits from here on.
    QSignalSpy heard(store.get(), &LedgerStore::changed);

    Record moved = shown;
    moved.day = d.addDays(3);
    moved.amount = *Amount::fromDecimal(u"13");
    bool changed = false;
    // The second argument is the record as the caller last saw it; the change lands only while the
    // stored record still equals it.
    store->write([&](WriteTx &tx) { changed = tx.change(moved, &shown); });
    QVERIFY(changed);
    QCOMPARE(heard.size(), 1);
    const LedgerChange change = heard.first().first().value<LedgerChange>();
    // A change that moves a record to another day touches both the old day and the new one.
    QVERIFY(change.touches(d, d));
    QVERIFY(change.touches(d.addDays(3), d.addDays(3)));
    // A write made through this store is reported as not foreign.
    QVERIFY(!change.foreign);

    // What the caller saw is gone: neither a change nor a removal lands.
    bool removed = true;
    store->write([&](WriteTx &tx) {
        // shown still holds the old day and amount, so both the change and the removal are refused
        // and the stored record stays as moved.
        changed = tx.change(shown, &shown);
        removed = tx.remove(id, &shown);
    });
    QVERIFY(!changed);
    QVERIFY(!removed);
    QCOMPARE(store->record(id), moved);
    // Removal succeeds when given the record as it is now stored.
    store->write([&](WriteTx &tx) { removed = tx.remove(id, &moved); });
    QVERIFY(removed);
    QCOMPARE(store->totals({}).count, 0);
}

void TestLedgerStore::aFailedWriteLeavesNothing()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QDate d(2026, 2, 2);
    QSignalSpy heard(store.get(), &LedgerStore::changed);
    // The exception thrown inside write rolls back both the added record and the side rows, leaves
    // write through the same StoreError, and emits no changed signal.
    try {
        store->write([&](WriteTx &tx) {
            tx.add(rec(QStringLiteral("a"), "1", d));
            tx.replaceSideRows(QStringLiteral("bill_rules"), {{1, QStringLiteral("交易对方"), QStringLiteral("x"),
                                                              QStringLiteral("餐饮")}});
            throw StoreError(QStringLiteral("stop"));
        });
        QFAIL("the write should have failed");
    } catch (const StoreError &) {
    }
    QCOMPARE(store->totals({}).count, 0);
    QVERIFY(store->sideRows(QStringLiteral("bill_rules")).isEmpty());
    QCOMPARE(heard.size(), 0);
    // An unknown side table is refused, never spliced into a statement.
    QVERIFY_THROWS_EXCEPTION(StoreError, store->sideRows(QStringLiteral("qian; drop table qian")));
}

void TestLedgerStore::monthCellsAndCategories()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    store->write([&](WriteTx &tx) {
        tx.add(rec(QStringLiteral("a"), "1.10", QDate(2026, 1, 31), QStringLiteral("餐饮")));
        tx.add(rec(QStringLiteral("b"), "2.20", QDate(2026, 1, 1), QStringLiteral("餐饮")));
        tx.add(rec(QStringLiteral("c"), "3", QDate(2026, 2, 1), QStringLiteral("交通")));
        tx.add(rec(QStringLiteral("d"), "4", QDate(2026, 2, 2)));
    });
    // The cells run from January to the 1 February. Record d on 2 February falls outside, so two
    // cells remain: January 餐饮 (1.10 + 2.20 = 3.30 over 2 records) and February 交通.
    const QList<MonthCell> cells = store->monthCells(QDate(2026, 1, 1), QDate(2026, 2, 1));
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[0].month, QStringLiteral("2026-01"));
    QCOMPARE(cells[0].sum.decimal(), QStringLiteral("3.30"));
    QCOMPARE(cells[0].count, 2);
    QCOMPARE(cells[1].category, QStringLiteral("交通"));
    // Record d has no category, and it does not appear among the categories.
    QCOMPARE(store->categories(), (QStringList{QStringLiteral("交通"), QStringLiteral("餐饮")}));
    // February holds 3 and 4, so the month total is 7.00.
    QCOMPARE(store->totals(Filter::month(2026, 2)).sum.decimal(), QStringLiteral("7.00"));
}

void TestLedgerStore::aLockedSideTableLosesNoOtherWritersRow()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QString table = QStringLiteral("ledgerine_budget");
    const SideRow mine{QStringLiteral("餐饮"), QLatin1String(""), 100};
    const SideRow theirs{QStringLiteral("交通"), QLatin1String(""), 200};
    QString otherFailure;
    std::thread other;
    store->write([&](WriteTx &tx) {
        // lockedSideRows reads the table and holds it, so the other writer's own lockedSideRows
        // call waits until this write commits.
        QList<SideRow> rows = tx.lockedSideRows(table);
        // Another member changes the same table while this write has read it and not yet written it back.
        other = std::thread([&, location = store->location()] {
            try {
                // Hearing::None opens a store that does not listen for change notices.
                const std::unique_ptr<LedgerStore> second = LedgerStore::open(location, LedgerStore::Hearing::None);
                second->write([&](WriteTx &theirTx) {
                    QList<SideRow> seen = theirTx.lockedSideRows(table);
                    seen.append(theirs);
                    theirTx.replaceSideRows(table, seen);
                });
            } catch (const StoreError &failure) {
                otherFailure = QStringLiteral("kind %1: %2").arg(failure.kind()).arg(failure.detail());
            }
        });
        // The pause gives the other thread time to reach its lockedSideRows call while this write
        // still holds the table.
        QThread::msleep(300);   // the other write is under way meanwhile
        rows.append(mine);
        tx.replaceSideRows(table, rows);
    });
    // Joined only after this write has committed, which releases the other writer.
    other.join();
    QCOMPARE(otherFailure, QString());
    // mine comes before theirs: the other writer read the table only after this commit, so it kept
    // mine and added its own row after it.
    QCOMPARE(store->sideRows(table), (QList<SideRow>{mine, theirs}));
}

void TestLedgerStore::aNewerLedgerIsRefusedUntouched()
{
    // The file: a version above this program's.
    TestLedger file;
    file.add(QStringLiteral("a"), QStringLiteral("1"), 1, QStringLiteral("2026-01-01"), {}, {});
    // Sets the file's user_version one above what this program knows, then reopens it.
    file.exec(QStringLiteral("PRAGMA user_version=%1").arg(LedgerStore::SchemaVersion + 1));
    file.reopen();
    // A SHA-256 of the whole file before and after shows that the refused open wrote nothing to
    // it.
    auto digest = [](const QString &path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = digest(file.file());
    try {
        LedgerStore::open(Location::file(file.file()));
        QFAIL("a newer file ledger opened");
    } catch (const StoreError &error) {
        QCOMPARE(error.kind(), StoreError::Newer);
    }
    QCOMPARE(digest(file.file()), before);

    LEDGERINE_SERVER_OR_END(url);
    const Location server = Location::parse(url);
    LedgerStore::create(server);
    // Raises the server ledger's version one above this program's.
    TestServer::psql(url, QStringLiteral("UPDATE ledgerine_schema SET version = version + 1"));
    const QStringList rows = TestServer::psql(url, QStringLiteral("SELECT version FROM ledgerine_schema"));
    try {
        LedgerStore::open(server);
        QFAIL("a newer server ledger opened");
    } catch (const StoreError &error) {
        QCOMPARE(error.kind(), StoreError::Newer);
    }
    // The refused open leaves the version row as it was.
    QCOMPARE(TestServer::psql(url, QStringLiteral("SELECT version FROM ledgerine_schema")), rows);
}

void TestLedgerStore::aLedgerMovesToTheServerAndBackUnchanged()
{
    // The file ledger holds edge cases: an amount of 0.1, the largest allowed amount, -0.0001, a
    // note made of LIKE special characters, a null quantity, and a row in each of two side tables.
    TestLedger file(TestLedger::NoFile);
    makeNewLedger(file.file(), false);
    file.add(QStringLiteral("米"), QStringLiteral("2袋"), 0.1, QStringLiteral("2026-01-03"), QStringLiteral("餐饮"),
             QStringLiteral("备注"));
    file.add(QStringLiteral("车"), QString(), 99999999999.99, QStringLiteral("2025-12-31"), QString(), QString());
    file.add(QStringLiteral("退"), QStringLiteral("1"), -0.0001, QStringLiteral("2026-02-28"), QStringLiteral("x"),
             QStringLiteral("%_\\"));
    // A gap in the numbering stays a gap.
    file.exec(QStringLiteral("DELETE FROM qian WHERE 编号 = 2"));
    file.add(QStringLiteral("后"), QStringLiteral("1"), 5, QStringLiteral("2026-03-01"), QString(), QString());
    file.exec(QStringLiteral("INSERT INTO ledgerine_budget (category, month, units) VALUES ('餐饮', '', 5000000)"));
    file.exec(QStringLiteral("INSERT INTO bill_rules (id, field, pattern, category) VALUES (7, '交易对方', '超市', '餐饮')"));
    file.reopen();

    LEDGERINE_SERVER_OR_END(url);
    const Location server = Location::parse(url);
    LedgerStore::create(server);
    auto from = LedgerStore::open(Location::file(file.file()));
    auto middle = LedgerStore::open(server);
    // Three records were added, 编号 2 was deleted, and one more was added, so three records move.
    const Totals moved = copyLedger(*from, *middle);
    QCOMPARE(moved.count, 3);

    const QString backPath = m_dir.filePath(QStringLiteral("back.mdb"));
    makeNewLedger(backPath, false);
    auto back = LedgerStore::open(Location::file(backPath));
    copyLedger(*middle, *back);

    // Everything a ledger holds: its records in 编号 order and the rows of each side table, so one
    // comparison covers both.
    auto everything = [](LedgerStore &store) {
        QList<Record> records;
        store.scan({}, Order::ById, 2, [&](const QList<Record> &page) {
            records += page;
            return true;
        });
        QList<QList<SideRow>> sides;
        for (const SideTable::Table &table : SideTable::all())
            sides.append(store.sideRows(QString::fromLatin1(table.name)));
        return std::make_pair(records, sides);
    };
    const auto original = everything(*from);
    // Both the server copy and the file copied back match the original, including the gap left at
    // 编号 2.
    QCOMPARE(everything(*middle), original);
    QCOMPARE(everything(*back), original);
    // The next record is numbered after the moved ones on the server too.
    qint64 next = 0;
    middle->write([&](WriteTx &tx) { next = tx.add(rec(QStringLiteral("n"), "1", QDate(2026, 4, 1))); });
    // The server's numbering continues after the highest moved 编号, not from the number of records.
    QVERIFY(next > original.first.last().id);
    // Into a ledger that holds records: refused, nothing added.
    QVERIFY_THROWS_EXCEPTION(StoreError, copyLedger(*from, *middle));
    QCOMPARE(middle->totals({}).count, 4);
}

void TestLedgerStore::dayTotals()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    store->write([&](WriteTx &tx) {
        tx.add(rec(QStringLiteral("a"), "0.1", QDate(2026, 3, 2)));
        tx.add(rec(QStringLiteral("b"), "0.2", QDate(2026, 3, 2), QStringLiteral("餐饮")));
        tx.add(rec(QStringLiteral("c"), "-5", QDate(2026, 2, 28)));
        tx.add(rec(QStringLiteral("d"), "7", QDate(2026, 3, 31)));
        tx.add(rec(QStringLiteral("e"), "9", QDate(2026, 4, 1)));
    });
    // Days in order, only those holding records, both ends included, sums exact.
    const QList<DayTotal> days = store->dayTotals(QDate(2026, 2, 28), QDate(2026, 3, 31));
    QCOMPARE(days.size(), 3);
    QCOMPARE(days[0].day, QDate(2026, 2, 28));
    QCOMPARE(days[0].totals.sum.decimal(), QStringLiteral("-5.00"));
    QCOMPARE(days[1].day, QDate(2026, 3, 2));
    QCOMPARE(days[1].totals.count, 2);
    // 0.1 + 0.2 on 2 March is 3000 units, that is 0.3 exactly.
    QCOMPARE(days[1].totals.sum.units(), 3000);
    QCOMPARE(days[2].day, QDate(2026, 3, 31));
    // With no bounds, every day holding a record is listed: four days.
    QCOMPARE(store->dayTotals({}, {}).size(), 4);
    // A range holding no records gives an empty list.
    QVERIFY(store->dayTotals(QDate(2026, 3, 3), QDate(2026, 3, 30)).isEmpty());
}

void TestLedgerStore::textUsesCountEachTextAndFindTheNewestItem()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QString coffee = QStringLiteral("咖啡");
    const QString quoted = QStringLiteral("a\"b\\,{c}");   // what an array literal must escape
    qint64 newest = 0;
    store->write([&](WriteTx &tx) {
        // The newest coffee is by 编号, not by day.
        newest = tx.add(rec(coffee, "3.5", QDate(2026, 1, 1), QStringLiteral("餐饮"), QStringLiteral("早")));
        tx.add(rec(coffee, "2", QDate(2026, 2, 1), QStringLiteral("餐饮")));
        // This later add has the higher 编号 but an earlier day than the second coffee, so it is the
        // newest.
        newest = tx.add(rec(coffee, "4.25", QDate(2026, 1, 15), QStringLiteral("饮料"), QStringLiteral("早")));
        tx.add(rec(quoted, "1", QDate(2026, 1, 2)));
        tx.add(rec(QString(), "1", QDate(2026, 1, 2), QStringLiteral("餐饮")));
    });
    using Column = LedgerStore::TextColumn;
    const QList<LedgerStore::TextUse> items = store->textUses(Column::Item);
    // The record with an empty item is not listed, so only the quoted text and coffee remain.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].text, quoted);   // sorted as the program orders texts, whatever the server's collation
    QCOMPARE(items[1].text, coffee);
    // Coffee was added three times.
    QCOMPARE(items[1].uses, 3);
    QCOMPARE(items[1].latest.id, newest);
    QCOMPARE(items[1].latest.amount.decimal(), QStringLiteral("4.25"));
    QCOMPARE(items[1].latest.category, QStringLiteral("饮料"));

    const QList<LedgerStore::TextUse> asked =
        store->textUses(Column::Item, QStringList{quoted, QStringLiteral("无此"), QString()});
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].text, quoted);
    QCOMPARE(asked[0].uses, 1);
    // Asking with an empty list gives an empty result, not every text.
    QVERIFY(store->textUses(Column::Item, QStringList{}).isEmpty());

    const QList<LedgerStore::TextUse> categories = store->textUses(Column::Category);
    QCOMPARE(categories.size(), 2);
    QCOMPARE(categories[0].text, QStringLiteral("餐饮"));
    // 餐饮 is used by two coffees and by the record with an empty item, three in all; records
    // without a category are not counted.
    QCOMPARE(categories[0].uses, 3);
    const QList<LedgerStore::TextUse> notes = store->textUses(Column::Note, QStringList{QStringLiteral("早")});
    QCOMPARE(notes.size(), 1);
    // 早 is the note of two coffees.
    QCOMPARE(notes[0].uses, 2);
}

void TestLedgerStore::manyAddedAndRemovedAtOnce()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    QList<Record> records{rec(QStringLiteral("a\"b\\,{c}"), "1.10", QDate(2026, 1, 1), QStringLiteral("餐饮")),
                          rec(QStringLiteral("面包"), "2", QDate(2026, 1, 2), QString(), QStringLiteral("早")),
                          rec(QStringLiteral("牛奶"), "3.3333", QDate(2026, 1, 3))};
    QList<qint64> ids;
    qint64 other = 0;
    store->write([&](WriteTx &tx) {
        // addAll returns one 编号 for each record, in the order the records were given.
        ids = tx.addAll(records);
        other = tx.add(rec(QStringLiteral("别的"), "9", QDate(2026, 1, 2)));   // numbers after them
    });
    QCOMPARE(ids.size(), 3);
    QVERIFY(other > ids.last());
    for (qsizetype at = 0; at < records.size(); ++at) {
        records[at].id = ids.at(at);
        // Each record reads back equal to what was added once its id is filled in.
        QCOMPARE(store->record(ids.at(at)), records.at(at));
    }
    // One changed since it was added: only the two still as shown go.
    Record changed = records[1];
    changed.amount = *Amount::fromDecimal(u"2.01");
    // After this change, the stored copy of records[1] no longer matches the one in the list.
    store->write([&](WriteTx &tx) { tx.change(changed); });
    qint64 removed = 0;
    store->write([&](WriteTx &tx) { removed = tx.removeAll(records); });
    // Only records[0] and records[2] still match what is stored, so two are removed.
    QCOMPARE(removed, 2);
    QCOMPARE(scannedIds(*store, {}, Order::ById, 10), (QList<qint64>{ids[1], other}));
    // What is left is records[1] at 2.01 and the record at 9: 11.01.
    QCOMPARE(store->totals({}).sum.decimal(), QStringLiteral("11.01"));
}

void TestLedgerStore::filtersByExactNoteAndSpanOfNumbers()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    QList<qint64> ids;
    store->write([&](WriteTx &tx) {
        for (const char *note : {"早", "早饭", "", "早", "%"})
            ids.append(tx.add(rec(QStringLiteral("x"), "1", QDate(2026, 1, 1), {}, QString::fromUtf8(note))));
    });
    const auto listed = [&store](const Filter &filter) {
        QList<qint64> found;
        store->scan(filter, Order::ById, 2, [&found](const QList<Record> &page) {
            for (const Record &r : page)
                found.append(r.id);
            return true;
        });
        return found;
    };
    Filter note;
    note.note = QStringLiteral("早");   // the whole note, not a part of one
    // Notes are matched in full: "早" finds ids[0] and ids[3], not "早饭".
    QCOMPARE(listed(note), (QList<qint64>{ids[0], ids[3]}));
    note.note = QString();
    // A null note in the filter selects the record whose note is empty, ids[2].
    QCOMPARE(listed(note), QList<qint64>{ids[2]});
    note.note = QStringLiteral("%");    // only itself
    // "%" matches only the note that is "%" itself.
    QCOMPARE(listed(note), QList<qint64>{ids[4]});
    Filter span;
    span.afterId = ids[0];
    span.throughId = ids[3];
    // afterId excludes its own number and throughId includes its own, so the span holds ids[1] to
    // ids[3].
    QCOMPARE(listed(span), (QList<qint64>{ids[1], ids[2], ids[3]}));
    QCOMPARE(store->totals(span).count, 3);
}

void TestLedgerStore::removeEverythingHoldsOtherWritersOff()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QDate d(2026, 3, 3);
    store->write([&](WriteTx &tx) {
        tx.add(rec(QStringLiteral("old"), "5", d));
        tx.replaceSideRows(QStringLiteral("ledgerine_budget"), {{QStringLiteral("餐饮"), QLatin1String(""), 100}});
    });
    QSignalSpy heard(store.get(), &LedgerStore::changed);
    Record restored = rec(QStringLiteral("restored"), "7", d);
    // put stores the record under the id it carries, 40.
    restored.id = 40;
    QString otherFailure;
    std::thread other;
    qint64 seenInside = -1;
    store->write([&](WriteTx &tx) {
        // removeEverything empties both the records and the side tables inside this transaction.
        tx.removeEverything();
        // Another member adds meanwhile: it waits for this transaction, never lands in the middle of it.
        other = std::thread([&, location = store->location()] {
            try {
                LedgerStore::open(location, LedgerStore::Hearing::None)->write([&](WriteTx &theirs) {
                    theirs.add(rec(QStringLiteral("theirs"), "1", d));
                });
            } catch (const StoreError &failure) {
                otherFailure = QStringLiteral("kind %1: %2").arg(failure.kind()).arg(failure.detail());
            }
        });
        // The pause lets the other writer start while this transaction is still open.
        QThread::msleep(300);
        tx.put(restored);
        seenInside = store->totals({}).count;
    });
    other.join();
    QCOMPARE(otherFailure, QString());
    // Inside the write the store already sees the new state: the old record is gone and only the
    // restored one is there.
    QCOMPARE(seenInside, 1);
    QVERIFY(store->sideRows(QStringLiteral("ledgerine_budget")).isEmpty());
    // Theirs landed after the commit, numbered after the restored records.
    QList<Record> left;
    store->scan({}, Order::ById, 10, [&](const QList<Record> &page) { left += page; return true; });
    QCOMPARE(left.size(), 2);
    QCOMPARE(left[0].item, QStringLiteral("restored"));
    QCOMPARE(left[0].id, 40);
    QCOMPARE(left[1].item, QStringLiteral("theirs"));
    // The other writer's record was added after the commit and is numbered after 40.
    QVERIFY(left[1].id > 40);
    QVERIFY(!heard.isEmpty());
    // A removal of everything is reported as a change to all days.
    QVERIFY(heard.first().first().value<LedgerChange>().allDays);
}

// Added for the bill import on a server ledger.
void TestLedgerStore::recordsByNumberAndTheNewestOfEachText()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QString quoted = QStringLiteral("支付宝 a\"b\\,{c}");   // what an array literal must escape
    const QString shop = QStringLiteral("支付宝 美团");
    QList<qint64> ids;
    store->write([&](WriteTx &tx) {
        ids.append(tx.add(rec(QStringLiteral("外卖"), "9.9", QDate(2026, 3, 2), QStringLiteral("食品费用"), shop)));
        ids.append(tx.add(rec(QStringLiteral("外卖"), "12.5", QDate(2026, 3, 1), QStringLiteral("生活用品"), shop)));
        ids.append(tx.add(rec(QStringLiteral("书"), "30", QDate(2026, 1, 1), QStringLiteral("学习"), quoted)));
    });
    // Asked in any order, with one gone and one twice: those there, once each, by 编号.
    const QList<Record> held = store->records({ids[2], 999999, ids[0], ids[2]});
    QCOMPARE(held.size(), 2);
    QCOMPARE(held[0].id, ids[0]);
    QCOMPARE(held[0].amount.decimal(), QStringLiteral("9.90"));
    QCOMPARE(held[0].note, shop);
    QCOMPARE(held[1].id, ids[2]);
    QVERIFY(store->records({}).isEmpty());

    using Column = LedgerStore::TextColumn;
    // The newest by 编号, not by day; a text no record holds gives none.
    const QList<Record> newest = store->newestWith(Column::Note, {shop, quoted, QStringLiteral("无此"), QString()});
    QCOMPARE(newest.size(), 2);
    QCOMPARE(newest[0].id, ids[1]);
    QCOMPARE(newest[0].category, QStringLiteral("生活用品"));
    QCOMPARE(newest[1].id, ids[2]);
    // A text asked for twice gives one record.
    const QList<Record> items = store->newestWith(Column::Item, {QStringLiteral("外卖"), QStringLiteral("外卖")});
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].id, ids[1]);
    QVERIFY(store->newestWith(Column::Item, {}).isEmpty());
}

void TestLedgerStore::appendedSideRowsFollowTheOthers()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QString table = QStringLiteral("ledgerine_budget");
    const SideRow first{QStringLiteral("餐饮"), QStringLiteral("2026-01"), 100};
    const SideRow second{QStringLiteral("a\"b"), QLatin1String(""), 300};
    const SideRow third{QStringLiteral("交通"), QStringLiteral("2026-01"), 200};
    store->write([&](WriteTx &tx) { tx.replaceSideRows(table, {first}); });
    QSignalSpy heard(store.get(), &LedgerStore::changed);
    // Appended rows follow the rows already there, in the order they were given.
    store->write([&](WriteTx &tx) { tx.appendSideRows(table, {third, second}); });
    QCOMPARE(store->sideRows(table), (QList<SideRow>{first, third, second}));
    // One write with two appended rows emits one signal.
    QCOMPARE(heard.size(), 1);
    // A row of the wrong width is refused, and the write with it leaves nothing.
    QVERIFY_THROWS_EXCEPTION(StoreError, store->write([&](WriteTx &tx) {
        tx.appendSideRows(table, {first});
        // This row has two fields instead of three, so appendSideRows throws, and the first append
        // in the same write is rolled back with it.
        tx.appendSideRows(table, {SideRow{QStringLiteral("交通"), QStringLiteral("2026-02")}});
    }));
    QCOMPARE(store->sideRows(table), (QList<SideRow>{first, third, second}));
}

void TestLedgerStore::addOnceLandsEachSaveOnce_data()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::addColumn<bool>("earlierVersion");
    // A new file ledger is at version 0 until its first write: the file row is always an upgrade.
    QTest::newRow("file") << Location::File << false;
    QTest::newRow("server") << Location::Server << false;
    QTest::newRow("server ledger of version 1") << Location::Server << true;
}

void TestLedgerStore::addOnceLandsEachSaveOnce()
{
    QFETCH(Location::Kind, engine);
    QFETCH(bool, earlierVersion);
    FRESH_STORE(fresh, engine);
    const Location location = fresh->location();
    std::unique_ptr<LedgerStore> upgraded;
    if (earlierVersion) {
        // A ledger made before the save ids: opening it takes it to this version.
        TestServer::psql(location.path, QStringLiteral("DROP TABLE received_saves; UPDATE ledgerine_schema SET version = 1"));
        upgraded = LedgerStore::open(location);
        QCOMPARE(upgraded->schemaVersion(), LedgerStore::SchemaVersion);
    }
    // The test goes on through the upgraded store when there is one, otherwise through the fresh
    // one.
    LedgerStore *const store = upgraded ? upgraded.get() : fresh.get();
    const QDate d(2026, 4, 4);
    const QString a = QStringLiteral("6f1c0d6e-0001"), b = QStringLiteral("6f1c0d6e-0002");
    qint64 first = 0, again = 0, other = 0, rolledBack = 0;
    store->write([&](WriteTx &tx) { first = tx.addOnce(a, rec(QStringLiteral("米"), "12.30", d)); });
    // Sent again (the answer was lost): nothing added, the first 编号 returned, whatever the record says now.
    store->write([&](WriteTx &tx) {
        // Id a was already saved, so its first 编号 is returned and the new amount of 99 is not
        // stored.
        again = tx.addOnce(a, rec(QStringLiteral("米"), "99", d));
        other = tx.addOnce(b, rec(QStringLiteral("面"), "4", d));
    });
    QVERIFY(first > 0);
    QCOMPARE(again, first);
    QVERIFY(other != first);
    QCOMPARE(store->totals({}).count, 2);
    // Only 12.30 and 4 are stored: 16.30.
    QCOMPARE(store->totals({}).sum.decimal(), QStringLiteral("16.30"));
    // A save whose transaction rolled back claimed nothing: the next send of its id lands.
    const QString c = QStringLiteral("6f1c0d6e-0003");
    // The thrown error rolls back the save together with its claim on id c.
    QVERIFY_THROWS_EXCEPTION(StoreError, store->write([&](WriteTx &tx) {
        tx.addOnce(c, rec(QStringLiteral("油"), "5", d));
        throw StoreError(QStringLiteral("stop"));
    }));
    store->write([&](WriteTx &tx) { rolledBack = tx.addOnce(c, rec(QStringLiteral("油"), "5", d)); });
    QCOMPARE(store->record(rolledBack).item, QStringLiteral("油"));
    // Another connection sends the same new id while this one's save is not yet committed:
    // it waits, then gets this one's 编号 and adds nothing.
    const QString e = QStringLiteral("6f1c0d6e-0004");
    qint64 mine = 0, theirs = -1;
    QString otherFailure;
    std::thread sender;
    store->write([&](WriteTx &tx) {
        mine = tx.addOnce(e, rec(QStringLiteral("盐"), "2", d));
        sender = std::thread([&] {
            try {
                LedgerStore::open(location, LedgerStore::Hearing::None)->write([&](WriteTx &their) {
                    // This save waits for the open transaction above; once it commits, id e is
                    // already claimed and the same 编号 is returned.
                    theirs = their.addOnce(e, rec(QStringLiteral("盐"), "2", d));
                });
            } catch (const StoreError &failure) {
                otherFailure = QStringLiteral("kind %1: %2").arg(failure.kind()).arg(failure.detail());
            }
        });
        QThread::msleep(300);
    });
    sender.join();
    QCOMPARE(otherFailure, QString());
    QCOMPARE(theirs, mine);
    // Four records in all: 米, 面, 油 and 盐, with no second 盐.
    QCOMPARE(store->totals({}).count, 4);
    // An empty save id is refused with StoreError.
    QVERIFY_THROWS_EXCEPTION(StoreError, store->write([&](WriteTx &tx) { tx.addOnce(QString(), rec(QStringLiteral("x"), "1", d)); }));
}

void TestLedgerStore::thePhonesTableArrivesWithTheUpgrade()
{
    QFETCH(Location::Kind, engine);
    FRESH_STORE(store, engine);
    const QString table = QStringLiteral("ledgerine_phone");
    const Location location = store->location();
    // A ledger of version 2, before the table (a new file is at version 0 until its first write).
    if (engine == Location::Server)
        TestServer::psql(location.path, QStringLiteral("drop table ledgerine_phone; update ledgerine_schema set version = 2"));
    const std::unique_ptr<LedgerStore> older = LedgerStore::open(location);
    QVERIFY(older->sideRows(table).isEmpty());
    // A restore into it empties every side table, this one too.
    older->write([](WriteTx &tx) { tx.removeEverything(); });
    const SideRow phone{QStringLiteral("9f86d0"), QStringLiteral("Android 手机"), QStringLiteral("2026-12-14T05:00:00Z"),
                        QVariant()};
    older->write([&](WriteTx &tx) {
        QList<SideRow> rows = tx.lockedSideRows(table);
        rows.append(phone);
        tx.replaceSideRows(table, rows);
    });
    QCOMPARE(older->sideRows(table), QList<SideRow>{phone});
    // After the writes, the ledger reports this program's schema version.
    QCOMPARE(older->schemaVersion(), LedgerStore::SchemaVersion);
}

QTEST_GUILESS_MAIN(TestLedgerStore)
#include "tst_ledgerstore.moc"
