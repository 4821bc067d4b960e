#pragma once

#include <QString>
#include <QStringList>

// Every statement the program sends to the store, in one place. Typed values
// are always bound parameters; nothing the user types is ever part of the text.
//
// Totals add the amounts as whole ten-thousandths, which SQLite sums exactly,
// and divide once at the end: the binary drift of summing REAL values
// (0.1 + 0.2 ...) never reaches the result. A total over no rows is 0.
// Year and month become a range of ISO days (:p1 first day, :p2 last day) so
// the date index answers them instead of a function over every row.

// The six values of a record, as the insert and the update name them.
namespace Param {
inline const QString Item = QStringLiteral("LX");
inline const QString Quantity = QStringLiteral("SL");
inline const QString Amount = QStringLiteral("JG");
inline const QString Day = QStringLiteral("SJ");
inline const QString Category = QStringLiteral("LB");
inline const QString Note = QStringLiteral("BZ");
inline const QString Id = QStringLiteral("id");
} // namespace Param

namespace Statements {

// Lists, opened in qry1.
inline const QString ListAll = QStringLiteral("Select * From qian");
inline const QString ListByDate = QStringLiteral("Select * From qian where 消费时间=:date");
inline const QString ListByCategory = QStringLiteral("Select * From qian where 消费类别=:category");
inline const QString ListByDateCategory =
    QStringLiteral("Select * From qian where 消费时间=:date and 消费类别=:category");
inline const QString ListByNote = QStringLiteral("Select * From qian where 消费备注=:note");
inline const QString ListByMonth =
    QStringLiteral("SELECT * FROM qian where 消费时间 between :p1 and :p2");

// Changes, executed in qry1. The insert is added as three lines.
inline const QString InsertExpenseLine1 = QStringLiteral("INSERT INTO qian");
inline const QString InsertExpenseLine2 =
    QStringLiteral("(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注)");
inline const QString InsertExpenseLine3 = QStringLiteral("VALUES(:LX,:SL,:JG,:SJ,:LB,:BZ)");
inline const QStringList InsertExpense{InsertExpenseLine1, InsertExpenseLine2, InsertExpenseLine3};
inline const QString UpdateExpense = QStringLiteral(
    "Update qian SET 消费类型=:LX,消费数量=:SL,消费价格=:JG,消费时间=:SJ,消费类别=:LB,消费备注=:BZ "
    "where 编号=:id");
inline const QString DeleteExpense = QStringLiteral("delete from qian where 编号=:id");
// The day of a record before a change to it, so the change can say which day it touched.
inline const QString DayOfRecord = QStringLiteral("select 消费时间 from qian where 编号=:id");

// Totals: the *List statement goes into qry1, the *Direct one runs on con1.
// Every sum of amounts in the catalogue is LEDGERINE_EXACT_SUM.
// An amount as whole ten-thousandths, the unit every sum and comparison counts in.
#define LEDGERINE_UNITS "cast(round(消费价格*10000) as integer)"
#define LEDGERINE_EXACT_SUM "coalesce(sum(" LEDGERINE_UNITS "),0)/10000.0"
inline const QString DaySumList =
    QStringLiteral("SELECT " LEDGERINE_EXACT_SUM " AS \"SUM(消费价格)\" FROM qian where 消费时间=:date");
inline const QString DaySumDirect =
    QStringLiteral("select " LEDGERINE_EXACT_SUM " from qian where 消费时间=:date");
inline const QString MonthSumList = QStringLiteral(
    "SELECT " LEDGERINE_EXACT_SUM " AS \"SUM(消费价格)\" FROM qian where 消费时间 between :p1 and :p2");
inline const QString MonthSumDirect =
    QStringLiteral("select " LEDGERINE_EXACT_SUM " from qian where 消费时间 between :p1 and :p2");
inline const QString MonthCategorySumList = QStringLiteral(
    "SELECT " LEDGERINE_EXACT_SUM " AS \"SUM(消费价格)\" FROM qian "
    "where 消费时间 between :p1 and :p2 and 消费类别=:p3");
inline const QString MonthCategorySumDirect = QStringLiteral(
    "select " LEDGERINE_EXACT_SUM " from qian where 消费时间 between :p1 and :p2 and 消费类别=:p3");

// The ledger's layout, made by ledgerine-init and checked when the file opens.
// The store itself refuses an amount that is not a number and a day that is
// not a calendar day, whatever program writes.
inline const QString CreateTable = QStringLiteral(
    "CREATE TABLE qian (\n"
    "  编号 INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  消费类型 TEXT,\n"
    "  消费数量 TEXT,\n"
    "  消费价格 REAL NOT NULL CHECK (typeof(消费价格) = 'real' AND abs(消费价格) < 1e11),\n"
    "  消费时间 TEXT NOT NULL CHECK (消费时间 IS date(消费时间, '+0 days')),\n"
    "  消费类别 TEXT,\n"
    "  消费备注 TEXT\n"
    ")");
// Covering indexes: day and month totals read only the index.
inline const QString CreateDayIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS qian_day ON qian(消费时间, 消费价格)");
inline const QString CreateCategoryDayIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS qian_category_day ON qian(消费类别, 消费时间, 消费价格)");
inline const QString CreateNoteIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS qian_note ON qian(消费备注)");
inline const QString CheckLayout =
    QStringLiteral("SELECT 编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注 FROM qian LIMIT 0");

// Each category the ledger holds, one index step apiece rather than a walk over every record.
inline const QString LedgerCategories = QStringLiteral(
    "with recursive found(category) as (select min(消费类别) from qian "
    "union all select (select min(消费类别) from qian where 消费类别>found.category) from found "
    "where found.category is not null) "
    "select category from found where category is not null");

// Find window. Each criterion the user sets adds its fixed fragment; values
// are always bound. Fragments rather than "(:x IS NULL OR ...)" terms, which
// would keep the planner off the day and category indexes.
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
// CSV export and import (ImportWindow, the 数据 menu).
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
inline const QString CountImported = QStringLiteral("select count(*) from qian where 编号 between :first and :last");
inline const QString DeleteImported = QStringLiteral("delete from qian where 编号 between :first and :last");
// An import's undo: a record it added, while it is still exactly as added.
#define LEDGERINE_AS_ADDED \
    "编号=:id and 消费类型 IS :LX and 消费数量 IS :SL and " LEDGERINE_UNITS "=:units " \
    "and 消费时间=:SJ and 消费类别 IS :LB and 消费备注 IS :BZ"
inline const QString ImportedStillSame = QStringLiteral("select 1 from qian where " LEDGERINE_AS_ADDED);
inline const QString DeleteImportedRecord = QStringLiteral("delete from qian where " LEDGERINE_AS_ADDED);
inline const QString RecordHeld = QStringLiteral("select 1 from qian where 编号=:id");
// Quick entry window.
// Each item once, most used first, with its latest record; read once, then kept
// in memory. Counted from qian_item alone, then one lookup per item for its latest row.
inline const QString QuickEntryItems = QStringLiteral(
    "SELECT g.item, g.uses, q.编号, q.消费数量, q.消费价格, q.消费类别 FROM "
    "(SELECT 消费类型 AS item, count(*) AS uses, max(编号) AS latest FROM qian WHERE 消费类型 <> '' "
    "GROUP BY 消费类型) g JOIN qian q ON q.编号 = g.latest ORDER BY g.uses DESC, g.item");
inline const QString CreateItemIndex = QStringLiteral("CREATE INDEX IF NOT EXISTS qian_item ON qian(消费类型)");
// The same read in slices along an index (items, categories, notes after :after
// in its order), so that no read keeps the ledger from a save for long.
inline const QString QuickEntryItemsAfter = QStringLiteral(
    "SELECT g.item, g.uses, q.编号, q.消费数量, q.消费价格, q.消费类别, q.消费时间 FROM "
    "(SELECT 消费类型 AS item, count(*) AS uses, max(编号) AS latest FROM qian WHERE 消费类型 > :after "
    "GROUP BY 消费类型 ORDER BY 消费类型 LIMIT 2000) g JOIN qian q ON q.编号 = g.latest ORDER BY g.item");
inline const QString QuickEntryCategoriesAfter = QStringLiteral(
    "SELECT 消费类别, count(*) FROM qian WHERE 消费类别 > :after GROUP BY 消费类别 ORDER BY 消费类别 LIMIT 500");
inline const QString QuickEntryNotesAfter = QStringLiteral(
    "SELECT 消费备注, count(*) FROM qian WHERE 消费备注 > :after GROUP BY 消费备注 ORDER BY 消费备注 LIMIT 500");
inline const QString IndexExists =
    QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = :name");
// One item again after a change elsewhere: no row when no record of it is left.
inline const QString QuickEntryItem = QStringLiteral(
    "SELECT g.uses, q.编号, q.消费数量, q.消费价格, q.消费类别, q.消费时间 FROM "
    "(SELECT count(*) AS uses, max(编号) AS latest FROM qian WHERE 消费类型 = :item) g "
    "JOIN qian q ON q.编号 = g.latest");
// The texts of a changed day's records.
inline const QString QuickEntryDayTexts =
    QStringLiteral("SELECT DISTINCT 消费类型, 消费类别, 消费备注 FROM qian WHERE 消费时间 = :date");
// The categories and notes the ledger uses, most used first; a box list longer
// than a few hundred helps nobody.
inline const QString QuickEntryCategories = QStringLiteral(
    "SELECT 消费类别 FROM qian WHERE 消费类别 <> '' GROUP BY 消费类别 ORDER BY count(*) DESC, 消费类别 LIMIT 200");
inline const QString QuickEntryNotes = QStringLiteral(
    "SELECT 消费备注 FROM qian WHERE 消费备注 <> '' GROUP BY 消费备注 ORDER BY count(*) DESC, 消费备注 LIMIT 200");
inline const QString QuickEntryDay = QStringLiteral(
    "SELECT 编号,消费类型,消费数量,消费价格,消费类别,消费备注 FROM qian where 消费时间=:date ORDER BY 编号 DESC");
// The identifier the store gave the insert just executed on this connection.
inline const QString LastInsertedId = QStringLiteral("select last_insert_rowid()");
// Takes back a record only while it is still exactly as this window saved it:
// one changed since in another window stays.
inline const QString QuickEntryUndo = QStringLiteral(
    "delete from qian where 编号=:id and 消费类型 IS :LX and 消费数量 IS :SL and 消费价格=:JG "
    "and 消费时间=:SJ and 消费类别 IS :LB and 消费备注 IS :BZ");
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
