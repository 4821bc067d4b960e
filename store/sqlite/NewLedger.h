#pragma once

#include <QString>

// The ledger file the program looks for in its folder.
inline const QString LedgerFileName = QStringLiteral("qian.mdb");

// Makes a whole new ledger as ledgerine-init and the start window do: the
// records table with its indexes and every side table, the bill import's
// included; with demo, a few months of example records. Refuses an existing
// file; a failure leaves no file behind. Throws StoreError.
void makeNewLedger(const QString &fileName, bool demo);
