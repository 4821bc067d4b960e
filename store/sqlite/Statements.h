#pragma once

#include <QString>
#include <QStringList>

// The designed windows' statements, the ledger's layout and what every part of
// the store shares (Param, the exact sums). Each feature keeps its own SQL in
// a catalogue beside it (store/find/FindStatements.h ...). Typed values are
// always bound parameters; nothing the user types is ever part of the text.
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
// The quick entry window's items read only this index.
inline const QString CreateItemIndex = QStringLiteral("CREATE INDEX IF NOT EXISTS qian_item ON qian(消费类型)");
inline const QString CheckLayout =
    QStringLiteral("SELECT 编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注 FROM qian LIMIT 0");

// Each category the ledger holds (the find and report windows' lists), one index step apiece
// rather than a walk over every record.
inline const QString LedgerCategories = QStringLiteral(
    "with recursive found(category) as (select min(消费类别) from qian "
    "union all select (select min(消费类别) from qian where 消费类别>found.category) from found "
    "where found.category is not null) "
    "select category from found where category is not null");

// The identifier the store gave the insert just executed on this connection.
inline const QString LastInsertedId = QStringLiteral("select last_insert_rowid()");

} // namespace Statements
