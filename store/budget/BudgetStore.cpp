#include "store/budget/BudgetStore.h"

#include "store/budget/BudgetStatements.h"
#include "store/document/LedgerDocument.h"
#include "store/sqlite/SideTransaction.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/StoreConnection.h"
#include "ledger/ExpenseRecord.h"

#include <algorithm>
#include <tuple>

BudgetStore::BudgetStore(LedgerDocument &ledger) : m_ledger(ledger) {}

BudgetNotifier &BudgetStore::notifier()
{
    static BudgetNotifier one;
    return one;
}

BudgetStore::Settings BudgetStore::readSettings()
{
    Settings settings;
    StoreConnection &connection = m_ledger.connection();
    if (!sideTablesPresent(connection, BudgetStatements::BudgetTablesPresent, 2))
        return settings;   // a ledger made before budgets: none set
    Sqlite::Statement budgets(connection.nativeHandle(), BudgetStatements::AllBudgets, connection.fileName());
    while (budgets.next()) {
        if (budgets.text(1).isEmpty())
            settings.monthly.insert(budgets.text(0), budgets.integer(2));
        else
            settings.overrides[budgets.text(0)].insert(budgets.text(1), budgets.integer(2));
    }
    const bool upgraded = connection.firstValue(BudgetStatements::CarryHasSwitchedOn).toInt() > 0;
    Sqlite::Statement carries(connection.nativeHandle(),
                              upgraded ? BudgetStatements::AllCarries : BudgetStatements::AllCarriesBeforeSwitchedOn,
                              connection.fileName());
    while (carries.next()) {
        QString since = carries.text(1);
        // Written by an earlier release: its `since` was the month before the one it was switched on in.
        if (carries.text(3).isEmpty()) {
            const QDate first = QDate::fromString(since + QStringLiteral("-01"), Qt::ISODate);
            if (first.isValid())
                since = monthKey(first.addMonths(1));
        }
        settings.carries.insert(carries.text(0), {since, carries.integer(2)});
    }
    return settings;
}

BudgetState BudgetStore::stateOf(const QString &category, const QDate &month, const Settings &settings)
{
    const MonthTotals &totals = m_ledger.monthTotals();
    const QHash<QString, qint64> overrides = settings.overrides.value(category);
    auto limitOf = [&](const QString &key) {
        return overrides.value(key, settings.monthly.value(category, -1));
    };
    BudgetState state;
    state.category = category;
    state.monthly = settings.monthly.value(category, -1);
    state.override = overrides.value(monthKey(month), -1);
    const MonthTotals::Cell cell = totals.cell(monthKey(month), category);
    state.spent = cell.units;
    state.count = cell.count;
    const auto carry = settings.carries.constFind(category);
    if (carry != settings.carries.cend()) {
        state.carry = true;
        state.cap = carry->second;
        QList<BudgetMonth> before;
        const QDate since = QDate::fromString(carry->first + QStringLiteral("-01"), Qt::ISODate);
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
    m_ledger.monthTotals().checkForeignChange();
    const Settings settings = readSettings();
    QStringList categories;
    for (const QVariant &category : m_ledger.monthTotals().categories()) {
        if (!category.isNull() && !category.toString().isEmpty())
            categories.append(category.toString());
    }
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
    std::tie(spending.units, spending.count) = totals.total(month, month);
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
    runSideTransaction(
        connection,
        [&](Sqlite::Db *db) {
            // A carry table of an earlier release is brought up to date with the write, all or nothing.
            Sqlite::Statement has(db, BudgetStatements::CarryHasSwitchedOn, connection.fileName());
            if (has.next() && has.integer(0) == 0)
                Sqlite::Statement(db, BudgetStatements::CarryAddSwitchedOn, connection.fileName()).run();
            Sqlite::Statement(db, BudgetStatements::CarryUpgradeSince, connection.fileName()).run();
            Sqlite::Statement(db, statement, connection.fileName()).bind(parameters).run();
        },
        {BudgetStatements::CreateBudgetTable, BudgetStatements::CreateCarryTable});
    emit notifier().changed();
}

void BudgetStore::setMonthly(const QString &category, qint64 units)
{
    setOverride(category, QDate(), units);
}

void BudgetStore::setOverride(const QString &category, const QDate &month, const qint64 units)
{
    const QString key = month.isValid() ? monthKey(month) : QString(QLatin1String(""));
    if (units < 0)
        change(BudgetStatements::ClearBudget, {{QStringLiteral("category"), category}, {QStringLiteral("month"), key}});
    else
        change(BudgetStatements::SetBudget,
               {{QStringLiteral("category"), category}, {QStringLiteral("month"), key}, {QStringLiteral("units"), units}});
}

void BudgetStore::setCarry(const QString &category, bool on, qint64 cap, const QDate &day)
{
    if (!on) {
        change(BudgetStatements::ClearCarry, {{QStringLiteral("category"), category}});
        return;
    }
    change(BudgetStatements::SetCarry, {{QStringLiteral("category"), category},
                                        {QStringLiteral("since"), monthKey(day)},
                                        {QStringLiteral("cap"), std::max<qint64>(cap, 0)},
                                        {QStringLiteral("day"), ledgerDateText(day)}});
}

void BudgetStore::listMonth(const QDate &month, const QString &category)
{
    const QVariantMap days{{QStringLiteral("p1"), ledgerDateText(month)},
                           {QStringLiteral("p2"), ledgerDateText(monthLastDay(month))}};
    if (category.isEmpty()) {
        m_ledger.list(BudgetStatements::UncategorisedMonthList, days);
        return;
    }
    QVariantMap parameters = days;
    parameters.insert(QStringLiteral("category"), category);
    m_ledger.list(BudgetStatements::CategoryMonthList, parameters);
}
