/*
 * Converts between ledger values and text: dates as ISO text, numbers and exact amounts as
 * ungrouped locale text, and typed amounts and whole numbers back into values. Every parser first
 * maps full-width digits, point, comma, signs and the ideographic blank to half-width.
 * parseEnteredAmount strips marks and full stops, then hands over to parseAmount.
 */
#include "ledger/ExpenseRecord.h"

#include <QLocale>
#include <QRegularExpression>

QString ledgerDateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

QDate dateFromLedgerText(const QString &text)
{
    // Only the first ten characters are read, so a stored value with a time after the date still
    // gives its day; other text gives an invalid date.
    return QDate::fromString(text.left(10), Qt::ISODate);
}

QString numberText(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (value == 0)
        value = 0;   // no "-0"
    return locale.toString(value, 'g', 15);
}

QString numberText(const Amount &amount)
{
    // Zeros, then a bare point, are cut only when a point is present: "1.5000" becomes "1.5" and
    // "120.00" becomes "120", while "120" keeps its zero.
    QString text = amount.decimal();
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text.replace(u'.', QLocale().decimalPoint());
}

namespace {

// A Chinese input method in full-width mode types "１２．５": full-width
// digits, point, comma, signs and blanks mean their half-width forms.
QString halfWidth(const QString &text)
{
    QString plain = text;
    for (QChar &c : plain) {
        const char16_t code = c.unicode();
        if ((code >= u'０' && code <= u'９') || code == u'．' || code == u'，' || code == u'＋' || code == u'－')
            c = QChar(code - 0xFEE0);
        else if (code == u'\u3000')
            c = QLatin1Char(' ');
    }
    return plain;
}

} // namespace

std::optional<double> parseAmount(const QString &text)
{
    QString plain = halfWidth(text).trimmed();
    const QString separator = QLocale().decimalPoint();
    if (separator != QStringLiteral("."))
        plain.replace(separator, QStringLiteral("."));
    // Up to eleven whole digits and four decimals, or a leading point with one to four decimals.
    // "12.", ".5" and "-3.25" pass; "1.23456" and "." do not.
    static const QRegularExpression shape(QStringLiteral("^[+-]?(\\d{1,11}(\\.\\d{0,4})?|\\.\\d{1,4})$"));
    if (!shape.match(plain).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> parseEnteredAmount(const QString &text)
{
    // The ideographic full stop (and its half-width form) is the point an input method types.
    QString plain = halfWidth(text);
    plain.replace(u'\u3002', u'.').replace(u'\uFF61', u'.');
    plain = plain.trimmed();
    // A sign may stand before the mark ("-¥3"), blanks beside it.
    static const QRegularExpression marks(QStringLiteral("^([+-]?)\\s*[\u00A5\uFFE5]\\s*|\\s*\u5143$"));
    // The captured group puts back a sign that stood before the currency mark, so "-¥3" becomes
    // "-3".
    plain.replace(marks, QStringLiteral("\\1"));
    return parseAmount(plain);
}

std::optional<qint64> parseWholeNumber(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[+-]?\\d{1,18}$"));
    const QString plain = halfWidth(text).trimmed();
    if (!shape.match(plain).hasMatch())
        return std::nullopt;
    return plain.toLongLong();
}
