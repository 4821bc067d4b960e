/*
 * Holds the program's clock and the date arithmetic behind named periods and their comparison
 * periods. Clock keeps one shared Source: set replaces it, and now falls back to the system's
 * local time while it is empty. monthOf and yearOf build whole calendar spans, and presetPeriod
 * combines them around a given day. previousPeriod steps a span back by months or by days through
 * steppedBack, and refuses any result that would reach before year 1.
 */
#include "ledger/Period.h"

namespace {
// A function-local static, built on first call, so every caller shares one source.
Clock::Source &source()
{
    static Clock::Source clock;
    return clock;
}
} // namespace

namespace Clock {

void set(Source clock)
{
    source() = std::move(clock);
}

QDateTime now()
{
    // An empty std::function tests false, so an unset or cleared source gives the real clock.
    return source() ? source()() : QDateTime::currentDateTime();
}

QDate today()
{
    return now().date();
}

} // namespace Clock

Period monthOf(const QDate &day)
{
    const QDate first(day.year(), day.month(), 1);
    return {first, QDate(day.year(), day.month(), first.daysInMonth())};
}

Period yearOf(const QDate &day)
{
    return {QDate(day.year(), 1, 1), QDate(day.year(), 12, 31)};
}

int monthsSpanned(const QDate &from, const QDate &to)
{
    // Both ends count: December to the next January gives 1*12 + 1 - 12 + 1 = 2.
    return (to.year() - from.year()) * 12 + to.month() - from.month() + 1;
}

Period presetPeriod(PeriodPreset preset, const QDate &today)
{
    const Period month = monthOf(today);
    switch (preset) {
    case PeriodPreset::ThisMonth:
        return month;
    case PeriodPreset::LastMonth:
        // The day before this month's first always lies in the previous month, January included.
        return monthOf(month.from.addDays(-1));
    case PeriodPreset::ThisYear:
        return yearOf(today);
    case PeriodPreset::LastYear:
        return yearOf(QDate(today.year(), 1, 1).addDays(-1));
    case PeriodPreset::LastTwelveMonths:
        // Eleven months before this month's first, through this month's end, makes twelve whole
        // months.
        return {month.from.addMonths(-11), month.to};
    case PeriodPreset::Everything:
    case PeriodPreset::Custom:
        break;
    }
    // Both ends invalid, which isEverything reads as the whole ledger.
    return {};
}

namespace {

Period steppedBack(const QDate &from, const QDate &to, bool byMonths)
{
    const bool wholeMonths = from.day() == 1 && to.day() == to.daysInMonth();
    // 1–31 March steps back to 1 February through the day before 1 March. With byMonths, 1–30
    // March steps back to 1 February through 30 March minus one month.
    if (from.day() == 1 && (byMonths || wholeMonths)) {
        const int months = monthsSpanned(from, to);
        const QDate previousFrom = from.addMonths(-months);
        // addMonths keeps the day where the month has it, else takes the month's last.
        return {previousFrom, wholeMonths ? from.addDays(-1) : to.addMonths(-months)};
    }
    // 10–16 March is 7 days, so the previous period is 3–9 March.
    const qint64 days = from.daysTo(to) + 1;
    return {from.addDays(-days), from.addDays(-1)};
}

} // namespace

Period previousPeriod(const QDate &from, const QDate &to, bool byMonths)
{
    // QDate counts on past year 1 into years before it, which no ledger holds.
    const QDate firstDay(1, 1, 1);
    // An invalid start is the whole ledger, which has nothing before it.
    if (!from.isValid() || from <= firstDay)
        return {};
    const Period previous = steppedBack(from, to, byMonths);
    if (previous.from < firstDay)
        return {};
    return previous;
}
