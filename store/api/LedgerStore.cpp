/*
 * Picks the engine for a ledger from its location and copies a whole ledger between two stores.
 * Location::parse sends server URLs to the Postgres engine and everything else to the SQLite file
 * engine; open and create branch the same way. copyLedger reads the source inside readSnapshot and
 * writes the target inside one write transaction, checking the totals before that transaction
 * ends. SideTable::all fixes the side tables and their column order that engines exchange as
 * SideRow lists. The WriteTx bulk defaults loop over add and remove.
 */
#include "store/api/LedgerStore.h"

#include "store/postgres/PgLedgerStore.h"
#include "store/sqlite/SqliteLedgerStore.h"

#include <QUrl>

Location Location::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Only the prefix test uses the trimmed text. A server URL keeps the trimmed form, while a
    // file path keeps the text exactly as given, surrounding spaces included.
    if (trimmed.startsWith(QLatin1String("postgresql://")) || trimmed.startsWith(QLatin1String("postgres://")))
        return {Server, trimmed};
    return {File, text};
}

QString Location::shown() const
{
    if (kind == File)
        return path;
    QUrl url(path);
    url.setPassword(QString());
    return url.toString();
}

namespace SideTable {
const QList<Table> &all()
{
    // The columns as the current release holds them, in the order a move copies them.
    static const QList<Table> tables{
        {"ledgerine_budget", {{"category", false, false}, {"month", false, false}, {"units", true, false}}},
        {"ledgerine_budget_carry",
         {{"category", false, false}, {"since", false, false}, {"cap", true, false}, {"switched_on", false, false}}},
        {"ledgerine_recurring",
         {{"id", true, false}, {"item", false, false}, {"quantity", false, false}, {"units", true, false},
          {"category", false, false}, {"note", false, false}, {"kind", false, false}, {"every", true, false},
          {"day", true, false}, {"month", true, false}, {"first", false, false}, {"last", false, true},
          {"automatic", true, false}, {"since", false, true}}},
        {"ledgerine_occurrence",
         {{"template", true, false}, {"day", false, false}, {"state", false, false}, {"record", true, true}}},
        {"bill_payments",
         {{"source", false, false}, {"order_no", false, false}, {"day", false, false}, {"units", true, false},
          {"wallet", true, false}, {"record_id", true, true}, {"batch", true, false}, {"kind", false, false},
          {"at", false, true}, {"party", false, true}, {"merchant_no", false, true}, {"refund_of", false, true},
          {"status_refund", true, false}, {"took", true, false}, {"occurrence", true, false}}},
        {"bill_rules",
         {{"id", true, false}, {"field", false, false}, {"pattern", false, false}, {"category", false, false}}},
        // Added with schema version 3, made by the engines: the phones paired with the ledger (only a hash of each key).
        {"ledgerine_phone",
         {{"key_hash", false, false}, {"name", false, false}, {"paired", false, false}, {"last_used", false, true}}},
    };
    return tables;
}
} // namespace SideTable

std::unique_ptr<LedgerStore> LedgerStore::open(const Location &location, Hearing hearing)
{
    if (location.kind == Location::Server)
        return std::make_unique<PgLedgerStore>(location, hearing);
    // A file ledger ignores the hearing argument; only the server engine receives it.
    return std::make_unique<SqliteLedgerStore>(location);
}

void LedgerStore::create(const Location &location)
{
    if (location.kind == Location::Server)
        PgLedgerStore::create(location);
    else
        SqliteLedgerStore::create(location);
}

Totals copyLedger(LedgerStore &from, LedgerStore &to, CopyInto into)
{
    // This check runs before the snapshot and outside the target's transaction. Its detail is the
    // target's shown location, so any password is left out.
    if (into == CopyInto::Empty && to.totals({}).count != 0)
        throw StoreError(QString(), StoreError::Refused, to.location().shown());
    Totals expected;
    Totals copied;
    from.readSnapshot([&](LedgerStore &moment) {
        expected = moment.totals({});
        to.write([&](WriteTx &tx) {
            if (into == CopyInto::Replace)
                tx.removeEverything();
            // Pages of up to 20000 records in 编号 order. put keeps each 编号, so later adds number
            // after the highest one copied.
            moment.scan({}, Order::ById, 20000, [&](const QList<Record> &page) {
                for (const Record &record : page) {
                    tx.put(record);
                    ++copied.count;
                    copied.sum += record.amount;
                }
                return true;
            });
            for (const SideTable::Table &table : SideTable::all())
                tx.replaceSideRows(QString::fromLatin1(table.name), moment.sideRows(QString::fromLatin1(table.name)));
            // Compared inside the transaction: a difference leaves the target as it was.
            const Totals landed = to.totals({});
            if (landed.count != expected.count || landed.sum != expected.sum || copied.count != expected.count
                || copied.sum != expected.sum)
                throw StoreError(QString(), StoreError::Conflict,
                                 QStringLiteral("%1/%2 %3/%4").arg(landed.count).arg(expected.count)
                                     .arg(landed.sum.decimal(), expected.sum.decimal()));
        });
    });
    return expected;
}

QList<qint64> WriteTx::addAll(const QList<Record> &records)
{
    QList<qint64> ids;
    ids.reserve(records.size());
    // The default makes one add per record, so the ids come back in the same order as the records.
    for (const Record &record : records)
        ids.append(add(record));
    return ids;
}

qint64 WriteTx::removeAll(const QList<Record> &asShown)
{
    qint64 removed = 0;
    for (const Record &record : asShown)
        removed += remove(record.id, &record) ? 1 : 0;
    return removed;
}
