#pragma once

#include "ledger/Budget.h"
#include "store/budget/BudgetStore.h"
#include "store/document/LedgerDocument.h"

#include <QDate>
#include <QDialog>
#include <QFutureWatcher>
#include <QTimer>

namespace Ui { class BudgetWindow; }

// How much is left this month: per category its budget, spending, what is
// left and a bar; budgets edited in place, a default for every month or an
// amount for the month shown, with carry-over per category.
class BudgetWindow : public QDialog
{
    Q_OBJECT

public:
    explicit BudgetWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~BudgetWindow() override;

    Ui::BudgetWindow *ui;

    enum Column { CategoryColumn, MonthlyColumn, OverrideColumn, CarryColumn, CapColumn, AvailableColumn,
                  SpentColumn, LeftColumn, PerDayColumn, BarColumn };

    QDate month() const { return m_month; }
    void showMonth(const QDate &month);
    // Handlers.
    void previousMonth();
    void nextMonth();
    void thisMonth();
    void refresh();
    // refresh() from the event loop, once however often asked before it.
    void refreshSoon();
    void listCategory(int row);

    // How often a shown window looks for another program's changes.
    static constexpr int ForeignPollInterval = 2000;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void pollForeignChange();
    void settingsRead();
    void fill(const QList<BudgetState> &states);
    void cellEdited(int row, int column);
    void editCell(int row, int column);

    LedgerDocument &m_ledger;
    BudgetStore m_store;
    QDate m_month;
    QList<BudgetState> m_states;
    bool m_uncategorised = false;   // a row for the month's records without a category, after the categories
    bool m_filling = false;
    bool m_editing = false;            // a cell's editor is open
    bool m_refreshAfterEdit = false;   // a refresh came while a cell was being typed in
    bool m_refreshQueued = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;       // asked for while refreshing
    QTimer m_foreignPoll;
    QFutureWatcher<BudgetStore::Settings> m_settingsRead;   // a server ledger's budgets, on their way
    bool m_reading = false;     // until what was read has been taken
    bool m_readAgain = false;
};

// The colour of a budget level, as the bars and the quick entry's line show it.
QString budgetLevelColour(BudgetState::Level level);
