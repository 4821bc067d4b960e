#pragma once

#include <QDate>
#include <QList>
#include <QString>

// What a CSV file would add to the ledger, read and checked before anything
// is written: the accepted rows as they will be stored and every refused
// line with its reason.
struct ImportRow {
    int line = 0;
    QString item;
    QString quantity;
    qint64 amount = 0;   // ten-thousandths
    QDate day;
    QString category;
    QString note;
    bool duplicate = false;   // matches a record the ledger already holds
};

struct RefusedRow {
    int line = 0;
    QString reason;
};

struct ImportPlan {
    QString fileName;
    QString encoding;
    QList<ImportRow> rows;
    QList<RefusedRow> refused;
    int duplicates = 0;   // set by CsvStore::markDuplicates

    int toAdd(bool skipDuplicates) const { return int(rows.size()) - (skipDuplicates ? duplicates : 0); }
};

// Reads and checks a file. Throws StoreError when it cannot be read at all
// (missing, unreadable, not text, not the export's header).
ImportPlan readImportFile(const QString &fileName);
// The same for bytes already read (fileName only names them in messages).
ImportPlan readImportBytes(const QByteArray &bytes, const QString &fileName);
