/*
 * Tests the find window. init fills a TestLedger with thirteen records, mirrors each one in
 * m_records, creates the forms and triggers actFind, so every test starts with the window open.
 * The data-driven tests set the window's fields and then press Enter or click btnFind. They
 * compare the listed ids and the summary label with what the local Criteria::matches picks from
 * m_records. Other tests check FindCriteria's statements against the SQLite query plan, run its
 * filter through LedgerStore::scan and totals on a file or server ledger, and watch the summary
 * line recount after records are added elsewhere.
 */
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ledger/Money.h"
#include "store/api/LedgerStore.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/find/FindCriteria.h"
#include "ui/find/FindWindow.h"
#include "ui_FindWindow.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

// The records as the test knows them, to check the window against.
struct FindRecord {
    // The id returned by TestLedger::add, which is what listedIds compares on.
    qint64 id;
    QString item;
    // Kept as a double; matches and the expected totals turn it into ten-thousandths with
    // qRound64(amount * 10000), so 1.005 becomes 10050 and -30 becomes -300000.
    double amount;
    // ISO text, parsed by matches with Qt::ISODate before it is compared with the bounds.
    QString day;
    QString category;
    QString note;   // a null text is stored as null
};

// Lowers only A to Z, by adding 32 to the code unit; Chinese and full-width letters pass through
// unchanged, so "aBc" becomes "abc" and "ＡＢ" stays as it is.
QString asciiLower(QString text)
{
    for (QChar &c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    return text;
}

// The test's own model of a find, used to build every expected list; a condition left unset lets
// every record through.
struct Criteria {
    QDate from;          // null: open
    QDate to;
    QString category;    // null: 全部
    QString text;
    std::optional<qint64> low;   // ten-thousandths
    std::optional<qint64> high;

    // ANDs all conditions, with both day bounds and both amount bounds inclusive. An empty text
    // matches everything, while a non-empty text must occur in the item or the note; a null note
    // holds nothing, so it never matches. Example: text "aBc" against the record with note "ABC"
    // lowers both sides to "abc", so it matches.
    bool matches(const FindRecord &record) const
    {
        // The same rounding as the summary total, so 3.5 compares as 35000 against a low bound of
        // 35000.
        const qint64 units = qRound64(record.amount * 10000);
        const QDate day = QDate::fromString(record.day, Qt::ISODate);
        // Letters are matched without regard to case, as a user types them.
        const QString wanted = asciiLower(text);
        // A null from or to leaves that end open, and a null category accepts any record,
        // including the one whose own category is null.
        return (from.isNull() || day >= from) && (to.isNull() || day <= to)
            && (category.isNull() || record.category == category)
            && (wanted.isEmpty() || asciiLower(record.item).contains(wanted) || asciiLower(record.note).contains(wanted))
            && (!low || units >= *low) && (!high || units <= *high);
    }
};

} // namespace

// Lets Location::Kind serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Location::Kind)

class FindTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuShowsTheWindow();
    void findsWhatTheCriteriaSay_data();
    void findsWhatTheCriteriaSay();
    void labelIsExactToTheCent();
    void findsReadAnIndexWhereOneServes_data();
    void findsReadAnIndexWhereOneServes();
    void enterFindsFromEveryField_data();
    void enterFindsFromEveryField();
    void presetsSetTheDays_data();
    void presetsSetTheDays();
    void badCriteriaListNothing_data();
    void badCriteriaListNothing();
    void criteriaStayWhileTheProgramRuns();
    void tooLongATextIsCappedAndSaid();
    void resultLineFollowsChangesElsewhere();
    void filterPicksWhatTheStatementLists_data();
    void filterPicksWhatTheStatementLists();
    void findsOnAServerLedger();

private:
    // The test's records, 编号 and all, on the new server ledger at url.
    std::unique_ptr<LedgerStore> serverCopy(const QString &url);
    // Quantity is always "1"; the record goes both into the ledger and into m_records, under the
    // id the ledger returns.
    void add(const QString &item, double amount, const QString &day, const QString &category, const QString &note);
    // Ids of every row the find put in qry1, in ascending order.
    QList<qint64> listedIds() const;
    // The generated ui of the find window owned by Form1's windows.
    Ui::FindWindow *window() const { return Form1->windows().find().ui; }

    // Created in init and deleted in cleanup, after the forms are freed.
    TestLedger *m_ledger = nullptr;
    // Records every message box shown; several tests assert it stays empty.
    BoxRecorder *m_boxes = nullptr;
    // Mirror of the ledger's records, in the order they were added, which is the order expected
    // lists are built in.
    QList<FindRecord> m_records;
};

