/*
 * Checks the report window and its query against a fixed set of records, comparing each figure
 * with a model kept alongside the ledger. `init` writes every seeded record through `add`, which
 * puts it both in the ledger and in `m_kept`, and seeds the large batches inside one transaction.
 * Each check then asks `ReportQuery` directly, or drives the window through `report` or
 * `choosePreset`, which wait for `reportShown` before labels, table cells and chart series are
 * read. Expected amounts come from `modelUnits` and `modelIds`, which filter `m_kept` with a
 * predicate and add whole ten-thousandths as integers, so no rounding enters the expected side.
 * `cleanup` clears the clock and save-chooser hooks and deletes what `init` built, in reverse
 * order. The server checks copy the same records to a new server ledger and expect identical
 * figures and lists there.
 */
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/SaveFile.h"
#include "store/csv/CsvStore.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/api/LedgerStore.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/report/ReportQuery.h"
#include "store/report/ReportReads.h"
#include "ui_ReportWindow.h"

#include <QBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QRegularExpression>
#include <QChart>
#include <QFile>
#include <QImage>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QStandardPaths>
#include <QValueAxis>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// One record of the model the report is checked against: its amount in
// whole ten-thousandths, added up here as integers.
struct Kept {
    // Identifier returned by the ledger on insert; matched against the ids a click lists.
    qint64 id;
    // Signed, so a refund such as -123456 (that is, -12.3456) lowers every sum it falls in.
    qint64 units;
    // ISO text, so plain string comparison orders days, and a prefix such as "2024-02" or "2024"
    // picks a month or year bucket.
    QString day;
    // Kept as given, so a null value stays apart from an empty text when compared with a group
    // key.
    QVariant category;
};

// Turns a Latin-1 date literal into the text form `Kept::day` stores.
QString day(const char *text)
{
    return QString::fromLatin1(text);
}

// The category table's text at a row and column, as it shows it.
QString cellText(int row, int column)
{
    // Read through the model's display data, so amounts arrive already formatted with "¥" and
    // separators.
    return Form1->windows().report().ui->tblCategories->model()->index(row, column).data().toString();
}

// Counts the total row too, which always comes last.
int tableRows()
{
    return Form1->windows().report().ui->tblCategories->model()->rowCount();
}

} // namespace

// Each private slot is run by Qt Test, with `init` before it and `cleanup` after it; each `_data`
// slot supplies the rows its namesake fetches.
class ReportsTest : public QObject
{
    Q_OBJECT

private slots:
    // Rebuilds the ledger, the model and the windows for every check, so no check sees another's
    // changes.
    void init();
    // Also drops any server ledgers made during the check.
    void cleanup();

    void sumsAreExact_data();
    void sumsAreExact();
    void presetsCountFromToday_data();
    void presetsCountFromToday();
    void changeAgainstThePreviousPeriod_data();
    void changeAgainstThePreviousPeriod();
    void emptyPeriod();
    void startAfterEndChangesNothing();
    void clickThroughListsExactlyTheNumber_data();
    void clickThroughListsExactlyTheNumber();
    void tableExportsAsSpreadsheetText();
    void chartsSaveAsPicture();
    void saveButtonsAskWhereAndReplaceOnlyOnYes_data();
    void saveButtonsAskWhereAndReplaceOnlyOnYes();
    void refundsInSharesAndWords_data();
    void refundsInSharesAndWords();
    void calendarEnds_data();
    void calendarEnds();
    void everySliceNamedAndDaysLabelled();
    void followsLedgerChanges_data();
    void followsLedgerChanges();
    void midPeriodCountsTheDaysPassed_data();
    void midPeriodCountsTheDaysPassed();
    void monthLabelsReadableAtAnySpan_data();
    void monthLabelsReadableAtAnySpan();
    void sameFiguresOnTheServer_data();
    void sameFiguresOnTheServer();
    void serverReportListsItsParts();

private:
    // Writes one record to the ledger and appends the same values to `m_kept`; returns the
    // ledger's id.
    qint64 add(qint64 units, const char *day, const QVariant &category);
    // Sets both date pickers, presses apply and waits up to ten seconds for the window to report.
    void report(const QString &from, const QString &to);
    // Picks a period preset by its index in the combo box and waits for the resulting report.
    void choosePreset(int preset);
    // Every id in the list the last click opened, in ascending order.
    QList<qint64> listedIds() const;
    // Integer sum of `units` over the model records the predicate accepts; zero when none match.
    qint64 modelUnits(const std::function<bool(const Kept &)> &pick) const;
    // Ids of the accepted model records, in the order they were added.
    QList<qint64> modelIds(const std::function<bool(const Kept &)> &pick) const;
    // The test's records, 编号 and all, on the new server ledger at url.
    void copyToServer(const QString &url) const;

    // Owned here; created first in `init` and deleted last in `cleanup`.
    TestLedger *m_ledger = nullptr;
    // Records every message box shown and supplies the button a confirmation answers with.
    BoxRecorder *m_boxes = nullptr;
    // Created after the seeded records are committed and deleted first in `cleanup`.
    ProgramWindows *m_windows = nullptr;
    // The model every expected figure is derived from; cleared whenever the ledger is emptied.
    QList<Kept> m_kept;
};

// The amount goes to the ledger as a double, for example 12345678 units as 1234.5678, while the
// model keeps the exact integer.
qint64 ReportsTest::add(qint64 units, const char *dayText, const QVariant &category)
{
    const qint64 id = m_ledger->add(QStringLiteral("物品"), QStringLiteral("1"), double(units) / AmountScale,
                                    day(dayText), category.toString(), QString());
    // A null `QVariant` converts to empty text, so the first insert stores an empty category; the
    // UPDATE then sets the column to SQL NULL, which keeps "no category" a separate group from "".
    if (category.isNull())
        m_ledger->exec(QStringLiteral("UPDATE qian SET 消费类别=NULL WHERE 编号=%1").arg(id));
    // Appended only after the ledger write, so the model never holds a record the ledger lacks.
    m_kept.append({id, units, day(dayText), category});
    return id;
}

// February 2024 totals 100 + 0.0005 + 29.0001 + 9.9999 + 0.0007 = 139.0012, which the window shows
// as ¥139.00; several checks rely on that figure.
void ReportsTest::init()
{
    m_ledger = new TestLedger;
    m_kept.clear();
    const QString food = QStringLiteral("食品费用");
    const QString fare = QStringLiteral("交通费用");
    // A single transaction around more than a thousand inserts, so they are committed together.
    m_ledger->exec("BEGIN");
    add(12345678, "2023-12-31", food);          // 1234.5678, the last day of a year
    add(1, "2024-01-01", food);                 // 0.0001, the first day of the next
    add(-123456, "2024-01-15", food);           // a refund: -12.3456
    add(5, "2024-02-28", fare);
    add(290001, "2024-02-29", fare);            // 29.0001 on the leap day
    add(99999, "2024-02-29", QVariant());       // no category at all
    add(7, "2024-02-29", QStringLiteral(""));   // an empty category is another group
    add(333333, "2024-03-01", fare);
    // A thousand tenths: summed as binary fractions they would drift off 100.
    for (int i = 0; i < 1000; ++i)
        add(1000, "2024-02-10", QStringLiteral("零食费用"));
    // Eleven categories in one month, so the donut has a "其他" slice; by name
    // they rank otherwise than by amount, and a refund moves 类别10 down.
    for (int i = 0; i < 11; ++i)
        add(10000 * (10 + i) + i, "2024-05-17", QStringLiteral("类别%1").arg(i, 2, 10, QLatin1Char('0')));
    // 200010 - 50000 leaves 类别10 at 150010, just above 类别05 at 150005, so it ranks fifth rather
    // than first.
    add(-50000, "2024-05-18", QStringLiteral("类别10"));
    m_ledger->exec("COMMIT");
    // Made only after COMMIT, so the windows start over the fully seeded ledger.
    m_boxes = new BoxRecorder;
    m_windows = new ProgramWindows;
    // Sized before it is shown, so the charts are laid out at this size from the first reading.
    Form1->windows().report().resize(1000, 700);
    Form1->showWindow(&Form1->windows().report());
}

