#include "ui/budget/BudgetLine.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/budget/BudgetStore.h"
#include "store/document/LedgerDocument.h"
#include "ui/budget/BudgetWindow.h"

BudgetLine::BudgetLine(LedgerDocument &ledger, QWidget *parent) : QLabel(parent), m_ledger(ledger)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void BudgetLine::showFor(const QString &category, const QDate &day)
{
    MonthTotals &totals = m_ledger.monthTotals();
    // The save's own month is re-read when the document says it changed; said here first, so read it now.
    totals.apply(LedgerChange{LedgerChange::Added, {day}, false, 0});
    if (category.isEmpty() || !totals.isReady()) {
        clear();
        return;
    }
    BudgetState state;
    try {
        state = BudgetStore(m_ledger).state(category, day);
    } catch (const std::exception &) {
        state = BudgetState();   // the record is saved; a budget that cannot be read now is not said
    }
    if (!state.hasBudget()) {
        clear();
        return;
    }
    const QString when = monthFirstDay(day) == monthFirstDay(Clock::today()) ? QStringLiteral("本月")
                                                                      : QStringLiteral("%1月").arg(day.month());
    setText(QStringLiteral("%1 %2%3").arg(category, when, budgetUsageText(state)));
    const QString colour = state.level() == BudgetState::Level::Green ? QString() : budgetLevelColour(state.level());
    setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1; font-weight: bold;").arg(colour));
}

QString budgetUsageText(const BudgetState &state)
{
    const QString used = state.percent() < 0 ? QStringLiteral("已超支") : QStringLiteral("已用 %1%").arg(state.percent());
    const QString left = state.left() >= 0 ? QStringLiteral("还剩 %1").arg(moneyText(double(state.left()) / AmountScale))
                                           : QStringLiteral("超出 %1").arg(moneyText(double(-state.left()) / AmountScale));
    return used + QStringLiteral("，") + left;
}
