/*
 * Recognises which catalogue statement a caller ran by comparing whitespace-squeezed text, and
 * rewrites it with its bound parameters as a DesignedQuery: a list or sum filter, or a record to
 * insert, update or delete. The helpers read and check the parameters and throw StoreError Refused
 * with the offending value when a day, amount or id cannot be read; any statement not in the
 * catalogue throws Unsupported.
 */
#include "store/grid/DesignedQueries.h"

#include "ledger/ExpenseRecord.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Statements.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// Lines joined by CR LF or by a blank compare as one text.
QString squeezed(const QString &statement)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return statement.simplified().replace(blanks, QStringLiteral(" "));
}

QString textOf(const QVariantMap &parameters, const QString &name)
{
    return parameters.value(name).toString();
}

QDate dayOf(const QVariantMap &parameters, const QString &name)
{
    const QVariant value = parameters.value(name);
    // A day may arrive as a QDate or as ledger text; an invalid date of either kind is refused.
    const QDate day = value.typeId() == QMetaType::QDate ? value.toDate() : dateFromLedgerText(value.toString());
    if (!day.isValid())
        throw StoreError(QString(), StoreError::Refused, value.toString());
    return day;
}

Amount amountOf(const QVariant &value)
{
    // A typed amount reaches the designed statements as a double; it held at most
    // four decimals, so written with four it is the amount typed.
    const QString text = value.typeId() == QMetaType::Double ? QString::number(value.toDouble(), 'f', 4)
                                                               : value.toString().trimmed();
    const std::optional<Amount> amount = Amount::fromDecimal(text);
    // For example 12.5 becomes 12.5000 before parsing; a non-finite double is refused even if
    // fromDecimal accepted its text.
    if (!amount || (value.typeId() == QMetaType::Double && !std::isfinite(value.toDouble())))
        throw StoreError(QString(), StoreError::Refused, value.toString());
    return *amount;
}

qint64 idOf(const QVariantMap &parameters)
{
    bool ok = false;
    // A missing or non-numeric id fails toLongLong and is refused.
    const qint64 id = parameters.value(Param::Id).toLongLong(&ok);
    if (!ok)
        throw StoreError(QString(), StoreError::Refused, parameters.value(Param::Id).toString());
    return id;
}

Record recordOf(const QVariantMap &parameters)
{
    Record record;
    // Missing texts read as empty strings; only the amount and the day can make a record refused.
    record.item = textOf(parameters, Param::Item);
    record.quantity = textOf(parameters, Param::Quantity);
    record.amount = amountOf(parameters.value(Param::Amount));
    record.day = dayOf(parameters, Param::Day);
    record.category = textOf(parameters, Param::Category);
    record.note = textOf(parameters, Param::Note);
    return record;
}

Filter between(const QVariantMap &parameters)
{
    Filter filter;
    // Both ends must be valid days, or the whole query is refused.
    filter.from = dayOf(parameters, QStringLiteral("p1"));
    filter.to = dayOf(parameters, QStringLiteral("p2"));
    return filter;
}

} // namespace

DesignedQuery designedQuery(const QString &statement, const QVariantMap &parameters)
{
    const QString text = squeezed(statement);
    // Each catalogue statement is squeezed the same way before comparing, so a statement written
    // in any other words or order falls through to Unsupported.
    const auto is = [&text](const QString &known) { return text == squeezed(known); };
    const QString date = QStringLiteral("date");
    const QString category = QStringLiteral("category");
    DesignedQuery query;
    // ListAll keeps the query as default-constructed.
    if (is(Statements::ListAll)) {
    } else if (is(Statements::ListByDate)) {
        query.filter = Filter::day(dayOf(parameters, date));
    } else if (is(Statements::ListByCategory)) {
        query.filter.category = textOf(parameters, category);
    } else if (is(Statements::ListByDateCategory)) {
        query.filter = Filter::day(dayOf(parameters, date));
        query.filter.category = textOf(parameters, category);
    } else if (is(Statements::ListByNote)) {
        query.filter.note = textOf(parameters, QStringLiteral("note"));
    } else if (is(Statements::ListByMonth)) {
        query.filter = between(parameters);
    } else if (is(Statements::DaySumList) || is(Statements::DaySumDirect)) {
        query.kind = DesignedQuery::Sum;
        query.filter = Filter::day(dayOf(parameters, date));
    } else if (is(Statements::MonthSumList) || is(Statements::MonthSumDirect)) {
        query.kind = DesignedQuery::Sum;
        query.filter = between(parameters);
    } else if (is(Statements::MonthCategorySumList) || is(Statements::MonthCategorySumDirect)) {
        query.kind = DesignedQuery::Sum;
        query.filter = between(parameters);
        query.filter.category = textOf(parameters, QStringLiteral("p3"));
    } else if (is(Statements::InsertExpense.join(QLatin1Char(' ')))) {
        query.kind = DesignedQuery::Insert;
        query.record = recordOf(parameters);
    } else if (is(Statements::UpdateExpense)) {
        query.kind = DesignedQuery::Update;
        query.record = recordOf(parameters);
        // The update carries the full record and its id; the delete below needs only the id.
        query.record.id = idOf(parameters);
    } else if (is(Statements::DeleteExpense)) {
        query.kind = DesignedQuery::Delete;
        query.record.id = idOf(parameters);
    } else {
        throw StoreError(QString(), StoreError::Unsupported);
    }
    return query;
}
