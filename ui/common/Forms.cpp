#include "ui/common/Forms.h"

#include "ui/common/Boxes.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Today.h"
#include "ui_Unit1.h"

#include <QTimer>

namespace {
LedgerDocument *openLedger = nullptr;
}

LedgerDocument &ledgerDocument()
{
    return *openLedger;
}

void CreateForms()
{
    // The document outlives every window: each may still hold it while it closes.
    openLedger = new LedgerDocument();
    Form1 = new TForm1(*openLedger);
    // The dialogs belong to the main window, so they close and end with it.
    Form2 = new TForm2(Form1);
    Form3 = new TForm3(Form1);
    Form5 = new TForm5(Form1);
    Form6 = new TForm6(Form1);
    Form7 = new TForm7(Form1);
    Form8 = new TForm8(Form1);
    Form9 = new TForm9(Form1);
    findWindow = new FindWindow(*openLedger, Form1);
    importWindow = new ImportWindow(*openLedger, Form1);
    quickEntryWindow = new QuickEntryWindow(*openLedger, Form1);
    quickEntryWindow->setWindowFlags(Qt::Window);   // a window of its own, resizable, not a dialog
    reportWindow = new ReportWindow(*openLedger, Form1);
    backupWindow = new BackupWindow(*openLedger, Form1);
    backupWindow->setWindowFlags(Qt::Window);
    budgetWindow = new BudgetWindow(*openLedger, Form1);
    budgetWindow->setWindowFlags(Qt::Window);
    recurringWindow = new RecurringWindow(*openLedger, Form1);
    recurringWindow->setWindowFlags(Qt::Window);
    connectBudgetAndRecurring();
}

void connectBudgetAndRecurring()
{
    QObject::connect(Form1->ui->actBudget, &QAction::triggered, Form1, [] { Form1->showWindow(budgetWindow); });
    QObject::connect(Form1->ui->actRecurring, &QAction::triggered, Form1, [] { Form1->showWindow(recurringWindow); });
    // The menu item says how many are due each time the menu opens; nothing pops up.
    QObject::connect(Form1->ui->N1, &QMenu::aboutToShow, Form1, [] {
        int due = 0;
        try {
            due = RecurringStore(ledgerDocument()).dueCount(today());
        } catch (const std::exception &) {
            due = 0;   // a ledger that cannot be read says so where it is read
        }
        Form1->ui->actRecurring->setText(due > 0 ? QStringLiteral("定期消费（%1 笔到期）…").arg(due)
                                                 : QStringLiteral("定期消费…"));
    });
    // The month totals start building once the first rows show; recurring expenses
    // set to record themselves do so then, and say what they recorded.
    QTimer::singleShot(0, Form1, [] {
        if (!ledgerDocument().connection().isOpen())
            return;   // no ledger yet: the main window has said what to do
        ledgerDocument().monthTotals().build();
        try {
            recordAutomaticRecurring(ledgerDocument());
        } catch (const std::exception &) {
            // A ledger busy or unreadable just now: what is due stays listed, with its count on the menu.
        }
    });
}

void FreeForms()
{
    delete Form1;   // deletes the dialogs it owns
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
    Form5 = nullptr;
    Form6 = nullptr;
    Form7 = nullptr;
    Form8 = nullptr;
    Form9 = nullptr;
    findWindow = nullptr;
    importWindow = nullptr;
    quickEntryWindow = nullptr;
    reportWindow = nullptr;
    backupWindow = nullptr;
    budgetWindow = nullptr;
    recurringWindow = nullptr;
    delete openLedger;
    openLedger = nullptr;
}

void closeDialogs()
{
    const QList<QWidget *> dialogs{Form2,      Form3,        Form5,           Form6, Form7, Form8, Form9,
                                   findWindow, importWindow, quickEntryWindow, reportWindow, backupWindow,
                                   budgetWindow, recurringWindow};
    for (QWidget *dialog : dialogs) {
        if (dialog)
            dialog->close();
    }
}

bool confirmRecordChange(const QString &verb, const QString &typed)
{
    return confirm(QStringLiteral("你确定要%1编号为:  ").arg(verb) + typed + QStringLiteral("   的消费记录么?"),
                   QStringLiteral("Ledgerine:)"), Form1);
}

void placeAsDesigned(QWidget *window, const QPoint &topLeft)
{
    window->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::MSWindowsFixedSizeDialogHint);
    window->setFixedSize(window->size());
    window->move(topLeft);
}
