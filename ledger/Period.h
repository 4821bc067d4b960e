#pragma once

#include <QDate>
#include <QDateTime>

#include <functional>

// "Now" for the whole program: presets, backups, the day quick entry starts
// on. Tests set one moment here instead of a seam per window.
namespace Clock {
using Source = std::function<QDateTime()>;
void set(Source source);   // empty: the real clock
QDateTime now();
QDate today();
} // namespace Clock

// The named periods every window offers, in the order their boxes list them.
// A household's 本月 is the whole calendar month and 今年 the whole year:
// a record dated later this month (rent paid ahead) belongs to them.
enum class PeriodPreset { ThisMonth, LastMonth, ThisYear, LastYear, LastTwelveMonths, Everything, Custom };

struct Period {
    QDate from;   // invalid: the whole ledger
    QDate to;
    bool isEverything() const { return !from.isValid() && !to.isValid(); }
};

// A preset counted from `today`; Everything and Custom give the whole ledger.
Period presetPeriod(PeriodPreset preset, const QDate &today = Clock::today());
// The calendar month and year a day falls in.
Period monthOf(const QDate &day);
Period yearOf(const QDate &day);
// Months from the month of `from` to the month of `to`, both counted.
int monthsSpanned(const QDate &from, const QDate &to);

// The period before, of the same length. Whole months, and with byMonths a
// period from the first of a month, step back by as many months (February
// whole before March whole; 1–30 March after 1–29 February); any other period
// steps back by as many days. A period at the calendar's start has none (invalid).
Period previousPeriod(const QDate &from, const QDate &to, bool byMonths);
