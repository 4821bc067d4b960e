#pragma once
#include "ledger/Amount.h"

#include <QDate>
#include <QString>
#include <optional>

// One expense as the ledger holds it: its 编号 and the six fields.
struct Record {
    qint64 id = 0;   // 0 until the store numbers it
    QString item;
    QString quantity;
    Amount amount;
    QDate day;
    QString category;
    QString note;
    bool operator==(const Record &) const = default;
};

// Which records an operation is about; an unset criterion matches every record.
struct Filter {
    QDate from;                         // invalid: open
    QDate to;
    std::optional<QString> category;
    std::optional<QString> note;        // exactly this note
    QString text;                       // found in the item or the note, as typed: % _ \ are themselves
    std::optional<Amount> low;          // amounts within [low, high]
    std::optional<Amount> high;
    qint64 afterId = 0;                 // only records numbered after it: where a list's next page starts
    qint64 throughId = 0;               // and, when set, numbered up to it
    static Filter day(const QDate &day) { Filter f; f.from = f.to = day; return f; }
    static Filter month(int year, int month);
    // The days [from, to]; an invalid end is open.
    static Filter days(const QDate &from, const QDate &to) { Filter f; f.from = from; f.to = to; return f; }
};

// The order of a scan. Ties always fall back to 编号, so a page boundary is exact.
enum class Order { ById, ByDay, ByDayDescending };

struct Totals {
    qint64 count = 0;
    Amount sum;
};

// One month and category's sum (month as "YYYY-MM").
struct MonthCell {
    QString month;
    QString category;
    Amount sum;
    qint64 count = 0;
};
