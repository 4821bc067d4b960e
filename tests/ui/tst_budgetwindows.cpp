// The 预算 and 定期消费 windows, quick entry's budget and due lines, the
// report's 预算 column, and the menu item that counts what is due, driven as
// a user would, offscreen.
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/budget/BudgetStore.h"
#include "store/document/StoreThread.h"
#include "store/recurring/RecurringStore.h"
#include "ui/budget/BudgetLine.h"
#include "ui/budget/BudgetWindow.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/recurring/DueLine.h"
#include "ui/recurring/RecurringWindow.h"
#include "ui/report/ReportWindow.h"
#include "ui_BudgetWindow.h"
#include "ui_QuickEntryWindow.h"
#include "ui_RecurringWindow.h"
#include "ui_ReportWindow.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Every test runs with the program's clock fixed at noon of this day, set in initTestCase and by
// ClockAt. So "this month" is March 2025, and 17 days are left in it, the 15th to the 31st
// inclusive; the per-day figure checked below is built on that count.
const QDate Today(2025, 3, 15);
const QString Food = QStringLiteral("食品费用");
// Amounts are held as integer units of this scale, so a budget of 100 is written as 100 * Yuan,
// and rows read back from ledgerine_budget compare against such unit counts.
constexpr qint64 Yuan = AmountScale;

// Reads the text of one column from top to bottom. A cell without an item gives an empty string
// instead of being skipped, so list positions stay equal to row numbers and rowOf's index can be
// used as a row.
QStringList column(QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts.append(table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

// Finds the row whose first column reads the category. QStringList::indexOf gives -1 when no row
// does, and cellText checks for that before reading an item.
int rowOf(QTableWidget *table, const QString &category)
{
    return int(column(table, 0).indexOf(category));
}

// The four columns the report always shows. ReportColumnsWithBudget adds 预算 as a fifth, which the
// tests expect only for a single whole month with at least one budget set.
const QStringList ReportColumns{QStringLiteral("类别"), QStringLiteral("金额"), QStringLiteral("占比"), QStringLiteral("笔数")};
const QStringList ReportColumnsWithBudget = ReportColumns + QStringList{QStringLiteral("预算")};

// The report's category table as it shows: its column titles, and a category's (or 合计's) 预算 cell.
QStringList reportHeaders()
{
    // Only columns that are not hidden are counted, so a hidden 预算 column is simply absent from
    // the titles. The tests tell whether the column is there by these titles rather than by the
    // model's column count.
    const QAbstractItemModel *table = Form1->windows().report().ui->tblCategories->model();
    QStringList titles;
    for (int column = 0; column < table->columnCount(); ++column) {
        if (!Form1->windows().report().ui->tblCategories->isColumnHidden(column))
            titles.append(table->headerData(column, Qt::Horizontal).toString());
    }
    return titles;
}

QModelIndex reportBudgetCell(const QString &category)
{
    const QAbstractItemModel *table = Form1->windows().report().ui->tblCategories->model();
    // Looks the category up by the text in column 0 and returns the cell at index
    // ReportColumns.size(), the fifth column, right after the four standard ones. With no such row
    // the returned index is invalid, which callers can test with isValid().
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->index(row, 0).data().toString() == category)
            return table->index(row, int(ReportColumns.size()));
    }
    return {};
}

// Opens the report on a preset, or on the days typed when preset is -1, and waits for it.
void showReport(int preset, const QDate &from = {}, const QDate &to = {})
{
    // The spy is made before the window is shown or the period is changed, so a reportShown sent
    // during either step is caught.
    QSignalSpy shown(&Form1->windows().report(), &ReportWindow::reportShown);
    // The first showing already produces a report for the default period. Waiting for it and
    // clearing the spy makes the final wait stand for the report of the chosen period, not for the
    // opening one.
    if (!Form1->windows().report().isVisible()) {
        Form1->showWindow(&Form1->windows().report());
        QVERIFY(shown.wait(10000));
        shown.clear();
    }
    if (preset >= 0) {
        // setCurrentIndex alone does not emit QComboBox::activated, which Qt sends only for a
        // user's choice. The signal is therefore emitted by hand, so the same path runs as for a
        // pick from the list.
        Form1->windows().report().ui->cbbPeriod->setCurrentIndex(preset);
        emit Form1->windows().report().ui->cbbPeriod->activated(preset);
    } else {
        Form1->windows().report().ui->dtpFrom->setDate(from);
        Form1->windows().report().ui->dtpTo->setDate(to);
        Form1->windows().report().ui->btnApply->click();
    }
    QVERIFY(shown.wait(10000));
}

} // namespace

class BudgetWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    // The clock is set once for the whole suite. ClockAt changes it for a scope and puts this same
    // noon back when the scope ends.
    void initTestCase() { Clock::set([] { return QDateTime(Today, QTime(12, 0)); }); }
    void cleanupTestCase() { Clock::set({}); }
    void budgetWindowEditsInPlaceAndLists();
    void quickEntrySaysTheBudget_data();
    void quickEntrySaysTheBudget();
    void reportBudgetColumnSaysTheLevel_data();
    void reportBudgetColumnSaysTheLevel();
    void reportBudgetColumnOnlyForOneMonth_data();
    void reportBudgetColumnOnlyForOneMonth();
    void reportBudgetColumnFollowsAndIsExported();
    void totalRowIsTheMonthsSpending_data();
    void totalRowIsTheMonthsSpending();
    void wordsAndBarsAgree_data();
    void wordsAndBarsAgree();
    void carryStartsInTheMonthTicked();
    void followsAnotherProgram();
    void rentRecordedFromTheDueList();
    void automaticOnesRecordedAtStartUpAndSaid();
    // Recurring expenses: edits, the start-up under a wrong clock, the form, skipped and early ones.
    void rentEditedInTheWindowRecordsNoMonthTwice();
    void startUpAsksBeforeRecordingFarBack_data();
    void startUpAsksBeforeRecordingFarBack();
    void formShowsWeekdayEveryTwoWeeksAndStartsClean();
    void skippedShownRecordedLaterAndUpcomingAhead();
    // A server ledger: the same windows on the document of a family's ledger.
    void cleanup() { TestServer::dropFreshLedgers(); }
    void budgetWindowAndLineOnAServer();
    void recurringWindowAndDueLineOnAServer();
};

void BudgetWindowsTest::budgetWindowEditsInPlaceAndLists()
{
    // Each test builds its TestLedger, then a BoxRecorder, then ProgramWindows. Message boxes
    // raised while the windows are up are collected by the recorder, which answers them with
    // boxes.answer, and are checked through boxes.boxes and boxes.texts().
    TestLedger ledger;
    // The bread's id is kept so the main grid can be compared with it after a row click.
    // February's bread of 50 and the fare of 10 give the February figure and a second category.
    const qint64 bread = ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 90, QStringLiteral("2025-03-02"), Food, {});
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 50, QStringLiteral("2025-02-02"), Food, {});
    ledger.add(QStringLiteral("地铁"), QStringLiteral("1"), 10, QStringLiteral("2025-03-03"), QStringLiteral("交通费用"), {});
    BoxRecorder boxes;
    ProgramWindows windows;
    // Waits for the document's month totals, so the budget window opens on computed spending.
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    Ui::BudgetWindow *ui = Form1->windows().budget().ui;
    Form1->ui->actBudget->trigger();
    QVERIFY(Form1->windows().budget().isVisible());
    // Today falls in March 2025, so the window opens on that month and marks it as the current
    // one.
    QCOMPARE(ui->monthLabel->text(), QStringLiteral("2025年3月（本月）"));
    // With no budget set yet, the rows are the two categories that have spending, followed by 合计.
    // 合计 is last here and in every later table, which is why rowCount() - 1 is used for it.
    QCOMPARE(column(ui->budgetTable, 0), QStringList({QStringLiteral("交通费用"), Food, QStringLiteral("合计")}));

    // A default of 100 for every month, typed in place; March left 10, over the 17 days from today on.
    const int food = rowOf(ui->budgetTable, Food);
    // Setting the item's text is what typing in the cell ends in. QTRY_COMPARE lets the recomputed
    // figures arrive after the edit rather than at once.
    ui->budgetTable->item(food, BudgetWindow::MonthlyColumn)->setText(QStringLiteral("100"));
    // 100 budgeted less 90 spent in March leaves 10. Spread over the 17 days from the 15th to the
    // 31st, that is 10 / 17 = 0.5882 a day. 90 of 100 puts the bar at 90, which is amber.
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
    // Two rows are stored: the default with no month, and the March override with a "yyyy-MM"
    // month, both in units. Ordering by month puts the default first.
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
    QCOMPARE(ui->budgetTable->item(ui->budgetTable->rowCount() - 1, BudgetWindow::SpentColumn)->text(), moneyText(125.5));
}

