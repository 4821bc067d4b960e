#pragma once

#include "texts/Notices.h"

#include <QString>
#include <QVariantMap>

class ListQuery;

// Each check returns the checked value, or shows its notice and ends the
// action (SilentStop) before anything has changed. Windows that say what is
// wrong beside the field use the non-stopping parsers of store/ExpenseRecord.h
// with the same Notices.

// The text as typed; only a box with no characters at all is refused.
QString filledText(const QString &text, const QString &emptyNotice);
// An amount by the rules of parseAmount.
double typedAmount(const QString &text);
// The identifier typed into the modify or delete dialog: a whole number.
qint64 typedIdentifier(const QString &typed, const QString &emptyNotice, const QString &whatFor);
// The same with the usual notice for an empty box.
qint64 typedIdentifier(const QString &typed, const QString &whatFor);
// The list's current row is a record (not a closed list, a total, an empty
// list or a row whose record another program has deleted since the listing).
void requireCurrentRecord(ListQuery &query);
// A typed year and month as the range of the month's days: p1 first, p2 last.
QVariantMap typedMonthDays(const QString &yearText, const QString &monthText);
