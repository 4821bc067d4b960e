#pragma once

#include <QDate>
#include <QList>
#include <QString>

// When a recurring expense falls due: monthly on a day (every N months),
// weekly on a weekday (every N weeks), or yearly on a month and day, from a
// first day to an optional last one. A day past the month's end (29-31) falls
// on its last day.
struct Schedule {
    enum class Kind { Monthly, Weekly, Yearly };
    Kind kind = Kind::Monthly;
    int every = 1;   // Monthly: months between two occurrences; Weekly: weeks
    int day = 1;     // Monthly and Yearly: day of the month 1-31; Weekly: 1 Monday ... 7 Sunday
    int month = 1;   // Yearly: 1-12
    QDate first;
    QDate last;      // invalid: no end

    bool isValid() const;
    // Every occurrence within [from, to], in order.
    QList<QDate> occurrences(const QDate &from, const QDate &to) const;
    // The first day of the period after the one holding `day` (the next month,
    // the next week's Monday, the next year), whatever the rhythm: each period
    // holds at most one occurrence.
    QDate nextPeriod(const QDate &day) const;
    // Whether the two fall due on the same days.
    bool sameDays(const Schedule &other) const;
    // "每月 31 日", "每 3 个月的 5 日", "每周一", "每两周的周三", "每年 2 月 29 日".
    QString describe() const;
    // "周一" ... "周日" for 1 ... 7.
    static QString weekdayName(int day);

    static QString kindName(Kind kind);
    static Kind kindFromName(const QString &name);
};