void BudgetWindowsTest::quickEntrySaysTheBudget_data()
{
    // Each row adds the amount typed in quick entry to the 70 already spent against a budget of
    // 100. An empty colour means the line must carry no colour at all.
    QTest::addColumn<QString>("amount");   // after 70 already spent of a budget of 100
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    // 70 + 9 = 79 % stays plain. 70 + 10 = 80 % is the first amber share. 70 + 31 = 101 % is red
    // and says ¥1.00 over instead of what is left.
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
    // The budget is written straight to the store after the totals are ready and before the form
    // is filled.
    BudgetStore(ledgerDocument()).setMonthly(Food, 100 * Yuan);
    Ui::QuickEntryWindow *ui = Form1->windows().quickEntry().ui;
    Form1->windows().quickEntry().show();
    ui->dateEdit->setDate(Today);
    ui->categoryBox->setEditText(Food);
    ui->itemEdit->setText(QStringLiteral("牛奶"));
    ui->quantityEdit->setText(QStringLiteral("1"));
    ui->amountEdit->setText(amount);
    // Return in the amount field saves the record. The budget line then counts the amount just
    // typed along with the 70 already spent.
    QTest::keyClick(ui->amountEdit, Qt::Key_Return);
    QCOMPARE(Form1->windows().quickEntry().budgetLine->text(), text);
    // A '#' in the stylesheet stands for a set colour here. A plain line must have none, and a
    // warned one must name the expected colour.
    QCOMPARE(Form1->windows().quickEntry().budgetLine->styleSheet().contains(QStringLiteral("#")), !colour.isEmpty());
    if (!colour.isEmpty())
        QVERIFY(Form1->windows().quickEntry().budgetLine->styleSheet().contains(colour));
    // Nearing or passing the limit raises no box; the warning lives in the line alone.
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::reportBudgetColumnSaysTheLevel_data()
{
    // The rows trace how carry-over changes what March has. With carry on, February's 100 less its
    // spending is added to March's 100, whether that result is positive or negative.
    QTest::addColumn<double>("february");   // spent in February, carried into March when carry is on
    QTest::addColumn<bool>("carry");
    QTest::addColumn<double>("march");      // spent in March, of a budget of 100 for every month
    QTest::addColumn<QString>("budget");
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("totalWords");   // the same budget against all of March's spending (500 more)
    using Level = BudgetState::Level;
    // Without carry, 79 + 500 = 579 spent in all against the one budget of 100 gives the total
    // row's 579 % and ¥479 over. The next three rows follow the same sum.
    QTest::newRow("79 % plain") << 0.0 << false << 79.0 << "¥100.00" << "已用 79%，还剩 ¥21.00" << int(Level::Green)
                                << "已用 579%，超出 ¥479.00";
    QTest::newRow("80 % amber") << 0.0 << false << 80.0 << "¥100.00" << "已用 80%，还剩 ¥20.00" << int(Level::Amber)
                                << "已用 580%，超出 ¥480.00";
    QTest::newRow("100 % still amber") << 0.0 << false << 100.0 << "¥100.00" << "已用 100%，还剩 ¥0.00"
                                       << int(Level::Amber) << "已用 600%，超出 ¥500.00";
    QTest::newRow("101 % red") << 0.0 << false << 101.0 << "¥100.00" << "已用 101%，超出 ¥1.00" << int(Level::Red)
                               << "已用 601%，超出 ¥501.00";
    // 100 − 50 = 50 surplus makes 150 available, and 120 of 150 is 80 %, amber. The total row sets
    // the same 150 against all of March, 120 + 500 = 620, which is 413.3 % and 470 over.
    QTest::newRow("February's surplus carried: 120 of 150 is amber")
        << 50.0 << true << 120.0 << "¥150.00" << "已用 80%，还剩 ¥30.00" << int(Level::Amber)
        << "已用 413.3%，超出 ¥470.00";
    // 100 − 130 = −30 is carried, so March has 70, and 60 of 70 is 85.7 % with 10 left. All of
    // March, 60 + 500 = 560, is 800 % of 70, which is 490 over.
    QTest::newRow("February's overspending carried: 60 of 70 is amber")
        << 130.0 << true << 60.0 << "¥70.00" << "已用 85.7%，还剩 ¥10.00" << int(Level::Amber)
        << "已用 800%，超出 ¥490.00";
    // 100 − 250 = −150 leaves March 100 − 150 = −50. Ten spent against less than nothing is shown
    // as 60 overspent with no share. The total, 510, is shown as 560 overspent.
    QTest::newRow("February's overspending past the whole budget: less than nothing left")
        << 250.0 << true << 10.0 << "-¥50.00" << "超支 ¥60.00" << int(Level::Red) << "超支 ¥560.00";
}

void BudgetWindowsTest::reportBudgetColumnSaysTheLevel()
{
    QFETCH(double, february);
    QFETCH(bool, carry);
    QFETCH(double, march);
    QFETCH(QString, budget);
    QFETCH(QString, words);
    QFETCH(int, level);
    QFETCH(QString, totalWords);
    TestLedger ledger;
    // February's spending is added only when it is not zero. The rows without carry have none, so
    // their March budget is the default alone.
    if (february > 0)
        ledger.add(QStringLiteral("面包"), QStringLiteral("1"), february, QStringLiteral("2025-02-10"), Food, {});
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), march, QStringLiteral("2025-03-01"), Food, {});
    ledger.add(QStringLiteral("地铁"), QStringLiteral("1"), 500, QStringLiteral("2025-03-02"), QStringLiteral("交通费用"), {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    BudgetStore store(ledgerDocument());
    store.setMonthly(Food, 100 * Yuan);
    if (carry)
        store.setCarry(Food, true, 0, QDate(2025, 2, 10));   // switched on in February
    showReport(int(PeriodPreset::ThisMonth));

    QCOMPARE(reportHeaders(), ReportColumnsWithBudget);
    const QModelIndex food = reportBudgetCell(Food);
    QCOMPARE(food.data().toString(), budget);
    QCOMPARE(food.data(Qt::ToolTipRole).toString(), words);
    QCOMPARE(food.data(Qt::AccessibleDescriptionRole).toString(), words);
    // A green row has no foreground at all, so an invalid QColor is expected. Amber and red rows
    // carry budgetLevelColour's colour for their level.
    const QString colour = budgetLevelColour(BudgetState::Level(level));
    const bool warned = BudgetState::Level(level) != BudgetState::Level::Green;
    QCOMPARE(food.data(Qt::ForegroundRole).value<QColor>(), warned ? QColor(colour) : QColor());
    // The only budget is the whole of the total row's, against all the month's spending.
    QCOMPARE(reportBudgetCell(QStringLiteral("合计")).data().toString(), budget);
    QCOMPARE(reportBudgetCell(QStringLiteral("合计")).data(Qt::ToolTipRole).toString(),
             QStringLiteral("所有类别的预算之和；本月全部支出") + totalWords);
    // A category without a budget says nothing at all.
    const QModelIndex fare = reportBudgetCell(QStringLiteral("交通费用"));
    QVERIFY(fare.isValid());
    QCOMPARE(fare.data().toString(), QString());
    QVERIFY(!fare.data(Qt::ToolTipRole).isValid());
    QVERIFY(!fare.data(Qt::ForegroundRole).isValid());
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::reportBudgetColumnOnlyForOneMonth_data()
{
    QTest::addColumn<int>("preset");   // -1: the days below, typed
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<bool>("budgeted");
    QTest::addColumn<QStringList>("columns");
    // Marks the rows whose period is typed through the date fields rather than chosen as a preset.
    const int typed = -1;
    QTest::newRow("本月") << int(PeriodPreset::ThisMonth) << QDate() << QDate() << true << ReportColumnsWithBudget;
    QTest::newRow("上月") << int(PeriodPreset::LastMonth) << QDate() << QDate() << true << ReportColumnsWithBudget;
    // 2024 is a leap year, so 1 to 29 February is the whole month, and the column shows for it
    // just as it does for the two month presets.
    QTest::newRow("a typed period of exactly one month")
        << typed << QDate(2024, 2, 1) << QDate(2024, 2, 29) << true << ReportColumnsWithBudget;
    // Dropping March's last day or its first day makes the period less than a whole month. Two
    // whole months, a year, or everything is more than one. The column is hidden in each of these
    // cases.
    QTest::newRow("a month short of its last day")
        << typed << QDate(2025, 3, 1) << QDate(2025, 3, 30) << true << ReportColumns;
    QTest::newRow("a month from its second day")
        << typed << QDate(2025, 3, 2) << QDate(2025, 3, 31) << true << ReportColumns;
    QTest::newRow("two whole months") << typed << QDate(2025, 2, 1) << QDate(2025, 3, 31) << true << ReportColumns;
    QTest::newRow("今年") << int(PeriodPreset::ThisYear) << QDate() << QDate() << true << ReportColumns;
    QTest::newRow("全部") << int(PeriodPreset::Everything) << QDate() << QDate() << true << ReportColumns;
    // Even for this month, the column is not shown when no budget is set at all.
    QTest::newRow("本月 with no budget set at all")
        << int(PeriodPreset::ThisMonth) << QDate() << QDate() << false << ReportColumns;
}

void BudgetWindowsTest::reportBudgetColumnOnlyForOneMonth()
{
    QFETCH(int, preset);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(bool, budgeted);
    QFETCH(QStringList, columns);
    TestLedger ledger;
    // Records fall on days at the edges of the periods tried: the 2024 leap day, February 2025,
    // and the first and last days of March 2025.
    for (const char *day : {"2024-02-29", "2025-02-10", "2025-03-01", "2025-03-31"})
        ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 10, QString::fromLatin1(day), Food, {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    if (budgeted)
        BudgetStore(ledgerDocument()).setMonthly(Food, 100 * Yuan);
    showReport(preset, from, to);
    QCOMPARE(reportHeaders(), columns);
    // The cell is read only when the column is expected. It shows Food's 100 in whichever month is
    // chosen, including last month and February 2024, since the default applies to every month.
    if (columns.size() > ReportColumns.size())
        QCOMPARE(reportBudgetCell(Food).data().toString(), moneyText(100));
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::reportBudgetColumnFollowsAndIsExported()
{
    TestLedger ledger;
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 70, QStringLiteral("2025-03-01"), Food, {});
    ledger.add(QStringLiteral("地铁"), QStringLiteral("1"), 30, QStringLiteral("2025-03-03"), QStringLiteral("交通费用"), {});
    // A refund of −10 in a third category. It lowers the month's total and, as the export shows,
    // gets no share.
    ledger.add(QStringLiteral("外套"), QStringLiteral("1"), -10, QStringLiteral("2025-03-05"), QStringLiteral("服装费用"), {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    BudgetStore store(ledgerDocument());
    store.setMonthly(Food, 100 * Yuan);
    // 住房 has a budget but no records this month, and its 1000 still counts in 合计.
    store.setMonthly(QStringLiteral("住房"), 1000 * Yuan);   // a budget with nothing spent yet
    showReport(int(PeriodPreset::ThisMonth));

    // The total row holds every budget of the month, the unspent one too.
    QCOMPARE(reportBudgetCell(QStringLiteral("合计")).data().toString(), moneyText(1100));
    QCOMPARE(reportBudgetCell(QStringLiteral("合计")).data(Qt::ToolTipRole).toString(),
             QStringLiteral("所有类别的预算之和；本月全部支出已用 8.2%，还剩 ") + moneyText(1010));

    // The exported table has the column as shown, and shares of what was spent as the table has them.
    const QString csv = QDir(ledger.folder()).filePath(QStringLiteral("table.csv"));
    runAction([&csv] { Form1->windows().report().exportTableTo(csv); });
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file starts with the UTF-8 byte order mark and ends lines with CRLF. Shares of 70.0 %
    // and 30.0 % show they are taken of the 100 spent in positive amounts, not of the 90 net. The
    // refund and 合计 get "—", and rows without a budget leave the last field empty.
    QCOMPARE(file.readAll(), "\xEF\xBB\xBF"
                                 + QStringLiteral("类别,金额,占比,笔数,预算\r\n"
                                                  "食品费用,70.00,70.0%,1,100.00\r\n"
                                                  "交通费用,30.00,30.0%,1,\r\n"
                                                  "服装费用,-10.00,—,1,\r\n"
                                                  "合计,90.00,—,3,1100.00\r\n")
                                       .toUtf8());

    // A budget edited in the 预算 window while the report is open.
    Form1->ui->actBudget->trigger();
    QTableWidget *budgets = Form1->windows().budget().ui->budgetTable;
    budgets->item(rowOf(budgets, Food), BudgetWindow::OverrideColumn)->setText(QStringLiteral("200"));
    // With March overridden to 200, Food has used 70 of 200, which is 35 % with 130 left, and 合计
    // becomes 200 + 1000 = 1200.
    QTRY_COMPARE(reportBudgetCell(Food).data().toString(), moneyText(200));
    QCOMPARE(reportBudgetCell(Food).data(Qt::ToolTipRole).toString(), QStringLiteral("已用 35%，还剩 ¥130.00"));
    QCOMPARE(reportBudgetCell(QStringLiteral("合计")).data().toString(), moneyText(1200));

    // A save in quick entry moves the share used.
    Ui::QuickEntryWindow *entry = Form1->windows().quickEntry().ui;
    Form1->windows().quickEntry().show();
    entry->dateEdit->setDate(Today);
    entry->categoryBox->setEditText(Food);
    entry->itemEdit->setText(QStringLiteral("牛奶"));
    entry->quantityEdit->setText(QStringLiteral("1"));
    entry->amountEdit->setText(QStringLiteral("100"));
    // Saving 100 more in quick entry makes Food 170 of 200, which is 85 % with 30 left, and amber.
    QTest::keyClick(entry->amountEdit, Qt::Key_Return);
    QTRY_COMPARE(reportBudgetCell(Food).data(Qt::ToolTipRole).toString(), QStringLiteral("已用 85%，还剩 ¥30.00"));
    QCOMPARE(reportBudgetCell(Food).data(Qt::ForegroundRole).value<QColor>(),
             QColor(budgetLevelColour(BudgetState::Level::Amber)));

    // With every budget cleared the column goes; set again, it comes back.
    store.setMonthly(QStringLiteral("住房"), -1);
    budgets->item(rowOf(budgets, Food), BudgetWindow::OverrideColumn)->setText(QString());
    budgets->item(rowOf(budgets, Food), BudgetWindow::MonthlyColumn)->setText(QString());
    QTRY_COMPARE(reportHeaders(), ReportColumns);
    // Set through the store while the report is open, a budget of 20 against the 30 already spent
    // brings the column back at once and turns the fare's cell red.
    store.setMonthly(QStringLiteral("交通费用"), 20 * Yuan);
    QCOMPARE(reportHeaders(), ReportColumnsWithBudget);
    QCOMPARE(reportBudgetCell(QStringLiteral("交通费用")).data(Qt::ForegroundRole).value<QColor>(),
             QColor(budgetLevelColour(BudgetState::Level::Red)));
    QVERIFY(boxes.boxes.isEmpty());
}

// The 合计 row is all the month's spending, budgeted or not, records without a
// category and refunds included: the report's total for the month.
void BudgetWindowsTest::totalRowIsTheMonthsSpending_data()
{
    // Each category listed gets a budget of 100; the others have none.
    QTest::addColumn<QStringList>("budgeted");   // categories with a budget of 100
    QTest::addColumn<QString>("available");      // 合计's 可用 and 剩余, empty with no budget
    QTest::addColumn<QString>("left");
    QTest::newRow("no budget set at all") << QStringList() << QString() << QString();
    // 合计's available is the sum of the budgets, 100 or 300. What is left is that sum less all
    // 702.2 spent, budgeted or not.
    QTest::newRow("a budget on one category of three")
        << QStringList{Food} << moneyText(100) << moneyText(100 - 702.2);
    QTest::newRow("a budget on every category")
        << QStringList{Food, QStringLiteral("交通费用"), QStringLiteral("服装费用")} << moneyText(300) << moneyText(300 - 702.2);
}

void BudgetWindowsTest::totalRowIsTheMonthsSpending()
{
    QFETCH(QStringList, budgeted);
    QFETCH(QString, available);
    QFETCH(QString, left);
    TestLedger ledger;
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 90, QStringLiteral("2025-03-02"), Food, {});
    ledger.add(QStringLiteral("机票"), QStringLiteral("1"), 600, QStringLiteral("2025-03-03"), QStringLiteral("交通费用"), {});
    ledger.add(QStringLiteral("外套"), QStringLiteral("1"), -3, QStringLiteral("2025-03-04"), QStringLiteral("服装费用"), {});
    // Two records have no category: this one has it set to NULL through SQL, and the next is added
    // with none given. Both land in the same （未填类别） row.
    const qint64 none = ledger.add(QStringLiteral("杂物"), QStringLiteral("1"), 5, QStringLiteral("2025-03-05"), {}, {});
    ledger.exec(QStringLiteral("UPDATE qian SET 消费类别=NULL WHERE 编号=%1").arg(none));
    const qint64 empty = ledger.add(QStringLiteral("杂物"), QStringLiteral("1"), 10.2, QStringLiteral("2025-03-31"), {}, {});
    // This February record must not count in March's totals.
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 1000, QStringLiteral("2025-02-28"), Food, {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    for (const QString &category : budgeted)
        BudgetStore(ledgerDocument()).setMonthly(category, 100 * Yuan);
    showReport(int(PeriodPreset::ThisMonth));
    // 90 + 600 − 3 + 5 + 10.2 = 702.2 is the report's total for March, and the budget window's 合计
    // must equal it.
    QCOMPARE(Form1->windows().report().ui->lblTotal->text(), moneyText(702.2));

    Form1->ui->actBudget->trigger();
    QTableWidget *table = Form1->windows().budget().ui->budgetTable;
    const int total = table->rowCount() - 1;
    // The row without a category sits just above 合计, which is why row total − 1 is clicked below.
    QCOMPARE(column(table, 0), QStringList({QStringLiteral("交通费用"), QStringLiteral("服装费用"), Food,
                                            QStringLiteral("（未填类别）"), QStringLiteral("合计")}));
    QCOMPARE(table->item(total, BudgetWindow::SpentColumn)->text(), Form1->windows().report().ui->lblTotal->text());
    // Every row adds up to it, the records without a category too.
    QCOMPARE(column(table, BudgetWindow::SpentColumn),
             QStringList({moneyText(600), moneyText(-3), moneyText(90), moneyText(15.2), moneyText(702.2)}));
    QCOMPARE(table->item(total, BudgetWindow::AvailableColumn)->text(), available);
    QCOMPARE(table->item(total, BudgetWindow::LeftColumn)->text(), left);
    // A click on the row without a category lists those records.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(total - 1, 0)).center());
    QCOMPARE(gridIds(), (QList<qint64>{none, empty}));
    QVERIFY(boxes.boxes.isEmpty());
}

// What the bar says agrees with the words and the colour: a share over the
// limit is never 100 %, a budget of ¥0 with nothing spent is not overspent.
void BudgetWindowsTest::wordsAndBarsAgree_data()
{
    QTest::addColumn<double>("budget");
    QTest::addColumn<double>("spent");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("level");
    using Level = BudgetState::Level;
    // 602.6 / 600 is 100.43 %, shown as 100.4 % and red.
    QTest::newRow("¥602.60 of ¥600 is over, never 100 %")
        << 600.0 << 602.6 << "已用 100.4%，超出 ¥2.60" << "100.4%" << int(Level::Red);
    // 600.01 / 600 is 100.0017 %, which plain rounding would show as 100.0 %. It is shown as 100.1
    // %, so a share over the limit never reads 100 %.
    QTest::newRow("a cent past ¥600 is still said over 100 %")
        << 600.0 << 600.01 << "已用 100.1%，超出 ¥0.01" << "100.1%" << int(Level::Red);
    // 599.99 / 600 is 99.998 %, shown as 99.9 % rather than 100.0 %. A share under the limit is
    // not said to be full either, and it stays amber.
    QTest::newRow("a cent under ¥600 is said under 100 %")
        << 600.0 << 599.99 << "已用 99.9%，还剩 ¥0.01" << "99.9%" << int(Level::Amber);
    // A zero budget has no share. With nothing spent the bar says 0 % and green; with 5 spent it
    // says 超支 and red.
    QTest::newRow("a budget of ¥0 with nothing spent is not overspent") << 0.0 << 0.0 << "还剩 ¥0.00" << "0%" << int(Level::Green);
    QTest::newRow("a budget of ¥0 with something spent is") << 0.0 << 5.0 << "超支 ¥5.00" << "超支" << int(Level::Red);
}

void BudgetWindowsTest::wordsAndBarsAgree()
{
    QFETCH(double, budget);
    QFETCH(double, spent);
    QFETCH(QString, words);
    QFETCH(QString, bar);
    QFETCH(int, level);
    TestLedger ledger;
    // No record is made for a spending of 0. The budget window still lists Food for its budget,
    // but the report has no Food row, hence the spent != 0 check below.
    if (spent != 0)
        ledger.add(QStringLiteral("面包"), QStringLiteral("1"), spent, QStringLiteral("2025-03-02"), Food, {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    // amountUnits turns the decimal budget into units, so 600.0 becomes 600 * Yuan.
    BudgetStore(ledgerDocument()).setMonthly(Food, amountUnits(budget));
    Form1->ui->actBudget->trigger();
    QTableWidget *table = Form1->windows().budget().ui->budgetTable;
    auto *shown = qobject_cast<QProgressBar *>(table->cellWidget(rowOf(table, Food), BudgetWindow::BarColumn));
    QVERIFY(shown);
    QCOMPARE(shown->text(), bar);
    QCOMPARE(shown->toolTip(), words);
    // The stylesheet is printed when the colour check fails.
    QVERIFY2(shown->styleSheet().contains(budgetLevelColour(BudgetState::Level(level))), qPrintable(shown->styleSheet()));
    // The report's 预算 column says the same (on the category's row, when it spent something).
    showReport(int(PeriodPreset::ThisMonth));
    if (spent != 0)
        QCOMPARE(reportBudgetCell(Food).data(Qt::ToolTipRole).toString(), words);
    QVERIFY(boxes.boxes.isEmpty());
}

// Ticked in March, the carry-over starts with March: February's overspending
// stays in February, March's left-over moves into April.
void BudgetWindowsTest::carryStartsInTheMonthTicked()
{
    TestLedger ledger;
    // 150 spent in February is 50 over the 100. The 30 spent in March leaves 70.
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 150, QStringLiteral("2025-02-10"), Food, {});
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 30, QStringLiteral("2025-03-10"), Food, {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    BudgetStore(ledgerDocument()).setMonthly(Food, 100 * Yuan);
    Form1->ui->actBudget->trigger();
    Ui::BudgetWindow *ui = Form1->windows().budget().ui;
    const int food = rowOf(ui->budgetTable, Food);
    // The carry box is ticked in March. QTRY waits until the tick has stuck and the cap cell has
    // become editable, which shows the window has taken the change.
    ui->budgetTable->item(food, BudgetWindow::CarryColumn)->setCheckState(Qt::Checked);
    QTRY_VERIFY(ui->budgetTable->item(food, BudgetWindow::CarryColumn)->checkState() == Qt::Checked
                && ui->budgetTable->item(food, BudgetWindow::CapColumn)->flags().testFlag(Qt::ItemIsEditable));
    // March's available stays 100, so February's 50 overspent is not carried into the month the
    // box was ticked. April then has 100 + 70 = 170.
    QCOMPARE(ui->budgetTable->item(food, BudgetWindow::AvailableColumn)->text(), moneyText(100));
    QCOMPARE(ui->budgetTable->item(food, BudgetWindow::LeftColumn)->text(), moneyText(70));
    ui->nextButton->click();
    QCOMPARE(ui->budgetTable->item(food, BudgetWindow::AvailableColumn)->text(), moneyText(170));
    // Looking back at February changes nothing there either.
    ui->previousButton->click();
    // Two clicks back from April reach February, whose available is the plain 100.
    ui->previousButton->click();
    QCOMPARE(ui->budgetTable->item(food, BudgetWindow::AvailableColumn)->text(), moneyText(100));
    // The carry row records March as its first month and the 15th, today, as the day it was
    // switched on.
    QCOMPARE(ledger.query(QStringLiteral("select since, switched_on from ledgerine_budget_carry")),
             (QList<QVariantList>{{QStringLiteral("2025-03"), QStringLiteral("2025-03-15")}}));
    QVERIFY(boxes.boxes.isEmpty());
}

// Another program's record and budget reach the open window without a month switched.
void BudgetWindowsTest::followsAnotherProgram()
{
    TestLedger ledger;
    ledger.add(QStringLiteral("面包"), QStringLiteral("1"), 90, QStringLiteral("2025-03-02"), Food, {});
    BoxRecorder boxes;
    ProgramWindows windows;
    QVERIFY(ledgerDocument().monthTotals().waitUntilReady());
    Form1->ui->actBudget->trigger();
    QTableWidget *table = Form1->windows().budget().ui->budgetTable;
    QCOMPARE(table->item(table->rowCount() - 1, BudgetWindow::SpentColumn)->text(), moneyText(90));

    // This record is written through the TestLedger, not the program's document, so the window has
    // to hear of it on its own. The total becomes 90 + 12.5 = 102.5, with up to ten seconds
    // allowed.
    ledger.add(QStringLiteral("地铁"), QStringLiteral("1"), 12.5, QStringLiteral("2025-03-03"), QStringLiteral("交通费用"), {});
    QTRY_COMPARE_WITH_TIMEOUT(table->item(table->rowCount() - 1, BudgetWindow::SpentColumn)->text(), moneyText(102.5), 10000);
    QCOMPARE(column(table, 0), QStringList({QStringLiteral("交通费用"), Food, QStringLiteral("合计")}));
    // A default budget row inserted straight into the table. The window follows it without a month
    // switch, and Food shows 10 left against the 90 spent.
    ledger.exec(QStringLiteral("INSERT INTO ledgerine_budget VALUES('食品费用', '', 1000000)"));
    QTRY_COMPARE_WITH_TIMEOUT(table->item(rowOf(table, Food), BudgetWindow::LeftColumn)->text(), moneyText(10), 10000);
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::rentRecordedFromTheDueList()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    Ui::RecurringWindow *ui = Form1->windows().recurring().ui;
    Form1->ui->actRecurring->trigger();
    QVERIFY(Form1->windows().recurring().isVisible());

    // Rent on the 31st from January: falls on 31 Jan and 28 Feb (due), 31 Mar (upcoming).
    ui->itemEdit->setText(QStringLiteral("房租"));
    ui->amountEdit->setText(QStringLiteral("2500"));
    ui->categoryBox->setEditText(QStringLiteral("住房"));
    // Index 0 of the kind box is monthly, the kind that shows the day spin box.
    ui->kindBox->setCurrentIndex(0);
    ui->daySpin->setValue(31);
    ui->firstEdit->setDate(QDate(2025, 1, 1));
    ui->saveButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0),
             QStringList({QStringLiteral("2025-01-31"), QStringLiteral("2025-02-28"), QStringLiteral("2025-03-31")}));
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({QStringLiteral("到期"), QStringLiteral("到期"), QStringLiteral("即将")}));

    // The menu item counts them when the menu opens; the quick entry shows a line with a key.
    emit Form1->ui->N1->aboutToShow();
    QCOMPARE(Form1->ui->actRecurring->text(), QStringLiteral("定期消费（2 笔到期）…"));
    Form1->windows().quickEntry().show();
    QVERIFY(Form1->windows().quickEntry().dueLine->isVisible());
    // Quick entry shows the same count in its due line.
    QCOMPARE(Form1->windows().quickEntry().dueLine->text->text(), QStringLiteral("定期消费：2 笔到期。"));

    // January skipped, February recorded from the list on its own day.
    ui->occurrenceTable->selectRow(0);
    ui->skipButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0), QStringList({QStringLiteral("2025-02-28"), QStringLiteral("2025-03-31")}));
    ui->occurrenceTable->clearSelection();
    ui->recordButton->click();
    // The box gives the one due day and the total. The record is written on 2025-02-28, its due
    // day, not today.
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("记入全部 1 笔到期的定期消费？\n2025-02-28，合计 ¥2,500.00，各记在到期那天。")});
    boxes.boxes.clear();
    QCOMPARE(ledger.query(QStringLiteral("select 消费类型, 消费价格, 消费时间, 消费类别 from qian")),
             (QList<QVariantList>{{QStringLiteral("房租"), 2500.0, QStringLiteral("2025-02-28"), QStringLiteral("住房")}}));
    // Only the upcoming 31 March is left, so the due line hides and the menu item drops its count.
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({QStringLiteral("即将")}));
    QTRY_VERIFY(!Form1->windows().quickEntry().dueLine->isVisible());
    emit Form1->ui->N1->aboutToShow();
    QCOMPARE(Form1->ui->actRecurring->text(), QStringLiteral("定期消费…"));
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::automaticOnesRecordedAtStartUpAndSaid()
{
    TestLedger ledger;
    {
        // The templates are saved through a document of their own, closed when the block ends and
        // so before the program's windows start up.
        LedgerDocument document;
        RecurringStore store(document);
        RecurringTemplate phone;
        phone.item = QStringLiteral("话费");
        phone.units = 59 * Yuan;
        phone.category = QStringLiteral("通讯费用");
        phone.schedule.day = 10;
        phone.schedule.first = QDate(2025, 3, 1);
        // The first save is automatic. The second reuses the struct with another item and
        // automatic off, and it becomes a second template, which the menu count below shows.
        phone.automatic = true;
        store.save(phone);
        phone.item = QStringLiteral("会员");
        phone.automatic = false;
        store.save(phone);
    }
    BoxRecorder boxes;
    ProgramWindows windows;
    // At start-up only the automatic template is recorded, on 10 March, and one box says so. The
    // other template is left due, so the menu counts 1.
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.texts().at(0).contains(QStringLiteral("已自动记入 1 笔定期消费")));
    QVERIFY(boxes.texts().at(0).contains(QStringLiteral("2025-03-10 话费")));
    // The menu counts what is still due; neither took a window of its own.
    emit Form1->ui->N1->aboutToShow();
    QCOMPARE(Form1->ui->actRecurring->text(), QStringLiteral("定期消费（1 笔到期）…"));
    // made() is false for both kinds, so neither window was created for this.
    QVERIFY(!Form1->windows().made(Windows::Kind::Recurring));
    QVERIFY(!Form1->windows().made(Windows::Kind::Budget));
    QCOMPARE(ledger.query(QStringLiteral("select 消费类型, 消费时间 from qian")),
             (QList<QVariantList>{{QStringLiteral("话费"), QStringLiteral("2025-03-10")}}));
}

