#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "store/BillFixtures.h"
#include "ui/bills/BillImportWindow.h"
#include "ui/bills/BillRulesWindow.h"
#include "store/bills/BillStore.h"
#include "store/api/LedgerStore.h"
#include "store/document/LedgerDocument.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui_BillImportWindow.h"
#include "ui_BillRulesWindow.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>


using namespace BillFixtures;

namespace {

QString writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture");
    return QFileInfo(file).absoluteFilePath();
}

// An Alipay month: a meal, a refunded purchase, a closed payment, income; and a bank
// statement whose first row is the meal paid by card.
QStringList writeBills()
{
    const QString alipay = writeFile(QStringLiteral("alipay.csv"), gb18030(alipayApp2023(
        alipayRow("2024-01-22 12:10:00", "餐饮美食", "美团", "外卖订单", "支出", "35.00", "交易成功", "A1")
        + alipayRow("2024-01-23 09:00:00", "日用百货", "超市", "纸巾", "支出", "20.00", "交易成功", "A2")
        + alipayRow("2024-01-24 09:00:00", "退款", "超市", "退款-纸巾", "不计收支", "5.00", "退款成功", "A2_R")
        + alipayRow("2024-01-25 09:00:00", "日用百货", "商店", "杯子", "支出", "9.00", "交易关闭", "A3")
        + alipayRow("2024-01-26 09:00:00", "转账红包", "朋友", "转账", "收入", "100.00", "交易成功", "A4"))));
    const QString bank = writeFile(QStringLiteral("cmb.csv"), QStringLiteral(
        "记账日期,货币,交易金额,联机余额,交易摘要,对手信息,客户摘要\n"
        "2024-01-23,CNY,-35.00,\"1,000.00\",快捷支付,支付宝-美团,美团\n"
        "2024-01-27,CNY,-3.00,997.00,一网通支付,国网电力有限公司99999999999999,供电\n").toUtf8());
    return {alipay, bank};
}

void preview(const QStringList &paths)
{
    QSignalSpy shown(&Form1->windows().billImport(), &BillImportWindow::previewShown);
    setBillFileChooser([paths] { return paths; });
    Form1->ui->actImportBills->trigger();
    QVERIFY(Form1->windows().billImport().isVisible());
    QVERIFY(shown.wait(10000));
}

// A column of a preview table found by its title, as the user finds it.
int columnNamed(const QAbstractItemModel *model, const QString &title)
{
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString() == title)
            return c;
    }
    qFatal("no column %s", qPrintable(title));
}

QStringList column(QAbstractItemModel *model, const QString &title)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, columnNamed(model, title)).data().toString());
    return texts;
}

QModelIndex cell(QAbstractItemModel *model, int row, const QString &title)
{
    return model->index(row, columnNamed(model, title));
}

int rowOfItem(QAbstractItemModel *model, const QString &item)
{
    return int(column(model, QStringLiteral("消费类型")).indexOf(item));
}

bool ticked(QAbstractItemModel *model, int row)
{
    return cell(model, row, QStringLiteral("导入")).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

// An Alipay bill of the given rows, written and previewed.
void previewAlipay(const QString &rows)
{
    preview({writeFile(QStringLiteral("alipay.csv"), gb18030(alipayApp2023(rows)))});
}

} // namespace

class BillWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        setBillFileChooser({});
        TestServer::dropFreshLedgers();
    }
    void previewShowsWhatEachRowBecomes();
    void importListsTheRecordsAndUndoes();
    void undoAfterTheLedgerChanged_data();
    void undoAfterTheLedgerChanged();
    void aChangedCategoryBecomesARule();
    void ticksDecideWhatIsImported();
    void aTransferToAPersonAsks();
    void eachCategorySaysWhereItCameFrom();
    void thePickerIsWholeAndOnlyAChangeIsManual();
    void aChangeKeepsTheRowScrollAndWidths();
    void aCategoryGoesToEveryRowOfTheCounterparty();
    void keyboardAndSmallSizes();
    void theBuiltInKeywordsCanBeReplaced();
    void anUnknownFileIsRefusedWithWhatWasExpected();
    void aLedgerChangedAfterThePreviewIsCheckedAgain();
    void importUndoAndRulesOnEitherEngine_data();
    void importUndoAndRulesOnEitherEngine();
};

