/*
 * Reads every row of a statement into memory through a forward-only QSqlQuery and ends the read
 * before returning; a failure to prepare, execute or step throws through throwStoreFailure.
 */
#include "store/grid/RowReader.h"

#include "store/sqlite/SqlSupport.h"
#include "store/sqlite/StoreConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

QList<QVariantList> readRows(StoreConnection &connection, const QString &statement, const QVariantMap &parameters)
{
    connection.ensureOpen();
    QSqlQuery query(connection.database());
    // Rows are read once, in order, so the query keeps no earlier ones.
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throwStoreFailure(query.lastError(), connection.fileName());
    bindAll(query, parameters);
    if (!query.exec())
        throwStoreFailure(query.lastError(), connection.fileName());
    QList<QVariantList> rows;
    // The column count, taken after exec, sizes every row.
    const int columns = query.record().count();
    while (query.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int column = 0; column < columns; ++column)
            row.append(query.value(column));
        rows.append(row);
    }
    // A read that stops half way (a damaged page, a lock) must not pass for a short list.
    if (query.lastError().isValid())
        throwStoreFailure(query.lastError(), connection.fileName());
    return rows;
}
