// Budgets on the bench's ledger: the month totals built (the worker's read),
// the 预算 window for a month with 11 categories budgeted, quick entry's
// budget line after a save, the report of all time from the totals, and the
// report of a month with its 预算 column.

#include "FeatureBench.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "ledger/ReportPeriods.h"
#include "store/budget/BudgetStore.h"
#include "store/budget/MonthTotals.h"
#include "store/report/ReportQuery.h"
#include "ui/budget/BudgetLine.h"
#include "ui/budget/BudgetWindow.h"
#include "ui/common/Forms.h"
#include "ui/report/ReportBudgets.h"
#include "ui/report/ReportWindow.h"
#include "ui_BudgetWindow.h"
#include "ui_ReportWindow.h"

#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

namespace {

// The raw floor: the one GROUP BY that gives every month and category, on the C API.
qint64 rawMonthTotals(sqlite3 *db, qint64 &count)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT substr(消费时间,1,7), 消费类别, sum(cast(round(消费价格*10000) as integer)), count(*) "
                       "FROM qian GROUP BY 1, 2",
                       -1, &statement, nullptr);
    qint64 units = 0;
    count = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        units += sqlite3_column_int64(statement, 2);
        count += sqlite3_column_int64(statement, 3);
    }
    sqlite3_finalize(statement);
    return units;
}