void BillWindowTest::previewShowsWhatEachRowBecomes()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    const Ui::BillImportWindow *ui = Form1->windows().billImport().ui;
    QCOMPARE(column(ui->tblRecords->model(), "消费类型"), (QStringList{"外卖订单", "纸巾", "供电"}));
    QCOMPARE(column(ui->tblRecords->model(), "金额"), (QStringList{"¥35.00", "¥15.00", "¥3.00"}));
    QCOMPARE(column(ui->tblRecords->model(), "消费类别"), (QStringList{"食品费用", "生活用品", "水电网费"}));
    QCOMPARE(column(ui->tblRefunds->model(), "说明"), QStringList{"已从原支付中扣除"});
    QCOMPARE(ui->tblSkipped->model()->rowCount(), 2);   // the closed payment and the income
    QCOMPARE(ui->tblPairs->model()->rowCount(), 1);
    QVERIFY(cell(ui->tblPairs->model(), 0, "说明").data().toString().contains(QStringLiteral("支付宝 美团")));
    QCOMPARE(ui->tabPreview->tabText(5), QStringLiteral("可能重复（1）"));
    // Every row to add is ticked; the skipped ones are not, and cannot be.
    QVERIFY(ticked(ui->tblRecords->model(), 0) && ticked(ui->tblRecords->model(), 2));
    QVERIFY(!ticked(ui->tblSkipped->model(), 0));
    QVERIFY(!(cell(ui->tblSkipped->model(), 0, "导入").flags() & Qt::ItemIsUserCheckable));
    QCOMPARE(ui->lblNet->text(), QStringLiteral("将添加 3 条记录，账本的消费合计净增加 ¥53.00。"));
    QVERIFY(ui->lblFiles->text().contains(QStringLiteral("alipay.csv：支付宝账单，2023-02-01 至 2023-02-28，GB18030 编码")));
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(ledger.count(), 0);   // a preview writes nothing
}

void BillWindowTest::importListsTheRecordsAndUndoes()
{
    TestLedger ledger;
    const qint64 before = ledger.add("原有", "1", 1, "2024-01-01", "食品费用", "");
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    Form1->windows().billImport().ui->btnImport->click();
    QVERIFY(!Form1->windows().billImport().isVisible());
    QCOMPARE(ledger.count(), 4);
    QCOMPARE(ledger.query(QStringLiteral("select sum(消费价格) from qian")).first().first().toDouble(), 54.0);
    QCOMPARE(gridIds().size(), 3);   // the grid lists what was added
    QVERIFY2(boxes.texts().last().startsWith(QStringLiteral("已导入 3 条记录，账本的消费合计净增加 ¥53.00")), qPrintable(boxes.texts().last()));

    // The same bills again: nothing new.
    preview(QStringList{QFileInfo(QStringLiteral("alipay.csv")).absoluteFilePath(), QFileInfo(QStringLiteral("cmb.csv")).absoluteFilePath()});
    QCOMPARE(Form1->windows().billImport().ui->tblRecords->model()->rowCount(), 0);
    QCOMPARE(Form1->windows().billImport().ui->tblInLedger->model()->rowCount(), 4);
    QVERIFY(!Form1->windows().billImport().ui->btnImport->isEnabled());

    boxes.boxes.clear();
    boxes.answer = QMessageBox::Yes;
    Form1->ui->actUndoImport->trigger();
    QVERIFY2(boxes.texts().first().startsWith(QStringLiteral("撤销上次导入将删除它从账单添加的 3 条记录")), qPrintable(boxes.texts().first()));
    QCOMPARE(ledger.ids(), QList<qint64>{before});
    QCOMPARE(ledger.query(QStringLiteral("select count(*) from bill_payments")).first().first().toInt(), 0);
}

