#pragma once

#include "store/sqlite/Statements.h"

#include <QString>
#include <QStringList>

// Find window. Each criterion the user sets adds its fixed fragment; values
// are always bound. Fragments rather than "(:x IS NULL OR ...)" terms, which
// would keep the planner off the day and category indexes.
namespace Statements {

inline const QString FindList = ListAll;
// The summary also gives the first and last matching 编号, which bound the
// list's read when no index narrows it (one pass over the records, not two).
inline const QString FindSummary =
    QStringLiteral("select count(*), " LEDGERINE_EXACT_SUM ", min(编号), max(编号) from qian");
inline const QString FindFromDay = QStringLiteral("消费时间>=:fromDay");
inline const QString FindToDay = QStringLiteral("消费时间<=:toDay");
inline const QString FindCategory = QStringLiteral("消费类别=:category");
// The patterns are the typed text with \ % _ escaped, between two %.
inline const QString FindText =
    QStringLiteral("(消费类型 like :itemPattern escape '\\' or 消费备注 like :notePattern escape '\\')");
// Bounds in whole ten-thousandths, as the sums count: 12.5 is 12.5 whatever its binary form.
inline const QString FindLowAmount = QStringLiteral(LEDGERINE_UNITS ">=:lowUnits");
inline const QString FindHighAmount = QStringLiteral(LEDGERINE_UNITS "<=:highUnits");
inline const QString FindIdRange = QStringLiteral("编号 between :firstId and :lastId");
inline QString findStatement(const QString &head, const QStringList &fragments)
{
    return fragments.isEmpty() ? head : head + QStringLiteral(" where ") + fragments.join(QStringLiteral(" and "));
}

} // namespace Statements
