#include "store/csv/CsvImport.h"

#include "store/document/LedgerDocument.h"
#include "store/sqlite/Sqlite.h"

namespace CsvImport {

void markDuplicates(ImportPlan &plan, const WorkerLedger &ledger)
{
    const QString file = ledger.location().path;
    const Sqlite::File opened(file, Sqlite::File::ReadOnly);
    CsvStore::markDuplicates(plan, opened.handle(), file);
}

std::optional<CsvStore::Added> addRows(LedgerDocument &ledger, const ImportPlan &plan, bool skipDuplicates,
                                       const CsvStore::Progress &progress)
{
    return CsvStore(ledger.connection()).addRows(plan, skipDuplicates, progress);
}

ImportUndo::Preview preview(LedgerDocument &ledger, const ImportRecord &record)
{
    return ImportUndo::preview(ledger.connection(), record);
}

ImportUndo::Preview undo(LedgerDocument &ledger, const ImportRecord &record)
{
    return ImportUndo::undo(ledger.connection(), record);
}

} // namespace CsvImport
