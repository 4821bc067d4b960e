#pragma once

#include <QDate>
#include <QtGlobal>

class LedgerDocument;

// The lists the windows built after the designed ones show in the main grid,
// by what they hold; the statements stay in the catalogues.
namespace RecordLists {

// Every record of one day.
void day(LedgerDocument &ledger, const QDate &day);
// The records an import added, 编号 first to last.
void imported(LedgerDocument &ledger, qint64 first, qint64 last);

} // namespace RecordLists