namespace {

// The program's clock at noon of `day` for a scope, then back on the suite's day.
struct ClockAt {
    // The destructor puts back the suite's day, not whatever clock was set before the scope began.
    explicit ClockAt(const QDate &day) { Clock::set([day] { return QDateTime(day, QTime(12, 0)); }); }
    ~ClockAt() { Clock::set([] { return QDateTime(Today, QTime(12, 0)); }); }
};

// Types a monthly template into the recurring window's form.
void typeMonthly(Ui::RecurringWindow *ui, const QString &item, const QString &amount, int day, const QDate &first)
{
    // Always fills in 住房 and the monthly kind, index 0, and saves nothing.
    ui->itemEdit->setText(item);
    ui->amountEdit->setText(amount);
    ui->categoryBox->setEditText(QStringLiteral("住房"));
    ui->kindBox->setCurrentIndex(0);
    ui->daySpin->setValue(day);
    ui->firstEdit->setDate(first);
}

} // namespace

// The tester's rent: three months recorded, then the day changed from 1 to 5.
void BudgetWindowsTest::rentEditedInTheWindowRecordsNoMonthTwice()
{
    TestLedger ledger;
    // With the clock on 13 December 2026, a rent on the 1st from October has three due days: 1
    // October, 1 November and 1 December, 3 × 2500 = 7500.
    ClockAt clock(QDate(2026, 12, 13));
    BoxRecorder boxes;
    {
        ProgramWindows windows;
        Ui::RecurringWindow *ui = Form1->windows().recurring().ui;
        Form1->ui->actRecurring->trigger();
        typeMonthly(ui, QStringLiteral("房租"), QStringLiteral("2500"), 1, QDate(2026, 10, 1));
        // The template is automatic, so the next start-up would record its due ones itself. The
        // end of the test checks that it records none of these months a second time.
        ui->automaticCheck->setChecked(true);
        ui->saveButton->click();
        ui->occurrenceTable->clearSelection();
        ui->recordButton->click();
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("记入全部 3 笔到期的定期消费？\n"
                                                           "2026-10-01 至 2026-12-01，合计 ¥7,500.00，各记在到期那天。")});
        boxes.boxes.clear();
        QCOMPARE(ledger.count(), 3);

        // After recording, the saved template is still the current row, so the edit below changes
        // it rather than making a new one.
        QCOMPARE(ui->templateTable->currentRow(), 0);
        // The day moves to the 5th after December's rent was recorded on the 1st. The new day
        // counts from January 2027, so 5 December is not offered and the only occurrence is
        // 2027-01-05, upcoming.
        ui->daySpin->setValue(5);
        ui->saveButton->click();
        QCOMPARE(column(ui->templateTable, 3), QStringList{QStringLiteral("每月 5 日")});
        QCOMPARE(column(ui->occurrenceTable, 0), QStringList{QStringLiteral("2027-01-05")});
        QCOMPARE(column(ui->occurrenceTable, 1), QStringList{QStringLiteral("即将")});
        QVERIFY(ui->statusLabel->text().contains(QStringLiteral("新的日子从 2027-01-01 起算")));
        // With nothing due and nothing selected, record only says how to record an upcoming one
        // early.
        ui->recordButton->click();
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("没有到期的定期消费。要提前记入即将到期的一笔，请先在列表中选中它。")});
        boxes.boxes.clear();
    }
    // Nor at the next start, though it records itself.
    {
        // A second start-up with the clock still on 2026-12-13. qWait gives it time to record
        // anything it would, and the ledger must still hold 3 records worth 7500.
        ProgramWindows again;
        QTest::qWait(100);
    }
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(ledger.query(QStringLiteral("select count(*), sum(消费价格) from qian")).at(0),
             (QVariantList{qint64(3), 7500.0}));
}

