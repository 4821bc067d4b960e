// Budgets, carry-over, schedules, recurring expenses and the month totals,
// against real ledger files and, where the store decides, a server ledger; no widgets.
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Schedule.h"
#include "store/budget/BudgetStore.h"
#include "store/budget/MonthTotals.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/Statements.h"
#include "store/recurring/RecurringStore.h"
#include "store/report/ReportQuery.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Registers Schedule and Location::Kind with the meta-type system so QTest::addColumn and QFETCH
// can carry them as row data; the data functions below would not compile without it.
Q_DECLARE_METATYPE(Schedule)
Q_DECLARE_METATYPE(Location::Kind)

namespace {

// Amounts are whole units of AmountScale per yuan. The SQL sums below scale prices by 10000 before
// comparing them with these units, and the levels rows add 9999 and 5000 as parts of a yuan, so
// every figure in these tests assumes that scale.
constexpr qint64 Yuan = AmountScale;

// What SQL itself says, per month and category: the figures the totals must equal.
QMap<QString, QPair<qint64, qint64>> sqlMonthTotals(TestLedger &ledger)
{
    // Keyed "YYYY-MM|c<category>", or "YYYY-MM|null" when the category is NULL. The 'c' prefix
    // keeps an empty category ("c") apart from a missing one ("null"). Each price is rounded to
    // units before the sum, so 12.5 in 食品费用 on 2025-01-10 adds 125000 units under "2025-01|c食品费用".
    QMap<QString, QPair<qint64, qint64>> result;
    // "group by 1" groups on the key expression itself. The integer cast per row keeps the sum
    // exact rather than summing doubles.
    for (const QVariantList &row : ledger.query(QStringLiteral(
             "select substr(消费时间,1,7) || '|' || coalesce('c' || 消费类别, 'null'), "
             "sum(cast(round(消费价格*10000) as integer)), count(*) from qian group by 1")))
        result.insert(row.at(0).toString(), {row.at(1).toLongLong(), row.at(2).toLongLong()});
    return result;
}

// Rebuilds the key shape of sqlMonthTotals from the kept cells so the two maps can be compared
// whole with QCOMPARE. A null category maps to "null" and an empty one to "c", matching the SQL
// coalesce.
QMap<QString, QPair<qint64, qint64>> keptMonthTotals(const MonthTotals &totals)
{
    QMap<QString, QPair<qint64, qint64>> result;
    const MonthTotals::Months months = totals.months();
    for (auto it = months.cbegin(); it != months.cend(); ++it) {
        for (const MonthTotals::Cell &cell : it.value()) {
            // cell.category is a QVariant here, so isNull, not emptiness, decides between the two
            // key forms.
            const QString key = it.key() + QLatin1Char('|')
                + (cell.category.isNull() ? QStringLiteral("null") : QLatin1Char('c') + cell.category.toString());
            result.insert(key, {cell.units, cell.count});
        }
    }
    return result;
}

// A default last date is invalid, which the schedule rows use for an open end. every is the step
// in weeks, months or years; month is set only by the yearly rows, which pass 2 or 12.
Schedule schedule(Schedule::Kind kind, int day, const QDate &first, const QDate &last = {}, int every = 1, int month = 1)
{
    Schedule made;
    made.kind = kind;
    made.day = day;
    made.first = first;
    made.last = last;
    made.every = every;
    made.month = month;
    return made;
}

RecurringTemplate rent(const QDate &first, bool automatic = false)
{
    RecurringTemplate made;
    made.item = QStringLiteral("房租");
    made.quantity = QStringLiteral("1");
    made.units = 2500 * Yuan;
    made.category = QStringLiteral("住房");
    made.schedule = schedule(Schedule::Kind::Monthly, 31, first);
    made.automatic = automatic;
    return made;
}

// A ledger on one engine: the test's file in the current folder, or a new database on the
// run's server. Records are added and read through a connection of its own, as another program's.
class EngineLedger
{
public:
    // For a file, the location is the TestLedger's own file. For a server, an empty URL leaves
    // m_location.path empty, which missing() reports so ENGINE_LEDGER can skip or fail the row.
    // create makes the ledger's tables in the fresh database before anything opens it.
    explicit EngineLedger(Location::Kind kind)
    {
        if (kind == Location::File) {
            m_location = Location::file(m_file.file());
            return;
        }
        const QString url = TestServer::freshLedgerUrl();
        if (url.isEmpty())
            return;
        m_location = Location::parse(url);
        LedgerStore::create(m_location);
    }
    // Only a server row can leave the path empty; a file location always comes from m_file.
    bool missing() const { return m_location.path.isEmpty(); }
    bool onServer() const { return m_location.kind == Location::Server; }
    const Location &location() const { return m_location; }
    // A server row opens the document on the server location. A file row uses the
    // default-constructed document, which these tests pair with the ledger in the current folder
    // that m_file provides.
    std::unique_ptr<LedgerDocument> document() const
    {
        return onServer() ? std::make_unique<LedgerDocument>(m_location) : std::make_unique<LedgerDocument>();
    }
    // Writes through other(), a separate store, so the document under test meets the record as
    // another program's change. fromDecimal's result is dereferenced unchecked, so every amount
    // text passed here must parse.
    void add(const QString &item, const QString &amount, const QDate &day, const QString &category)
    {
        other().write([&](WriteTx &tx) {
            tx.add({0, item, QStringLiteral("1"), *Amount::fromDecimal(amount), day, category, {}});
        });
    }
    // "2025-01-31 房租 2500.00 住房" in the order of their days.
    QStringList records()
    {
        QStringList seen;
        other().scan({}, Order::ByDay, 1000, [&](const QList<Record> &page) {
            for (const Record &record : page)
                seen.append(QStringLiteral("%1 %2 %3 %4").arg(ledgerDateText(record.day), record.item,
                                                              record.amount.decimal(), record.category));
            return true;
        });
        return seen;
    }
    // Counts by reading every record, so it also goes through the other connection.
    int count() { return int(records().size()); }
    // Opened on first use and then reused, with Hearing::None so this connection takes no notices.
    // Every add, records() and the side-row writes share it.
    LedgerStore &other()
    {
        if (!m_other)
            m_other = LedgerStore::open(m_location, LedgerStore::Hearing::None);
        return *m_other;
    }

private:
    // Constructed before m_location is set in the constructor body. Destroyed after m_other
    // (reverse declaration order), so the other connection closes before the test folder goes.
    TestLedger m_file;   // the current folder, whichever the engine
    Location m_location;
    std::unique_ptr<LedgerStore> m_other;
};

// Two rows, file and server, for every test whose _data slot calls this. The server row ends in
// ENGINE_LEDGER when the run has no server.
void engines()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::newRow("file") << Location::File;
    QTest::newRow("server") << Location::Server;
}

} // namespace

// The ledger of the row's engine; the test ends here when the run has no server.
#define ENGINE_LEDGER(ledger)                                                                           \
    QFETCH(Location::Kind, engine);                                                                     \
    EngineLedger ledger(engine);                                                                        \
    if (ledger.missing()) {                                                                             \
        if (qgetenv("CI") == "true")                                                                    \
            QFAIL("no PostgreSQL test cluster: the pg_cluster_start fixture did not run");              \
        QSKIP("no PostgreSQL test cluster (run through ctest)");                                        \
    }

// QTest runs the private slots in declaration order, calling each X_data first to fill the rows X
// fetches. Tests that use ENGINE_LEDGER need an "engine" column in their data.
class BudgetTest : public QObject
{
    Q_OBJECT

private slots:
    // Called by QTest after each test function. It drops the server databases that freshLedgerUrl
    // handed out, so no server row sees another's records.
    void cleanup() { TestServer::dropFreshLedgers(); }
    void schedules_data();
    void schedules();
    void levels_data();
    void levels();
    void carryOver_data();
    void carryOver();
    void overrideAndCarryInTheStore_data() { engines(); }
    void overrideAndCarryInTheStore();
    void monthTotalsEqualSqlSums();
    void aSaveWhileTheTotalsAreBuilt();
    void reportFromTotalsEqualsSql_data();
    void reportFromTotalsEqualsSql();
    void monthTotalsOfAServerFollowEveryMembersChanges();
    void dueAndUpcoming_data() { engines(); }
    void dueAndUpcoming();
    void recordedOnceAcrossDocumentsAndRestarts_data() { engines(); }
    void recordedOnceAcrossDocumentsAndRestarts();
    void ledgerWithoutSideTables();
    // Recurring expenses: edits, the start-up's reach, skipped and early ones, earlier releases' ledgers.
    void everyTwoWeeks_data();
    void everyTwoWeeks();
    void editedTemplateRecordsNoPeriodTwice_data();
    void editedTemplateRecordsNoPeriodTwice();
    void automaticReachAndClockAhead_data();
    void automaticReachAndClockAhead();
    void skippedRecordedLaterOrPutBackAndUpcomingAhead_data() { engines(); }
    void skippedRecordedLaterOrPutBackAndUpcomingAhead();
    void templatesOfAnEarlierReleaseUpgradedInPlace();
    void carryTableOfAnEarlierRelease_data();
    void carryTableOfAnEarlierRelease();
    void carryOfAnEarlierReleaseMovedToAServer();
};

