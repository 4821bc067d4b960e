#pragma once

#include <QString>
#include <QStringList>

class ListQuery;

// The store actions of the dialogs, made through the shared list query with
// the program's own statements, for tests that attack the store beneath them.
struct Entry {
    QString item;
    QString quantity = QStringLiteral("1");
    double amount = 2.5;
    QString day = QStringLiteral("2009-07-12");
    QString category = QStringLiteral("交通费用");
    QString note = {};
};

enum class Change { Insert, Update, Delete };

void insertEntry(ListQuery &qry1, const Entry &entry);
void updateEntry(ListQuery &qry1, qint64 id, const Entry &entry);
void deleteEntry(ListQuery &qry1, qint64 id);
// One of the three; id names the record an update or delete changes.
void change(ListQuery &qry1, Change kind, const Entry &entry, qint64 id);

// The items (second field) that ListAll lists, in the store's order.
QStringList listItems(ListQuery &qry1);
