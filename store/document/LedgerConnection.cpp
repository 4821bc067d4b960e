/*
 * Answers the designed windows' totals on either kind of ledger: the file's connection runs the
 * statement, while a server ledger maps it to a designed query that the store sums.
 */
#include "store/document/LedgerConnection.h"

#include "ledger/ExpenseRecord.h"
#include "store/api/StoreError.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/grid/DesignedQueries.h"

bool LedgerConnection::isOpen() const
{
    return m_ledger.onServer() || m_ledger.connection().isOpen();
}

Amount LedgerConnection::total(const QString &statement, const QVariantMap &parameters)
{
    if (!m_ledger.onServer()) {
        // The file's sum is whole ten-thousandths divided once: it scales back exactly.
        return Amount::fromUnits(amountUnits(m_ledger.connection().total(statement, parameters)));
    }
    const DesignedQuery query = designedQuery(statement, parameters);
    // Only a sum maps to the store's totals; any other kind of statement throws Unsupported.
    if (query.kind != DesignedQuery::Sum)
        throw StoreError(QString(), StoreError::Unsupported);
    return m_ledger.store().call<Totals>([filter = query.filter](LedgerStore &store) { return store.totals(filter); }).sum;
}
