/*
 * Tests the quick entry window, where records are typed in and saved with Enter. The item field's
 * completer offers known items, most used first, matching anywhere in the name. Picking or leaving
 * a known item fills quantity, amount and category from its latest record. Enter saves, or shows a
 * message next to the field at fault. Ctrl+Z or the undo button takes back only this window's own
 * records, and a restore button puts an undone one back once. PageUp and PageDown move the day,
 * and changes other writers make to the ledger are followed. Most tests build a TestLedger and a
 * QuickEntry fixture, then reach the window's controls through ui(). The last test builds a
 * LedgerDocument and a QuickEntryWindow directly, on a file store or a server store, without the
 * main window.
 */
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "ui/common/Forms.h"
#include "ledger/Money.h"
#include "ui/common/TypedValues.h"
#include "store/sqlite/Statements.h"
#include "ui_QuickEntryWindow.h"
#include "ui_Unit1.h"
#include "store/api/LedgerStore.h"
#include "store/document/StoreThread.h"
#include "ui/quickentry/QuickEntryWindow.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

// Registers the enum as a metatype, so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Location::Kind)

namespace {

// The six stored columns, in the order the expected value lists give them; the record id 编号 is not
// among them.
const QString Columns = QStringLiteral("消费类型,消费数量,消费价格,消费时间,消费类别,消费备注");

// Reads the window anew from Form1 on each call, so it can be used only while a fixture's windows
// exist.
Ui::QuickEntryWindow *ui()
{
    return Form1->windows().quickEntry().ui;
}

QString today()
{
    // yyyy-MM-dd, the form the ledger's 消费时间 values are compared in.
    return QDate::currentDate().toString(Qt::ISODate);
}

// Typed character by character, as a keyboard (and an input method) delivers it;
// QTest::keyClicks would lose every character outside Latin-1.
void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        // Key_unknown with the character as the event's text: the widget inserts the text, as it
        // would for an input method's commit.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

QAbstractItemView *popup()
{
    return ui()->itemEdit->completer()->popup();
}

QStringList offered()
{
    QStringList items;
    // The completion model holds only the rows the completer offers for the current prefix, in the
    // order it offers them.
    QAbstractItemModel *model = ui()->itemEdit->completer()->completionModel();
    for (int row = 0; row < model->rowCount(); ++row)
        items.append(model->index(row, 0).data().toString());
    return items;
}

void fill(const QString &item, const QString &quantity, const QString &amount)
{
    ui()->itemEdit->setText(item);
    ui()->quantityEdit->setText(quantity);
    ui()->amountEdit->setText(amount);
}

void pressEnter(QWidget *widget = nullptr)
{
    // Without a widget, Enter goes to the amount field.
    QTest::keyClick(widget ? widget : ui()->amountEdit, Qt::Key_Return);
}

void undoKey()
{
    // Sent to the item field; what Ctrl+Z does there depends on whether any field holds text (see
    // keys()).
    QTest::keyClick(ui()->itemEdit, Qt::Key_Z, Qt::ControlModifier);
}

QStringList dayListColumn(int column)
{
    QStringList texts;
    // As the tests read them, column 0 holds a record's id and column 1 its item.
    for (int row = 0; row < ui()->dayList->rowCount(); ++row)
        texts.append(ui()->dayList->item(row, column)->text());
    return texts;
}

// The program's windows on a ledger with some history, the quick entry window open.
struct QuickEntry {
    // 白菜 is added twice and 小白菜 once, so 白菜 ranks first; the latest 白菜 (3斤, 7.2, 蔬菜水果) is what a
    // known 白菜 fills in; 地铁 is added three times, the last one on January 6.
    explicit QuickEntry(TestLedger &ledger)
    {
        ledger.add(QStringLiteral("小白菜"), QStringLiteral("1斤"), 3, QStringLiteral("2026-01-02"), QStringLiteral("食品费用"), QString());
        ledger.add(QStringLiteral("白菜"), QStringLiteral("1斤"), 2.5, QStringLiteral("2026-01-03"), QStringLiteral("食品费用"), QString());
        ledger.add(QStringLiteral("白菜"), QStringLiteral("3斤"), 7.2, QStringLiteral("2026-01-05"), QStringLiteral("蔬菜水果"), QStringLiteral("菜市场"));
        ledger.add(QStringLiteral("T恤"), QStringLiteral("1件"), 59, QStringLiteral("2026-01-04"), QStringLiteral("衣物费用"), QString());
        ledger.add(QStringLiteral("地铁"), QStringLiteral("2次"), 6, QStringLiteral("2026-01-04"), QStringLiteral("交通费用"), QString());
        ledger.add(QStringLiteral("地铁"), QStringLiteral("2次"), 6, QStringLiteral("2026-01-05"), QStringLiteral("交通费用"), QString());
        ledger.add(QStringLiteral("地铁"), QStringLiteral("4次"), 12, QStringLiteral("2026-01-06"), QStringLiteral("交通费用"), QString());
        Form1->showWindow(&Form1->windows().quickEntry());
        QVERIFY(QTest::qWaitForWindowExposed(&Form1->windows().quickEntry()));
        // The suggestions are read off the GUI thread.
        QTRY_VERIFY(Form1->windows().quickEntry().suggestionsLoaded());
    }
    // Constructed before the constructor body runs, so Form1 already exists when the body shows
    // the window; declared after the test's TestLedger, the fixture is destroyed first.
    ProgramWindows windows;
};

} // namespace

class QuickEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void suggestionsMostUsedFirstMatchingAnywhere_data();
    void suggestionsMostUsedFirstMatchingAnywhere();
    void knownItemFillsTheRest_data();
    void knownItemFillsTheRest();
    void enterOnThePopupOnlyPicks();
    void enterSavesAndClears_data();
    void enterSavesAndClears();
    void incompleteRecordSavesNothing_data();
    void incompleteRecordSavesNothing();
    void undoTakesBackOnlyThisWindowsLastRecords();
    void undoLeavesARecordChangedElsewhere();
    void pageKeysMoveTheDay();
    void keys_data();
    void keys();
    void restorePutsTheUndoneRecordBackOnce();
    void amountAsAnInputMethodTypesIt_data();
    void amountAsAnInputMethodTypesIt();
    void followsChangesMadeElsewhere();
    void dayListAndExactTotalAfterSeveralSaves();
    void mainGridListsTheDay();
    void savedItemIsOfferedAtOnce();
    void programEndsWithTheFocusInAField();
    void savesUndoesAndSuggestsOnEitherLedger_data();
    void savesUndoesAndSuggestsOnEitherLedger();
};

void QuickEntryTest::suggestionsMostUsedFirstMatchingAnywhere_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    // 小白菜 matches because the typed text may sit anywhere in the name, and it comes second because
    // it was used less.
    QTest::newRow("Chinese inside a name, the more used first") << QStringLiteral("白菜")
                                                          << QStringList{QStringLiteral("白菜"), QStringLiteral("小白菜")};
    QTest::newRow("the end of a name") << QStringLiteral("铁") << QStringList{QStringLiteral("地铁")};
    // A lower-case t finds T恤.
    QTest::newRow("a letter in the other case") << QStringLiteral("t") << QStringList{QStringLiteral("T恤")};
}

void QuickEntryTest::suggestionsMostUsedFirstMatchingAnywhere()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    TestLedger ledger;
    QuickEntry window(ledger);
    type(ui()->itemEdit, typed);
    QCOMPARE(offered(), expected);
    QVERIFY(popup()->isVisible());
}

void QuickEntryTest::knownItemFillsTheRest_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("picked in the list with Enter") << QStringLiteral("enter");
    QTest::newRow("typed out and the field left") << QStringLiteral("tab");
    QTest::newRow("typed out and Enter with nothing else filled") << QStringLiteral("typed enter");
}

void QuickEntryTest::knownItemFillsTheRest()
{
    QFETCH(QString, how);
    TestLedger ledger;
    QuickEntry window(ledger);
    const int before = ledger.count();
    if (how == QLatin1String("enter")) {
        // "菜" matches both 白菜 and 小白菜; the more used 白菜 must come first.
        type(ui()->itemEdit, QStringLiteral("菜"));
        QCOMPARE(offered().value(0), QStringLiteral("白菜"));
        popup()->setCurrentIndex(popup()->model()->index(0, 0));
        QTest::keyClick(popup(), Qt::Key_Return);
    } else {
        ui()->itemEdit->setFocus();
        type(ui()->itemEdit, QStringLiteral("白菜"));
        // The list is hidden, so Tab or Return reaches the field and not the list.
        popup()->hide();
        QTest::keyClick(ui()->itemEdit, how == QLatin1String("tab") ? Qt::Key_Tab : Qt::Key_Return);
        if (how == QLatin1String("tab"))
            emit ui()->itemEdit->editingFinished();   // offscreen focus changes are not guaranteed
    }
    // The latest 白菜 record, not the first one.
    QCOMPARE(ui()->itemEdit->text(), QStringLiteral("白菜"));
    QCOMPARE(ui()->quantityEdit->text(), QStringLiteral("3斤"));
    QCOMPARE(ui()->amountEdit->text(), QStringLiteral("7.2"));
    QCOMPARE(ui()->categoryBox->currentText(), QStringLiteral("蔬菜水果"));
    // Quantity and amount are left selected, so typing over them replaces the filled values.
    QCOMPARE(ui()->quantityEdit->selectedText(), QStringLiteral("3斤"));
    QCOMPARE(ui()->amountEdit->selectedText(), QStringLiteral("7.2"));
    // Filling in a record never saves one.
    QCOMPARE(ledger.count(), before);
}

void QuickEntryTest::enterOnThePopupOnlyPicks()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    const int before = ledger.count();
    // Quantity and amount already hold values, so the test would see a save if Enter on the list
    // made one.
    ui()->quantityEdit->setText(QStringLiteral("1"));
    ui()->amountEdit->setText(QStringLiteral("1"));
    type(ui()->itemEdit, QStringLiteral("地"));
    QVERIFY(popup()->isVisible());
    popup()->setCurrentIndex(popup()->model()->index(0, 0));
    QTest::keyClick(popup(), Qt::Key_Return);
    QCOMPARE(ledger.count(), before);
    QVERIFY(!popup()->isVisible());
    // Picking 地铁 replaces the "1" with 12, from its latest record on January 6.
    QCOMPARE(ui()->amountEdit->text(), QStringLiteral("12"));
    // The same, had the key reached the field itself while the list was open.
    ui()->itemEdit->clear();
    type(ui()->itemEdit, QStringLiteral("白"));
    QVERIFY(popup()->isVisible());
    // Return goes to the field while its list is still open.
    QTest::keyClick(ui()->itemEdit, Qt::Key_Return);
    QCOMPARE(ledger.count(), before);
    QVERIFY(!popup()->isVisible());
    // The next Enter saves.
    pressEnter(ui()->itemEdit);
    QCOMPARE(ledger.count(), before + 1);
}

