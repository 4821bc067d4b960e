#include "support/TestLedger.h"

#include "store/BillFixtures.h"
#include "ui/bills/BillImportWindow.h"
#include "ui/bills/BillRulesWindow.h"
#include "store/bills/BillStore.h"
#include "store/document/LedgerDocument.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui_BillImportWindow.h"
#include "ui_BillRulesWindow.h"
#include "ui_Unit1.h"

#include <QFile>
#include <QSignalSpy>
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
    QSignalSpy shown(billImportWindow, &BillImportWindow::previewShown);
    setBillFileChooser([paths] { return paths; });
    Form1->ui->actImportBills->trigger();
    QVERIFY(billImportWindow->isVisible());
    QVERIFY(shown.wait(10000));
}

QStringList column(QAbstractItemModel *model, int column)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, column).data().toString());
    return texts;
}

} // namespace

class BillWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { setBillFileChooser({}); }
    void previewShowsWhatEachRowBecomes();
    void importListsTheRecordsAndUndoes();
    void undoAfterTheLedgerChanged_data();
    void undoAfterTheLedgerChanged();
    void aChangedCategoryBecomesARule();
    void aTickedPairIsImported();
    void anUnknownFileIsRefusedWithWhatWasExpected();
    void aLedgerChangedAfterThePreviewIsCheckedAgain();
};

void BillWindowTest::previewShowsWhatEachRowBecomes()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    const Ui::BillImportWindow *ui = billImportWindow->ui;
    QCOMPARE(column(ui->tblRecords->model(), 3), (QStringList{"外卖订单", "纸巾", "供电"}));
    QCOMPARE(column(ui->tblRecords->model(), 4), (QStringList{"¥35.00", "¥15.00", "¥3.00"}));
    QCOMPARE(column(ui->tblRecords->model(), 5), (QStringList{"食品费用", "生活用品", "水电网费"}));
    QCOMPARE(column(ui->tblRefunds->model(), 7), QStringList{"已从原支付中扣除"});
    QCOMPARE(ui->tblSkipped->model()->rowCount(), 2);   // the closed payment and the income
    QCOMPARE(ui->tblPairs->model()->rowCount(), 1);
    QVERIFY(ui->tblPairs->model()->index(0, 7).data().toString().contains(QStringLiteral("支付宝 美团")));
    QCOMPARE(ui->tabPreview->tabText(4), QStringLiteral("可能重复（1）"));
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
    billImportWindow->ui->btnImport->click();
    QVERIFY(!billImportWindow->isVisible());
    QCOMPARE(ledger.count(), 4);
    QCOMPARE(ledger.query(QStringLiteral("select sum(消费价格) from qian")).first().first().toDouble(), 54.0);
    QCOMPARE(gridIds().size(), 3);   // the grid lists what was added
    QVERIFY2(boxes.texts().last().startsWith(QStringLiteral("已导入 3 条记录，账本的消费合计净增加 ¥53.00")), qPrintable(boxes.texts().last()));

    // The same bills again: nothing new.
    preview(QStringList{QFileInfo(QStringLiteral("alipay.csv")).absoluteFilePath(), QFileInfo(QStringLiteral("cmb.csv")).absoluteFilePath()});
    QCOMPARE(billImportWindow->ui->tblRecords->model()->rowCount(), 0);
    QCOMPARE(billImportWindow->ui->tblInLedger->model()->rowCount(), 4);
    QVERIFY(!billImportWindow->ui->btnImport->isEnabled());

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
    // the meal goes, and the edited record's payment and refund stay known.
    QTest::newRow("one imported record edited, one deleted")
        << "edit" << QList<qint64>{1, 3} << "已删除上次导入的 1 条账单记录。导入后被修改过的 1 条记录保留在账本中。"
        << QStringList{"A2", "A2_R", "A3"};   // the closed payment is remembered too, with no record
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
    billImportWindow->ui->btnImport->click();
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
    QAbstractItemModel *records = billImportWindow->ui->tblRecords->model();
    QVERIFY(records->setData(records->index(0, 5), QStringLiteral("人情往来"), Qt::EditRole));
    QCOMPARE(records->index(0, 5).data().toString(), QStringLiteral("人情往来"));
    billImportWindow->ui->tblRecords->setCurrentIndex(records->index(0, 0));
    billImportWindow->ui->btnMakeRule->click();
    QCOMPARE(ledger.query(QStringLiteral("select field, pattern, category from bill_rules")),
             (QList<QVariantList>{{"交易对方", "美团", "人情往来"}}));

    // The next import of the counterparty learns it; the rules window lists and deletes it.
    billImportWindow->ui->btnClose->click();
    preview(paths);
    QCOMPARE(billImportWindow->ui->tblRecords->model()->index(0, 5).data().toString(), QStringLiteral("人情往来"));
    billImportWindow->ui->btnRules->click();
    auto *rules = billImportWindow->findChild<BillRulesWindow *>();
    QVERIFY(rules && rules->isVisible());
    QCOMPARE(rules->ui->tblRules->rowCount(), 1);
    rules->ui->tblRules->selectRow(0);
    boxes.answer = QMessageBox::Yes;
    rules->ui->btnDelete->click();
    QCOMPARE(rules->ui->tblRules->rowCount(), 0);
    QCOMPARE(billImportWindow->ui->tblRecords->model()->index(0, 5).data().toString(), QStringLiteral("食品费用"));
}

void BillWindowTest::aTickedPairIsImported()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    preview(writeBills());
    QAbstractItemModel *pairs = billImportWindow->ui->tblPairs->model();
    QVERIFY(pairs->setData(pairs->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(billImportWindow->ui->tblRecords->model()->rowCount(), 4);
    billImportWindow->ui->btnImport->click();
    QCOMPARE(ledger.count(), 4);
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
    QCOMPARE(billImportWindow->ui->tblRecords->model()->rowCount(), 0);
    QVERIFY(!billImportWindow->ui->btnImport->isEnabled());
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
    billImportWindow->ui->btnImport->click();
    QCOMPARE(ledger.count(), 3);
    QVERIFY2(boxes.texts().last().startsWith(QStringLiteral("预览之后账本有了改动")), qPrintable(boxes.texts().last()));
    QCOMPARE(billImportWindow->ui->tblRecords->model()->rowCount(), 0);
    QCOMPARE(billImportWindow->ui->tblInLedger->model()->rowCount(), 4);
}

QTEST_MAIN(BillWindowTest)
#include "tst_billwindow.moc"
