#pragma once

#include "store/budget/MonthTotals.h"
#include "store/document/WorkerLedger.h"
#include "store/report/ReportQuery.h"

#include <QDate>
#include <QVariant>

#include <optional>

class LedgerDocument;

// The report window's operations on the open ledger. Throw StoreError.
namespace ReportReads {

// A report's figures, on a read-only connection of its own (for a worker
// thread); whole months and all time come from the month totals when given.
ReportFigures make(const WorkerLedger &ledger, const ReportRequest &request,
                   const std::optional<MonthTotals::Months> &totals);

// The records the report's parts stand for, listed into the main grid:
// every record of [from, to]; those of one category (a null key: none);
// those of the categories ranked below the first `ranked` ones.
void listRange(LedgerDocument &ledger, const QDate &from, const QDate &to);
void listCategory(LedgerDocument &ledger, const QDate &from, const QDate &to, const QVariant &category);
void listOtherCategories(LedgerDocument &ledger, const QDate &from, const QDate &to, int ranked);

} // namespace ReportReads