// Resets the hooks the checks install before deleting what they may point into.
void ReportsTest::cleanup()
{
    TestServer::dropFreshLedgers();
    Clock::set({});
    setSaveFileChooser({});
    delete m_windows;
    delete m_boxes;
    delete m_ledger;
}

void ReportsTest::report(const QString &from, const QString &to)
{
    // The spy exists before the click, so the reading the click starts is recorded.
    QSignalSpy shown(&Form1->windows().report(), &ReportWindow::reportShown);
    Form1->windows().report().ui->dtpFrom->setDate(QDate::fromString(from, Qt::ISODate));
    Form1->windows().report().ui->dtpTo->setDate(QDate::fromString(to, Qt::ISODate));
    Form1->windows().report().ui->btnApply->click();
    // The reading runs asynchronously; ten seconds allows for the largest period.
    QVERIFY(shown.wait(10000));
}

void ReportsTest::choosePreset(int preset)
{
    QSignalSpy shown(&Form1->windows().report(), &ReportWindow::reportShown);
    Form1->windows().report().ui->cbbPeriod->setCurrentIndex(preset);
    // `setCurrentIndex` does not emit `activated`, which only a user's choice sends, so it is
    // emitted by hand to start the reading.
    emit Form1->windows().report().ui->cbbPeriod->activated(preset);
    QVERIFY(shown.wait(10000));
}

QList<qint64> ReportsTest::listedIds() const
{
    QAbstractItemModel *model = Form1->qry1.model();
    // The model may fetch rows lazily; draining it first makes `rowCount` cover every listed
    // record.
    while (model->canFetchMore({}))
        model->fetchMore({});
    QList<qint64> ids;
    for (int row = 0; row < Form1->qry1.rowCount(); ++row)
        ids.append(Form1->qry1.model()->index(row, 0).data().toLongLong());
    // Sorted, so the list's own display order does not affect the comparison.
    std::sort(ids.begin(), ids.end());
    return ids;
}

qint64 ReportsTest::modelUnits(const std::function<bool(const Kept &)> &pick) const
{
    // Integer addition keeps sums exact: the thousand 1000-unit records make exactly 1000000, that
    // is 100.0000.
    qint64 units = 0;
    for (const Kept &kept : m_kept)
        units += pick(kept) ? kept.units : 0;
    return units;
}

QList<qint64> ReportsTest::modelIds(const std::function<bool(const Kept &)> &pick) const
{
    QList<qint64> ids;
    for (const Kept &kept : m_kept) {
        // Ids are taken in model order, and `listedIds` is compared with them after sorting.
        if (pick(kept))
            ids.append(kept.id);
    }
    return ids;
}

// Each row puts a bucket or category boundary at an edge of the period: a leap day, a year's turn,
// a refund, or the whole ledger.
void ReportsTest::sumsAreExact_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("a leap February: its last day is the 29th") << "2024-02-01" << "2024-02-29";
    QTest::newRow("a February cut at the 28th leaves the leap day out") << "2024-02-01" << "2024-02-28";
    QTest::newRow("the turn of a year, by day") << "2023-12-31" << "2024-01-01";
    QTest::newRow("a year with a refund and four decimals") << "2024-01-01" << "2024-12-31";
    QTest::newRow("from a leap day into March") << "2024-02-29" << "2024-03-01";
    QTest::newRow("every record, by year") << "2000-01-01" << "2030-12-31";
}

// Checks the query's total, count, category groups and time buckets against the model, then the
// window and the exported total.
void ReportsTest::sumsAreExact()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    // String comparison on ISO days is enough to test whether a record lies inside the inclusive
    // range.
    auto inPeriod = [&](const Kept &kept) { return kept.day >= from && kept.day <= to; };
    ReportQuery query;
    const QDate first = QDate::fromString(from, Qt::ISODate);
    const QDate last = QDate::fromString(to, Qt::ISODate);
    const ReportFigures figures = query.make({first, last, {}, {}});
    QCOMPARE(figures.units, modelUnits(inPeriod));
    QCOMPARE(figures.count, qint64(modelIds(inPeriod).size()));

    qint64 categoryUnits = 0;
    for (const ReportGroup &group : figures.categories) {
        auto pick = [&](const Kept &kept) {
            // Matching on the group key as a variant keeps the null group and the empty-text group
            // apart.
            return inPeriod(kept) && kept.category == group.key;
        };
        QCOMPARE(group.units, modelUnits(pick));
        QCOMPARE(group.count, qint64(modelIds(pick).size()));
        categoryUnits += group.units;
    }
    // Every record falls into exactly one category group, so their units must add up to the total.
    QCOMPARE(categoryUnits, figures.units);
    // Categories are expected in descending order of units; equal sums may appear in either order.
    for (qsizetype index = 1; index < figures.categories.size(); ++index)
        QVERIFY(figures.categories.at(index - 1).units >= figures.categories.at(index).units);

    qint64 periodUnits = 0;
    for (const ReportGroup &group : figures.periods) {
        const QString key = group.key.toString();
        // A bucket key is a prefix of the day: the full day when stepping by day, "yyyy-MM" by
        // month, "yyyy" by year.
        auto pick = [&](const Kept &kept) { return inPeriod(kept) && kept.day.startsWith(key); };
        QCOMPARE(group.units, modelUnits(pick));
        periodUnits += group.units;
    }
    QCOMPARE(periodUnits, figures.units);
    // Counts months inclusively; 2023-12-31 to 2024-01-01 gives 1*12 + 1 - 12 + 1 = 2, so the step
    // is not Day, and 2000-01-01 to 2030-12-31 gives 372.
    const int months = (last.year() - first.year()) * 12 + last.month() - first.month() + 1;
    QCOMPARE(figures.step, months == 1 ? ReportFigures::Step::Day
                           : months > ReportFigures::MostMonths ? ReportFigures::Step::Year : ReportFigures::Step::Month);

    // The window shows the same total, rounded to the cent only on the screen; the export keeps it whole.
    report(from, to);
    // The count is formatted with the current locale, the way the label shows it.
    QCOMPARE(Form1->windows().report().ui->lblCount->text(), QStringLiteral("%1 笔").arg(QLocale().toString(figures.count)));
    const QString csv = QDir(m_ledger->folder()).filePath(QStringLiteral("table.csv"));
    runAction([&csv] { Form1->windows().report().exportTableTo(csv); });
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Rows end in CRLF; skipping empty parts drops the empty piece after the final row.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList totalRow = lines.last().split(QLatin1Char(','));
    QCOMPARE(totalRow.at(0), QStringLiteral("合计"));
    // The exported total keeps four decimals, so February's 139.0012 comes back as exactly 1390012
    // units.
    QCOMPARE(std::llround(totalRow.at(1).toDouble() * AmountScale), modelUnits(inPeriod));
}