void QuickEntryTest::enterSavesAndClears_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("Enter in the item") << QStringLiteral("itemEdit");
    QTest::newRow("Enter in the quantity") << QStringLiteral("quantityEdit");
    QTest::newRow("Enter in the amount") << QStringLiteral("amountEdit");
    QTest::newRow("Enter in the date") << QStringLiteral("dateEdit");
    QTest::newRow("Enter in the category") << QStringLiteral("categoryBox");
    QTest::newRow("Enter in the note") << QStringLiteral("noteBox");
}

void QuickEntryTest::enterSavesAndClears()
{
    QFETCH(QString, field);
    TestLedger ledger;
    QuickEntry window(ledger);
    const QDate day(2026, 2, 3);
    ui()->dateEdit->setDate(day);
    // Texts go in as typed, blanks and all; the amount by the add dialog's rules.
    fill(QStringLiteral(" 咖啡 "), QStringLiteral("2杯 "), QStringLiteral("25.5"));
    ui()->categoryBox->setEditText(QStringLiteral("游玩费用"));
    ui()->noteBox->setEditText(QStringLiteral("和朋友"));
    QWidget *target = Form1->windows().quickEntry().findChild<QWidget *>(field);
    // For a combo box, the key goes to its line edit, where typing lands.
    if (auto *box = qobject_cast<QComboBox *>(target))
        target = box->lineEdit();
    QTest::keyClick(target, Qt::Key_Return);

    // 2026-02-03 holds no fixture record, so exactly the saved one is found.
    const QList<QVariantList> stored = ledger.query(QStringLiteral("SELECT %1 FROM qian WHERE 消费时间='2026-02-03'").arg(Columns));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0], (QVariantList{QStringLiteral(" 咖啡 "), QStringLiteral("2杯 "), 25.5, QStringLiteral("2026-02-03"),
                                      QStringLiteral("游玩费用"), QStringLiteral("和朋友")}));
    // Item, quantity, amount and note are cleared for the next record, while the date and category
    // stay.
    QVERIFY(ui()->itemEdit->text().isEmpty());
    QVERIFY(ui()->quantityEdit->text().isEmpty());
    QVERIFY(ui()->amountEdit->text().isEmpty());
    QVERIFY(ui()->noteBox->currentText().isEmpty());
    QCOMPARE(ui()->dateEdit->date(), day);
    QCOMPARE(ui()->categoryBox->currentText(), QStringLiteral("游玩费用"));
    QCOMPARE(Form1->windows().quickEntry().focusWidget(), ui()->itemEdit);
    QVERIFY(ui()->statusLabel->text().contains(QStringLiteral("咖啡")));
}

void QuickEntryTest::incompleteRecordSavesNothing_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("messageLabel");
    QTest::addColumn<QString>("message");
    QTest::newRow("no item") << "" << "1" << "3" << "itemMessage" << Notices::ItemEmpty;
    QTest::newRow("no quantity") << "电池" << "" << "3" << "quantityMessage" << Notices::QuantityEmpty;
    QTest::newRow("no amount") << "电池" << "1" << "" << "amountMessage" << Notices::AmountEmpty;
    QTest::newRow("an amount that is no number") << "电池" << "1" << "三块" << "amountMessage" << Notices::AmountNotNumber;
    QTest::newRow("an amount with five decimals") << "电池" << "1" << "1.00001" << "amountMessage" << Notices::AmountNotNumber;
}

void QuickEntryTest::incompleteRecordSavesNothing()
{
    QFETCH(QString, item);
    QFETCH(QString, quantity);
    QFETCH(QString, amount);
    QFETCH(QString, messageLabel);
    QFETCH(QString, message);
    TestLedger ledger;
    // Catches any message box, to show that the notice appears only in the field's label.
    BoxRecorder boxes;
    QuickEntry window(ledger);
    const int before = ledger.count();
    fill(item, quantity, amount);
    // Enter in the note field, the last one, so a save would be attempted with every field as
    // typed.
    pressEnter(ui()->noteBox->lineEdit());
    QCOMPARE(ledger.count(), before);
    QCOMPARE(Form1->windows().quickEntry().findChild<QLabel *>(messageLabel)->text(), message);
    QVERIFY(boxes.boxes.isEmpty());
    // What was typed stays, to be mended.
    QCOMPARE(ui()->itemEdit->text(), item);
    QCOMPARE(ui()->amountEdit->text(), amount);
    // Mended, the message goes at once, and the same Enter saves.
    fill(QStringLiteral("电池"), QStringLiteral("1"), QStringLiteral("3"));
    QVERIFY(Form1->windows().quickEntry().findChild<QLabel *>(messageLabel)->text().isEmpty());
    pressEnter();
    QCOMPARE(ledger.count(), before + 1);
    QVERIFY(Form1->windows().quickEntry().findChild<QLabel *>(messageLabel)->text().isEmpty());
}

