/*
 * Drives the three query dialogs against a small real ledger. Form6 lists records by day, category
 * or note; Form7 adds up a day; Form8 lists a month or totals a month, optionally for one
 * category. init() rebuilds the ledger, a BoxRecorder and the program's windows before every test,
 * and cleanup() removes them in reverse. Each test sets a dialog's controls, clicks one of its
 * buttons, then reads the result: record ids in the main window's grid through gridIds(), the
 * total in Form7's edit or Form8's label, and any message boxes through the recorder.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/TypedValues.h"
#include "ui_Unit1.h"
#include "ui_Unit6.h"
#include "ui_Unit7.h"
#include "ui_Unit8.h"

#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTest>
#include <optional>

// Every test runs the real windows on a small real ledger.
class QueriesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsAsDesigned();
    void keyboardWalksInOrder_data();
    void keyboardWalksInOrder();
    void enterPressesTheRowsButton_data();
    void enterPressesTheRowsButton();
    void combinedQueryLists_data();
    void combinedQueryLists();
    void dailyTotal_data();
    void dailyTotal();
    void monthList_data();
    void monthList();
    void monthTotals_data();
    void monthTotals();
    void refusesBadYearsAndMonths_data();
    void refusesBadYearsAndMonths();

private:
    // Maps 6 and 7 to their dialogs; any other number gives Form8.
    static QDialog *dialogNumber(int form);

    // Owned here, created in init() and deleted in cleanup().
    TestLedger *m_ledger = nullptr;
    BoxRecorder *m_boxes = nullptr;
    // Held in an optional so the windows can be built after the ledger and recorder exist and
    // destroyed before them.
    std::optional<ProgramWindows> m_windows;
};

void QueriesTest::init()
{
    m_ledger = new TestLedger;
    TestLedger &ledger = *m_ledger;
    // The trailing numbers are the ids that the expected lists in the data functions refer to.
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");                 // 1
    ledger.add("苹果", "1斤", 8, "2009-07-11", "食品费用", "水果");                   // 2
    ledger.add("公交", "1", 2, "2009-07-12", "交通费用", "");                         // 3
    ledger.add("T恤", "1件", 59, "2009-07-11", "衣物费用", "消费备注");               // 4
    // Double quotes in both category and note check that typed quotes are matched as plain text.
    ledger.add("引号", "1", 1, "2009-06-30", "其他\"费用", "说\"好\"的");             // 5
    // The only record added with a null note rather than an empty one; the empty-note query must
    // not list it.
    ledger.add("电费", "1", 120.3, "2009-08-01", "水电网费", QString());              // 6
    ledger.add("面条", "1", 10, "2009-07-31", "食品费用", "早饭");                    // 7
    ledger.add("米", "1", 30, "2010-07-11", "食品费用", "");                          // 8
    ledger.add("年货", "1", 200, "2009-12-31", "食品费用", "");                       // 9
    ledger.add("旧账", "1", 5, "1999-07-05", "其他费用", "");                         // 10
    // Two identical records: both must be listed (ids 11 and 12), and together they add up to 0.
    ledger.add("赠品", "1", 0, "2009-07-20", "生活用品", "");                         // 11
    ledger.add("赠品", "1", 0, "2009-07-20", "生活用品", "");                         // 12
    // A thousand amounts of 0.1 on one day: summed as binary fractions they drift to 99.9999999999986.
    ledger.exec("BEGIN");
    for (int i = 0; i < 1000; ++i)
        ledger.add("糖", "1", 0.1, "2011-03-15", "零食费用", "");
    ledger.exec("COMMIT");
    m_boxes = new BoxRecorder;
    // Built last, so the windows fill their lists from the finished ledger and report their boxes
    // to the recorder.
    m_windows.emplace();
}

void QueriesTest::cleanup()
{
    // The windows go first, while the ledger and recorder they use still exist.
    m_windows.reset();
    delete m_boxes;
    delete m_ledger;
}

QDialog *QueriesTest::dialogNumber(int form)
{
    return form == 6 ? static_cast<QDialog *>(Form6)
         : form == 7 ? static_cast<QDialog *>(Form7) : static_cast<QDialog *>(Form8);
}

void QueriesTest::startsAsDesigned()
{
    // Filling the lists must not replace the texts the dialogs start with.
    QCOMPARE(Form6->ui->cbb1->currentText(), QStringLiteral("食品费用"));
    QCOMPARE(Form6->ui->cbb3->currentText(), QStringLiteral("消费备注选择"));
    // The list holds 6 entries, while the shown text stays the hint.
    QCOMPARE(Form6->ui->cbb3->count(), 6);
    QCOMPARE(Form6->ui->dtp1->date(), QDate(2009, 7, 11));
    QCOMPARE(Form7->ui->DateTimePicker1->date(), QDate(2009, 7, 12));
    QCOMPARE(Form8->ui->cbb1->currentText(), QStringLiteral("2009"));
    QCOMPARE(Form8->ui->cbb1->currentIndex(), 3);
    QCOMPARE(Form8->ui->cbb5->currentText(), QStringLiteral("1"));
    QCOMPARE(Form8->ui->cbb3->currentText(), QString());
    // Form8's category box starts with an empty text but a list of 11.
    QCOMPARE(Form8->ui->cbb3->count(), 11);

    QLabel *result = Form8->ui->lbl3;
    // Applies the style before font and palette are read, so the styled values are the ones
    // compared.
    result->ensurePolished();
    // The placeholder the label shows until a total is computed.
    QCOMPARE(result->text(), QStringLiteral("88888888"));
    QCOMPARE(result->font().pixelSize(), 15);
    QVERIFY(result->font().bold());
    QCOMPARE(result->palette().color(QPalette::WindowText), QColor(Qt::red));
}

void QueriesTest::keyboardWalksInOrder_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QStringList>("order");

    // Each order ends on the control it started from, proving Tab wraps around inside the dialog.
    QTest::newRow("combined query") << 6
        << QStringList{"dtp1", "btn1", "cbb1", "btn2", "cbb3", "btn4", "dtp2", "cbb2", "btn3", "dtp1"};
    QTest::newRow("daily total") << 7 << QStringList{"Button1", "edt1", "DateTimePicker1", "Button1"};
    QTest::newRow("monthly totals") << 8
        << QStringList{"btn1", "btn2", "cbb1", "cbb2", "cbb3", "cbb4", "cbb5", "btn3", "btn1"};
}

void QueriesTest::keyboardWalksInOrder()
{
    QFETCH(int, form);
    QFETCH(QStringList, order);

    QDialog *dialog = dialogNumber(form);
    Form1->showWindow(dialog);
    // Only an active window gets focus, and the key clicks below go to the focus widget.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // The named control holding the focus; editable boxes and date pickers pass it to an inner edit.
    const auto focusedControl = [dialog] {
        QWidget *focused = QApplication::focusWidget();
        // Climbs from an inner widget to the nearest ancestor named as letters plus one digit,
        // such as "cbb3" or "DateTimePicker1".
        while (focused && focused->parentWidget() && !focused->objectName().contains(QRegularExpression("^[a-zA-Z]+\\d$")))
            focused = focused->parentWidget();
        // Losing focus, or reaching only the dialog itself, reports "nothing", so the comparison
        // fails with a readable value.
        return focused && focused != dialog ? focused->objectName() : QStringLiteral("nothing");
    };
    // One Tab a control: a date picker is left at once, not walked field by field.
    for (const QString &expected : order) {
        QCOMPARE(focusedControl(), expected);
        // Tab goes to the widget that really holds focus, as a keyboard would send it, not to the
        // named ancestor.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

void QueriesTest::enterPressesTheRowsButton_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("button");

    // Each row names the control Enter is pressed in and the one button that must respond.
    QTest::newRow("a day to list") << 6 << "dtp1" << "btn1";
    QTest::newRow("a category to list") << 6 << "cbb1" << "btn2";
    QTest::newRow("a note to list") << 6 << "cbb3" << "btn4";
    QTest::newRow("the day of a day and category") << 6 << "dtp2" << "btn3";
    QTest::newRow("the category of a day and category") << 6 << "cbb2" << "btn3";
    QTest::newRow("the day to add up") << 7 << "DateTimePicker1" << "Button1";
    QTest::newRow("the first row's month") << 8 << "cbb2" << "btn2";
    QTest::newRow("the second row's year") << 8 << "cbb4" << "btn3";
    QTest::newRow("the second row's category") << 8 << "cbb3" << "btn3";
}

void QueriesTest::enterPressesTheRowsButton()
{
    QFETCH(int, form);
    QFETCH(QString, input);
    QFETCH(QString, button);

    QDialog *dialog = dialogNumber(form);
    Form1->showWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QStringList pressed;
    // Records every button the dialog clicks, so the test catches a second button or the wrong one
    // responding.
    for (QPushButton *each : dialog->findChildren<QPushButton *>())
        connect(each, &QPushButton::clicked, this, [&pressed, each] { pressed.append(each->objectName()); });
    // A typed text is used as it stands, never added to the box's fixed list.
    auto *box = dialog->findChild<QComboBox *>(input);
    // The list size before Enter, so the test can check afterwards that the typed text added no
    // entry.
    const int offered = box ? box->count() : 0;
    if (box)
        box->setEditText(QStringLiteral("07"));
    // Focus goes to the named control; for a combo box or date picker it may land on an inner
    // edit, which is where Return is sent next.
    dialog->findChild<QWidget *>(input)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Exactly one click, on the row's button.
    QCOMPARE(pressed, QStringList{button});
    if (box)
        QCOMPARE(box->count(), offered);
}

void QueriesTest::combinedQueryLists_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qint64>>("expected");

    const QDate july11(2009, 7, 11);
    // July 11, 2009 has records 1, 2 and 4; record 3 is on the 12th.
    QTest::newRow("a day lists that day only") << "btn1" << july11 << "" << QList<qint64>{1, 2, 4};
    QTest::newRow("a day without records lists nothing") << "btn1" << QDate(2009, 7, 13) << ""
                                                         << QList<qint64>{};
    // The day is ignored: records 1, 2, 7, 8 and 9 are 食品费用 across 2009 and 2010.
    QTest::newRow("a category, any day") << "btn2" << july11 << "食品费用" << QList<qint64>{1, 2, 7, 8, 9};
    QTest::newRow("a category with a double quote is only text") << "btn2" << july11 << "其他\"费用"
                                                                  << QList<qint64>{5};
    // A leading blank is kept, so the text matches no category.
    QTest::newRow("a category is matched untrimmed") << "btn2" << july11 << " 食品费用" << QList<qint64>{};
    // Only 1 and 2 are 食品费用 on July 11; 4 on that day is 衣物费用.
    QTest::newRow("day and category together") << "btn3" << july11 << "食品费用" << QList<qint64>{1, 2};
    QTest::newRow("a note") << "btn4" << july11 << "水果" << QList<qint64>{2};
    QTest::newRow("the note hint matches only itself") << "btn4" << july11 << "消费备注选择" << QList<qint64>{};
    QTest::newRow("a note with double quotes is only text") << "btn4" << july11 << "说\"好\"的"
                                                            << QList<qint64>{5};
    // Records 3, 8, 9, 10, 11 and 12 have "" as their note; record 6 was added with a null note
    // and must not appear.
    QTest::newRow("an empty note matches empty notes, not missing ones")
        << "btn4" << QDate(2009, 7, 11) << "" << QList<qint64>{3, 8, 9, 10, 11, 12};
}

void QueriesTest::combinedQueryLists()
{
    QFETCH(QString, button);
    QFETCH(QDate, day);
    QFETCH(QString, text);
    QFETCH(QList<qint64>, expected);

    Ui::TForm6 &ui = *Form6->ui;
    // Both pickers and all three boxes get the row's values, so whichever button is clicked finds
    // its inputs filled.
    ui.dtp1->setDate(day);
    ui.dtp2->setDate(day);
    ui.cbb1->setEditText(text);
    ui.cbb2->setEditText(text);
    ui.cbb3->setEditText(text);
    Form6->findChild<QPushButton *>(button)->click();

    // No message box may appear for any valid query.
    QCOMPARE(m_boxes->texts(), QStringList{});
    QList<qint64> listed = gridIds();
    listed.removeIf([](qint64 id) { return id > 12; });   // the day of many sweets is not asked for here
    QCOMPARE(listed, expected);
    QCOMPARE(Form1->ui->dbgrd1->model()->columnCount(), 7);
    // A record list shows seven columns, with the first one 25 wide.
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
}

void QueriesTest::dailyTotal_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("expected");

    // 3.5 + 8 + 59 from records 1, 2 and 4.
    QTest::newRow("a day's amounts added up") << QDate(2009, 7, 11) << "70.5";
    QTest::newRow("a day without records spent 0") << QDate(2009, 7, 13) << "0";
    QTest::newRow("a day whose amounts are all 0") << QDate(2009, 7, 20) << "0";
    // The total must come out as exactly "100", with no long tail of binary digits.
    QTest::newRow("a thousand 0.1 make exactly 100") << QDate(2011, 3, 15) << "100";
}

void QueriesTest::dailyTotal()
{
    QFETCH(QDate, day);
    QFETCH(QString, expected);

    // A word is put in first, so a result of "0" can only come from the total and not from an
    // untouched field.
    Form7->ui->edt1->setText(QStringLiteral("旧的"));
    Form7->ui->DateTimePicker1->setDate(day);
    Form7->ui->Button1->click();

    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(Form7->ui->edt1->text(), expected);
    // The grid's list is closed by a daily total and stays empty.
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 0);
    QCOMPARE(Form1->ui->dbgrd1->model()->columnCount(), 0);
}

void QueriesTest::monthList_data()
{
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QList<qint64>>("expected");

    // July 2009 holds 1, 2, 4 (11th), 3 (12th), 11, 12 (20th) and 7 (31st); record 5 on June 30
    // and record 6 on August 1 fall just outside.
    QTest::newRow("a month, first and last day included") << "2009" << "7" << QList<qint64>{1, 2, 3, 4, 7, 11, 12};
    QTest::newRow("a month typed with a leading zero and blanks") << " 2009 " << "07"
                                                                  << QList<qint64>{1, 2, 3, 4, 7, 11, 12};
    QTest::newRow("December ends with its last day") << "2009" << "12" << QList<qint64>{9};
    // 1999 is typed, not picked, and still used.
    QTest::newRow("a year outside the list") << "1999" << "7" << QList<qint64>{10};
    QTest::newRow("a month without records") << "2009" << "2" << QList<qint64>{};
    // Full-width digits and an ideographic space are read like ASCII ones.
    QTest::newRow("a year and month typed full-width") << "２００９" << "　７" << QList<qint64>{1, 2, 3, 4, 7, 11, 12};
}

void QueriesTest::monthList()
{
    QFETCH(QString, year);
    QFETCH(QString, month);
    QFETCH(QList<qint64>, expected);

    Form8->ui->cbb1->setEditText(year);
    Form8->ui->cbb2->setEditText(month);
    Form8->ui->btn2->click();

    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(gridIds(), expected);
    QCOMPARE(Form1->ui->dbgrd1->model()->columnCount(), 7);
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
    // Listing a month computes no total, so the label keeps its placeholder.
    QCOMPARE(Form8->ui->lbl3->text(), QStringLiteral("88888888"));
}

void QueriesTest::monthTotals_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("expected");

    // The row a button does not use holds words: reading the wrong row would raise a notice.
    QTest::newRow("a month's total") << "btn1" << "2009" << "7" << "" << "82.5";
    QTest::newRow("a month typed with a leading zero and blanks") << "btn1" << "2009 " << " 07" << "" << "82.5";
    // Record 10's 5.
    QTest::newRow("a year outside the list") << "btn1" << "1999" << "7" << "" << "5";
    QTest::newRow("a month without records spent 0") << "btn1" << "2009" << "2" << "" << "0";
    QTest::newRow("a thousand 0.1 make exactly 100") << "btn1" << "2011" << "3" << "" << "100";
    // Records 1, 2 and 7: 3.5 + 8 + 10.
    QTest::newRow("a month and category") << "btn3" << "2009" << "7" << "食品费用" << "21.5";
    QTest::newRow("a category whose amounts are all 0") << "btn3" << "2009" << "7" << "生活用品" << "0";
    // An empty category matches no record here, and the total is 0.
    QTest::newRow("the starting empty category spends 0") << "btn3" << "2009" << "7" << "" << "0";
    // Record 5, on June 30, with its quoted category.
    QTest::newRow("a category with a double quote is only text") << "btn3" << "2009" << "6" << "其他\"费用" << "1";
    QTest::newRow("a thousand 0.1 in one category") << "btn3" << "2011" << "03" << "零食费用" << "100";
}

void QueriesTest::monthTotals()
{
    QFETCH(QString, button);
    QFETCH(QString, year);
    QFETCH(QString, month);
    QFETCH(QString, category);
    QFETCH(QString, expected);

    Ui::TForm8 &ui = *Form8->ui;
    // btn1 reads the first row (cbb1, cbb2); btn3 reads the second row (cbb4, cbb5) and the
    // category in cbb3.
    const bool firstRow = button == QStringLiteral("btn1");
    // For a btn3 row, the first row gets 年 and 月 and the typed year and month go to the second
    // row; btn1 rows are the other way round.
    ui.cbb1->setEditText(firstRow ? year : QStringLiteral("年"));
    ui.cbb2->setEditText(firstRow ? month : QStringLiteral("月"));
    ui.cbb4->setEditText(firstRow ? QStringLiteral("年") : year);
    ui.cbb5->setEditText(firstRow ? QStringLiteral("月") : month);
    ui.cbb3->setEditText(category);
    Form8->findChild<QPushButton *>(button)->click();
    waitForGrid();

    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(ui.lbl3->text(), expected);
    // The grid shows the one total row, at the header's own width.
    QAbstractItemModel *grid = Form1->ui->dbgrd1->model();
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->columnCount(), 1);
    // The grid shows the one total row under an SUM(消费价格) header.
    QCOMPARE(grid->headerData(0, Qt::Horizontal).toString(), QStringLiteral("SUM(消费价格)"));
    QCOMPARE(grid->index(0, 0).data().toString(), expected);
    // The total's column keeps the header's default width, not the 25 used for record lists.
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), Form1->ui->dbgrd1->horizontalHeader()->defaultSectionSize());
}

void QueriesTest::refusesBadYearsAndMonths_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("notice");

    const QString badYear = Notices::YearNotValid;
    const QString badMonth = Notices::MonthNotValid;
    QTest::newRow("a year that is a word") << "btn1" << "二零零九" << "7" << badYear;
    QTest::newRow("an empty year") << "btn2" << "" << "7" << badYear;
    QTest::newRow("a year with a fraction") << "btn3" << "2009.5" << "7" << badYear;
    QTest::newRow("year 0") << "btn1" << "0" << "7" << badYear;
    QTest::newRow("a year past 9999") << "btn2" << "10000" << "7" << badYear;
    QTest::newRow("month 13") << "btn1" << "2009" << "13" << badMonth;
    QTest::newRow("month 0") << "btn3" << "2009" << "0" << badMonth;
    QTest::newRow("a negative month") << "btn2" << "2009" << "-7" << badMonth;
    QTest::newRow("a month with a fraction") << "btn1" << "2009" << "7.0" << badMonth;
    QTest::newRow("an empty month") << "btn3" << "2009" << " " << badMonth;
    // Text after the number is refused as a month, so it never reaches the query.
    QTest::newRow("a month with a statement after it") << "btn2" << "2009" << "7 or 1=1" << badMonth;
}

void QueriesTest::refusesBadYearsAndMonths()
{
    QFETCH(QString, button);
    QFETCH(QString, year);
    QFETCH(QString, month);
    QFETCH(QString, notice);

    Ui::TForm8 &ui = *Form8->ui;
    // Sets a known last result of "0" in the label.
    ui.btn1->click();   // January 2009: nothing spent
    QCOMPARE(ui.lbl3->text(), QStringLiteral("0"));
    // Puts a record list in the grid, so an unchanged row count and the list's width of 25 show
    // afterwards that no query ran.
    Form1->ListAllRecords();
    const int listed = Form1->qry1.rowCount();

    // Both rows get the same bad text, so whichever button the row clicks reads it.
    ui.cbb1->setEditText(year);
    ui.cbb2->setEditText(month);
    ui.cbb4->setEditText(year);
    ui.cbb5->setEditText(month);
    Form8->findChild<QPushButton *>(button)->click();

    // Exactly one box, with the expected notice.
    QCOMPARE(m_boxes->texts(), QStringList{notice});
    // Nothing ran: the label keeps its last result and the grid its list.
    QCOMPARE(ui.lbl3->text(), QStringLiteral("0"));
    QCOMPARE(Form1->qry1.rowCount(), listed);
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
}

QTEST_MAIN(QueriesTest)
#include "tst_queries.moc"
