#include "store/report/ReportReads.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/report/ReportStatements.h"

namespace ReportReads {

namespace {

QVariantMap rangeParameters(const QDate &from, const QDate &to)
{
    return {{QStringLiteral("p1"), ledgerDateText(from)}, {QStringLiteral("p2"), ledgerDateText(to)}};
}

} // namespace

ReportFigures make(const WorkerLedger &ledger, const ReportRequest &request,
                   const std::optional<MonthTotals::Months> &totals)
{
    if (ledger.location().kind == Location::Server) {
        const std::unique_ptr<LedgerStore> store = LedgerStore::open(ledger.location(), LedgerStore::Hearing::None);
        ReportQuery query(*store);
        if (totals)
            query.useTotals(*totals);
        return query.make(request);
    }
    ReportQuery query(ledger.location().path);
    if (totals)
        query.useTotals(*totals);
    return query.make(request);
}

void listRange(LedgerDocument &ledger, const QDate &from, const QDate &to)
{
    ledger.list(Statements::ReportRangeList, rangeParameters(from, to), Filter::days(from, to));
}

void listCategory(LedgerDocument &ledger, const QDate &from, const QDate &to, const QVariant &category)
{
    QVariantMap parameters = rangeParameters(from, to);
    parameters.insert(QStringLiteral("category"), category);
    // A filter's empty category is the empty text, never a missing one: the
    // records without a category are not listed on a server rather than listed wrong.
    if (ledger.onServer() && category.isNull())
        throw StoreError(QString(), StoreError::Unsupported);
    Filter same = Filter::days(from, to);
    same.category = category.toString();
    ledger.list(Statements::ReportCategoryList, parameters, same);
}

void listOtherCategories(LedgerDocument &ledger, const QDate &from, const QDate &to, int ranked)
{
    QVariantMap parameters = rangeParameters(from, to);
    parameters.insert(QStringLiteral("ranked"), ranked);
    // A filter names no categories to leave out: not yet on a server.
    if (ledger.onServer())
        throw StoreError(QString(), StoreError::Unsupported);
    ledger.list(Statements::ReportOtherCategoriesList, parameters);
}

} // namespace ReportReads
