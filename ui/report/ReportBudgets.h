#pragma once

#include "ledger/Budget.h"

#include <QDate>
#include <QHash>
#include <QVariant>

class LedgerDocument;

// The report's 预算 column: for a report of exactly one calendar month, each
// category's budget for it (what may be spent, carry-over included, as the
// 预算 window shows it) and how much of it is used; the total row holds the
// sum of every budget of the month, used by all the month's spending.
class ReportBudgets
{
public:
    // None (no column) for any other period, while the month totals are being
    // built, and when no category has a budget for the month. Throws StoreError.
    static ReportBudgets read(LedgerDocument &ledger, const QDate &from, const QDate &to);
    static bool isOneMonth(const QDate &from, const QDate &to);

    bool isShown() const { return !m_states.isEmpty(); }
    // A cell of the column: a category's row by its key as the report groups
    // it (empty where it has no budget), or the total row.
    QVariant categoryData(const QVariant &key, int role) const;
    QVariant totalData(int role) const;
    // The same amounts as plain numbers for a spreadsheet.
    QString categoryPlain(const QVariant &key) const;
    QString totalPlain() const;

private:
    const BudgetState *stateOf(const QVariant &key) const;
    static QVariant cellData(const BudgetState &state, int role, const QString &what);

    QHash<QString, BudgetState> m_states;   // only the categories with a budget
    BudgetState m_total;
};
