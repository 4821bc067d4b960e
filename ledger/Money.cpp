#include "ledger/Money.h"

#include "ledger/ExpenseRecord.h"

#include <QLocale>

#include <cmath>

QString moneyText(double amount)
{
    // Amounts are exact to 1/10000 of a yuan: round those whole units to the
    // cent, half away from zero, so 1.005 shows 1.01 whatever its binary form.
    const qint64 units = std::llround(amount * AmountScale);
    const qint64 cents = (std::llabs(units) + AmountScale / 200) / (AmountScale / 100);
    const QString digits = QLocale().toString(double(cents) / 100.0, 'f', 2);
    return (units < 0 && cents != 0 ? QStringLiteral("-¥") : QStringLiteral("¥")) + digits;
}