void BudgetTest::schedules_data()
{
    QTest::addColumn<Schedule>("schedule");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QList<QDate>>("expected");
    using K = Schedule::Kind;
    // Day 31 clamps to each month's last day: 2025-02-28 and 2025-04-30, and 31 again in March and
    // May.
    QTest::newRow("the 31st falls on the last day of February and April")
        << schedule(K::Monthly, 31, QDate(2025, 1, 31)) << QDate(2025, 1, 1) << QDate(2025, 5, 31)
        << QList<QDate>{{2025, 1, 31}, {2025, 2, 28}, {2025, 3, 31}, {2025, 4, 30}, {2025, 5, 31}};
    // The window starts in February 2023. 2023 is not a leap year, so its February gives the 28th;
    // leap 2024 gives the 29th. Other months keep the 29th.
    QTest::newRow("the 29th of February in a leap year, the 28th otherwise")
        << schedule(K::Monthly, 29, QDate(2023, 1, 1)) << QDate(2023, 2, 1) << QDate(2024, 3, 1)
        << QList<QDate>{{2023, 2, 28}, {2023, 3, 29}, {2023, 4, 29}, {2023, 5, 29}, {2023, 6, 29}, {2023, 7, 29},
                        {2023, 8, 29}, {2023, 9, 29}, {2023, 10, 29}, {2023, 11, 29}, {2023, 12, 29}, {2024, 1, 29},
                        {2024, 2, 29}};
    // Yearly in month 2 on day 29: the same clamp as monthly, so 28 in 2023 and 2025 and 29 in
    // 2024.
    QTest::newRow("yearly on 29 February keeps to the last day in common years")
        << schedule(K::Yearly, 29, QDate(2023, 1, 1), {}, 1, 2) << QDate(2023, 1, 1) << QDate(2025, 12, 31)
        << QList<QDate>{{2023, 2, 28}, {2024, 2, 29}, {2025, 2, 28}};
    // Weekly days count Monday as 1, so 5 is Friday. 2024-12-20 is a Friday, and the dates step by
    // seven across the year end.
    QTest::newRow("weekly on Friday across a year end")
        << schedule(K::Weekly, 5, QDate(2024, 12, 20)) << QDate(2024, 12, 20) << QDate(2025, 1, 10)
        << QList<QDate>{{2024, 12, 20}, {2024, 12, 27}, {2025, 1, 3}, {2025, 1, 10}};
    // The first occurrence is 2024-11-15, before the window. Steps of three months from it give
    // February, May, August and November 2025; counting from the window's January would give other
    // months.
    QTest::newRow("every 3 months keeps the first day's rhythm whatever the window")
        << schedule(K::Monthly, 15, QDate(2024, 11, 1), {}, 3) << QDate(2025, 1, 1) << QDate(2025, 12, 31)
        << QList<QDate>{{2025, 2, 15}, {2025, 5, 15}, {2025, 8, 15}, {2025, 11, 15}};
    // First day 2025-01-11 is past January's 10th, so January gives nothing. The last day,
    // 2025-04-10, is itself included.
    QTest::newRow("nothing before the first day or after the last")
        << schedule(K::Monthly, 10, QDate(2025, 1, 11), QDate(2025, 4, 10)) << QDate(2024, 1, 1) << QDate(2026, 1, 1)
        << QList<QDate>{{2025, 2, 10}, {2025, 3, 10}, {2025, 4, 10}};
    // With the last day before the first, the result is empty however wide the window is.
    QTest::newRow("a last day before the first gives nothing")
        << schedule(K::Monthly, 10, QDate(2025, 5, 1), QDate(2025, 4, 1)) << QDate(2024, 1, 1) << QDate(2026, 1, 1)
        << QList<QDate>{};
}

void BudgetTest::schedules()
{
    QFETCH(Schedule, schedule);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QList<QDate>, expected);
    // occurrences(from, to) returns the dates in order, both ends included, as the rows show.
    QCOMPARE(schedule.occurrences(from, to), expected);
}

// Budget of 1000 yuan. percent truncates, tenths (tenths of a percent) rounds to nearest, but
// neither is allowed to cross 80 % or 100 % the wrong way. Level is green below 80 %, amber from
// 80 % up to and including the limit, and red past it.
void BudgetTest::levels_data()
{
    QTest::addColumn<qint64>("spent");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("tenths");   // as the words say it
    // Of a budget of ¥1,000.00.
    QTest::newRow("79 % is green") << 790 * Yuan << int(BudgetState::Level::Green) << 79 << 790;
    // 799.9999 yuan is 79.99999 %: percent truncates to 79, and tenths stays at 799 rather than
    // rounding up to 800, which would read as the amber threshold while the level is still green.
    QTest::newRow("just under 80 % is still green, never said as 80 %")
        << 799 * Yuan + 9999 << int(BudgetState::Level::Green) << 79 << 799;
    QTest::newRow("80 % is amber") << 800 * Yuan << int(BudgetState::Level::Amber) << 80 << 800;
    // 823.5 of 1000 is 82.35 %, so percent truncates to 82 while tenths rounds 823.5 up to 824.
    QTest::newRow("a share to the nearest tenth") << 823 * Yuan + 5000 << int(BudgetState::Level::Amber) << 82 << 824;
    QTest::newRow("a ten-thousandth under the limit is not said as 100 %")
        << 1000 * Yuan - 1 << int(BudgetState::Level::Amber) << 99 << 999;
    QTest::newRow("100 % is amber: the limit itself is not over it") << 1000 * Yuan << int(BudgetState::Level::Amber) << 100 << 1000;
    // One unit over the limit is red. Percent truncates to 100, but tenths reads 1001 so the words
    // never say exactly 100 % for an overspend.
    QTest::newRow("a ten-thousandth past 100 % is red, and said past 100 %")
        << 1000 * Yuan + 1 << int(BudgetState::Level::Red) << 100 << 1001;
    QTest::newRow("101 % is red") << 1010 * Yuan << int(BudgetState::Level::Red) << 101 << 1010;
}

// The same 1000-yuan budget on every row; spent is the only input that varies.
void BudgetTest::levels()
{
    QFETCH(qint64, spent);
    QFETCH(int, level);
    QFETCH(int, percent);
    QFETCH(int, tenths);
    BudgetState state;
    state.monthly = 1000 * Yuan;
    state.spent = spent;
    QCOMPARE(int(state.level()), level);
    QCOMPARE(state.percent(), percent);
    QCOMPARE(state.usedTenths(), tenths);
    // isOver is strictly greater than the limit, which is why the row at exactly 1000 is amber.
    QCOMPARE(state.isOver(), spent > 1000 * Yuan);
    // left goes negative once spending passes the limit; it is not clamped at zero.
    QCOMPARE(state.left(), 1000 * Yuan - spent);
}

// Each month's budget is 100. Carry runs carried = clamp(carried + budget - spent) month by month,
// clamped to ±cap when cap is nonzero; a cap of 0 means no cap. Without a cap, row one gives 40 +
// 30 + 20 = 90.
void BudgetTest::carryOver_data()
{
    QTest::addColumn<QList<qint64>>("spent");   // three months before, each with a budget of 100
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("carried");
    QTest::newRow("surplus adds up over three months") << QList<qint64>{60, 70, 80} << qint64(0) << qint64(90);
    // Cap 50: 40, then 40 + 30 = 70 capped to 50, then 50 + 20 = 70 capped to 50.
    QTest::newRow("surplus within a cap") << QList<qint64>{60, 70, 80} << qint64(50) << qint64(50);
    QTest::newRow("overspending is taken from the next month") << QList<qint64>{150, 100, 120} << qint64(0) << qint64(-70);
    // Cap 30: -50 capped to -30, then -30 + 0 = -30, then -30 - 20 = -50 capped to -30.
    QTest::newRow("overspending within a cap") << QList<qint64>{150, 100, 120} << qint64(30) << qint64(-30);
    // Cap 100: 100, then 200 capped to 100, then 100 + 100 - 180 = 20. Capping only at the end
    // would give min(200 + 100 - 180, 100) = 100 instead.
    QTest::newRow("a capped surplus is capped each month, not only at the end")
        << QList<qint64>{0, 0, 180} << qint64(100) << qint64(20);
}