// The bills imported as 编号 2-4; then the ledger is restored, swapped or
// edited. The undo takes back only records it added that are still as added,
// and forgets only the payments of records it took back.
void BillWindowTest::undoAfterTheLedgerChanged_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QList<qint64>>("idsAfter");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("paymentsAfter");

    // After a restore or a swap, 2-4 are typed by hand again: none may go.
    QTest::newRow("restored the copy taken before the import")
        << "restore" << QList<qint64>{1, 2, 3, 4} << "账本在上次导入之后被恢复或换成了另一个文件" << QStringList();
    QTest::newRow("another program replaced the ledger file")
        << "replace" << QList<qint64>{1, 2, 3, 4} << "账本在上次导入之后被恢复或换成了另一个文件" << QStringList();
    // The tissue (3, netted with its refund) edited, the electricity (4) deleted by hand:
    // the meal goes, and the edited record's payment and refund stay known (so does the
    // closed payment, which has no record, so that its refund in a later bill counts for nothing).
    QTest::newRow("one imported record edited, one deleted")
        << "edit" << QList<qint64>{1, 3} << "已删除上次导入的 1 条账单记录。导入后被修改过的 1 条记录保留在账本中。"
        << QStringList{"A2", "A2_R", "A3"};
}

void BillWindowTest::undoAfterTheLedgerChanged()
{
    QFETCH(QString, situation);
    QFETCH(QList<qint64>, idsAfter);
    QFETCH(QString, said);
    QFETCH(QStringList, paymentsAfter);
    TestLedger ledger;
    ledger.add("原有", "1", 1, "2024-01-01", "食品费用", "");
    QTemporaryDir elsewhere;
    const QString before = elsewhere.filePath("before.mdb");
    QVERIFY(QFile::copy(ledger.file(), before));
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    Form1->windows().billImport().ui->btnImport->click();
    QCOMPARE(ledger.ids(), (QList<qint64>{1, 2, 3, 4}));

    changeLedgerAfterImport(ledger, situation, before, QStringLiteral("2024-01-23"));
    if (QTest::currentTestFailed())
        return;
    undoImportAndCheck(ledger, boxes, situation, idsAfter, said);
    if (situation == "edit") {
        QStringList payments;
        for (const QVariantList &row : ledger.query("select order_no from bill_payments order by order_no"))
            payments.append(row.first().toString());
        QCOMPARE(payments, paymentsAfter);
    }
}

void BillWindowTest::aChangedCategoryBecomesARule()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    const QStringList paths = writeBills();
    preview(paths);
    QAbstractItemModel *records = Form1->windows().billImport().ui->tblRecords->model();
    QVERIFY(records->setData(cell(records, 0, "消费类别"), QStringLiteral("人情往来"), Qt::EditRole));
    QCOMPARE(cell(records, 0, "消费类别").data().toString(), QStringLiteral("人情往来"));
    Form1->windows().billImport().ui->tblRecords->setCurrentIndex(records->index(0, 0));
    Form1->windows().billImport().ui->btnMakeRule->click();
    QCOMPARE(ledger.query(QStringLiteral("select field, pattern, category from bill_rules")),
             (QList<QVariantList>{{"交易对方", "美团", "人情往来"}}));

    // The next import of the counterparty learns it; the rules window lists and deletes it.
    Form1->windows().billImport().ui->btnClose->click();
    preview(paths);
    QCOMPARE(cell(Form1->windows().billImport().ui->tblRecords->model(), 0, "消费类别").data().toString(), QStringLiteral("人情往来"));
    QCOMPARE(cell(Form1->windows().billImport().ui->tblRecords->model(), 0, "类别依据").data().toString(), QStringLiteral("规则"));
    Form1->windows().billImport().ui->btnRules->click();
    auto *rules = Form1->windows().billImport().findChild<BillRulesWindow *>();
    QVERIFY(rules && rules->isVisible());
    QCOMPARE(rules->ui->tblRules->rowCount(), 1);
    rules->ui->tblRules->selectRow(0);
    boxes.answer = QMessageBox::Yes;
    rules->ui->btnDelete->click();
    QCOMPARE(rules->ui->tblRules->rowCount(), 0);
    QCOMPARE(cell(Form1->windows().billImport().ui->tblRecords->model(), 0, "消费类别").data().toString(), QStringLiteral("食品费用"));
}

