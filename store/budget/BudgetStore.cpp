/*
 * Reads and writes the per-category budgets and carry-overs, and turns them into each category's
 * standing for a month. A server ledger goes through LedgerStore, reading both side tables in one
 * snapshot and editing them in one locked write; a local file goes through SQLite statements and
 * side transactions on the document's connection. Settings are combined with the document's cached
 * month totals: spending comes from those totals, and carry-over is worked out month by month from
 * its start. Carry rows without switched_on are moved one month on when read and rewritten that
 * way by the next write. Each write ends by telling the shared notifier.
 */
#include "store/budget/BudgetStore.h"

#include "store/budget/BudgetStatements.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/SideTransaction.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/StoreConnection.h"
#include "ledger/ExpenseRecord.h"

#include <algorithm>
#include <tuple>

namespace {

// These names are the ones the server's side-row calls are given; they match the tables the SQL
// statements create.
const QString BudgetTable = QStringLiteral("ledgerine_budget");
const QString CarryTable = QStringLiteral("ledgerine_budget_carry");

// A carry-over's first month: written by an earlier release (no switched_on), its `since`
// was the month before the one it was switched on in.
QString carrySince(const QString &since, const QString &switchedOn)
{
    // A row that has switched_on already holds its real first month.
    if (!switchedOn.isEmpty())
        return since;
    // A row without switched_on gets the month after its `since`, so November's key becomes
    // December's; a `since` that does not parse stays as it is.
    const QDate first = QDate::fromString(since + QStringLiteral("-01"), Qt::ISODate);
    return first.isValid() ? monthKey(first.addMonths(1)) : since;
}

// The carry rows of an earlier release brought up to date, as the file's next budget write does.
void upgradeCarries(QList<SideRow> &carries)
{
    for (SideRow &row : carries) {
        // Columns are category, since, cap, switched_on. Only rows with an empty switched_on and a
        // valid since change, the same rows that CarryUpgradeSince updates.
        const QDate first = QDate::fromString(row.at(1).toString() + QStringLiteral("-01"), Qt::ISODate);
        if (row.at(3).toString().isEmpty() && first.isValid()) {
            row[1] = monthKey(first.addMonths(1));
            // switched_on becomes the first day of the new first month.
            row[3] = ledgerDateText(first.addMonths(1));
        }
    }
}

} // namespace

BudgetStore::BudgetStore(LedgerDocument &ledger) : m_ledger(ledger) {}

// A server ledger's budgets, both tables as one moment, on the store's thread.
BudgetStore::Settings BudgetStore::settingsOf(LedgerStore &store)
{
    Settings settings;
    QList<SideRow> budgets;
    QList<SideRow> carries;
    // Both tables are read in one snapshot, so budgets and carries are from the same moment.
    store.readSnapshot([&](LedgerStore &moment) {
        budgets = moment.sideRows(BudgetTable);
        carries = moment.sideRows(CarryTable);
    });
    for (const SideRow &row : std::as_const(budgets)) {
        // An empty month is the default for every month; any other month key is an override for
        // that month.
        if (row.at(1).toString().isEmpty())
            settings.monthly.insert(row.at(0).toString(), row.at(2).toLongLong());
        else
            settings.overrides[row.at(0).toString()].insert(row.at(1).toString(), row.at(2).toLongLong());
    }
    for (const SideRow &row : std::as_const(carries))
        settings.carries.insert(row.at(0).toString(),
                                {carrySince(row.at(1).toString(), row.at(3).toString()), row.at(2).toLongLong()});
    return settings;
}

QFuture<BudgetStore::Settings> BudgetStore::settingsLater()
{
    // On a server ledger the read runs on the store's thread and a failure comes through the
    // future. A local read runs at once on the calling thread, so its failure is thrown from this
    // call.
    if (m_ledger.onServer())
        return m_ledger.store().start<Settings>(settingsOf);
    return QtFuture::makeReadyFuture(readSettings());
}

BudgetNotifier &BudgetStore::notifier()
{
    // A function-local static, so every BudgetStore shares one notifier and listeners connect
    // once.
    static BudgetNotifier one;
    return one;
}

BudgetStore::Settings BudgetStore::readSettings()
{
    if (m_ledger.onServer())
        return m_ledger.store().call<Settings>(settingsOf);
    Settings settings;
    StoreConnection &connection = m_ledger.connection();
    // Both tables must exist, which is why the count must be 2. Otherwise the settings come back
    // empty.
    if (!sideTablesPresent(connection, BudgetStatements::BudgetTablesPresent, 2))
        return settings;   // a ledger made before budgets: none set
    Sqlite::Statement budgets(connection.nativeHandle(), BudgetStatements::AllBudgets, connection.fileName());
    while (budgets.next()) {
        if (budgets.text(1).isEmpty())
            settings.monthly.insert(budgets.text(0), budgets.integer(2));
        else
            settings.overrides[budgets.text(0)].insert(budgets.text(1), budgets.integer(2));
    }
    // A carry table without the switched_on column is read with '' in its place, so carrySince
    // moves each start on by one month.
    const bool upgraded = connection.firstValue(BudgetStatements::CarryHasSwitchedOn).toInt() > 0;
    Sqlite::Statement carries(connection.nativeHandle(),
                              upgraded ? BudgetStatements::AllCarries : BudgetStatements::AllCarriesBeforeSwitchedOn,
                              connection.fileName());
    while (carries.next()) {
        settings.carries.insert(carries.text(0), {carrySince(carries.text(1), carries.text(3)), carries.integer(2)});
    }
    return settings;
}