void BudgetWindowsTest::startUpAsksBeforeRecordingFarBack_data()
{
    QTest::addColumn<QDate>("first");      // of an automatic rent on the 1st
    QTest::addColumn<QDate>("clock");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("notice");   // empty: none
    // The ledger's newest record is of 2026-12-13, and the rent of 2026-12-01 is recorded when the template is not from 1800.
    const QString ahead = QStringLiteral("电脑的日期是 2031-06-01，比账本里最新的一笔记录（2026-12-13）晚了 1631 天");
    // "No" records nothing. "Yes" records January 2027 to June 2031, 4 × 12 + 6 = 54 months at
    // 2500, which is 135000. The notice lists five of them and counts the other 49.
    QTest::newRow("a clock years ahead, answered no: nothing recorded")
        << QDate(2026, 12, 1) << QDate(2031, 6, 1) << int(QMessageBox::No) << 0 << ahead << QString();
    QTest::newRow("answered yes: all recorded, and a notice a few lines long")
        << QDate(2026, 12, 1) << QDate(2031, 6, 1) << int(QMessageBox::Yes) << 54 << ahead
        << QStringLiteral("已自动记入 54 笔定期消费，2027-01-01 至 2031-06-01，合计 ¥135,000.00：\n"
                          "2027-01-01 房租 ¥2,500.00\n2027-02-01 房租 ¥2,500.00\n2027-03-01 房租 ¥2,500.00\n"
                          "2027-04-01 房租 ¥2,500.00\n2027-05-01 房租 ¥2,500.00\n……另有 49 笔\n");
    // January 1800 to November 2026 is 226 × 12 + 11 = 2723 months more than 31 days past due, and
    // 2723 × 2500 = 6807500.
    const QString farBack = QStringLiteral("有 2723 笔自动记入的定期消费到期已超过 31 天：\n1800-01-01 至 2026-11-01，合计 ¥6,807,500.00");
    // Answered no, only December 2026 is recorded, since it falls within 31 days of the 13th.
    QTest::newRow("a restored template from 1800, answered no: only the last month recorded")
        << QDate(1800, 1, 1) << QDate(2026, 12, 13) << int(QMessageBox::No) << 1 << farBack
        << QStringLiteral("已自动记入 1 笔定期消费，2026-12-01，合计 ¥2,500.00：\n2026-12-01 房租 ¥2,500.00\n");
    // Answered yes, all 2723 months plus December are recorded, 2724 × 2500 = 6810000. The notice
    // still lists five and counts the other 2719.
    QTest::newRow("answered yes: each on its day, the notice still a few lines")
        << QDate(1800, 1, 1) << QDate(2026, 12, 13) << int(QMessageBox::Yes) << 2724 << farBack
        << QStringLiteral("已自动记入 2724 笔定期消费，1800-01-01 至 2026-12-01，合计 ¥6,810,000.00：\n"
                          "1800-01-01 房租 ¥2,500.00\n1800-02-01 房租 ¥2,500.00\n1800-03-01 房租 ¥2,500.00\n"
                          "1800-04-01 房租 ¥2,500.00\n1800-05-01 房租 ¥2,500.00\n……另有 2719 笔\n");
}

