#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The ledger's CSV file: UTF-8 with a byte order mark, CR LF line ends,
// RFC 4180 quoting, a header row of the seven field names, ISO days and
// amounts as plainAmountText writes them. No SQL here: the store side reads and
// writes the records (CsvStore).
namespace Csv {

inline constexpr int FieldCount = 7;

// The header row's fields: 编号 and the six values, in the table's order.
QStringList headerFields();
// The header row as written, byte order mark and CR LF included.
QByteArray headerBytes();

// Appends one text field, guarded and quoted as needed (UTF-8 in, UTF-8 out).
void appendText(QByteArray &out, const char *utf8, qsizetype size);
// A text that a spreadsheet would run as a formula (= + - @ tab CR first)
// gets a leading "'"; so does a text that would otherwise lose one on import.
bool needsGuard(QStringView text);
QString guarded(const QString &text);
QString unguarded(const QString &text);

// One record of a CSV text: the line it starts on (1 for the first) and its fields.
struct Record {
    int line = 0;
    QStringList fields;
    bool unclosedQuote = false;   // a quoted field runs to the end of the file
};
// Splits a decoded text into records; empty lines are no records.
QList<Record> records(const QString &text);

// The file's bytes as text: UTF-8 (with or without a byte order mark), else
// GB18030, what spreadsheets on a Chinese desktop save. Empty encoding when
// neither reads.
struct DecodedText {
    QString text;
    QString encoding;   // "UTF-8" or "GB18030"
};
DecodedText decode(const QByteArray &bytes);

// An amount as the file writes it, in ten-thousandths; reason says why not.
// "1,234" is 1234 with commaGroups (the file's decimal point is known to be
// "."); else it is refused, or with ambiguous given only marked so (no reason).
std::optional<qint64> amount(const QString &text, QString *reason, bool commaGroups = false, bool *ambiguous = nullptr);
// A day as YYYY-MM-DD or YYYY/M/D; reason says why not.
QDate day(const QString &text, QString *reason);

} // namespace Csv