// Uses the id from the ledger, not a counter, so expected ids match whatever the store assigned.
void FindTest::add(const QString &item, double amount, const QString &day, const QString &category,
                   const QString &note)
{
    const qint64 id = m_ledger->add(item, QStringLiteral("1"), amount, day, category, note);
    m_records.append({id, item, amount, day, category, note});
}

// The records cover the edge cases of the criteria: several on one day, a negative amount, a null
// and an empty note, a null item and category, a category only the ledger holds, %, _ and a
// backslash inside texts, capitals, an amount with four decimals, and days at year ends.
void FindTest::init()
{
    m_ledger = new TestLedger;
    m_records.clear();
    add("白菜", 3.5, "2009-07-11", "食品费用", "蔬菜");
    add("猪肉", 25.8, "2009-03-02", "食品费用", "肉类");
    add("100%纯棉T恤", 59, "2009-07-11", "衣物费用", "打5_折");
    add("公交", 2, "2009-07-12", "交通费用", "");
    add("退货", -30, "2009-08-01", "衣物费用", "退款");
    add("电费", 120.3, "2009-08-01", "水电网费", QString());
    add("路径", 1, "2010-01-01", "其他费用", "C:\\temp");
    add("猪肉馅饺子", 500, "2010-12-31", "食品费用", "年夜饭");
    add("咖啡", 12.5, "2008-12-31", "自定义类别", "ABC");
    add("数据", 0.1, "2009-07-11", "其他费用", "50%");
    add("10x0", 7, "2009-07-11", "其他费用", "");
    add("10_0", 1.005, "2009-07-11", "其他费用", "");
    add(QString(), 3.5, "2009-07-12", QString(), "无名");
    m_boxes = new BoxRecorder;
    // The forms are created after the ledger and BoxRecorder exist, and actFind is triggered last
    // so each test begins with the window shown.
    CreateForms();
    Form1->ui->actFind->trigger();
}

void FindTest::cleanup()
{
    // Server ledgers made by serverCopy are dropped before the forms go; the ledger itself is
    // deleted last.
    TestServer::dropFreshLedgers();
    FreeForms();
    delete m_boxes;
    delete m_ledger;
}

