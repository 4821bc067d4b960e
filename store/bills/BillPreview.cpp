#include "store/bills/BillPreview.h"

namespace BillPreview {

std::optional<BillPlan> preview(const QStringList &paths, const WorkerLedger &ledger, const BillProgress &progress)
{
    return previewBills(paths, ledger.location().path, progress);
}

void recheck(LedgerDocument &ledger, BillPlan &plan)
{
    BillLedgerReader(WorkerLedger(ledger).location().path).complete(plan);
}

} // namespace BillPreview
