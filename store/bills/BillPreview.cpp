/*
 * Builds an import's preview from the ledger's location, and completes a plan against the ledger
 * again: a local ledger by its path, a server ledger on the store's connection, working on a copy.
 */
#include "store/bills/BillPreview.h"

#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"

namespace BillPreview {

std::optional<BillPlan> preview(const QStringList &paths, const WorkerLedger &ledger, const BillProgress &progress)
{
    return previewBills(paths, ledger.location(), progress);
}

void recheck(LedgerDocument &ledger, BillPlan &plan)
{
    if (!ledger.onServer()) {
        BillLedgerReader(WorkerLedger(ledger).location().path).complete(plan);
        return;
    }
    // On the ledger's own connection, the windows painting while the server answers.
    plan = ledger.store().call<BillPlan>([plan](LedgerStore &store) {
        // The lambda works on its own copy of the plan; the caller's plan is replaced only by the
        // checked result that the call returns.
        BillPlan checked = plan;
        BillLedgerReader(store).complete(checked);
        return checked;
    });
}

} // namespace BillPreview