QList<qint64> FindTest::listedIds() const
{
    // The model may hand out rows in batches; fetching until canFetchMore is false makes rowCount
    // cover every listed record, not just the first batch.
    QAbstractItemModel *model = Form1->qry1.model();
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    QList<qint64> ids;
    for (int row = 0; row < Form1->qry1.rowCount(); ++row)
        ids.append(model->index(row, 0).data().toLongLong());
    // Sorted so the comparison does not depend on the grid's order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void FindTest::menuShowsTheWindow()
{
    // init's trigger must already have shown the window.
    QVERIFY(Form1->windows().find().isVisible());
    QCOMPARE(Form1->windows().find().windowTitle(), QStringLiteral("查找筛选"));
    QCOMPARE(Form1->ui->actFind->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
    // Below the combined query, after a separator.
    const QList<QAction *> items = Form1->ui->N2->actions();
    const qsizetype at = items.indexOf(Form1->ui->actFind);
    // Guards the at - 2 lookup below.
    QVERIFY(at >= 2);
    QVERIFY(items.at(at - 1)->isSeparator());
    QCOMPARE(items.at(at - 2), Form1->ui->N7);
    // A new window: it resizes, and each field has its label.
    QVERIFY(Form1->windows().find().minimumSize() != Form1->windows().find().maximumSize());
    QCOMPARE(window()->lblText->buddy(), window()->edtText);
    QCOMPARE(window()->lblCategory->buddy(), window()->cbbCategory);
    QCOMPARE(window()->lblLow->buddy(), window()->edtLow);
    QCOMPARE(window()->lblHigh->buddy(), window()->edtHigh);
}

// The criteria of the find tests; with an engine, each row once per engine.
static void criteriaTable(const QList<Location::Kind> &engines = {})
{
    // With no engines there is one pass, with the engine nullopt and plain row names. With
    // engines, the engine column comes first and each row is added once per engine, named with a
    // "file: " or "server: " prefix.
    if (!engines.isEmpty())
        QTest::addColumn<Location::Kind>("engine");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QVariant>("lowUnits");    // ten-thousandths, null for none
    QTest::addColumn<QVariant>("highUnits");

    for (const std::optional<Location::Kind> engine :
         engines.isEmpty() ? QList<std::optional<Location::Kind>>{std::nullopt}
                           : QList<std::optional<Location::Kind>>(engines.cbegin(), engines.cend())) {
        // For an engine row, the engine is streamed first to match the column order set above.
        const auto row = [engine](const char *name) -> QTestData & {
            if (!engine)
                return QTest::newRow(name);
            return QTest::addRow("%s: %s", *engine == Location::File ? "file" : "server", name) << *engine;
        };
        // A null date, category or amount variant means "not set"; the text column uses "" because
        // the window reads an empty field as no text.
        const QDate open;
        const QString any;
        const QVariant none;
        row("nothing set lists every record") << open << open << any << "" << "" << "" << none << none;
        row("from a day on, that day included")
            << QDate(2009, 8, 1) << open << any << "" << "" << "" << none << none;
        row("up to a day, that day included")
            << open << QDate(2009, 3, 2) << any << "" << "" << "" << none << none;
        row("one day is a range of one") << QDate(2009, 7, 11) << QDate(2009, 7, 11) << any << "" << ""
                                                   << "" << none << none;
        row("one category") << open << open << "食品费用" << "" << "" << "" << none << none;
        row("a category only the ledger holds") << open << open << "自定义类别" << "" << "" << "" << none
                                                          << none;
        row("Chinese text in the item") << open << open << any << "猪肉" << "" << "" << none << none;
        row("Chinese text in the note") << open << open << any << "退款" << "" << "" << none << none;
        // "0" occurs in several items and in the note "50%", so this row lists records through
        // both fields.
        row("text in the item or the note") << open << open << any << "0" << "" << "" << none << none;
        row("blanks around the text are not looked for") << open << open << any << " 猪肉 " << "" << ""
                                                                   << none << none;
        // Read literally, "0%" matches only the item "100%纯棉T恤" and the note "50%". As a wildcard
        // it would also match "10x0" and "10_0".
        row("a typed % is only a percent sign") << open << open << any << "0%" << "" << "" << none << none;
        // Literally, "0_0" is found only in "10_0". As a one-character wildcard it would also
        // catch "10x0".
        row("a typed _ is only an underscore") << open << open << any << "0_0" << "" << "" << none << none;
        // Only the note "C:\temp" holds a backslash.
        row("a typed backslash is only a backslash") << open << open << any << "\\" << "" << "" << none
                                                               << none;
        // Only the note "ABC" matches, after both sides are lowered.
        row("letters in either case") << open << open << any << "abc" << "" << "" << none << none;
        row("letters typed in mixed case") << open << open << any << "aBc" << "" << "" << none << none;
        // 12.5 is 125000 ten-thousandths, so the record of exactly 12.5 is included.
        row("an amount from, the bound included") << open << open << any << "" << "12.5" << "" << QVariant(125000LL)
                                                            << none;
        row("an amount up to, the bound included") << open << open << any << "" << "" << "3.5" << none
                                                             << QVariant(35000LL);
        // Both bounds are 10050, so only the record of 1.005 passes, exactly at the bound.
        row("four decimals at the bound") << open << open << any << "" << "1.005" << "1.005" << QVariant(10050LL)
                                                    << QVariant(10050LL);
        // The currency sign, the full-width stop and the trailing unit must all be read as 12.5;
        // findsWhatTheCriteriaSay also asserts that no notice is raised.
        row("amounts as an input method types them") << open << open << any << "" << "¥12。5" << "12.5元"
                                                               << QVariant(125000LL) << QVariant(125000LL);
        // Of the records, only the refund of -30 lies between -300000 and 0 units.
        row("negative amounts, a refund") << open << open << any << "" << "-30" << "0" << QVariant(-300000LL) << QVariant(0LL);
        // 2009, the category 食品费用, the text "猪" and 10 to 30 leave only the pork at 25.8; the
        // dumplings are in 2010 and cost 500.
        row("everything at once") << QDate(2009, 1, 1) << QDate(2009, 12, 31) << "食品费用" << "猪" << "10"
                                            << "30" << QVariant(100000LL) << QVariant(300000LL);
        // From 2009-07-11 in 其他费用 with "0" in the item or note, this picks "数据", "10x0" and
        // "10_0"; "路径" holds no "0".
        row("days, category and text with open ends") << QDate(2009, 7, 11) << open << "其他费用" << "0"
                                                                << "" << "" << none << none;
        row("a text no record holds: an empty list") << open << open << any << "无此物" << "" << "" << none
                                                               << none;
        // Each condition alone matches records, but no record meets both.
        row("nothing matches: an empty list") << open << open << "交通费用" << "猪肉" << "" << "" << none
                                                        << none;
    }
}

void FindTest::findsWhatTheCriteriaSay_data()
{
    criteriaTable();
}

// Sets the window as a user would, presses Return in the text field, and compares the result with
// the Criteria model over m_records.
void FindTest::findsWhatTheCriteriaSay()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, category);
    QFETCH(QString, text);
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(QVariant, lowUnits);
    QFETCH(QVariant, highUnits);

    Ui::FindWindow *ui = window();
    // A date is only set when given; the check box decides whether that end applies at all.
    if (!from.isNull())
        ui->dtpFrom->setDate(from);
    ui->chkFrom->setChecked(!from.isNull());
    if (!to.isNull())
        ui->dtpTo->setDate(to);
    ui->chkTo->setChecked(!to.isNull());
    // Index 0 is used when there is no category. A failed findText returns -1, so the check below
    // catches a category missing from the combo, such as 自定义类别, which only the ledger holds.
    const int categoryIndex = category.isNull() ? 0 : ui->cbbCategory->findText(category);
    QVERIFY(categoryIndex >= 0);
    ui->cbbCategory->setCurrentIndex(categoryIndex);
    ui->edtText->setText(text);
    ui->edtLow->setText(low);
    ui->edtHigh->setText(high);
    // Enter anywhere in the window finds.
    QTest::keyClick(ui->edtText, Qt::Key_Return);

    // The window looks for the trimmed text, so " 猪肉 " is modelled as "猪肉".
    Criteria criteria{from, to, category, text.trimmed(), {}, {}};
    if (!lowUnits.isNull())
        criteria.low = lowUnits.toLongLong();
    if (!highUnits.isNull())
        criteria.high = highUnits.toLongLong();
    QList<qint64> expected;
    qint64 units = 0;
    for (const FindRecord &record : m_records) {
        if (criteria.matches(record)) {
            expected.append(record.id);
            // The total is summed in ten-thousandths. For "猪肉" that is 258000 + 5000000 = 5258000,
            // shown as moneyText(525.8).
            units += qRound64(record.amount * 10000);
        }
    }
    QCOMPARE(listedIds(), expected);
    // The grid shows 7 columns after a find, with the first one 25 wide.
    QCOMPARE(Form1->ui->dbgrd1->model()->columnCount(), 7);
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
    QCOMPARE(ui->lblSummary->text(),
             QStringLiteral("共 %1 条，合计 %2").arg(expected.size()).arg(moneyText(double(units) / 10000)));
    // Every row of the table is valid, so no notice may speak and no box may appear.
    QVERIFY(ui->lblDateNotice->text().isEmpty());
    QVERIFY(ui->lblLowNotice->text().isEmpty());
    QVERIFY(ui->lblHighNotice->text().isEmpty());
    QVERIFY(m_boxes->boxes.isEmpty());
}

