#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

class StoreConnection;
struct sqlite3;

// One transaction on the ledger's own connection for a feature's side tables
// (and the records it adds with them): the whole-file look and the day's
// backup first, as for every change, then BEGIN IMMEDIATE, the feature's
// CREATE TABLE IF NOT EXISTS statements, its work, COMMIT; a failure rolls
// everything back and throws StoreError.
void runSideTransaction(StoreConnection &connection, const std::function<void(sqlite3 *db)> &work,
                        std::initializer_list<const char *> createTables);

// The engine's own handle of the ledger's connection, opened first, so a feature's direct
// reads see and its writes join what con1 does. Throws StoreError when there is none.
sqlite3 *openHandle(StoreConnection &connection);

// Whether all the named side tables are in the file (a ledger made before them has none).
bool sideTablesPresent(StoreConnection &connection, const QString &countStatement, int expected);
