/*
 * Sends each find operation either to the store interface, for a ledger on a server, or to the
 * ledger's SQLite file through the catalogue statements, so the window gets the same results
 * either way. The worker overload of summarize opens its own store or file connection rather than
 * using the document's.
 */
#include "store/find/FindSearch.h"

#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/Statements.h"
#include "store/grid/RowReader.h"

namespace FindSearch {

QStringList categories(LedgerDocument &ledger)
{
    if (ledger.onServer())
        return ledger.store().call<QStringList>([](LedgerStore &store) { return store.categories(); });
    QStringList found;
    // LedgerCategories yields one column per row, read here as text in the order the statement
    // returns them.
    for (const QVariantList &row : readRows(ledger.connection(), Statements::LedgerCategories))
        found.append(row.value(0).toString());
    return found;
}

FindSummary summarize(LedgerDocument &ledger, const FindCriteria &criteria)
{
    if (ledger.onServer()) {
        const Filter same = criteria.filter();
        return findSummary(ledger.store().call<Totals>([same](LedgerStore &store) { return store.totals(same); }));
    }
    return findSummary(ledger.connection(), criteria);
}

FindSummary summarize(const WorkerLedger &ledger, const FindCriteria &criteria)
{
    if (ledger.location().kind == Location::Server)
        return findSummary(LedgerStore::open(ledger.location(), LedgerStore::Hearing::None)->totals(criteria.filter()));
    // A file ledger is read by path on a fresh read-only connection, as findSummary(fileName, ...)
    // does.
    return findSummary(ledger.location().path, criteria);
}

void list(LedgerDocument &ledger, const FindCriteria &criteria)
{
    // A file ledger lists by the statement, a server ledger by the filter: the same records.
    ledger.list(criteria.listStatement(), criteria.parameters(), criteria.filter());
}

} // namespace FindSearch
