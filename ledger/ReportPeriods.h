#pragma once

#include <QDate>
#include <QString>

// The periods of the report window and how its figures read.

// The choices of the period box, in its order.
enum class ReportPreset { ThisMonth, LastMonth, ThisYear, LastYear, LastTwelveMonths, Everything, Custom };

struct ReportPeriod {
    QDate from;   // invalid: the whole ledger
    QDate to;
};

// A preset counted from today: this month and this year run to today.
ReportPeriod presetPeriod(ReportPreset preset, const QDate &today);

// The period before, of the same length. Whole months, and with byMonths a
// period from the first of a month, step back by as many months (February
// whole before March whole; 1–30 March after 1–29 February); any other period
// steps back by as many days. A period that would begin before the first day
// a ledger holds (0001-01-01) has none: both dates invalid.
ReportPeriod previousPeriod(const QDate &from, const QDate &to, bool byMonths);

// The first and last day a ledger holds.
inline const QDate FirstLedgerDay(1, 1, 1);
inline const QDate LastLedgerDay(9999, 12, 31);

// "比上期 +12.5%" from exact sums; a previous period with nothing gives "比上期 新增".
// Where either period is a net refund a percentage means nothing: the
// difference is said in words ("比上期 多支出 ¥12.00", "比上期 新增退款").
QString changeText(qint64 units, qint64 previousUnits);
// A part of a whole as "45.2%"; "—" when the whole is not above zero or the
// part is a refund (shares are of what was spent).
QString shareText(qint64 part, qint64 whole);
// An exact sum in words where it is below zero: "¥12.00", "退款 ¥3.00".
QString netAmountText(qint64 units, const QString &refundWord = QStringLiteral("退款"));
// Exact ten-thousandths as a plain number for a spreadsheet: "1234.5", "-0.0001", "12".
QString plainAmountText(qint64 units);