void BudgetWindowsTest::startUpAsksBeforeRecordingFarBack()
{
    QFETCH(QDate, first);
    QFETCH(QDate, clock);
    QFETCH(int, answer);
    QFETCH(int, added);
    QFETCH(QString, question);
    QFETCH(QString, notice);
    TestLedger ledger;
    ledger.add(QStringLiteral("菜"), QStringLiteral("1"), 12.5, QStringLiteral("2026-12-13"), Food, {});
    {
        LedgerDocument document;
        RecurringStore store(document);
        RecurringTemplate rent;
        rent.item = QStringLiteral("房租");
        rent.units = 2500 * Yuan;
        rent.schedule.day = 1;
        rent.schedule.first = first;
        rent.automatic = true;
        rent.id = store.save(rent);
        // For the 2026 template, 1 December is recorded beforehand, so only later months are left
        // due. The 1800 template gets no such record.
        if (first.year() > 1800)
            QCOMPARE(store.record({{rent, QDate(2026, 12, 1), true, false}}).size(), 1);
    }
    const int before = ledger.count();
    // The clock moves only after the record and template are written, and returns to the suite's
    // day when the test ends.
    ClockAt wrong(clock);
    BoxRecorder boxes;
    boxes.answer = answer;
    ProgramWindows windows;
    // Waits for the first box, then a little longer so a notice that follows the answer can
    // arrive.
    QTRY_VERIFY(!boxes.boxes.isEmpty());
    QTest::qWait(100);
    // The first box is always the confirmation. A second one, the notice, is expected only when
    // something is recorded.
    QCOMPARE(boxes.boxes.at(0).box, int(Box::Confirmation));
    QVERIFY2(boxes.texts().at(0).contains(question), qPrintable(boxes.texts().at(0)));
    QCOMPARE(boxes.boxes.size(), notice.isEmpty() ? 1 : 2);
    if (!notice.isEmpty())
        QVERIFY2(boxes.texts().at(1).startsWith(notice), qPrintable(boxes.texts().at(1)));
    // Every box fits the screen, however much was due.
    for (const QString &text : boxes.texts())
        QVERIFY2(text.count(QLatin1Char('\n')) < 12, qPrintable(text));
    QCOMPARE(ledger.count(), before + added);
}

