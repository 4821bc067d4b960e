#pragma once

#include "store/bills/BillText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The worksheets of an XLSX workbook as rows of text cells, read from the zip archive
// in memory. Every part is read against a size limit while it inflates, whatever its
// header claims, so a zip bomb or a huge shared-strings table is refused, not swallowed.
// The limits count what the sheets expand to, all sheets together: a part that several
// sheets point at counts each time, and so do the empty cells before a cell far to the right.
class XlsxReader
{
public:
    struct Sheet {
        QString name;
        QList<int> rowNumbers;        // the row numbers the sheet gives, 1-based
        QList<QStringList> rows;
    };

    // Limits a workbook must keep; a year of bills is far below each.
    struct Limits {
        qint64 partBytes = 32 * 1024 * 1024;          // one inflated XML part
        qint64 sharedStringBytes = 16 * 1024 * 1024;  // the shared-strings part
        qint64 totalBytes = 64 * 1024 * 1024;         // everything inflated together, each reading counted
        qint64 sharedStrings = 1000000;               // entries in it
        qint64 rows = 200000;                         // rows of all sheets
        qint64 cells = MostBillCells;                 // cells of all sheets, the empty ones before a cell included
        qint64 cellCharacters = 16 * 1024 * 1024;     // the text of all cells, a shared string counted each time
        int columns = 256;
        int entries = 4096;                           // files in the archive
        int sheets = 256;
    };

    // Throws StoreError for anything that is not a readable, bounded workbook;
    // BillReadStopped when keepGoing says so (asked every few thousand XML tokens).
    static QList<Sheet> readSheets(const QByteArray &bytes, const QString &fileName, const Limits &limits,
                                   const BillKeepGoing &keepGoing = {});
    static QList<Sheet> readSheets(const QByteArray &bytes, const QString &fileName)
    {
        return readSheets(bytes, fileName, Limits());
    }
};