// Preset indices used here: 0 this month, 1 last month, 2 this year, 3 last year, 4 last twelve
// months, 5 everything.
void ReportsTest::presetsCountFromToday_data()
{
    QTest::addColumn<QString>("today");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("previous");
    QTest::newRow("this month on its last day: February before, whole")
        << "2024-03-31" << 0 << "2024-03-01" << "2024-03-31" << "上期 2024-02-01 至 2024-02-29";
    QTest::newRow("this month is the whole calendar month, its later days too; compared so far")
        << "2024-03-15" << 0 << "2024-03-01" << "2024-03-31" << "上期同期 2024-02-01 至 2024-02-15";
    QTest::newRow("this month on its first day") << "2024-03-01" << 0 << "2024-03-01" << "2024-03-31"
                                                 << "上期同期 2024-02-01 至 2024-02-01";
    QTest::newRow("last month across the turn of a year")
        << "2024-01-15" << 1 << "2023-12-01" << "2023-12-31" << "上期 2023-11-01 至 2023-11-30";
    QTest::newRow("this year on a leap day is the whole calendar year")
        << "2024-02-29" << 2 << "2024-01-01" << "2024-12-31" << "上期同期 2023-01-01 至 2023-02-28";
    QTest::newRow("last year") << "2024-02-29" << 3 << "2023-01-01" << "2023-12-31" << "上期 2022-01-01 至 2022-12-31";
    QTest::newRow("the last twelve months end with this month")
        << "2024-02-10" << 4 << "2023-03-01" << "2024-02-29" << "上期同期 2022-03-01 至 2023-02-10";
    QTest::newRow("everything: from the first record to the last, nothing before")
        << "2024-02-29" << 5 << "2023-12-31" << "2024-05-18" << "全部记录，没有上期可比";
}

// The clock is fixed at noon on the given day, so every preset is counted from that date.
void ReportsTest::presetsCountFromToday()
{
    QFETCH(QString, today);
    QFETCH(int, preset);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, previous);
    Clock::set([today] { return QDateTime(QDate::fromString(today, Qt::ISODate), QTime(12, 0)); });
    choosePreset(preset);
    QCOMPARE(Form1->windows().report().ui->dtpFrom->date().toString(Qt::ISODate), from);
    QCOMPARE(Form1->windows().report().ui->dtpTo->date().toString(Qt::ISODate), to);
    // Compared as a prefix, because the caption can go on with the previous period's amount.
    QVERIFY2(Form1->windows().report().ui->capChange->text().startsWith(previous), qPrintable(Form1->windows().report().ui->capChange->text()));
}

// Each row gives the change text for a period against the equal-length period just before it.
void ReportsTest::changeAgainstThePreviousPeriod_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("change");
    // 2024-03-01 (33.3333) against 2024-02-29 (29.0001 + 9.9999 + 0.0007 = 39.0007).
    QTest::newRow("one day against the day before, to a tenth of a percent")
        << "2024-03-01" << "2024-03-01" << QStringLiteral("比上期 -14.5%");
    QTest::newRow("a previous period with nothing is new, not infinite")
        << "2023-12-31" << "2023-12-31" << QStringLiteral("比上期 新增");
    QTest::newRow("both periods empty") << "2022-06-01" << "2022-06-30" << QStringLiteral("比上期 持平");
    // March 2024 (33.3333) against February whole (100 + 0.0005 + 39.0007 = 139.0012).
    QTest::newRow("a whole month against the whole month before")
        << "2024-03-01" << "2024-03-31" << QStringLiteral("比上期 -76.0%");
    // 2024-01-02..16 (-12.3456, a refund) against 2023-12-18..2024-01-01 (1234.5678 + 0.0001):
    // no percentage means anything against a net refund; the difference is said.
    QTest::newRow("fifteen days of refund against the fifteen before, across the turn of a year")
        << "2024-01-02" << "2024-01-16" << QStringLiteral("比上期 少支出 ¥1,246.91");
    // 2024-02-28..29 (0.0005 + 39.0007) against 2024-02-26..27 (nothing).
    QTest::newRow("two days after two empty ones") << "2024-02-28" << "2024-02-29" << QStringLiteral("比上期 新增");
}

// On 2023-12-31 only 1234.5678 was spent and the day before holds nothing, so the text is 新增
// rather than a percentage of zero.
void ReportsTest::changeAgainstThePreviousPeriod()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, change);
    report(from, to);
    QCOMPARE(Form1->windows().report().ui->lblChange->text(), change);
}

// June 2022 holds no seeded record, so every figure is zero and the chart stack shows its empty
// page.
void ReportsTest::emptyPeriod()
{
    report(QStringLiteral("2022-06-01"), QStringLiteral("2022-06-30"));
    QCOMPARE(Form1->windows().report().ui->lblTotal->text(), QStringLiteral("¥0.00"));
    QCOMPARE(Form1->windows().report().ui->lblCount->text(), QStringLiteral("0 笔"));
    QCOMPARE(Form1->windows().report().ui->lblAverage->text(), QStringLiteral("¥0.00"));
    QCOMPARE(Form1->windows().report().ui->stkCharts->currentWidget(), Form1->windows().report().ui->pgEmpty);
    QCOMPARE(Form1->windows().report().ui->lblEmpty->text(), QStringLiteral("这段时间没有记录"));
    // With no category rows, the table keeps only the total row at index 0.
    QCOMPARE(tableRows(), 1);   // the total row alone
    QCOMPARE(cellText(0, 1), QStringLiteral("¥0.00"));
}

// Starts from February's report, then applies a start date later than the end date.
void ReportsTest::startAfterEndChangesNothing()
{
    report(QStringLiteral("2024-02-01"), QStringLiteral("2024-02-29"));
    const QString total = Form1->windows().report().ui->lblTotal->text();
    QSignalSpy shown(&Form1->windows().report(), &ReportWindow::reportShown);
    Form1->windows().report().ui->dtpFrom->setDate(QDate(2024, 3, 2));
    Form1->windows().report().ui->dtpTo->setDate(QDate(2024, 3, 1));
    Form1->windows().report().ui->btnApply->click();
    // The message box names both dates as they were typed.
    QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("开始日期 2024-03-02 晚于结束日期 2024-03-01，请改正后再统计。")});
    // Within 300 ms no new reading may arrive, so the February figures stay on screen.
    QVERIFY(!shown.wait(300));
    QCOMPARE(Form1->windows().report().ui->lblTotal->text(), total);
    QCOMPARE(Form1->windows().report().ui->lblTotal->text(), QStringLiteral("¥139.00"));
}

// Each row clicks one element of the report and expects exactly the records behind its number to
// be listed.
void ReportsTest::clickThroughListsExactlyTheNumber_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("what");   // row N, slice N, other, bar N
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");  // the number clicked, as the window shows it
    QTest::newRow("the largest category of a leap February")
        << "2024-02-01" << "2024-02-29" << "row" << 0 << QStringLiteral("¥100.00");
    // February's categories rank 零食费用 100, 交通费用 29.0006, none 9.9999 and empty 0.0007, so row 2 is
    // the null group and row 3 the empty one, whose 0.0007 shows as ¥0.00.
    QTest::newRow("records with no category at all") << "2024-02-01" << "2024-02-29" << "row" << 2 << QStringLiteral("¥10.00");
    QTest::newRow("records with an empty category") << "2024-02-01" << "2024-02-29" << "row" << 3 << QStringLiteral("¥0.00");
    QTest::newRow("the total row lists the period") << "2024-02-01" << "2024-02-29" << "row" << 4 << QStringLiteral("¥139.00");
    QTest::newRow("a slice") << "2024-02-01" << "2024-02-29" << "slice" << 0 << QString();
    QTest::newRow("the 其余类别 slice: every category past the eighth")
        << "2024-05-01" << "2024-05-31" << "other" << 0 << QString();
    // Bar 0 is December 2023, holding only the 31st, so its sum is 1234.5678 alone.
    QTest::newRow("a month bar cut by the period's start") << "2023-12-31" << "2024-03-01" << "bar" << 0 << QString();
    // Stepping by day from 2024-02-01, index 28 is 2024-02-29.
    QTest::newRow("the leap day's bar") << "2024-02-01" << "2024-02-29" << "bar" << 28 << QString();
    QTest::newRow("a year's bar when months would be too many")
        << "2013-06-01" << "2024-01-10" << "bar" << 11 << QString();
}