void BudgetWindowsTest::formShowsWeekdayEveryTwoWeeksAndStartsClean()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    Ui::RecurringWindow *ui = Form1->windows().recurring().ui;
    Form1->ui->actRecurring->trigger();
    // Monthly is the default kind, which shows the day-of-month spin box and hides the weekday
    // box.
    QVERIFY(ui->daySpin->isVisible());
    QVERIFY(!ui->weekdayBox->isVisible());

    // Weekly: the day is a weekday, by name.
    ui->itemEdit->setText(QStringLiteral("报纸"));
    ui->amountEdit->setText(QStringLiteral("5"));
    // Index 1 is weekly. The label's text and its buddy switch to the weekday box.
    ui->kindBox->setCurrentIndex(1);
    QVERIFY(ui->weekdayBox->isVisible());
    QVERIFY(!ui->daySpin->isVisible());
    QCOMPARE(ui->dayLabel->text(), QStringLiteral("星期(&Y)："));
    QCOMPARE(ui->dayLabel->buddy(), ui->weekdayBox);
    // Index 2 of the weekday box reads 周三. From Saturday 1 March 2025 the first Wednesday is the
    // 5th, and the list runs weekly from there.
    ui->weekdayBox->setCurrentIndex(2);
    ui->firstEdit->setDate(QDate(2025, 3, 1));
    ui->automaticCheck->setChecked(true);
    ui->saveButton->click();
    QCOMPARE(column(ui->templateTable, 3), QStringList{QStringLiteral("每周三")});
    QCOMPARE(column(ui->occurrenceTable, 0),
             QStringList({"2025-03-05", "2025-03-12", "2025-03-19", "2025-03-26", "2025-04-02", "2025-04-09"}));

    // Every two weeks, from the first Wednesday.
    ui->kindBox->setCurrentIndex(2);
    ui->saveButton->click();
    QCOMPARE(column(ui->templateTable, 3), QStringList{QStringLiteral("每两周的周三")});
    QCOMPARE(column(ui->occurrenceTable, 0), QStringList({"2025-03-05", "2025-03-19", "2025-04-02"}));
    // Clearing and then setting the current cell reloads the form from the saved template, so the
    // combo boxes show what was stored.
    ui->templateTable->setCurrentCell(-1, -1);
    ui->templateTable->setCurrentCell(0, 0);
    QCOMPARE(ui->kindBox->currentText(), QStringLiteral("每两周"));
    QCOMPARE(ui->weekdayBox->currentText(), QStringLiteral("周三"));

    // 新建 starts from the defaults, not from the one shown: a new one does not record itself.
    ui->addButton->click();
    QCOMPARE(ui->templateTable->currentRow(), -1);
    QVERIFY(ui->itemEdit->text().isEmpty());
    QVERIFY(ui->amountEdit->text().isEmpty());
    QVERIFY(!ui->automaticCheck->isChecked());
    QCOMPARE(ui->kindBox->currentIndex(), 0);
    QVERIFY(ui->daySpin->isVisible());
    QCOMPARE(ui->daySpin->value(), Today.day());
    QCOMPARE(ui->firstEdit->date(), Today);
    ui->itemEdit->setText(QStringLiteral("网费"));
    ui->amountEdit->setText(QStringLiteral("100"));
    ui->saveButton->click();
    QCOMPARE(column(ui->templateTable, 0), QStringList({QStringLiteral("报纸"), QStringLiteral("网费")}));
    // Column 6 reads 是 only for the automatic newspaper. The new template was not ticked, so its
    // cell stays empty.
    QCOMPARE(column(ui->templateTable, 6), QStringList({QStringLiteral("是"), QString()}));
    QVERIFY(boxes.boxes.isEmpty());
}

