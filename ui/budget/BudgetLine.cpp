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
    const QString when = monthFirstDay(day) == monthFirstDay(Clock::today()) ? QStringLiteral("本月")
                                                                      : QStringLiteral("%1月").arg(day.month());
    setText(QStringLiteral("%1 %2%3").arg(category, when, budgetUsageText(state)));
    const QString colour = state.level() == BudgetState::Level::Green ? QString() : budgetLevelColour(state.level());
    setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1; font-weight: bold;").arg(colour));
}

QString budgetShareText(const BudgetState &state)
{
    const int tenths = std::max(state.usedTenths(), 0);
    return tenths % 10 == 0 ? QStringLiteral("%1%").arg(tenths / 10)
                            : QStringLiteral("%1.%2%").arg(tenths / 10).arg(tenths % 10);
}

QString budgetUsageText(const BudgetState &state)
{
    const qint64 left = state.left();
    // With nothing available there is no share to speak of: only whether it was overspent.
    if (state.available() <= 0)
        return state.isOver() ? QStringLiteral("超支 %1").arg(moneyText(double(-left) / AmountScale))
                              : QStringLiteral("还剩 %1").arg(moneyText(double(left) / AmountScale));
    const QString rest = left >= 0 ? QStringLiteral("还剩 %1").arg(moneyText(double(left) / AmountScale))
                                   : QStringLiteral("超出 %1").arg(moneyText(double(-left) / AmountScale));
    return QStringLiteral("已用 %1，%2").arg(budgetShareText(state), rest);
}
