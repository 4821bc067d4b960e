#include "store/sqlite/SqliteLedgerStore.h"

// Placeholder until the file engine lands: every operation is refused.
[[noreturn]] static void notYet(const Location &location)
{
    throw StoreError(QString(), StoreError::Refused, location.shown());
}

SqliteLedgerStore::SqliteLedgerStore(const Location &location) : m_location(location) { notYet(location); }
SqliteLedgerStore::~SqliteLedgerStore() = default;
void SqliteLedgerStore::create(const Location &location) { notYet(location); }
int SqliteLedgerStore::schemaVersion() { notYet(m_location); }
Totals SqliteLedgerStore::totals(const Filter &) { notYet(m_location); }
void SqliteLedgerStore::scan(const Filter &, Order, int, const PageVisitor &) { notYet(m_location); }
Record SqliteLedgerStore::record(qint64) { notYet(m_location); }
QList<MonthCell> SqliteLedgerStore::monthCells(const QDate &, const QDate &) { notYet(m_location); }
QStringList SqliteLedgerStore::categories() { notYet(m_location); }
QList<SideRow> SqliteLedgerStore::sideRows(const QString &) { notYet(m_location); }
void SqliteLedgerStore::write(const std::function<void(WriteTx &)> &) { notYet(m_location); }
void SqliteLedgerStore::readSnapshot(const Snapshot &) { notYet(m_location); }
