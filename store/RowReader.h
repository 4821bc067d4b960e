#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class StoreConnection;

// Reads every row of a catalogue statement into memory, on the program's own
// connection: for the few rows a window shows itself rather than in the main grid.
class RowReader
{
public:
    // Each row's fields in the statement's order; throws StoreError.
    static QList<QVariantList> read(StoreConnection &connection, const QString &statement,
                                    const QVariantMap &parameters = {});
};
