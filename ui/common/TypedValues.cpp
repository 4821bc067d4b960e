/*
 * Turns what the user typed into checked values for an action. Each function returns the value, or
 * calls stopWithNotice with the matching Notices text so the action ends there.
 * requireCurrentRecord re-reads the list's current row before trusting it. typedMonthDays turns a
 * year and month into the p1/p2 bounds of a query.
 */
#include "ui/common/TypedValues.h"

#include "ui/common/Boxes.h"
#include "ledger/ExpenseRecord.h"
#include "store/grid/ListQuery.h"

#include <QDate>

QString filledText(const QString &text, const QString &emptyNotice)
{
    // Only zero-length text is refused; a box holding only spaces passes and is returned as typed.
    if (text.isEmpty())
        stopWithNotice(emptyNotice);
    return text;
}

double typedAmount(const QString &text)
{
    const std::optional<double> amount = parseAmount(text);
    if (!amount)
        stopWithNotice(Notices::AmountNotNumber);
    return *amount;
}

qint64 typedIdentifier(const QString &typed, const QString &emptyNotice, const QString &whatFor)
{
    // Blankness is judged after trimming, unlike filledText, so a box of spaces gets the empty
    // notice rather than the not-whole-number notice.
    if (typed.trimmed().isEmpty())
        stopWithNotice(emptyNotice);
    const std::optional<qint64> id = parseWholeNumber(typed);
    if (!id)
        stopWithNotice(Notices::identifierNotWhole(whatFor));
    return *id;
}

qint64 typedIdentifier(const QString &typed, const QString &whatFor)
{
    return typedIdentifier(typed, Notices::identifierEmpty(whatFor), whatFor);
}

void requireCurrentRecord(ListQuery &query)
{
    if (!query.hasCurrentRecord())
        stopWithNotice(Notices::NoCurrentRecord);
    // The row is refreshed before the Id check, so a record deleted since the listing shows up
    // here as a null Id.
    query.renewCurrent();
    // Another program deleted the record after it was listed: its row reads empty.
    if (query.fieldValue(Field::Id).isNull())
        stopWithNotice(Notices::noRecordWithId(query.currentListedId()));
}

QVariantMap typedMonthDays(const QString &yearText, const QString &monthText)
{
    const std::optional<qint64> year = parseWholeNumber(yearText);
    // Years outside 1–9999 and months outside 1–12 are refused before the QDate is built, so first
    // is always the valid first day of a month.
    if (!year || *year < 1 || *year > 9999)
        stopWithNotice(Notices::YearNotValid);
    const std::optional<qint64> month = parseWholeNumber(monthText);
    if (!month || *month < 1 || *month > 12)
        stopWithNotice(Notices::MonthNotValid);
    const QDate first(int(*year), int(*month), 1);
    // p2 is first plus daysInMonth minus one days: for a 30-day month, first.addDays(29) is the
    // 30th, the month's last day.
    return {{QStringLiteral("p1"), ledgerDateText(first)},
            {QStringLiteral("p2"), ledgerDateText(first.addDays(first.daysInMonth() - 1))}};
}
