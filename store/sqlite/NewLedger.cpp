#include "store/sqlite/NewLedger.h"

#include "store/sqlite/EngineHooks.h"
#include "store/sqlite/LedgerMaker.h"

#include <QFile>

void makeNewLedger(const QString &fileName, bool demo)
{
    const QList<EngineHooks::NewLedgerStep> steps = EngineHooks::installed().newLedgerSteps;
    makeLedger(fileName, demo);
    try {
        // The features' own tables from the start, made by them.
        for (const EngineHooks::NewLedgerStep &step : steps)
            step(fileName);
    } catch (...) {
        QFile::remove(fileName);   // a ledger said not made is not left half made
        throw;
    }
}
