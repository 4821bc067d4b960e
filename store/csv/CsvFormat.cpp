/*
 * Turns records into CSV bytes and CSV text back into fields and values. Writing goes through
 * headerBytes and appendText, which quotes as RFC 4180 does and puts an apostrophe in front of
 * text a spreadsheet would run as a formula. Reading goes through decode, then records, then
 * amount and day on each field, with unguarded removing that apostrophe again. The parsers report
 * a refusal through the reason string, not by throwing.
 */
#include "store/csv/CsvFormat.h"

#include "ledger/ExpenseRecord.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace Csv {

namespace {

bool isFormulaStart(QChar c)
{
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@')
        || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

bool isFormulaStartByte(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// The bound is 1e11 whole units in the ten-thousandths that amount() returns; it is tested after
// the digit count.
constexpr qint64 AmountLimit = 100000000000LL * AmountScale;   // the store keeps amounts below 1e11

} // namespace

QStringList headerFields()
{
    return {Field::Id, Field::Item, Field::Quantity, Field::Amount, Field::Day, Field::Category, Field::Note};
}

QByteArray headerBytes()
{
    return QByteArray("\xEF\xBB\xBF") + headerFields().join(QLatin1Char(',')).toUtf8() + QByteArray("\r\n");
}

// Any number of apostrophes followed by a formula start: one more apostrophe
// in front, which the import takes off again, so every text comes back as it was.
bool needsGuard(QStringView text)
{
    // Example: "=x" is guarded as "'=x" and "'=x" as "''=x", and unguarded removes one apostrophe
    // from each; "'abc" needs no guard, so neither side changes it.
    qsizetype at = 0;
    while (at < text.size() && text[at] == QLatin1Char('\''))
        ++at;
    return at < text.size() && isFormulaStart(text[at]);
}

QString guarded(const QString &text)
{
    return needsGuard(text) ? QLatin1Char('\'') + text : text;
}

QString unguarded(const QString &text)
{
    // Only an apostrophe that guarded() would have added is removed: what follows it must need a
    // guard of its own.
    if (text.startsWith(QLatin1Char('\'')) && needsGuard(QStringView(text).mid(1)))
        return text.mid(1);
    return text;
}

void appendText(QByteArray &out, const char *utf8, qsizetype size)
{
    qsizetype at = 0;
    // The same test as needsGuard, run on the UTF-8 bytes so no QString is built; every
    // formula-start character is ASCII.
    while (at < size && utf8[at] == '\'')
        ++at;
    const bool guard = at < size && isFormulaStartByte(utf8[at]);
    bool quote = false;
    // A comma, double quote, CR or LF anywhere in the field means it must be quoted; the scan
    // stops at the first one.
    for (qsizetype i = 0; i < size && !quote; ++i) {
        const char c = utf8[i];
        quote = c == ',' || c == '"' || c == '\r' || c == '\n';
    }
    if (quote)
        out.append('"');
    // The guard goes inside the opening quote, so it stays part of the field's value.
    if (guard)
        out.append('\'');
    if (!quote) {
        out.append(utf8, size);
        return;
    }
    for (qsizetype i = 0; i < size; ++i) {
        // Each double quote in the field is doubled, as RFC 4180 requires.
        if (utf8[i] == '"')
            out.append('"');
        out.append(utf8[i]);
    }
    out.append('"');
}

QList<Record> records(const QString &text)
{
    QList<Record> result;
    const QChar *c = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    int line = 1;
    auto atBreak = [&](qsizetype at) { return at < n && (c[at] == QLatin1Char('\r') || c[at] == QLatin1Char('\n')); };
    auto skipBreak = [&] {
        // A CR LF pair is one break and one line; a lone CR or LF is one as well.
        if (c[i] == QLatin1Char('\r') && i + 1 < n && c[i + 1] == QLatin1Char('\n'))
            ++i;
        ++i;
        ++line;
    };
    while (i < n) {
        // Blank lines still advance the count, so record.line stays the file's own line number.
        if (atBreak(i)) {   // an empty line
            skipBreak();
            continue;
        }
        Record record;
        record.line = line;
        for (;;) {
            QString field;
            if (c[i] == QLatin1Char('"')) {
                ++i;
                bool closed = false;
                while (i < n) {
                    if (c[i] == QLatin1Char('"')) {
                        if (i + 1 < n && c[i + 1] == QLatin1Char('"')) {
                            field += QLatin1Char('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    // Breaks inside a quoted field advance the count too; for CR LF only the LF
                    // counts, so the pair adds one.
                    if (c[i] == QLatin1Char('\n') || (c[i] == QLatin1Char('\r') && !(i + 1 < n && c[i + 1] == QLatin1Char('\n'))))
                        ++line;
                    field += c[i++];
                }
                // The field has swallowed the rest of the file; the flag lets the caller report
                // it.
                if (!closed)
                    record.unclosedQuote = true;
                // Text after the closing quote stays part of the field, as spreadsheets read it.
                const qsizetype start = i;
                while (i < n && c[i] != QLatin1Char(',') && !atBreak(i))
                    ++i;
                field += QStringView(text).mid(start, i - start);
            } else {
                const qsizetype start = i;
                while (i < n && c[i] != QLatin1Char(',') && !atBreak(i))
                    ++i;
                field = text.mid(start, i - start);
            }
            record.fields.append(field);
            if (i < n && c[i] == QLatin1Char(',')) {
                ++i;
                // Example: "a,b," gives three fields, the last one empty; without this the next
                // line's start would be read as a field.
                if (i >= n || atBreak(i)) {   // a comma at the end of a line: one more empty field
                    record.fields.append(QString());
                    break;
                }
                continue;
            }
            break;
        }
        // i equals n here only when the last record has no break after it.
        if (i < n)
            skipBreak();
        result.append(record);
    }
    return result;
}

DecodedText decode(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    const bool bom = view.startsWith("\xEF\xBB\xBF");
    if (bom)
        view = view.sliced(3);
    // Stateless decodes the whole input in one call, and hasError reports any invalid sequence in
    // it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return {text, QStringLiteral("UTF-8")};
    // isValid is false when Qt has no converter for this name, and then only UTF-8 has been tried.
    QStringDecoder gb18030("GB18030");
    if (gb18030.isValid()) {
        // The bytes after the mark are used when one was present, and the whole input otherwise.
        text = gb18030.decode(bom ? view : QByteArrayView(bytes));
        if (!gb18030.hasError())
            return {text, QStringLiteral("GB18030")};
    }
    return {};
}

std::optional<qint64> amount(const QString &text, QString *reason, bool commaGroups, bool *ambiguous)
{
    // The groups are the sign, a whole part that is either comma-grouped in threes or plain
    // digits, and an optional fraction. "12,34" does not match and is refused as not an amount.
    static const QRegularExpression shape(
        QStringLiteral("^([+-]?)(\\d{1,3}(?:,\\d{3})+|\\d*)(?:\\.(\\d*))?$"));
    const QString plain = text.trimmed();
    const QRegularExpressionMatch match = shape.match(plain);
    QString whole = match.captured(2);
    const QString fraction = match.captured(3);
    // A lone "." or "+" matches with both parts empty and is refused here.
    if (!match.hasMatch() || (whole.isEmpty() && fraction.isEmpty())) {
        *reason = QStringLiteral("消费价格“%1”不是金额（小数点用“.”，例如 12.50 或 1,234.50）").arg(text);
        return std::nullopt;
    }
    // "1,234" is 1234 with a group separator or 1.234 with a decimal comma: never guessed.
    if (whole.count(QLatin1Char(',')) == 1 && !plain.contains(QLatin1Char('.')) && !commaGroups) {
        // With ambiguous given, the caller gets only the mark and no reason.
        if (ambiguous) {
            *ambiguous = true;
            return std::nullopt;
        }
        *reason = QStringLiteral("消费价格“%1”既可读作 %2，也可读作 %3，无法确定（请写成 %2 或 %4.00）")
                      .arg(text, QString(whole).remove(QLatin1Char(',')), QString(whole).replace(QLatin1Char(','), QLatin1Char('.')), whole);
        return std::nullopt;
    }
    if (fraction.size() > 4) {
        *reason = QStringLiteral("消费价格“%1”的小数超过四位").arg(text);
        return std::nullopt;
    }
    whole.remove(QLatin1Char(','));
    // Leading zeros are removed first, so "000000000001" is not taken for twelve digits.
    qsizetype zeros = 0;
    while (zeros < whole.size() && whole[zeros] == QLatin1Char('0'))
        ++zeros;
    whole.remove(0, zeros);
    // Twelve or more significant digits are already at least 1e11, refused before toLongLong could
    // overflow.
    if (whole.size() > 11) {
        *reason = QStringLiteral("消费价格“%1”太大（须小于 1000 亿）").arg(text);
        return std::nullopt;
    }
    // Example: "12.5" gives whole "12" and fraction "5", padded to "5000", so 12 * AmountScale +
    // 5000 = 125000 ten-thousandths; for ".5" the empty whole part reads as 0.
    qint64 value = whole.toLongLong() * AmountScale + (fraction + QStringLiteral("000")).left(4).toLongLong();
    if (value >= AmountLimit) {
        *reason = QStringLiteral("消费价格“%1”太大（须小于 1000 亿）").arg(text);
        return std::nullopt;
    }
    // The sign is applied after the range tests, so negative amounts have the same bound.
    return match.captured(1) == QLatin1String("-") ? -value : value;
}

QDate day(const QString &text, QString *reason)
{
    // \2 makes both separators the same character, so mixing "-" and "/" is refused; month and day
    // take one or two digits.
    static const QRegularExpression shape(QStringLiteral("^(\\d{4})([-/])(\\d{1,2})\\2(\\d{1,2})$"));
    const QRegularExpressionMatch match = shape.match(text.trimmed());
    if (!match.hasMatch()) {
        *reason = QStringLiteral("消费时间“%1”不是“年-月-日”或“年/月/日”形式的日期").arg(text);
        return QDate();
    }
    const QDate date(match.captured(1).toInt(), match.captured(3).toInt(), match.captured(4).toInt());
    // An out-of-range month or day gives an invalid QDate, which is returned with the reason set.
    if (!date.isValid() || date.year() < 1)
        *reason = QStringLiteral("消费时间“%1”不是日历上的日子").arg(text);
    return date;
}

} // namespace Csv