void FindTest::labelIsExactToTheCent()
{
    // 1.005 as a binary fraction is a hair below; the exact amount rounds up.
    window()->edtText->setText(QStringLiteral("10_0"));
    window()->btnFind->click();
    QCOMPARE(window()->lblSummary->text(), QStringLiteral("共 1 条，合计 ¥1.01"));
    // A refund takes away.
    window()->edtText->setText(QStringLiteral("退"));
    window()->btnFind->click();
    // Only the refund holds "退", in its item and in its note, and a negative total puts the sign
    // before the currency symbol.
    QCOMPARE(window()->lblSummary->text(), QStringLiteral("共 1 条，合计 -¥30.00"));
}

// For each mix of conditions, a piece of text expected in the EXPLAIN QUERY PLAN details of the
// list and summary statements. Without a text, the summary can be served by a covering index; with
// a text, the item and note must be read from the table.
void FindTest::findsReadAnIndexWhereOneServes_data()
{
    QTest::addColumn<bool>("days");
    QTest::addColumn<bool>("category");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("listReads");
    QTest::addColumn<QString>("summaryReads");

    QTest::newRow("days") << true << false << "" << "INDEX qian_day" << "COVERING INDEX qian_day";
    QTest::newRow("a category") << false << true << "" << "INDEX qian_category_day"
                                << "COVERING INDEX qian_category_day";
    QTest::newRow("days and a category") << true << true << "" << "INDEX qian_category_day"
                                         << "COVERING INDEX qian_category_day";
    QTest::newRow("days and a text") << true << false << "x" << "INDEX qian_day" << "INDEX qian_day";
    // Only the matching stretch of the table is read a second time.
    QTest::newRow("a text alone") << false << false << "x" << "INTEGER PRIMARY KEY (rowid>? AND rowid<?)" << "SCAN qian";
}

