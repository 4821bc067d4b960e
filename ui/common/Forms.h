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
#include "ui/bills/BillImportWindow.h"

#include <QPoint>

// Creates every window once, main window first, the others hidden; this is
// the one place the global window pointers are assigned.
void CreateForms();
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
