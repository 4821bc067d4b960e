#pragma once

#include "store/api/LedgerStore.h"

#include <QStringList>
#include <optional>

// The family ledger the program was asked to open: `--ledger URL` on the
// command line, else the environment's LEDGERINE_LEDGER; none means the file
// ledger qian.mdb of the ledger folder, as always. A value that is no server
// address is said in `refusal` (Chinese) and gives none.
std::optional<Location> chosenServerLedger(const QStringList &arguments, QString *refusal);

// What a main window's title adds for a server ledger: whose ledger it is, and where.
QString serverLedgerTitle(const Location &ledger);