void FindTest::findsReadAnIndexWhereOneServes()
{
    QFETCH(bool, days);
    QFETCH(bool, category);
    QFETCH(QString, text);
    QFETCH(QString, listReads);
    QFETCH(QString, summaryReads);

    FindCriteria criteria;
    if (days) {
        criteria.fromDay = QDate(2009, 1, 1);
        criteria.toDay = QDate(2009, 12, 31);
    }
    if (category)
        criteria.category = QStringLiteral("食品费用");
    criteria.text = text;
    // Prefixes the statement with EXPLAIN QUERY PLAN and joins the last column of each plan row,
    // one per line.
    auto plan = [this](const QString &statement) {
        QString steps;
        for (const QVariantList &row : m_ledger->query(QStringLiteral("EXPLAIN QUERY PLAN ") + statement))
            steps += row.last().toString() + QLatin1Char('\n');
        return steps;
    };
    const QString summaryPlan = plan(criteria.summaryStatement());
    // On failure, the whole plan is printed.
    QVERIFY2(summaryPlan.contains(summaryReads), qPrintable(summaryPlan));
    // The list statement is planned only after narrowTo has been given a FindSummary; the rowid
    // range expected for a text alone comes from that step.
    criteria.narrowTo(FindSummary{1, 1, 1, 1});
    const QString listPlan = plan(criteria.listStatement());
    QVERIFY2(listPlan.contains(listReads), qPrintable(listPlan));
}

void FindTest::enterFindsFromEveryField_data()
{
    QTest::addColumn<QString>("field");
    for (const char *field : {"chkFrom", "dtpFrom", "chkTo", "dtpTo", "cbbCategory", "edtText", "edtLow", "edtHigh"})
        QTest::newRow(field) << field;
}

// Both ends are checked and set wide, from 2000 to 2100, so the date edits are enabled and
// focusable and all thirteen records fall in range.
void FindTest::enterFindsFromEveryField()
{
    QFETCH(QString, field);
    // Every field open to the keyboard, the date edits included.
    window()->chkFrom->setChecked(true);
    window()->chkTo->setChecked(true);
    window()->dtpFrom->setDate(QDate(2000, 1, 1));
    window()->dtpTo->setDate(QDate(2100, 1, 1));
    QWidget *input = Form1->windows().find().findChild<QWidget *>(field);
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Return);
    // A summary beginning with "共 " shows the find ran from whichever field had the focus.
    QCOMPARE(window()->lblSummary->text().left(2), QStringLiteral("共 "));
    QCOMPARE(listedIds().size(), m_records.size());
}

void FindTest::presetsSetTheDays_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");

    // The presets are computed from today's date when the data is built. The end of the month is
    // the first of the next month minus one day, so every month length comes out right.
    const QDate today = QDate::currentDate();
    const QDate month(today.year(), today.month(), 1);
    QTest::newRow("本月") << "btnThisMonth" << month << month.addMonths(1).addDays(-1);
    QTest::newRow("上月") << "btnLastMonth" << month.addMonths(-1) << month.addDays(-1);
    QTest::newRow("今年") << "btnThisYear" << QDate(today.year(), 1, 1) << QDate(today.year(), 12, 31);
    QTest::newRow("去年") << "btnLastYear" << QDate(today.year() - 1, 1, 1) << QDate(today.year() - 1, 12, 31);
    // 全部 leaves both days invalid: the boxes are unchecked and the date edits disabled.
    QTest::newRow("全部") << "btnAllDays" << QDate() << QDate();
}

void FindTest::presetsSetTheDays()
{
    QFETCH(QString, button);
    QFETCH(QDate, from);
    QFETCH(QDate, to);

    // A preset is clicked first so both ends start checked; this way 全部 is seen to clear them.
    window()->btnThisYear->click();
    Form1->windows().find().findChild<QPushButton *>(button)->click();
    QCOMPARE(window()->chkFrom->isChecked(), from.isValid());
    QCOMPARE(window()->chkTo->isChecked(), to.isValid());
    QCOMPARE(window()->dtpFrom->isEnabled(), from.isValid());
    QCOMPARE(window()->dtpTo->isEnabled(), to.isValid());
    if (from.isValid()) {
        QCOMPARE(window()->dtpFrom->date(), from);
        QCOMPARE(window()->dtpTo->date(), to);
    }
}