// Ticks on any tab decide what goes in, the totals follow, and no row moves away from under the user.
void BillWindowTest::ticksDecideWhatIsImported()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    const Ui::BillImportWindow *ui = Form1->windows().billImport().ui;
    QAbstractItemModel *records = ui->tblRecords->model();
    QAbstractItemModel *pairs = ui->tblPairs->model();

    // Space on any cell of the tissue's row unticks it: ¥15.00 less, and the row stays where it was.
    const int tissue = rowOfItem(records, QStringLiteral("纸巾"));
    ui->tblRecords->setFocus();
    ui->tblRecords->setCurrentIndex(cell(records, tissue, "消费类型"));
    QTest::keyClick(ui->tblRecords, Qt::Key_Space);
    QVERIFY(!ticked(records, tissue));
    QCOMPARE(records->rowCount(), 3);
    QCOMPARE(ui->tblRecords->currentIndex().row(), tissue);
    QCOMPARE(ui->lblNet->text(), QStringLiteral("将添加 2 条记录，账本的消费合计净增加 ¥38.00。"));
    QCOMPARE(cell(records, tissue, "说明").data().toString(), QStringLiteral("未勾选，不导入"));
    QVERIFY(!ticked(ui->tblRefunds->model(), 0));   // its refund goes with it, not as a record of its own

    // The probable duplicate ticked is added all the same, on its own tab.
    QVERIFY(pairs->setData(cell(pairs, 0, "导入"), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(ticked(pairs, 0));
    QCOMPARE(pairs->rowCount(), 1);
    QCOMPARE(ui->lblNet->text(), QStringLiteral("将添加 3 条记录，账本的消费合计净增加 ¥73.00。"));

    // A skipped row has no tick to set: Space there changes nothing.
    ui->tabPreview->setCurrentWidget(ui->pageSkipped);
    ui->tblSkipped->setCurrentIndex(ui->tblSkipped->model()->index(0, 0));
    QTest::keyClick(ui->tblSkipped, Qt::Key_Space);
    QVERIFY(!ui->tblSkipped->model()->setData(cell(ui->tblSkipped->model(), 0, "导入"), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(ui->lblNet->text(), QStringLiteral("将添加 3 条记录，账本的消费合计净增加 ¥73.00。"));

    ui->btnImport->click();
    QCOMPARE(ledger.count(), 3);
    QCOMPARE(ledger.query(QStringLiteral("select sum(消费价格) from qian")).first().first().toDouble(), 73.0);
    QVERIFY(ledger.query(QStringLiteral("select count(*) from qian where 消费类型='纸巾'")).first().first().toInt() == 0);
}

// A transfer to a person waits for the user's word: left out unless ticked.
void BillWindowTest::aTransferToAPersonAsks()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    preview({writeFile(QStringLiteral("wechat.csv"), wechatCsv(QStringLiteral(
        "2024-03-05 10:00:00,转账,张三,/,支出,¥1000.00,零钱,对方已收钱,W1,,/\n"
        "2024-03-06 12:00:00,商户消费,瑞幸咖啡,拿铁,支出,¥18.00,零钱,支付成功,W2,M2,/\n")).toUtf8())});
    const Ui::BillImportWindow *ui = Form1->windows().billImport().ui;
    QAbstractItemModel *asks = ui->tblAsks->model();
    QCOMPARE(asks->rowCount(), 1);
    QCOMPARE(cell(asks, 0, "消费备注").data().toString(), QStringLiteral("微信 张三"));
    QVERIFY(!ticked(asks, 0));
    QVERIFY(!cell(asks, 0, "说明").data().toString().isEmpty());   // the question
    QCOMPARE(ui->tabPreview->tabText(1), QStringLiteral("需要你决定（1）"));
    QVERIFY2(ui->lblNet->text().startsWith(QStringLiteral("将添加 1 条记录，账本的消费合计净增加 ¥18.00。")), qPrintable(ui->lblNet->text()));

    QVERIFY(asks->setData(cell(asks, 0, "导入"), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(ui->lblNet->text(), QStringLiteral("将添加 2 条记录，账本的消费合计净增加 ¥1,018.00。"));
    ui->btnImport->click();
    QCOMPARE(ledger.count(), 2);
}

// Each row says in a word where its category came from; the tip says it in a sentence.
void BillWindowTest::eachCategorySaysWhereItCameFrom()
{
    TestLedger ledger;
    ledger.add("水果", "1", 12, "2024-01-02", "食品费用", "支付宝 老李家");
    BoxRecorder boxes;
    ProgramWindows windows;
    BillStore(ledgerDocument().connection()).addRule({0, RuleField::Counterparty, QStringLiteral("小王面馆"), QStringLiteral("人情往来")});
    previewAlipay(alipayRow("2024-01-22 12:10:00", "餐饮美食", "小王面馆", "牛肉面", "支出", "20.00", "交易成功", "A1")
                  + alipayRow("2024-01-22 13:10:00", "日用百货", "老李家", "苹果", "支出", "10.00", "交易成功", "A2")
                  + alipayRow("2024-01-22 14:10:00", "餐饮美食", "张记小馆", "午饭", "支出", "30.00", "交易成功", "A3")
                  + alipayRow("2024-01-22 15:10:00", "其他", "某某工作室", "杂项", "支出", "40.00", "交易成功", "A4")
                  + alipayRow("2024-01-22 16:10:00", "日用百货", "瑞幸咖啡", "拿铁", "支出", "18.00", "交易成功", "A5"));
    QAbstractItemModel *records = Form1->windows().billImport().ui->tblRecords->model();
    QCOMPARE(column(records, "消费类别"), (QStringList{"人情往来", "食品费用", "食品费用", "其他费用", "食品费用"}));
    QCOMPARE(column(records, "类别依据"), (QStringList{"规则", "账本里上次", "账单分类", "默认", "商家关键词"}));
    QCOMPARE(cell(records, 3, "类别依据").data(Qt::ToolTipRole).toString(), QStringLiteral("无法归类，记作其他费用"));
    QVERIFY(records->setData(cell(records, 3, "消费类别"), QStringLiteral("生活用品"), Qt::EditRole));
    QCOMPARE(cell(records, 3, "类别依据").data().toString(), QStringLiteral("手动"));
}

// The picker shows each category whole; leaving it unchanged is no change, picking another is.
void BillWindowTest::thePickerIsWholeAndOnlyAChangeIsManual()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    QTableView *table = Form1->windows().billImport().ui->tblRecords;
    QAbstractItemModel *records = table->model();
    const QModelIndex category = cell(records, 2, "消费类别");
    const QString was = category.data().toString();
    const QString before = cell(records, 2, "类别依据").data().toString();

    table->setCurrentIndex(category);
    table->edit(category);
    auto *picker = qobject_cast<QComboBox *>(table->indexWidget(category));
    QVERIFY(picker);
    QVERIFY2(table->columnWidth(category.column()) >= picker->sizeHint().width(),
             qPrintable(QStringLiteral("column %1 px, picker %2 px").arg(table->columnWidth(category.column())).arg(picker->sizeHint().width())));
    QCOMPARE(picker->currentText(), was);
    QCOMPARE(picker->currentIndex(), picker->findText(was));   // the list opens at the row's category
    picker->showPopup();
    QVERIFY(!picker->view()->verticalScrollBar()->isVisible());   // every category at once
    const QFontMetrics metrics(picker->view()->font());
    for (int i = 0; i < picker->count(); ++i)
        QVERIFY2(picker->view()->visualRect(picker->model()->index(i, 0)).width() >= metrics.horizontalAdvance(picker->itemText(i)),
                 qPrintable(picker->itemText(i)));
    picker->hidePopup();
    QTest::keyClick(picker, Qt::Key_Return);   // left as it was
    QCoreApplication::processEvents();   // the delegate commits on the next turn
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(category.data().toString(), was);
    QCOMPARE(cell(records, 2, "类别依据").data().toString(), before);
    QVERIFY(before != QStringLiteral("手动"));

    table->edit(category);
    picker = qobject_cast<QComboBox *>(table->indexWidget(category));
    QVERIFY(picker);
    picker->setCurrentText(QStringLiteral("家用电器"));
    QTest::keyClick(picker, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(category.data().toString(), QStringLiteral("家用电器"));
    QCOMPARE(cell(records, 2, "类别依据").data().toString(), QStringLiteral("手动"));
}

// After a change the table keeps its row, its scroll position and the user's widths, so the
// buttons that act on the selected row still find it.
void BillWindowTest::aChangeKeepsTheRowScrollAndWidths()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    QString rows;
    for (int i = 0; i < 60; ++i)
        rows += alipayRow(QStringLiteral("2024-01-%1 12:00:00").arg(1 + i % 28, 2, 10, QChar(u'0')), "其他",
                          QStringLiteral("店铺%1").arg(i), QStringLiteral("商品%1").arg(i), "支出", "1.00", "交易成功",
                          QStringLiteral("N%1").arg(i));
    previewAlipay(rows);
    Form1->windows().billImport().resize(700, 400);
    Form1->windows().billImport().show();
    QTableView *table = Form1->windows().billImport().ui->tblRecords;
    QAbstractItemModel *records = table->model();
    const int item = columnNamed(records, QStringLiteral("消费类型"));
    table->setColumnWidth(item, 123);
    const int row = rowOfItem(records, QStringLiteral("商品50"));
    table->selectRow(row);
    table->scrollTo(records->index(row, item), QAbstractItemView::PositionAtCenter);
    const int scrolled = table->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);

    QVERIFY(records->setData(cell(records, row, "消费类别"), QStringLiteral("游玩费用"), Qt::EditRole));
    QVERIFY(records->setData(cell(records, row, "导入"), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(table->currentIndex().row(), row);
    QVERIFY(table->selectionModel()->isRowSelected(row, QModelIndex()));
    QCOMPARE(table->verticalScrollBar()->value(), scrolled);
    QCOMPARE(table->columnWidth(item), 123);

    Form1->windows().billImport().ui->btnMakeRule->click();
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join(u'\n')));
    QCOMPARE(ledger.query(QStringLiteral("select field, pattern, category from bill_rules")),
             (QList<QVariantList>{{"交易对方", "店铺50", "游玩费用"}}));
    QCOMPARE(table->currentIndex().row(), row);
    QCOMPARE(table->columnWidth(item), 123);
}

// 一键: the chosen category goes to every row of the same counterparty, and to no other.
void BillWindowTest::aCategoryGoesToEveryRowOfTheCounterparty()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    previewAlipay(alipayRow("2024-01-22 12:10:00", "其他", "小区小卖部", "酱油", "支出", "8.00", "交易成功", "A1")
                  + alipayRow("2024-01-23 12:10:00", "其他", "某某工作室", "杂项", "支出", "40.00", "交易成功", "A2")
                  + alipayRow("2024-01-24 12:10:00", "其他", "小区小卖部", "醋", "支出", "6.00", "交易成功", "A3")
                  + alipayRow("2024-01-25 12:10:00", "其他", "小区小卖部", "盐", "支出", "2.00", "交易成功", "A4"));
    QTableView *table = Form1->windows().billImport().ui->tblRecords;
    QAbstractItemModel *records = table->model();
    QVERIFY(records->setData(cell(records, 0, "消费类别"), QStringLiteral("生活用品"), Qt::EditRole));
    table->selectRow(0);
    Form1->windows().billImport().ui->btnApplyParty->click();
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(column(records, "消费类别"), (QStringList{"生活用品", "其他费用", "生活用品", "生活用品"}));
    QCOMPARE(column(records, "类别依据"), (QStringList{"手动", "默认", "手动", "手动"}));
    QCOMPARE(Form1->windows().billImport().ui->lblBusy->text(), QStringLiteral("已把“小区小卖部”的另外 2 行改为生活用品。"));

    // With nothing selected the button says what to do.
    table->clearSelection();
    Form1->windows().billImport().ui->btnApplyParty->click();
    QVERIFY(boxes.texts().value(0).startsWith(QStringLiteral("请先在预览中选中一行")));
}

// The keyboard goes through the window in order and never gets stuck in a table; the window
// still works at a small size.
void BillWindowTest::keyboardAndSmallSizes()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    const Ui::BillImportWindow *ui = Form1->windows().billImport().ui;
    Form1->windows().billImport().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Form1->windows().billImport()));
    ui->tblRecords->setFocus();
    QTest::keyClick(ui->tblRecords, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ui->btnApplyParty);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), ui->tblRecords);

    const QSize least = Form1->windows().billImport().minimumSizeHint();
    QVERIFY2(least.width() <= 560 && least.height() <= 420, qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
    Form1->windows().billImport().resize(least);
    QTest::qWait(0);
    // Three rows in view, and the file summary scrolls rather than pushing the table away.
    QVERIFY(ui->tblRecords->viewport()->height() >= 3 * ui->tblRecords->verticalHeader()->defaultSectionSize());
    QVERIFY(ui->scrFiles->widget()->height() >= ui->lblFiles->heightForWidth(ui->lblFiles->width()));
    for (QPushButton *button : Form1->windows().billImport().findChildren<QPushButton *>()) {
        if (button->isVisible())
            QVERIFY2(button->width() >= button->minimumSizeHint().width(), qPrintable(button->text()));
    }
}

