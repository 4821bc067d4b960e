#pragma once

#include "texts/BudgetTexts.h"

#include <QDate>
#include <QLabel>

class LedgerDocument;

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
