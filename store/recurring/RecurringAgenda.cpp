/*
 * Wraps RecurringStore for the document. Each call builds a short-lived RecurringStore on the held
 * ledger and forwards to it, adding a guard or a shortcut where the window needs one.
 */
#include "store/recurring/RecurringAgenda.h"

#include "store/document/LedgerDocument.h"

#include <algorithm>

RecurringAgenda::RecurringAgenda(LedgerDocument &ledger, QObject *parent) : QObject(parent), m_ledger(ledger)
{
}

int RecurringAgenda::dueCount(const QDate &today) const
{
    try {
        return RecurringStore(m_ledger).dueCount(today);
    } catch (const std::exception &) {
        // Any std::exception from the read becomes 0.
        return 0;
    }
}

AutomaticPlan RecurringAgenda::automaticPlan(const QDate &today) const
{
    if (!m_ledger.onServer() && !m_ledger.connection().isOpen())
        return {};   // no ledger file yet: the main window has said what to do
    return RecurringStore(m_ledger).planAutomatic(today);
}

QList<Occurrence> RecurringAgenda::record(const QList<Occurrence> &chosen) const
{
    // An empty choice returns at once, and no store is built.
    return chosen.isEmpty() ? QList<Occurrence>() : RecurringStore(m_ledger).record(chosen);
}

QList<Occurrence> RecurringAgenda::inDayOrder(QList<Occurrence> occurrences)
{
    // The sort is stable, so occurrences on the same day keep their incoming order.
    std::stable_sort(occurrences.begin(), occurrences.end(),
                     [](const Occurrence &a, const Occurrence &b) { return a.day < b.day; });
    return occurrences;
}
