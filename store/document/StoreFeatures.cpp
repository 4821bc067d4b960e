#include "store/document/StoreFeatures.h"

#include "store/backup/SideTables.h"
#include "store/bills/BillStore.h"
#include "store/budget/BudgetStatements.h"
#include "store/recurring/RecurringStatements.h"
#include "store/sqlite/EngineHooks.h"

namespace {

void install()
{
    EngineHooks::Hooks hooks;
    // Side tables the program cannot use refuse the ledger now, naming the table, rather than
    // showing absurd figures or failing later changes with words about something else.
    hooks.openingCheck = [](Sqlite::Db *db, const QString &fileName) {
        const QString problem = SideTables::problem(db, fileName);
        return problem.isEmpty() ? QString() : SideTables::openingRefused(fileName, problem);
    };
    // Budgets and recurring expenses, beside the records (also made on their first use).
    for (const char *side : {BudgetStatements::CreateBudgetTable, BudgetStatements::CreateCarryTable,
                             RecurringStatements::CreateTemplateTable, RecurringStatements::CreateOccurrenceTable})
        hooks.sideTables.append(QString::fromUtf8(side));
    // The bill import's side tables from the start (an import also makes them in an older ledger).
    hooks.newLedgerSteps.append(&addBillTables);
    EngineHooks::install(std::move(hooks));
}

} // namespace

void installStoreFeatures()
{
    // Once: a hook never changes under a connection that is using it.
    static const bool installed = (install(), true);
    Q_UNUSED(installed);
}
