#pragma once

#include <QDate>
#include <QLabel>

class LedgerDocument;
struct BudgetState;

// A category's budget for the month, said where the money is spent:
// "食品费用 本月已用 82%，还剩 ¥360.00", amber or red past the thresholds.
class BudgetLine : public QLabel
{
    Q_OBJECT

public:
    explicit BudgetLine(LedgerDocument &ledger, QWidget *parent = nullptr);
    // After a save: the category's state in the month of day (empty when it has no budget).
    void showFor(const QString &category, const QDate &day);

private:
    void showState(const QString &category, const QDate &day);

    LedgerDocument &m_ledger;
    // On a server ledger the save's month lands later: what to say again then, once.
    QString m_awaitedCategory;
    QDate m_awaitedDay;
};

// How much of a budget is used, in words: "已用 82%，还剩 ¥360.00", "已用 100.4%，超出 ¥2.60",
// and with nothing available "超支 ¥2.60" or "还剩 ¥0.00".
QString budgetUsageText(const BudgetState &state);
// The share used as the words and the bar say it: "82%", "100.4%" (never "100%" past the limit).
QString budgetShareText(const BudgetState &state);
