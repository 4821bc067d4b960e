#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The small readers every layout shares: amounts, times, and lenient CSV cells.

// An amount as the exports write it: "¥28.16", "￥5", "-1,000.00", " 6.51 ", "131.77(已退款89.84)",
// "548.58000000000004". Rounded to the cent, in ten-thousandths, sign kept; the bracketed
// suffix (if any) goes to *suffix. Empty when the text is no amount.
std::optional<qint64> parseBillAmount(const QString &text, QString *suffix = nullptr);

// "2023-02-12 21:32:14", "2024/1/5", "2024-01-01" and a spreadsheet's day number.
QDateTime parseBillTime(const QString &text);

// Decoded text of an export: UTF-8 with or without BOM, else GB18030 (which covers GBK).
// Throws StoreError for bytes that are no text (NUL bytes, undecodable).
QString decodeBillText(const QByteArray &bytes, const QString &fileName, QString *encoding);

// A row of cells and the line it starts on.
struct BillCells {
    int line = 0;
    QStringList cells;
};

// CSV as the exports write it, not as the standard does: padding spaces and TABs around cells
// are dropped, a TAB after a closing quote is tolerated, a quote inside an unquoted cell is text.
QList<BillCells> splitBillCsv(const QString &text);