void BudgetTest::carryOver()
{
    QFETCH(QList<qint64>, spent);
    QFETCH(qint64, cap);
    QFETCH(qint64, carried);
    QList<BudgetMonth> months;
    for (qint64 each : spent)
        months.append({100 * Yuan, each * Yuan});
    QCOMPARE(carriedInto(months, cap * Yuan), carried * Yuan);
}

// The store's own path: a default, one month's override, and carry-over read from the totals.
void BudgetTest::overrideAndCarryInTheStore()
{
    // Food: 300 in January, 700 in February, 0.5 in March; transport: 40 in March. Records go in
    // before the document opens, so the totals are built with them.
    ENGINE_LEDGER(ledger);
    const QString food = QStringLiteral("食品费用");
    ledger.add(QStringLiteral("菜"), QStringLiteral("300"), QDate(2025, 1, 10), food);
    ledger.add(QStringLiteral("菜"), QStringLiteral("700"), QDate(2025, 2, 10), food);
    ledger.add(QStringLiteral("菜"), QStringLiteral("0.5"), QDate(2025, 3, 1), food);
    ledger.add(QStringLiteral("车"), QStringLiteral("40"), QDate(2025, 3, 2), QStringLiteral("交通费用"));
    const std::unique_ptr<LedgerDocument> document = ledger.document();
    // The budget states read spending from the month totals, so the build must be finished before
    // any state is asked for.
    QVERIFY(document->monthTotals().waitUntilReady());
    BudgetStore store(*document);
    store.setMonthly(food, 500 * Yuan);
    store.setOverride(food, QDate(2025, 2, 1), 600 * Yuan);

    // The default 500 holds in January and March, and February's override of 600 replaces it.
    // February's 700 spent leaves 600 - 700 = -100.
    QCOMPARE(store.state(food, QDate(2025, 1, 20)).limit(), 500 * Yuan);
    QCOMPARE(store.state(food, QDate(2025, 2, 20)).limit(), 600 * Yuan);
    QCOMPARE(store.state(food, QDate(2025, 3, 20)).limit(), 500 * Yuan);
    QCOMPARE(store.state(food, QDate(2025, 2, 20)).left(), -100 * Yuan);

    // Switched on in February: January's surplus (200) stays in January, February's deficit (-100) goes on.
    store.setCarry(food, true, 0, QDate(2025, 2, 20));
    QCOMPARE(store.state(food, QDate(2025, 1, 5)).carried, qint64(0));
    QCOMPARE(store.state(food, QDate(2025, 2, 5)).carried, qint64(0));
    QCOMPARE(store.state(food, QDate(2025, 3, 5)).carried, -100 * Yuan);
    // March: limit 500, carried -100, spent 0.5, leaving 399.5 yuan.
    QCOMPARE(store.state(food, QDate(2025, 3, 5)).left(), 400 * Yuan - Yuan / 2);
    // A cap set later keeps the start.
    store.setCarry(food, true, 50 * Yuan, QDate(2025, 3, 20));
    QCOMPARE(store.state(food, QDate(2025, 2, 5)).carried, qint64(0));
    QCOMPARE(store.state(food, QDate(2025, 3, 5)).carried, -50 * Yuan);
    // An override emptied falls back to the default.
    store.setOverride(food, QDate(2025, 2, 1), -1);
    QCOMPARE(store.state(food, QDate(2025, 2, 20)).limit(), 500 * Yuan);

    // The month lists every category, a budget or not.
    const QList<BudgetState> march = store.monthStates(QDate(2025, 3, 1));
    QCOMPARE(march.size(), 2);
    QCOMPARE(march.at(0).category, QStringLiteral("交通费用"));
    QVERIFY(!march.at(0).hasBudget());
    QCOMPARE(march.at(0).spent, 40 * Yuan);
    // Another member's budget lands beside this one's: neither write loses the other.
    const std::unique_ptr<LedgerDocument> member = ledger.document();
    BudgetStore(*member).setMonthly(QStringLiteral("交通费用"), 30 * Yuan);
    store.setOverride(food, QDate(2025, 3, 1), 450 * Yuan);
    QCOMPARE(store.state(QStringLiteral("交通费用"), QDate(2025, 3, 5)).left(), -10 * Yuan);
    QCOMPARE(BudgetStore(*member).state(food, QDate(2025, 3, 5)).limit(), 450 * Yuan);
}

// Random inserts, updates and deletes through the document, then a change by
// another program: the kept totals equal SQL's own sums every time.
void BudgetTest::monthTotalsEqualSqlSums()
{
    TestLedger ledger;
    // A fixed seed makes every run draw the same records and edits.
    QRandomGenerator random(22);
    const QStringList categories{QStringLiteral("食品费用"), QStringLiteral("交通费用"), QString()};
    auto day = [&random] { return ledgerDateText(QDate(2024, 11, 1).addDays(random.bounded(120))); };
    // Amounts from 0.11 to 1000.09; the added 0.1 makes many prices fractional so the per-record
    // rounding is exercised.
    auto amount = [&random] { return double(random.bounded(1, 100000)) / 100.0 + 0.1; };
    // The initial records draw from the first two categories only. The null third category appears
    // only through the document's own adds and updates below.
    for (int i = 0; i < 60; ++i)
        ledger.add(QStringLiteral("x"), QStringLiteral("1"), amount(), day(), categories.at(random.bounded(2)), {});

    LedgerDocument document;
    QVERIFY(document.monthTotals().waitUntilReady());
    // The first comparison is against the totals built from the records already on file.
    QCOMPARE(keptMonthTotals(document.monthTotals()), sqlMonthTotals(ledger));

    for (int round = 0; round < 40; ++round) {
        const QList<qint64> ids = ledger.ids();
        const int what = random.bounded(3);
        const QVariant category = categories.at(random.bounded(3));
        // Adds when the ledger is empty, since update and delete need an existing id. A null
        // QString category is passed as a null QVariant, so SQL stores NULL and the key becomes
        // "null".
        if (what == 0 || ids.isEmpty()) {
            document.addRecord(expenseValues(QStringLiteral("y"), QStringLiteral("1"), amount(), day(),
                                             category.toString().isEmpty() ? QVariant() : category, {}));
        } else if (what == 1) {
            QVariantMap values = expenseValues(QStringLiteral("y"), QStringLiteral("2"), amount(), day(),
                                               category.toString().isEmpty() ? QVariant() : category, {});
            // The update keeps an existing id but may move the record to another month, another
            // category or NULL, so both the old and the new cell must change.
            values.insert(Param::Id, ids.at(random.bounded(int(ids.size()))));
            document.write(Statements::UpdateExpense, values);
        } else {
            document.write(Statements::DeleteExpense, {{Param::Id, ids.at(random.bounded(int(ids.size())))}});
        }
        QSignalSpy told(&document, &LedgerDocument::changed);
        // Waits up to two seconds for changed before comparing, because the totals are updated
        // after the write.
        QVERIFY(told.wait(2000));
        QCOMPARE(keptMonthTotals(document.monthTotals()), sqlMonthTotals(ledger));
    }

    // Another program adds and deletes: the next look rebuilds.
    ledger.add(QStringLiteral("z"), QStringLiteral("1"), 12.34, QStringLiteral("2023-05-05"), QStringLiteral("新类别"), {});
    ledger.exec(QStringLiteral("delete from qian where 编号 = (select min(编号) from qian)"));
    // Asks the totals to look for changes made outside the document; the rebuild it starts is
    // awaited on the next line.
    document.monthTotals().checkForeignChange();
    QVERIFY(document.monthTotals().waitUntilReady());
    QCOMPARE(keptMonthTotals(document.monthTotals()), sqlMonthTotals(ledger));
    // total().first is the grand sum in units, checked against the same rounded SQL sum taken over
    // every record.
    QCOMPARE(document.monthTotals().total().first,
             ledger.query(QStringLiteral("select sum(cast(round(消费价格*10000) as integer)) from qian")).at(0).at(0).toLongLong());
}

