/*
 * Drives the program's windows through thousands of seeded random actions (adds, modifies,
 * deletes, queries, daily and monthly totals) and checks each one against a QMap model kept here.
 * Each action picks its input with the some* helpers and clicks the real buttons. It then sets
 * m_model, m_grid, m_expectedBoxes and the two totals to what the program should now show.
 * checkEverything compares the message boxes, every row of the qian table, the main grid and both
 * total fields. The main loop clears recorded and expected boxes before each action and stops at
 * the first failure, printing the seed, step and action for replay.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"
#include "ui_Unit5.h"
#include "ui_Unit6.h"
#include "ui_Unit7.h"
#include "ui_Unit8.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QMap>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>

// A long seeded run of what a user does, through the windows, checked after
// every step against a plain model of the ledger kept in this file.
// LEDGERINE_MODEL_SEED and LEDGERINE_MODEL_ACTIONS replay or lengthen a run.
namespace {

// One record as the store should hold it; m_model keys these by the id the store should have
// given.
struct ModelRecord {
    QString item;
    QString quantity;
    qint64 amount;   // exact, in ten-thousandths of a yuan
    QDate day;
    QString category;
    QString note;
};

// What the grid should show after an action.
struct GridExpectation {
    // Closed means no open query and an empty grid; Listed means the open query shows exactly ids;
    // TotalRow means a one-cell grid holding total.
    enum Kind { Closed, Listed, TotalRow } kind = Listed;
    QList<qint64> ids;   // sorted
    QString total;
};

// What the user may type, with what it means where that is not the text itself.
struct Typed {
    QString text;
    // An empty optional means the program must refuse the text with a notice. A value is what it
    // must read, whatever padding the text carries.
    std::optional<qint64> value;   // a number the program should read, or none
};


// The modify dialog's rule: blanks and control characters off both ends.
QString trimmedLikeModify(const QString &text)
{
    qsizetype first = 0;
    qsizetype end = text.size();
    // Anything at or below U+0020 counts as blank, so tabs, newlines and other control characters
    // go too. For example ' 公交 ' gives '公交' and a whitespace-only text gives an empty string.
    const auto blank = [](QChar c) { return c.unicode() <= 0x20 || c.isSpace(); };
    while (first < end && blank(text.at(first)))
        ++first;
    while (end > first && blank(text.at(end - 1)))
        --end;
    return text.mid(first, end - first);
}

// Sums stay exact in qint64 and only this last step goes through double. For example, 12345
// ten-thousandths becomes numberText(1.2345).
QString totalText(qint64 tenThousandths)
{
    return numberText(double(tenThousandths) / AmountScale);
}

} // namespace

class ModelTest : public QObject
{
    Q_OBJECT

private slots:
    void randomUseAgreesWithTheModel();

private:
    // The user's choices.
    int roll(int below) { return int(m_random.bounded(below)); }
    // True with a probability of percent in 100, since roll(100) is uniform over 0 to 99.
    bool chance(int percent) { return roll(100) < percent; }
    // items must not be empty, because bounded needs a positive bound.
    template <typename T> const T &pick(const QList<T> &items) { return items.at(roll(int(items.size()))); }
    QDate someDay();
    Typed someAmount();
    Typed someId();
    Typed someYear();
    Typed someMonth();
    QString someItem() { return pick(m_items); }
    QString someQuantity() { return pick(m_quantities); }
    QString someCategory() { return pick(m_categories); }
    QString someNote() { return pick(m_notes); }
    int someAnswer();

    // The actions.
    void add();
    void modify();
    void remove();
    void listAll();
    void combinedQuery();
    void dailyTotal();
    void monthly();
    bool handOff(bool toDelete);
    bool identifierRefused(const QString &idText, const std::optional<qint64> &id, const QString &whatFor);

    // The model's answers.
    QList<qint64> idsWhere(const std::function<bool(const ModelRecord &)> &keep) const;
    qint64 sumWhere(const std::function<bool(const ModelRecord &)> &keep) const;
    void listWhere(const std::function<bool(const ModelRecord &)> &keep);

    void checkEverything();

    // Seeded once per run, so the same seed and the same program answers give the same choices.
    QRandomGenerator m_random;
    // Both point at locals of randomUseAgreesWithTheModel and are valid only while it runs.
    TestLedger *m_ledger = nullptr;
    BoxRecorder *m_boxes = nullptr;
    // Expected store contents keyed by id; QMap keeps them in ascending id order, which idsWhere
    // and checkEverything rely on.
    QMap<qint64, ModelRecord> m_model;
    // Highest id issued so far; deletes never lower it, so each accepted add expects ++m_lastId.
    qint64 m_lastId = 0;
    GridExpectation m_grid;
    // Box texts the next checkEverything demands; cleared before each action, so empty means the
    // action should raise none.
    QStringList m_expectedBoxes;
    QString m_dayTotal;     // Form7's edt1
    QString m_monthTotal;   // Form8's lbl3
    // Text of the current action, printed with the seed when a check fails.
    QString m_action;
    // Counts per action kind and per outcome, reported when the run ends.
    QMap<QString, int> m_tally;

    // Items include padding, tab and newline, quotes, a percent sign and a whitespace-only entry;
    // add stores them as typed, while modify trims them.
    const QList<QString> m_items{"白菜", "苹果", " 公交 ", "说\"好\"的", "100%", "a_b", "🍎🍺", "  ", "\t早饭\n"};
    const QList<QString> m_quantities{"1", "2斤", " 3 ", "半打", "1'", "0"};
    const QList<QString> m_categories{"食品费用", "衣物费用", "交通费用", "其他\"费用", " 食品费用", ""};
    const QList<QString> m_notes{"蔬菜", "水果", "", "常用的 选择或添加", "超市 ", "%"};
};

QDate ModelTest::someDay()
{
    // Mostly a day within a 45-day span, so days and months repeat and queries find several
    // records; now and then one of three fixed days outside it.
    if (chance(8))
        return pick(QList<QDate>{QDate(2008, 12, 31), QDate(2010, 7, 15), QDate(2009, 12, 1)});
    return QDate(2009, 6, 25).addDays(roll(45));   // late June to early August 2009
}

Typed ModelTest::someAmount()
{
    // Each of these texts carries no value and must be refused as not a number.
    if (chance(5))
        return {pick(QList<QString>{"八块", "8元", "1e3", "  ", "12.34567", "1 or 1=1"}), std::nullopt};
    qint64 amount = 0;
    // Five ranges, from under one yuan up to the default, which stays below 10^12 ten-thousandths,
    // so sums over a few hundred records stay far inside qint64.
    switch (roll(5)) {
    case 0: amount = roll(10000); break;                         // under one yuan
    case 1: amount = qint64(roll(1000)) * AmountScale; break;    // whole yuan
    case 2: amount = roll(100000000); break;                     // up to ten thousand yuan
    case 3: amount = -qint64(roll(1000000)); break;               // a refund
    default: amount = qint64(m_random.bounded(Q_INT64_C(999999999999))); break;
    }
    const qint64 whole = qAbs(amount) / AmountScale;
    const qint64 fraction = qAbs(amount) % AmountScale;
    QString text = (amount < 0 ? QStringLiteral("-") : QString()) + QString::number(whole);
    // The fraction prints as four zero-padded digits, usually stripped of trailing zeros. For
    // example, -12500 gives whole 1 and fraction 2500, so "-1.2500" or "-1.25". A zero fraction
    // sometimes still gets a point, as "5.0000", or "5." once stripped bare.
    if (fraction != 0 || chance(10)) {
        QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        if (chance(70))
            while (digits.endsWith(QLatin1Char('0')))
                digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    // Surrounding spaces do not change the value the program must read.
    if (chance(10))
        text = QStringLiteral(" ") + text + QStringLiteral(" ");
    return {text, amount};
}

Typed ModelTest::someId()
{
    if (chance(8))
        return {pick(QList<QString>{"", "  ", "abc", "1 or 1=1", "2.0", "3; delete from qian"}), std::nullopt};
    // The default is an id just past every one issued, so no record ever had it.
    qint64 id = m_lastId + 1 + roll(3);   // one that never was, or was deleted
    // Otherwise it is mostly an existing id, or else any id up to m_lastId, which may name a
    // deleted record.
    if (!m_model.isEmpty() && chance(80))
        id = m_model.keys().at(roll(int(m_model.size())));
    else if (m_lastId > 0 && chance(50))
        id = 1 + roll(int(m_lastId));
    const QString text = QString::number(id);
    // A leading space and a trailing tab must still read as the number.
    return {chance(10) ? QStringLiteral(" ") + text + QStringLiteral("\t") : text, id};
}

Typed ModelTest::someYear()
{
    // Each of these must be refused as a year.
    if (chance(4))
        return {pick(QList<QString>{"二零零九", "", "0", "2009.5"}), std::nullopt};
    // 2009 appears three times, weighting it three in five.
    const int year = pick(QList<int>{2009, 2009, 2009, 2010, 2008});
    return {chance(10) ? QStringLiteral(" %1").arg(year) : QString::number(year), year};
}

Typed ModelTest::someMonth()
{
    if (chance(4))
        return {pick(QList<QString>{"13", "0", "七", "7 or 1=1"}), std::nullopt};
    const int month = pick(QList<int>{6, 7, 7, 8, 12, 1});
    // A fifth of the time zero-padded, e.g. 7 as "07", which must still read as 7.
    return {chance(20) ? QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0')) : QString::number(month), month};
}

int ModelTest::someAnswer()
{
    const int answer = roll(10);
    // Yes 70%, No 20%, Cancel 10%; only Yes lets a change go ahead.
    return answer < 7 ? QMessageBox::Yes : answer < 9 ? QMessageBox::No : QMessageBox::Cancel;
}

QList<qint64> ModelTest::idsWhere(const std::function<bool(const ModelRecord &)> &keep) const
{
    QList<qint64> ids;
    // Walks the QMap in key order, so the list comes out ascending, as GridExpectation::ids
    // requires.
    for (auto it = m_model.cbegin(); it != m_model.cend(); ++it) {
        if (keep(it.value()))
            ids.append(it.key());
    }
    return ids;
}

qint64 ModelTest::sumWhere(const std::function<bool(const ModelRecord &)> &keep) const
{
    qint64 sum = 0;
    for (const ModelRecord &record : m_model) {
        if (keep(record))
            sum += record.amount;
    }
    return sum;
}

void ModelTest::listWhere(const std::function<bool(const ModelRecord &)> &keep)
{
    // The total text stays empty, because only TotalRow uses it.
    m_grid = {GridExpectation::Listed, idsWhere(keep), QString()};
}

void ModelTest::add()
{
    Ui::TForm2 &ui = *Form2->ui;
    // Item, quantity and amount are each left blank 3 times in 100 to reach the empty-field
    // notices.
    const QString item = chance(3) ? QString() : someItem();
    const QString quantity = chance(3) ? QString() : someQuantity();
    Typed amount = chance(3) ? Typed{QString(), std::nullopt} : someAmount();
    const QDate day = someDay();
    const QString category = someCategory();
    const QString note = someNote();
    typeRecord(ui, {item, quantity, amount.text, day, category, note});
    m_action = QStringLiteral("add %1 / %2 / %3 on %4").arg(item, quantity, amount.text, day.toString(Qt::ISODate));
    ui.btn1->click();

    // A refused entry has already closed the grid's list.
    m_grid = {GridExpectation::Closed, {}, QString()};
    // Only the first failing check reports, in this order: item, quantity, blank amount,
    // unreadable amount. Emptiness is tested on the raw text, so a whitespace-only item is
    // accepted.
    if (item.isEmpty())
        m_expectedBoxes = {Notices::ItemEmpty};
    else if (quantity.isEmpty())
        m_expectedBoxes = {Notices::QuantityEmpty};
    else if (amount.text.isEmpty())
        m_expectedBoxes = {Notices::AmountEmpty};
    else if (!amount.value)
        m_expectedBoxes = {Notices::AmountNotNumber};
    // The main loop cleared m_expectedBoxes, so it is still empty exactly when the entry is
    // accepted.
    if (!m_expectedBoxes.isEmpty())
        return;
    // Stored untrimmed under one past the highest id ever issued, even after deletes.
    m_model.insert(++m_lastId, {item, quantity, *amount.value, day, category, note});
    // An accepted add leaves the grid listing that day's records.
    listWhere([day](const ModelRecord &r) { return r.day == day; });
}

// Chooses a listed row and hands it over; false when the grid holds no record.
bool ModelTest::handOff(bool toDelete)
{
    QTableView *grid = Form1->ui->dbgrd1;
    const int rows = Form1->qry1.rowCount();
    // A random row only while the model says records are listed; otherwise row 0.
    int row = rows > 0 && m_grid.kind == GridExpectation::Listed ? roll(rows) : 0;
    // Any column but the identifier column 0, so the hand-off must find the id from the row rather
    // than the clicked cell.
    const QModelIndex cell = grid->model()->index(row, 1 + roll(6));
    const QString before3 = Form3->ui->Edit1->text();
    const QString before5 = Form5->ui->Edit1->text();
    bool doubleClicked = false;
    // Only the modify path tries a double-click, and only when the cell's centre is inside the
    // viewport after scrolling.
    if (!toDelete && rows > 0 && cell.isValid() && chance(50)) {
        grid->scrollTo(cell);
        const QRect place = grid->visualRect(cell);
        if (grid->viewport()->rect().contains(place.center())) {
            // A double-click starts with a click, which makes the row current.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, place.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, place.center());
            doubleClicked = true;
            ++m_tally[QStringLiteral("hand-offs by double-click")];
        }
    }
    // Otherwise the row is made current and the menu action is triggered: N13 for delete, N12 for
    // modify.
    if (!doubleClicked) {
        if (cell.isValid())
            grid->setCurrentIndex(cell);
        (toDelete ? Form1->ui->N13 : Form1->ui->N12)->trigger();
    }
    m_action += QStringLiteral(" after handing off row %1 of %2").arg(row).arg(rows);

    // Decided from the model's expectation rather than the widget, so a grid showing rows it
    // should not is caught.
    if (m_grid.kind != GridExpectation::Listed || m_grid.ids.isEmpty()) {
        // Nothing to hand over: the dialogs keep what they held.
        [&] {
            QCOMPARE(m_boxes->texts(), QStringList{Notices::NoCurrentRecord});
            QCOMPARE(Form3->ui->Edit1->text(), before3);
            QCOMPARE(Form5->ui->Edit1->text(), before5);
        }();
        // The notice was checked here, so it is cleared to match the empty expectation the main
        // loop compares next.
        m_boxes->boxes.clear();
        return false;
    }
    [&] {
        QCOMPARE(m_boxes->texts(), QStringList());
        // The id comes from column 0 of the chosen row and must exist in the model.
        const qint64 id = grid->model()->index(row, 0).data().toLongLong();
        QVERIFY(m_model.contains(id));
        const ModelRecord &r = m_model[id];
        if (toDelete) {
            QCOMPARE(Form5->ui->Edit1->text(), QString::number(id));
            QVERIFY(Form5->isVisible());
            return;
        }
        Ui::TForm3 &ui = *Form3->ui;
        QVERIFY(Form3->isVisible());
        QCOMPARE(ui.Edit1->text(), QString::number(id));
        QCOMPARE(ui.edt1->text(), r.item);
        QCOMPARE(ui.edt2->text(), r.quantity);
        // The dialog must show the amount just as totalText formats it.
        QCOMPARE(ui.edt3->text(), totalText(r.amount));
        QCOMPARE(ui.DateTimePicker1->date(), r.day);
        QCOMPARE(ui.cbb1->currentText(), r.category);
        QCOMPARE(ui.cbb2->currentText(), r.note);
    }();
    ++m_tally[toDelete ? QStringLiteral("delete hand-offs") : QStringLiteral("modify hand-offs")];
    return true;
}

void ModelTest::modify()
{
    Ui::TForm3 &ui = *Form3->ui;
    m_action = QStringLiteral("modify");
    std::optional<qint64> id;
    // Starts with whatever text the amount box still holds, and no value.
    Typed amount{ui.edt3->text(), std::nullopt};
    if (chance(50)) {
        if (!handOff(false))
            return;   // the hand-off's notice was the whole action
        // Id and amount come from what the hand-off filled in; the amount box now shows the
        // model's amount, so its value is the model's.
        id = ui.Edit1->text().toLongLong();
        amount.value = m_model.value(*id).amount;
    } else {
        const Typed typed = someId();
        ui.Edit1->setText(typed.text);
        id = typed.value;
        // What the box still holds from before may not be an amount any more.
        amount = someAmount();
        ui.edt3->setText(amount.text);
    }
    // Each field changes only sometimes, so hand-off values that stay untouched get saved back as
    // shown.
    if (chance(50))
        ui.edt1->setText(someItem());
    if (chance(30))
        ui.edt2->setText(someQuantity());
    if (chance(50)) {
        amount = someAmount();
        ui.edt3->setText(amount.text);
    }
    if (chance(50))
        ui.DateTimePicker1->setDate(someDay());
    if (chance(40))
        ui.cbb1->setEditText(someCategory());
    if (chance(40))
        ui.cbb2->setEditText(someNote());
    const int answer = someAnswer();
    // Set before the click, so the question the click raises gets this answer.
    m_boxes->answer = answer;
    m_action += QStringLiteral(": id \"%1\", amount \"%2\", answer %3").arg(ui.Edit1->text(), ui.edt3->text()).arg(answer);
    ui.btn1->click();

    const QString idText = ui.Edit1->text();
    // Checks follow the dialog's order: identifier, then amount, then the question. Each refusal
    // ends the action with one notice and no change.
    if (identifierRefused(idText, id, QStringLiteral("修改")))
        return;
    if (!amount.value) {
        m_expectedBoxes = {Notices::AmountNotNumber};
        return;
    }
    m_expectedBoxes = {changeQuestion(QStringLiteral("修改"), idText)};
    // Any answer but Yes leaves the store and the grid expectation as they were.
    if (answer != QMessageBox::Yes)
        return;
    const QDate day = ui.DateTimePicker1->date();
    if (m_model.contains(*id)) {
        // Text fields are saved as trimmedLikeModify trims them; the amount keeps its parsed
        // value.
        m_model[*id] = {trimmedLikeModify(ui.edt1->text()), trimmedLikeModify(ui.edt2->text()), *amount.value, day,
                        trimmedLikeModify(ui.cbb1->currentText()), trimmedLikeModify(ui.cbb2->currentText())};
        ++m_tally[QStringLiteral("records modified")];
    } else {
        // A well-formed id with no record still gets the question first, then the not-found
        // notice.
        m_expectedBoxes.append(Notices::noRecordWithId(*id));
    }
    // After a Yes the grid lists the dialog's day, whether or not the record existed.
    listWhere([day](const ModelRecord &r) { return r.day == day; });
}

// The check both dialogs make before their question; true when it refuses the identifier.
bool ModelTest::identifierRefused(const QString &idText, const std::optional<qint64> &id, const QString &whatFor)
{
    if (idText.trimmed().isEmpty())
        m_expectedBoxes = {Notices::identifierEmpty(whatFor)};
    else if (!id)
        m_expectedBoxes = {Notices::identifierNotWhole(whatFor)};
    else
        return false;
    return true;
}

void ModelTest::remove()
{
    Ui::TForm5 &ui = *Form5->ui;
    m_action = QStringLiteral("delete");
    std::optional<qint64> id;
    if (chance(50)) {
        if (!handOff(true))
            return;
        id = ui.Edit1->text().toLongLong();
    } else {
        const Typed typed = someId();
        ui.Edit1->setText(typed.text);
        id = typed.value;
    }
    const int answer = someAnswer();
    m_boxes->answer = answer;
    m_action += QStringLiteral(": id \"%1\", answer %2").arg(ui.Edit1->text()).arg(answer);
    ui.btn1->click();

    const QString idText = ui.Edit1->text();
    if (identifierRefused(idText, id, QStringLiteral("删除")))
        return;
    m_expectedBoxes = {changeQuestion(QStringLiteral("删除"), idText)};
    if (answer != QMessageBox::Yes)
        return;
    // QMap::remove returns how many entries it removed, so 0 means no record had this id.
    if (m_model.remove(*id) == 0)
        m_expectedBoxes.append(Notices::noRecordWithId(*id));
    else
        ++m_tally[QStringLiteral("records deleted")];
    // After a Yes the grid lists every record, found or not.
    listWhere([](const ModelRecord &) { return true; });
}

void ModelTest::listAll()
{
    m_action = QStringLiteral("open 消费查询");
    // Emitting the menu's aboutToShow acts as opening it, which must list all records.
    emit Form1->ui->N2->aboutToShow();
    listWhere([](const ModelRecord &) { return true; });
}

void ModelTest::combinedQuery()
{
    Ui::TForm6 &ui = *Form6->ui;
    const QDate day = someDay();
    const QString category = someCategory();
    const QString note = someNote();
    // One of four queries, one per button. Each compares the exact stored text, so a category with
    // a leading space matches only records that add saved that way.
    switch (roll(4)) {
    case 0:
        ui.dtp1->setDate(day);
        m_action = QStringLiteral("list the day %1").arg(day.toString(Qt::ISODate));
        ui.btn1->click();
        listWhere([day](const ModelRecord &r) { return r.day == day; });
        break;
    case 1:
        ui.cbb1->setEditText(category);
        m_action = QStringLiteral("list the category \"%1\"").arg(category);
        ui.btn2->click();
        listWhere([category](const ModelRecord &r) { return r.category == category; });
        break;
    case 2:
        ui.dtp2->setDate(day);
        ui.cbb2->setEditText(category);
        m_action = QStringLiteral("list the day %1 and category \"%2\"").arg(day.toString(Qt::ISODate), category);
        ui.btn3->click();
        listWhere([day, category](const ModelRecord &r) { return r.day == day && r.category == category; });
        break;
    default:
        ui.cbb3->setEditText(note);
        m_action = QStringLiteral("list the note \"%1\"").arg(note);
        ui.btn4->click();
        listWhere([note](const ModelRecord &r) { return r.note == note; });
        break;
    }
}

void ModelTest::dailyTotal()
{
    const QDate day = someDay();
    Form7->ui->DateTimePicker1->setDate(day);
    m_action = QStringLiteral("add up the day %1").arg(day.toString(Qt::ISODate));
    Form7->ui->Button1->click();
    // The day's total goes to the field, and the grid's query must be closed.
    m_dayTotal = totalText(sumWhere([day](const ModelRecord &r) { return r.day == day; }));
    m_grid = {GridExpectation::Closed, {}, QString()};
}

void ModelTest::monthly()
{
    Ui::TForm8 &ui = *Form8->ui;
    // Buttons 0 and 1 read year and month from cbb1 and cbb2; button 2 reads them from cbb4 and
    // cbb5.
    const int button = roll(3);
    const Typed year = someYear();
    const Typed month = someMonth();
    const QString category = someCategory();
    (button == 2 ? ui.cbb4 : ui.cbb1)->setEditText(year.text);
    (button == 2 ? ui.cbb5 : ui.cbb2)->setEditText(month.text);
    ui.cbb3->setEditText(category);
    m_action = QStringLiteral("month button %1 for \"%2\" \"%3\" \"%4\"").arg(button + 1).arg(year.text, month.text, category);
    (button == 0 ? ui.btn1 : button == 1 ? ui.btn2 : ui.btn3)->click();

    if (!year.value || !month.value) {
        // The year is judged first, so with both unreadable only YearNotValid is expected.
        m_expectedBoxes = {year.value ? Notices::MonthNotValid : Notices::YearNotValid};
        return;   // nothing ran: the grid and the label keep what they showed
    }
    const int y = int(*year.value);
    const int m = int(*month.value);
    const auto inMonth = [y, m](const ModelRecord &r) { return r.day.year() == y && r.day.month() == m; };
    // Button 1 lists the month's records and leaves the label unchanged.
    if (button == 1) {
        listWhere(inMonth);
        return;
    }
    // Button 0 totals the whole month, button 2 only the chosen category; either total shows in
    // lbl3 and as the grid's single cell.
    const qint64 sum = button == 0 ? sumWhere(inMonth)
                                   : sumWhere([&](const ModelRecord &r) { return inMonth(r) && r.category == category; });
    m_monthTotal = totalText(sum);
    m_grid = {GridExpectation::TotalRow, {}, m_monthTotal};
}

void ModelTest::checkEverything()
{
    QCOMPARE(m_boxes->texts(), m_expectedBoxes);

    // The store holds exactly the model's records.
    const QList<QVariantList> stored = m_ledger->query(QStringLiteral("SELECT * FROM qian ORDER BY 编号"));
    QCOMPARE(stored.size(), m_model.size());
    // Both sides are in ascending id order, so stored row i is compared with the i-th model entry.
    auto expected = m_model.cbegin();
    for (const QVariantList &row : stored) {
        const ModelRecord &r = expected.value();
        QCOMPARE(row.value(0).toLongLong(), expected.key());
        QCOMPARE(row.value(1).toString(), r.item);
        QCOMPARE(row.value(2).toString(), r.quantity);
        QCOMPARE(row.value(3).typeId(), QMetaType::Double);
        // The amount must be stored as a double; scaling and rounding absorbs float error, e.g.
        // 1.2345 × AmountScale may come out just under 12345, and qRound64 gives 12345.
        QCOMPARE(qRound64(row.value(3).toDouble() * AmountScale), r.amount);
        QCOMPARE(row.value(4).toString(), ledgerDateText(r.day));
        // Compared as variants rather than through toString, unlike the columns above.
        QCOMPARE(row.value(5), QVariant(r.category));
        QCOMPARE(row.value(6), QVariant(r.note));
        ++expected;
    }

    QAbstractItemModel *grid = Form1->ui->dbgrd1->model();
    switch (m_grid.kind) {
    case GridExpectation::Closed:
        QVERIFY(!Form1->qry1.isOpen());
        QCOMPARE(grid->rowCount(), 0);
        break;
    case GridExpectation::Listed:
        QVERIFY(Form1->qry1.isOpen());
        QCOMPARE(grid->columnCount(), 7);
        QCOMPARE(gridIds(), m_grid.ids);
        // Column 0 must keep its width of 25 after every relisting.
        QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
        break;
    case GridExpectation::TotalRow:
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->columnCount(), 1);
        QCOMPARE(grid->index(0, 0).data().toString(), m_grid.total);
        break;
    }
    // Both totals are checked after every action, so an action that should leave them alone is
    // caught changing them.
    QCOMPARE(Form7->ui->edt1->text(), m_dayTotal);
    QCOMPARE(Form8->ui->lbl3->text(), m_monthTotal);
}

void ModelTest::randomUseAgreesWithTheModel()
{
    // Defaults apply when the variables are unset.
    const quint32 seed = qEnvironmentVariableIsSet("LEDGERINE_MODEL_SEED")
        ? quint32(qEnvironmentVariableIntValue("LEDGERINE_MODEL_SEED")) : 20090711u;
    const int actions = qEnvironmentVariableIsSet("LEDGERINE_MODEL_ACTIONS")
        ? qEnvironmentVariableIntValue("LEDGERINE_MODEL_ACTIONS") : 3000;
    qInfo("seed %u, %d actions (set LEDGERINE_MODEL_SEED / LEDGERINE_MODEL_ACTIONS to replay or change)", seed,
          actions);
    m_random.seed(seed);

    TestLedger ledger;
    BoxRecorder boxes;
    // Every action uses these pointers, which are only valid inside this function.
    m_ledger = &ledger;
    m_boxes = &boxes;
    ProgramWindows windows;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    // The main window opens on an open, empty list, and both totals start as whatever they first
    // show.
    m_grid = {GridExpectation::Listed, {}, QString()};
    m_dayTotal = Form7->ui->edt1->text();
    m_monthTotal = Form8->ui->lbl3->text();

    int step = 0;
    // Runs on every exit path, including the early returns, and names the failing step, seed and
    // action.
    const auto report = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qWarning("failed at action %d of seed %u: %s", step, seed, qPrintable(m_action));
    });
    for (step = 1; step <= actions; ++step) {
        m_boxes->boxes.clear();
        m_expectedBoxes.clear();
        // Adds outweigh deletes while the ledger is small, so it grows to a few hundred records and stays there.
        const struct {
            const char *name;
            int weight;
            void (ModelTest::*run)();
        } kinds[] = {{"add", m_model.size() < 250 ? 30 : 12, &ModelTest::add},
                     {"modify", 16, &ModelTest::modify},
                     {"delete", 14, &ModelTest::remove},
                     {"list all", 8, &ModelTest::listAll},
                     {"combined query", 14, &ModelTest::combinedQuery},
                     {"daily total", 6, &ModelTest::dailyTotal},
                     {"monthly", 12, &ModelTest::monthly}};
        // Weighted pick: e.g. choice 45 passes add (45 − 30 = 15) and lands on modify, since 15 <
        // 16.
        int choice = roll(std::accumulate(std::begin(kinds), std::end(kinds), 0,
                                          [](int sum, const auto &each) { return sum + each.weight; }));
        QString kind;
        for (const auto &each : kinds) {
            if (choice < each.weight) {
                kind = QString::fromLatin1(each.name);
                (this->*each.run)();
                break;
            }
            choice -= each.weight;
        }
        ++m_tally[kind];
        // Checks inside an action only return from their own lambda or function, so failure is
        // tested here before going on.
        if (QTest::currentTestFailed())
            return;
        checkEverything();
        if (QTest::currentTestFailed())
            return;
    }
    // Final tally of how often each kind and outcome ran.
    QStringList tally;
    for (auto it = m_tally.cbegin(); it != m_tally.cend(); ++it)
        tally.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
    qInfo("%d actions agreed with the model, %d records at the end: %s", actions, int(m_model.size()),
          qPrintable(tally.join(QStringLiteral(", "))));
}

QTEST_MAIN(ModelTest)
#include "tst_model.moc"
