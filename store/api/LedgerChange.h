#pragma once

#include <QDate>
#include <QSet>

// What a write did to the ledger, so that every window showing figures can
// tell whether its own are touched.
struct LedgerChange {
    enum Kind { Added = 1, Changed = 2, Removed = 4, Replaced = 8 };
    int kinds = 0;
    QSet<QDate> days;       // the days whose records were added, changed or removed
    bool allDays = false;   // the days are not known: any figure may have moved
    quint64 generation = 0; // the opening of the ledger the change belongs to
    bool foreign = false;   // made by another program or another member

    bool isEmpty() const { return kinds == 0; }
    bool replaced() const { return kinds & Replaced; }
    // Records of a day in [from, to] may have changed; an invalid end is open.
    bool touches(const QDate &from, const QDate &to) const
    {
        if (allDays || replaced())
            return true;
        for (const QDate &day : days) {
            if ((!from.isValid() || day >= from) && (!to.isValid() || day <= to))
                return true;
        }
        return false;
    }
    void merge(const LedgerChange &other)
    {
        kinds |= other.kinds;
        days.unite(other.days);
        allDays = allDays || other.allDays;
        foreign = foreign || other.foreign;
        generation = qMax(generation, other.generation);
    }
};