// A save made while the totals are read on a worker waits for that read, then
// lands, and is counted once.
void BudgetTest::aSaveWhileTheTotalsAreBuilt()
{
    TestLedger ledger;
    // 2000 records, one a day from 2020-01-01, so the build covers years of month cells and takes
    // long enough for the save to overlap it.
    for (int i = 0; i < 2000; ++i)
        ledger.add(QStringLiteral("x"), QStringLiteral("1"), 1.5, ledgerDateText(QDate(2020, 1, 1).addDays(i)),
                   QStringLiteral("食品费用"), {});
    LedgerDocument document;
    document.connection().ensureOpen();
    // Starts the build and returns without waiting, so the addRecord below is issued while the
    // build is still running.
    document.monthTotals().build();
    QSignalSpy told(&document, &LedgerDocument::changed);
    document.addRecord(expenseValues(QStringLiteral("y"), QStringLiteral("1"), 2.25, QStringLiteral("2020-01-05"),
                                     QStringLiteral("食品费用"), {}));
    QVERIFY(document.monthTotals().waitUntilReady());
    // One changed signal, 2001 records and equal sums show the save landed once and was neither
    // lost nor counted twice by the build.
    QTRY_COMPARE(told.count(), 1);
    QCOMPARE(ledger.count(), 2001);
    QCOMPARE(keptMonthTotals(document.monthTotals()), sqlMonthTotals(ledger));
}

void BudgetTest::reportFromTotalsEqualsSql_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    // Invalid dates ask for all time; the previous period is then left invalid as well.
    QTest::newRow("all time, bars by month") << QDate() << QDate();
    QTest::newRow("a year with its previous year") << QDate(2024, 1, 1) << QDate(2024, 12, 31);
    // February 2024 has 29 days, so the daily bars must include the leap day.
    QTest::newRow("a month, bars by day") << QDate(2024, 2, 1) << QDate(2024, 2, 29);
    // The generated records span 2023-01-01 plus up to 799 days, so 2021 has none and both paths
    // must give empty figures.
    QTest::newRow("a month with no records") << QDate(2021, 5, 1) << QDate(2021, 5, 31);
    // The range starts and ends mid-month, so the totals path must read the partial months from
    // the records.
    QTest::newRow("days that are no whole months are read from the records") << QDate(2024, 1, 15) << QDate(2024, 3, 10);
}

// The report's figures from the month totals are those of the SQL path, to the ten-thousandth,
// with records without a category, refunds and a category that ties another.
void BudgetTest::reportFromTotalsEqualsSql()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    TestLedger ledger;
    QRandomGenerator random(7);
    // Seed 7. Amounts run from -5.00 to 999.99 plus 0.0001, so some records are refunds and every
    // amount carries a last-digit fraction of a unit.
    for (int i = 0; i < 300; ++i) {
        const int pick = random.bounded(4);
        ledger.add(QStringLiteral("x"), QStringLiteral("1"), double(random.bounded(-500, 100000)) / 100.0 + 0.0001,
                   ledgerDateText(QDate(2023, 1, 1).addDays(random.bounded(800))),
                   pick == 3 ? QString() : QStringList{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}.at(pick), {});
    }
    ledger.exec(QStringLiteral("update qian set 消费类别 = NULL where 消费类别 = ''"));
    LedgerDocument document;
    QVERIFY(document.monthTotals().waitUntilReady());
    // The previous period is the same range one year earlier, for example 2024 against 2023.
    ReportRequest request{from, to, from.isValid() ? from.addYears(-1) : QDate(), from.isValid() ? to.addYears(-1) : QDate()};
    ReportQuery fromSql(ledger.file());
    ReportQuery fromTotals(ledger.file());
    // Only this query gets the kept month cells; fromSql reads the file alone, so the two paths
    // stay independent.
    fromTotals.useTotals(document.monthTotals().months());
    const ReportFigures expected = fromSql.make(request);
    const ReportFigures figures = fromTotals.make(request);
    QCOMPARE(figures.units, expected.units);
    QCOMPARE(figures.count, expected.count);
    QCOMPARE(figures.previousUnits, expected.previousUnits);
    QCOMPARE(figures.previousCount, expected.previousCount);
    QCOMPARE(int(figures.step), int(expected.step));
    // Prints each group as key=units/count, with <null> for records without a category, so a
    // mismatch shows which group differs.
    auto groups = [](const QList<ReportGroup> &list) {
        QStringList texts;
        for (const ReportGroup &group : list)
            texts.append(QStringLiteral("%1=%2/%3").arg(group.key.isNull() ? QStringLiteral("<null>") : group.key.toString())
                             .arg(group.units).arg(group.count));
        return texts;
    };
    QCOMPARE(groups(figures.categories), groups(expected.categories));
    QCOMPARE(groups(figures.periods), groups(expected.periods));
}

// On a server: the totals built from the month cells, then kept exact by this
// member's writes and another's (heard through the server's notices, never
// looked for), and by "every day" when another member's side tables change.
void BudgetTest::monthTotalsOfAServerFollowEveryMembersChanges()
{
    // The macro supplies the server URL used from here on.
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    // A second member with its own connection. Its writes reach the document only through the
    // server's notices.
    const std::unique_ptr<LedgerStore> member = LedgerStore::open(location, LedgerStore::Hearing::None);
    QRandomGenerator random(22);
    // No category at all and an empty one are kept apart, as on a file.
    const QStringList categories{QStringLiteral("食品费用"), QStringLiteral("交通费用"), QString(), QLatin1String("")};
    const auto made = [&] {
        // Units from 1 to 999999999, spread over 120 days from 2024-11-01.
        return Record{0, QStringLiteral("x"), QStringLiteral("1"), Amount::fromUnits(random.bounded(1, 1000000000)),
                      QDate(2024, 11, 1).addDays(random.bounded(120)), categories.at(random.bounded(4)), {}};
    };
    member->write([&](WriteTx &tx) {
        for (int i = 0; i < 60; ++i)
            tx.add(made());
    });
    const auto sqlSums = [&] {
        QMap<QString, QPair<qint64, qint64>> result;
        // The same key as on a file, built with PostgreSQL's to_char; the price times 10000 is
        // cast to bigint per row before summing.
        for (const QString &line : TestServer::psql(url, QStringLiteral(
                 "select to_char(消费时间, 'YYYY-MM') || '|' || coalesce('c' || 消费类别, 'null'), "
                 "sum((消费价格 * 10000)::bigint), count(*) from qian group by 1"))) {
            // psql returns one tab-separated line per group: key, units, count.
            const QStringList fields = line.split(QLatin1Char('\t'));
            result.insert(fields.at(0), {fields.at(1).toLongLong(), fields.at(2).toLongLong()});
        }
        return result;
    };
    LedgerDocument document(location);
    QVERIFY(document.monthTotals().waitUntilReady());
    QCOMPARE(keptMonthTotals(document.monthTotals()), sqlSums());

    // Starts with 60 records, and each round removes at most one, so at least 44 ids remain for
    // the random pick.
    for (int round = 0; round < 16; ++round) {
        QList<qint64> ids;
        member->scan({}, Order::ById, 1000, [&](const QList<Record> &page) {
            for (const Record &record : page)
                ids.append(record.id);
            return true;
        });
        const qint64 id = ids.at(random.bounded(int(ids.size())));
        const int what = random.bounded(3);
        const auto change = [&](WriteTx &tx) {
            if (what == 0) {
                tx.add(made());
            } else if (what == 1) {
                Record moved = made();
                moved.id = id;
                tx.change(moved);
            } else {
                tx.remove(id);
            }
        };
        QSignalSpy told(&document, &LedgerDocument::changed);
        // Odd rounds write as the other member; even rounds write through the document's own
        // store, run by call<void> on the store's side.
        if (round % 2)
            member->write(change);
        else
            document.store().call<void>([&](LedgerStore &store) { store.write(change); });
        // Waits for the change to be reported before waiting for the totals and comparing.
        QTRY_VERIFY(told.count() > 0);
        QVERIFY(document.monthTotals().waitUntilReady());
        QCOMPARE(keptMonthTotals(document.monthTotals()), sqlSums());
    }

    // Records and a budget of another member in one write: its notices say "every day".
    QSignalSpy told(&document, &LedgerDocument::changed);
    member->write([&](WriteTx &tx) {
        tx.add({0, QStringLiteral("z"), QStringLiteral("1"), *Amount::fromDecimal(u"12.34"), QDate(2023, 5, 5),
                QStringLiteral("新类别"), {}});
        // The side row is (category, an empty month, 100), replacing the whole budget table's rows
        // on the server.
        tx.replaceSideRows(QStringLiteral("ledgerine_budget"), {{QStringLiteral("新类别"), QLatin1String(""), 100}});
    });
    QTRY_VERIFY(told.count() > 0);
    QVERIFY(document.monthTotals().waitUntilReady());
    QCOMPARE(keptMonthTotals(document.monthTotals()), sqlSums());
    QVERIFY(document.monthTotals().categories().contains(QStringLiteral("新类别")));
}

