/*
 * Adds or reuses a 预算 column in a report table and fills it with each category's available budget,
 * but only when the report covers exactly one calendar month. The column stays hidden for other
 * periods. It stays unfilled until the ledger's month totals are ready. Per-category states come
 * from BudgetStore for that month and are matched to rows by category key; a summed total goes in
 * the row after the categories.
 */
#include "ui/report/ReportBudgetColumn.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/budget/BudgetStore.h"
#include "store/document/LedgerDocument.h"
#include "store/report/ReportQuery.h"

#include <QHash>
#include <QTableWidget>

void showBudgetColumn(QTableWidget *table, const ReportFigures &figures, LedgerDocument &ledger)
{
    const QString title = QStringLiteral("预算");
    int column = -1;
    // Looking up the column by its header title lets repeated calls reuse it rather than add
    // another.
    for (int each = 0; each < table->columnCount(); ++each) {
        if (table->horizontalHeaderItem(each) && table->horizontalHeaderItem(each)->text() == title)
            column = each;
    }
    if (column < 0) {
        column = table->columnCount();
        table->setColumnCount(column + 1);
        table->setHorizontalHeaderItem(column, new QTableWidgetItem(title));
    }
    // Shown only when `from` is a month's first day and `to` is that same month's last day; a
    // range ending one day early hides it.
    const bool oneMonth = figures.from.isValid() && figures.from == monthFirstDay(figures.from)
        && figures.to == monthLastDay(figures.from);
    table->setColumnHidden(column, !oneMonth);
    // Until the totals are ready, any earlier cells are left as they were.
    if (!oneMonth || !ledger.monthTotals().isReady())
        return;
    QHash<QString, BudgetState> budgets;
    for (const BudgetState &state : BudgetStore(ledger).monthStates(figures.from)) {
        if (state.hasBudget())
            budgets.insert(state.category, state);
    }
    qint64 total = 0;
    for (int row = 0; row < figures.categories.size() && row < table->rowCount(); ++row) {
        const QVariant key = figures.categories.at(row).key;
        // A null key, an unfilled category, never matches a budget.
        const auto found = key.isNull() ? budgets.cend() : budgets.constFind(key.toString());
        auto *item = new QTableWidgetItem(found == budgets.cend() ? QString()
                                                                  : moneyText(double(found->available()) / AmountScale));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (found != budgets.cend()) {
            total += found->available();
            if (found->level() == BudgetState::Level::Red)
                item->setForeground(QColor(QStringLiteral("#c62828")));
        }
        table->setItem(row, column, item);
    }
    // The total row is the one right after the last category; its cell stays empty when no
    // category has a budget.
    if (table->rowCount() > figures.categories.size()) {
        auto *item = new QTableWidgetItem(budgets.isEmpty() ? QString() : moneyText(double(total) / AmountScale));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont bold = table->font();
        bold.setBold(true);
        item->setFont(bold);
        table->setItem(int(figures.categories.size()), column, item);
    }
}
