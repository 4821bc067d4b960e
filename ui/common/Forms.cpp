#include "ui/common/Forms.h"

#include "ui/common/Boxes.h"
#include "ui/start/LedgerChoice.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Period.h"
#include "store/recurring/RecurringAgenda.h"
#include "ui/phone/PhoneWindow.h"
#include "ui/recurring/AutomaticRecording.h"
#include "ui_Unit1.h"

#include <QFutureWatcher>
#include <QTimer>

#include <QScreen>

#include <algorithm>

namespace {

LedgerDocument *openLedger = nullptr;
Windows *openWindows = nullptr;
RecurringAgenda *recurringAgenda = nullptr;

// One designed window: how it is made, and its global pointer.
struct Designed {
    std::function<void()> make;
    std::function<QWidget *()> window;
    std::function<void()> forget;
};

template <typename Window>
Designed designed(Window *&pointer)
{
    return {[&pointer] { pointer = new Window(Form1); }, [&pointer]() -> QWidget * { return pointer; },
            [&pointer] { pointer = nullptr; }};
}

// The designed dialogs, in the order they are made. They belong to the main
// window, so they close and end with it.
const QList<Designed> &designedWindows()
{
    static const QList<Designed> windows{designed(Form2), designed(Form3), designed(Form5), designed(Form6),
                                         designed(Form7), designed(Form8), designed(Form9)};
    return windows;
}

} // namespace

LedgerDocument &ledgerDocument()
{
    return *openLedger;
}

void CreateForms(const Location &ledger)
{
    // The document outlives every window: each may still hold it while it closes.
    openLedger = new LedgerDocument(ledger);
    recurringAgenda = new RecurringAgenda(*openLedger, openLedger);
    Form1 = new TForm1(*openLedger);
    if (openLedger->onServer())
        Form1->setWindowTitle(Form1->windowTitle() + serverLedgerTitle(ledger));
    for (const Designed &window : designedWindows())
        window.make();
    // The newer windows are made when first opened: none of them holds up the first rows.
    openWindows = new Windows(*openLedger, Form1);
    Form1->setWindows(*openWindows);
    startBudgetAndRecurring();
}

void startBudgetAndRecurring()
{
    QObject::connect(Form1->ui->actBudget, &QAction::triggered, Form1,
                     [] { Form1->showWindow(&Form1->windows().budget()); });
    QObject::connect(Form1->ui->actRecurring, &QAction::triggered, Form1,
                     [] { Form1->showWindow(&Form1->windows().recurring()); });
    QObject::connect(Form1->ui->actPhone, &QAction::triggered, Form1,
                     [] { Form1->showWindow(&Form1->windows().phone()); });
    // The menu item says how many are due each time the menu opens; nothing pops up.
    QObject::connect(Form1->ui->N1, &QMenu::aboutToShow, Form1, [] {
        const auto say = [](int due) {
            Form1->ui->actRecurring->setText(due > 0 ? QStringLiteral("定期消费（%1 笔到期）…").arg(due)
                                                     : QStringLiteral("定期消费…"));
        };
        if (!ledgerDocument().onServer()) {
            say(recurringAgenda->dueCount(Clock::today()));
            return;
        }
        // A server ledger counts on the store's thread: the open menu says the count when it lands.
        auto *counting = new QFutureWatcher<int>(Form1);
        QObject::connect(counting, &QFutureWatcher<int>::finished, Form1, [counting, say] {
            int due = 0;
            try {
                due = counting->result();
            } catch (const std::exception &) {
                due = 0;   // the place that reads the ledger says what is wrong
            }
            say(due);
            counting->deleteLater();
        });
        counting->setFuture(RecurringStore(ledgerDocument()).dueCountLater(Clock::today()));
    });
    // The month totals start building once the first rows show; recurring expenses
    // set to record themselves do so then, and say what they recorded.
    QTimer::singleShot(0, Form1, [] {
        if (!ledgerDocument().onServer() && !ledgerDocument().connection().isOpen())
            return;   // no ledger file yet: the main window has said what to do
        ledgerDocument().monthTotals().build();
        try {
            recordAutomaticRecurring(*recurringAgenda);
        } catch (const std::exception &) {
            // A ledger busy or unreadable just now: what is due stays listed, with its count on the menu.
        }
    });
}

void FreeForms()
{
    delete Form1;   // deletes the dialogs and windows it owns
    Form1 = nullptr;
    for (const Designed &window : designedWindows())
        window.forget();
    delete openWindows;
    openWindows = nullptr;
    delete openLedger;   // and the agenda it owns
    openLedger = nullptr;
    recurringAgenda = nullptr;
}

void closeDialogs()
{
    for (const Designed &window : designedWindows()) {
        if (QWidget *dialog = window.window())
            dialog->close();
    }
    if (openWindows)
        openWindows->closeAll();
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