// Each row breaks one rule. The notice column names the label that must show says, while the other
// notices stay empty and hidden.
void FindTest::badCriteriaListNothing_data()
{
    QTest::addColumn<bool>("reversedDays");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("notice");   // which notice speaks
    QTest::addColumn<QString>("says");

    const QString notNumber = QStringLiteral("消费价格必须是数字（例如 12 或 3.5），请改正后再试。");
    QTest::newRow("a start after the end") << true << "" << "" << "lblDateNotice"
                                           << "起始日期晚于结束日期，请改正后再查找。";
    QTest::newRow("a lowest amount that is no number") << false << "十块" << "" << "lblLowNotice" << notNumber;
    QTest::newRow("a highest amount that is no number") << false << "" << "12.3.4" << "lblHighNotice" << notNumber;
    // A wildcard typed in an amount is refused as not a number, not passed to a pattern.
    QTest::newRow("a typed wildcard is no number either") << false << "1%" << "" << "lblLowNotice" << notNumber;
    // A low bound above the high one is reported beside the high field.
    QTest::newRow("a lowest amount above the highest") << false << "100" << "99.99" << "lblHighNotice"
                                                       << "最低金额大于最高金额，请改正后再查找。";
}

void FindTest::badCriteriaListNothing()
{
    QFETCH(bool, reversedDays);
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(QString, notice);
    QFETCH(QString, says);

    Ui::FindWindow *ui = window();
    // A full find first, so the refusal can be seen to clear an earlier list and label.
    ui->btnFind->click();   // a list and a label from before
    QCOMPARE(listedIds().size(), m_records.size());

    if (reversedDays) {
        ui->chkFrom->setChecked(true);
        ui->chkTo->setChecked(true);
        ui->dtpFrom->setDate(QDate(2009, 8, 2));
        ui->dtpTo->setDate(QDate(2009, 8, 1));
    }
    ui->edtLow->setText(low);
    ui->edtHigh->setText(high);
    ui->btnFind->click();

    // A refused find closes qry1 and empties the grid and the label, instead of keeping the old
    // result.
    QVERIFY(!Form1->qry1.isOpen());
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 0);
    QVERIFY(ui->lblSummary->text().isEmpty());
    for (QLabel *label : {ui->lblDateNotice, ui->lblLowNotice, ui->lblHighNotice}) {
        QCOMPARE(label->text(), label->objectName() == notice ? says : QString());
        QCOMPARE(label->isVisibleTo(&Form1->windows().find()), label->objectName() == notice);
    }
    QVERIFY(m_boxes->boxes.isEmpty());   // beside the field, never a box

    // Mended, it finds again and the notice goes.
    ui->btnAllDays->click();
    ui->edtLow->clear();
    ui->edtHigh->clear();
    ui->btnFind->click();
    QCOMPARE(listedIds().size(), m_records.size());
    QVERIFY(Form1->windows().find().findChild<QLabel *>(notice)->text().isEmpty());
}

void FindTest::criteriaStayWhileTheProgramRuns()
{
    Ui::FindWindow *ui = window();
    ui->chkFrom->setChecked(true);
    ui->dtpFrom->setDate(QDate(2009, 7, 1));
    ui->chkTo->setChecked(false);
    ui->cbbCategory->setCurrentIndex(ui->cbbCategory->findText(QStringLiteral("其他费用")));
    ui->edtText->setText(QStringLiteral("0"));
    ui->edtLow->setText(QStringLiteral("1"));
    ui->btnFind->click();
    const QList<qint64> first = listedIds();
    const QString label = ui->lblSummary->text();
    QCOMPARE(first.size(), 2);

    // Closing the window and listing all records replaces the grid. Reopening must bring back
    // every field and the old label, and a new find must reproduce the same ids.
    Form1->windows().find().close();
    Form1->ListAllRecords();
    // A category turning up meanwhile joins the list without moving the choice.
    m_ledger->add("新", "1", 1, "2009-07-11", "另一个类别", "");
    Form1->ui->actFind->trigger();
    QVERIFY(Form1->windows().find().isVisible());
    QVERIFY(ui->chkFrom->isChecked());
    QCOMPARE(ui->dtpFrom->date(), QDate(2009, 7, 1));
    QVERIFY(!ui->chkTo->isChecked());
    QCOMPARE(ui->cbbCategory->currentText(), QStringLiteral("其他费用"));
    // Above 0, because index 0 is the no-category choice.
    QVERIFY(ui->cbbCategory->findText(QStringLiteral("另一个类别")) > 0);
    QCOMPARE(ui->edtText->text(), QStringLiteral("0"));
    QCOMPARE(ui->edtLow->text(), QStringLiteral("1"));
    QCOMPARE(ui->lblSummary->text(), label);
    ui->btnFind->click();
    QCOMPARE(listedIds(), first);
}