void QuickEntryTest::undoTakesBackOnlyThisWindowsLastRecords()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    ui()->dateEdit->setDate(QDate(2026, 3, 1));
    // Added before the window saves anything, so it is never this window's to take back.
    const qint64 earlier = ledger.add(QStringLiteral("早已有的"), QStringLiteral("1"), 1, QStringLiteral("2026-03-01"), QString(), QString());
    fill(QStringLiteral("面包"), QStringLiteral("1个"), QStringLiteral("6"));
    pressEnter();
    fill(QStringLiteral("牛奶"), QStringLiteral("1盒"), QStringLiteral("4.5"));
    pressEnter();
    // Another window adds one in between: not this window's to take back.
    const qint64 other = ledger.add(QStringLiteral("别处加的"), QStringLiteral("1"), 2, QStringLiteral("2026-03-01"), QString(), QString());
    const QList<qint64> before = ledger.ids();

    undoKey();
    // For instance, ids [..., 面包, 牛奶, other] become [..., 面包, other]: only 牛奶 goes.
    QCOMPARE(ledger.ids(), before.mid(0, before.size() - 2) << other);
    QCOMPARE(ledger.ids(QStringLiteral("消费类型='牛奶'")), QList<qint64>{});
    QVERIFY(ui()->statusLabel->text().contains(QStringLiteral("牛奶")));
    // Stays enabled while 面包, this window's earlier record, remains.
    QVERIFY(ui()->undoButton->isEnabled());

    ui()->undoButton->click();
    QCOMPARE(ledger.ids(QStringLiteral("消费类型 in ('面包','牛奶')")), QList<qint64>{});
    QVERIFY(ui()->statusLabel->text().contains(QStringLiteral("面包")));
    // Disabled once none of this window's records is left.
    QVERIFY(!ui()->undoButton->isEnabled());

    // Nothing of this window's is left: the older records stay.
    undoKey();
    QVERIFY(ledger.ids().contains(earlier));
    QVERIFY(ledger.ids().contains(other));
    // The day's list shows the newest first.
    QCOMPARE(dayListColumn(1), (QStringList{QStringLiteral("别处加的"), QStringLiteral("早已有的")}));
    // The one undone no longer fills: the item had no record before this window.
    type(ui()->itemEdit, QStringLiteral("面"));
    QVERIFY(!offered().contains(QStringLiteral("面包")));
}

void QuickEntryTest::undoLeavesARecordChangedElsewhere()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    fill(QStringLiteral("面包"), QStringLiteral("1个"), QStringLiteral("6"));
    pressEnter();
    const qint64 id = ledger.ids().last();
    // Changed after the save, so the stored record no longer matches what the window saved.
    ledger.exec(QStringLiteral("UPDATE qian SET 消费价格=8 WHERE 编号=%1").arg(id));
    undoKey();
    QVERIFY(ledger.ids().contains(id));
    // The record is left and the status says 没有撤销.
    QVERIFY(ui()->statusLabel->text().contains(QStringLiteral("没有撤销")));
}

void QuickEntryTest::pageKeysMoveTheDay()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    // The window starts on today's date.
    QCOMPARE(ui()->dateEdit->date(), QDate::currentDate());
    // The hint says which key goes which way.
    QVERIFY2(ui()->dateHint->text().contains(QStringLiteral("PageUp：前一天")), qPrintable(ui()->dateHint->text()));
    QVERIFY(ui()->dateHint->text().contains(QStringLiteral("PageDown：后一天")));
    ui()->dateEdit->setDate(QDate(2026, 1, 5));
    // January 5 holds the fixture's 3斤 白菜 and one 地铁.
    QCOMPARE(dayListColumn(1).size(), 2);
    QTest::keyClick(ui()->itemEdit, Qt::Key_PageDown);
    QCOMPARE(ui()->dateEdit->date(), QDate(2026, 1, 6));
    QCOMPARE(dayListColumn(1), QStringList{QStringLiteral("地铁")});
    // PageUp works from the amount field and from the date field alike: January 6 goes back two
    // days to January 4.
    QTest::keyClick(ui()->amountEdit, Qt::Key_PageUp);
    QTest::keyClick(ui()->dateEdit, Qt::Key_PageUp);
    QCOMPARE(ui()->dateEdit->date(), QDate(2026, 1, 4));
    // Both January 4 records, the later-added 地铁 first.
    QCOMPARE(dayListColumn(1), (QStringList{QStringLiteral("地铁"), QStringLiteral("T恤")}));
    // Across a month's end, and kept when the window is shown again.
    QTest::keyClick(ui()->noteBox->lineEdit(), Qt::Key_PageUp);
    QTest::keyClick(ui()->noteBox->lineEdit(), Qt::Key_PageUp);
    QTest::keyClick(ui()->noteBox->lineEdit(), Qt::Key_PageUp);
    QTest::keyClick(ui()->noteBox->lineEdit(), Qt::Key_PageUp);
    // Four days back from January 4 crosses both the month and the year.
    QCOMPARE(ui()->dateEdit->date(), QDate(2025, 12, 31));
    Form1->windows().quickEntry().close();
    Form1->showWindow(&Form1->windows().quickEntry());
    // The day survives closing and reopening the window.
    QCOMPARE(ui()->dateEdit->date(), QDate(2025, 12, 31));
}

