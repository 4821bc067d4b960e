#pragma once

#include "store/csv/ImportUndo.h"

#include <QString>
#include <QtGlobal>
#include <functional>

class LedgerDocument;
class QWidget;

// Each import of this run, from a CSV file or from bills, takes the next number,
// so the one 撤销上次导入 item takes back whichever came last.
quint64 nextImportSerial();

// 撤销上次导入 for either import: looks at what is left of it, asks, takes back
// the records still as added, lists the ledger and says what stayed. `what`
// names the records ("" or "账单"). The import is forgotten once nothing of it
// can be taken back: after the undo, when none is left, or when the look refuses
// (a ledger restored or replaced since), whose message is thrown on.
struct ImportTakeBack {
    std::function<ImportUndo::Preview()> look;
    std::function<ImportUndo::Preview()> undo;
    std::function<void()> forget;
};
// True when records were taken back.
bool takeBackImport(LedgerDocument &ledger, const ImportTakeBack &takeBack, const QString &what, QWidget *owner);
