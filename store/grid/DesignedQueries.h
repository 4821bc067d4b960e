#pragma once

#include "ledger/Record.h"

#include <QString>
#include <QVariantMap>

// The designed windows' statements as operations of the store interface, for
// a ledger the file engine's SQL cannot reach (a server). Only the statements
// of the designed catalogue are known; anything else is refused (Unsupported).
struct DesignedQuery {
    enum Kind { List, Sum, Insert, Update, Delete };
    Kind kind = List;
    Filter filter;   // List and Sum
    Record record;   // Insert and Update (with its 编号), Delete (only its 编号)
};

// Throws StoreError for a statement it does not know or a value that is no
// ledger value (a day that is not a day, an amount that is not a number).
DesignedQuery designedQuery(const QString &statement, const QVariantMap &parameters);
