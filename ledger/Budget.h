#pragma once

#include <QDate>
#include <QList>
#include <QString>

// A category's budget for one month, every amount in ten-thousandths.
// "Month" is always a whole calendar month.
struct BudgetState {
    enum class Level { None, Green, Amber, Red };
    QString category;
    qint64 monthly = -1;    // the default for every month; -1: none
    qint64 override = -1;   // this month's own amount; -1: none
    bool carry = false;     // last month's surplus or overspending moves here
    qint64 cap = 0;         // the most that is carried either way; 0: no cap
    qint64 carried = 0;     // added (or, negative, taken) by the carry-over
    qint64 spent = 0;
    qint64 count = 0;       // records of the month

    bool hasBudget() const { return limit() >= 0; }
    // The month's own amount: the override, else the default.
    qint64 limit() const { return override >= 0 ? override : monthly; }
    // What may be spent this month: the limit and what was carried.
    qint64 available() const { return hasBudget() ? limit() + carried : 0; }
    qint64 left() const { return available() - spent; }
    // Spent as a share of what is available, in whole percent rounded down; -1 when nothing is available.
    int percent() const;
    // The same in tenths of a percent, to the nearest tenth but never across the limit or the
    // amber line (a share over the limit never reads as 100 %); -1 when nothing is available.
    int usedTenths() const;
    // Spent past what is available (a budget of ¥0 with nothing spent is not).
    bool isOver() const { return hasBudget() && spent > available(); }
    Level level() const;
    // What is left spread over the days of the month from `today` on (all of it for a later month).
    qint64 perDayLeft(const QDate &month, const QDate &today) const;
};

// Green under 80 %, amber from 80 % up to the limit, red past it; with nothing
// available, red only when something was spent past it.
BudgetState::Level budgetLevel(qint64 spent, qint64 available);

// The carry-over into a month: walking from the first month carried into
// (the one after carrying was switched on) to the month itself, each month's
// left-over (limit + carried - spent) moves to the next, within the cap.
// months: for each month from the one carrying was switched on to the month
// before the asked one, its limit (-1 none, counted as 0) and its spending.
struct BudgetMonth {
    qint64 limit = -1;
    qint64 spent = 0;
};
qint64 carriedInto(const QList<BudgetMonth> &monthsBefore, qint64 cap);

// The first and last day of the calendar month holding day.
QDate monthFirstDay(const QDate &day);
QDate monthLastDay(const QDate &day);
// "YYYY-MM" as the month totals key it.
QString monthKey(const QDate &day);
