#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace Sqlite {
class Db;
}

// What the features add to the engine's own work. The engine includes no
// feature: installStoreFeatures() (store/document) gives these once at the
// start of every program, rather than a static initialiser, which the linker
// may drop from a static library.
namespace EngineHooks {

// Looks over a ledger's side tables as it opens for writing, inside the
// opening's read: empty when they are usable, else why the ledger is not
// opened and what to do. Throws StoreError when the file cannot be read.
using OpeningCheck = std::function<QString(Sqlite::Db *db, const QString &fileName)>;
// A step a whole new ledger (makeNewLedger) takes once its file is made; throws StoreError.
using NewLedgerStep = std::function<void(const QString &fileName)>;

struct Hooks {
    OpeningCheck openingCheck;
    // The side tables a new ledger gets beside its records, in the same transaction.
    QStringList sideTables;
    QList<NewLedgerStep> newLedgerSteps;
};

void install(Hooks hooks);
// The installed hooks. Stops the program when there are none: a program that
// skipped the installation would open ledgers without their checks.
const Hooks &installed();

} // namespace EngineHooks