// Takes the number behind the clicked element, builds the matching model predicate, then checks
// the listed ids, the model's sum and a sum computed by the database itself.
void ReportsTest::clickThroughListsExactlyTheNumber()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, what);
    QFETCH(int, index);
    QFETCH(QString, shown);
    report(from, to);
    ReportQuery query;
    const ReportFigures figures =
        query.make({QDate::fromString(from, Qt::ISODate), QDate::fromString(to, Qt::ISODate), {}, {}});
    auto inPeriod = [&](const Kept &kept) { return kept.day >= from && kept.day <= to; };
    std::function<bool(const Kept &)> pick;
    qint64 clicked = 0;   // the number behind what is clicked, in ten-thousandths
    if (what == QLatin1String("row")) {
        QTableView *table = Form1->windows().report().ui->tblCategories;
        QCOMPARE(cellText(index, 1), shown);
        // Clicks the centre of the row's first cell, the way a user would.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(index, 0)).center());
        // A row index past the categories is the total row, which stands for the whole period.
        if (index < figures.categories.size()) {
            const QVariant key = figures.categories.at(index).key;
            clicked = figures.categories.at(index).units;
            pick = [=](const Kept &kept) {
                return inPeriod(kept) && kept.category == key;
            };
        } else {
            clicked = figures.units;
            pick = inPeriod;
        }
    } else if (what == QLatin1String("slice") || what == QLatin1String("other")) {
        auto *series = qobject_cast<QPieSeries *>(Form1->windows().report().ui->chvPie->chart()->series().first());
        // The grouped slice is always the last one.
        QPieSlice *slice = what == QLatin1String("other") ? series->slices().last() : series->slices().at(index);
        QVERIFY(slice->label().startsWith(what == QLatin1String("other") ? QStringLiteral("其余类别") : QStringLiteral("零食费用")));
        // The slice value is in yuan; rounding it back gives the units it stands for.
        clicked = std::llround(slice->value() * AmountScale);
        emit slice->clicked();
        if (what == QLatin1String("other")) {
            // The ranked slices plus one slice for the rest.
            QCOMPARE(series->count(), ReportWindow::PieSlices + 1);
            QList<QVariant> ranked;
            // The grouped slice holds every in-period record whose category is not among the top
            // `ReportWindow::PieSlices` ranked groups.
            for (int rank = 0; rank < ReportWindow::PieSlices; ++rank)
                ranked.append(figures.categories.at(rank).key);
            pick = [=](const Kept &kept) { return inPeriod(kept) && !ranked.contains(kept.category); };
        } else {
            pick = [=](const Kept &kept) { return inPeriod(kept) && kept.category == QStringLiteral("零食费用"); };
        }
    } else {
        auto *series = qobject_cast<QBarSeries *>(Form1->windows().report().ui->chvBar->chart()->series().first());
        QBarSet *set = series->barSets().first();
        clicked = std::llround(set->at(index) * AmountScale);
        // The signal is emitted directly, as a click on that bar would emit it.
        emit set->clicked(index);
        const QDate start = QDate::fromString(from, Qt::ISODate);
        // Only bar 0 is clicked when stepping by month, so the month key is taken from the start
        // date.
        const QString key = figures.step == ReportFigures::Step::Day     ? start.addDays(index).toString(Qt::ISODate)
                          : figures.step == ReportFigures::Step::Month ? start.toString(QStringLiteral("yyyy-MM"))
                                                                       : QString::number(start.year() + index);
        pick = [=](const Kept &kept) { return inPeriod(kept) && kept.day.startsWith(key); };
    }
    // A successful click lists records without showing any message box.
    QVERIFY(m_boxes->boxes.isEmpty());
    const QList<qint64> expected = modelIds(pick);
    // A non-empty expectation keeps an empty list from matching an empty model.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(listedIds(), expected);
    QCOMPARE(clicked, modelUnits(pick));
    // What is listed adds up, in the file itself, to the number clicked.
    QStringList ids;
    for (qint64 id : listedIds())
        ids.append(QString::number(id));
    // Each price is rounded to whole ten-thousandths inside the database and then summed there,
    // independently of the report's own query.
    const QList<QVariantList> sum = m_ledger->query(
        QStringLiteral("SELECT sum(cast(round(消费价格*10000) as integer)) FROM qian WHERE 编号 IN (%1)").arg(ids.join(',')));
    QCOMPARE(sum.first().first().toLongLong(), clicked);
}

// Categories are chosen to start with "=", "-" or a tab, or to contain a comma or quotes, each of
// which needs escaping in CSV text meant for a spreadsheet.
void ReportsTest::tableExportsAsSpreadsheetText()
{
    m_ledger->add("x", "1", 1.5, "2021-04-02", "=HYPERLINK(\"x\")", "");
    m_ledger->add("x", "1", 2.25, "2021-04-03", "家,用", "");
    m_ledger->add("x", "1", 3.0001, "2021-04-04", "-负", "");
    m_ledger->add("x", "1", 4, "2021-04-05", "\t制表", "");
    report(QStringLiteral("2021-04-01"), QStringLiteral("2021-04-30"));
    const QString csv = QDir(m_ledger->folder()).filePath(QStringLiteral("table.csv"));
    runAction([&csv] { Form1->windows().report().exportTableTo(csv); });
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expected file starts with the UTF-8 byte-order mark; rows come in descending amount
    // order: 4 of 10.7501 is 37.2%; amounts keep two decimals unless more are needed, as with
    // 3.0001; a leading "=", "-" or tab gets an apostrophe; fields with commas or quotes are
    // quoted, with inner quotes doubled.
    const QByteArray expected = "\xEF\xBB\xBF"
        + QStringLiteral("类别,金额,占比,笔数\r\n"
                         "'\t制表,4.00,37.2%,1\r\n"
                         "'-负,3.0001,27.9%,1\r\n"
                         "\"家,用\",2.25,20.9%,1\r\n"
                         "\"'=HYPERLINK(\"\"x\"\")\",1.50,14.0%,1\r\n"
                         "合计,10.7501,100.0%,4\r\n")
              .toUtf8();
    QCOMPARE(file.readAll(), expected);
}

void ReportsTest::chartsSaveAsPicture()
{
    // Resized so the saved picture has room for both charts.
    Form1->windows().report().resize(900, 600);
    report(QStringLiteral("2024-02-01"), QStringLiteral("2024-02-29"));
    const QString png = QDir(m_ledger->folder()).filePath(QStringLiteral("charts.png"));
    runAction([&png] { Form1->windows().report().saveChartsTo(png); });
    QImage picture(png);
    QVERIFY(!picture.isNull());
    // Only checks the picture is non-trivial in size; its exact pixels are not compared.
    QVERIFY(picture.width() > 200 && picture.height() > 200);
    // A folder that cannot be written gets a notice and leaves nothing behind.
    runAction([] { Form1->windows().report().saveChartsTo(QStringLiteral("/proc/no/such/charts.png")); });
    QCOMPARE(m_boxes->boxes.size(), 1);
    QVERIFY(m_boxes->texts().first().startsWith(QStringLiteral("无法保存文件")));
}

