#include "store/postgres/PgLedgerStore.h"

// Placeholder until the server engine lands: every operation is refused.
[[noreturn]] static void notYet(const Location &location)
{
    throw StoreError(QString(), StoreError::Refused, location.shown());
}

PgLedgerStore::PgLedgerStore(const Location &location) : m_location(location) { notYet(location); }
PgLedgerStore::~PgLedgerStore() = default;
void PgLedgerStore::create(const Location &location) { notYet(location); }
int PgLedgerStore::schemaVersion() { notYet(m_location); }
Totals PgLedgerStore::totals(const Filter &) { notYet(m_location); }
void PgLedgerStore::scan(const Filter &, Order, int, const PageVisitor &) { notYet(m_location); }
Record PgLedgerStore::record(qint64) { notYet(m_location); }
QList<MonthCell> PgLedgerStore::monthCells(const QDate &, const QDate &) { notYet(m_location); }
QStringList PgLedgerStore::categories() { notYet(m_location); }
QList<SideRow> PgLedgerStore::sideRows(const QString &) { notYet(m_location); }
void PgLedgerStore::write(const std::function<void(WriteTx &)> &) { notYet(m_location); }
void PgLedgerStore::readSnapshot(const Snapshot &) { notYet(m_location); }
