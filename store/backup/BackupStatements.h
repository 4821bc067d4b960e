#pragma once

#include "store/sqlite/Statements.h"

#include <QString>

namespace Statements {

// Backups: what a copy of the ledger holds, shown beside each backup.
inline const QString CountAll = QStringLiteral("select count(*) from qian");
inline const QString SumAll = QStringLiteral("select " LEDGERINE_EXACT_SUM " from qian");
inline const QString BackupSummary =
    QStringLiteral("select count(*), " LEDGERINE_EXACT_SUM ", max(消费时间) from qian");
// A copy to restore: what its schema holds, and its records that break the
// ledger's own checks (written past them by another program).
inline const QString SchemaObjects = QStringLiteral("select type, name, tbl_name, sql from sqlite_schema");
inline const QString RecordsBreakingChecks = QStringLiteral(
    "select count(*) from qian where 消费价格 is null or 消费时间 is null "
    "or not (typeof(消费价格) = 'real' and abs(消费价格) < 1e11) or not (消费时间 is date(消费时间, '+0 days'))");

// The side tables beside qian, looked over when a ledger is opened or
// restored: their shape, and values a crafted or damaged file could hold.
inline const QString ObjectKind = QStringLiteral(
    "select type from sqlite_schema where name = :name collate nocase and type in ('table', 'view')");
inline const QString TableColumns = QStringLiteral(
    "select name, \"notnull\", dflt_value is not null, pk from pragma_table_info(:table)");
inline const QString UniqueIndexes = QStringLiteral("select name from pragma_index_list(:table) where \"unique\"");
inline const QString IndexColumns = QStringLiteral("select name from pragma_index_info(:index)");
inline const QString BudgetValues =
    QStringLiteral("select category, month, units, typeof(units) = 'integer' from ledgerine_budget");
inline const QString CarryValues =
    QStringLiteral("select category, since, cap, typeof(cap) = 'integer' from ledgerine_budget_carry");
inline const QString TemplateValues = QStringLiteral(
    "select item, kind, every, day, month, first, last, units, "
    "typeof(units) = 'integer' and typeof(every) = 'integer' and typeof(day) = 'integer' and typeof(month) = 'integer' "
    "from ledgerine_recurring");
inline const QString SequencesNearTheEnd = QStringLiteral(
    "select name from sqlite_sequence where typeof(seq) in ('integer', 'real') and seq >= :limit");
inline const QString HighestRecordId = QStringLiteral("select max(编号) from qian");
inline const QString FirstRecordDay = QStringLiteral("select min(消费时间) from qian");

} // namespace Statements
