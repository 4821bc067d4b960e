#pragma once

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit5.h"
#include "forms/Unit6.h"
#include "forms/Unit7.h"
#include "forms/Unit8.h"
#include "forms/Unit9.h"
#include "forms/FindWindow.h"
#include "forms/ImportWindow.h"
#include "forms/QuickEntryWindow.h"
#include "forms/ReportWindow.h"
#include "forms/BackupWindow.h"

#include <QPoint>

// Creates every window once, main window first, the others hidden; this is
// the one place the global window pointers are assigned.
void CreateForms();
// Frees them in reverse order and resets the pointers.
void FreeForms();
// Closes every dialog (the main window is closing).
void closeDialogs();

// The question before a record is rewritten or deleted: "你确定要<verb>编号为:  <id>   的消费记录么?".
bool confirmRecordChange(const QString &verb, const QString &typed);

// Windows stand where they were designed, at the size the .ui gives them.
void placeAsDesigned(QWidget *window, const QPoint &topLeft);