// The built-in merchant keywords stand beside the user's rules, read-only; one of them is
// replaced by a rule with the same text and another category.
void BillWindowTest::theBuiltInKeywordsCanBeReplaced()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    previewAlipay(alipayRow("2024-01-22 12:10:00", "其他", "瑞幸咖啡", "拿铁", "支出", "18.00", "交易成功", "A1"));
    Form1->windows().billImport().ui->btnRules->click();
    auto *rules = Form1->windows().billImport().findChild<BillRulesWindow *>();
    QTableWidget *builtIn = rules->ui->tblBuiltIn;
    const QList<BillRule> table = builtInMerchantRules();
    QVERIFY(!table.isEmpty());
    QCOMPARE(builtIn->rowCount(), table.size());
    QVERIFY(builtIn->editTriggers() == QAbstractItemView::NoEditTriggers);
    const QList<QTableWidgetItem *> found = builtIn->findItems(QStringLiteral("瑞幸"), Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    const int row = found.first()->row();
    QCOMPARE(builtIn->item(row, 2)->text(), QStringLiteral("食品费用"));

    builtIn->selectRow(row);
    QCOMPARE(rules->ui->edtPattern->text(), QStringLiteral("瑞幸"));
    QVERIFY(!rules->ui->btnSave->isEnabled());   // a built-in entry is not the user's to change in place
    rules->ui->cbbCategory->setCurrentText(QStringLiteral("游玩费用"));
    rules->ui->btnAdd->click();
    QCOMPARE(ledger.query(QStringLiteral("select field, pattern, category from bill_rules")),
             (QList<QVariantList>{{table.at(row).field, "瑞幸", "游玩费用"}}));
    QCOMPARE(builtIn->item(row, 3)->text(), QStringLiteral("已由你的规则取代"));
    QCOMPARE(builtIn->rowCount(), table.size());
    QAbstractItemModel *records = Form1->windows().billImport().ui->tblRecords->model();
    QCOMPARE(cell(records, 0, "消费类别").data().toString(), QStringLiteral("游玩费用"));
    QCOMPARE(cell(records, 0, "类别依据").data().toString(), QStringLiteral("规则"));
}