void BudgetWindowsTest::skippedShownRecordedLaterAndUpcomingAhead()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    Ui::RecurringWindow *ui = Form1->windows().recurring().ui;
    Form1->ui->actRecurring->trigger();
    // A rent on the 1st from January, with today the 15th of March: January to March are due and
    // April is upcoming.
    typeMonthly(ui, QStringLiteral("房租"), QStringLiteral("2500"), 1, QDate(2025, 1, 1));
    ui->saveButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0), QStringList({"2025-01-01", "2025-02-01", "2025-03-01", "2025-04-01"}));

    // January skipped: out of the list, in sight again with the box ticked, and recorded later on its day.
    ui->occurrenceTable->selectRow(0);
    ui->skipButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0), QStringList({"2025-02-01", "2025-03-01", "2025-04-01"}));
    // With the box ticked, the skipped January shows again at the top, marked 已跳过, and can still
    // be recorded; it is written on 1 January.
    ui->showSkippedCheck->setChecked(true);
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({"已跳过", "到期", "到期", "即将"}));
    ui->occurrenceTable->selectRow(0);
    ui->recordButton->click();
    // April, upcoming, recorded ahead on its own day.
    ui->occurrenceTable->selectRow(2);
    ui->recordButton->click();
    QVERIFY(ui->statusLabel->text().contains(QStringLiteral("提前记入")));
    QCOMPARE(ledger.query(QStringLiteral("select 消费时间 from qian order by 消费时间")),
             (QList<QVariantList>{{QStringLiteral("2025-01-01")}, {QStringLiteral("2025-04-01")}}));
    QCOMPARE(column(ui->occurrenceTable, 0), QStringList({"2025-02-01", "2025-03-01"}));

    // February skipped, then put back.
    ui->occurrenceTable->selectRow(0);
    ui->skipButton->click();
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({"已跳过", "到期"}));
    ui->occurrenceTable->selectRow(0);
    ui->unskipButton->click();
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({"到期", "到期"}));
    // Recording the selected rows, skipping and putting back raised no box.
    QVERIFY(boxes.boxes.isEmpty());

    // Quick entry's 全部记入 asks too; answered no, nothing is recorded.
    boxes.answer = QMessageBox::No;
    Form1->windows().quickEntry().show();
    QVERIFY(Form1->windows().quickEntry().dueLine->isVisible());
    Form1->windows().quickEntry().dueLine->recordButton->click();
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("记入全部 2 笔到期的定期消费？\n"
                                                       "2025-02-01 至 2025-03-01，合计 ¥5,000.00，各记在到期那天。")});
    QCOMPARE(ledger.count(), 2);
}

