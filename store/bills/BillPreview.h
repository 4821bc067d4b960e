#pragma once

#include "store/bills/BillStore.h"
#include "store/document/WorkerLedger.h"

class LedgerDocument;

// The bill import window's reads of the open ledger: a file's each on a read-only
// connection of its own; a server's through the store interface. Throw StoreError.
namespace BillPreview {

// The whole preview of the files (previewBills), for a worker thread; nullopt when stopped.
std::optional<BillPlan> preview(const QStringList &paths, const WorkerLedger &ledger, const BillProgress &progress = {});
// Checks a plan again against the ledger as it is now (it changed since the preview); a
// server's on the ledger's own connection, the windows painting meanwhile.
void recheck(LedgerDocument &ledger, BillPlan &plan);

} // namespace BillPreview
