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
    ReportQuery query(ledger.location().path);
    if (totals)
        query.useTotals(*totals);
    return query.make(request);
}

void listRange(LedgerDocument &ledger, const QDate &from, const QDate &to)
{
    ledger.list(Statements::ReportRangeList, rangeParameters(from, to));
}

void listCategory(LedgerDocument &ledger, const QDate &from, const QDate &to, const QVariant &category)
{
    QVariantMap parameters = rangeParameters(from, to);
    parameters.insert(QStringLiteral("category"), category);
    ledger.list(Statements::ReportCategoryList, parameters);
}

void listOtherCategories(LedgerDocument &ledger, const QDate &from, const QDate &to, int ranked)
{
    QVariantMap parameters = rangeParameters(from, to);
    parameters.insert(QStringLiteral("ranked"), ranked);
    ledger.list(Statements::ReportOtherCategoriesList, parameters);
}

} // namespace ReportReads
