#pragma once
#include "store/api/LedgerStore.h"

// The ledger in a PostgreSQL database, shared by a family's computers.
class PgLedgerStore : public LedgerStore
{
    Q_OBJECT
public:
    explicit PgLedgerStore(const Location &location);
    ~PgLedgerStore() override;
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

private:
    Location m_location;
};
