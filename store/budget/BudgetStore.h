#pragma once

#include "ledger/Budget.h"
#include "ledger/Period.h"
#include "store/api/LedgerStore.h"

#include <QDate>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>

class LedgerDocument;

// Says that a budget or its carry-over was set (the side tables hold no
// records, so the document has nothing to say).
class BudgetNotifier : public QObject
{
    Q_OBJECT

signals:
    void changed();
};

// Budgets per category: a default for every month, an amount for one month
// that overrides it, and the carry-over settings; kept in side tables of the
// ledger. Spending comes from the document's month totals. Throws StoreError.
class BudgetStore
{
public:
    explicit BudgetStore(LedgerDocument &ledger);

    // The budgets and carry-overs as set.
    struct Settings {
        QHash<QString, qint64> monthly;
        QHash<QString, QHash<QString, qint64>> overrides;   // category -> month -> units
        QHash<QString, std::pair<QString, qint64>> carries; // category -> (since, cap)
    };
    // Read without waiting: on a server ledger on the store's thread (a failure is thrown by the future).
    QFuture<Settings> settingsLater();

    // Every category the ledger holds or has a budget for, in the month holding `month`.
    QList<BudgetState> monthStates(const QDate &month);
    QList<BudgetState> monthStates(const QDate &month, const Settings &settings);
    // One category's state in the month holding `day` (the quick entry's line).
    BudgetState state(const QString &category, const QDate &day);
    // Lists the month's records of one category in the main grid (an empty category: those without one).
    void listMonth(const QDate &month, const QString &category);

    // -1 clears. The default applies to every month without an amount of its own.
    void setMonthly(const QString &category, qint64 units);
    void setOverride(const QString &category, const QDate &month, qint64 units);
    // Switched on on `day`: that month receives nothing, its left-over is the first to move on
    // (ticked in December, November's overspending stays in November). Switched on again, it
    // starts afresh; a new cap keeps the start.
    void setCarry(const QString &category, bool on, qint64 cap, const QDate &day = Clock::today());

    // All the month's spending, with a budget or without, and the part without a category
    // (none or an empty one), which no budget can cover.
    struct MonthSpending {
        qint64 units = 0;
        qint64 count = 0;
        qint64 uncategorisedUnits = 0;
        qint64 uncategorisedCount = 0;
    };
    MonthSpending monthSpending(const QDate &month);

    // The program's one notifier of budget changes, told after each write above.
    static BudgetNotifier &notifier();

private:
    Settings readSettings();
    static Settings settingsOf(LedgerStore &store);
    BudgetState stateOf(const QString &category, const QDate &month, const Settings &settings);
    void change(const QString &statement, const QVariantMap &parameters);
    // A server ledger: edits the rows of one side table in one write.
    void changeOnServer(const QString &table, const std::function<void(QList<SideRow> &rows)> &edit);

    LedgerDocument &m_ledger;
};