void QuickEntryTest::keys_data()
{
    QTest::addColumn<QString>("typed");     // in the item field, after one record was saved
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("records");       // the change in the ledger's records
    QTest::addColumn<QString>("itemAfter");
    QTest::addColumn<bool>("open");
    QTest::newRow("Ctrl+Z with typed text undoes the typing") << "苹果" << "ctrl+z" << 0 << "" << true;
    // With typed empty, quantity and amount are cleared too, so every field is empty.
    QTest::newRow("Ctrl+Z with every field empty takes back the record") << "" << "ctrl+z" << -1 << "" << true;
    QTest::newRow("撤销 (Alt+U) takes back the record, the typed text stays") << "苹果" << "alt+u" << -1 << "苹果" << true;
    QTest::newRow("Esc closes, the typed text stays") << "苹果" << "esc" << 0 << "苹果" << false;
    // Return while "guo" is still being composed must neither save nor change the item.
    QTest::newRow("Enter while composing belongs to the input method") << "苹" << "enter composing" << 0 << "苹" << true;
    QTest::newRow("Enter in the category list only picks") << "苹果" << "enter in category list" << 0 << "苹果" << true;
}

void QuickEntryTest::keys()
{
    QFETCH(QString, typed);
    QFETCH(QString, key);
    QFETCH(int, records);
    QFETCH(QString, itemAfter);
    QFETCH(bool, open);
    TestLedger ledger;
    QuickEntry window(ledger);
    // Keys only reach the window's shortcuts once it is active.
    Form1->windows().quickEntry().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Form1->windows().quickEntry()));
    fill(QStringLiteral("电费"), QStringLiteral("1个月"), QStringLiteral("120"));
    // The saved 电费 is the record an undo would take back.
    pressEnter();
    const int before = ledger.count();
    ui()->itemEdit->setFocus();
    type(ui()->itemEdit, typed);
    // The list is hidden so that keys go to the field.
    popup()->hide();
    // Quantity and amount are filled only when text was typed, so the empty row really has every
    // field empty.
    ui()->quantityEdit->setText(typed.isEmpty() ? QString() : QStringLiteral("1"));
    ui()->amountEdit->setText(typed.isEmpty() ? QString() : QStringLiteral("8"));

    if (key == QLatin1String("ctrl+z")) {
        QTest::keyClick(ui()->itemEdit, Qt::Key_Z, Qt::ControlModifier);
    } else if (key == QLatin1String("alt+u")) {
        // The button Alt+U presses (its mnemonic; the offscreen platform delivers no mnemonics).
        QCOMPARE(ui()->undoButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_U));
        ui()->undoButton->click();
    } else if (key == QLatin1String("esc")) {
        QTest::keyClick(ui()->itemEdit, Qt::Key_Escape);
    } else if (key == QLatin1String("enter composing")) {
        // A composition with preedit "guo" and no attributes; the Return that follows is part of
        // the input method's work.
        QInputMethodEvent composing(QStringLiteral("guo"), {});
        QApplication::sendEvent(ui()->itemEdit, &composing);
        QTest::keyClick(ui()->itemEdit, Qt::Key_Return);
    } else if (key == QLatin1String("enter in category list")) {
        ui()->categoryBox->showPopup();
        QAbstractItemView *list = ui()->categoryBox->view();
        // The popup's view becomes visible asynchronously, so the check is retried.
        QTRY_VERIFY(list->isVisible());
        const int chosen = ui()->categoryBox->findText(QStringLiteral("交通费用"));
        list->setCurrentIndex(list->model()->index(chosen, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(ui()->categoryBox->currentText(), QStringLiteral("交通费用"));
    }
    QCOMPARE(ledger.count(), before + records);
    // 1 + qMin(records, 0) is 1 when nothing was taken back, and 0 after an undo.
    QCOMPARE(ledger.ids(QStringLiteral("消费类型='电费'")).size(), 1 + qMin(records, 0));
    QCOMPARE(ui()->itemEdit->text(), itemAfter);
    QCOMPARE(Form1->windows().quickEntry().isVisible(), open);
    // After Esc the window is shown again, and the typed text must still be there.
    if (!open) {
        Form1->showWindow(&Form1->windows().quickEntry());
        QCOMPARE(ui()->itemEdit->text(), itemAfter);
    }
}

void QuickEntryTest::restorePutsTheUndoneRecordBackOnce()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    ui()->dateEdit->setDate(QDate(2026, 3, 1));
    ui()->noteBox->setEditText(QStringLiteral("月底"));
    fill(QStringLiteral("电费"), QStringLiteral("1个月"), QStringLiteral("120.5"));
    pressEnter();
    // A snapshot of every stored column except the id, to compare the put-back record with.
    const QList<QVariantList> saved = ledger.query(QStringLiteral("SELECT %1 FROM qian WHERE 消费类型='电费'").arg(Columns));
    // Hidden until something has been undone.
    QVERIFY(ui()->restoreButton->isHidden());
    ui()->undoButton->click();
    QCOMPARE(ledger.ids(QStringLiteral("消费类型='电费'")).size(), 0);
    QVERIFY(ui()->statusLabel->text().contains(QStringLiteral("电费")));
    QVERIFY(!ui()->restoreButton->isHidden());

    ui()->restoreButton->click();
    // Every column comes back unchanged, note and date included.
    QCOMPARE(ledger.query(QStringLiteral("SELECT %1 FROM qian WHERE 消费类型='电费'").arg(Columns)), saved);
    QVERIFY(ui()->restoreButton->isHidden());
    QVERIFY(ui()->statusLabel->text().contains(QStringLiteral("已恢复")));
    QCOMPARE(dayListColumn(1), QStringList{QStringLiteral("电费")});
    // Once: the button is gone, and the put-back record is this window's to take back again.
    ui()->restoreButton->click();
    QCOMPARE(ledger.ids(QStringLiteral("消费类型='电费'")).size(), 1);
    undoKey();
    QCOMPARE(ledger.ids(QStringLiteral("消费类型='电费'")).size(), 0);
    // A new save ends the offer to put the undone one back.
    fill(QStringLiteral("水费"), QStringLiteral("1个月"), QStringLiteral("30"));
    pressEnter();
    // A fresh save hides the button again.
    QVERIFY(ui()->restoreButton->isHidden());
}

