/*
 * Turns a BudgetState into words. Amounts are integers that are divided by AmountScale for
 * moneyText, and the share is kept in tenths of a percent.
 */
#include "texts/BudgetTexts.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"

#include <algorithm>

QString budgetShareText(const BudgetState &state)
{
    // Negative tenths are clamped to 0; 820 gives "82%" and 1004 gives "100.4%".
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
    // With a positive budget, left is negative once it is overspent, and its size is shown as the
    // excess.
    const QString rest = left >= 0 ? QStringLiteral("还剩 %1").arg(moneyText(double(left) / AmountScale))
                                   : QStringLiteral("超出 %1").arg(moneyText(double(-left) / AmountScale));
    return QStringLiteral("已用 %1，%2").arg(budgetShareText(state), rest);
}

QString budgetLineText(const QString &category, const QDate &day, const BudgetState &state)
{
    // The current month is shown as a word; any other month is shown by its number, so 7 gives
    // "7月".
    const QString when = monthFirstDay(day) == monthFirstDay(Clock::today()) ? QStringLiteral("本月")
                                                                      : QStringLiteral("%1月").arg(day.month());
    return QStringLiteral("%1 %2%3").arg(category, when, budgetUsageText(state));
}