// One row per save button: its dialog title, the standard folder offered first, the suffix added,
// and the bytes the written file must begin with.
void ReportsTest::saveButtonsAskWhereAndReplaceOnlyOnYes_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("location");   // QStandardPaths::StandardLocation offered the first time
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("start");

    QTest::newRow("保存图片 writes a PNG picture") << "btnSaveImage" << "保存图片" << int(QStandardPaths::PicturesLocation)
                                              << ".png" << QByteArray("\x89PNG");
    QTest::newRow("导出表格 writes the table") << "btnExport" << "导出表格" << int(QStandardPaths::DocumentsLocation)
                                           << ".csv" << QStringLiteral("\uFEFF类别,金额").toUtf8();
}

// Walks the save flow three times: a first save into the offered folder, a refused replacement,
// then an accepted one.
void ReportsTest::saveButtonsAskWhereAndReplaceOnlyOnYes()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(int, location);
    QFETCH(QString, suffix);
    QFETCH(QByteArray, start);

    report(QStringLiteral("2024-02-01"), QStringLiteral("2024-02-29"));
    auto *save = Form1->windows().report().findChild<QPushButton *>(button);
    QVERIFY(save);
    QStringList offered;
    QStringList typed;
    // Records each path offered and answers with the next typed path, but only to a question with
    // this title; any other title gets an empty answer.
    setSaveFileChooser([&](const SaveFileQuestion &question, const QString &path) {
        offered.append(path);
        return SaveFileAnswer{question.title == title ? typed.value(offered.size() - 1) : QString(), false};
    });
    const QString folder = m_ledger->folder();
    const QString target = QDir(folder).filePath(QStringLiteral("报表") + suffix);
    // Empty when the file cannot be opened, so a missing file and an emptied one read the same.
    auto bytes = [&target] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // Typed without its suffix, the name gets it.
    typed = {QDir(folder).filePath(QStringLiteral("报表"))};
    save->click();
    // The first offer is the default name, built from the period, inside the standard folder for
    // this kind of file.
    QCOMPARE(offered, QStringList{QDir(QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location)))
                                      .filePath(QStringLiteral("统计报表 2024-02-01 至 2024-02-29") + suffix)});
    QVERIFY2(bytes().startsWith(start), bytes().left(16).constData());
    QVERIFY(m_boxes->boxes.isEmpty());

    // The same name again: the file there is kept on "no", and the question comes back where it was chosen.
    {
        // Truncated to zero bytes, so any later overwrite would show up as content.
        QFile emptied(target);
        QVERIFY(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    m_boxes->answer = QMessageBox::No;
    offered.clear();
    // The second typed entry is empty, so after the refusal the repeated question gets no answer
    // and the save ends.
    typed = {QDir(folder).filePath(QStringLiteral("报表")), QString()};
    save->click();
    QCOMPARE(offered, (QStringList{QDir(folder).filePath(QStringLiteral("统计报表 2024-02-01 至 2024-02-29") + suffix), target}));
    QCOMPARE(m_boxes->boxes.size(), 1);
    // The single box is a confirmation naming the target in native path form.
    QCOMPARE(m_boxes->boxes.first().box, int(Box::Confirmation));
    QVERIFY(m_boxes->boxes.first().text.contains(QDir::toNativeSeparators(target)));
    // Still empty: answering No left the existing file untouched.
    QCOMPARE(bytes(), QByteArray());

    m_boxes->answer = QMessageBox::Yes;
    offered.clear();
    typed = {QDir(folder).filePath(QStringLiteral("报表"))};
    save->click();
    // A second confirmation was shown, and Yes let the file be replaced.
    QCOMPARE(m_boxes->boxes.size(), 2);
    QVERIFY(bytes().startsWith(start));
}

// Each row gives the labels expected when refunds are mixed with spending, stand alone, or follow
// an empty month.
void ReportsTest::refundsInSharesAndWords_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QStringList>("rows");    // each category row: amount and share
    QTest::addColumn<QStringList>("slices");  // the donut's labels; none: the empty page
    QTest::addColumn<QString>("change");
    // July 2025: 食品 100 and 交通 50 spent, 服装 30 refunded; June empty.
    QTest::newRow("a refund beside spending: shares of what was spent")
        << "2025-07-01" << "2025-07-31" << QStringLiteral("¥120.00")
        << QStringList{"¥100.00 66.7%", "¥50.00 33.3%", "退款 ¥30.00 —"}
        << QStringList{"食品费用  66.7%", "交通费用  33.3%"} << QStringLiteral("比上期 新增");
    // August 2025: a refund alone, against July's 120.
    QTest::newRow("a period of refunds only is said in words")
        << "2025-08-01" << "2025-08-31" << QStringLiteral("净退款 ¥20.00")
        << QStringList{"退款 ¥20.00 —"} << QStringList() << QStringLiteral("比上期 少支出 ¥140.00");
    // September 2025: a refund alone after an empty month.
    QTest::newRow("a refund after nothing") << "2025-10-01" << "2025-10-31" << QStringLiteral("净退款 ¥5.00")
                                            << QStringList{"退款 ¥5.00 —"} << QStringList()
                                            << QStringLiteral("比上期 新增退款 ¥5.00");
}

// These records are added after `init`, in 2025, where no seeded record falls, so each month holds
// only what is added here.
void ReportsTest::refundsInSharesAndWords()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, total);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, slices);
    QFETCH(QString, change);
    add(1000000, "2025-07-03", QStringLiteral("食品费用"));
    add(500000, "2025-07-04", QStringLiteral("交通费用"));
    add(-300000, "2025-07-05", QStringLiteral("服装费用"));
    add(-200000, "2025-08-05", QStringLiteral("服装费用"));
    add(-50000, "2025-10-05", QStringLiteral("服装费用"));
    report(from, to);
    QCOMPARE(Form1->windows().report().ui->lblTotal->text(), total);
    QCOMPARE(Form1->windows().report().ui->lblChange->text(), change);
    // One row per category plus the total row.
    QCOMPARE(tableRows(), rows.size() + 1);
    for (int row = 0; row < rows.size(); ++row)
        QCOMPARE(cellText(row, 1) + QLatin1Char(' ') + cellText(row, 2), rows.at(row));
    // The total row shows the same text as the total label, including the net-refund wording.
    QCOMPARE(cellText(int(rows.size()), 1), total);
    // With no spending there are no slices, so the empty page explains that there are only
    // refunds.
    if (slices.isEmpty()) {
        QCOMPARE(Form1->windows().report().ui->stkCharts->currentWidget(), Form1->windows().report().ui->pgEmpty);
        QVERIFY2(Form1->windows().report().ui->lblEmpty->text().contains(QStringLiteral("只有退款")),
                 qPrintable(Form1->windows().report().ui->lblEmpty->text()));
        return;
    }
    auto *series = qobject_cast<QPieSeries *>(Form1->windows().report().ui->chvPie->chart()->series().first());
    QStringList labels;
    for (const QPieSlice *slice : series->slices())
        labels.append(slice->label());
    QCOMPARE(labels, slices);
}

