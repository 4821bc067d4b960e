// What only the server engine does: another program's changes heard as they
// land, ledgers it refuses to open or make, failures with their kinds, and a
// connection lost and found again.
#include "store/api/LedgerStore.h"
#include "support/TestServer.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

class TestPgStore : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { TestServer::dropFreshLedgers(); }
    void anotherStoresWriteIsHeard_data();
    void anotherStoresWriteIsHeard();
    void openRefuses_data();
    void openRefuses();
    void createRefusesADatabaseInUse_data();
    void createRefusesADatabaseInUse();
    void failuresHaveTheirKinds_data();
    void failuresHaveTheirKinds();
    void aLostConnectionComesBack_data();
    void aLostConnectionComesBack();
    void aSnapshotIsOneMoment();
};

static Record rec(const char *amount, const QDate &day, const QString &item = QStringLiteral("米"))
{
    Record r;
    r.item = item;
    r.quantity = QStringLiteral("1");
    r.amount = *Amount::fromDecimal(QString::fromLatin1(amount));
    r.day = day;
    r.category = QStringLiteral("餐饮");
    return r;
}

static StoreError::Kind kindOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const StoreError &error) {
        return error.kind();
    }
    return StoreError::Kind(-1);
}

static LedgerChange merged(const QSignalSpy &spy)
{
    LedgerChange all;
    for (const QList<QVariant> &signal : spy)
        all.merge(signal.first().value<LedgerChange>());
    return all;
}

enum class Write { Add, Move, Remove, Side, ManyDays };
Q_DECLARE_METATYPE(Write)

void TestPgStore::anotherStoresWriteIsHeard_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<int>("kinds");
    QTest::addColumn<QList<QDate>>("days");
    QTest::addColumn<bool>("allDays");
    const QDate d(2026, 4, 1);
    QTest::newRow("an added record names its day") << Write::Add << int(LedgerChange::Added) << QList<QDate>{d.addDays(5)} << false;
    QTest::newRow("a moved record names both days")
        << Write::Move << int(LedgerChange::Changed) << QList<QDate>{d, d.addDays(9)} << false;
    QTest::newRow("a removed record names its day") << Write::Remove << int(LedgerChange::Removed) << QList<QDate>{d} << false;
    QTest::newRow("a side table says any day may show it")
        << Write::Side << int(LedgerChange::Changed) << QList<QDate>{} << true;
    QTest::newRow("more days than a notice holds say every day")
        << Write::ManyDays << int(LedgerChange::Added) << QList<QDate>{} << true;
}

void TestPgStore::anotherStoresWriteIsHeard()
{
    QFETCH(Write, write);
    QFETCH(int, kinds);
    QFETCH(QList<QDate>, days);
    QFETCH(bool, allDays);
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    const QDate d(2026, 4, 1);
    auto writer = LedgerStore::open(location);
    qint64 id = 0;
    writer->write([&](WriteTx &tx) { id = tx.add(rec("12.5", d)); });
    // Opened after the first write: it hears only what follows.
    auto reader = LedgerStore::open(location);
    QSignalSpy heard(reader.get(), &LedgerStore::changed);
    QSignalSpy own(writer.get(), &LedgerStore::changed);

    writer->write([&](WriteTx &tx) {
        switch (write) {
        case Write::Add:
            tx.add(rec("1", d.addDays(5)));
            break;
        case Write::Move: {
            Record moved = writer->record(id);
            moved.day = d.addDays(9);
            QVERIFY(tx.change(moved));
            break;
        }
        case Write::Remove:
            QVERIFY(tx.remove(id));
            break;
        case Write::Side:
            tx.replaceSideRows(QStringLiteral("ledgerine_budget"),
                               {{QStringLiteral("餐饮"), QStringLiteral("2026-04"), 5000000}});
            break;
        case Write::ManyDays:
            break;
        }
    });
    if (write == Write::ManyDays) {
        // One statement of another program over 400 days: more than one notice can name.
        TestServer::psql(url, QStringLiteral("INSERT INTO qian (消费价格, 消费时间) "
                                             "SELECT 1, DATE '2026-04-01' + i FROM generate_series(0, 399) AS i"));
    }

    QTRY_VERIFY(!heard.isEmpty());
    QTest::qWait(100);   // the notices of one commit may come in more than one read
    const LedgerChange change = merged(heard);
    QVERIFY(change.foreign);
    QCOMPARE(change.kinds, kinds);
    QCOMPARE(change.allDays, allDays);
    if (!allDays)
        QCOMPARE(change.days, QSet<QDate>(days.begin(), days.end()));
    if (write == Write::ManyDays)
        return;
    // The writer says its own change once, as its own, and never hears it back as another's.
    QCOMPARE(own.size(), 1);
    QVERIFY(!own.first().first().value<LedgerChange>().foreign);
    QCOMPARE(own.first().first().value<LedgerChange>().kinds, kinds);
}

