#pragma once

#include "store/csv/CsvStore.h"
#include "store/document/WorkerLedger.h"

class LedgerDocument;

// The CSV import window's operations on the open ledger. Throw StoreError.
namespace CsvImport {

// Marks the plan's rows the ledger holds already, on a read-only connection of
// its own (the preview's reader, in a worker thread).
void markDuplicates(ImportPlan &plan, const WorkerLedger &ledger);
// Adds the plan's rows in one transaction (CsvStore::addRows).
std::optional<CsvStore::Added> addRows(LedgerDocument &ledger, const ImportPlan &plan, bool skipDuplicates,
                                       const CsvStore::Progress &progress);
// What taking back an import would do now, and doing it (ImportUndo).
ImportUndo::Preview preview(LedgerDocument &ledger, const ImportRecord &record);
ImportUndo::Preview undo(LedgerDocument &ledger, const ImportRecord &record);

} // namespace CsvImport
