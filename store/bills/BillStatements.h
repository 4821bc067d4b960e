#pragma once

#include <QString>
#include <QStringList>

// The bill import's statements. Its two side tables live beside qian, which they never
// change: a ledger without them works everywhere, and the import makes them in a
// transaction of their own. Every value is a bound parameter.
namespace BillStatements {

// One row per bill row an import took: the payment (or refund) and the record it became
// (null when a refund netted it to nothing), so a later import of an overlapping bill
// adds only what is new. batch numbers the imports, for their undo.
inline const QStringList CreateTables{
    QStringLiteral("CREATE TABLE IF NOT EXISTS bill_payments (\n"
                   "  source TEXT NOT NULL,\n"
                   "  order_no TEXT NOT NULL,\n"
                   "  day TEXT NOT NULL,\n"
                   "  units INTEGER NOT NULL,\n"
                   "  wallet INTEGER NOT NULL,\n"
                   "  record_id INTEGER,\n"
                   "  batch INTEGER NOT NULL\n"
                   ")"),
    // The duplicate look-up: one seek on all four columns.
    QStringLiteral("CREATE INDEX IF NOT EXISTS bill_payments_order ON bill_payments(source, order_no, day, units)"),
    // Bank/wallet pairs: the same amount within a day.
    QStringLiteral("CREATE INDEX IF NOT EXISTS bill_payments_amount ON bill_payments(units, day)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS bill_payments_batch ON bill_payments(batch)"),
    // The user's category rules: the counterparty or the item contains the pattern.
    QStringLiteral("CREATE TABLE IF NOT EXISTS bill_rules (\n"
                   "  id INTEGER PRIMARY KEY,\n"
                   "  field TEXT NOT NULL CHECK (field IN ('交易对方', '商品说明')),\n"
                   "  pattern TEXT NOT NULL CHECK (pattern <> ''),\n"
                   "  category TEXT NOT NULL\n"
                   ")"),
};

inline const QString TablesPresent = QStringLiteral(
    "select count(*) from sqlite_master where type='table' and name in ('bill_payments', 'bill_rules')");

// How many rows an earlier import took with this key whose record is still there (or that
// netted to nothing): a record the user deleted may be imported again.
inline const QString CountImported = QStringLiteral(
    "select count(*) from bill_payments b where b.source=:source and b.order_no=:order and b.day=:day "
    "and b.units=:units and (b.record_id is null or exists (select 1 from qian where 编号=b.record_id))");

// The category of a refund's payment as the ledger holds it now.
inline const QString OriginalCategory = QStringLiteral(
    "select q.消费类别 from bill_payments b join qian q on q.编号=b.record_id "
    "where b.source=:source and b.order_no=:order and b.units>0 order by b.rowid desc limit 1");

// A record of the other kind (wallet for a bank row, bank for a wallet row) with the same amount within a day.
inline const QString PairedRecord = QStringLiteral(
    "select q.消费备注 from bill_payments b join qian q on q.编号=b.record_id "
    "where b.units=:units and b.day between :from and :to and b.wallet=:wallet limit 1");

// The ledger's history: the category this counterparty (its note) or this item had last time.
inline const QString CategoryOfNote =
    QStringLiteral("select 消费类别 from qian where 消费备注=:note order by 编号 desc limit 1");
inline const QString CategoryOfItem =
    QStringLiteral("select 消费类别 from qian where 消费类型=:item order by 编号 desc limit 1");

inline const QString NextBatch = QStringLiteral("select coalesce(max(batch), 0) + 1 from bill_payments");
inline const QString InsertImported = QStringLiteral(
    "insert into bill_payments (source, order_no, day, units, wallet, record_id, batch) "
    "values (:source, :order, :day, :units, :wallet, :record, :batch)");
inline const QString DeleteImportedOfBatch = QStringLiteral("delete from bill_payments where batch=:batch");
inline const QString ForgetPaymentsOfRemoved =
    QStringLiteral("delete from bill_payments where batch=:batch and record_id is not null"
                   " and not exists (select 1 from qian where qian.编号=bill_payments.record_id)");

inline const QString ListRules = QStringLiteral("select id, field, pattern, category from bill_rules order by id");
inline const QString InsertRule =
    QStringLiteral("insert into bill_rules (field, pattern, category) values (:field, :pattern, :category)");
inline const QString UpdateRule =
    QStringLiteral("update bill_rules set field=:field, pattern=:pattern, category=:category where id=:id");
inline const QString DeleteRule = QStringLiteral("delete from bill_rules where id=:id");

} // namespace BillStatements
