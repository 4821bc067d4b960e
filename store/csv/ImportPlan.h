#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;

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
    bool stopped = false; // the reading was stopped before the end: nothing to import

    int toAdd(bool skipDuplicates) const { return int(rows.size()) - (skipDuplicates ? duplicates : 0); }
};

// Told how many of the file's bytes are read so far; false stops the reading.
using ReadProgress = std::function<bool(qint64 done, qint64 total)>;

// The longest text a field may hold.
inline constexpr int LongestField = 10000;

// Reads and checks a file, a piece at a time (a file of millions of rows is
// never in memory whole, nor decoded whole). Throws StoreError when it cannot
// be read at all (missing, unreadable, empty, not the export's header, lines
// in more than one encoding).
ImportPlan readImportFile(const QString &fileName, const ReadProgress &progress = {});
// The same for bytes already read (fileName only names them in messages).
ImportPlan readImportBytes(const QByteArray &bytes, const QString &fileName);
