#include "ui/common/Forms.h"

#include "ui/common/Boxes.h"
#include "ledger/ExpenseRecord.h"

#include <QScreen>

#include <algorithm>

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
    quickEntryWindow->setWindowFlags(Qt::Window);   // a window of its own, resizable, beside the main window
    reportWindow = new ReportWindow(*openLedger, Form1);
    backupWindow = new BackupWindow(*openLedger, Form1);
    backupWindow->setWindowFlags(Qt::Window);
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
    delete openLedger;
    openLedger = nullptr;
}

void closeDialogs()
{
    const QList<QWidget *> dialogs{Form2,      Form3,        Form5,           Form6, Form7, Form8, Form9,
                                   findWindow, importWindow, quickEntryWindow, reportWindow, backupWindow};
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