void TestPgStore::openRefuses_data()
{
    QTest::addColumn<QString>("setup");   // SQL in the fresh database before the open
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("databaseSuffix");
    QTest::addColumn<int>("port");        // 0: the cluster's
    QTest::addColumn<int>("kind");
    QTest::newRow("a database without a ledger is missing") << QString() << QString() << QString() << 0 << int(StoreError::Missing);
    QTest::newRow("a database of another program is refused")
        << QStringLiteral("CREATE TABLE orders (id int)") << QString() << QString() << 0 << int(StoreError::Refused);
    QTest::newRow("a newer ledger is refused untouched")
        << QStringLiteral("LEDGER; UPDATE ledgerine_schema SET version = version + 5") << QString() << QString() << 0
        << int(StoreError::Newer);
    QTest::newRow("a database that does not exist is missing")
        << QString() << QString() << QStringLiteral("_gone") << 0 << int(StoreError::Missing);
    QTest::newRow("a member the server does not know is denied")
        << QString() << QStringLiteral("stranger") << QString() << 0 << int(StoreError::Denied);
    QTest::newRow("no server there: the connection is lost") << QString() << QString() << QString() << 1
                                                              << int(StoreError::Lost);
}

void TestPgStore::openRefuses()
{
    QFETCH(QString, setup);
    QFETCH(QString, userName);
    QFETCH(QString, databaseSuffix);
    QFETCH(int, port);
    QFETCH(int, kind);
    LEDGERINE_SERVER_OR_END(url);
    if (setup.startsWith(QLatin1String("LEDGER;"))) {
        LedgerStore::create(Location::parse(url));
        setup = setup.mid(7);
    }
    if (!setup.isEmpty())
        TestServer::psql(url, setup);
    const QStringList before = TestServer::psql(
        url, QStringLiteral("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'public'"));
    QUrl opened(url);
    if (!userName.isEmpty())
        opened.setUserName(userName);
    opened.setPath(opened.path() + databaseSuffix);
    if (port)
        opened.setPort(port);
    QCOMPARE(int(kindOf([&] { LedgerStore::open(Location::parse(opened.toString())); })), kind);
    QCOMPARE(TestServer::psql(url, QStringLiteral("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                                                  "WHERE schemaname = 'public'")),
             before);
    if (kind == StoreError::Newer)
        QCOMPARE(TestServer::psql(url, QStringLiteral("SELECT version FROM ledgerine_schema")),
                 QStringList{QString::number(LedgerStore::SchemaVersion + 5)});
}

void TestPgStore::createRefusesADatabaseInUse_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("kind");   // -1: made
    QTest::newRow("an empty database becomes a ledger") << QString() << -1;
    QTest::newRow("a table of another program") << QStringLiteral("CREATE TABLE orders (id int)") << int(StoreError::Refused);
    QTest::newRow("a view of another program") << QStringLiteral("CREATE VIEW answer AS SELECT 42") << int(StoreError::Refused);
    QTest::newRow("a ledger already") << QStringLiteral("LEDGER") << int(StoreError::Refused);
}

void TestPgStore::createRefusesADatabaseInUse()
{
    QFETCH(QString, setup);
    QFETCH(int, kind);
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    if (setup == QLatin1String("LEDGER"))
        LedgerStore::create(location);
    else if (!setup.isEmpty())
        TestServer::psql(url, setup);
    const QString tables =
        QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename <> 'orders'");
    const QStringList before = TestServer::psql(url, tables);
    QCOMPARE(int(kindOf([&] { LedgerStore::create(location); })), kind);
    if (kind != -1) {
        QCOMPARE(TestServer::psql(url, tables), before);
        return;
    }
    auto store = LedgerStore::open(location);
    QCOMPARE(store->schemaVersion(), LedgerStore::SchemaVersion);
    QCOMPARE(store->totals({}).count, 0);
    for (const SideTable::Table &table : SideTable::all())
        QVERIFY(store->sideRows(QString::fromLatin1(table.name)).isEmpty());
}

enum class Fault { TooLarge, Nul, LoneSurrogate, PutTwice, Locked };
Q_DECLARE_METATYPE(Fault)

void TestPgStore::failuresHaveTheirKinds_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("kind");
    QTest::newRow("an amount past the largest a record holds") << Fault::TooLarge << int(StoreError::Refused);
    QTest::newRow("a NUL in a text, which the server cannot keep") << Fault::Nul << int(StoreError::Refused);
    QTest::newRow("half a surrogate pair") << Fault::LoneSurrogate << int(StoreError::Refused);
    QTest::newRow("a 编号 put twice") << Fault::PutTwice << int(StoreError::Refused);
    QTest::newRow("a record another member is changing") << Fault::Locked << int(StoreError::Busy);
}