BudgetState BudgetStore::stateOf(const QString &category, const QDate &month, const Settings &settings)
{
    const MonthTotals &totals = m_ledger.monthTotals();
    const QHash<QString, qint64> overrides = settings.overrides.value(category);
    // The month's own amount is used if there is one, then the category's default, and -1 when
    // neither is set.
    auto limitOf = [&](const QString &key) {
        return overrides.value(key, settings.monthly.value(category, -1));
    };
    BudgetState state;
    state.category = category;
    state.monthly = settings.monthly.value(category, -1);
    state.override = overrides.value(monthKey(month), -1);
    // Spending comes from the cached month totals; no query is run here.
    const MonthTotals::Cell cell = totals.cell(monthKey(month), category);
    state.spent = cell.units;
    state.count = cell.count;
    const auto carry = settings.carries.constFind(category);
    if (carry != settings.carries.cend()) {
        state.carry = true;
        state.cap = carry->second;
        QList<BudgetMonth> before;
        const QDate since = QDate::fromString(carry->first + QStringLiteral("-01"), Qt::ISODate);
        // The loop covers the months from the start up to, but not including, the month shown.
        // With a start of M and M+2 shown, `before` holds M and M+1. When the shown month is the
        // start or earlier, the list is empty.
        for (QDate each = since; each.isValid() && each < monthFirstDay(month); each = each.addMonths(1)) {
            const QString key = monthKey(each);
            before.append({limitOf(key), totals.cell(key, category).units});
        }
        state.carried = carriedInto(before, state.cap);
    }
    return state;
}

QList<BudgetState> BudgetStore::monthStates(const QDate &month)
{
    // A commit from another connection is looked for first, and finding one starts a rebuild of
    // the totals.
    m_ledger.monthTotals().checkForeignChange();
    return monthStates(month, readSettings());
}

QList<BudgetState> BudgetStore::monthStates(const QDate &month, const Settings &settings)
{
    QStringList categories;
    // Records with no category or an empty one get no state, since no budget covers them.
    for (const QVariant &category : m_ledger.monthTotals().categories()) {
        if (!category.isNull() && !category.toString().isEmpty())
            categories.append(category.toString());
    }
    // Categories that have a setting but no spending are added too, and the whole list is sorted
    // by name.
    for (const QString &category : settings.monthly.keys() + settings.overrides.keys() + settings.carries.keys()) {
        if (!categories.contains(category))
            categories.append(category);
    }
    std::sort(categories.begin(), categories.end());
    QList<BudgetState> states;
    for (const QString &category : std::as_const(categories))
        states.append(stateOf(category, month, settings));
    return states;
}

BudgetState BudgetStore::state(const QString &category, const QDate &day)
{
    return stateOf(category, day, readSettings());
}

BudgetStore::MonthSpending BudgetStore::monthSpending(const QDate &month)
{
    const MonthTotals &totals = m_ledger.monthTotals();
    MonthSpending spending;
    // Both bounds become the same month key, so the whole month is summed.
    std::tie(spending.units, spending.count) = totals.total(month, month);
    // The totals keep a null category and an empty one as separate cells, so both are added into
    // the uncategorised part.
    for (const QVariant &none : {QVariant(), QVariant(QString(QLatin1String("")))}) {
        const MonthTotals::Cell cell = totals.cell(monthKey(month), none);
        spending.uncategorisedUnits += cell.units;
        spending.uncategorisedCount += cell.count;
    }
    return spending;
}

void BudgetStore::change(const QString &statement, const QVariantMap &parameters)
{
    StoreConnection &connection = m_ledger.connection();
    // The two CREATE statements are handed to the transaction helper together with the write.
    runSideTransaction(
        connection,
        [&](Sqlite::Db *db) {
            // A carry table of an earlier release is brought up to date with the write, all or nothing.
            Sqlite::Statement has(db, BudgetStatements::CarryHasSwitchedOn, connection.fileName());
            // The column is added only when it is missing. CarryUpgradeSince runs on every write,
            // but it changes only rows with an empty switched_on and a valid since.
            if (has.next() && has.integer(0) == 0)
                Sqlite::Statement(db, BudgetStatements::CarryAddSwitchedOn, connection.fileName()).run();
            Sqlite::Statement(db, BudgetStatements::CarryUpgradeSince, connection.fileName()).run();
            // The requested statement runs last, after the upgrade, inside the same transaction.
            Sqlite::Statement(db, statement, connection.fileName()).bind(parameters).run();
        },
        {BudgetStatements::CreateBudgetTable, BudgetStatements::CreateCarryTable});
    emit notifier().changed();
}

