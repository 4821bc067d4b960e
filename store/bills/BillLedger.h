#pragma once

#include "store/bills/BillStore.h"

class LedgerDocument;

// The bill import's writes and rules on the open ledger: a file's through its own connection
// (BillStore), a server's through the store interface on the ledger's connection, the windows
// painting while it answers. Throw StoreError.
namespace BillLedger {

BillImport importPlan(LedgerDocument &ledger, const BillPlan &preview);
ImportUndo::Preview previewUndo(LedgerDocument &ledger, const BillImport &import);
ImportUndo::Preview undoImport(LedgerDocument &ledger, const BillImport &import);

QList<BillRule> rules(LedgerDocument &ledger);
qint64 addRule(LedgerDocument &ledger, const BillRule &rule);
void updateRule(LedgerDocument &ledger, const BillRule &rule);
void deleteRule(LedgerDocument &ledger, qint64 id);

} // namespace BillLedger
