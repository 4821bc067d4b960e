#include "store/sqlite/NewLedger.h"

#include "store/bills/BillStore.h"
#include "store/sqlite/LedgerMaker.h"

#include <QFile>

void makeNewLedger(const QString &fileName, bool demo)
{
    makeLedger(fileName, demo);
    try {
        // The bill import's side tables from the start (an import also makes them in an older ledger).
        addBillTables(fileName);
    } catch (...) {
        QFile::remove(fileName);   // a ledger said not made is not left half made
        throw;
    }
}
