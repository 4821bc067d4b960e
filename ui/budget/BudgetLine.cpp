#include "ui/budget/BudgetLine.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/budget/BudgetStore.h"
#include "store/document/LedgerDocument.h"
#include "ui/budget/BudgetWindow.h"

#include <algorithm>

BudgetLine::BudgetLine(LedgerDocument &ledger, QWidget *parent) : QLabel(parent), m_ledger(ledger)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    connect(&m_ledger.monthTotals(), &MonthTotals::ready, this, [this] {
        if (!m_awaitedCategory.isEmpty())
            showState(std::exchange(m_awaitedCategory, {}), m_awaitedDay);
    });
}

void BudgetLine::showFor(const QString &category, const QDate &day)
{
    MonthTotals &totals = m_ledger.monthTotals();
    // The save's own month is re-read when the document says it changed; said here first, so read it now
    // (on a server ledger that read lands later: the line is said then).
    totals.apply(LedgerChange{LedgerChange::Added, {day}, false, 0});
    m_awaitedCategory.clear();
    if (totals.isCatchingUp()) {
        m_awaitedCategory = category;
        m_awaitedDay = day;
        clear();
        return;
    }
    showState(category, day);
}

void BudgetLine::showState(const QString &category, const QDate &day)
{
    const MonthTotals &totals = m_ledger.monthTotals();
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
    setText(budgetLineText(category, day, state));
    const QString colour = state.level() == BudgetState::Level::Green ? QString() : budgetLevelColour(state.level());
    setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1; font-weight: bold;").arg(colour));
}
