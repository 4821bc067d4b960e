#include "ledger/Money.h"

#include "ledger/ExpenseRecord.h"

#include <QLocale>

#include <cmath>

QString moneyText(double amount)
{
    // Amounts are exact to 1/10000 of a yuan: round those whole units to the
    // cent, half away from zero, so 1.005 shows 1.01 whatever its binary form.
    const qint64 units = amountUnits(amount);
    const qint64 cents = (std::llabs(units) + AmountScale / 200) / (AmountScale / 100);
    const QString digits = QLocale().toString(double(cents) / 100.0, 'f', 2);
    return (units < 0 && cents != 0 ? QStringLiteral("-¥") : QStringLiteral("¥")) + digits;
}

void appendPlainAmount(QByteArray &out, qint64 units)
{
    if (units < 0)
        out.append('-');
    // Unsigned, so the lowest qint64 has a magnitude too.
    const quint64 magnitude = units < 0 ? 0 - quint64(units) : quint64(units);
    out.append(QByteArray::number(magnitude / AmountScale));
    char fraction[4];
    quint64 rest = magnitude % AmountScale;
    for (int i = 3; i >= 0; --i) {
        fraction[i] = char('0' + rest % 10);
        rest /= 10;
    }
    int digits = 4;
    while (digits > 2 && fraction[digits - 1] == '0')
        --digits;
    out.append('.');
    out.append(fraction, digits);
}

QString plainAmountText(qint64 units)
{
    QByteArray out;
    appendPlainAmount(out, units);
    return QString::fromLatin1(out);
}
