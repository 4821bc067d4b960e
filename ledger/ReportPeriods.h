#pragma once

#include "ledger/Period.h"

#include <QString>

// How the report window's figures read.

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

// The last day of [from, to] that has passed on `today` when the period holds
// today and goes on after it; invalid when the whole period counts (it is over,
// or it has not begun).
QDate passedUntil(const QDate &from, const QDate &to, const QDate &today);
// The part of the previous period that matches [from, passedTo]: the same days
// of its months when it steps back by months (本月 on the 13th: the 1st-13th of
// last month), as many days from its start otherwise; all of it when passedTo
// is invalid.
Period previousPart(const Period &previous, const QDate &from, const QDate &to, const QDate &passedTo);