void QuickEntryTest::amountAsAnInputMethodTypesIt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("the ideographic full stop") << QStringLiteral("12。5");
    QTest::newRow("the word for yuan after it") << QStringLiteral("12.5元");
    QTest::newRow("the yen-yuan sign") << QStringLiteral("¥12.5");
    QTest::newRow("the full-width sign") << QStringLiteral("￥12.5");
}

void QuickEntryTest::amountAsAnInputMethodTypesIt()
{
    QFETCH(QString, typed);
    TestLedger ledger;
    QuickEntry window(ledger);
    ui()->dateEdit->setDate(QDate(2026, 3, 2));
    fill(QStringLiteral("苹果"), QStringLiteral("2斤"), typed);
    pressEnter();
    // The amount message stays empty, so the typed form was accepted.
    QVERIFY2(ui()->amountMessage->text().isEmpty(), qPrintable(ui()->amountMessage->text()));
    // Each of the four forms is stored as 12.5.
    QCOMPARE(ledger.query(QStringLiteral("SELECT 消费价格 FROM qian WHERE 消费时间='2026-03-02'")),
             QList<QVariantList>{QVariantList{12.5}});
}

void QuickEntryTest::followsChangesMadeElsewhere()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    ui()->dateEdit->setDate(QDate(2026, 1, 6));
    QCOMPARE(dayListColumn(1), QStringList{QStringLiteral("地铁")});
    // Counts re-reads of the suggestions, so the test can wait until a change elsewhere has been
    // read.
    QSignalSpy reads(&Form1->windows().quickEntry(), &QuickEntryWindow::suggestionsRead);

    // Added through the ledger as the designed add dialog does: listed and offered without reopening.
    const qint64 added = ledgerDocument().addRecord(expenseValues(QStringLiteral("自行车锁"), QStringLiteral("1把"), 35.0,
                                                                  QStringLiteral("2026-01-06"), QStringLiteral("交通费用"),
                                                                  QStringLiteral("新备注")));
    // The added record appears without reopening the window, and first, as the newest.
    QTRY_COMPARE(dayListColumn(1), (QStringList{QStringLiteral("自行车锁"), QStringLiteral("地铁")}));
    QTRY_VERIFY(!reads.isEmpty());
    type(ui()->itemEdit, QStringLiteral("车锁"));
    QCOMPARE(offered(), QStringList{QStringLiteral("自行车锁")});
    QVERIFY(ui()->noteBox->findText(QStringLiteral("新备注")) >= 0);
    popup()->hide();
    ui()->itemEdit->clear();

    // Removed elsewhere: the day's list loses it, and an item with no record left is no longer offered.
    reads.clear();
    // A delete through the document with the id bound as a parameter, as another window would run
    // it.
    ledgerDocument().write(QStringLiteral("delete from qian where 编号=:id"), {{Param::Id, added}});
    QTRY_COMPARE(dayListColumn(1), QStringList{QStringLiteral("地铁")});
    QTRY_VERIFY(!reads.isEmpty());
    type(ui()->itemEdit, QStringLiteral("车锁"));
    QCOMPARE(offered(), QStringList{});

    // Another day's record changed elsewhere: the latest record of the item fills the fields.
    reads.clear();
    // Changes the January 6 地铁, the latest 地铁 record, from 12 to 7.5.
    ledgerDocument().write(QStringLiteral("update qian set 消费价格=7.5 where 消费类型='地铁' and 消费时间='2026-01-06'"));
    QTRY_VERIFY(!reads.isEmpty());
    ui()->itemEdit->setText(QStringLiteral("地铁"));
    pressEnter(ui()->itemEdit);
    // Enter on a known item fills in the new amount, read after the change.
    QCOMPARE(ui()->amountEdit->text(), QStringLiteral("7.5"));
}

