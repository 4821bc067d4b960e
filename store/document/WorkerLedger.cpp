/*
 * Captures a ledger's location for workers, turning a file ledger's relative name into an absolute
 * path against the current folder at the moment it is made.
 */
#include "store/document/WorkerLedger.h"

#include "store/document/LedgerDocument.h"

#include <QDir>

WorkerLedger::WorkerLedger(const LedgerDocument &ledger)
    : m_location(ledger.onServer() ? ledger.location()
                                   : Location::file(QDir::current().absoluteFilePath(ledger.fileName())))
{
}

QString WorkerLedger::shownName() const
{
    return QDir::toNativeSeparators(m_location.shown());
}