// Puts records on the first and last days the calendar allows, year 1 and year 9999.
void ReportsTest::calendarEnds_data()
{
    QTest::addColumn<int>("preset");   // a preset, or -1 for the period below
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("previous");
    QTest::newRow("everything, from year 1 to 9999") << 5 << "0001-01-01" << "9999-12-31" << "全部记录";
    QTest::newRow("the ledger's last year, by months") << -1 << "9999-01-01" << "9999-12-31" << "上期 9998-01-01";
    QTest::newRow("the ledger's last month, by days") << -1 << "9999-12-01" << "9999-12-31" << "上期 9999-11-01";
    QTest::newRow("the ledger's last day") << -1 << "9999-12-31" << "9999-12-31" << "上期 9999-12-30";
    // A period starting on 0001-01-01 has no earlier day to compare with, which the caption says.
    QTest::newRow("the first month: nothing before it") << -1 << "0001-01-01" << "0001-01-31" << "这段时间之前没有日子";
    QTest::newRow("the second year: the first before it") << -1 << "0002-01-01" << "0002-12-31" << "上期 0001-01-01";
}

// Empties the seeded ledger and adds six whole-yuan records at both ends of the calendar; food
// totals 7 and fares 11.
void ReportsTest::calendarEnds()
{
    QFETCH(int, preset);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, previous);
    m_ledger->exec("DELETE FROM qian");
    m_kept.clear();
    add(20000, "0001-01-01", QStringLiteral("食品费用"));
    add(30000, "0001-12-31", QStringLiteral("食品费用"));
    add(40000, "0002-06-30", QStringLiteral("交通费用"));
    add(10000, "9999-11-30", QStringLiteral("交通费用"));
    add(20000, "9999-12-01", QStringLiteral("食品费用"));
    add(60000, "9999-12-31", QStringLiteral("交通费用"));
    // A non-negative preset picks the period; otherwise the dates from the row are applied.
    if (preset >= 0)
        choosePreset(preset);
    else
        report(from, to);
    QCOMPARE(Form1->windows().report().ui->dtpFrom->date().toString(Qt::ISODate), from);
    QCOMPARE(Form1->windows().report().ui->dtpTo->date().toString(Qt::ISODate), to);
    QVERIFY2(Form1->windows().report().ui->capChange->text().startsWith(previous), qPrintable(Form1->windows().report().ui->capChange->text()));

    // Every bucket holds its records, the last day of 9999 too: buckets, categories and total agree.
    auto inPeriod = [&](const Kept &kept) { return kept.day >= from && kept.day <= to; };
    ReportQuery query;
    const ReportFigures figures = query.make({QDate::fromString(from, Qt::ISODate), QDate::fromString(to, Qt::ISODate), {}, {}});
    QCOMPARE(figures.units, modelUnits(inPeriod));
    qint64 buckets = 0;
    for (const ReportGroup &group : figures.periods)
        buckets += group.units;
    QCOMPARE(buckets, figures.units);
    qint64 rows = 0;
    for (int row = 0; row + 1 < tableRows(); ++row)
        rows += std::llround(cellText(row, 1).remove(QStringLiteral("¥")).remove(QLatin1Char(',')).toDouble() * AmountScale);
    QCOMPARE(rows, figures.units);
    QCOMPARE(Form1->windows().report().ui->lblTotal->text(), moneyText(double(figures.units) / AmountScale));
    auto *bars = qobject_cast<QBarSeries *>(Form1->windows().report().ui->chvBar->chart()->series().first());
    qint64 drawn = 0;
    // The bars must hold every record of the period, so their values add up to the total.
    for (int bar = 0; bar < bars->barSets().first()->count(); ++bar)
        drawn += std::llround(bars->barSets().first()->at(bar) * AmountScale);
    QCOMPARE(drawn, figures.units);
}

// May 2024 has eleven categories, more than the donut shows one by one.
void ReportsTest::everySliceNamedAndDaysLabelled()
{
    // May 2024: eleven categories, at the window's designed size.
    Form1->windows().report().resize(Form1->windows().report().sizeHint().expandedTo(QSize(860, 600)));
    report(QStringLiteral("2024-05-01"), QStringLiteral("2024-05-31"));
    auto *series = qobject_cast<QPieSeries *>(Form1->windows().report().ui->chvPie->chart()->series().first());
    QCOMPARE(series->count(), ReportWindow::PieSlices + 1);
    QVERIFY(series->slices().last()->label().startsWith(QStringLiteral("其余类别")));
    // The table is the legend: each spending row carries its slice's colour, the grouped ones grey.
    const QAbstractItemModel *table = Form1->windows().report().ui->tblCategories->model();
    for (int row = 0; row + 1 < tableRows(); ++row) {
        const QColor colour = table->index(row, 0).data(Qt::DecorationRole).value<QColor>();
        // Rows ranked past `ReportWindow::PieSlices` share the colour of the grouped last slice.
        QCOMPARE(colour, series->slices().at(qMin(row, ReportWindow::PieSlices))->color());
    }
    // The saved picture names every slice beneath the charts.
    const QString png = QDir(m_ledger->folder()).filePath(QStringLiteral("legend.png"));
    runAction([&png] { Form1->windows().report().saveChartsTo(png); });
    // The picture is the chart stack's height plus one line per slice, each a font height plus 6
    // pixels, plus 12 pixels more.
    QCOMPARE(QImage(png).height(), Form1->windows().report().ui->stkCharts->height() + int(series->count()) * (QFontMetrics(Form1->windows().report().font()).height() + 6) + 12);
    // A month's bars are numbered by day.
    auto *days = qobject_cast<QValueAxis *>(Form1->windows().report().ui->chvBar->chart()->axes(Qt::Horizontal).last());
    QVERIFY(days);
    QVERIFY(days->isVisible() && days->labelsVisible());
    // One bar per day centred on its number, so 31 days span 0.5 to 31.5.
    QCOMPARE(days->min(), 0.5);
    QCOMPARE(days->max(), 31.5);
}

// Three ways a record can reach the ledger while the report is open.
void ReportsTest::followsLedgerChanges_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("quick entry saves a record") << "save";
    QTest::newRow("a CSV import lands") << "import";
    QTest::newRow("the ledger is replaced by a restore") << "restore";
}

// Each path adds 11 inside February, moving 139.0012 to 150.0012, shown as ¥150.00.
void ReportsTest::followsLedgerChanges()
{
    QFETCH(QString, how);
    report(QStringLiteral("2024-02-01"), QStringLiteral("2024-02-29"));
    QCOMPARE(Form1->windows().report().ui->lblTotal->text(), QStringLiteral("¥139.00"));
    LedgerDocument &ledger = ledgerDocument();
    QSignalSpy shown(&Form1->windows().report(), &ReportWindow::reportShown);
    if (how == QLatin1String("save")) {
        ledger.addRecord(expenseValues(QStringLiteral("苹果"), QStringLiteral("1"), 11.0, QStringLiteral("2024-02-10"),
                                       QStringLiteral("食品费用"), QString()));
        // A record outside the period changes nothing shown: no reading.
    } else if (how == QLatin1String("import")) {
        ImportPlan plan;
        for (const char *date : {"2024-02-11", "2024-02-12"})
            plan.rows.append({2, QStringLiteral("苹果"), QStringLiteral("1"), 55000, QDate::fromString(QLatin1String(date), Qt::ISODate),
                              QStringLiteral("食品费用"), QString()});
        CsvStore(ledger.connection()).addRows(plan, true, {});
    } else {
        // The connection is closed while the file is changed behind it, then reopened as a restore
        // would.
        ledger.connection().close();
        m_ledger->exec("INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
                       "VALUES('苹果','1',11,'2024-02-10','食品费用','')");
        ledger.connection().ensureOpen();
    }
    // Polls until the window has read the change again.
    QTRY_COMPARE(Form1->windows().report().ui->lblTotal->text(), QStringLiteral("¥150.00"));
    // Several changes at once are one more reading, and one outside the period none.
    const qsizetype readings = shown.size();
    ledger.addRecord(expenseValues(QStringLiteral("书"), QStringLiteral("1"), 1.0, QStringLiteral("2030-01-01"),
                                   QStringLiteral("文化费用"), QString()));
    QTest::qWait(200);
    // The 2030 record lies outside February, so no further reading may be emitted.
    QCOMPARE(shown.size(), readings);
}

