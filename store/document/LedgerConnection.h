#pragma once

#include "ledger/Amount.h"

#include <QString>
#include <QVariantMap>

class LedgerDocument;

// The open ledger as the designed windows reach it directly (con1): their
// totals run as the file's statements on a file ledger and as the store's
// operations on a server ledger, exact either way.
class LedgerConnection
{
public:
    explicit LedgerConnection(LedgerDocument &ledger) : m_ledger(ledger) {}

    // A file ledger is open and readable (a server ledger counts as open:
    // its connection comes and goes by itself).
    bool isOpen() const;
    // A designed total statement with its values. Throws StoreError.
    Amount total(const QString &statement, const QVariantMap &parameters = {});

private:
    LedgerDocument &m_ledger;
};
