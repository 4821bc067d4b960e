#pragma once

#include "ledger/Record.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class StoreConnection;
struct FindSummary;

// What the find window asks for; an unset criterion matches every record.
struct FindCriteria {
    std::optional<QDate> fromDay;
    std::optional<QDate> toDay;
    std::optional<QString> category;
    QString text;                      // found in the item or the note; empty: any
    std::optional<qint64> lowUnits;    // amounts in ten-thousandths of a yuan
    std::optional<qint64> highUnits;

    QString summaryStatement() const;
    QString listStatement() const;
    QVariantMap parameters() const;
    // The same records as the list statement, for the store interface (a server ledger).
    Filter filter() const;

    // With no day or category, the list would read every record again: the
    // summary's first and last matching 编号 bound it instead.
    void narrowTo(const FindSummary &summary);

private:
    struct Criterion;
    static const QList<Criterion> &table();
    QStringList fragments() const;

    bool m_narrowed = false;
    QVariant m_firstId;   // null when nothing matches: the list reads nothing
    QVariant m_lastId;
};

// A LIKE pattern that finds text anywhere, with \ % and _ taken as themselves.
QString containsPattern(const QString &text);

struct FindSummary {
    qint64 count = 0;
    double total = 0;   // the exact sum, ten-thousandths divided once
    QVariant firstId;   // the lowest and highest matching 编号, null for none
    QVariant lastId;
};
// How many records match, what they add up to and where they lie, in one statement. Throws StoreError.
FindSummary findSummary(StoreConnection &connection, const FindCriteria &criteria);
// The same on a connection of its own to the file, for a worker thread. Throws StoreError.
FindSummary findSummary(const QString &fileName, const FindCriteria &criteria);
// The summary of the store interface's totals; the 编号 bounds stay null, as
// only the file's list statement uses them.
FindSummary findSummary(const Totals &totals);
