#pragma once

#include <QString>

// Makes a new, empty ledger file with the table and its indexes; with demo,
// also a few months of plausible household expenses ending today.
// Refuses to touch an existing file. Throws StoreError.
void makeLedger(const QString &fileName, bool demo);

// Adds the indexes the statements rely on to an existing ledger (ledgers
// made by other tools may lack them).
void addLedgerIndexes(const QString &fileName);