void BudgetTest::dueAndUpcoming()
{
    ENGINE_LEDGER(ledger);
    const std::unique_ptr<LedgerDocument> document = ledger.document();
    RecurringStore store(*document);
    // Rent monthly from 2025-01-31; the phone template is 59 yuan on the 20th, from March to the
    // end of April.
    store.save(rent(QDate(2025, 1, 31)));
    RecurringTemplate phone = rent(QDate(2025, 3, 1));
    phone.item = QStringLiteral("话费");
    phone.units = 59 * Yuan;
    phone.schedule = schedule(Schedule::Kind::Monthly, 20, QDate(2025, 3, 1), QDate(2025, 4, 30));
    store.save(phone);

    // On 10 April: rent of January, February, March due; phone of March due, April's upcoming; rent of April upcoming.
    const QList<Occurrence> listed = store.occurrences(QDate(2025, 4, 10));
    QStringList seen;
    for (const Occurrence &each : listed)
        seen.append(QStringLiteral("%1 %2 %3").arg(ledgerDateText(each.day), each.recurring.item,
                                                   each.due ? QStringLiteral("due") : QStringLiteral("upcoming")));
    QCOMPARE(seen, QStringList({QStringLiteral("2025-01-31 房租 due"), QStringLiteral("2025-02-28 房租 due"),
                                QStringLiteral("2025-03-20 话费 due"), QStringLiteral("2025-03-31 房租 due"),
                                QStringLiteral("2025-04-20 话费 upcoming"), QStringLiteral("2025-04-30 房租 upcoming")}));
    // Four due: rent for January, February and March, and the phone for March.
    QCOMPARE(store.dueCount(QDate(2025, 4, 10)), 4);

    // listed.at(1) is February's rent. Skipping it and recording January and March (indices 0 and
    // 3) leaves only the phone's March 20 due.
    store.skip(listed.at(1));
    const QList<Occurrence> recorded = store.record({listed.at(0), listed.at(3)});
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(store.dueCount(QDate(2025, 4, 10)), 1);
    // Each recorded on its own day, with the template's values, exactly.
    QCOMPARE(ledger.records(), (QStringList{QStringLiteral("2025-01-31 房租 2500.00 住房"),
                                            QStringLiteral("2025-03-31 房租 2500.00 住房")}));
}

// Two documents (two windows of two program runs) and a restart: each occurrence is recorded once.
void BudgetTest::recordedOnceAcrossDocumentsAndRestarts()
{
    // Each row opens two documents on one ledger, standing for two windows.
    ENGINE_LEDGER(ledger);
    QList<Occurrence> seenByFirst;
    {
        const std::unique_ptr<LedgerDocument> first = ledger.document();
        const std::unique_ptr<LedgerDocument> second = ledger.document();
        RecurringStore one(*first);
        RecurringStore two(*second);
        one.save(rent(QDate(2025, 1, 31), true));
        // Keeps only the due occurrences. On March 5 that is rent of January 31 and February 28;
        // March 31 is still upcoming.
        const auto due = [](QList<Occurrence> listed) {
            listed.removeIf([](const Occurrence &each) { return !each.due; });
            return listed;
        };
        seenByFirst = due(one.occurrences(QDate(2025, 3, 5)));
        const QList<Occurrence> seenBySecond = due(two.occurrences(QDate(2025, 3, 5)));
        QCOMPARE(seenBySecond.size(), seenByFirst.size());
        QCOMPARE(one.record(seenByFirst).size(), 2);
        // The second window still lists them: its key changes nothing.
        QCOMPARE(two.record(seenBySecond).size(), 0);
        QCOMPARE(two.recordAutomatic(QDate(2025, 3, 5)).size(), 0);
    }
    // The block has closed both documents. Only the first window's two records exist.
    QCOMPARE(ledger.count(), 2);
    {
        // A restart on a later day records only what fell due since.
        const std::unique_ptr<LedgerDocument> again = ledger.document();
        RecurringStore store(*again);
        // A fresh document on March 31: only March 31's rent has fallen due since. A second call
        // and re-recording the old list both add nothing.
        QCOMPARE(store.recordAutomatic(QDate(2025, 3, 31)).size(), 1);
        QCOMPARE(store.recordAutomatic(QDate(2025, 3, 31)).size(), 0);
        QCOMPARE(store.record(seenByFirst).size(), 0);
    }
    QCOMPARE(ledger.count(), 3);
}

// A ledger made before budgets and recurring expenses: nothing set, nothing due, and the first write makes the tables.
void BudgetTest::ledgerWithoutSideTables()
{
    TestLedger ledger;
    // Drops the four side tables so the ledger has only its records, as before budgets existed.
    ledger.exec(QStringLiteral("drop table ledgerine_budget; drop table ledgerine_budget_carry; "
                               "drop table ledgerine_recurring; drop table ledgerine_occurrence"));
    ledger.add(QStringLiteral("菜"), QStringLiteral("1"), 3, QStringLiteral("2025-01-10"), QStringLiteral("食品费用"), {});
    LedgerDocument document;
    QVERIFY(document.monthTotals().waitUntilReady());
    BudgetStore budgets(document);
    RecurringStore recurring(document);
    // With the tables missing, reads report no budget and no occurrences instead of failing.
    QVERIFY(!budgets.state(QStringLiteral("食品费用"), QDate(2025, 1, 1)).hasBudget());
    QCOMPARE(recurring.occurrences(QDate(2025, 1, 1)).size(), 0);
    // The first budget write creates the tables. A 2-yuan budget against 3 spent is over the
    // limit, hence Red.
    budgets.setMonthly(QStringLiteral("食品费用"), 2 * Yuan);
    QCOMPARE(budgets.state(QStringLiteral("食品费用"), QDate(2025, 1, 1)).level(), BudgetState::Level::Red);
    // The LIKE pattern matches both ledgerine_budget and ledgerine_budget_carry, hence 2.
    QCOMPARE(ledger.query(QStringLiteral("select count(*) from sqlite_master where name like 'ledgerine_budget%'")).at(0).at(0),
             QVariant(qint64(2)));
    // Creating side tables leaves the records table's definition exactly as
    // Statements::CreateTable wrote it.
    QCOMPARE(ledger.query(QStringLiteral("select sql from sqlite_master where name='qian'")).at(0).at(0),
             QVariant(Statements::CreateTable));
}

namespace {

// "2026-12-18 upcoming": what the list shows, day and state.
QStringList listed(const QList<Occurrence> &occurrences)
{
    // Prints each occurrence as its day and one state; skipped wins over due, and anything neither
    // skipped nor due prints as upcoming.
    QStringList seen;
    for (const Occurrence &each : occurrences)
        seen.append(QStringLiteral("%1 %2").arg(ledgerDateText(each.day),
                                                each.skipped ? QStringLiteral("skipped")
                                                : each.due   ? QStringLiteral("due")
                                                             : QStringLiteral("upcoming")));
    return seen;
}

Occurrence occurrenceOf(const RecurringTemplate &recurring, const QDate &day)
{
    // Builds an occurrence by hand so a test can record or skip any day of the template, without
    // first listing it through the store.
    return {recurring, day, true, false};
}

} // namespace