QTEST_MAIN(BudgetWindowsTest)
namespace {

// A new server ledger and a member of the family writing to it on a connection of its own.
std::unique_ptr<LedgerStore> serverLedger(const QString &url)
{
    // Creates the ledger at the URL, then opens a second store on it with Hearing::None. The tests
    // use this store to write and read as another member would.
    LedgerStore::create(Location::parse(url));
    return LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None);
}

Record spent(const QString &item, const char *amount, const QDate &day, const QString &category)
{
    // The amount text is parsed with Amount::fromDecimal and dereferenced at once; callers here
    // pass plain decimals such as "12.5".
    return {0, item, QStringLiteral("1"), *Amount::fromDecimal(QString::fromLatin1(amount)), day, category, {}};
}

QString cellText(QTableWidget *table, const QString &category, int column)
{
    const int row = rowOf(table, category);
    // Gives an empty string when the category has no row or the cell has no item, so the window
    // can be polled before the row appears.
    return row >= 0 && table->item(row, column) ? table->item(row, column)->text() : QString();
}

} // namespace

// Budgets typed in place land on the server; another member's record and budget
// reach the open window through the server's notices alone; the quick entry's
// line says the budget once the save's month has been read.
void BudgetWindowsTest::budgetWindowAndLineOnAServer()
{
    LEDGERINE_SERVER_OR_END(url);
    TestLedger folder;
    const std::unique_ptr<LedgerStore> member = serverLedger(url);
    // The member writes 90 for Food before the program's document opens, so the window starts with
    // that spending.
    member->write([&](WriteTx &tx) { tx.add(spent(QStringLiteral("面包"), "90", QDate(2025, 3, 2), Food)); });
    BoxRecorder boxes;
    LedgerDocument document(Location::parse(url));
    QVERIFY(document.monthTotals().waitUntilReady());
    // The window is built on this document directly, not through Form1.
    BudgetWindow window(document);
    window.show();
    QTableWidget *table = window.ui->budgetTable;
    QTRY_COMPARE(column(table, 0), QStringList({Food, QStringLiteral("合计")}));
    table->item(rowOf(table, Food), BudgetWindow::MonthlyColumn)->setText(QStringLiteral("100"));
    QTRY_COMPARE(cellText(table, Food, BudgetWindow::LeftColumn), moneyText(10));
    // Typed in place as in the local test, then read back through the member's own connection as a
    // default row with an empty month.
    QCOMPARE(member->sideRows(QStringLiteral("ledgerine_budget")),
             (QList<SideRow>{{Food, QLatin1String(""), 100 * Yuan}}));

    // One transaction writes a record and replaces the locked budget rows with the same list plus
    // a budget of 20 for fares, so Food's row is kept. The window hears of both only through the
    // server's notices.
    member->write([&](WriteTx &tx) {
        tx.add(spent(QStringLiteral("地铁"), "12.5", QDate(2025, 3, 3), QStringLiteral("交通费用")));
        QList<SideRow> budgets = tx.lockedSideRows(QStringLiteral("ledgerine_budget"));
        budgets.append({QStringLiteral("交通费用"), QLatin1String(""), 20 * Yuan});
        tx.replaceSideRows(QStringLiteral("ledgerine_budget"), budgets);
    });
    // 20 − 12.5 = 7.5 is left for fares, 90 + 12.5 = 102.5 is spent in all, and Food is unchanged
    // at 10.
    QTRY_COMPARE_WITH_TIMEOUT(cellText(table, QStringLiteral("交通费用"), BudgetWindow::LeftColumn), moneyText(7.5), 10000);
    QCOMPARE(cellText(table, QStringLiteral("合计"), BudgetWindow::SpentColumn), moneyText(102.5));
    QCOMPARE(cellText(table, Food, BudgetWindow::LeftColumn), moneyText(10));

    // The line is asked about a save made through the document's own store thread. QTRY waits for
    // the month to be read, after which 90 + 5 = 95 of 100 leaves 5.
    BudgetLine line(document);
    document.store().call<void>([](LedgerStore &store) {
        store.write([](WriteTx &tx) { tx.add(spent(QStringLiteral("牛奶"), "5", QDate(2025, 3, 10), Food)); });
    });
    line.showFor(Food, QDate(2025, 3, 10));
    QTRY_COMPARE(line.text(), QStringLiteral("食品费用 本月已用 95%，还剩 ¥5.00"));
    QTRY_COMPARE(cellText(table, Food, BudgetWindow::SpentColumn), moneyText(95));
    QVERIFY(boxes.boxes.isEmpty());
}

// The rent saved, skipped and recorded from the window on a server; the due
// line counts without the window waiting; another member's template appears.
void BudgetWindowsTest::recurringWindowAndDueLineOnAServer()
{
    LEDGERINE_SERVER_OR_END(url);
    TestLedger folder;
    const std::unique_ptr<LedgerStore> member = serverLedger(url);
    BoxRecorder boxes;
    LedgerDocument document(Location::parse(url));
    RecurringWindow window(document);
    window.show();
    QWidget holder;
    // The due line is given a shown parent, so its isVisible reflects only its own state.
    DueLine due(document, &holder);
    holder.show();
    Ui::RecurringWindow *ui = window.ui;
    // The same rent as rentRecordedFromTheDueList, now on the server: 31 January and 28 February
    // due, 31 March upcoming.
    typeMonthly(ui, QStringLiteral("房租"), QStringLiteral("2500"), 31, QDate(2025, 1, 1));
    ui->saveButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0),
             QStringList({QStringLiteral("2025-01-31"), QStringLiteral("2025-02-28"), QStringLiteral("2025-03-31")}));
    // The due line counts 2 without the window being asked, and QTRY waits for it.
    QTRY_COMPARE(due.text->text(), QStringLiteral("定期消费：2 笔到期。"));
    QVERIFY(due.isVisible());

    ui->occurrenceTable->selectRow(0);
    ui->skipButton->click();
    QCOMPARE(column(ui->occurrenceTable, 0), QStringList({QStringLiteral("2025-02-28"), QStringLiteral("2025-03-31")}));
    // January is skipped and every due one, now February alone, is recorded. The member then reads
    // the single record back by id, in pages of 10.
    ui->occurrenceTable->clearSelection();
    ui->recordButton->click();
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("记入全部 1 笔到期的定期消费？\n2025-02-28，合计 ¥2,500.00，各记在到期那天。")});
    QCOMPARE(column(ui->occurrenceTable, 1), QStringList({QStringLiteral("即将")}));
    QList<Record> records;
    member->scan({}, Order::ById, 10, [&](const QList<Record> &page) {
        records += page;
        // Returning true keeps the scan going over every page.
        return true;
    });
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).day, QDate(2025, 2, 28));
    QCOMPARE(records.at(0).amount.decimal(), QStringLiteral("2500.00"));
    // With only an upcoming occurrence left, the due line hides.
    QTRY_VERIFY(!due.isVisible());

    // Another member's template, heard through the server's notices.
    member->write([&](WriteTx &tx) {
        QList<SideRow> templates = tx.lockedSideRows(QStringLiteral("ledgerine_recurring"));
        // The copy of the first template row gets 2 in its first field and a new item in its
        // second. The list plus the copy then replaces the stored rows.
        SideRow phone = templates.at(0);
        phone[0] = 2;
        phone[1] = QStringLiteral("话费");
        tx.replaceSideRows(QStringLiteral("ledgerine_recurring"), templates << phone);
    });
    // The window shows the new template once the server's notice arrives, within ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(column(ui->templateTable, 0), QStringList({QStringLiteral("房租"), QStringLiteral("话费")}), 10000);
}

#include "tst_budgetwindows.moc"
