#pragma once

#include <QString>
#include <QVariantMap>

class QSqlError;
class QSqlQuery;

// Turns an engine failure into the message the user reads: what happened and
// what to do, in Chinese, with the engine's own text after it.
[[noreturn]] void throwStoreFailure(const QSqlError &error, const QString &fileName);

// Throws StoreError for a text the engine cannot keep as it is (half a surrogate pair).
void refuseUnsavableTexts(const QVariantMap &parameters);

// Binds named values (":name" in the statement, "name" in the map), after refuseUnsavableTexts.
void bindAll(QSqlQuery &query, const QVariantMap &parameters);