void BudgetStore::changeOnServer(const QString &table, const std::function<void(QList<SideRow> &rows)> &edit)
{
    // call waits until the store's thread has finished the write.
    m_ledger.store().call<void>([&](LedgerStore &store) {
        store.write([&](WriteTx &tx) {
            // Read and written back under the lock: another member's budget set meanwhile stays.
            QList<SideRow> carries = tx.lockedSideRows(CarryTable);
            // The copy lets the code tell whether the upgrade or the edit changed anything. The
            // carry table is written back only in that case.
            const QList<SideRow> before = carries;
            upgradeCarries(carries);
            if (table == CarryTable) {
                edit(carries);
            } else {
                // A budget edit still upgrades the carry rows read beside it.
                QList<SideRow> budgets = tx.lockedSideRows(BudgetTable);
                edit(budgets);
                tx.replaceSideRows(BudgetTable, budgets);
            }
            if (carries != before)
                tx.replaceSideRows(CarryTable, carries);
        });
    });
    emit notifier().changed();
}

void BudgetStore::setMonthly(const QString &category, qint64 units)
{
    setOverride(category, QDate(), units);
}

void BudgetStore::setOverride(const QString &category, const QDate &month, const qint64 units)
{
    // An invalid month gives the empty key, which is the default for every month. This is how
    // setMonthly writes.
    const QString key = month.isValid() ? monthKey(month) : QString(QLatin1String(""));
    if (m_ledger.onServer()) {
        changeOnServer(BudgetTable, [&](QList<SideRow> &rows) {
            const auto found = std::find_if(rows.begin(), rows.end(), [&](const SideRow &row) {
                return row.at(0).toString() == category && row.at(1).toString() == key;
            });
            // A negative amount removes the row. Otherwise an existing row gets the new units, or
            // a row of category, month and units is added.
            if (units < 0) {
                if (found != rows.end())
                    rows.erase(found);
            } else if (found != rows.end()) {
                (*found)[2] = units;
            } else {
                rows.append({category, key, units});
            }
        });
        return;
    }
    if (units < 0)
        change(BudgetStatements::ClearBudget, {{QStringLiteral("category"), category}, {QStringLiteral("month"), key}});
    else
        change(BudgetStatements::SetBudget,
               {{QStringLiteral("category"), category}, {QStringLiteral("month"), key}, {QStringLiteral("units"), units}});
}

void BudgetStore::setCarry(const QString &category, bool on, qint64 cap, const QDate &day)
{
    if (m_ledger.onServer()) {
        changeOnServer(CarryTable, [&](QList<SideRow> &rows) {
            const auto found = std::find_if(rows.begin(), rows.end(),
                                            [&](const SideRow &row) { return row.at(0).toString() == category; });
            // Switching off drops the row. For a row that exists only the cap changes. A new row
            // starts in the month of `day`, with `day` recorded as switched_on.
            if (!on) {
                if (found != rows.end())
                    rows.erase(found);
            } else if (found != rows.end()) {
                (*found)[2] = std::max<qint64>(cap, 0);   // a new cap keeps the start
            } else {
                rows.append({category, monthKey(day), std::max<qint64>(cap, 0), ledgerDateText(day)});
            }
        });
        return;
    }
    if (!on) {
        change(BudgetStatements::ClearCarry, {{QStringLiteral("category"), category}});
        return;
    }
    // On conflict SetCarry updates only the cap, the same as the server path.
    change(BudgetStatements::SetCarry, {{QStringLiteral("category"), category},
                                        {QStringLiteral("since"), monthKey(day)},
                                        {QStringLiteral("cap"), std::max<qint64>(cap, 0)},
                                        {QStringLiteral("day"), ledgerDateText(day)}});
}

void BudgetStore::listMonth(const QDate &month, const QString &category)
{
    // The range runs from the date given to the last day of its month.
    const QVariantMap days{{QStringLiteral("p1"), ledgerDateText(month)},
                           {QStringLiteral("p2"), ledgerDateText(monthLastDay(month))}};
    // On a server ledger the grid lists by the filter; an empty category there is the empty text.
    Filter same = Filter::month(month.year(), month.month());
    same.category = category.isEmpty() ? QString(QLatin1String("")) : category;
    if (category.isEmpty()) {
        // An empty category lists the records whose category is NULL or empty.
        m_ledger.list(BudgetStatements::UncategorisedMonthList, days, same);
        return;
    }
    QVariantMap parameters = days;
    parameters.insert(QStringLiteral("category"), category);
    m_ledger.list(BudgetStatements::CategoryMonthList, parameters, same);
}
