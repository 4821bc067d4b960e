#pragma once

#include "store/document/WorkerLedger.h"
#include "store/find/FindCriteria.h"

#include <QStringList>

class LedgerDocument;

// The find window's operations on the open ledger. Throw StoreError.
namespace FindSearch {

// Each category the ledger holds, in order.
QStringList categories(LedgerDocument &ledger);
// How many records match, what they add up to and where they lie.
FindSummary summarize(LedgerDocument &ledger, const FindCriteria &criteria);
// The same on a connection of its own, for a worker thread.
FindSummary summarize(const WorkerLedger &ledger, const FindCriteria &criteria);
// Lists the matching records into the main grid.
void list(LedgerDocument &ledger, const FindCriteria &criteria);

} // namespace FindSearch
