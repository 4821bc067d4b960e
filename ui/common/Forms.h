#pragma once

#include "ui/designed/Unit1.h"
#include "ui/designed/Unit2.h"
#include "ui/designed/Unit3.h"
#include "ui/designed/Unit5.h"
#include "ui/designed/Unit6.h"
#include "ui/designed/Unit7.h"
#include "ui/designed/Unit8.h"
#include "ui/designed/Unit9.h"
#include "ui/find/FindWindow.h"
#include "ui/csv/ImportWindow.h"
#include "ui/quickentry/QuickEntryWindow.h"
#include "ui/report/ReportWindow.h"
#include "ui/backup/BackupWindow.h"
#include "ui/budget/BudgetWindow.h"
#include "ui/recurring/RecurringWindow.h"
#include "ui/bills/BillImportWindow.h"
#include "ui/common/Windows.h"

#include <QPoint>

// Creates the main window and the designed dialogs, hidden, and hands the main
// window the registry that makes the newer windows when first opened; this is
// the one place the global window pointers are assigned.
void CreateForms(const Location &ledger = Location::file(QStringLiteral("qian.mdb")));
// The budget and recurring expense menu items, the month totals' build and
// the start-up recording of recurring expenses (part of CreateForms), with no window made.
void startBudgetAndRecurring();
// The open ledger, from CreateForms() to FreeForms().
LedgerDocument &ledgerDocument();
// Frees them in reverse order and resets the pointers.
void FreeForms();
// Closes every dialog (the main window is closing).
void closeDialogs();

// The question before a record is rewritten or deleted: "你确定要<verb>编号为:  <id>   的消费记录么?".
bool confirmRecordChange(const QString &verb, const QString &typed);

// Windows stand where they were designed, at the size the .ui gives them.
void placeAsDesigned(QWidget *window, const QPoint &topLeft);
// Moves a window to its designed place when it fits there on the available
// screen (a large scale factor makes a small screen); otherwise just far
// enough to be wholly on it, or to its top left when it is larger.
void moveOnScreen(QWidget *window, const QPoint &designed);
// Where a window of the size goes: the designed place moved just enough to fit.
QPoint placeOnScreen(const QPoint &designed, const QSize &size, const QRect &available);
