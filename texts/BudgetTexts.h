#pragma once

#include <QDate>
#include <QString>

struct BudgetState;

// How much of a budget is used, in words: "已用 82%，还剩 ¥360.00", "已用 100.4%，超出 ¥2.60",
// and with nothing available "超支 ¥2.60" or "还剩 ¥0.00".
QString budgetUsageText(const BudgetState &state);
// The share used as the words and the bar say it: "82%", "100.4%" (never "100%" past the limit).
QString budgetShareText(const BudgetState &state);
// The line beside a save: "食品费用 本月已用 82%，还剩 ¥360.00" (another month by its number).
QString budgetLineText(const QString &category, const QDate &day, const BudgetState &state);
