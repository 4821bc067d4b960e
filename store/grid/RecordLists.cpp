/*
 * Lists records in the main grid through the ledger, passing each statement's parameters with the
 * Filter that picks the same records, so a server ledger can list by filter.
 */
#include "store/grid/RecordLists.h"

#include "ledger/ExpenseRecord.h"
#include "store/csv/CsvStatements.h"
#include "store/document/LedgerDocument.h"

namespace RecordLists {

void day(LedgerDocument &ledger, const QDate &day)
{
    ledger.list(Statements::ListByDate, {{QStringLiteral("date"), ledgerDateText(day)}}, Filter::day(day));
}

void imported(LedgerDocument &ledger, qint64 first, qint64 last)
{
    Filter span;
    // afterId excludes its bound: an import of 120..135 gives afterId 119 and throughId 135.
    span.afterId = first - 1;
    span.throughId = last;
    ledger.list(Statements::ListImported, {{QStringLiteral("first"), first}, {QStringLiteral("last"), last}}, span);
}

} // namespace RecordLists
