#include "ui/common/Forms.h"

#include "ui/common/Boxes.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Period.h"
#include "ui_Unit1.h"

#include <QTimer>

#include <QScreen>

#include <algorithm>

namespace {

LedgerDocument *openLedger = nullptr;

// One entry of the window registry: how the window is made, and its global pointer.
struct Registered {
    std::function<void()> make;
    std::function<QWidget *()> window;
    std::function<void()> forget;
};

template <typename Window, typename Make>
Registered registered(Window *&pointer, Make make)
{
    return {[&pointer, make] { pointer = make(); }, [&pointer]() -> QWidget * { return pointer; },
            [&pointer] { pointer = nullptr; }};
}

// A window of its own, resizable, not a dialog.
template <typename Window>
Window *ownWindow(Window *window)
{
    window->setWindowFlags(Qt::Window);
    return window;
}

// Every window after the main one, in the order they are made. The dialogs
// belong to the main window, so they close and end with it.
const QList<Registered> &programWindows()
{
    static const QList<Registered> windows{
        registered(Form2, [] { return new TForm2(Form1); }),
        registered(Form3, [] { return new TForm3(Form1); }),
        registered(Form5, [] { return new TForm5(Form1); }),
        registered(Form6, [] { return new TForm6(Form1); }),
        registered(Form7, [] { return new TForm7(Form1); }),
        registered(Form8, [] { return new TForm8(Form1); }),
        registered(Form9, [] { return new TForm9(Form1); }),
        registered(findWindow, [] { return new FindWindow(*openLedger, Form1); }),
        registered(importWindow, [] { return new ImportWindow(*openLedger, Form1); }),
        registered(quickEntryWindow, [] { return ownWindow(new QuickEntryWindow(*openLedger, Form1)); }),
        registered(reportWindow, [] { return new ReportWindow(*openLedger, Form1); }),
        registered(backupWindow, [] { return ownWindow(new BackupWindow(*openLedger, Form1)); }),
        registered(budgetWindow, [] { return ownWindow(new BudgetWindow(*openLedger, Form1)); }),
        registered(recurringWindow, [] { return ownWindow(new RecurringWindow(*openLedger, Form1)); }),
        registered(billImportWindow, [] { return new BillImportWindow(*openLedger, Form1); }),
    };
    return windows;
}

} // namespace

LedgerDocument &ledgerDocument()
{
    return *openLedger;
}

void CreateForms()
{
    // The document outlives every window: each may still hold it while it closes.
    openLedger = new LedgerDocument();
    Form1 = new TForm1(*openLedger);
    for (const Registered &window : programWindows())
        window.make();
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
            due = RecurringStore(ledgerDocument()).dueCount(Clock::today());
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
    for (const Registered &window : programWindows())
        window.forget();
    delete openLedger;
    openLedger = nullptr;
}

void closeDialogs()
{
    for (const Registered &window : programWindows()) {
        if (QWidget *dialog = window.window())
            dialog->close();
    }
}

bool confirmRecordChange(const QString &verb, const QString &typed)
{
    return confirmAsDesigned(QStringLiteral("你确定要%1编号为:  ").arg(verb) + typed + QStringLiteral("   的消费记录么?"),
                             QStringLiteral("Ledgerine:)"), Form1);
}

void placeAsDesigned(QWidget *window, const QPoint &topLeft)
{
    window->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::MSWindowsFixedSizeDialogHint);
    window->setFixedSize(window->size());
    moveOnScreen(window, topLeft);
}

QPoint placeOnScreen(const QPoint &designed, const QSize &size, const QRect &available)
{
    auto fit = [](int at, int length, int first, int room) {
        return std::max(first, std::min(at, first + room - length));
    };
    return {fit(designed.x(), size.width(), available.left(), available.width()),
            fit(designed.y(), size.height(), available.top(), available.height())};
}

void moveOnScreen(QWidget *window, const QPoint &designed)
{
    const QScreen *screen = window->screen();
    window->move(screen ? placeOnScreen(designed, window->size(), screen->availableGeometry()) : designed);
}