void BudgetTest::everyTwoWeeks_data()
{
    QTest::addColumn<Schedule>("schedule");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QList<QDate>>("expected");
    QTest::addColumn<QString>("described");
    using K = Schedule::Kind;
    // Wednesday (3) every two weeks from Monday 2026-11-30: the first week's Wednesday is
    // 2026-12-02, then every 14 days. The window from 2026-12-07 begins at 2026-12-16.
    QTest::newRow("every two weeks keeps the first week's rhythm whatever the window")
        << schedule(K::Weekly, 3, QDate(2026, 11, 30), {}, 2) << QDate(2026, 12, 7) << QDate(2027, 1, 31)
        << QList<QDate>{{2026, 12, 16}, {2026, 12, 30}, {2027, 1, 13}, {2027, 1, 27}} << QStringLiteral("每两周的周三");
    // First day Wednesday 2026-12-02 is past that week's Monday, so the first is 2026-12-07 and
    // the next two weeks on, 2026-12-21.
    QTest::newRow("a first day after the weekday starts with the next week's")
        << schedule(K::Weekly, 1, QDate(2026, 12, 2), {}, 2) << QDate(2026, 12, 1) << QDate(2026, 12, 31)
        << QList<QDate>{{2026, 12, 7}, {2026, 12, 21}} << QStringLiteral("每两周的周一");
    // Sunday is 7. From Tuesday 2026-12-01, the Sundays up to 2026-12-14 are the 6th and the 13th.
    QTest::newRow("weekly, every week") << schedule(K::Weekly, 7, QDate(2026, 12, 1)) << QDate(2026, 12, 1)
                                        << QDate(2026, 12, 14) << QList<QDate>{{2026, 12, 6}, {2026, 12, 13}}
                                        << QStringLiteral("每周日");
}

void BudgetTest::everyTwoWeeks()
{
    QFETCH(Schedule, schedule);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QList<QDate>, expected);
    QFETCH(QString, described);
    QCOMPARE(schedule.occurrences(from, to), expected);
    // describe() gives the schedule's text as shown to the user.
    QCOMPARE(schedule.describe(), described);
}

void BudgetTest::editedTemplateRecordsNoPeriodTwice_data()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::addColumn<Schedule>("before");
    QTest::addColumn<QList<QDate>>("recorded");
    QTest::addColumn<QList<QDate>>("skipped");
    QTest::addColumn<Schedule>("after");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QStringList>("listed");   // occurrences(today) then the skipped ones
    using K = Schedule::Kind;
    // Every row edits a template that started in October 2026 and lists on 2026-12-13, except the
    // weekly rows, which list on 2026-12-10.
    const QDate october(2026, 10, 1);
    const QDate today(2026, 12, 13);
    // Adds each case once per engine, with the engine's name as the row-name prefix.
    for (const auto &[engine, name] : {std::pair(Location::File, "file"), std::pair(Location::Server, "server")}) {
        // October to December were recorded on the 1st, so December's 5th belongs to a month
        // already done and nothing is due before January's 5th.
        QTest::addRow("%s: %s", name, "day 1 to 5 after three months recorded: nothing due before January's 5th") << engine
            << schedule(K::Monthly, 1, october) << QList<QDate>{{2026, 10, 1}, {2026, 11, 1}, {2026, 12, 1}} << QList<QDate>{}
            << schedule(K::Monthly, 5, october) << today << QStringList{"2027-01-05 upcoming"};
        QTest::addRow("%s: %s", name, "day 5 to 1: January keeps its rent") << engine
            << schedule(K::Monthly, 5, october) << QList<QDate>{{2026, 10, 5}, {2026, 11, 5}, {2026, 12, 5}} << QList<QDate>{}
            << schedule(K::Monthly, 1, october) << today << QStringList{"2027-01-01 upcoming"};
        // December's 1st was skipped, not recorded; it still blocks December's 5th and stays
        // listed as skipped.
        QTest::addRow("%s: %s", name, "a skipped month is dealt with as a recorded one") << engine
            << schedule(K::Monthly, 1, october) << QList<QDate>{{2026, 10, 1}, {2026, 11, 1}} << QList<QDate>{{2026, 12, 1}}
            << schedule(K::Monthly, 5, october) << today << QStringList{"2027-01-05 upcoming", "2026-12-01 skipped"};
        // November was never done under the old day, so it appears under the old day as skipped
        // rather than being moved to November 5.
        QTest::addRow("%s: %s", name, "a month the old day left undone in between stays in sight as skipped") << engine
            << schedule(K::Monthly, 1, october) << QList<QDate>{{2026, 10, 1}, {2026, 12, 1}} << QList<QDate>{}
            << schedule(K::Monthly, 5, october) << today << QStringList{"2027-01-05 upcoming", "2026-11-01 skipped"};
        QTest::addRow("%s: %s", name, "nothing recorded yet: the due ones move to the new day") << engine
            << schedule(K::Monthly, 1, october) << QList<QDate>{} << QList<QDate>{} << schedule(K::Monthly, 5, october)
            << today << QStringList{"2026-10-05 due", "2026-11-05 due", "2026-12-05 due", "2027-01-05 upcoming"};
        // December 2 and 9 were recorded. Friday December 11 is in the week of the 9th, so the
        // first is December 18, and weekly upcoming dates follow through 2027-01-08.
        QTest::addRow("%s: %s", name, "Wednesday to Friday: this week's is not due again") << engine
            << schedule(K::Weekly, 3, QDate(2026, 11, 30)) << QList<QDate>{{2026, 12, 2}, {2026, 12, 9}} << QList<QDate>{}
            << schedule(K::Weekly, 5, QDate(2026, 11, 30)) << QDate(2026, 12, 10)
            << QStringList{"2026-12-18 upcoming", "2026-12-25 upcoming", "2027-01-01 upcoming", "2027-01-08 upcoming"};
        // Every two weeks from the week of 2026-11-30 gives Wednesdays December 2, 16 and 30.
        // December 2 is recorded, so only the 16th and the 30th show.
        QTest::addRow("%s: %s", name, "weekly to every two weeks: from the next week, on the first week's rhythm") << engine
            << schedule(K::Weekly, 3, QDate(2026, 11, 30)) << QList<QDate>{{2026, 12, 2}, {2026, 12, 9}} << QList<QDate>{}
            << schedule(K::Weekly, 3, QDate(2026, 11, 30), {}, 2) << QDate(2026, 12, 10)
            << QStringList{"2026-12-16 upcoming", "2026-12-30 upcoming"};
        // Yearly on December 15: December 2026 was already recorded on the 1st, so this year's is
        // not due, and nothing is listed.
        QTest::addRow("%s: %s", name, "monthly to yearly: this year's is not due again") << engine
            << schedule(K::Monthly, 1, october) << QList<QDate>{{2026, 10, 1}, {2026, 11, 1}, {2026, 12, 1}} << QList<QDate>{}
            << schedule(K::Yearly, 15, october, {}, 1, 12) << today << QStringList{};
        // Moving the first day back to January 2026 lists no month before the edit; only January
        // 2027 shows.
        QTest::addRow("%s: %s", name, "a first day moved back brings back no month before the edit") << engine
            << schedule(K::Monthly, 1, october) << QList<QDate>{{2026, 10, 1}, {2026, 11, 1}, {2026, 12, 1}} << QList<QDate>{}
            << schedule(K::Monthly, 1, QDate(2026, 1, 1)) << today << QStringList{"2027-01-01 upcoming"};
    }
}

// The rent of the tester's ledger, edited after some months: no period is recorded twice, in this run or the next.
void BudgetTest::editedTemplateRecordsNoPeriodTwice()
{
    QFETCH(Schedule, before);
    QFETCH(QList<QDate>, recorded);
    QFETCH(QList<QDate>, skipped);
    QFETCH(Schedule, after);
    QFETCH(QDate, today);
    QFETCH(QStringList, listed);
    ENGINE_LEDGER(ledger);
    {
        const std::unique_ptr<LedgerDocument> document = ledger.document();
        RecurringStore store(*document);
        // automatic is on, so recordAutomatic at the end of the block must also add nothing new.
        RecurringTemplate rentOf = rent(before.first, true);
        rentOf.schedule = before;
        // save returns the id, which is kept so the second save updates this same template rather
        // than adding another.
        rentOf.id = store.save(rentOf);
        QList<Occurrence> toRecord;
        for (const QDate &day : recorded)
            toRecord.append(occurrenceOf(rentOf, day));
        QCOMPARE(store.record(toRecord).size(), recorded.size());
        for (const QDate &day : skipped)
            store.skip(occurrenceOf(rentOf, day));

        rentOf.schedule = after;
        store.save(rentOf);
        // The qualifier reaches the file's helper; a plain name would find the QStringList fetched
        // as listed.
        QCOMPARE(::listed(store.occurrences(today) + store.skipped(today)), listed);
        // Recording all that is due, and the automatic recording, add only the due ones listed.
        const qsizetype due = listed.filter(QStringLiteral(" due")).size();
        QList<Occurrence> all = store.occurrences(today, 0);
        QCOMPARE(store.record(all).size(), due);
        QCOMPARE(store.recordAutomatic(today).size(), 0);
    }
    const qsizetype due = listed.filter(QStringLiteral(" due")).size();
    // The ledger holds the months recorded before the edit plus the due ones recorded after, and a
    // later start adds none.
    QCOMPARE(ledger.count(), recorded.size() + due);
    const std::unique_ptr<LedgerDocument> again = ledger.document();
    QCOMPARE(RecurringStore(*again).recordAutomatic(today).size(), 0);
    QCOMPARE(ledger.count(), recorded.size() + due);
}

