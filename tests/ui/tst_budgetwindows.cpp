// The 预算 and 定期消费 windows, quick entry's budget and due lines, and the
// menu item that counts what is due, driven as a user would, offscreen.
#include "support/TestLedger.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/budget/BudgetStore.h"
#include "store/recurring/RecurringStore.h"
#include "ui/budget/BudgetLine.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/recurring/DueLine.h"
#include "ui_BudgetWindow.h"
#include "ui_QuickEntryWindow.h"
#include "ui_RecurringWindow.h"
#include "ui_Unit1.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

const QDate Today(2025, 3, 15);
const QString Food = QStringLiteral("食品费用");
constexpr qint64 Yuan = AmountScale;

QStringList column(QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts.append(table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

int rowOf(QTableWidget *table, const QString &category)
{
    return int(column(table, 0).indexOf(category));
}

} // namespace

class BudgetWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Clock::set([] { return QDateTime(Today, QTime(12, 0)); }); }
    void cleanupTestCase() { Clock::set({}); }
    void budgetWindowEditsInPlaceAndLists();
    void quickEntrySaysTheBudget_data();
    void quickEntrySaysTheBudget();
    void rentRecordedFromTheDueList();
    void automaticOnesRecordedAtStartUpAndSaid();
};

void BudgetWindowsTest::budgetWindowEditsInPlaceAndLists()
{
    TestLedger ledger;
    const qint64 bread = ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 90, QStringLiteral("2025-03-02"), Food, {});
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 50, QStringLiteral("2025-02-02"), Food, {});
    ledger.add(QStringLiteral("地铁"), QStringLiteral("1"), 10, QStringLiteral("2025-03-03"), QStringLiteral("交通费用"), {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    Ui::BudgetWindow *ui = budgetWindow->ui;
    Form1->ui->actBudget->trigger();
    QVERIFY(budgetWindow->isVisible());
    QCOMPARE(ui->monthLabel->text(), QStringLiteral("2025年3月（本月）"));
    QCOMPARE(column(ui->budgetTable, 0), QStringList({QStringLiteral("交通费用"), Food, QStringLiteral("合计")}));

    // A default of 100 for every month, typed in place; March left 10, over the 17 days from today on.
    const int food = rowOf(ui->budgetTable, Food);
    ui->budgetTable->item(food, BudgetWindow::MonthlyColumn)->setText(QStringLiteral("100"));
    QTRY_COMPARE(ui->budgetTable->item(food, BudgetWindow::LeftColumn)->text(), moneyText(10));
    QCOMPARE(ui->budgetTable->item(food, BudgetWindow::PerDayColumn)->text(), moneyText(0.5882));
    auto *bar = qobject_cast<QProgressBar *>(ui->budgetTable->cellWidget(food, BudgetWindow::BarColumn));
    QCOMPARE(bar->value(), 90);
    QVERIFY(bar->styleSheet().contains(budgetLevelColour(BudgetState::Level::Amber)));

    // This month only: 200 overrides the default; February keeps it.
    ui->budgetTable->item(food, BudgetWindow::OverrideColumn)->setText(QStringLiteral("200"));
    QTRY_COMPARE(ui->budgetTable->item(food, BudgetWindow::LeftColumn)->text(), moneyText(110));
    ui->previousButton->click();
    QCOMPARE(ui->monthLabel->text(), QStringLiteral("2025年2月"));
    QCOMPARE(ui->budgetTable->item(food, BudgetWindow::LeftColumn)->text(), moneyText(50));
    QCOMPARE(ledger.query(QStringLiteral("select category, month, units from ledgerine_budget order by month")),
             (QList<QVariantList>{{Food, QString(), 100 * Yuan}, {Food, QStringLiteral("2025-03"), 200 * Yuan}}));

    // A typed amount that is no number is refused with what to do; nothing stored.
    ui->budgetTable->item(food, BudgetWindow::MonthlyColumn)->setText(QStringLiteral("很多"));
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.texts().at(0).startsWith(QStringLiteral("预算必须是不小于 0 的数字")));
    QCOMPARE(ledger.query(QStringLiteral("select count(*) from ledgerine_budget")).at(0).at(0), QVariant(qint64(2)));

    // A click on a row lists the category's records of the month in the main grid.
    ui->nextButton->click();
    QTest::mouseClick(ui->budgetTable->viewport(), Qt::LeftButton, {},
                      ui->budgetTable->visualItemRect(ui->budgetTable->item(food, 0)).center());
    QCOMPARE(gridIds(), QList<qint64>{bread});

    // A record saved in the main window's ledger is followed.
    ledgerDocument().addRecord(expenseValues(QStringLiteral("米"), QStringLiteral("1"), 25.5, QStringLiteral("2025-03-04"), Food, {}));
    QTRY_COMPARE(ui->budgetTable->item(food, BudgetWindow::SpentColumn)->text(), moneyText(115.5));
    QCOMPARE(ui->budgetTable->item(ui->budgetTable->rowCount() - 1, BudgetWindow::SpentColumn)->text(), moneyText(115.5));
}

