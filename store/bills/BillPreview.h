#pragma once

#include "store/bills/BillStore.h"
#include "store/document/WorkerLedger.h"

class LedgerDocument;

// The bill import window's reads of the open ledger, each on a read-only
// connection of its own. Throw StoreError.
namespace BillPreview {

// The whole preview of the files (previewBills), for a worker thread; nullopt when stopped.
std::optional<BillPlan> preview(const QStringList &paths, const WorkerLedger &ledger, const BillProgress &progress = {});
// Checks a plan again against the ledger as it is now (it changed since the preview).
void recheck(LedgerDocument &ledger, BillPlan &plan);

} // namespace BillPreview