void QuickEntryTest::dayListAndExactTotalAfterSeveralSaves()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    // Yesterday's record must stay out of today's list and total.
    ledger.add(QStringLiteral("昨天的"), QStringLiteral("1"), 100, QDate::currentDate().addDays(-1).toString(Qt::ISODate), QString(), QString());
    const QStringList items{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")};
    const QStringList amounts{QStringLiteral("0.1"), QStringLiteral("0.2"), QStringLiteral("1234.0049")};
    for (int i = 0; i < items.size(); ++i) {
        fill(items[i], QStringLiteral("1"), amounts[i]);
        pressEnter();
    }
    QCOMPARE(dayListColumn(1), (QStringList{QStringLiteral("丙"), QStringLiteral("乙"), QStringLiteral("甲")}));
    const QList<qint64> ids = ledger.ids(QStringLiteral("消费时间='%1'").arg(today()));
    // Ids in the order ledger.ids gives them for today, shown reversed, newest first.
    QCOMPARE(dayListColumn(0), (QStringList{QString::number(ids[2]), QString::number(ids[1]), QString::number(ids[0])}));
    // 0.1 + 0.2 + 1234.0049 to the ten-thousandth is 1234.3049, shown 1234.30.
    QVERIFY2(ui()->dayTotalLabel->text().endsWith(moneyText(1234.3049)), qPrintable(ui()->dayTotalLabel->text()));
    // Three records: the three saved today, not yesterday's.
    QVERIFY(ui()->dayTotalLabel->text().contains(QStringLiteral("3 笔")));
}

void QuickEntryTest::mainGridListsTheDay()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    ui()->dateEdit->setDate(QDate(2026, 1, 5));
    fill(QStringLiteral("酸奶"), QStringLiteral("1"), QStringLiteral("5"));
    pressEnter();
    QVERIFY(Form1->qry1.isOpen());
    // The main grid lists January 5: its two fixture records plus the 酸奶 just saved.
    QCOMPARE(gridIds(), ledger.ids(QStringLiteral("消费时间='2026-01-05'")));
    QCOMPARE(gridIds().size(), 3);
    undoKey();
    QCOMPARE(gridIds(), ledger.ids(QStringLiteral("消费时间='2026-01-05'")));
    // After the undo only the two fixture records remain.
    QCOMPARE(gridIds().size(), 2);
}

void QuickEntryTest::savedItemIsOfferedAtOnce()
{
    TestLedger ledger;
    QuickEntry window(ledger);
    fill(QStringLiteral("煎饼果子"), QStringLiteral("1套"), QStringLiteral("8"));
    ui()->categoryBox->setEditText(QStringLiteral("早餐"));
    pressEnter();
    // Offered straight after the save, without waiting for another read.
    type(ui()->itemEdit, QStringLiteral("果子"));
    QCOMPARE(offered(), QStringList{QStringLiteral("煎饼果子")});
    popup()->setCurrentIndex(popup()->model()->index(0, 0));
    QTest::keyClick(popup(), Qt::Key_Return);
    QCOMPARE(ui()->amountEdit->text(), QStringLiteral("8"));
    QCOMPARE(ui()->categoryBox->currentText(), QStringLiteral("早餐"));
    // The new category also joins the category box's list.
    QVERIFY(ui()->categoryBox->findText(QStringLiteral("早餐")) >= 0);
}

void QuickEntryTest::programEndsWithTheFocusInAField()
{
    TestLedger ledger;
    {
        QuickEntry window(ledger);
        Form1->windows().quickEntry().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Form1->windows().quickEntry()));
        ui()->itemEdit->setFocus();
        ui()->itemEdit->setText(QStringLiteral("白菜"));
        QCOMPARE(QApplication::focusWidget(), ui()->itemEdit);
    }   // the windows go while the field still has the focus (a reach into freed memory shows under the sanitizers)
    // Destroying the windows leaves Form1 null.
    QVERIFY(!Form1);
}

void QuickEntryTest::savesUndoesAndSuggestsOnEitherLedger_data()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::newRow("a file ledger") << Location::File;
    QTest::newRow("a server ledger") << Location::Server;
}

