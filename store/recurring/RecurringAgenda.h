#pragma once

#include "store/recurring/RecurringStore.h"

#include <QObject>

// What the recurring expenses need while the program runs, whether or not
// their window was ever opened: how many are due, and the start-up recording
// of the templates that record themselves. Owned by the document.
class RecurringAgenda : public QObject
{
    Q_OBJECT

public:
    explicit RecurringAgenda(LedgerDocument &ledger, QObject *parent = nullptr);

    // Due on `today`; 0 while the ledger cannot be read (the place that reads it says so).
    int dueCount(const QDate &today) const;
    // The due ones of the templates that record themselves; none with no ledger open. Throws StoreError.
    AutomaticPlan automaticPlan(const QDate &today) const;
    // Records them on their days; returns those recorded (one recorded meanwhile is left out). Throws StoreError.
    QList<Occurrence> record(const QList<Occurrence> &chosen) const;

    static QList<Occurrence> inDayOrder(QList<Occurrence> occurrences);

private:
    LedgerDocument &m_ledger;
};
