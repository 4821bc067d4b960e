#include "ui/report/ReportBudgets.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/ReportPeriods.h"
#include "store/budget/BudgetStore.h"
#include "store/document/LedgerDocument.h"
#include "ui/budget/BudgetLine.h"
#include "ui/budget/BudgetWindow.h"

#include <QColor>
#include <QFont>

ReportBudgets ReportBudgets::read(LedgerDocument &ledger, const QDate &from, const QDate &to)
{
    ReportBudgets budgets;
    if (!isOneMonth(from, to))
        return budgets;
    // Spending comes from the month totals: until they are built the column waits for their ready().
    if (!ledger.monthTotals().isReady())
        return budgets;
    budgets.m_total.monthly = 0;
    BudgetStore store(ledger);
    for (const BudgetState &state : store.monthStates(from)) {
        if (!state.hasBudget())
            continue;
        budgets.m_states.insert(state.category, state);
        // Limits and carry-overs apart: an overspending carried may leave less than nothing available.
        budgets.m_total.monthly += state.limit();
        budgets.m_total.carried += state.carried;
    }
    // Against all the month's spending, as the 预算 window's total row and the report's own total.
    budgets.m_total.spent = store.monthSpending(from).units;
    return budgets;
}

bool ReportBudgets::isOneMonth(const QDate &from, const QDate &to)
{
    return from.isValid() && from == monthFirstDay(from) && to == monthLastDay(from);
}

const BudgetState *ReportBudgets::stateOf(const QVariant &key) const
{
    if (key.isNull())
        return nullptr;
    const auto found = m_states.constFind(key.toString());
    return found == m_states.cend() ? nullptr : &*found;
}

QVariant ReportBudgets::categoryData(const QVariant &key, int role) const
{
    const BudgetState *state = stateOf(key);
    return state ? cellData(*state, role, QString()) : QVariant();
}

QVariant ReportBudgets::totalData(int role) const
{
    return cellData(m_total, role, QStringLiteral("所有类别的预算之和；本月全部支出"));
}

QVariant ReportBudgets::cellData(const BudgetState &state, int role, const QString &what)
{
    const BudgetState::Level level = state.level();
    const bool warned = level == BudgetState::Level::Amber || level == BudgetState::Level::Red;
    switch (role) {
    case Qt::DisplayRole:
        return moneyText(double(state.available()) / AmountScale);
    case Qt::ForegroundRole:
        return warned ? QVariant(QColor(budgetLevelColour(level))) : QVariant();
    case Qt::FontRole:
        // Bold where coloured, as quick entry's line: amber alone is faint on white.
        if (warned) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QVariant();
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return what + budgetUsageText(state);
    default:
        return QVariant();
    }
}

QString ReportBudgets::categoryPlain(const QVariant &key) const
{
    const BudgetState *state = stateOf(key);
    return state ? plainAmountText(state->available()) : QString();
}

QString ReportBudgets::totalPlain() const
{
    return isShown() ? plainAmountText(m_total.available()) : QString();
}
