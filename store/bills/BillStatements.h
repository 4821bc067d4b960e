#pragma once

#include <QString>
#include <QStringList>

// The bill import's statements. Its two side tables live beside qian, which they never
// change: a ledger without them works everywhere, and the import makes them in a
// transaction of their own. Every value is a bound parameter.
namespace BillStatements {

// One row per bill row an import took: the payment (or refund) and the record it became
// (null when a refund netted it to nothing), so a later import of an overlapping bill
// adds only what is new. batch numbers the imports, for their undo. The columns after
// batch came later (Upgrade adds them to a ledger made before).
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
    // The duplicate look-up of an earlier release; the upgrade below puts the unique key in its place.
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

// Changes with every import and every undo: the newest remembered row and how many rows there are.
inline const QString RememberedMark = QStringLiteral("select coalesce(max(rowid), 0), count(*) from bill_payments");

inline const QString TablesPresent = QStringLiteral(
    "select count(*) from sqlite_master where type='table' and name in ('bill_payments', 'bill_rules')");

// Whether bill_payments has the refund memory (a ledger of an earlier release has not).
inline const QString Upgraded =
    QStringLiteral("select count(*) from pragma_table_info('bill_payments') where name='occurrence'");

// What each remembered row is and what it took off its payment:
//   kind: payment, refund, status (a later bill's refund status booked for a payment the
//   ledger held), closed (a payment that never counted, so that its refund does not either),
//   repeat (a refund row the export lists twice: known, counted once);
//   refund_of: the key of the payment a refund or status row lowers (null: none was found);
//   status_refund: the refund a payment's status reported; took: what the row took off its
//   payment; occurrence: the same key's earlier rows, so each row is there once.
// Rows of an earlier release: refunds are told by their sign; what a payment had taken off is
// what its record lacks of it. All in the transaction that runs these, once.
inline const QStringList Upgrade{
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN kind TEXT NOT NULL DEFAULT 'payment'"),
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN at TEXT"),
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN party TEXT"),
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN merchant_no TEXT"),
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN refund_of TEXT"),
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN status_refund INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN took INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE bill_payments ADD COLUMN occurrence INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("UPDATE bill_payments SET kind='refund', took=-units, refund_of=(case when instr(order_no, '_') > 0 "
                   "then substr(order_no, 1, instr(order_no, '_') - 1) else order_no end) where units < 0"),
    QStringLiteral("UPDATE bill_payments SET took=max(0, min(units, units - coalesce((select cast(round(q.消费价格 * 10000) as integer) "
                   "from qian q where q.编号=bill_payments.record_id), 0) - coalesce((select sum(r.took) from bill_payments r "
                   "where r.kind='refund' and r.source=bill_payments.source and r.refund_of=bill_payments.order_no "
                   "and r.record_id is bill_payments.record_id), 0))) where units > 0"),
    QStringLiteral("UPDATE bill_payments SET status_refund=took where kind='payment'"),
    QStringLiteral("UPDATE bill_payments SET occurrence=(select count(*) from bill_payments b where b.source=bill_payments.source "
                   "and b.order_no=bill_payments.order_no and b.day=bill_payments.day and b.units=bill_payments.units "
                   "and b.rowid < bill_payments.rowid)"),
    // Each bill row once: two programs importing one bill cannot both add a row.
    QStringLiteral("CREATE UNIQUE INDEX bill_payments_once ON bill_payments(source, order_no, day, units, occurrence)"),
    // Its first four columns serve every look-up the older index did: one index fewer to write per row.
    QStringLiteral("DROP INDEX IF EXISTS bill_payments_order"),
    QStringLiteral("CREATE INDEX bill_payments_refund ON bill_payments(source, refund_of)"),
    QStringLiteral("CREATE INDEX bill_payments_merchant ON bill_payments(source, merchant_no)"),
    // A WeChat refund without 商户单号 finds its payment by counterparty and time.
    QStringLiteral("CREATE INDEX bill_payments_party ON bill_payments(source, party, at)"),
};

// A remembered row counts while its record is there (or it never had one): a record the
// user deleted may be imported again.
#define BILL_LIVE "(b.record_id is null or exists (select 1 from qian where 编号=b.record_id))"

// How many rows an earlier import took with this key.
inline const QString CountImported = QStringLiteral(
    "select count(*) from bill_payments b where b.source=:source and b.order_no=:order and b.day=:day "
    "and b.units=:units and b.kind <> 'status' and " BILL_LIVE);
// The same, in a ledger of an earlier release (a preview does not upgrade it).
inline const QString CountImportedBefore = QStringLiteral(
    "select count(*) from bill_payments b where b.source=:source and b.order_no=:order and b.day=:day "
    "and b.units=:units and " BILL_LIVE);

// A payment as remembered: its key, amount, whether it closed, whether its record is there and its category.
inline const QString RememberedPayment = QStringLiteral(
    "select b.order_no, b.day, b.units, b.at, coalesce(b.merchant_no, ''), coalesce(b.party, ''), b.kind='closed', "
    "q.编号 is not null, coalesce(q.消费类别, '') from bill_payments b left join qian q on q.编号=b.record_id "
    "where b.source=:source and b.order_no=:order and b.day=:day and b.units=:units and b.kind in ('payment', 'closed') "
    "and " BILL_LIVE " order by b.rowid limit 1");

// The payment a refund lowers, when this import does not bring it: its order number, its
// 商户单号 (or the refund's own number as the payment's 商户单号), else (:party set) the same
// counterparty's latest payment before the refund that is no smaller.
inline const QString PaymentOfRefund = QStringLiteral(
    "select b.order_no, b.day, b.units from bill_payments b where b.rowid in ("
    // Each way of finding it is a seek of its own, so a lifetime of imported rows is never read whole.
    "select rowid from bill_payments where :key <> '' and source=:source and order_no=:key "
    "union select rowid from bill_payments where :merchant <> '' and source=:source and merchant_no=:merchant "
    "union select rowid from bill_payments where :own <> '' and source=:source and merchant_no=:own "
    "union select rowid from bill_payments where :party <> '' and source=:source and party=:party and at <= :at and units >= :units"
    ") and b.kind in ('payment', 'closed') and " BILL_LIVE " "
    "order by case when b.order_no=:key then 0 when b.merchant_no in (:merchant, :own) then 1 else 2 end, b.at desc limit 1");

// What the ledger has taken off a payment so far and what its status and refund rows said:
// its own row, the refund and status rows pointing at it, and refunds booked before it came
// that belong to it (the same rules as PaymentOfRefund, the other way round).
inline const QString TakenOff = QStringLiteral(
    "select coalesce(max(b.status_refund), 0), coalesce(sum(case when b.kind='refund' then -b.units else 0 end), 0), "
    "coalesce(sum(b.took), 0) from bill_payments b where b.rowid in ("
    "select rowid from bill_payments where source=:source and order_no=:order and day=:day and units=:units "
    "and kind in ('payment', 'closed') "
    "union select rowid from bill_payments where source=:source and refund_of=:order and kind in ('refund', 'status') "
    // An Alipay refund's number is its payment's, then "_" and more: a range of the same index. The
    // unary + keeps the planner off the refund_of index, where "is null" holds for every payment.
    "union select rowid from bill_payments where source=:source and order_no=:order and instr(order_no, '_')=0 "
    "and kind='refund' and +refund_of is null "
    "union select rowid from bill_payments where source=:source and order_no > :order || '_' and order_no < :order || '`' "
    "and kind='refund' and +refund_of is null "
    "and substr(order_no, 1, instr(order_no, '_') - 1)=:order "
    "union select rowid from bill_payments where :merchant <> '' and source=:source and merchant_no=:merchant "
    "and kind='refund' and +refund_of is null "
    "union select rowid from bill_payments where :merchant <> '' and source=:source and order_no=:merchant "
    "and kind='refund' and +refund_of is null "
    "union select rowid from bill_payments where :party <> '' and source=:source and party=:party and at >= :at "
    "and -units <= :units and kind='refund' and +refund_of is null"
    ") and " BILL_LIVE);

#undef BILL_LIVE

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
    "insert into bill_payments (source, order_no, day, units, wallet, record_id, batch, kind, at, party, merchant_no, "
    "refund_of, status_refund, took, occurrence) "
    "values (:source, :order, :day, :units, :wallet, :record, :batch, :kind, :at, :party, :merchant, :refundOf, :status, :took, "
    "(select coalesce(max(occurrence) + 1, 0) from bill_payments where source=:source and order_no=:order and day=:day and units=:units))");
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

// A server ledger's bill memory, copied into a database in memory with the records it names,
// so the statements above answer for it as they do for a file. Only the columns they read.
inline const QString MirrorRecords = QStringLiteral(
    "CREATE TABLE qian (编号 INTEGER PRIMARY KEY, 消费类型 TEXT, 消费价格 REAL, 消费类别 TEXT, 消费备注 TEXT)");
inline const QString MirrorRecord = QStringLiteral(
    "INSERT OR IGNORE INTO qian (编号, 消费类型, 消费价格, 消费类别, 消费备注) VALUES (:id, :item, :price, :category, :note)");
// In the side table's column order (SideTable::all()).
inline const QString MirrorPayment = QStringLiteral(
    "insert into bill_payments (source, order_no, day, units, wallet, record_id, batch, kind, at, party, merchant_no, "
    "refund_of, status_refund, took, occurrence) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
inline const QString MirroredAfter = QStringLiteral(
    "select source, order_no, day, units, wallet, record_id, batch, kind, at, party, merchant_no, refund_of, "
    "status_refund, took, occurrence from bill_payments where rowid > :after order by rowid");
inline const QString LastMirrored = QStringLiteral("select coalesce(max(rowid), 0) from bill_payments");

} // namespace BillStatements
