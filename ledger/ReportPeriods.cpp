/*
 * Turns exact unit sums into the report window's comparison and share texts, and finds the slice
 * of a previous period that matches the current one. changeText, shareText and netAmountText work
 * from integer units and round only at the end. netAmountText goes through moneyText. passedUntil
 * says how far a running period has got. previousPart uses that day to cut the previous period
 * down to the same stretch.
 */
#include "ledger/ReportPeriods.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"

#include <cmath>
#include <cstdlib>

QString changeText(qint64 units, qint64 previousUnits)
{
    const QString lead = QStringLiteral("比上期 ");
    // Equal sums, both zero included, read as unchanged before any division is tried.
    if (units == previousUnits)
        return lead + QStringLiteral("持平");
    // A zero previous sum would divide by zero, so it is worded instead.
    if (previousUnits == 0)
        return lead + (units > 0 ? QStringLiteral("新增") : QStringLiteral("新增退款 ") + netAmountText(-units, {}));
    if (units < 0 || previousUnits < 0) {
        const qint64 more = units - previousUnits;
        return lead + (more > 0 ? QStringLiteral("多支出 ") : QStringLiteral("少支出 ")) + netAmountText(std::llabs(more), {});
    }
    // Tenths of a percent from the exact sums, half away from zero.
    const long double tenths = std::roundl((long double)(units - previousUnits) * 1000.0L / std::llabs(previousUnits));
    const QString number = QString::number(double(std::fabs(double(tenths)) / 10.0), 'f', 1);
    return lead + (tenths < 0 ? QStringLiteral("-") : QStringLiteral("+")) + number + QLatin1Char('%');
}

QString shareText(qint64 part, qint64 whole)
{
    if (whole <= 0 || part < 0)
        return QStringLiteral("—");
    // 452 of 1000 units gives 452 tenths, "45.2%".
    const long double tenths = std::roundl((long double)part * 1000.0L / whole);
    return QString::number(double(tenths) / 10.0, 'f', 1) + QLatin1Char('%');
}

QString netAmountText(qint64 units, const QString &refundWord)
{
    const QString text = moneyText(double(std::llabs(units)) / AmountScale);
    return units < 0 ? refundWord + QLatin1Char(' ') + text : text;
}

QDate passedUntil(const QDate &from, const QDate &to, const QDate &today)
{
    // today >= to treats the period's last day as over, so on that day the whole period is
    // compared.
    if (!from.isValid() || !today.isValid() || today < from || today >= to)
        return {};
    return today;
}

Period previousPart(const Period &previous, const QDate &from, const QDate &to, const QDate &passedTo)
{
    if (!previous.from.isValid() || !passedTo.isValid())
        return previous;
    const int months = monthsSpanned(from, to);
    // A previous period one month-step back takes the same days of the month, clamped by
    // addMonths. Any other takes as many days from its start. qMin keeps the end inside the
    // previous period.
    const QDate end = from.day() == 1 && previous.from == from.addMonths(-months)
        ? passedTo.addMonths(-months)   // the month's last day where it is shorter
        : previous.from.addDays(from.daysTo(passedTo));
    return {previous.from, qMin(end, previous.to)};
}
