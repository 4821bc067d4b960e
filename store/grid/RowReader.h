#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class StoreConnection;

// Every row of a statement, read whole and the read ended, for a window that
// shows a few values of its own (lists go to the grid through qry1).
// Throws StoreError.
QList<QVariantList> readRows(StoreConnection &connection, const QString &statement,
                             const QVariantMap &parameters = {});
