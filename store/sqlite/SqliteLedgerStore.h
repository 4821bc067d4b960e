/*
 * Declares the LedgerStore implementation that keeps the ledger in one SQLite file through a raw
 * engine handle. Public reads and the write and readSnapshot callbacks override the store
 * interface. Private helpers prepare and run SQL, wrap a body in a transaction and step the file
 * up from an older schema version. SqlitePrepared is a friend so it can reach these members.
 */
#pragma once
#include "store/api/LedgerStore.h"

struct sqlite3;
class SqlitePrepared;

// The ledger in one SQLite file.
class SqliteLedgerStore : public LedgerStore
{
    Q_OBJECT
public:
    explicit SqliteLedgerStore(const Location &location);
    ~SqliteLedgerStore() override;
    // Static, so it needs no open store instance.
    static void create(const Location &location);

    Location location() const override { return m_location; }
    int schemaVersion() override;
    Totals totals(const Filter &filter) override;
    void scan(const Filter &filter, Order order, int pageSize, const PageVisitor &visitor) override;
    Record record(qint64 id) override;
    QList<MonthCell> monthCells(const QDate &from, const QDate &to) override;
    QStringList categories() override;
    QList<SideRow> sideRows(const QString &table) override;
    void write(const std::function<void(WriteTx &)> &work) override;
    void readSnapshot(const Snapshot &reader) override;
    QList<DayTotal> dayTotals(const QDate &from, const QDate &to) override;
    // Callers may leave out only; it then defaults to an empty optional.
    QList<TextUse> textUses(TextColumn column, const std::optional<QStringList> &only = {}) override;
    QList<Record> records(const QList<qint64> &ids) override;
    QList<Record> newestWith(TextColumn column, const QStringList &texts) override;

private:
    class Tx;
    struct Cache;
    friend class SqlitePrepared;
    SqlitePrepared prepare(const QByteArray &sql);
    void exec(const char *sql);
    // Runs body between begin and COMMIT; any failure rolls back and goes on.
    void inTransaction(const char *begin, const std::function<void()> &body);
    void closeAll();
    void upgradeFrom(int version);
    void upgradeReceivedSaves();
    void upgradePhones();
    Location m_location;
    std::unique_ptr<Cache> m_cache;
    // Held as a plain pointer, null until set.
    sqlite3 *m_db = nullptr;
    // Records whether a transaction is open on m_db; false at construction.
    bool m_inTransaction = false;

};