void BudgetWindowsTest::quickEntrySaysTheBudget_data()
{
    QTest::addColumn<QString>("amount");   // after 70 already spent of a budget of 100
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::newRow("under 80 % plain") << "9" << QStringLiteral("食品费用 本月已用 79%，还剩 ¥21.00") << QString();
    QTest::newRow("80 % amber") << "10" << QStringLiteral("食品费用 本月已用 80%，还剩 ¥20.00") << QStringLiteral("#e69500");
    QTest::newRow("past 100 % red") << "31" << QStringLiteral("食品费用 本月已用 101%，超出 ¥1.00") << QStringLiteral("#c62828");
}

void BudgetWindowsTest::quickEntrySaysTheBudget()
{
    QFETCH(QString, amount);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    TestLedger ledger;
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 70, QStringLiteral("2025-03-01"), Food, {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    BudgetStore(ledgerDocument()).setMonthly(Food, 100 * Yuan);
    Ui::QuickEntryWindow *ui = quickEntryWindow->ui;
    quickEntryWindow->show();
    ui->dateEdit->setDate(Today);
    ui->categoryBox->setEditText(Food);
    ui->itemEdit->setText(QStringLiteral("牛奶"));
    ui->quantityEdit->setText(QStringLiteral("1"));
    ui->amountEdit->setText(amount);
    QTest::keyClick(ui->amountEdit, Qt::Key_Return);
    QCOMPARE(quickEntryWindow->budgetLine->text(), text);
    QCOMPARE(quickEntryWindow->budgetLine->styleSheet().contains(QStringLiteral("#")), !colour.isEmpty());
    if (!colour.isEmpty())
        QVERIFY(quickEntryWindow->budgetLine->styleSheet().contains(colour));
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::rentRecordedFromTheDueList()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    Ui::RecurringWindow *ui = recurringWindow->ui;
    Form1->ui->actRecurring->trigger();
    QVERIFY(recurringWindow->isVisible());

    // Rent on the 31st from January: falls on 31 Jan and 28 Feb (due), 31 Mar (upcoming).
    ui->itemEdit->setText(QStringLiteral("房租"));
    ui->amountEdit->setText(QStringLiteral("2500"));
    ui->categoryBox->setEditText(QStringLiteral("住房"));
    ui->kindBox->setCurrentIndex(0);
    ui->daySpin->setValue(31);
    ui->firstEdit->setDate(QDate(2025, 1, 1));
    ui->addButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0),
             QStringList({QStringLiteral("2025-01-31"), QStringLiteral("2025-02-28"), QStringLiteral("2025-03-31")}));
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({QStringLiteral("到期"), QStringLiteral("到期"), QStringLiteral("即将")}));

    // The menu item counts them when the menu opens; the quick entry shows a line with a key.
    emit Form1->ui->N1->aboutToShow();
    QCOMPARE(Form1->ui->actRecurring->text(), QStringLiteral("定期消费（2 笔到期）…"));
    quickEntryWindow->show();
    QVERIFY(quickEntryWindow->dueLine->isVisible());
    QCOMPARE(quickEntryWindow->dueLine->text->text(), QStringLiteral("定期消费：2 笔到期。"));

    // January skipped, February recorded from the list on its own day.
    ui->occurrenceTable->selectRow(0);
    ui->skipButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0), QStringList({QStringLiteral("2025-02-28"), QStringLiteral("2025-03-31")}));
    ui->occurrenceTable->clearSelection();
    ui->recordButton->click();
    QCOMPARE(ledger.query(QStringLiteral("select 消费类型, 消费价格, 消费时间, 消费类别 from qian")),
             (QList<QVariantList>{{QStringLiteral("房租"), 2500.0, QStringLiteral("2025-02-28"), QStringLiteral("住房")}}));
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({QStringLiteral("即将")}));
    QTRY_VERIFY(!quickEntryWindow->dueLine->isVisible());
    emit Form1->ui->N1->aboutToShow();
    QCOMPARE(Form1->ui->actRecurring->text(), QStringLiteral("定期消费…"));
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::automaticOnesRecordedAtStartUpAndSaid()
{
    TestLedger ledger;
    {
        LedgerDocument document;
        RecurringStore store(document);
        RecurringTemplate phone;
        phone.item = QStringLiteral("话费");
        phone.units = 59 * Yuan;
        phone.category = QStringLiteral("通讯费用");
        phone.schedule.day = 10;
        phone.schedule.first = QDate(2025, 3, 1);
        phone.automatic = true;
        store.save(phone);
        phone.item = QStringLiteral("会员");
        phone.automatic = false;
        store.save(phone);
    }
    BoxRecorder boxes;
    ProgramWindows windows;
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.texts().at(0).contains(QStringLiteral("已自动记入 1 笔定期消费")));
    QVERIFY(boxes.texts().at(0).contains(QStringLiteral("2025-03-10 话费")));
    QCOMPARE(ledger.query(QStringLiteral("select 消费类型, 消费时间 from qian")),
             (QList<QVariantList>{{QStringLiteral("话费"), QStringLiteral("2025-03-10")}}));
}

QTEST_MAIN(BudgetWindowsTest)
#include "tst_budgetwindows.moc"
