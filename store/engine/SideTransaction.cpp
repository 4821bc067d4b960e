/*
 * Gives features direct use of the ledger connection's SQLite handle: a transaction wrapper that
 * makes their tables and rolls back on any failure, a handle getter, and a table-count check.
 */
#include "store/engine/SideTransaction.h"

#include "store/backup/BackupKeeper.h"
#include "store/engine/Sqlite.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreError.h"

#include <sqlite3.h>

void runSideTransaction(StoreConnection &connection, const std::function<void(sqlite3 *db)> &work,
                        std::initializer_list<const char *> createTables)
{
    connection.ensureWritable();
    BackupKeeper::beforeChange(connection);
    sqlite3 *db = connection.nativeHandle();
    // IMMEDIATE takes the write lock up front, before any table is created or any work runs.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        Sqlite::fail(db, connection.fileName());
    try {
        for (const char *create : createTables) {
            if (sqlite3_exec(db, create, nullptr, nullptr, nullptr) != SQLITE_OK)
                Sqlite::fail(db, connection.fileName());
        }
        work(db);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            Sqlite::fail(db, connection.fileName());
    } catch (...) {
        // The rollback's own result is ignored, and the failure that got here is what is rethrown.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

sqlite3 *openHandle(StoreConnection &connection)
{
    connection.ensureOpen();
    sqlite3 *native = connection.nativeHandle();
    if (!native)
        throw StoreError(QStringLiteral("账本文件 %1 没有打开。请重新打开程序后再试。").arg(connection.fileName()));
    return native;
}

bool sideTablesPresent(StoreConnection &connection, const QString &countStatement, int expected)
{
    // True only when the count equals expected exactly: for example, 1 table found out of 2 gives
    // false.
    return connection.firstValue(countStatement).toInt() == expected;
}
