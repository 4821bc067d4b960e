#pragma once

#include "store/sqlite/Statements.h"

#include <QString>

// The statements of the month totals and of budgets. Amounts are whole
// ten-thousandths (LEDGERINE_UNITS), summed exactly.
namespace BudgetStatements {

// Every day and category at once, added up into months by the caller: the
// category-and-day index is read in its own order, with no sort.
inline const QString DayTotalsAll = QStringLiteral(
    "SELECT 消费时间, 消费类别, sum(" LEDGERINE_UNITS "), count(*) FROM qian "
    "GROUP BY 消费类别, 消费时间");
// One month again after a change to it: a range of the day index.
inline const QString MonthTotalsOfMonth = QStringLiteral(
    "SELECT 消费类别, sum(" LEDGERINE_UNITS "), count(*) FROM qian WHERE 消费时间 BETWEEN :p1 AND :p2 "
    "GROUP BY 消费类别");
// Moves whenever another connection (another program) commits to the file.
inline const QString DataVersion = QStringLiteral("PRAGMA data_version");

// Side tables beside qian, made by ledgerine-init and on first use; a ledger
// without them has no budgets. month '' is the default for every month.
inline const char *const CreateBudgetTable =
    "CREATE TABLE IF NOT EXISTS ledgerine_budget ("
    "category TEXT NOT NULL, month TEXT NOT NULL DEFAULT '', units INTEGER NOT NULL CHECK (units >= 0), "
    "PRIMARY KEY (category, month))";
// Carry-over per category from the month `since` on: that month receives
// nothing, its left-over moves on to the next. switched_on: the day it was
// switched on ('' in rows written before the column, whose `since` was the
// month before the one shown: upgraded one month on).
inline const char *const CreateCarryTable =
    "CREATE TABLE IF NOT EXISTS ledgerine_budget_carry ("
    "category TEXT PRIMARY KEY, since TEXT NOT NULL, cap INTEGER NOT NULL DEFAULT 0 CHECK (cap >= 0), "
    "switched_on TEXT NOT NULL DEFAULT '')";
inline const QString CarryHasSwitchedOn = QStringLiteral(
    "SELECT count(*) FROM pragma_table_info('ledgerine_budget_carry') WHERE name='switched_on'");
// The upgrade of a carry table made before switched_on, in the transaction of the next budget write.
inline const QString CarryAddSwitchedOn =
    QStringLiteral("ALTER TABLE ledgerine_budget_carry ADD COLUMN switched_on TEXT NOT NULL DEFAULT ''");
inline const QString CarryUpgradeSince = QStringLiteral(
    "UPDATE ledgerine_budget_carry SET since=strftime('%Y-%m', since || '-01', '+1 month'), "
    "switched_on=strftime('%Y-%m-%d', since || '-01', '+1 month') "
    "WHERE switched_on='' AND strftime('%Y-%m', since || '-01', '+1 month') IS NOT NULL");
inline const QString BudgetTablesPresent = QStringLiteral(
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('ledgerine_budget','ledgerine_budget_carry')");

inline const QString AllBudgets = QStringLiteral("SELECT category, month, units FROM ledgerine_budget");
inline const QString AllCarries = QStringLiteral("SELECT category, since, cap, switched_on FROM ledgerine_budget_carry");
inline const QString AllCarriesBeforeSwitchedOn =
    QStringLiteral("SELECT category, since, cap, '' FROM ledgerine_budget_carry");
inline const QString SetBudget = QStringLiteral(
    "INSERT INTO ledgerine_budget(category, month, units) VALUES(:category, :month, :units) "
    "ON CONFLICT(category, month) DO UPDATE SET units=excluded.units");
inline const QString ClearBudget =
    QStringLiteral("DELETE FROM ledgerine_budget WHERE category=:category AND month=:month");
inline const QString SetCarry = QStringLiteral(
    "INSERT INTO ledgerine_budget_carry(category, since, cap, switched_on) VALUES(:category, :since, :cap, :day) "
    "ON CONFLICT(category) DO UPDATE SET cap=excluded.cap");
inline const QString ClearCarry = QStringLiteral("DELETE FROM ledgerine_budget_carry WHERE category=:category");

// A category's records of a month, listed in the main grid.
inline const QString CategoryMonthList = QStringLiteral(
    "SELECT * FROM qian where 消费时间 between :p1 and :p2 and 消费类别 IS :category");
// A month's records without a category (none or an empty one), which no budget covers.
inline const QString UncategorisedMonthList = QStringLiteral(
    "SELECT * FROM qian where 消费时间 between :p1 and :p2 and (消费类别 IS NULL OR 消费类别 = '')");

} // namespace BudgetStatements
