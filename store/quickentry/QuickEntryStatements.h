#pragma once

#include "store/sqlite/Statements.h"

#include <QString>

// Quick entry window.
namespace Statements {

// Each item once, most used first, with its latest record; read once, then kept
// in memory. Counted from qian_item alone, then one lookup per item for its latest row.
inline const QString QuickEntryItems = QStringLiteral(
    "SELECT g.item, g.uses, q.编号, q.消费数量, q.消费价格, q.消费类别 FROM "
    "(SELECT 消费类型 AS item, count(*) AS uses, max(编号) AS latest FROM qian WHERE 消费类型 <> '' "
    "GROUP BY 消费类型) g JOIN qian q ON q.编号 = g.latest ORDER BY g.uses DESC, g.item");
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
// Takes back a record only while it is still exactly as this window saved it:
// one changed since in another window stays.
inline const QString QuickEntryUndo = QStringLiteral(
    "delete from qian where 编号=:id and 消费类型 IS :LX and 消费数量 IS :SL and 消费价格=:JG "
    "and 消费时间=:SJ and 消费类别 IS :LB and 消费备注 IS :BZ");

} // namespace Statements
