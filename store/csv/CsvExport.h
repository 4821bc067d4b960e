#pragma once

#include "store/csv/CsvStore.h"
#include "store/document/WorkerLedger.h"
#include "ledger/Record.h"

#include <QString>
#include <QVariantMap>

class LedgerDocument;
class QIODevice;

// What a CSV export writes: the records the main grid lists when it was made
// (when the grid lists records, not a total or nothing), or every record.
// Throws StoreError.
class CsvExport
{
public:
    explicit CsvExport(LedgerDocument &ledger);

    // How many records the grid lists; -1 when it lists none.
    qint64 listedCount() const { return m_listedCount; }
    // How many records the export will write.
    qint64 count(bool onlyListed);
    // Writes the header and the records; false when stopped. repaired: how
    // many records held text that is not UTF-8, written as replacement characters.
    bool write(bool onlyListed, QIODevice &out, const CsvStore::Progress &progress, qint64 *repaired = nullptr);

private:
    bool listed(bool onlyListed) const { return onlyListed && m_listedCount >= 0; }

    LedgerDocument &m_ledger;
    CsvStore m_store;
    WorkerLedger m_worker;           // a server ledger's records are read by a worker of its own
    std::optional<Filter> m_listedFilter;   // a server ledger's grid lists by its filter
    QString m_listed;   // the grid's list, as it was when the export began
    QVariantMap m_listedParameters;
    qint64 m_listedCount = -1;
};
