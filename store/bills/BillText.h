#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The small readers every layout shares: amounts, times, text, and lenient CSV cells.

// Asked now and then during a long read: false stops it (BillReadStopped is thrown).
using BillKeepGoing = std::function<bool()>;
struct BillReadStopped {};

// The most one row may move: a household's bill has no payment of more than ¥100,000,000.
inline constexpr qint64 MostBillUnits = 100000000LL * 10000;

// An amount as a bill cell writes it.
struct BillAmount {
    qint64 units = 0;        // ten-thousandths, rounded to the cent, signed
    bool negative = false;   // written with a minus sign, "-0" included
    QString suffix;          // a bracketed note after it: "(已退款89.84)", "(CN)"
};

// "¥28.16", "￥5", "-1,000.00", " 6.51 ", "131.77(已退款89.84)", "548.58000000000004",
// "7.0000000000000007E-2". Decimal rounding on the text itself, never a double's guess.
// Empty when the text is no amount; when it looks like one that cannot be read for sure
// (a decimal comma "12,5", groups like "1.234,56" or "1,2,3,4.5", more than the bound)
// *reason says why, for a message that names the line.
std::optional<BillAmount> readBillAmount(const QString &text, QString *reason = nullptr);
// The units alone; the bracketed suffix (if any) goes to *suffix.
std::optional<qint64> parseBillAmount(const QString &text, QString *suffix = nullptr);

// "2023-02-12 21:32:14", "2024/1/5", "2024-01-01", "2020.9.6 16:59", "20220508" and a spreadsheet's day number.
QDateTime parseBillTime(const QString &text);

// A cell's text as the ledger may keep it: control characters (C0, DEL, C1) gone, TAB and
// line breaks as one space, at most `most` characters, so every record survives the ledger's
// own CSV export and import.
QString cleanBillText(const QString &text, qsizetype most);

// Decoded text of an export: UTF-8 with or without BOM, else GB18030 (which covers GBK).
// Throws StoreError for bytes that are no text (NUL bytes, undecodable) and for a file whose
// lines are in different encodings, naming the first line that differs.
QString decodeBillText(const QByteArray &bytes, const QString &fileName, QString *encoding);

// A row of cells and the line it starts on.
struct BillCells {
    int line = 0;
    QStringList cells;
};

// The most cells a bill may hold, whatever its form: years of bills are far below it.
inline constexpr qsizetype MostBillCells = 1000000;

// CSV as the exports write it, not as the standard does: padding spaces and TABs around cells
// are dropped, a TAB after a closing quote is tolerated, a quote inside an unquoted cell is text.
// Throws StoreError past MostBillCells; BillReadStopped when keepGoing says so.
QList<BillCells> splitBillCsv(const QString &text, const QString &fileName, const BillKeepGoing &keepGoing = {});
