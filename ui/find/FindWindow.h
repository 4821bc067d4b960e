#pragma once

#include "ledger/Period.h"
#include "store/document/LedgerDocument.h"

#include <QDialog>

namespace Ui { class FindWindow; }
struct FindCriteria;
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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void offerCategories(const QStringList &categories);
    void setDays(const Period &period);
    // The criteria as typed; false when one is wrong, each wrong field then saying why beside it.
    bool readCriteria(FindCriteria &criteria);
    static void say(QLabel *notice, const QString &text);
    LedgerDocument &m_ledger;
};

extern FindWindow *findWindow;
