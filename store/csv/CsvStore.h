#pragma once

#include "store/csv/ImportPlan.h"
#include "store/csv/ImportUndo.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class LedgerStore;
class QIODevice;
class LedgerStore;
class StoreConnection;
struct Filter;
struct WorkerCounters;
namespace Sqlite {
class Db;
}

// The store side of CSV export and import: reads a list's records straight
// into CSV, finds rows the ledger already holds, and adds an import's rows in
// one transaction. Throws StoreError.
class CsvStore
{
public:
    explicit CsvStore(StoreConnection &connection);

    // Told how many rows are done so far; false stops the work.
    using Progress = std::function<bool(qint64 done)>;

    // Rows a list statement gives.
    qint64 countRows(const QString &listStatement, const QVariantMap &parameters);
    // Writes the header and every record the statement lists; false when
    // stopped. repaired: how many records held text that is not UTF-8, written
    // as replacement characters.
    bool exportRows(const QString &listStatement, const QVariantMap &parameters, QIODevice &out,
                    const Progress &progress, qint64 *repaired = nullptr);
    // The same bytes for the filter's records through the store interface (a
    // server ledger), in 编号 order, a page at a time: for a worker's own connection.
    static bool exportRecords(LedgerStore &store, const Filter &filter, QIODevice &out, const Progress &progress);

    // Marks the rows identical to a record already in the ledger, counted by
    // occurrence: the ledger's one coffee matches only the file's first one.
    void markDuplicates(ImportPlan &plan);
    // The same on a connection of the caller's (the preview's reader in its own thread).
    static void markDuplicates(ImportPlan &plan, Sqlite::Db *db, const QString &fileName);

    // The identifiers an import was given, first to last (on a file one after another; a server may leave gaps).
    struct Added {
        qint64 first = 0;
        qint64 last = -1;
        qint64 count() const { return record.records.size(); }
        ImportRecord record;   // what the undo takes back, each record by the 编号 it was given
    };
    // Adds the plan's rows (its duplicates too unless skipped) in one
    // transaction: all of them, or none when stopped (nullopt) or failed. The
    // document hears of the added days after the COMMIT.
    std::optional<Added> addRows(const ImportPlan &plan, bool skipDuplicates, const Progress &progress);

    // The same two through the store interface (a server ledger), on a worker's
    // own connection. addRows keeps each 编号 the store gives; counters.done
    // counts the rows added, and counters.stop rolls all of them back (nullopt).
    static void markDuplicates(ImportPlan &plan, LedgerStore &store);
    static std::optional<Added> addRows(LedgerStore &store, const ImportPlan &plan, bool skipDuplicates,
                                        WorkerCounters &counters);

private:
    Sqlite::Db *handle();

    StoreConnection &m_connection;
};