void BudgetTest::automaticReachAndClockAhead_data()
{
    QTest::addColumn<Location::Kind>("engine");
    // Each row puts at most one food record on newest, which is what the clock check compares
    // today against.
    QTest::addColumn<QDate>("newest");   // the ledger's newest record; invalid: none
    QTest::addColumn<QDate>("first");    // of an automatic rent monthly on that day
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("clockAhead");
    QTest::addColumn<int>("recent");
    QTest::addColumn<int>("older");
    for (const auto &[engine, name] : {std::pair(Location::File, "file"), std::pair(Location::Server, "server")}) {
        // Today is more than four years past the newest record, so the clock is doubted. Monthly
        // from 2026-12-01 to 2031-06-01 is 55 dates, of which May and June 2031 are recent and 53
        // older.
        QTest::addRow("%s: %s", name, "a clock years past the newest record records nothing without asking") << engine
            << QDate(2026, 12, 13) << QDate(2026, 12, 1) << QDate(2031, 6, 1) << true << 2 << 53;
        // Monthly on the 1st from 1800 through December 2026 is 227 × 12 = 2724 dates: only
        // December 1 is within the reach, leaving 2723 older.
        QTest::addRow("%s: %s", name, "a template from 1800 on a right clock: only the last 31 days without asking") << engine
            << QDate(2026, 12, 10) << QDate(1800, 1, 1) << QDate(2026, 12, 13) << false << 1 << 2723;
        // 2026-11-12 to 2026-12-13 is exactly 31 days, not more, so the clock is not doubted.
        // November 12 and December 12 both fall within the reach.
        QTest::addRow("%s: %s", name, "31 days past the newest record is a month away, not a wrong clock") << engine
            << QDate(2026, 11, 12) << QDate(2026, 11, 12) << QDate(2026, 12, 13) << false << 2 << 0;
        // The same occurrences, but the newest record is one day earlier, 32 days back, so the
        // plan flags the clock.
        QTest::addRow("%s: %s", name, "32 days past it asks") << engine
            << QDate(2026, 11, 11) << QDate(2026, 11, 12) << QDate(2026, 12, 13) << true << 2 << 0;
        // With no records there is nothing to compare the clock with. June to December 2026 gives
        // seven dates: December 1 recent, six older.
        QTest::addRow("%s: %s", name, "an empty ledger cannot doubt the clock; the reach still holds") << engine
            << QDate() << QDate(2026, 6, 1) << QDate(2026, 12, 13) << false << 1 << 6;
    }
}

void BudgetTest::automaticReachAndClockAhead()
{
    QFETCH(QDate, newest);
    QFETCH(QDate, first);
    QFETCH(QDate, today);
    QFETCH(bool, clockAhead);
    QFETCH(int, recent);
    QFETCH(int, older);
    ENGINE_LEDGER(ledger);
    if (newest.isValid())
        ledger.add(QStringLiteral("菜"), QStringLiteral("12.5"), newest, QStringLiteral("食品费用"));
    const std::unique_ptr<LedgerDocument> document = ledger.document();
    RecurringStore store(*document);
    RecurringTemplate automatic = rent(first, true);
    // rent() fixes day 31; the schedule is moved to first's own day so the occurrences match the
    // row's counts.
    automatic.schedule.day = first.day();
    store.save(automatic);
    const AutomaticPlan plan = store.planAutomatic(today);
    QCOMPARE(plan.clockAhead, clockAhead);
    QCOMPARE(plan.recent.size(), recent);
    QCOMPARE(plan.older.size(), older);
    for (const Occurrence &each : plan.recent)
        QVERIFY(each.day >= today.addDays(-RecurringStore::AutomaticReach));
    const int before = ledger.count();
    // recordAutomatic records the recent ones only, and nothing at all when the clock is doubted;
    // older ones are never recorded by it.
    QCOMPARE(store.recordAutomatic(today).size(), clockAhead ? 0 : recent);
    QCOMPARE(ledger.count(), before + (clockAhead ? 0 : recent));
}

void BudgetTest::skippedRecordedLaterOrPutBackAndUpcomingAhead()
{
    ENGINE_LEDGER(ledger);
    const QDate today(2026, 12, 13);
    const std::unique_ptr<LedgerDocument> document = ledger.document();
    // A second document on the same ledger stands for another window.
    const std::unique_ptr<LedgerDocument> other = ledger.document();
    RecurringStore store(*document);
    RecurringTemplate rentOf = rent(QDate(2026, 10, 1));
    rentOf.schedule.day = 1;
    rentOf.id = store.save(rentOf);
    store.skip(occurrenceOf(rentOf, QDate(2026, 10, 1)));
    store.skip(occurrenceOf(rentOf, QDate(2026, 11, 1)));
    QCOMPARE(listed(store.skipped(today)), (QStringList{"2026-10-01 skipped", "2026-11-01 skipped"}));

    // October recorded after all, once, whichever window tries.
    const QList<Occurrence> october = store.skipped(today).mid(0, 1);
    QCOMPARE(store.recordSkipped(october).size(), 1);
    // Once October is recorded, recording it again from either window, as skipped or as due, adds
    // nothing.
    QCOMPARE(RecurringStore(*other).recordSkipped(october).size(), 0);
    QCOMPARE(store.record(october).size(), 0);
    QCOMPARE(ledger.records(), QStringList{QStringLiteral("2026-10-01 房租 2500.00 住房")});
    // A recorded one is not put back; November is.
    store.unskip(october.at(0));
    store.unskip(store.skipped(today).at(0));
    QCOMPARE(listed(store.occurrences(today)), (QStringList{"2026-11-01 due", "2026-12-01 due", "2027-01-01 upcoming"}));
    QCOMPARE(listed(store.skipped(today)), QStringList{});

    // January recorded ahead, on its own day, and not listed again.
    QCOMPARE(store.record({store.occurrences(today).constLast()}).size(), 1);
    QCOMPARE(listed(store.occurrences(today)), (QStringList{"2026-11-01 due", "2026-12-01 due"}));
    QCOMPARE(ledger.records().constLast().left(10), QStringLiteral("2027-01-01"));

    // What a stale list offers after the template changed elsewhere is not recorded.
    const QList<Occurrence> stale = store.occurrences(today);
    // The other window moves the template to the 20th; the occurrences listed before, on the 1st,
    // no longer match it and record nothing.
    rentOf.schedule.day = 20;
    RecurringStore(*other).save(rentOf);
    QCOMPARE(store.record(stale).size(), 0);
    // October and January are the only records.
    QCOMPARE(ledger.count(), 2);
}

