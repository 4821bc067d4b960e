#include "ledger/Budget.h"

#include <algorithm>

BudgetState::Level budgetLevel(qint64 spent, qint64 available)
{
    if (available <= 0)
        return spent > available ? BudgetState::Level::Red : BudgetState::Level::Green;
    // Compared in whole units (no division): 80 % is amber, 100 % still amber, past it red.
    if (spent > available)
        return BudgetState::Level::Red;
    if (spent * 5 >= available * 4)
        return BudgetState::Level::Amber;
    return BudgetState::Level::Green;
}

int BudgetState::percent() const
{
    if (!hasBudget())
        return 0;
    const qint64 room = available();
    if (room <= 0)
        return -1;   // nothing available: no share to speak of
    return int(std::min<qint64>(spent * 100 / room, 100000));
}

int BudgetState::usedTenths() const
{
    if (!hasBudget())
        return 0;
    const qint64 room = available();
    if (room <= 0)
        return -1;
    // To the nearest tenth, wide enough for any two amounts the ledger holds; never
    // rounded across the limit or the amber line, so the words agree with the colour.
    const __int128 scaled = __int128(std::max<qint64>(spent, 0)) * 2000 + room;
    int tenths = int(std::min<__int128>(scaled / (__int128(room) * 2), 1000000));
    if (spent > room)
        tenths = std::max(tenths, 1001);
    else if (spent < room)
        tenths = std::min(tenths, 999);
    if (level() == Level::Green)
        tenths = std::min(tenths, 799);
    return tenths;
}

BudgetState::Level BudgetState::level() const
{
    return hasBudget() ? budgetLevel(spent, available()) : Level::None;
}

qint64 BudgetState::perDayLeft(const QDate &month, const QDate &today) const
{
    const QDate last = monthLastDay(month);
    if (today > last || left() <= 0)
        return 0;
    const QDate from = std::max(today, monthFirstDay(month));
    const qint64 days = from.daysTo(last) + 1;
    return left() / days;
}

qint64 carriedInto(const QList<BudgetMonth> &monthsBefore, qint64 cap)
{
    qint64 carried = 0;
    for (const BudgetMonth &month : monthsBefore) {
        carried += std::max<qint64>(month.limit, 0) - month.spent;
        if (cap > 0)
            carried = std::clamp(carried, -cap, cap);
    }
    return carried;
}

QDate monthFirstDay(const QDate &day)
{
    return QDate(day.year(), day.month(), 1);
}

QDate monthLastDay(const QDate &day)
{
    return QDate(day.year(), day.month(), day.daysInMonth());
}

QString monthKey(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM"));
}
