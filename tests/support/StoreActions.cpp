/*
 * Drives the store's insert, update, delete and list statements through a caller's ListQuery. Each
 * action closes the query and replaces its text before binding parameters and running it, so calls
 * may follow one another on the same query in any order.
 */
#include "support/StoreActions.h"
#include "support/TestLedger.h"

#include "store/grid/ListQuery.h"
#include "store/sqlite/Statements.h"

#include <QAbstractItemModel>

namespace {

void setFields(ListQuery &qry1, const Entry &entry)
{
    qry1.setParameters(expenseValues(entry.item, entry.quantity, entry.amount, entry.day, entry.category, entry.note));
}

} // namespace

void insertEntry(ListQuery &qry1, const Entry &entry)
{
    qry1.close();
    qry1.setLines(Statements::InsertExpense);
    setFields(qry1, entry);
    qry1.execute();
}

void updateEntry(ListQuery &qry1, qint64 id, const Entry &entry)
{
    qry1.close();
    qry1.clearText();
    qry1.setText(Statements::UpdateExpense);
    setFields(qry1, entry);
    // The id is bound after the six fields, since it is not among the parameters that
    // expenseValues fills.
    qry1.setParameter(Param::Id, id);
    qry1.execute();
}

void deleteEntry(ListQuery &qry1, qint64 id)
{
    qry1.close();
    qry1.clearText();
    qry1.setText(Statements::DeleteExpense);
    qry1.setParameter(Param::Id, id);
    qry1.execute();
}

void change(ListQuery &qry1, Change kind, const Entry &entry, qint64 id)
{
    switch (kind) {
    case Change::Insert: insertEntry(qry1, entry); break;
    case Change::Update: updateEntry(qry1, id, entry); break;
    case Change::Delete: deleteEntry(qry1, id); break;
    }
}

QStringList listItems(ListQuery &qry1)
{
    qry1.close();
    qry1.clearText();
    qry1.addLine(Statements::ListAll);
    qry1.open();
    QStringList items;
    for (int row = 0; row < qry1.rowCount(); ++row)
        items.append(qry1.model()->index(row, 1).data().toString());
    return items;
}
