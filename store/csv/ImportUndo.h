#pragma once

#include <QList>
#include <QString>

#include <functional>

class LedgerStore;
class StoreConnection;
namespace Sqlite {
class Db;
}

// What an import added, kept so that it can be taken back: the 编号 and the
// values of each record as stored, and the opening of the ledger they went
// into. Any writer that adds many records at once (a CSV file, a bill) keeps
// one and hands it to ImportUndo.
struct AddedRecord {
    qint64 id = 0;
    QString item;
    QString quantity;
    qint64 units = 0;   // the amount in ten-thousandths
    QString day;        // as stored, yyyy-MM-dd
    QString category;
    QString note;
};

struct ImportRecord {
    quint64 generation = 0;   // StoreConnection::opening() when the records were added
    QList<AddedRecord> records;
    bool isEmpty() const { return records.isEmpty(); }
};

namespace ImportUndo {

struct Preview {
    qint64 asImported = 0;   // still exactly as added: the undo removes these
    qint64 changed = 0;      // edited since: left in place
    qint64 gone = 0;         // no longer in the ledger
};

// What an undo would do now. Throws StoreError, deleting nothing, when the
// ledger is no longer the one the records went into (restored or replaced
// since): its 编号 may name other records now.
Preview preview(StoreConnection &connection, const ImportRecord &record);

// Removes the records still exactly as added, in one transaction, and says
// what it did (removed = asImported). Throws StoreError as preview() does.
// `alongside` runs in the same transaction once the records are removed: an
// importer's side rows go with them or not at all.
using Alongside = std::function<void(Sqlite::Db *db, const Preview &done)>;
Preview undo(StoreConnection &connection, const ImportRecord &record, const Alongside &alongside = {});

// The same two through the store interface (a server ledger), by each record's
// 编号 as added: they need not be consecutive. The caller makes sure it is the
// same ledger.
Preview preview(LedgerStore &store, const ImportRecord &record);
Preview undo(LedgerStore &store, const ImportRecord &record);

} // namespace ImportUndo