void run(FeatureBench::Context &bench)
{
    // Budgets are written: work on a copy, so the other features' answers stay right.
    QTemporaryDir own;
    const std::optional<FeatureBench::Context> mine = bench.copyTo(own.path(), QStringLiteral("budget"));
    if (!mine)
        return;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(own.path());
    sqlite3 *raw = mine->openRaw();
    const QString file = own.filePath(QStringLiteral("qian.mdb"));
    const QDate month = QDate::fromString(bench.month + QStringLiteral("-01"), Qt::ISODate);
    Clock::set([month] { return QDateTime(month.addDays(14), QTime(12, 0)); });

    // The totals built, as the worker does it (a connection of its own, every month and category).
    const int buildRuns = std::max(1, std::min(bench.runs, 5));
    MonthTotals::Months built;
    const std::atomic_bool never(false);
    FeatureBench::Figure build;
    build.name = QStringLiteral("budget: month totals built (off the GUI thread)");
    build.ours = FeatureBench::Context::time(buildRuns, [&] { built = MonthTotals::read(file, never); });
    qint64 rawCount = 0;
    qint64 rawUnits = 0;
    build.floor = FeatureBench::Context::time(buildRuns, [&] { rawUnits = rawMonthTotals(raw, rawCount); });
    build.floorWhat = QStringLiteral("one GROUP BY month and category, raw SQLite C API");
    build.runs = buildRuns;
    qint64 units = 0;
    qint64 count = 0;
    for (const QList<MonthTotals::Cell> &cells : std::as_const(built)) {
        for (const MonthTotals::Cell &cell : cells) {
            units += cell.units;
            count += cell.count;
        }
    }
    build.answer = QStringLiteral("%1 units, %2 records").arg(units).arg(count);
    build.expected = QStringLiteral("%1 units, %2 records").arg(rawUnits).arg(rawCount);
    build.ok = build.answer == build.expected && count == bench.records;
    bench.report(build);
    if (!build.ok)
        bench.fail(QStringLiteral("budget: 各月汇总与 SQL 不符"));

    CreateForms();
    LedgerDocument &ledger = ledgerDocument();
    ledger.monthTotals().waitUntilReady(60000);

    // Eleven categories with a budget, one of them with carry-over from a year before.
    BudgetStore store(ledger);
    QList<QVariant> categories = ledger.monthTotals().categories();
    categories.removeIf([](const QVariant &category) { return category.isNull() || category.toString().isEmpty(); });
    const qsizetype budgeted = std::min<qsizetype>(11, categories.size());
    for (qsizetype index = 0; index < budgeted; ++index)
        store.setMonthly(categories.at(index).toString(), (500 + 100 * index) * AmountScale);
    store.setCarry(categories.at(0).toString(), true, 0, month.addYears(-1));

    FeatureBench::Figure window;
    window.name = QStringLiteral("budget: 预算 window for a month, %1 categories").arg(budgeted);
    // Made before the timing: the figure is the month's refill, not the window's first opening.
    BudgetWindow &budget = Form1->windows().budget();
    window.ours = FeatureBench::Context::time(bench.runs, [&] { budget.showMonth(month); });
    window.runs = bench.runs;
    qint64 spent = 0;
    for (int row = 0; row < budget.ui->budgetTable->rowCount() - 1; ++row)
        spent += ledger.monthTotals().cell(bench.month, budget.ui->budgetTable->item(row, 0)->text()).units;
    const qint64 monthUnits = ledger.monthTotals().total(month, month).first;
    window.answer = QStringLiteral("%1 rows, %2 units").arg(budget.ui->budgetTable->rowCount() - 1).arg(spent);
    window.expected = QStringLiteral("%1 rows, %2 units").arg(categories.size()).arg(monthUnits);
    window.ok = window.answer == window.expected || budgeted < 11;
    bench.report(window);

    // The line quick entry adds after a save: the saved month read again and the category's state said.
    FeatureBench::Figure line;
    BudgetLine said(ledger);
    const QString category = categories.at(0).toString();
    line.name = QStringLiteral("budget: quick entry's budget line after a save");
    line.ours = FeatureBench::Context::time(bench.writeRuns, [&] { said.showFor(category, month.addDays(3)); });
    line.runs = bench.writeRuns;
    line.answer = said.text().isEmpty() ? QStringLiteral("no line") : QStringLiteral("a line");
    line.expected = QStringLiteral("a line");
    line.ok = line.answer == line.expected;
    bench.report(line);

    // The report of all time from the totals (the window's worker gets a snapshot of them).
    FeatureBench::Figure report;
    report.name = QStringLiteral("budget: report of all time from the month totals");
    ReportFigures figures;
    const MonthTotals::Months snapshot = ledger.monthTotals().months();
    report.ours = FeatureBench::Context::time(bench.runs, [&] {
        ReportQuery query(file);
        query.useTotals(snapshot);
        figures = query.make({});
    });
    report.runs = bench.runs;
    report.answer = QStringLiteral("%1 units, %2 records").arg(figures.units).arg(figures.count);
    report.expected = QStringLiteral("%1 units, %2 records").arg(rawUnits).arg(rawCount);
    report.ok = report.answer == report.expected;
    bench.report(report);
    if (!report.ok)
        bench.fail(QStringLiteral("budget: 全部记录的报表与 SQL 不符"));

    // The report of the month: its figures read (the worker's part), then on the GUI
    // thread the 预算 column alone, and the whole table and charts shown with it.
    const QDate monthEnd = monthLastDay(month);
    FeatureBench::Figure monthRead;
    monthRead.name = QStringLiteral("budget: report of a month, read (worker)");
    ReportFigures monthFigures;
    monthRead.ours = FeatureBench::Context::time(bench.runs, [&] {
        ReportQuery query(file);
        query.useTotals(snapshot);
        monthFigures = query.make({month, monthEnd, month.addMonths(-1), month.addDays(-1)});
    });
    monthRead.runs = bench.runs;
    const std::pair<qint64, qint64> monthSums = ledger.monthTotals().total(month, month);
    monthRead.answer = QStringLiteral("%1 units, %2 records").arg(monthFigures.units).arg(monthFigures.count);
    monthRead.expected = QStringLiteral("%1 units, %2 records").arg(monthSums.first).arg(monthSums.second);
    monthRead.ok = monthRead.answer == monthRead.expected;
    bench.report(monthRead);

    qint64 budgetUnits = 0;
    for (const BudgetState &state : store.monthStates(month))
        budgetUnits += state.hasBudget() ? state.available() : 0;
    FeatureBench::Figure column;
    column.name = QStringLiteral("budget: report's 预算 column for the month (GUI thread)");
    ReportBudgets budgets;
    column.ours = FeatureBench::Context::time(bench.runs, [&] { budgets = ReportBudgets::read(ledger, month, monthEnd); });
    column.runs = bench.runs;
    column.answer = QStringLiteral("budgets %1").arg(budgets.totalPlain());
    column.expected = QStringLiteral("budgets %1").arg(plainAmountText(budgetUnits));
    column.ok = column.answer == column.expected;
    bench.report(column);

    FeatureBench::Figure shown;
    shown.name = QStringLiteral("budget: report of a month shown with its 预算 column (GUI thread)");
    Form1->windows().report().resize(Form1->windows().report().sizeHint());
    {
        // Opening reads this month's report on a worker: let it land before timing.
        QEventLoop settled;
        QObject::connect(&Form1->windows().report(), &ReportWindow::reportShown, &settled, &QEventLoop::quit);
        QTimer::singleShot(60000, &settled, &QEventLoop::quit);
        Form1->windows().report().show();
        settled.exec();
    }
    shown.ours = FeatureBench::Context::time(bench.runs, [&] { Form1->windows().report().display(monthFigures); });
    shown.runs = bench.runs;
    const QAbstractItemModel *table = Form1->windows().report().ui->tblCategories->model();
    shown.answer = QStringLiteral("%1 columns, 合计 %2").arg(table->columnCount())
                       .arg(table->index(table->rowCount() - 1, table->columnCount() - 1).data().toString());
    shown.expected = QStringLiteral("5 columns, 合计 %1").arg(moneyText(double(budgetUnits) / AmountScale));
    shown.ok = shown.answer == shown.expected;
    bench.report(shown);
    if (!monthRead.ok || !column.ok || !shown.ok)
        bench.fail(QStringLiteral("budget: 一个月的报表或预算列与汇总不符"));

    FreeForms();
    Clock::set({});
    FeatureBench::Context::closeRaw(raw);
    QDir::setCurrent(previous);
}

const FeatureBench::Registration budget(QStringLiteral("budget"), run);

} // namespace
