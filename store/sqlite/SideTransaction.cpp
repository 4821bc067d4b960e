/*
 * Runs work against an open ledger in three ways. runSideTransaction uses the program's own engine
 * handle in one immediate transaction. runLongTransaction and runLongRead hand the work to
 * runOnWorker on a fresh connection of their own, opened by absolute path. The write paths first
 * call ensureWritable and BackupKeeper::beforeChange, and any failure rolls back and rethrows.
 * openHandle and sideTablesPresent answer small questions on the same connection.
 */
#include "store/sqlite/SideTransaction.h"

#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/SqliteNative.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QFileInfo>


void runSideTransaction(StoreConnection &connection, const std::function<void(Sqlite::Db *db)> &work,
                        std::initializer_list<const char *> createTables)
{
    // Both checks run before BEGIN, so a refusal leaves nothing started to roll back.
    connection.ensureWritable();
    BackupKeeper::beforeChange(connection);
    Sqlite::Db *handle = connection.nativeHandle();
    sqlite3 *db = Sqlite::native(handle);
    // IMMEDIATE takes the write lock at once, so a busy ledger fails here, before any table is
    // created or work runs.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        Sqlite::fail(handle, connection.fileName());
    try {
        for (const char *create : createTables) {
            if (sqlite3_exec(db, create, nullptr, nullptr, nullptr) != SQLITE_OK)
                Sqlite::fail(handle, connection.fileName());
        }
        work(handle);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            Sqlite::fail(handle, connection.fileName());
    } catch (...) {
        // Its result is ignored so the exception that got here is the one rethrown; this also
        // covers a failed COMMIT.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool runLongTransaction(StoreConnection &connection, const std::function<bool(Sqlite::Db *db, WorkerCounters &counters)> &work,
                        const std::function<bool(qint64 done)> &progress)
{
    connection.ensureWritable();
    BackupKeeper::beforeChange(connection);
    // The worker opens the ledger anew by this path rather than sharing the program's handle.
    const QString fileName = QFileInfo(connection.fileName()).absoluteFilePath();
    // Writes refused on the program's own connection are refused on this one too.
    const bool queryOnly = connection.firstValue(QStringLiteral("PRAGMA query_only")).toInt() != 0;
    // Set only on the worker after COMMIT succeeds and read once runOnWorker returns; a stop by
    // work or a failure leaves it false.
    bool committed = false;
    runOnWorker([&](WorkerCounters &counters) {
        Sqlite::File ledger(fileName, Sqlite::File::ReadWrite);
        // As the program's own connection: each change on disk before it is said done.
        ledger.exec("PRAGMA synchronous=FULL");
        if (queryOnly)
            ledger.exec("PRAGMA query_only=1");
        ledger.exec("BEGIN IMMEDIATE");
        try {
            // A false return means stopped: the transaction is rolled back and the function
            // returns false without throwing.
            if (!work(ledger.handle(), counters)) {
                Sqlite::rollback(ledger.handle());
                return;
            }
            ledger.exec("COMMIT");
            committed = true;
        } catch (...) {
            Sqlite::rollback(ledger.handle());
            throw;
        }
    }, progress);
    return committed;
}

void runLongRead(StoreConnection &connection, const std::function<void(Sqlite::Db *db)> &work)
{
    connection.ensureOpen();
    const QString fileName = QFileInfo(connection.fileName()).absoluteFilePath();
    runOnWorker([&](WorkerCounters &) {
        const Sqlite::File ledger(fileName, Sqlite::File::ReadOnly);
        work(ledger.handle());
    });
}

Sqlite::Db *openHandle(StoreConnection &connection)
{
    connection.ensureOpen();
    Sqlite::Db *native = connection.nativeHandle();
    if (!native)
        throw StoreError(QStringLiteral("账本文件 %1 没有打开。请重新打开程序后再试。").arg(connection.fileName()));
    return native;
}

// True only for an exact match: with expected 3, a count of 2 or of 4 both give false.
bool sideTablesPresent(StoreConnection &connection, const QString &countStatement, int expected)
{
    return connection.firstValue(countStatement).toInt() == expected;
}
