#pragma once

class LedgerDocument;
class QTableWidget;
struct ReportFigures;

// The 预算 column of the report's category table: for a report of one
// calendar month, each category's budget for it (carry-over included), red
// where the spending passed it; hidden for any other period.
void showBudgetColumn(QTableWidget *table, const ReportFigures &figures, LedgerDocument &ledger);
