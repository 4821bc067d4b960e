/*
 * Serves the quick entry window from either kind of ledger: a day's records and total, taking back
 * a save, and the item, category and note suggestions. A file ledger is read through the
 * document's SQLite connection or SuggestionReader; a server ledger goes through LedgerStore.
 * readDay and undo use the document's store thread, startDay always does, and the suggestion reads
 * open a store of their own so a worker thread can run them.
 */
#include "store/quickentry/QuickEntryStore.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/grid/RowReader.h"
#include "store/quickentry/QuickEntryStatements.h"

#include <algorithm>

namespace QuickEntryStore {

namespace {

double shownAmount(const Amount &amount)
{
    // Units over Amount::Scale as a double: here the exact Amount becomes floating point.
    return double(amount.units()) / Amount::Scale;
}

// A day holds a few records: read in one page, shown newest first as the file's list shows them.
Day dayOf(LedgerStore &store, const QDate &day)
{
    Day read;
    read.day = day;
    // One snapshot, so the total matches the listed rows while others write.
    store.readSnapshot([&](LedgerStore &moment) {
        moment.scan(Filter::day(day), Order::ById, 1000, [&](const QList<Record> &page) {
            for (const Record &record : page) {
                // Pages ascend by 编号 and each record is prepended: ids 4, 7, 9 end up 9, 7, 4,
                // newest first; returning true keeps paging past 1000.
                read.records.prepend({record.id, record.item, record.quantity, shownAmount(record.amount),
                                      record.category, record.note});
            }
            return true;
        });
        read.total = moment.totals(Filter::day(day)).sum;
    });
    return read;
}

ItemSuggestion suggestionOf(const LedgerStore::TextUse &use)
{
    const Record &latest = use.latest;
    return {use.text, use.uses, latest.id, latest.day, latest.quantity, shownAmount(latest.amount), latest.category};
}

// The `limit` most used, ties by text, as the file's read orders them.
QStringList mostUsed(QList<LedgerStore::TextUse> uses, qsizetype limit)
{
    // Stable, so equal counts keep the order textUses returned.
    std::stable_sort(uses.begin(), uses.end(),
                     [](const LedgerStore::TextUse &a, const LedgerStore::TextUse &b) { return a.uses > b.uses; });
    QStringList texts;
    for (qsizetype at = 0; at < uses.size() && texts.size() < limit; ++at)
        texts.append(uses.at(at).text);
    return texts;
}

std::unique_ptr<LedgerStore> workerStore(const WorkerLedger &ledger)
{
    // A fresh store that hears no changes, owned by the caller and closed on return, so a worker
    // thread never touches the document's store.
    return LedgerStore::open(ledger.location(), LedgerStore::Hearing::None);
}

} // namespace

Day readDay(LedgerDocument &ledger, const QDate &day)
{
    if (ledger.onServer())
        return ledger.store().call<Day>([day](LedgerStore &s) { return dayOf(s, day); });
    const QVariantMap parameters{{QStringLiteral("date"), ledgerDateText(day)}};
    Day read;
    read.day = day;
    // Rows and sum are two separate statements on the document's connection.
    read.records = readRows(ledger.connection(), Statements::QuickEntryDay, parameters);
    read.total = Amount::fromUnits(amountUnits(ledger.connection().total(Statements::DaySumDirect, parameters)));
    return read;
}

QFuture<Day> startDay(LedgerDocument &ledger, const QDate &day)
{
    return ledger.store().start<Day>([day](LedgerStore &s) { return dayOf(s, day); });
}

int undo(LedgerDocument &ledger, qint64 id, const QVariantMap &values)
{
    if (ledger.onServer()) {
        // The record as saved goes with the id so the store can refuse the removal once the row
        // has changed; the result is 1 when removed, else 0.
        Record asSaved = LedgerDocument::recordOf(values);
        asSaved.id = id;
        return ledger.store().call<int>([asSaved](LedgerStore &s) {
            bool removed = false;
            s.write([&](WriteTx &tx) { removed = tx.remove(asSaved.id, &asSaved); });
            return removed ? 1 : 0;
        });
    }
    QVariantMap parameters = values;
    parameters.insert(Param::Id, id);
    return ledger.write(Statements::QuickEntryUndo, parameters);
}

SuggestionRead readAll(const WorkerLedger &ledger, const std::atomic<bool> *stop)
{
    if (ledger.location().kind == Location::File)
        return SuggestionReader::readAll(ledger.location().path, stop);
    // Three reads, each grouped by the server: no slices, as no read there holds a writer back.
    const std::unique_ptr<LedgerStore> store = workerStore(ledger);
    using Column = LedgerStore::TextColumn;
    QList<ItemSuggestion> items;
    for (const LedgerStore::TextUse &use : store->textUses(Column::Item))
        items.append(suggestionOf(use));
    SuggestionRead read;
    read.whole = true;
    // A window going away stops the read between two of them (what was read is then of no use).
    if (stop && *stop)
        return read;
    read.index = ItemSuggestionIndex(items);
    read.categories = mostUsed(store->textUses(Column::Category), 200);
    if (stop && *stop)
        return read;
    read.notes = mostUsed(store->textUses(Column::Note), 200);
    return read;
}

SuggestionRead readTouched(const WorkerLedger &ledger, const QSet<QDate> &days, const QStringList &items)
{
    if (ledger.location().kind == Location::File)
        return SuggestionReader::readTouched(ledger.location().path, days, items);
    const std::unique_ptr<LedgerStore> store = workerStore(ledger);
    QSet<QString> asked(items.cbegin(), items.cend());
    QSet<QString> categories, notes;
    for (const QDate &day : days) {
        // Each day is scanned on its own, outside any snapshot.
        store->scan(Filter::day(day), Order::ById, 1000, [&](const QList<Record> &page) {
            for (const Record &record : page) {
                asked.insert(record.item);
                categories.insert(record.category);
                notes.insert(record.note);
            }
            return true;
        });
    }
    asked.remove(QString());
    SuggestionRead read;
    QSet<QString> found;
    // One read for every asked item; an item it does not return has no record left and is marked
    // gone below.
    for (const LedgerStore::TextUse &use : store->textUses(LedgerStore::TextColumn::Item, QStringList(asked.cbegin(), asked.cend()))) {
        read.items.append(suggestionOf(use));
        found.insert(use.text);
    }
    for (const QString &item : std::as_const(asked)) {
        if (!found.contains(item))
            read.items.append(ItemSuggestion::gone(item));
    }
    categories.remove(QString());
    notes.remove(QString());
    read.categories = QStringList(categories.cbegin(), categories.cend());
    read.notes = QStringList(notes.cbegin(), notes.cend());
    return read;
}

} // namespace QuickEntryStore
