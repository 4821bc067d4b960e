/*
 * Decides what a CSV export covers and writes it. The constructor takes a snapshot of the main
 * grid's list, as a statement and its parameters on a file ledger or as a filter on a server
 * ledger, and counts it, so later changes to the grid do not alter the export. count and write
 * choose that snapshot or every record through listed(), which holds only when a listed count was
 * taken.
 */
#include "store/csv/CsvExport.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/Workers.h"
#include "store/sqlite/Statements.h"
#include "store/grid/ListQuery.h"

#include <QAbstractItemModel>

namespace {

// The grid lists records (not a total, not nothing) when it shows every field of one.
bool gridListsRecords(const ListQuery *grid)
{
    // The test goes by header text: all seven field names must be shown as columns, in any order.
    if (!grid || !grid->isOpen())
        return false;
    const QAbstractItemModel *model = grid->model();
    QStringList shown;
    for (int column = 0; column < model->columnCount(); ++column)
        shown.append(model->headerData(column, Qt::Horizontal).toString());
    for (const QString &field : {Field::Id, Field::Item, Field::Quantity, Field::Amount, Field::Day, Field::Category, Field::Note}) {
        if (!shown.contains(field))
            return false;
    }
    return true;
}

} // namespace

CsvExport::CsvExport(LedgerDocument &ledger)
    : m_ledger(ledger), m_store(ledger.connection()), m_worker(ledger)
{
    if (ledger.onServer()) {
        if (ledger.grid() && ledger.grid()->same()) {
            m_listedFilter = *ledger.grid()->same();
            // count(true) reads m_listedFilter, which was just set, so m_listedCount becomes that
            // filter's total.
            m_listedCount = count(true);
        }
        return;
    }
    // m_listedCount stays -1, so listed() is false and every export writes the whole ledger.
    if (!gridListsRecords(ledger.grid()))
        return;
    m_listed = ledger.grid()->text();
    m_listedParameters = ledger.grid()->parameters();
    m_listedCount = m_store.countRows(m_listed, m_listedParameters);
}

qint64 CsvExport::count(bool onlyListed)
{
    if (m_ledger.onServer()) {
        // An empty Filter() asks the server for the total of every record.
        const Filter which = onlyListed && m_listedFilter ? *m_listedFilter : Filter();
        return m_ledger.store().call<Totals>([which](LedgerStore &store) { return store.totals(which); }).count;
    }
    return listed(onlyListed) ? m_listedCount : m_store.countRows(Statements::ListAll, {});
}

bool CsvExport::write(bool onlyListed, QIODevice &out, const CsvStore::Progress &progress, qint64 *repaired)
{
    if (m_ledger.onServer()) {
        // Pages from the server on a worker, the windows painting meanwhile; the file written there too.
        const Filter which = listed(onlyListed) ? *m_listedFilter : Filter();
        const Location location = m_worker.location();
        bool complete = false;
        qint64 written = 0;
        runOnWorker([&](WorkerCounters &counters) {
            // The worker opens its own store for the location, hearing no notices, instead of
            // paging through the document's store thread.
            const std::unique_ptr<LedgerStore> store = LedgerStore::open(location, LedgerStore::Hearing::None);
            complete = CsvStore::exportRecords(*store, which, out, [&counters, &written](qint64 done) {
                counters.done = written = done;
                return !counters.stop;
            });
        }, progress);
        if (complete && progress)
            progress(written);
        // Zero, since the server path writes its text without repairing any.
        if (repaired)
            *repaired = 0;
        return complete;
    }
    if (listed(onlyListed))
        return m_store.exportRows(m_listed, m_listedParameters, out, progress, repaired);
    return m_store.exportRows(Statements::ListAll, {}, out, progress, repaired);
}
