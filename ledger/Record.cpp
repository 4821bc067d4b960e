/*
 * Builds a filter for one whole calendar month, both ends included.
 */
#include "ledger/Record.h"

Filter Filter::month(int year, int month)
{
    Filter f;
    f.from = QDate(year, month, 1);
    f.to = f.from.addMonths(1).addDays(-1);
    return f;
}
