#include "store/csv/CsvExport.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/engine/Statements.h"
#include "store/grid/ListQuery.h"

#include <QAbstractItemModel>

namespace {

// The grid lists records (not a total, not nothing) when it shows every field of one.
bool gridListsRecords(const ListQuery *grid)
{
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
    : m_store(ledger.connection())
{
    if (!gridListsRecords(ledger.grid()))
        return;
    m_listed = ledger.grid()->text();
    m_listedParameters = ledger.grid()->parameters();
    m_listedCount = m_store.countRows(m_listed, m_listedParameters);
}

qint64 CsvExport::count(bool onlyListed)
{
    return listed(onlyListed) ? m_listedCount : m_store.countRows(Statements::ListAll, {});
}

bool CsvExport::write(bool onlyListed, QIODevice &out, const CsvStore::Progress &progress, qint64 *repaired)
{
    if (listed(onlyListed))
        return m_store.exportRows(m_listed, m_listedParameters, out, progress, repaired);
    return m_store.exportRows(Statements::ListAll, {}, out, progress, repaired);
}