// In a period that goes on after today, the daily average is over the days
// passed and the comparison is with as many days of the period before.
void ReportsTest::midPeriodCountsTheDaysPassed_data()
{
    QTest::addColumn<QString>("today");
    QTest::addColumn<int>("preset");   // -1: the days typed below
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("averageCaption");
    QTest::addColumn<QString>("average");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("previous");
    // Spent: 2026-11-05 ¥100, 11-20 ¥300; 12-03 ¥200, 12-13 ¥50, 12-25 ¥1,000 (rent recorded ahead).
    QTest::newRow("本月 on the 13th: thirteen days against the 1st-13th of last month")
        << "2026-12-13" << int(PeriodPreset::ThisMonth) << "" << "" << "日均（已过 13 天）" << moneyText(250.0 / 13)
        << "比上期 +150.0%" << "上期同期 2026-11-01 至 2026-11-13：¥100.00";
    QTest::newRow("本月 on its last day: the whole month against the whole month before")
        << "2026-12-31" << int(PeriodPreset::ThisMonth) << "" << "" << "日均" << moneyText(1250.0 / 31)
        << "比上期 +212.5%" << "上期 2026-11-01 至 2026-11-30：¥400.00";
    QTest::newRow("上月 is over: all its days")
        << "2026-12-13" << int(PeriodPreset::LastMonth) << "" << "" << "日均" << moneyText(400.0 / 30)
        << "比上期 新增" << "上期 2026-10-01 至 2026-10-31：¥0.00";
    QTest::newRow("今年 on 13 December: the same days of last year")
        << "2026-12-13" << int(PeriodPreset::ThisYear) << "" << "" << "日均（已过 347 天）" << moneyText(650.0 / 347)
        << "比上期 新增" << "上期同期 2025-01-01 至 2025-12-13：¥0.00";
    QTest::newRow("days typed around today: as many days before them")
        << "2026-12-13" << -1 << "2026-12-01" << "2026-12-20" << "日均（已过 13 天）" << moneyText(250.0 / 13)
        << "比上期 -16.7%" << "上期同期 2026-11-11 至 2026-11-23：¥300.00";
    QTest::newRow("本月 on 30 March: February's part ends with its last day")
        << "2027-03-30" << int(PeriodPreset::ThisMonth) << "" << "" << "日均（已过 30 天）" << moneyText(0)
        << "比上期 持平" << "上期同期 2027-02-01 至 2027-02-28：¥0.00";
}

// Empties the seeded ledger and adds five records in late 2026 before fixing the clock.
void ReportsTest::midPeriodCountsTheDaysPassed()
{
    QFETCH(QString, today);
    QFETCH(int, preset);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, averageCaption);
    QFETCH(QString, average);
    QFETCH(QString, change);
    QFETCH(QString, previous);
    m_ledger->exec("DELETE FROM qian");
    m_kept.clear();
    add(1000000, "2026-11-05", QStringLiteral("食品费用"));
    add(3000000, "2026-11-20", QStringLiteral("交通费用"));
    add(2000000, "2026-12-03", QStringLiteral("食品费用"));
    add(500000, "2026-12-13", QStringLiteral("食品费用"));
    add(10000000, "2026-12-25", QStringLiteral("住房"));
    Clock::set([today] { return QDateTime(QDate::fromString(today, Qt::ISODate), QTime(12, 0)); });
    if (preset >= 0)
        choosePreset(preset);
    else
        report(from, to);
    QCOMPARE(Form1->windows().report().ui->capAverage->text(), averageCaption);
    QCOMPARE(Form1->windows().report().ui->lblAverage->text(), average);
    QCOMPARE(Form1->windows().report().ui->lblChange->text(), change);
    // Compared whole, so the previous period's dates and amount must match exactly.
    QCOMPARE(Form1->windows().report().ui->capChange->text(), previous);
}

// Months and years beneath the bars are named in full, thinned to calendar
// steps that fit across, never cut to "…" or "⋮".
void ReportsTest::monthLabelsReadableAtAnySpan_data()
{
    QTest::addColumn<QString>("first");   // a record on the 15th of every month from first to last
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("bars");
    QTest::addColumn<QString>("pattern");
    // 2019-01 through 2026-04 is 7*12 + 3 + 1 = 88 monthly bars.
    QTest::newRow("全部 over 88 months") << "2019-01-15" << "2026-04-15" << 88 << "^\\d{4}(-\\d{2})?$";
    QTest::newRow("a year of months") << "2025-01-15" << "2025-12-15" << 12 << "^\\d{4}-\\d{2}$";
    QTest::newRow("ten years of months") << "2016-01-15" << "2025-12-15" << 120 << "^\\d{4}(-\\d{2})?$";
    QTest::newRow("eleven years, by year") << "2015-01-15" << "2025-12-15" << 11 << "^\\d{4}$";
    QTest::newRow("a century and more, ten years a bar") << "1901-06-15" << "2026-04-15" << 13 << "^\\d{4}–\\d{4}$";
}

// Checks that exactly one horizontal scale shows labels, that each label is whole, and that
// together they fit across the plot area.
void ReportsTest::monthLabelsReadableAtAnySpan()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, bars);
    QFETCH(QString, pattern);
    m_ledger->exec("DELETE FROM qian");
    m_kept.clear();
    const QDate end = QDate::fromString(last, Qt::ISODate);
    // Records go in monthly, except where there are at most 13 bars over ten or more years, where
    // a record a year is enough; the eleven-year row then has records each 15 January.
    const int step = bars > 13 || end.year() - QDate::fromString(first, Qt::ISODate).year() < 10 ? 1 : 12;
    m_ledger->exec("BEGIN");
    for (QDate day = QDate::fromString(first, Qt::ISODate); day <= end; day = day.addMonths(step))
        add(100000 + day.month() * 10000, day.toString(Qt::ISODate).toLatin1().constData(), QStringLiteral("食品费用"));
    m_ledger->exec("COMMIT");
    Form1->windows().report().resize(860, 600);
    // Everything spans from the first record to the last, so the bar count follows the data alone.
    choosePreset(int(PeriodPreset::Everything));
    QChart *chart = Form1->windows().report().ui->chvBar->chart();
    QCOMPARE(qobject_cast<QBarSeries *>(chart->series().first())->barSets().first()->count(), bars);
    QAbstractAxis *shown = nullptr;
    // Any number of axes may exist, but only one may be both visible and labelled.
    for (QAbstractAxis *axis : chart->axes(Qt::Horizontal)) {
        if (axis->isVisible() && axis->labelsVisible()) {
            QVERIFY2(!shown, "one scale of labels beneath the bars");
            shown = axis;
        }
    }
    QVERIFY(shown);
    auto *marks = qobject_cast<QCategoryAxis *>(shown);
    auto *perBar = qobject_cast<QBarCategoryAxis *>(shown);
    QVERIFY(marks || perBar);
    const QStringList labels = marks ? marks->categoriesLabels() : perBar->categories();
    // Thinning may drop labels, but two must remain unless there is only one bar.
    QVERIFY2(labels.size() >= 2 || bars < 2, qPrintable(labels.join(QLatin1Char(' '))));
    // Each label whole, in order, with room for all of them across the chart (upright, a line each).
    const QRegularExpression whole(pattern);
    const QFontMetrics metrics(shown->labelsFont());
    // A label turned by 90 degrees takes one line's height across the chart instead of its text
    // width.
    const bool upright = qAbs(shown->labelsAngle()) == 90;
    int widths = 0;
    for (const QString &label : labels) {
        QVERIFY2(whole.match(label).hasMatch(), qPrintable(label));
        widths += upright ? metrics.height() : metrics.horizontalAdvance(label);
    }
    QVERIFY2(widths < chart->plotArea().width(), qPrintable(labels.join(QLatin1Char(' '))));
    // Category-axis labels must mark increasing positions, so they read in calendar order.
    for (int index = 1; marks && index < labels.size(); ++index)
        QVERIFY(marks->endValue(labels.at(index - 1)) < marks->endValue(labels.at(index)));
}

