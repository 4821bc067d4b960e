#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

class StoreConnection;
struct WorkerCounters;
namespace Sqlite {
class Db;
}

// One transaction on the ledger's own connection for a feature's side tables
// (and the records it adds with them): the whole-file look and the day's
// backup first, as for every change, then BEGIN IMMEDIATE, the feature's
// CREATE TABLE IF NOT EXISTS statements, its work, COMMIT; a failure rolls
// everything back and throws StoreError.
void runSideTransaction(StoreConnection &connection, const std::function<void(Sqlite::Db *db)> &work,
                        std::initializer_list<const char *> createTables);

// A transaction too long for the window's thread (an import, its undo): the
// whole-file look and the day's backup here, as for every change; then `work`
// on a worker (runOnWorker, with `progress`) between BEGIN IMMEDIATE and COMMIT
// on a read-write connection of its own to the ledger, with the settings of the
// program's own. `work` returns false to roll back (stopped); a failure rolls
// back and throws StoreError. Returns whether it committed; the caller says the
// change (noteChange) afterwards.
bool runLongTransaction(StoreConnection &connection, const std::function<bool(Sqlite::Db *db, WorkerCounters &counters)> &work,
                        const std::function<bool(qint64 done)> &progress = {});

// A read too long for the window's thread, on a worker (runOnWorker) with a
// read-only connection of its own to the ledger. Throws StoreError.
void runLongRead(StoreConnection &connection, const std::function<void(Sqlite::Db *db)> &work);

// The engine's own handle of the ledger's connection, opened first, so a feature's direct
// reads see and its writes join what con1 does. Throws StoreError when there is none.
Sqlite::Db *openHandle(StoreConnection &connection);

// Whether all the named side tables are in the file (a ledger made before them has none).
bool sideTablesPresent(StoreConnection &connection, const QString &countStatement, int expected);