void FindTest::tooLongATextIsCappedAndSaid()
{
    // Pasted: far past what the store takes as a pattern (about 16,600 of these).
    Ui::FindWindow *ui = window();
    ui->edtText->setFocus();
    // Insert rather than setText, as a paste would do; the field's maxLength clips it.
    ui->edtText->insert(QString(20000, QChar(u'猪')));
    QCOMPARE(ui->edtText->text().size(), ui->edtText->maxLength());
    QVERIFY2(ui->lblTextNotice->text().contains(QStringLiteral("太长")), qPrintable(ui->lblTextNotice->text()));
    QVERIFY(ui->lblTextNotice->isVisibleTo(&Form1->windows().find()));
    ui->btnFind->click();
    QVERIFY2(m_boxes->boxes.isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    // The clipped text is held by no record, so the find lists nothing and totals zero, without a
    // box.
    QCOMPARE(ui->lblSummary->text(), QStringLiteral("共 0 条，合计 ") + moneyText(0.0));
    // Shortened, the notice goes.
    ui->edtText->setText(QStringLiteral("猪肉"));
    QVERIFY(ui->lblTextNotice->text().isEmpty());
}

void FindTest::resultLineFollowsChangesElsewhere()
{
    Ui::FindWindow *ui = window();
    ui->chkFrom->setChecked(false);
    ui->chkTo->setChecked(false);
    ui->edtText->setText(QStringLiteral("猪肉"));
    ui->btnFind->click();
    QCOMPARE(ui->lblSummary->text(), QStringLiteral("共 2 条，合计 ") + moneyText(525.8));
    // The spy is created after the first find, so only recounts caused by later changes are seen.
    QSignalSpy recounts(&Form1->windows().find(), &FindWindow::summaryRefreshed);
    // Saved elsewhere (the designed add dialog writes through the same ledger).
    ledgerDocument().addRecord(expenseValues(QStringLiteral("猪肉"), QStringLiteral("1斤"), 0.2, QStringLiteral("2011-01-01"),
                                             QStringLiteral("食品费用"), QString()));
    // QTRY waits for the recount, which is not done synchronously: 525.8 + 0.2 gives 526.0 over
    // three records.
    QTRY_COMPARE(ui->lblSummary->text(), QStringLiteral("共 3 条，合计 ") + moneyText(526.0));
    // A change outside the found days leaves the line alone.
    ui->dtpFrom->setDate(QDate(2009, 1, 1));
    ui->dtpTo->setDate(QDate(2009, 12, 31));
    ui->chkFrom->setChecked(true);
    ui->chkTo->setChecked(true);
    ui->btnFind->click();
    QCOMPARE(ui->lblSummary->text(), QStringLiteral("共 1 条，合计 ") + moneyText(25.8));
    // Cleared so emissions from the find just above do not count.
    recounts.clear();
    // The new record is dated 2012, outside the 2009 range, so within 200 ms no recount may be
    // emitted and the label keeps 25.8.
    ledgerDocument().addRecord(expenseValues(QStringLiteral("猪肉"), QStringLiteral("1斤"), 9, QStringLiteral("2012-01-01"),
                                             QStringLiteral("食品费用"), QString()));
    QTest::qWait(200);
    QVERIFY(recounts.isEmpty());
    QCOMPARE(ui->lblSummary->text(), QStringLiteral("共 1 条，合计 ") + moneyText(25.8));
}

std::unique_ptr<LedgerStore> FindTest::serverCopy(const QString &url)
{
    // Creates the ledger at url, opens it with Hearing::None, and fills it from the test's file
    // ledger; the open store is returned.
    const Location server = Location::parse(url);
    LedgerStore::create(server);
    std::unique_ptr<LedgerStore> store = LedgerStore::open(server, LedgerStore::Hearing::None);
    copyLedger(*LedgerStore::open(Location::file(m_ledger->file()), LedgerStore::Hearing::None), *store);
    return store;
}

void FindTest::filterPicksWhatTheStatementLists_data()
{
    // Each criteria row runs twice, once on the file engine and once on the server engine.
    criteriaTable({Location::File, Location::Server});
}

// Builds FindCriteria from the columns directly, the way the window would, and checks that the
// store's filter picks the same records and totals as the Criteria model.
void FindTest::filterPicksWhatTheStatementLists()
{
    QFETCH(Location::Kind, engine);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, category);
    QFETCH(QString, text);
    QFETCH(QVariant, lowUnits);
    QFETCH(QVariant, highUnits);

    FindCriteria criteria;
    if (from.isValid())
        criteria.fromDay = from;
    if (to.isValid())
        criteria.toDay = to;
    if (!category.isNull())
        criteria.category = category;
    criteria.text = text.trimmed();   // as the window reads it
    if (!lowUnits.isNull())
        criteria.lowUnits = lowUnits.toLongLong();
    if (!highUnits.isNull())
        criteria.highUnits = highUnits.toLongLong();
    // The amount bounds are taken from criteria itself, so the model and the filter use one and
    // the same value.
    Criteria wanted{from, to, category, text.trimmed(), criteria.lowUnits, criteria.highUnits};
    QList<qint64> expected;
    qint64 units = 0;
    for (const FindRecord &record : m_records) {
        if (wanted.matches(record)) {
            expected.append(record.id);
            units += qRound64(record.amount * 10000);
        }
    }
    // The file's statement lists exactly these (findsWhatTheCriteriaSay); the filter must pick the same.
    std::unique_ptr<LedgerStore> store;
    if (engine == Location::File) {
        store = LedgerStore::open(Location::file(m_ledger->file()), LedgerStore::Hearing::None);
    } else {
        LEDGERINE_SERVER_OR_END(url);
        store = serverCopy(url);
    }
    QList<qint64> picked;
    // Ids from every page the scan delivers are gathered in order; the scan is by id, so the
    // result can be compared with the expected list in m_records order.
    store->scan(criteria.filter(), Order::ById, 4, [&picked](const QList<Record> &page) {
        for (const Record &record : page)
            picked.append(record.id);
        return true;
    });
    QCOMPARE(picked, expected);
    const Totals totals = store->totals(criteria.filter());
    QCOMPARE(totals.count, expected.size());
    // The sum is compared in ten-thousandths, so no floating-point rounding enters the check.
    QCOMPARE(totals.sum.units(), units);
}

