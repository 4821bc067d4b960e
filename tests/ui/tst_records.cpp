/*
 * Qt Test cases that drive the ledger program's record dialogs through their widgets against a
 * fresh TestLedger store: adding through Form2, modifying through Form3, deleting through Form5,
 * and handing Form1's current grid row to those dialogs. Each case seeds the store, creates a
 * BoxRecorder and ProgramWindows, types into widgets and clicks or triggers actions. It then
 * compares the texts of the boxes shown, the rows read back from the qian table and the
 * identifiers the grid lists afterwards. Most cases are data-driven, with one row per input or
 * dialog. The helpers in the anonymous namespace share the Columns list and the three seeded
 * records.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/TypedValues.h"
#include "store/sqlite/Statements.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"
#include "ui_Unit5.h"

#include <QAbstractItemModel>
#include <tuple>
#include <QHeaderView>
#include <QScopeGuard>
#include <QTest>

namespace {

// The six columns read back from a record, in the same order as the fields of a TypedRecord, so a
// stored row compares directly with the values typed; the INSERT in
// handOffOfAnUnreadableDayChangesNothing also lists its values in this order.
const QString Columns = QStringLiteral("消费类型,消费数量,消费价格,消费时间,消费类别,消费备注");

// The confirmation question expected before a modify; the id is passed exactly as typed, blanks
// included, because the dialog echoes it that way (" 2" stays " 2").
QString modifyQuestion(const QString &id)
{
    return changeQuestion(QStringLiteral("修改"), id);
}

QString deleteQuestion(const QString &id)
{
    return changeQuestion(QStringLiteral("删除"), id);
}

// QList::value(0) gives an empty list when no row matches, so a deleted or missing id reads back
// as an empty QVariantList rather than failing.
QVariantList storedRecord(TestLedger &ledger, qint64 id)
{
    return ledger.query(QStringLiteral("SELECT %1 FROM qian WHERE 编号=%2").arg(Columns).arg(id)).value(0);
}

QList<QVariantList> everything(TestLedger &ledger)
{
    // Ordering by 编号 makes two snapshots comparable with == whatever order the store returns rows
    // in.
    return ledger.query(QStringLiteral("SELECT * FROM qian ORDER BY 编号"));
}

void fillForm3(const QString &id, const TypedRecord &record)
{
    // The identifier box is set apart from the six typed fields, which typeRecord fills.
    Form3->ui->Edit1->setText(id);
    typeRecord(*Form3->ui, record);
}

// Three records: two on 11 July 2009, one on 12 July.
void addThree(TestLedger &ledger)
{
    // The cases rely on these getting ids 1, 2 and 3 in this order: 苹果 is id 2 and the second grid
    // row, and 公交 (id 3) is the only record on 12 July.
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    ledger.add("苹果", "1斤", 12, "2009-07-11", "食品费用", "水果");
    ledger.add("公交", "1", 2, "2009-07-12", "交通费用", "");
}

// Which of `names` holds the keyboard focus (itself or through a box inside it).
QString focusedName(const QStringList &names)
{
    // Walking up from the focus widget through its parents lets the inner editor of a combo or
    // date box count as the named box; the nearest named ancestor wins, and an empty string means
    // none of `names` holds focus.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (names.contains(w->objectName()))
            return w->objectName();
    }
    return QString();
}

QDialog *dialogNamed(const QString &name)
{
    if (name == QLatin1String("Form2"))
        return Form2;
    if (name == QLatin1String("Form3"))
        return Form3;
    // Any name other than Form2 or Form3 gives Form5.
    return Form5;
}

} // namespace

// Each slot ending in _data supplies the rows that QTest feeds to the slot of the same name
// without the suffix.
class RecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void addStoresAsTypedAndListsTheDay_data();
    void addStoresAsTypedAndListsTheDay();
    void addRefusesAMissingOrWrongEntry_data();
    void addRefusesAMissingOrWrongEntry();
    void modifyRewritesTrimmedValues();
    void onlyYesChanges_data();
    void onlyYesChanges();
    void identifierRules_data();
    void identifierRules();
    void handOff_data();
    void handOff();
    void handOffTakesTheRecordAsItIsNow();
    void handOffOfAnUnreadableDayChangesNothing();
    void awkwardTextsRoundTrip_data();
    void awkwardTextsRoundTrip();
    void storeFailureKeepsEveryRecord_data();
    void storeFailureKeepsEveryRecord();
    void keyboardOrderAndEnter_data();
    void keyboardOrderAndEnter();
};

void RecordsTest::addStoresAsTypedAndListsTheDay_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("note");
    // The value expected in 消费价格 after the amount text is parsed.
    QTest::addColumn<double>("stored");
    // Installed as the default locale for that row only, so a decimal comma can be tested.
    QTest::addColumn<QLocale>("locale");

    const QLocale c(QLocale::C);
    QTest::newRow("a plain expense") << "西瓜" << "1个" << "8.5" << "水果" << 8.5 << c;
    // Adding keeps leading and trailing blanks, unlike modifying; a quantity of two blanks is
    // accepted here, while an amount of blanks is refused (see addRefusesAMissingOrWrongEntry).
    QTest::newRow("blanks around texts are kept") << " 西瓜 " << "  " << " 8 " << " 水果" << 8.0 << c;
    QTest::newRow("the starting hint is stored as shown") << "西瓜" << "1个" << "0.0001"
                                                          << "常用的 选择或添加" << 0.0001 << c;
    QTest::newRow("a typed note beside the presets") << "西瓜" << "1个" << "-3" << "超市打折" << -3.0 << c;
    QTest::newRow("an amount typed full-width is stored as a number") << "西瓜" << "1个" << "　１２．５" << "水果" << 12.5
                                                                      << c;
    // Under the German locale "8,25" is stored as 8.25, while the quantity "1,5kg" stays text.
    QTest::newRow("the user's decimal comma") << "西瓜" << "1,5kg" << "8,25" << "水果" << 8.25
                                              << QLocale(QLocale::German, QLocale::Germany);
}

void RecordsTest::addStoresAsTypedAndListsTheDay()
{
    QFETCH(QString, item);
    QFETCH(QString, quantity);
    QFETCH(QString, amount);
    QFETCH(QString, note);
    QFETCH(double, stored);
    QFETCH(QLocale, locale);

    QLocale::setDefault(locale);
    // The guard puts the system locale back even when a failing QCOMPARE returns early, so later
    // rows and slots are not parsed under this row's locale.
    const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
    TestLedger ledger;
    addThree(ledger);
    BoxRecorder boxes;
    ProgramWindows windows;
    // The date 12 July means the grid afterwards lists that day: seeded record 3 plus the two new
    // ones, {3, 4, 5}.
    typeRecord(*Form2->ui, {item, quantity, amount, QDate(2009, 7, 12), QStringLiteral("食品费用"), note});

    // Twice: two records, identical but for their identifiers.
    Form2->ui->btn1->click();
    Form2->ui->btn1->click();

    // A successful add shows no box at all.
    QCOMPARE(boxes.texts(), QStringList());
    // The new records get ids 4 and 5 after the seeded 1 to 3.
    QCOMPARE(ledger.ids(), (QList<qint64>{1, 2, 3, 4, 5}));
    const QVariantList expected{item, quantity, stored, QStringLiteral("2009-07-12"), QStringLiteral("食品费用"), note};
    QCOMPARE(storedRecord(ledger, 4), expected);
    QCOMPARE(storedRecord(ledger, 5), expected);
    QCOMPARE(gridIds(), (QList<qint64>{3, 4, 5}));
    // Relisting after the add resets the first column's width to 25.
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
    // The dialog keeps what was typed for the next similar expense.
    QCOMPARE(Form2->ui->edt1->text(), item);
    QCOMPARE(Form2->ui->cbb2->currentText(), note);
}

void RecordsTest::addRefusesAMissingOrWrongEntry_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("notice");

    // With item, quantity and amount all empty only ItemEmpty is expected, so the item is checked
    // first and the check stops at the first problem.
    QTest::newRow("no item") << "" << "" << "" << Notices::ItemEmpty;
    QTest::newRow("no quantity") << "西瓜" << "" << "8" << Notices::QuantityEmpty;
    QTest::newRow("no amount") << "西瓜" << "1个" << "" << Notices::AmountEmpty;
    QTest::newRow("an amount in words") << "西瓜" << "1个" << "八块" << Notices::AmountNotNumber;
    QTest::newRow("an amount with a unit") << "西瓜" << "1个" << "8元" << Notices::AmountNotNumber;
    QTest::newRow("an amount of blanks") << "西瓜" << "1个" << "  " << Notices::AmountNotNumber;
    // Text that reads like a statement is refused as not a number before anything reaches the
    // store.
    QTest::newRow("an amount with a statement after it") << "西瓜" << "1个" << "8); delete from qian; --"
                                                         << Notices::AmountNotNumber;
}

void RecordsTest::addRefusesAMissingOrWrongEntry()
{
    QFETCH(QString, item);
    QFETCH(QString, quantity);
    QFETCH(QString, amount);
    QFETCH(QString, notice);

    TestLedger ledger;
    addThree(ledger);
    BoxRecorder boxes;
    ProgramWindows windows;
    typeRecord(*Form2->ui, {item, quantity, amount, QDate(2009, 7, 12), QStringLiteral("食品费用"), QStringLiteral("水果")});
    Form2->ui->btn1->click();

    QCOMPARE(boxes.texts(), QStringList{notice});
    // A refusal is shown as a Notice box.
    QCOMPARE(boxes.boxes.first().box, int(Box::Notice));
    QCOMPARE(ledger.count(), 3);
    // The refused add leaves the grid's query unopened as well as the store unchanged.
    QVERIFY(!Form1->qry1.isOpen());
}

void RecordsTest::modifyRewritesTrimmedValues()
{
    TestLedger ledger;
    addThree(ledger);
    BoxRecorder boxes;
    ProgramWindows windows;
    // Blanks, tabs and newlines around each value, and a blank inside the note, test which
    // whitespace modifying removes.
    fillForm3(QStringLiteral(" 2"), {QStringLiteral("  红苹果\t"), QStringLiteral(" 3斤 "), QStringLiteral(" 25.5 "),
                                     QDate(2009, 7, 12), QStringLiteral(" 其他费用 "), QStringLiteral("\n水 果 ")});
    Form3->ui->btn1->click();

    // The question echoes the id untrimmed, while the stored values below are trimmed.
    QCOMPARE(boxes.texts(), QStringList{modifyQuestion(QStringLiteral(" 2"))});
    QCOMPARE(boxes.boxes.first().box, int(Box::Confirmation));
    QCOMPARE(boxes.boxes.first().caption, QStringLiteral("Ledgerine:)"));
    // Only the ends are trimmed: "\n水 果 " is stored as "水 果".
    QCOMPARE(storedRecord(ledger, 2), (QVariantList{"红苹果", "3斤", 25.5, "2009-07-12", "其他费用", "水 果"}));
    // Record 1 reads back as seeded, so only the identified record changes.
    QCOMPARE(storedRecord(ledger, 1), (QVariantList{"白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜"}));
    // The grid lists the new day, the changed record among them.
    QCOMPARE(gridIds(), (QList<qint64>{2, 3}));
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
}

void RecordsTest::onlyYesChanges_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<qint64>>("grid");
    QTest::addColumn<QString>("question");

    // Per dialog: the grid ids expected after Yes and the question shown; No and Cancel both
    // expect the untouched listing {1, 2, 3}.
    const QList<std::tuple<QString, QList<qint64>, QString>> dialogs{
        {QStringLiteral("Form3"), {1, 2}, modifyQuestion("2")},   // the grid lists the record's day
        {QStringLiteral("Form5"), {1, 3}, deleteQuestion("2")},   // the grid lists all that is left
    };
    for (const auto &[dialog, afterYes, question] : dialogs) {
        // The answer is stored as an int so the row's data does not depend on the StandardButton
        // type being registered with QTest.
        QTest::addRow("%s, Yes", qPrintable(dialog)) << dialog << int(QMessageBox::Yes) << afterYes << question;
        QTest::addRow("%s, No", qPrintable(dialog)) << dialog << int(QMessageBox::No) << QList<qint64>{1, 2, 3}
                                                   << question;
        QTest::addRow("%s, Cancel", qPrintable(dialog)) << dialog << int(QMessageBox::Cancel) << QList<qint64>{1, 2, 3}
                                                       << question;
    }
}

void RecordsTest::onlyYesChanges()
{
    QFETCH(QString, dialog);
    QFETCH(int, answer);
    QFETCH(QList<qint64>, grid);
    QFETCH(QString, question);

    TestLedger ledger;
    addThree(ledger);
    const QList<QVariantList> before = everything(ledger);
    BoxRecorder boxes;
    // Every question this case raises is answered with the row's button.
    boxes.answer = answer;
    ProgramWindows windows;
    // The listing must be loaded before a model index into it is taken.
    waitForGrid();
    // Row 1 of the initial listing (ids 1, 2, 3) is record 2, which is why both questions name
    // "2".
    Form1->ui->dbgrd1->setCurrentIndex(Form1->qry1.model()->index(1, 0));
    if (dialog == QLatin1String("Form3")) {
        Form1->N12Click();
        Form3->ui->edt1->setText(QStringLiteral("改过的"));
        Form3->ui->btn1->click();
    } else {
        Form1->N13Click();
        Form5->ui->btn1->click();
    }

    QCOMPARE(boxes.texts(), QStringList{question});
    QCOMPARE(gridIds(), grid);
    // The ledger must equal its earlier snapshot exactly when the answer was not Yes: No and
    // Cancel change nothing, Yes changes something.
    QCOMPARE(everything(ledger) == before, answer != QMessageBox::Yes);
}

void RecordsTest::identifierRules_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("boxes");
    // The records still as they were: a record that was modified or deleted drops out of this
    // list.
    QTest::addColumn<QList<qint64>>("kept");   // records still as they were
    QTest::addColumn<QList<qint64>>("grid");   // what the grid lists afterwards

    const QString notWholeModify = Notices::identifierNotWhole(QStringLiteral("修改"));
    const QString notWholeDelete = Notices::identifierNotWhole(QStringLiteral("删除"));
    const QList<qint64> all{1, 2, 3};

    // An empty or all-blank id gets its own notice, which names the action, instead of the
    // not-whole notice.
    QTest::newRow("modify: empty") << "Form3" << "" << QStringList{"编号为空请填写要修改的编号"} << all << all;
    QTest::newRow("modify: only blanks") << "Form3" << "   " << QStringList{"编号为空请填写要修改的编号"} << all << all;
    QTest::newRow("modify: a word") << "Form3" << "abc" << QStringList{notWholeModify} << all << all;
    // Anything beyond one whole number, even with a valid id in front, is refused with no question
    // asked.
    QTest::newRow("modify: an id with further conditions changes nothing")
        << "Form3" << "3 or 1=1" << QStringList{notWholeModify} << all << all;
    QTest::newRow("modify: a fraction") << "Form3" << "2.0" << QStringList{notWholeModify} << all << all;
    // Blanks around a whole number are accepted; record 2 is rewritten to 12 July, so the grid
    // lists {2, 3}.
    QTest::newRow("modify: blanks around the number") << "Form3" << " 2 " << QStringList{modifyQuestion(" 2 ")}
                                                      << QList<qint64>{1, 3} << QList<qint64>{2, 3};
    QTest::newRow("modify: no such record")
        << "Form3" << "99" << QStringList{modifyQuestion("99"), Notices::noRecordWithId(99)} << all << QList<qint64>{3};

    QTest::newRow("delete: empty") << "Form5" << "" << QStringList{"编号为空请填写要删除的编号"} << all << all;
    QTest::newRow("delete: a word") << "Form5" << "abc" << QStringList{notWholeDelete} << all << all;
    QTest::newRow("delete: an id with further conditions changes nothing")
        << "Form5" << "3 or 1=1" << QStringList{notWholeDelete} << all << all;
    QTest::newRow("delete: a second statement") << "Form5" << "2; delete from qian" << QStringList{notWholeDelete}
                                                << all << all;
    QTest::newRow("delete: blanks around the number") << "Form5" << "\t2 " << QStringList{deleteQuestion("\t2 ")}
                                                      << QList<qint64>{1, 3} << QList<qint64>{1, 3};
    QTest::newRow("delete: no such record")
        << "Form5" << "99" << QStringList{deleteQuestion("99"), Notices::noRecordWithId(99)} << all << all;
}

void RecordsTest::identifierRules()
{
    QFETCH(QString, dialog);
    QFETCH(QString, id);
    QFETCH(QStringList, boxes);
    QFETCH(QList<qint64>, kept);
    QFETCH(QList<qint64>, grid);

    TestLedger ledger;
    addThree(ledger);
    const QList<QVariantList> before = everything(ledger);
    BoxRecorder recorder;
    ProgramWindows windows;
    if (dialog == QLatin1String("Form3")) {
        fillForm3(id, {"新的", "1", "9", QDate(2009, 7, 12), "其他费用", ""});
        Form3->ui->btn1->click();
    } else {
        Form5->ui->Edit1->setText(id);
        Form5->ui->btn1->click();
    }

    QCOMPARE(recorder.texts(), boxes);
    QList<qint64> unchanged;
    // Each earlier row is read again by id; a deleted row reads back empty, so it never counts as
    // unchanged.
    for (const QVariantList &row : before) {
        if (ledger.query(QStringLiteral("SELECT * FROM qian WHERE 编号=%1").arg(row.first().toLongLong())).value(0) == row)
            unchanged.append(row.first().toLongLong());
    }
    QCOMPARE(unchanged, kept);
    QCOMPARE(gridIds(), grid);
}

void RecordsTest::handOff_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("list");
    // Each trigger is combined with each list state below, which gives 20 rows.
    QTest::addColumn<QString>("notice");   // empty: the dialog gets the second row

    const QList<std::pair<const char *, QString>> lists{
        {"second row current", QString()},
        {"empty list", Notices::NoCurrentRecord},
        {"closed list", Notices::NoCurrentRecord},
        {"monthly total", Notices::NoCurrentRecord},
        {"a row another program deleted after the listing", Notices::noRecordWithId(40)},
    };
    for (const char *trigger : {"double-click on a cell", "double-click on the title row", "grid menu modify",
                                "grid menu delete"}) {
        for (const auto &[list, notice] : lists)
            QTest::addRow("%s, %s", trigger, list) << QString::fromLatin1(trigger) << QString::fromLatin1(list) << notice;
    }
}

void RecordsTest::handOff()
{
    QFETCH(QString, trigger);
    QFETCH(QString, list);
    QFETCH(QString, notice);

    TestLedger ledger;
    // The empty-list rows leave the store with no records at all.
    if (list != QLatin1String("empty list"))
        addThree(ledger);
    const bool vanishing = list.startsWith(QLatin1String("a row another program deleted"));
    if (vanishing && onServerEngine())
        QSKIP("On a family ledger the grid drops a row another member deleted as soon as the server says so "
              "(tst_live), so whether the hand-off still finds it listed is a race.");
    if (vanishing) {
        // Beyond the first page, which the listing itself reads.
        for (int more = 4; more <= 40; ++more)
            ledger.add(QStringLiteral("物品%1").arg(more), "1", more, "2009-07-13", "其他费用", "");
    }
    BoxRecorder boxes;
    ProgramWindows windows;
    waitForGrid();
    QTableView *grid = Form1->ui->dbgrd1;
    grid->resize(grid->size());   // lay out the header before clicking on it
    if (list == QLatin1String("second row current")) {
        grid->setCurrentIndex(Form1->qry1.model()->index(1, 2));
    } else if (vanishing) {
        // The delete happens after the listing was read, so the grid still shows the row.
        ledger.exec(QStringLiteral("DELETE FROM qian WHERE 编号=40"));
        grid->setCurrentIndex(Form1->qry1.model()->index(39, 2));
    } else if (list == QLatin1String("closed list")) {
        // The text is replaced but never opened, which leaves the grid's query closed.
        Form1->qry1.clearText();
        Form1->qry1.setText(Statements::DaySumList);
    } else if (list == QLatin1String("monthly total")) {
        Form1->qry1.clearText();
        // The monthly total for July 2009 is opened, so the grid shows sums rather than records.
        Form1->qry1.addLine(Statements::MonthSumList);
        Form1->qry1.setParameter(QStringLiteral("p1"), QStringLiteral("2009-07-01"));
        Form1->qry1.setParameter(QStringLiteral("p2"), QStringLiteral("2009-07-31"));
        Form1->qry1.open();
    }
    // What the dialogs held before: a hand-off that cannot happen leaves it all.
    fillForm3("7", {"旧", "旧", "7", QDate(2010, 1, 2), "旧类别", "旧备注"});
    Form5->ui->Edit1->setText(QStringLiteral("7"));

    if (trigger == QLatin1String("double-click on a cell")) {
        const QRect cell = grid->visualRect(grid->currentIndex().siblingAtColumn(3));
        // Without a current index visualRect is invalid, so a fixed point inside the viewport is
        // clicked instead.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.isValid() ? cell.center() : QPoint(30, 30));
    } else if (trigger == QLatin1String("double-click on the title row")) {
        QTest::mouseDClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(60, 5));
    } else if (trigger == QLatin1String("grid menu modify")) {
        Form1->ui->N12->trigger();
    } else {
        Form1->ui->N13->trigger();
    }

    // A hand-off that cannot happen shows exactly one notice, and both dialogs keep the "7" values
    // and stay hidden.
    if (!notice.isEmpty()) {
        QCOMPARE(boxes.texts(), QStringList{notice});
        QCOMPARE(Form3->ui->Edit1->text(), QStringLiteral("7"));
        QCOMPARE(Form3->ui->DateTimePicker1->date(), QDate(2010, 1, 2));
        QCOMPARE(Form5->ui->Edit1->text(), QStringLiteral("7"));
        QVERIFY(!Form3->isVisible() && !Form5->isVisible());
        return;
    }
    QCOMPARE(boxes.texts(), QStringList());
    // The delete hand-off fills only Form5's id with record 2 and leaves Form3 alone.
    if (trigger == QLatin1String("grid menu delete")) {
        QCOMPARE(Form5->ui->Edit1->text(), QStringLiteral("2"));
        QVERIFY(Form5->isVisible());
        QCOMPARE(Form3->ui->Edit1->text(), QStringLiteral("7"));
        return;
    }
    // Both double-clicks and the modify menu open Form3 with every field of record 2; a stored 12
    // is shown as "12".
    QVERIFY(Form3->isVisible());
    QCOMPARE(Form3->ui->Edit1->text(), QStringLiteral("2"));
    QCOMPARE(Form3->ui->edt1->text(), QStringLiteral("苹果"));
    QCOMPARE(Form3->ui->edt2->text(), QStringLiteral("1斤"));
    QCOMPARE(Form3->ui->edt3->text(), QStringLiteral("12"));
    QCOMPARE(Form3->ui->DateTimePicker1->date(), QDate(2009, 7, 11));
    QCOMPARE(Form3->ui->cbb1->currentText(), QStringLiteral("食品费用"));
    QCOMPARE(Form3->ui->cbb2->currentText(), QStringLiteral("水果"));
    QCOMPARE(Form5->ui->Edit1->text(), QStringLiteral("7"));
}

void RecordsTest::handOffTakesTheRecordAsItIsNow()
{
    TestLedger ledger;
    // Beyond the first page, which the listing itself reads.
    for (int id = 1; id <= 40; ++id)
        ledger.add(QStringLiteral("物品%1").arg(id), "1", id, "2009-07-13", "其他费用", "");
    BoxRecorder boxes;
    ProgramWindows windows;
    waitForGrid();
    // The change is made after the grid was listed, so the dialog must show the store's current
    // values, not the grid's.
    ledger.exec(QStringLiteral("UPDATE qian SET 消费类型='另一人改过', 消费价格=6.25 WHERE 编号=40"));
    Form1->ui->dbgrd1->setCurrentIndex(Form1->qry1.model()->index(39, 2));
    Form1->ui->N12->trigger();

    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(Form3->ui->Edit1->text(), QStringLiteral("40"));
    QCOMPARE(Form3->ui->edt1->text(), QStringLiteral("另一人改过"));
    QCOMPARE(Form3->ui->edt3->text(), QStringLiteral("6.25"));
}

void RecordsTest::handOffOfAnUnreadableDayChangesNothing()
{
    if (onServerEngine())
        QSKIP("a server ledger's 消费时间 is a date column: no other program can store a day in another form");
    TestLedger ledger;
    // A ledger written by another program, without the store's own date rule.
    ledger.exec(QStringLiteral("PRAGMA ignore_check_constraints=ON"));
    ledger.exec(QStringLiteral("INSERT INTO qian(%1) VALUES('白菜','2斤',3.5,'2009/7/11','食品费用','蔬菜')").arg(Columns));
    BoxRecorder boxes;
    ProgramWindows windows;
    fillForm3("7", {"旧", "旧", "7", QDate(2010, 1, 2), "旧类别", "旧备注"});
    Form1->ui->N12->trigger();

    // The notice quotes the unreadable day as stored, and Form3 keeps its earlier contents and
    // stays hidden.
    QCOMPARE(boxes.texts(), QStringList{"这条记录的消费时间“2009/7/11”不是有效的日期，无法修改。"});
    QCOMPARE(Form3->ui->Edit1->text(), QStringLiteral("7"));
    QCOMPARE(Form3->ui->edt1->text(), QStringLiteral("旧"));
    QVERIFY(!Form3->isVisible());
}

void RecordsTest::awkwardTextsRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("amount");

    // None of these texts starts or ends with a blank, so the trimming that modifying does leaves
    // them unchanged.
    QTest::newRow("double and single quotes") << QStringLiteral("说\"好\"的 'x'") << "12";
    QTest::newRow("backslashes") << QStringLiteral("C:\\账本\\ \\n \\\\") << "0.1";
    QTest::newRow("percent signs and underscores") << QStringLiteral("100% 折_扣 %1 %%") << "3.25";
    QTest::newRow("emoji") << QStringLiteral("🍎🍺👨‍👩‍👧") << "0.0001";
    // 2000 copies of one character, with an amount that has 11 integer and 4 decimal digits.
    QTest::newRow("a 2000-character text") << QString(2000, QChar(0x8bb0)) << "99999999999.9999";
    QTest::newRow("statement fragments") << QStringLiteral("'); DROP TABLE qian; -- \" or 1=1") << "-7";
    QTest::newRow("parameter names") << QStringLiteral(":LX :id ? @p $1") << "5";
    QTest::newRow("markup") << QStringLiteral("<b>粗</b> &amp;") << "5";
}

void RecordsTest::awkwardTextsRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, amount);

    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    // The same text goes into item, quantity, category and note so that each field is tested.
    typeRecord(*Form2->ui, {text, text, amount, QDate(2009, 7, 11), text, text});
    Form2->ui->btn1->click();
    const QVariantList added = storedRecord(ledger, 1);
    // The amount is compared as a number, e.g. "0.0001" against 0.0001.
    QCOMPARE(added, (QVariantList{text, text, amount.toDouble(), "2009-07-11", text, text}));

    waitForGrid();
    Form1->ui->N12->trigger();
    for (QLineEdit *box : {Form3->ui->edt1, Form3->ui->edt2})
        QCOMPARE(box->text(), text);
    // The amount comes back into the form exactly as it was typed, e.g. "99999999999.9999" or
    // "-7".
    QCOMPARE(Form3->ui->edt3->text(), amount);
    QCOMPARE(Form3->ui->cbb1->currentText(), text);
    QCOMPARE(Form3->ui->cbb2->currentText(), text);
    // A modify with no edits must store the record unchanged; the add before it raised no box, so
    // only this question is expected.
    Form3->ui->btn1->click();

    QCOMPARE(boxes.texts(), QStringList{modifyQuestion("1")});
    QCOMPARE(storedRecord(ledger, 1), added);
    QCOMPARE(gridIds(), QList<qint64>{1});
}

void RecordsTest::storeFailureKeepsEveryRecord_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("add") << "Form2";
    QTest::newRow("modify") << "Form3";
    QTest::newRow("delete") << "Form5";
}

void RecordsTest::storeFailureKeepsEveryRecord()
{
    QFETCH(QString, dialog);
    if (onServerEngine())
        QSKIP("about the file held by another program (BEGIN EXCLUSIVE); a server's refusals are tst_pgstore's");

    TestLedger ledger;
    addThree(ledger);
    const QList<QVariantList> before = everything(ledger);
    BoxRecorder boxes;
    ProgramWindows windows;
    const TypedRecord watermelon{"西瓜", "1个", "8", QDate(2009, 7, 12), "食品费用", "水果"};
    typeRecord(*Form2->ui, watermelon);
    fillForm3("2", watermelon);
    // All three dialogs are filled so that one setup serves every row; only the chosen dialog's
    // button is clicked.
    Form5->ui->Edit1->setText(QStringLiteral("2"));
    // Another program holds the ledger past the connection's wait.
    ledger.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    dialogNamed(dialog)->findChild<QPushButton *>(QStringLiteral("btn1"))->click();
    // The lock is released right after the click, before any check that could return early and
    // leave it held.
    ledger.exec(QStringLiteral("ROLLBACK"));

    QCOMPARE(boxes.boxes.last().box, int(Box::ErrorReport));
    // The error report's text must contain 占用; it is passed as the failure message so a mismatch
    // shows the text.
    QVERIFY2(boxes.boxes.last().text.contains(QStringLiteral("占用")), qPrintable(boxes.boxes.last().text));
    QCOMPARE(everything(ledger), before);
    // The failed write does not open the grid's query.
    QVERIFY(!Form1->qry1.isOpen());
}

void RecordsTest::keyboardOrderAndEnter_data()
{
    QTest::addColumn<QString>("dialog");
    // The expected focus order under Tab, starting from the box focused when the dialog opens.
    QTest::addColumn<QStringList>("order");

    QTest::newRow("add") << "Form2"
                         << QStringList{"edt1", "edt2", "edt3", "btn1", "DateTimePicker1", "cbb1", "cbb2"};
    QTest::newRow("modify") << "Form3"
                            << QStringList{"edt3", "DateTimePicker1", "btn1", "edt2", "edt1", "Edit1", "cbb1", "cbb2"};
    QTest::newRow("delete") << "Form5" << QStringList{"btn1", "Edit1"};
}

void RecordsTest::keyboardOrderAndEnter()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, order);

    TestLedger ledger;
    addThree(ledger);
    BoxRecorder boxes;
    // Declining every question keeps Form3 and Form5 from changing the store, so their button is
    // seen acting only through a box.
    boxes.answer = QMessageBox::No;
    ProgramWindows windows;
    typeRecord(*Form2->ui, {"西瓜", "1个", "8", QDate(2009, 7, 12), "食品费用", "水果"});
    Form3->ui->Edit1->setText(QStringLiteral("2"));
    Form3->ui->edt3->setText(QStringLiteral("8"));
    Form5->ui->Edit1->setText(QStringLiteral("2"));
    QDialog *window = dialogNamed(dialog);
    Form1->showWindow(window);
    // The window must be active before focus is read, or focusWidget can be outside it.
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Enter in a box does nothing; Enter on the focused button acts.
    for (const QString &name : order) {
        QCOMPARE(focusedName(order), name);
        const qsizetype before = boxes.boxes.size();
        const int stored = ledger.count();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Acting means a new box or a new record; the add button stores a record without showing a
        // box.
        const bool acted = boxes.boxes.size() > before || ledger.count() > stored;
        QCOMPARE(acted, name == QLatin1String("btn1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // One Tab after the last box in the order returns focus to the first.
    QCOMPARE(focusedName(order), order.first());
}

// QTEST_MAIN creates the application that the widgets need and runs every slot, each with its data
// rows.
QTEST_MAIN(RecordsTest)
#include "tst_records.moc"