void BillWindowTest::anUnknownFileIsRefusedWithWhatWasExpected()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = writeFile(QStringLiteral("notes.csv"), QByteArray("日期,金额\n2024-01-01,5\n"));
    setBillFileChooser([path] { return QStringList{path}; });
    Form1->ui->actImportBills->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    QCOMPARE(boxes.boxes.first().box, int(Box::ErrorReport));
    QVERIFY(boxes.boxes.first().text.contains(QStringLiteral("无法识别账单“notes.csv”")));
    QCOMPARE(Form1->windows().billImport().ui->tblRecords->model()->rowCount(), 0);
    QVERIFY(!Form1->windows().billImport().ui->btnImport->isEnabled());
}

void BillWindowTest::aLedgerChangedAfterThePreviewIsCheckedAgain()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    const QStringList paths = writeBills();
    preview(paths);
    // Meanwhile a script imports the same bills into the ledger.
    BillStore(ledgerDocument().connection()).importPlan(*previewBills(paths, ledger.file()));
    QCOMPARE(ledger.count(), 3);
    QTest::qWait(0);   // the document tells its windows on the next turn of the event loop
    Form1->windows().billImport().ui->btnImport->click();
    QCOMPARE(ledger.count(), 3);
    QVERIFY2(boxes.texts().last().startsWith(QStringLiteral("预览之后账本有了改动")), qPrintable(boxes.texts().last()));
    QCOMPARE(Form1->windows().billImport().ui->tblRecords->model()->rowCount(), 0);
    QCOMPARE(Form1->windows().billImport().ui->tblInLedger->model()->rowCount(), 4);
}

