#pragma once

#include "store/bills/BillPlan.h"
#include "store/csv/ImportUndo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class LedgerStore;
struct Location;
class StoreConnection;
namespace Sqlite {
class Db;
}
namespace Sqlite { class File; }

// Told how far the preview is (done of total steps); false stops it.
using BillProgress = std::function<bool(int done, int total)>;

// The whole preview of an import: reads and recognises the files, then asks the ledger
// (on a read-only connection of its own, so it may run off the GUI thread) what it already
// holds, which bank rows pair with wallet records, what categories it has used, and the
// user's rules. nullopt when stopped. Throws StoreError.
std::optional<BillPlan> previewBills(const QStringList &paths, const QString &ledgerFile, const BillProgress &progress = {});
// The same for a ledger anywhere: a server's through the store interface, on a connection of its own.
std::optional<BillPlan> previewBills(const QStringList &paths, const Location &ledger, const BillProgress &progress = {});

// Adds the side tables to a ledger file that has none, in a transaction of their own
// (ledgerine-init, right after making the ledger). Throws StoreError.
void addBillTables(const QString &ledgerFile);

// The ledger's side of a preview, for a plan already classified.
class BillLedgerReader
{
public:
    explicit BillLedgerReader(const QString &ledgerFile);
    // A server ledger's, through the store interface (the caller's connection, on its thread).
    explicit BillLedgerReader(LedgerStore &store);
    ~BillLedgerReader();
    BillLedgerReader(const BillLedgerReader &) = delete;
    BillLedgerReader &operator=(const BillLedgerReader &) = delete;

    bool hasTables();
    QList<BillRule> rules();
    // Duplicates, pairs, refunds' payments, history, categories; then settles the plan.
    void complete(BillPlan &plan);

private:
    Sqlite::Db *handle();
    QString m_fileName;
    std::unique_ptr<Sqlite::File> m_file;
    LedgerStore *m_store = nullptr;
};

// What an import added, kept for its undo: the span of the records' ids (to list them;
// consecutive in a file, not on a server, where another member's may fall between), the
// batch its side rows carry, and each record as stored with the ledger's opening it went
// into, so the undo takes back only these records in that ledger.
struct BillImport {
    qint64 first = 0;
    qint64 last = -1;
    qint64 batch = 0;
    qint64 units = 0;            // what the ledger gained
    int alreadyImported = 0;     // rows the preview would have added that another program added meanwhile
    ImportRecord record;         // what the undo takes back
    qint64 count() const { return record.records.size(); }
};

// The writes of the bill import, through the ledger's own connection (con1).
class BillStore
{
public:
    explicit BillStore(StoreConnection &connection);

    // The side tables, in a transaction of their own, or those of an earlier release given the
    // refund memory; nothing when they are there.
    void createTables();
    // Adds every record the plan settled on and remembers its rows, in one transaction:
    // all of it or nothing. What the ledger holds is asked again inside it, so a bill another
    // program imported since the preview is not added twice (alreadyImported says how much).
    BillImport importPlan(const BillPlan &preview);
    // What an undo would do now; throws StoreError when the ledger was restored or replaced since.
    ImportUndo::Preview previewUndo(const BillImport &import);
    // Deletes the import's records still as added, and forgets the payments of those gone,
    // in one transaction (a record edited since stays, and so does its payment). Throws as previewUndo.
    ImportUndo::Preview undoImport(const BillImport &import);

    QList<BillRule> rules();
    qint64 addRule(const BillRule &rule);
    void updateRule(const BillRule &rule);
    void deleteRule(qint64 id);

    // The same through the store interface (a server ledger), on the connection given, with
    // the same results. The import holds every other importer off until its commit (it locks
    // the memory of imported rows), so two members importing one bill at once add it once;
    // the 编号 are the store's, not necessarily consecutive; the caller sets the opening.
    static BillImport importPlan(LedgerStore &store, const BillPlan &preview);
    static ImportUndo::Preview previewUndo(LedgerStore &store, const BillImport &import);
    static ImportUndo::Preview undoImport(LedgerStore &store, const BillImport &import);
    static QList<BillRule> rules(LedgerStore &store);
    static qint64 addRule(LedgerStore &store, const BillRule &rule);
    static void updateRule(LedgerStore &store, const BillRule &rule);
    static void deleteRule(LedgerStore &store, qint64 id);

private:
    Sqlite::Db *handle();
    static void checkRule(const BillRule &rule);

    StoreConnection &m_connection;
};