void TestPgStore::failuresHaveTheirKinds()
{
    QFETCH(Fault, fault);
    QFETCH(int, kind);
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    auto store = LedgerStore::open(location);
    const QDate d(2026, 7, 1);
    qint64 id = 0;
    store->write([&](WriteTx &tx) { id = tx.add(rec("1", d)); });
    auto other = LedgerStore::open(location);
    const auto attempt = [&] {
        store->write([&](WriteTx &tx) {
            switch (fault) {
            case Fault::TooLarge:
                tx.add(rec("100000000000", d));
                break;
            case Fault::Nul:
                tx.add(rec("1", d, QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
                break;
            case Fault::LoneSurrogate:
                tx.add(rec("1", d, QString(QChar(0xd800))));
                break;
            case Fault::PutTwice: {
                Record again = rec("2", d);
                again.id = id;
                tx.put(again);
                break;
            }
            case Fault::Locked: {
                // The other holds the record in its open write; this one waits a while, then hears "busy".
                Record theirs = rec("2", d);
                theirs.id = id;
                Record mine = rec("3", d);
                mine.id = id;
                other->write([&](WriteTx &otherTx) {
                    otherTx.change(theirs);
                    tx.change(mine);
                });
                break;
            }
            }
        });
    };
    QCOMPARE(int(kindOf(attempt)), kind);
    // Nothing of the failed write stays; the store goes on.
    QCOMPARE(store->totals({}).count, 1);
    QCOMPARE(store->record(id).amount.decimal(), QStringLiteral("1.00"));
    store->write([&](WriteTx &tx) { tx.add(rec("1", d)); });
    QCOMPARE(store->totals({}).count, 2);
}

void TestPgStore::aLostConnectionComesBack_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<bool>("nextCallLost");
    QTest::newRow("the listening connection ends") << QStringLiteral("ledgerine-listen") << false;
    QTest::newRow("the working connection ends: the next call says so") << QStringLiteral("ledgerine") << true;
}

void TestPgStore::aLostConnectionComesBack()
{
    QFETCH(QString, application);
    QFETCH(bool, nextCallLost);
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    auto store = LedgerStore::open(location);
    QSignalSpy lost(store.get(), &LedgerStore::connectionLost);
    QSignalSpy back(store.get(), &LedgerStore::connectionBack);
    QSignalSpy heard(store.get(), &LedgerStore::changed);

    // Another session ends the backend, as a server restart or a dropped network would, and waits until it is gone.
    const QString ended = TestServer::psql(
        url, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND application_name = '%1'")
                 .arg(application)).value(0);
    QVERIFY(!ended.isEmpty());
    TestServer::psql(url, QStringLiteral("SELECT pg_terminate_backend(%1, 5000)").arg(ended));
    if (nextCallLost)
        QCOMPARE(int(kindOf([&] { store->totals({}); })), int(StoreError::Lost));

    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!lost.first().first().toString().isEmpty());
    QTRY_COMPARE(back.size(), 1);
    QCOMPARE(store->totals({}).count, 0);
    // What others wrote meanwhile was not heard: every figure may have moved.
    QVERIFY(!heard.isEmpty());
    QVERIFY(heard.last().first().value<LedgerChange>().allDays);
    QVERIFY(heard.last().first().value<LedgerChange>().foreign);
    // And it hears others again.
    auto other = LedgerStore::open(location);
    heard.clear();
    other->write([&](WriteTx &tx) { tx.add(rec("1", QDate(2026, 8, 8))); });
    QTRY_VERIFY(!heard.isEmpty());
    QVERIFY(merged(heard).days.contains(QDate(2026, 8, 8)));
    QCOMPARE(lost.size(), 1);
}

void TestPgStore::aSnapshotIsOneMoment()
{
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    auto reader = LedgerStore::open(location);
    auto writer = LedgerStore::open(location);
    const QDate d(2026, 9, 1);
    writer->write([&](WriteTx &tx) { tx.add(rec("1", d)); });
    Totals first;
    Totals last;
    qint64 scanned = 0;
    reader->readSnapshot([&](LedgerStore &moment) {
        first = moment.totals({});
        // Another member writes while the snapshot reads: the snapshot does not see it.
        writer->write([&](WriteTx &tx) { tx.add(rec("2", d)); });
        moment.scan({}, Order::ById, 1, [&](const QList<Record> &page) {
            scanned += page.size();
            return true;
        });
        last = moment.totals({});
    });
    QCOMPARE(first.count, 1);
    QCOMPARE(scanned, 1);
    QCOMPARE(last.count, 1);
    QCOMPARE(last.sum.decimal(), QStringLiteral("1.00"));
    QCOMPARE(reader->totals({}).count, 2);
}

QTEST_GUILESS_MAIN(TestPgStore)
#include "tst_pgstore.moc"
