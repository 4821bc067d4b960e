#pragma once

#include "store/sqlite/Statements.h"

#include <QString>

// CSV export and import (ImportWindow, the 数据 menu).
namespace Statements {

// How many rows a list statement gives: the export's progress.
inline QString CountRowsOf(const QString &listStatement)
{
    return QStringLiteral("select count(*) from (") + listStatement + QStringLiteral(")");
}
// The records of one day as the duplicate check compares them: empty and null texts alike, amounts exact.
inline const QString DuplicateKeysOfDay = QStringLiteral(
    "select coalesce(消费类型,''),coalesce(消费数量,'')," LEDGERINE_UNITS ","
    "coalesce(消费类别,''),coalesce(消费备注,'') from qian where 消费时间=:date");
// An import's records: the store numbers them one after another inside its transaction.
inline const QString ListImported = QStringLiteral("Select * From qian where 编号 between :first and :last");
// An import's undo: a record it added, while it is still exactly as added.
#define LEDGERINE_AS_ADDED \
    "编号=:id and 消费类型 IS :LX and 消费数量 IS :SL and " LEDGERINE_UNITS "=:units " \
    "and 消费时间=:SJ and 消费类别 IS :LB and 消费备注 IS :BZ"
inline const QString ImportedStillSame = QStringLiteral("select 1 from qian where " LEDGERINE_AS_ADDED);
inline const QString DeleteImportedRecord = QStringLiteral("delete from qian where " LEDGERINE_AS_ADDED);
inline const QString RecordHeld = QStringLiteral("select 1 from qian where 编号=:id");

} // namespace Statements
