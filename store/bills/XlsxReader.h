#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The worksheets of an XLSX workbook as rows of text cells, read from the zip archive
// in memory. Every part is read against a size limit while it inflates, whatever its
// header claims, so a zip bomb or a huge shared-strings table is refused, not swallowed.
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
        qint64 totalBytes = 64 * 1024 * 1024;         // everything inflated together
        qint64 sharedStrings = 1000000;               // entries in it
        int rows = 200000;
        int columns = 256;
        int entries = 4096;                           // files in the archive
    };

    // Throws StoreError for anything that is not a readable, bounded workbook.
    static QList<Sheet> readSheets(const QByteArray &bytes, const QString &fileName, const Limits &limits);
    static QList<Sheet> readSheets(const QByteArray &bytes, const QString &fileName)
    {
        return readSheets(bytes, fileName, Limits());
    }
};