// Creates the server ledger, then copies every record of the file ledger into it, 编号 included.
void ReportsTest::copyToServer(const QString &url) const
{
    LedgerStore::create(Location::parse(url));
    copyLedger(*LedgerStore::open(Location::file(m_ledger->file()), LedgerStore::Hearing::None),
               *LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None));
}

// Requests with previous-period dates, with a passed-to day, without either, and a default request
// for all time.
void ReportsTest::sameFiguresOnTheServer_data()
{
    QTest::addColumn<ReportRequest>("request");
    const auto day = [](const char *text) { return QDate::fromString(QLatin1String(text), Qt::ISODate); };
    QTest::newRow("a leap February by day, empty and blank categories apart")
        << ReportRequest{day("2024-02-01"), day("2024-02-29"), day("2024-01-01"), day("2024-01-31")};
    QTest::newRow("part of a month, mid-period")
        << ReportRequest{day("2024-02-01"), day("2024-02-28"), day("2024-01-01"), day("2024-01-28"), day("2024-02-15")};
    QTest::newRow("the turn of a year, by month") << ReportRequest{day("2023-12-31"), day("2024-01-01"), {}, {}};
    QTest::newRow("a year with a refund and eleven categories")
        << ReportRequest{day("2024-01-01"), day("2024-12-31"), day("2023-01-01"), day("2023-12-31")};
    QTest::newRow("every record, by year") << ReportRequest{day("2000-01-01"), day("2030-12-31"), {}, {}};
    QTest::newRow("all time") << ReportRequest{};
    QTest::newRow("a period with no record") << ReportRequest{day("2025-03-01"), day("2025-03-31"), {}, {}};
}

// Runs the same request against the file and against a server copy and requires identical figures.
void ReportsTest::sameFiguresOnTheServer()
{
    QFETCH(ReportRequest, request);
    LEDGERINE_SERVER_OR_END(url);
    copyToServer(url);
    const ReportFigures file = ReportQuery().make(request);
    const std::unique_ptr<LedgerStore> store = LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None);
    const ReportFigures server = ReportQuery(*store).make(request);
    QCOMPARE(server.from, file.from);
    QCOMPARE(server.to, file.to);
    QCOMPARE(server.step, file.step);
    QCOMPARE(server.units, file.units);
    QCOMPARE(server.count, file.count);
    QCOMPARE(server.passedTo, file.passedTo);
    QCOMPARE(server.passedUnits, file.passedUnits);
    QCOMPARE(server.previousUnits, file.previousUnits);
    QCOMPARE(server.previousCount, file.previousCount);
    // Null keys are written as "(null)" so the null group cannot be matched to the empty-text
    // group.
    const auto groups = [](const QList<ReportGroup> &list) {
        QStringList shown;
        for (const ReportGroup &group : list)
            shown.append(QStringLiteral("%1=%2/%3").arg(group.key.isNull() ? QStringLiteral("(null)") : group.key.toString())
                             .arg(group.units).arg(group.count));
        return shown;
    };
    QCOMPARE(groups(server.categories), groups(file.categories));
    QCOMPARE(groups(server.periods), groups(file.periods));
}

// Opens a report window directly on a server ledger and checks what its clicks list, through the
// filter handed to the grid.
void ReportsTest::serverReportListsItsParts()
{
    LEDGERINE_SERVER_OR_END(url);
    copyToServer(url);
    LedgerDocument ledger{Location::parse(url)};
    std::optional<Filter> listed;
    // Keeps only the filter each listing passes, so the totals it selects can be read back from
    // the store.
    ledger.setGrid(nullptr, [&listed](const QString &, const QVariantMap &, const std::optional<Filter> &same) {
        listed = same;
    });
    ReportWindow window(ledger);
    window.resize(1000, 700);
    window.show();
    QSignalSpy shown(&window, &ReportWindow::reportShown);
    window.ui->dtpFrom->setDate(QDate(2024, 2, 1));
    window.ui->dtpTo->setDate(QDate(2024, 2, 29));
    window.ui->btnApply->click();
    // Waits until a report has been shown and the busy label no longer shows work in progress.
    QTRY_VERIFY(!shown.isEmpty() && !window.ui->lblBusy->text().startsWith(QStringLiteral("正在")));
    QVERIFY2(m_boxes->boxes.isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    QCOMPARE(window.ui->lblTotal->text(), QStringLiteral("¥139.00"));
    const auto listedTotals = [&ledger, &listed] {
        return ledger.store().call<Totals>([same = *listed](LedgerStore &store) { return store.totals(same); });
    };
    // A category's row lists its records, the total row the whole period.
    QAbstractItemModel *table = window.ui->tblCategories->model();
    const int rows = table->rowCount();
    int fares = -1;
    for (int row = 0; row < rows; ++row) {
        if (table->index(row, 0).data().toString() == QStringLiteral("交通费用"))
            fares = row;
    }
    QVERIFY(fares >= 0);
    window.categoryChosen(fares);
    QVERIFY(listed);
    // February fares are 5 + 290001 = 290006 units.
    QCOMPARE(listedTotals().sum.units(), 290006);
    listed.reset();
    window.categoryChosen(rows - 1);
    QVERIFY(listed);
    // The total row selects all February records: 1000 snacks plus four others, 1004 in all.
    QCOMPARE(listedTotals().count, qint64(modelIds([](const Kept &kept) { return kept.day.startsWith(QLatin1String("2024-02")); }).size()));
    // What a filter cannot pick is refused in words, never listed wrong: the
    // records without a category (a filter's empty category is the empty text) and "其余类别".
    listed.reset();
    // A null category cannot be expressed as a filter, so listing it throws rather than listing
    // records with an empty category.
    QVERIFY_THROWS_EXCEPTION(StoreError, ReportReads::listCategory(ledger, QDate(2024, 2, 1), QDate(2024, 2, 29), {}));
    runAction([&window] { window.otherCategoriesChosen(); });
    // The grouped slice lists nothing on a server ledger and explains why in one message box.
    QVERIFY(!listed);
    QCOMPARE(m_boxes->boxes.size(), 1);
    QVERIFY(m_boxes->boxes.first().text.contains(QStringLiteral("家庭账本还不能使用这项功能")));
}

QTEST_MAIN(ReportsTest)
#include "tst_reports.moc"
