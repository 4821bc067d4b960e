#include "store/quickentry/QuickEntryStore.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/grid/RowReader.h"
#include "store/quickentry/QuickEntryStatements.h"

namespace QuickEntryStore {

Day readDay(LedgerDocument &ledger, const QDate &day)
{
    const QVariantMap parameters{{QStringLiteral("date"), ledgerDateText(day)}};
    Day read;
    read.records = readRows(ledger.connection(), Statements::QuickEntryDay, parameters);
    read.total = ledger.connection().total(Statements::DaySumDirect, parameters);
    return read;
}

int undo(LedgerDocument &ledger, qint64 id, const QVariantMap &values)
{
    QVariantMap parameters = values;
    parameters.insert(Param::Id, id);
    return ledger.write(Statements::QuickEntryUndo, parameters);
}

SuggestionRead readAll(const WorkerLedger &ledger, const std::atomic<bool> *stop)
{
    return SuggestionReader::readAll(ledger.location().path, stop);
}

SuggestionRead readTouched(const WorkerLedger &ledger, const QSet<QDate> &days, const QStringList &items)
{
    return SuggestionReader::readTouched(ledger.location().path, days, items);
}

} // namespace QuickEntryStore
