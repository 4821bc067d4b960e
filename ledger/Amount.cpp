#include "ledger/Amount.h"

#include "ledger/Money.h"

#include <QLocale>

std::optional<Amount> Amount::fromDecimal(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Digits by hand: a parse through double would lose cents past 2^53.
    quint64 whole = 0;
    int fractionDigits = -1;
    quint64 fraction = 0;
    for (QChar c : text) {
        if (c == u'.' && fractionDigits < 0) {
            fractionDigits = 0;
            continue;
        }
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (fractionDigits < 0) {
            if (whole > (quint64(std::numeric_limits<qint64>::max()) / Scale - digit) / 10)
                return std::nullopt;
            whole = whole * 10 + digit;
        } else {
            // Digits past the fourth must be zeros (a server's NUMERIC may print more).
            if (fractionDigits >= 4) {
                if (digit != 0)
                    return std::nullopt;
                continue;
            }
            fraction = fraction * 10 + digit;
            ++fractionDigits;
        }
    }
    for (int i = qMax(fractionDigits, 0); i < 4; ++i)
        fraction *= 10;
    const qint64 units = qint64(whole * Scale + fraction);
    return Amount(negative ? -units : units);
}

QString Amount::decimal() const
{
    return plainAmountText(m_units);
}

QString Amount::text() const
{
    const quint64 magnitude = m_units < 0 ? 0 - quint64(m_units) : quint64(m_units);
    const quint64 cents = (magnitude + Scale / 200) / (Scale / 100);
    const QLocale locale;
    // The whole part grouped as the locale groups; the cents as two digits after its separator.
    QString whole = locale.toString(qulonglong(cents / 100));
    const QString two = QStringLiteral("%1").arg(cents % 100, 2, 10, QLatin1Char('0'));
    const QString sign = m_units < 0 && cents != 0 ? QStringLiteral("-¥") : QStringLiteral("¥");
    return sign + whole + locale.decimalPoint() + two;
}
