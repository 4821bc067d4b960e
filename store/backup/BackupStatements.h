#pragma once

#include "store/engine/Statements.h"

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

} // namespace Statements
