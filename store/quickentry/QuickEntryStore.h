#pragma once

#include "store/document/WorkerLedger.h"
#include "store/quickentry/ItemSuggestions.h"

#include "ledger/Amount.h"

#include <QDate>
#include <QFuture>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>

class LedgerDocument;

// The quick entry window's operations on the open ledger. Throw StoreError.
namespace QuickEntryStore {

// One day's records (编号, item, quantity, amount, category, note; newest
// first) and their exact sum.
struct Day {
    QDate day;
    QList<QVariantList> records;
    Amount total;
};
Day readDay(LedgerDocument &ledger, const QDate &day);
// The same read on the store's own thread, for a server ledger: nothing waits on the server.
QFuture<Day> startDay(LedgerDocument &ledger, const QDate &day);

// Takes back a record this window saved (its values as bound to the insert)
// while it is still exactly so; returns 0 when it was changed or removed elsewhere.
int undo(LedgerDocument &ledger, qint64 id, const QVariantMap &values);

// The suggestions' reads, on a connection of their own for a worker thread
// (SuggestionReader's whole read and the read of what a change touched).
SuggestionRead readAll(const WorkerLedger &ledger, const std::atomic<bool> *stop = nullptr);
SuggestionRead readTouched(const WorkerLedger &ledger, const QSet<QDate> &days, const QStringList &items);

} // namespace QuickEntryStore