void BillWindowTest::importUndoAndRulesOnEitherEngine_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("a ledger file") << false;
    QTest::newRow("a family ledger on a server") << true;
}

// The window and its rules window on a document of either engine: a rule made there places a
// row, the import lands with the same records and totals, the undo takes them and their memory back.
void BillWindowTest::importUndoAndRulesOnEitherEngine()
{
    QFETCH(bool, server);
    TestLedger folder;
    Location location = Location::file(folder.file());
    if (server) {
        LEDGERINE_SERVER_OR_END(url);
        location = Location::parse(url);
        LedgerStore::create(location);
    }
    const std::unique_ptr<LedgerStore> member = LedgerStore::open(location, LedgerStore::Hearing::None);
    BoxRecorder boxes;
    LedgerDocument document(location);
    BillImportWindow window(document);
    window.ui->btnRules->click();
    auto *rules = window.findChild<BillRulesWindow *>();
    QVERIFY(rules && rules->isVisible());
    rules->ui->cbbField->setCurrentText(RuleField::Counterparty);
    rules->ui->edtPattern->setText(QStringLiteral("美团"));
    rules->ui->cbbCategory->setCurrentText(QStringLiteral("人情往来"));
    rules->ui->btnAdd->click();
    QCOMPARE(rules->ui->tblRules->rowCount(), 1);

    QSignalSpy shown(&window, &BillImportWindow::previewShown);
    window.previewFiles(writeBills());
    QVERIFY(shown.wait(10000));
    QAbstractItemModel *records = window.ui->tblRecords->model();
    QCOMPARE(column(records, "消费类别"), (QStringList{"人情往来", "生活用品", "水电网费"}));
    QCOMPARE(column(records, "类别依据").first(), QStringLiteral("规则"));
    window.ui->btnImport->click();
    QVERIFY2(boxes.texts().last().startsWith(QStringLiteral("已导入 3 条记录，账本的消费合计净增加 ¥53.00")), qPrintable(boxes.texts().last()));
    QStringList landed;
    member->scan({}, Order::ById, 100, [&](const QList<Record> &page) {
        for (const Record &r : page)
            landed.append(QStringList{r.item, r.amount.decimal(), r.day.toString(Qt::ISODate), r.category, r.note}.join(u'|'));
        return true;
    });
    QCOMPARE(landed, (QStringList{"外卖订单|35.00|2024-01-22|人情往来|支付宝 美团", "纸巾|15.00|2024-01-23|生活用品|支付宝 超市",
                                  "供电|3.00|2024-01-27|水电网费|招商银行 国网电力有限公司"}));
    QVERIFY(!member->sideRows(QStringLiteral("bill_payments")).isEmpty());

    // Changed in the rules window, the rule is what the ledger holds; deleted, it is gone.
    rules->ui->tblRules->selectRow(0);
    rules->ui->cbbCategory->setCurrentText(QStringLiteral("食品费用"));
    rules->ui->btnSave->click();
    QCOMPARE(member->sideRows(QStringLiteral("bill_rules")).first().at(3).toString(), QStringLiteral("食品费用"));

    boxes.boxes.clear();
    boxes.answer = QMessageBox::Yes;
    window.undoLastImport();
    QVERIFY2(boxes.texts().last().startsWith(QStringLiteral("已删除上次导入的 3 条账单记录")), qPrintable(boxes.texts().join(u'\n')));
    QCOMPARE(member->totals({}).count, 0);
    QVERIFY(member->sideRows(QStringLiteral("bill_payments")).isEmpty());

    rules->ui->tblRules->selectRow(0);
    rules->ui->btnDelete->click();
    QCOMPARE(rules->ui->tblRules->rowCount(), 0);
    QVERIFY(member->sideRows(QStringLiteral("bill_rules")).isEmpty());
}

QTEST_MAIN(BillWindowTest)
#include "tst_billwindow.moc"