// The window on a ledger of its own (no main window): what it reads, saves and
// takes back goes through the document, whichever engine holds the ledger.
void QuickEntryTest::savesUndoesAndSuggestsOnEitherLedger()
{
    QFETCH(Location::Kind, engine);
    QTemporaryDir dir;
    // A file ledger in a temporary directory; the server row replaces it with a parsed URL.
    Location location = Location::file(dir.filePath(QStringLiteral("qian.mdb")));
    if (engine == Location::Server) {
        LEDGERINE_SERVER_OR_END(url);
        location = Location::parse(url);
    }
    LedgerStore::create(location);
    // Builds a record with id 0, so the store gives it a new id when it is added.
    auto record = [](const char *item, const char *quantity, const char *amount, int day, const char *category) {
        return Record{0, QString::fromUtf8(item), QString::fromUtf8(quantity), *Amount::fromDecimal(QString::fromLatin1(amount)),
                      QDate(2026, 1, day), QString::fromUtf8(category), QString()};
    };
    // Opened without Hearing (None) just to seed the six records, then released at the end of the
    // statement.
    LedgerStore::open(location, LedgerStore::Hearing::None)->write([&](WriteTx &tx) {
        tx.add(record("小白菜", "1斤", "3", 2, "食品费用"));
        tx.add(record("白菜", "1斤", "2.5", 3, "食品费用"));
        tx.add(record("白菜", "3斤", "7.2", 5, "蔬菜水果"));
        tx.add(record("地铁", "4次", "12", 6, "交通费用"));   // the newest subway by 编号, not by day
        tx.add(record("地铁", "2次", "6", 5, "交通费用"));
        tx.add(record("地铁", "2次", "6", 4, "交通费用"));
    });
    BoxRecorder boxes;
    LedgerDocument ledger(location);
    QuickEntryWindow window(ledger);
    Ui::QuickEntryWindow *form = window.ui;
    // Counts the window's dayShown signals; at least one is required by the end of the test.
    QSignalSpy shown(&window, &QuickEntryWindow::dayShown);
    // The date is set before the window is shown, so the first day listed is January 5.
    form->dateEdit->setDate(QDate(2026, 1, 5));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.suggestionsLoaded());
    auto offeredFor = [form](const QString &typed) {
        form->itemEdit->clear();
        type(form->itemEdit, typed);
        QStringList items;
        QAbstractItemModel *model = form->itemEdit->completer()->completionModel();
        for (int row = 0; row < model->rowCount(); ++row)
            items.append(model->index(row, 0).data().toString());
        form->itemEdit->completer()->popup()->hide();
        return items;
    };
    QCOMPARE(offeredFor(QStringLiteral("白菜")), (QStringList{QStringLiteral("白菜"), QStringLiteral("小白菜")}));
    // A known item and Enter: its newest record's figures.
    offeredFor(QStringLiteral("地铁"));
    // Enter fills in from the 地铁 added last (2次, 6), though January 6 is the later day.
    pressEnter(form->itemEdit);
    QCOMPARE(form->quantityEdit->text(), QStringLiteral("2次"));
    QCOMPARE(form->amountEdit->text(), QStringLiteral("6"));
    QCOMPARE(form->categoryBox->currentText(), QStringLiteral("交通费用"));

    form->itemEdit->clear();
    // Two saves on January 5, which already holds 白菜 at 7.2 and 地铁 at 6.
    for (const char *amount : {"0.1", "0.2"}) {
        form->itemEdit->setText(QStringLiteral("咖啡"));
        form->quantityEdit->setText(QStringLiteral("1杯"));
        form->amountEdit->setText(QString::fromLatin1(amount));
        pressEnter(form->amountEdit);
    }
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(u'\n')));
    // Added to the day's list, newest first, with a total summed exactly (0.1 + 0.2 is no drift).
    QTRY_COMPARE(form->dayTotalLabel->text(), QStringLiteral("2026-01-05：4 笔，合计 ¥13.50"));
    QCOMPARE(form->dayList->item(0, 1)->text(), QStringLiteral("咖啡"));
    QCOMPARE(form->dayList->item(0, 3)->text(), QStringLiteral("¥0.20"));
    // Row 0 is the newest save (0.20) and row 1 the earlier one (0.10).
    const qint64 second = form->dayList->item(0, 0)->text().toLongLong();
    const qint64 first = form->dayList->item(1, 0)->text().toLongLong();

    // Changed elsewhere since it was saved: the undo leaves it and says so; the one before goes.
    ledger.store().call<void>([second](LedgerStore &s) {
        Record changed = s.record(second);
        changed.note = QStringLiteral("改过");
        s.write([&](WriteTx &tx) { tx.change(changed); });
    });
    // The first undo targets the changed record and leaves it.
    QTest::keyClick(form->itemEdit, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(form->statusLabel->text().contains(QStringLiteral("没有撤销")), qPrintable(form->statusLabel->text()));
    // The second undo takes back the record saved before it.
    QTest::keyClick(form->itemEdit, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(form->statusLabel->text().startsWith(QStringLiteral("已撤销")), qPrintable(form->statusLabel->text()));
    const std::unique_ptr<LedgerStore> check = LedgerStore::open(location, LedgerStore::Hearing::None);
    // Asked for an id that is gone, the store returns a record with id 0.
    QCOMPARE(check->record(first).id, 0);
    QCOMPARE(check->record(second).note, QStringLiteral("改过"));
    // 13.50 less the 0.10 taken back, now over three records.
    QTRY_COMPARE(form->dayTotalLabel->text(), QStringLiteral("2026-01-05：3 笔，合计 ¥13.40"));

    // A record added elsewhere is offered once the window has read what the change touched.
    ledger.store().call<void>([](LedgerStore &s) {
        s.write([](WriteTx &tx) {
            tx.add({0, QStringLiteral("豆浆"), QStringLiteral("1杯"), *Amount::fromDecimal(u"3"), QDate(2026, 1, 7),
                    QStringLiteral("早餐"), QString()});
        });
    });
    // Retried until the window has read the change; offeredFor hides the list after each try.
    QTRY_COMPARE(offeredFor(QStringLiteral("豆")), QStringList{QStringLiteral("豆浆")});
    QTRY_VERIFY(form->categoryBox->findText(QStringLiteral("早餐")) >= 0);
    QVERIFY(shown.count() > 0);
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(u'\n')));
}

QTEST_MAIN(QuickEntryTest)
#include "tst_quickentry.moc"
