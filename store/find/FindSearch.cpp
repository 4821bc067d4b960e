#include "store/find/FindSearch.h"

#include "store/document/LedgerDocument.h"
#include "store/engine/Statements.h"
#include "store/grid/RowReader.h"

namespace FindSearch {

QStringList categories(LedgerDocument &ledger)
{
    QStringList found;
    for (const QVariantList &row : readRows(ledger.connection(), Statements::LedgerCategories))
        found.append(row.value(0).toString());
    return found;
}

FindSummary summarize(LedgerDocument &ledger, const FindCriteria &criteria)
{
    return findSummary(ledger.connection(), criteria);
}

FindSummary summarize(const WorkerLedger &ledger, const FindCriteria &criteria)
{
    return findSummary(ledger.location().path, criteria);
}

void list(LedgerDocument &ledger, const FindCriteria &criteria)
{
    ledger.list(criteria.listStatement(), criteria.parameters());
}

} // namespace FindSearch
