#pragma once

#include "ledger/Period.h"
#include "store/document/LedgerDocument.h"
#include "store/engine/StoreError.h"

#include "store/find/FindCriteria.h"

#include <QDialog>
#include <QFutureWatcher>

#include <optional>

namespace Ui { class FindWindow; }
class QLabel;

// Finds records by any mix of days, category, text and amounts, lists them
// in the main grid and says how many there are and what they add up to.
// It only reads; what was typed stays while the program runs.
class FindWindow : public QDialog
{
    Q_OBJECT

public:
    FindWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~FindWindow() override;

    Ui::FindWindow *ui;

    // Handlers.
    void btnFindClick();
    void btnThisMonthClick();
    void btnLastMonthClick();
    void btnThisYearClick();
    void btnLastYearClick();
    void btnAllDaysClick();
    void refreshCategories();

signals:
    // The result line has been counted again after a change to the ledger.
    void summaryRefreshed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void offerCategories(const QStringList &categories);
    void setDays(const Period &period);
    // The criteria as typed; false when one is wrong, each wrong field then saying why beside it.
    bool readCriteria(FindCriteria &criteria);
    static void say(QLabel *notice, const QString &text);
    void showSummary(const FindSummary &summary);
    // A change to records the last find counted: the result line is counted again, off the GUI thread.
    void follow(const LedgerChange &change);
    void summaryRead();

    struct Recount {
        FindSummary summary;
        std::optional<StoreError> failure;   // whole, so its kind still chooses the words
        int find = 0;
    };
    std::optional<FindCriteria> m_shown;   // what the result line counts
    int m_finds = 0;   // counts the finds, so a count of an earlier one is not shown
    bool m_recountWanted = false;
    QFutureWatcher<Recount> m_recounting;
    LedgerDocument &m_ledger;
};

extern FindWindow *findWindow;
