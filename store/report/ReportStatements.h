#pragma once

#include "store/sqlite/Statements.h"

#include <QString>

namespace Statements {

// Report window: a period's figures grouped by category and over time, and
// the records behind each number. :p1 first day, :p2 last day. A category
// compares with IS so records without one group and list like any other.
// Categories rank largest first, ties by name (the "其他" list ranks them so).
#define LEDGERINE_REPORT_UNITS "sum(" LEDGERINE_UNITS ")"
#define LEDGERINE_REPORT_CATEGORY_ORDER "ORDER BY " LEDGERINE_REPORT_UNITS " DESC, 消费类别"
inline const QString ReportTotal = QStringLiteral(
    "SELECT " LEDGERINE_EXACT_SUM ", count(*) FROM qian WHERE 消费时间 BETWEEN :p1 AND :p2");
// One category's part of the period: a range of the category-and-day index.
inline const QString ReportCategoryTotal = QStringLiteral(
    "SELECT " LEDGERINE_EXACT_SUM ", count(*) FROM qian WHERE 消费类别 IS :category AND 消费时间 BETWEEN :p1 AND :p2");
// The period's days, months or years (:start the first day of the first
// one, :stride "+1 day", "+1 month" or "+1 year", :width the length of the
// key) with the period's total beside them: each a range of the day index,
// summed as whole ten-thousandths and divided once. Past 9999-12-31 date()
// gives null: the last month or year then runs to the period's end.
inline const QString ReportOverTime = QStringLiteral(
    "WITH RECURSIVE step(first) AS (SELECT :start UNION ALL "
    "SELECT date(first, :stride) FROM step WHERE date(first, :stride) <= :p2), "
    "part(name, units) AS (SELECT substr(first,1,:width), "
    "(SELECT coalesce(" LEDGERINE_REPORT_UNITS ",0) FROM qian "
    "WHERE 消费时间 BETWEEN max(first, :p1) AND coalesce(min(date(first, :stride, '-1 day'), :p2), :p2)) FROM step) "
    "SELECT name, units/10000.0, sum(units) OVER ()/10000.0 FROM part ORDER BY name");
// Each end its own subquery: the engine seeks one end of the day index for a lone min() or max(),
// but walks the whole index for both in one select.
inline const QString ReportSpan =
    QStringLiteral("SELECT (SELECT min(消费时间) FROM qian), (SELECT max(消费时间) FROM qian)");
inline const QString ReportCategoryList = QStringLiteral(
    "SELECT * FROM qian where 消费时间 between :p1 and :p2 and 消费类别 IS :category");
// The categories ranked below the first :ranked ones.
inline const QString ReportOtherCategoriesList = QStringLiteral(
    "WITH ranked AS (SELECT 消费类别 AS category FROM qian WHERE 消费时间 BETWEEN :p1 AND :p2 "
    "GROUP BY 消费类别 " LEDGERINE_REPORT_CATEGORY_ORDER " LIMIT :ranked) "
    "SELECT * FROM qian where 消费时间 between :p1 and :p2 "
    "and CASE WHEN 消费类别 IS NULL THEN NOT EXISTS (SELECT 1 FROM ranked WHERE category IS NULL) "
    "ELSE 消费类别 NOT IN (SELECT category FROM ranked WHERE category IS NOT NULL) END");
inline const QString ReportRangeList = ListByMonth;

} // namespace Statements
