/*
 * Reports and undoes an import by sorting each record it added into one of three counts: still as
 * imported, changed since, or gone from the ledger. A file ledger goes through StoreConnection.
 * There refuseAnotherLedger must pass first, and the work runs on a worker with prepared
 * statements. A server ledger goes through LedgerStore, where one scan over the span of 编号 is
 * compared in memory. Undo removes only the records still as imported, then recounts the rest.
 */
#include "store/csv/ImportUndo.h"

#include "ledger/ExpenseRecord.h"
#include "store/sqlite/SideTransaction.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Statements.h"
#include "store/csv/CsvStatements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/LedgerStore.h"
#include "store/api/StoreError.h"

#include <QDate>
#include <QHash>

namespace ImportUndo {

namespace {

// The ledger at the path must be the very opening the records went into;
// asking it to open first lets a file swapped in since count as another one.
void refuseAnotherLedger(StoreConnection &connection, const ImportRecord &record)
{
    connection.ensureOpen();
    if (connection.generation() != record.generation)
        throw StoreError(QStringLiteral("账本在上次导入之后被恢复或换成了另一个文件，它的编号可能已经属于别的记录，"
                                        "所以没有撤销导入，也没有删除任何记录。如需去掉导入的记录，请在列表中逐条查看后删除。"));
}

// Both the still-same check and the delete are bound with every field the import wrote, so a
// record matches only when none of them has changed since.
void bindRecord(Sqlite::Statement &statement, const AddedRecord &added)
{
    statement.bind({{Param::Id, added.id},
                    {Param::Item, added.item},
                    {Param::Quantity, added.quantity},
                    {QStringLiteral("units"), added.units},
                    {Param::Day, added.day},
                    {Param::Category, added.category},
                    {Param::Note, added.note}});
}

Preview count(Sqlite::Db *db, const QString &fileName, const ImportRecord &record)
{
    Preview counted;
    Sqlite::Statement same(db, Statements::ImportedStillSame, fileName);
    Sqlite::Statement held(db, Statements::RecordHeld, fileName);
    for (const AddedRecord &added : record.records) {
        same.reset();
        bindRecord(same, added);
        // A record that still matches counts only as imported. Otherwise RecordHeld looks it up by
        // 编号 alone to tell a changed record from a gone one.
        if (same.next()) {
            ++counted.asImported;
            continue;
        }
        held.reset();
        held.bind({{Param::Id, added.id}});
        if (held.next())
            ++counted.changed;
        else
            ++counted.gone;
    }
    return counted;
}

Record asAdded(const AddedRecord &added)
{
    Record record;
    record.id = added.id;
    record.item = added.item;
    record.quantity = added.quantity;
    record.amount = Amount::fromUnits(added.units);
    record.day = QDate::fromString(added.day, Qt::ISODate);
    record.category = added.category;
    record.note = added.note;
    return record;
}

// Each added record as the ledger holds it now: one scan over the 编号 the import spans, a page at a time.
Preview count(LedgerStore &store, const ImportRecord &record)
{
    QHash<qint64, Record> held;
    qint64 first = 0, last = 0;
    for (const AddedRecord &added : record.records) {
        // first starts at 0 to mean not set yet. With no records the span becomes afterId -1
        // through 0.
        first = first == 0 ? added.id : qMin(first, added.id);
        last = qMax(last, added.id);
    }
    Filter span;
    span.afterId = first - 1;
    span.throughId = last;
    // The scan reads 2000 records per page, and the callback always returns true, so every page of
    // the span is read.
    store.scan(span, Order::ById, 2000, [&](const QList<Record> &page) {
        for (const Record &r : page)
            held.insert(r.id, r);
        return true;
    });
    Preview counted;
    for (const AddedRecord &added : record.records) {
        const auto now = held.constFind(added.id);
        if (now == held.cend())
            ++counted.gone;
        else if (*now == asAdded(added))
            ++counted.asImported;
        else
            ++counted.changed;
    }
    return counted;
}

} // namespace

Preview preview(LedgerStore &store, const ImportRecord &record)
{
    return count(store, record);
}

Preview undo(LedgerStore &store, const ImportRecord &record)
{
    Preview result;
    store.write([&](WriteTx &tx) {
        // The counts restart inside the callback, so they come from the run of it that last
        // finished.
        result = Preview();
        QList<Record> shown;
        for (const AddedRecord &added : record.records)
            shown.append(asAdded(added));
        result.asImported = tx.removeAll(shown);
        // After the removal, count sees the removed records as gone, so they are subtracted.
        // Example: 10 added, 7 removed, 2 changed and 1 already gone gives count a gone of 8; 8 −
        // 7 = 1.
        const Preview left = count(store, record);
        result.changed = left.changed;
        result.gone = left.gone - result.asImported;
    });
    return result;
}

// Both read every record the import added: on a worker, so a large import's never hold the window.
Preview preview(StoreConnection &connection, const ImportRecord &record)
{
    refuseAnotherLedger(connection, record);
    const QString fileName = connection.fileName();
    Preview result;
    runLongRead(connection, [&](Sqlite::Db *db) { result = count(db, fileName, record); });
    return result;
}

Preview undo(StoreConnection &connection, const ImportRecord &record, const Alongside &alongside)
{
    refuseAnotherLedger(connection, record);
    const QString fileName = connection.fileName();
    Preview result;
    // Collects the days of the removed records. The document hears of them only after the
    // transaction, and only if anything was removed.
    LedgerChange note{LedgerChange::Removed, {}, false, 0};
    runLongTransaction(connection, [&](Sqlite::Db *db, WorkerCounters &) {
        Sqlite::Statement remove(db, Statements::DeleteImportedRecord, fileName);
        for (const AddedRecord &added : record.records) {
            remove.reset();
            bindRecord(remove, added);
            // The delete affects a row only when every bound field still matches. An edited record
            // is left in place and is counted later as changed.
            if (remove.run() > 0) {
                ++result.asImported;
                note.days.insert(QDate::fromString(added.day, Qt::ISODate));
            }
        }
        const Preview left = count(db, fileName, record);
        result.changed = left.changed;
        result.gone = left.gone - result.asImported;
        // The caller's extra work runs on the same db inside the same transaction, and it sees the
        // final counts.
        if (alongside)
            alongside(db, result);
        return true;
    });
    if (result.asImported > 0)
        connection.noteChange(note);
    return result;
}

} // namespace ImportUndo
