#pragma once

#include "store/api/LedgerStore.h"

class LedgerDocument;

// Where a connection of a worker's own finds the open ledger. Taken from the
// document on the GUI thread (the current folder may change later) and handed,
// unopened, to the store's operations that run off it; a window only carries it.
class WorkerLedger
{
public:
    WorkerLedger() = default;
    explicit WorkerLedger(const LedgerDocument &ledger);

    // How the messages name the ledger to the user.
    QString shownName() const;

    // For the store's operations only: what their own connection opens.
    const Location &location() const { return m_location; }

private:
    Location m_location;
};