// A ledger of the release before: templates without `since`, a weekly one whose `every` meant nothing.
void BudgetTest::templatesOfAnEarlierReleaseUpgradedInPlace()
{
    TestLedger ledger;
    // Recreates the recurring table without since: a weekly 报纸 on Wednesday with every 3 from
    // 2026-11-30, and a monthly rent on the 1st from 2026-10-01 whose October is already recorded.
    ledger.exec(QStringLiteral(
        "drop table ledgerine_recurring; "
        "CREATE TABLE ledgerine_recurring (id INTEGER PRIMARY KEY, item TEXT NOT NULL, quantity TEXT NOT NULL DEFAULT '', "
        "units INTEGER NOT NULL CHECK (abs(units) < 1000000000000000), category TEXT NOT NULL DEFAULT '', "
        "note TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, every INTEGER NOT NULL DEFAULT 1, "
        "day INTEGER NOT NULL, month INTEGER NOT NULL DEFAULT 1, first TEXT NOT NULL, last TEXT, "
        "automatic INTEGER NOT NULL DEFAULT 0); "
        "insert into ledgerine_recurring(id, item, units, kind, every, day, first) "
        "values (1, '报纸', 50000, 'weekly', 3, 3, '2026-11-30'), (2, '房租', 25000000, 'monthly', 1, 1, '2026-10-01'); "
        "insert into ledgerine_occurrence(template, day, state) values (2, '2026-10-01', 'recorded')"));
    const QDate today(2026, 12, 13);
    LedgerDocument document;
    RecurringStore store(document);
    // Read as that release did, and nothing written by a read.
    QCOMPARE(listed(store.occurrences(today, 0)),
             (QStringList{"2026-11-01 due", "2026-12-01 due", "2026-12-02 due", "2026-12-09 due"}));
    // The read left the table as it was; since is still missing.
    QCOMPARE(ledger.query(QStringLiteral("select count(*) from pragma_table_info('ledgerine_recurring') where name='since'"))
                 .at(0).at(0), QVariant(qint64(0)));
    // The first write upgrades, and an edit then works on it.
    RecurringTemplate rentOf = store.templates().at(1);
    QCOMPARE(store.record({occurrenceOf(rentOf, QDate(2026, 11, 1))}).size(), 1);
    // The first write also rewrote the weekly template's every to 1, keeping the every-week
    // reading after the upgrade.
    QCOMPARE(ledger.query(QStringLiteral("select every from ledgerine_recurring where id=1")).at(0).at(0), QVariant(qint64(1)));
    rentOf.schedule.day = 5;
    store.save(rentOf);
    // Rent on the 5th: November is recorded, so December 5 is due in place of December 1, and the
    // weekly Wednesdays remain.
    QCOMPARE(listed(store.occurrences(today, 0)), (QStringList{"2026-12-02 due", "2026-12-05 due", "2026-12-09 due"}));
}

// Carry-overs switched on by an earlier release, whose `since` was the month
// before the one shown: read from the month they were switched on, and the
// table upgraded in place by the next budget write, all in one transaction.
void BudgetTest::carryTableOfAnEarlierRelease_data()
{
    QTest::addColumn<bool>("writeFails");
    QTest::newRow("the next budget write upgrades the table") << false;
    QTest::newRow("a write that fails leaves the table as it was") << true;
}

void BudgetTest::carryTableOfAnEarlierRelease()
{
    QFETCH(bool, writeFails);
    TestLedger ledger;
    // The old carry table has no switched_on column. The food budget is 5000000 units with no
    // month, which the checks below read as 500 yuan.
    ledger.exec(QStringLiteral(
        "DROP TABLE ledgerine_budget_carry; "
        "CREATE TABLE ledgerine_budget_carry (category TEXT PRIMARY KEY, since TEXT NOT NULL, "
        "cap INTEGER NOT NULL DEFAULT 0 CHECK (cap >= 0)); "
        "INSERT INTO ledgerine_budget VALUES('食品费用', '', 5000000); "
        // Ticked while looking at February 2025.
        "INSERT INTO ledgerine_budget_carry VALUES('食品费用', '2025-01', 0)"));
    // Food spends 300 in January and 600 in February against 500 a month.
    ledger.add(QStringLiteral("菜"), QStringLiteral("1"), 300, QStringLiteral("2025-01-10"), QStringLiteral("食品费用"), {});
    ledger.add(QStringLiteral("菜"), QStringLiteral("1"), 600, QStringLiteral("2025-02-10"), QStringLiteral("食品费用"), {});
    LedgerDocument document;
    QVERIFY(document.monthTotals().waitUntilReady());
    BudgetStore store(document);
    // Reading since '2025-01' as switched on in February: February starts at 0, and its 500 - 600
    // = -100 reaches March.
    auto checkCarried = [&] {
        // January's surplus stays in January; February's overspending goes on into March.
        QCOMPARE(store.state(QStringLiteral("食品费用"), QDate(2025, 2, 1)).carried, qint64(0));
        QCOMPARE(store.state(QStringLiteral("食品费用"), QDate(2025, 3, 1)).carried, -100 * Yuan);
    };
    checkCarried();
    // Lists the carry table's columns in order, showing whether the upgrade happened.
    const QString shape = QStringLiteral("select group_concat(name) from pragma_table_info('ledgerine_budget_carry')");
    if (writeFails) {
        // The trigger aborts every insert into the budget table, so setMonthly fails inside the
        // same transaction that would upgrade the carry table.
        ledger.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ledgerine_budget "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QVERIFY_THROWS_EXCEPTION(std::exception, store.setMonthly(QStringLiteral("交通费用"), 100 * Yuan));
        // After the failed write, the table keeps its three columns and its old since value.
        QCOMPARE(ledger.query(shape).at(0).at(0).toString(), QStringLiteral("category,since,cap"));
        QCOMPARE(ledger.query(QStringLiteral("select since from ledgerine_budget_carry")).at(0).at(0).toString(),
                 QStringLiteral("2025-01"));
    } else {
        store.setMonthly(QStringLiteral("交通费用"), 100 * Yuan);
        // The upgrade adds switched_on and rewrites since to the month shown when carry was
        // switched on: '2025-02', switched on '2025-02-01'.
        QCOMPARE(ledger.query(shape).at(0).at(0).toString(), QStringLiteral("category,since,cap,switched_on"));
        QCOMPARE(ledger.query(QStringLiteral("select since, switched_on from ledgerine_budget_carry")),
                 (QList<QVariantList>{{QStringLiteral("2025-02"), QStringLiteral("2025-02-01")}}));
        // An earlier release still writes rows of its own shape: they are read the same way.
        ledger.exec(QStringLiteral("INSERT INTO ledgerine_budget_carry(category, since, cap) VALUES('交通费用', '2025-01', 0)"));
        QCOMPARE(store.state(QStringLiteral("交通费用"), QDate(2025, 2, 1)).carried, qint64(0));
        // Transport's 100 budget with nothing spent in February carries +100 into March.
        QCOMPARE(store.state(QStringLiteral("交通费用"), QDate(2025, 3, 1)).carried, 100 * Yuan);
    }
    // Whichever branch ran, food's carry reads as before.
    checkCarried();
}

// The same rows moved to a server as they were (no switched_on): read from the
// month they were switched on in, and brought up to date by the next budget write.
void BudgetTest::carryOfAnEarlierReleaseMovedToAServer()
{
    // Without an engine column the row can't use ENGINE_LEDGER, which fetches one, so the same
    // skip-or-fail is spelt out here.
    EngineLedger ledger(Location::Server);
    if (ledger.missing()) {
        if (qgetenv("CI") == "true")
            QFAIL("no PostgreSQL test cluster: the pg_cluster_start fixture did not run");
        QSKIP("no PostgreSQL test cluster (run through ctest)");
    }
    const QString food = QStringLiteral("食品费用");
    ledger.add(QStringLiteral("菜"), QStringLiteral("300"), QDate(2025, 1, 10), food);
    ledger.add(QStringLiteral("菜"), QStringLiteral("600"), QDate(2025, 2, 10), food);
    // Writes the rows as an earlier release left them: a budget of 500 yuan, and carry since
    // '2025-01' with an empty switched_on.
    ledger.other().write([&](WriteTx &tx) {
        tx.replaceSideRows(QStringLiteral("ledgerine_budget"), {{food, QLatin1String(""), 500 * Yuan}});
        tx.replaceSideRows(QStringLiteral("ledgerine_budget_carry"), {{food, QStringLiteral("2025-01"), 0, QLatin1String("")}});
    });
    const std::unique_ptr<LedgerDocument> document = ledger.document();
    QVERIFY(document->monthTotals().waitUntilReady());
    BudgetStore store(*document);
    QCOMPARE(store.state(food, QDate(2025, 2, 1)).carried, qint64(0));
    QCOMPARE(store.state(food, QDate(2025, 3, 1)).carried, -100 * Yuan);
    // The budget write brings the carry row up to date: since '2025-02' and switched_on
    // '2025-02-01'. March's carry stays -100.
    store.setMonthly(QStringLiteral("交通费用"), 100 * Yuan);
    QCOMPARE(ledger.other().sideRows(QStringLiteral("ledgerine_budget_carry")),
             (QList<SideRow>{{food, QStringLiteral("2025-02"), 0, QStringLiteral("2025-02-01")}}));
    QCOMPARE(store.state(food, QDate(2025, 3, 1)).carried, -100 * Yuan);
}

// Runs the tests under a QCoreApplication, with no widgets. The .moc include supplies the
// meta-object code for the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(BudgetTest)
#include "tst_budget.moc"
