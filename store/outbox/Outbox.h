#pragma once

#include "ledger/Record.h"
#include "store/api/LedgerStore.h"

#include <QList>
#include <QString>

// Records saved while a family ledger's server was away, kept in a small
// SQLite file of this member's own (one per member and ledger, in the
// program's data folder) until they are sent. Each has the save id made when
// it was saved, so a send that is repeated (the answer lost, the program
// closed half way) lands it once (WriteTx::addOnce). Every call opens the file
// on its own connection: any thread may use it. Throws StoreError.
class Outbox
{
public:
    struct Entry {
        QString saveId;
        Record record;   // id 0: not yet sent
    };

    explicit Outbox(const Location &ledger);
    // Where the outbox of that ledger lives (the file need not exist yet).
    static QString pathFor(const Location &ledger);
    // A new save id: 128 random bits as 32 hex digits.
    static QString newSaveId();

    QString path() const { return m_path; }
    void add(const QString &saveId, const Record &record) const;
    // Not yet sent, in the order they were saved.
    QList<Entry> pending() const;
    int count() const;
    // Sent: they leave the outbox, all or none.
    void sent(const QStringList &saveIds) const;

private:
    QString m_path;
};
