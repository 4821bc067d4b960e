/*
 * Carries out the import window's work on the open ledger. A file ledger goes through CsvStore or
 * ImportUndo on its connection. A server ledger goes through the document's store thread, waited
 * for from a worker so the windows keep painting. Each server import is stamped with the
 * document's generation, and preview and undo refuse a record from another generation before
 * anything reaches the server.
 */
#include "store/csv/CsvImport.h"

#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Workers.h"

namespace CsvImport {

namespace {

// An import's record belongs to the opening of the ledger it went into.
void refuseAnotherLedger(LedgerDocument &ledger, const ImportRecord &record)
{
    // Any difference throws before anything is read or deleted, since the stored ids may now
    // belong to other records.
    if (ledger.generation() != record.generation)
        throw StoreError(QStringLiteral("账本在上次导入之后被恢复或换成了另一个账本，它的编号可能已经属于别的记录，"
                                        "所以没有撤销导入，也没有删除任何记录。如需去掉导入的记录，请在列表中逐条查看后删除。"));
}

// Runs work on the ledger's store thread while this thread waits, the windows painting,
// `progress` told what the work counted.
template <class T>
T onStore(LedgerDocument &ledger, const std::function<T(LedgerStore &, WorkerCounters &)> &work,
          const CsvStore::Progress &progress = {})
{
    // An optional, because T need not be default-constructible; the worker fills it before
    // runOnWorker returns.
    std::optional<T> result;
    StoreThread &thread = ledger.store();
    runOnWorker(
        [&](WorkerCounters &counters) {
            // The worker blocks on result() until the store thread has run the work, so counters
            // can show its progress meanwhile.
            result = thread.start<T>([&work, &counters](LedgerStore &s) { return work(s, counters); }).result();
        },
        progress);
    return *result;
}

} // namespace

void markDuplicates(ImportPlan &plan, const WorkerLedger &ledger)
{
    if (ledger.location().kind == Location::Server) {
        // A server ledger's check opens a store of its own that hears no notices, instead of using
        // the document's store thread.
        const std::unique_ptr<LedgerStore> store = LedgerStore::open(ledger.location(), LedgerStore::Hearing::None);
        CsvStore::markDuplicates(plan, *store);
        return;
    }
    const QString file = ledger.location().path;
    // A file ledger is read through a read-only handle opened just for this check.
    const Sqlite::File opened(file, Sqlite::File::ReadOnly);
    CsvStore::markDuplicates(plan, opened.handle(), file);
}

std::optional<CsvStore::Added> addRows(LedgerDocument &ledger, const ImportPlan &plan, bool skipDuplicates,
                                       const CsvStore::Progress &progress)
{
    if (!ledger.onServer())
        return CsvStore(ledger.connection()).addRows(plan, skipDuplicates, progress);
    // One write on the ledger's own connection, so its change is heard as this program's.
    std::optional<CsvStore::Added> added = onStore<std::optional<CsvStore::Added>>(
        ledger,
        [&plan, skipDuplicates](LedgerStore &s, WorkerCounters &counters) {
            return CsvStore::addRows(s, plan, skipDuplicates, counters);
        },
        progress);
    // The generation is set here on the calling side, so a later preview or undo can refuse a
    // different opening.
    if (added)
        added->record.generation = ledger.generation();
    return added;
}

ImportUndo::Preview preview(LedgerDocument &ledger, const ImportRecord &record)
{
    if (!ledger.onServer())
        return ImportUndo::preview(ledger.connection(), record);
    // Only the server path tests the generation here; a file ledger goes straight to ImportUndo.
    refuseAnotherLedger(ledger, record);
    return onStore<ImportUndo::Preview>(
        ledger, [&record](LedgerStore &s, WorkerCounters &) { return ImportUndo::preview(s, record); });
}

ImportUndo::Preview undo(LedgerDocument &ledger, const ImportRecord &record)
{
    if (!ledger.onServer())
        return ImportUndo::undo(ledger.connection(), record);
    refuseAnotherLedger(ledger, record);
    return onStore<ImportUndo::Preview>(
        ledger, [&record](LedgerStore &s, WorkerCounters &) { return ImportUndo::undo(s, record); });
}

} // namespace CsvImport