void FindTest::findsOnAServerLedger()
{
    LEDGERINE_SERVER_OR_END(url);
    serverCopy(url);
    LedgerDocument ledger{Location::parse(url)};
    std::optional<Filter> listed;
    // The grid callback ignores the statement and parameters and keeps only the filter, so it can
    // be run on the store below.
    ledger.setGrid(nullptr, [&listed](const QString &, const QVariantMap &, const std::optional<Filter> &same) {
        listed = same;
    });
    FindWindow find(ledger);
    find.show();
    // The ledger's own categories are offered beside the fixed list, once the
    // shown window has read them from the server.
    QTRY_VERIFY(find.ui->cbbCategory->findText(QStringLiteral("自定义类别")) > 0);
    find.ui->chkFrom->setChecked(false);
    find.ui->chkTo->setChecked(false);
    find.ui->edtText->setText(QStringLiteral("猪肉"));
    find.ui->btnFind->click();
    QVERIFY2(m_boxes->boxes.isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    QCOMPARE(find.ui->lblSummary->text(), QStringLiteral("共 2 条，合计 ") + moneyText(525.8));
    // The grid is given the filter of the same records.
    QVERIFY(listed);
    // Running the grid's filter on the store must give the same two records, at 5258000 units.
    const Totals picked = ledger.store().call<Totals>([&listed](LedgerStore &store) { return store.totals(*listed); });
    QCOMPARE(picked.count, 2);
    QCOMPARE(picked.sum.units(), 5258000);
    // Another member's record: the line is counted again on a worker of its own.
    const std::unique_ptr<LedgerStore> member = LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None);
    member->write([](WriteTx &tx) {
        Record pork;
        pork.item = QStringLiteral("猪肉");
        // 2000 ten-thousandths is 0.2, which takes the total from 525.8 to 526.0.
        pork.amount = Amount::fromUnits(2000);
        pork.day = QDate(2011, 1, 1);
        tx.add(pork);
    });
    QTRY_COMPARE(find.ui->lblSummary->text(), QStringLiteral("共 3 条，合计 ") + moneyText(526.0));
}

QTEST_MAIN(FindTest)
#include "tst_find.moc"
