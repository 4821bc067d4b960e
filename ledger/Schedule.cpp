/*
 * Works out the days a recurring expense falls due and names its rhythm. isValid gates
 * occurrences. occurrences clips the window to [first, last] and then walks months, weeks or years
 * counted from first, so the dates do not depend on where the window starts. nextPeriod, sameDays
 * and describe read the same fields. kindName and kindFromName turn Kind into stored text and
 * back, and text they do not know becomes Monthly.
 */
#include "ledger/Schedule.h"

#include <algorithm>

namespace {

QDate clampedDay(int year, int month, int day)
{
    // daysInMonth needs a valid date, so the month's first day is built before the clamp.
    const QDate firstOfMonth(year, month, 1);
    return QDate(year, month, std::min(day, firstOfMonth.daysInMonth()));
}

} // namespace

bool Schedule::isValid() const
{
    // A last day before the first makes the schedule invalid, so it never falls due.
    if (!first.isValid() || (last.isValid() && last < first))
        return false;
    switch (kind) {
    case Kind::Monthly:
        return every >= 1 && every <= 120 && day >= 1 && day <= 31;
    case Kind::Weekly:
        return every >= 1 && every <= 52 && day >= 1 && day <= 7;
    case Kind::Yearly:
        return month >= 1 && month <= 12 && day >= 1 && day <= 31;
    }
    // Reached only for a Kind value outside the enumerators.
    return false;
}

QList<QDate> Schedule::occurrences(const QDate &from, const QDate &to) const
{
    QList<QDate> result;
    if (!isValid() || !from.isValid() || !to.isValid())
        return result;
    const QDate start = std::max(from, first);
    const QDate end = last.isValid() ? std::min(to, last) : to;
    if (start > end)
        return result;
    switch (kind) {
    case Kind::Monthly: {
        // Counted from the first day's month, so "every 3 months" keeps its rhythm whatever the window.
        const int firstIndex = first.year() * 12 + first.month() - 1;
        int index = start.year() * 12 + start.month() - 1;
        // Rounds up to the next month whose distance from first's month divides by every. First in
        // January, every 3, window from May: distance 4, (3 - 4 % 3) % 3 = 2, giving July. The
        // distance is never negative because start is not before first.
        index += (every - (index - firstIndex) % every) % every;
        for (;; index += every) {
            const QDate due = clampedDay(index / 12, index % 12 + 1, day);
            if (due > end)
                break;
            // The first candidate month can fall due before start (start on the 20th, day 10), so
            // that date is skipped.
            if (due >= start)
                result.append(due);
        }
        break;
    }
    case Kind::Weekly: {
        // Counted from the first weekday on or after the first day, so "every two
        // weeks" starts with it and keeps its rhythm whatever the window.
        const QDate anchor = first.addDays((day - first.dayOfWeek() + 7) % 7);
        // Weeks are counted between Mondays, so the differences below divide by 7 exactly.
        const qint64 firstMonday = anchor.toJulianDay() - anchor.dayOfWeek() + 1;
        QDate due = start.addDays((day - start.dayOfWeek() + 7) % 7);
        // The due day is on or after the anchor and falls on the same weekday. So behind counts
        // weeks past the last week in the rhythm: with every 2 and due one week after the anchor,
        // behind is 1 and 7 days are added.
        const qint64 behind = ((due.toJulianDay() - due.dayOfWeek() + 1 - firstMonday) / 7) % every;
        if (behind != 0)
            due = due.addDays(7 * (every - behind));
        for (; due <= end; due = due.addDays(7 * every))
            result.append(due);
        break;
    }
    case Kind::Yearly:
        for (int year = start.year(); year <= end.year(); ++year) {
            // A 29 February schedule falls on the 28th in other years.
            const QDate due = clampedDay(year, month, day);
            if (due >= start && due <= end)
                result.append(due);
        }
        break;
    }
    return result;
}

QDate Schedule::nextPeriod(const QDate &day) const
{
    switch (kind) {
    case Kind::Monthly:
        return QDate(day.year(), day.month(), 1).addMonths(1);
    case Kind::Weekly:
        // A Wednesday (3) plus 8 - 3 = 5 days lands on the next Monday. A Sunday (7) plus 1 lands
        // on the next day.
        return day.addDays(8 - day.dayOfWeek());
    case Kind::Yearly:
        return QDate(day.year() + 1, 1, 1);
    }
    // Reached only for a Kind value outside the enumerators.
    return day.addDays(1);
}

bool Schedule::sameDays(const Schedule &other) const
{
    // Only what decides the dates is compared. last is ignored, month counts only for Yearly, and
    // every counts only for the others.
    return kind == other.kind && first == other.first && day == other.day
        && (kind != Kind::Yearly || month == other.month) && (kind == Kind::Yearly || every == other.every);
}

QString Schedule::weekdayName(int day)
{
    static const char *const weekdays[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
    // Out-of-range days are clamped into the array: 0 gives Monday's name, 9 gives Sunday's.
    return QString::fromUtf8(weekdays[std::clamp(day, 1, 7) - 1]);
}

QString Schedule::describe() const
{
    switch (kind) {
    case Kind::Monthly:
        return every == 1 ? QStringLiteral("每月 %1 日").arg(day)
                          : QStringLiteral("每 %1 个月的 %2 日").arg(every).arg(day);
    case Kind::Weekly:
        if (every == 1)
            return QStringLiteral("每") + weekdayName(day);
        return (every == 2 ? QStringLiteral("每两周的") : QStringLiteral("每 %1 周的").arg(every)) + weekdayName(day);
    case Kind::Yearly:
        return QStringLiteral("每年 %1 月 %2 日").arg(month).arg(day);
    }
    return QString();
}

QString Schedule::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Monthly:
        return QStringLiteral("monthly");
    case Kind::Weekly:
        return QStringLiteral("weekly");
    case Kind::Yearly:
        return QStringLiteral("yearly");
    }
    return QString();
}

Schedule::Kind Schedule::kindFromName(const QString &name)
{
    if (name == QLatin1String("weekly"))
        return Kind::Weekly;
    if (name == QLatin1String("yearly"))
        return Kind::Yearly;
    // Any other text, empty included, reads as Monthly.
    return Kind::Monthly;
}
