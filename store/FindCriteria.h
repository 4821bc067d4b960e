#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class StoreConnection;

// What the find window asks for; an unset criterion matches every record.
struct FindCriteria {
    std::optional<QDate> fromDay;
    std::optional<QDate> toDay;
    std::optional<QString> category;
    QString text;                      // found in the item or the note; empty: any
    std::optional<qint64> lowUnits;    // amounts in ten-thousandths of a yuan
    std::optional<qint64> highUnits;

    QString listStatement() const;
    QString summaryStatement() const;
    QVariantMap parameters() const;

private:
    QStringList fragments() const;
};

// A LIKE pattern that finds text anywhere, with \ % and _ taken as themselves.
QString containsPattern(const QString &text);

struct FindSummary {
    qint64 count = 0;
    double total = 0;   // the exact sum, ten-thousandths divided once
};
// How many records match and what they add up to, in one statement. Throws StoreError.
FindSummary findSummary(StoreConnection &connection, const FindCriteria &criteria);
