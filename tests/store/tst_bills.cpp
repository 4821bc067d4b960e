/*
 * Tests the bill import path end to end, first on settled BillPlans in memory and then against a
 * real ledger. In memory, it checks amount parsing, recognition of each export layout, row
 * classification, refunds netted against their payments, bank rows paired with wallet payments,
 * and refusal of damaged files. Every plan goes through the same passes in the same order
 * (classify, markDuplicates, pairBankLines, settle). The store tests import settled plans through
 * EngineLedger, either into a SQLite file via StoreConnection or into a fresh server database via
 * LedgerStore. They then compare records, totals, the remembered payments that stop re-imports,
 * undo, category choice and rules. Server rows skip, or fail under CI, when no test cluster
 * answers, and cleanup drops the fresh server ledgers after every test row.
 */
#include "BillFixtures.h"

#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "store/api/LedgerStore.h"

#include "store/bills/BillPlan.h"
#include "store/bills/BillReader.h"
#include "store/bills/BillStatements.h"
#include "store/bills/BillStore.h"
#include "store/bills/BillText.h"
#include "store/sqlite/LedgerMaker.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QtTest>
#include <sqlite3.h>

#include <QThread>
#include <thread>

using namespace BillFixtures;

// QFETCH and QTest::addColumn need these enums registered as metatypes before a data table can
// carry them.
Q_DECLARE_METATYPE(BillOutcome)
Q_DECLARE_METATYPE(CategoryOrigin)
Q_DECLARE_METATYPE(Location::Kind)

namespace {

// Runs the passes in a fixed order: classify builds lines from the read files, markDuplicates asks
// inLedger how many copies of each line the ledger already holds, pairBankLines matches bank rows
// to wallet payments, and settle decides outcomes; tests call settle again after ticking lines, so
// it is the pass that turns take flags into outcomes.
BillPlan settled(const QList<BillFile> &read, const std::function<int(const BillLine &)> &inLedger = {})
{
    BillPlan plan = BillPlan::classify(read);
    // An empty std::function would throw when called, so a missing callback becomes one that
    // reports zero held copies, which means an empty ledger where every line is new.
    plan.markDuplicates(inLedger ? inLedger : [](const BillLine &) { return 0; });
    plan.pairBankLines();
    plan.settle();
    return plan;
}

// Each byte array is read as a bill named bill0, bill1 and so on, in the order given, so the
// plan's files keep the caller's order.
BillPlan settled(const QList<QByteArray> &files, const std::function<int(const BillLine &)> &inLedger = {})
{
    QList<BillFile> read;
    for (int i = 0; i < files.size(); ++i)
        read.append(readBillBytes(files.at(i), QStringLiteral("bill%1").arg(i)));
    return settled(read, inLedger);
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Writes into the current folder and stops the whole run through qFatal on a short write, since
// every later step would read a broken fixture; the absolute path is returned because previewBills
// takes paths.
QString writeBill(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture");
    return QFileInfo(file).absoluteFilePath();
}

// Previews against qian.mdb in the current folder; the file-only tests that call this expect their
// TestLedger and StoreConnection to work on that same file, which is why their imports show up in
// ledger.query afterwards.
BillPlan preview(const QStringList &paths)
{
    return *previewBills(paths, QFileInfo(QStringLiteral("qian.mdb")).absoluteFilePath());
}

// Rows stamped with this time land on the day 2023-01-15, as the expected record strings show.
const QString January = QStringLiteral("2023-01-15 12:00:00");

// The ledger a test imports into, on either engine: the file of a TestLedger through the
// program's own connection (as the window's), or the same ledger moved to a fresh database of
// the test cluster, through the store interface. Both preview through previewBills.
class EngineLedger
{
public:
    // File engine: the location is the TestLedger's file and a default StoreConnection does the
    // writing; m_file is declared before m_location, so it is already constructed when its path is
    // read here. Server engine: an empty URL means no cluster, leaving both pointers null so
    // ready() is false; otherwise the ledger is created and then opened.
    explicit EngineLedger(Location::Kind engine)
    {
        if (engine == Location::File) {
            m_location = Location::file(m_file.file());
            m_con1 = std::make_unique<StoreConnection>();
            return;
        }
        const QString url = TestServer::freshLedgerUrl();
        if (url.isEmpty())
            return;
        m_location = Location::parse(url);
        LedgerStore::create(m_location);
        m_store = LedgerStore::open(m_location, LedgerStore::Hearing::None);
    }
    // False when the server row has no cluster to run on.
    bool ready() const { return m_con1 || m_store; }
    // True only when the server branch got far enough to open a store; the file branch never sets
    // m_store.
    bool onServer() const { return m_store != nullptr; }
    const Location &location() const { return m_location; }
    TestLedger &file() { return m_file; }

    // Both engines preview through the same previewBills call; only the location differs.
    BillPlan preview(const QStringList &paths) { return *previewBills(paths, m_location); }
    // On a server the static BillStore functions work on the open LedgerStore; on a file a
    // temporary BillStore is built over the connection for this one call, and the same dispatch
    // repeats in the methods below.
    BillImport import(const BillPlan &plan)
    {
        return m_store ? BillStore::importPlan(*m_store, plan) : BillStore(*m_con1).importPlan(plan);
    }
    // Reports what an undo of this import would take without changing anything; the tests expect
    // its asImported count to match the one undo returns.
    ImportUndo::Preview previewUndo(const BillImport &added)
    {
        return m_store ? BillStore::previewUndo(*m_store, added) : BillStore(*m_con1).previewUndo(added);
    }
    // Takes an import back; the result's asImported and changed counts say how many records left
    // as imported and how many stayed because they were edited.
    ImportUndo::Preview undo(const BillImport &added)
    {
        return m_store ? BillStore::undoImport(*m_store, added) : BillStore(*m_con1).undoImport(added);
    }
    // Rule methods dispatch the same way, so a rule test runs unchanged on either engine.
    QList<BillRule> rules() { return m_store ? BillStore::rules(*m_store) : BillStore(*m_con1).rules(); }
    qint64 addRule(const BillRule &rule)
    {
        return m_store ? BillStore::addRule(*m_store, rule) : BillStore(*m_con1).addRule(rule);
    }
    void updateRule(const BillRule &rule)
    {
        m_store ? BillStore::updateRule(*m_store, rule) : BillStore(*m_con1).updateRule(rule);
    }
    void deleteRule(qint64 id) { m_store ? BillStore::deleteRule(*m_store, id) : BillStore(*m_con1).deleteRule(id); }

    // The records as text (item, quantity, amount, day, category, note) in 编号 order, read
    // through the interface on either engine, and their sum.
    QStringList records()
    {
        // Pages of at most 1000 records are scanned in id order; the callback returns true for
        // every page so that the scan reads the whole ledger.
        QStringList rows;
        reader().scan({}, Order::ById, 1000, [&](const QList<Record> &page) {
            for (const Record &r : page)
                rows.append(QStringList{r.item, r.quantity, r.amount.decimal(), r.day.toString(Qt::ISODate), r.category, r.note}
                                .join(u'|'));
            return true;
        });
        return rows;
    }
    // An empty filter totals the whole ledger; sum and count are compared against hand-worked
    // figures.
    Totals totals() { return reader().totals({}); }
    // Deletes the records of an item, as a member typing 删除 would; or gives them another category (修改).
    void removeItem(const QString &item) { editItem(item, {}); }
    // An empty optional deletes the item's records and a value moves them to that category. The
    // matching records are gathered by a full scan first and only then changed inside one write
    // transaction.
    void editItem(const QString &item, const std::optional<QString> &category)
    {
        LedgerStore &store = reader();
        QList<Record> records;
        store.scan({}, Order::ById, 1000, [&](const QList<Record> &page) {
            for (const Record &r : page) {
                if (r.item == item)
                    records.append(r);
            }
            return true;
        });
        store.write([&](WriteTx &tx) {
            // Each record is copied, so changing its category does not alter the gathered list;
            // the whole record goes back through change().
            for (Record record : std::as_const(records)) {
                if (!category) {
                    tx.remove(record.id);
                    continue;
                }
                record.category = *category;
                tx.change(record);
            }
        });
    }

private:
    // Reads go through a second LedgerStore opened lazily on the same location, even for the file
    // engine, so records() and totals() compare both engines through one interface; it is opened
    // on first use and kept for later calls.
    LedgerStore &reader()
    {
        if (!m_reader)
            m_reader = LedgerStore::open(m_location, LedgerStore::Hearing::None);
        return *m_reader;
    }
    // Declared first so the constructor can read its path; it exists on both engines, and on a
    // server it holds hand-written records before they are copied over.
    TestLedger m_file;
    Location m_location;
    // Set only for the file engine.
    std::unique_ptr<StoreConnection> m_con1;
    // Set only for the server engine; ready() and onServer() test it.
    std::unique_ptr<LedgerStore> m_store;
    std::unique_ptr<LedgerStore> m_reader;
};

// Gives a test the two rows file and server, for test functions whose _data slot only calls this.
void engines()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::newRow("file") << Location::File;
    QTest::newRow("server") << Location::Server;
}

} // namespace

// Declares the ledger in the calling test's scope. Without a cluster the row fails when CI is
// "true", so a missing fixture cannot pass silently, and is skipped otherwise.
#define ENGINE_LEDGER(ledger, engine)                                                                   \
    EngineLedger ledger(engine);                                                                        \
    if (!ledger.ready()) {                                                                              \
        if (qgetenv("CI") == "true")                                                                   \
            QFAIL("no PostgreSQL test cluster: the pg_cluster_start fixture did not run");             \
        QSKIP("no PostgreSQL test cluster (run through ctest)");                                       \
    }

class TestBills : public QObject
{
    Q_OBJECT

private slots:
    void amounts_data();
    void amounts();
    void recognisesEachLayout_data();
    void recognisesEachLayout();
    void classifiesRows_data();
    void classifiesRows();
    void refundsLowerSpendingOnce_data();
    void refundsLowerSpendingOnce();
    void overlappingBillsAddEachPaymentOnce();
    void bankRowPairsWithWalletPayment();
    void refusesHostileFiles_data();
    void refusesHostileFiles();
    void totalsRefuseRatherThanWrap();

    // The store: the ledger's side tables, duplicates, categories, the transaction.
    void cleanup() { TestServer::dropFreshLedgers(); }
    void importAddsEachPaymentOnceAndUndoes_data() { engines(); }
    void importAddsEachPaymentOnceAndUndoes();
    void refundOfAnImportedPaymentTakesItsCategory();
    void categoriesLearn_data();
    void categoriesLearn();
    void itemsAndCategoriesMakeSense_data();
    void itemsAndCategoriesMakeSense();
    void merchantTableFillsWhatAnEmptyLedgerLacks();
    void refundsAcrossImports_data();
    void refundsAcrossImports();
    void twoProgramsImportABillOnce_data() { engines(); }
    void twoProgramsImportABillOnce();
    void numberlessRowsAreKnownByWhatTheySay();
    void earlierLedgerIsUpgradedInPlace();
    void realBillsNetAsWorkedByHand_data();
    void realBillsNetAsWorkedByHand();
    void bankRowPairsWithImportedWalletRecord();
    void importIsAllOrNothing();
    void rulesLiveInTheLedger_data() { engines(); }
    void rulesLiveInTheLedger();
    void realBillsImportAlikeOnBothEngines();
    void undoKeepsWhatWasEditedAndItsMemory_data() { engines(); }
    void undoKeepsWhatWasEditedAndItsMemory();
};

// The expected units show 10000 units to the yuan: 6.51 is 65100. Amounts are rounded to whole
// cents, so 0.005 becomes 0.01, which is 100 units, and 12.339999999999999 becomes 12.34, which is
// 123400. The -1 that marks "not an amount" cannot collide with a real result, because a
// whole-cent amount is always a multiple of 100 units.
void TestBills::amounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("units");
    QTest::newRow("a bare amount with padding") << " 6.51 \t" << qint64(65100);
    QTest::newRow("the yen sign of U+00A5") << "¥28.16" << qint64(281600);
    QTest::newRow("the full-width yen sign") << "￥5" << qint64(50000);
    QTest::newRow("grouping and a sign") << "-1,000.00" << qint64(-10000000);
    QTest::newRow("a workbook's binary noise is the cent it means") << "548.58000000000004" << qint64(5485800);
    QTest::newRow("a workbook's noise just below a cent") << "12.339999999999999" << qint64(123400);
    QTest::newRow("exponent form") << "7.0000000000000007E-2" << qint64(700);
    QTest::newRow("a half cent rounds away from zero") << "0.005" << qint64(100);
    QTest::newRow("JD's note of a partial refund is not part of it") << "131.77(已退款89.84)" << qint64(1317700);
    QTest::newRow("a card statement's place suffix") << "-3.90(CN)" << qint64(-39000);
    QTest::newRow("not an amount") << "/" << qint64(-1);
    QTest::newRow("two points") << "1.2.3" << qint64(-1);
}

void TestBills::amounts()
{
    QFETCH(QString, text);
    QFETCH(qint64, units);
    // A parse failure yields an empty optional, which value_or turns into the -1 sentinel.
    QCOMPARE(parseBillAmount(text).value_or(-1), units);
}

// net is in units and counts only spending: the JD row nets 131.77 less its 89.84 already
// refunded, giving 41.93, which is 419300. The first debit card file counts just the 3.00 payment,
// not the 1,234.00 income or the ATM withdrawal. The credit card file counts 56.78 + 8000.00,
// which is 8056.78 or 80567800, and leaves out the repayment.
void TestBills::recognisesEachLayout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("net");          // what the ledger would gain
    QTest::addColumn<QString>("firstItem");   // the first record's item, category and note
    QTest::addColumn<QString>("firstCategory");
    QTest::addColumn<QString>("firstNote");

    QTest::newRow("Alipay 2023, GBK, padded cells")
        << gb18030(alipayApp2023(alipayRow("2023-02-12 21:32:14", "餐饮美食", "美团", "外卖订单", "支出", "49.74", "交易成功", "A1")
                                 + alipayRow("2023-02-13 08:00:00", "转账红包", "张三", "转账", "收入", "100.00", "交易成功", "A2")))
        << "支付宝" << "GB18030" << 2 << qint64(497400) << "外卖订单" << "食品费用" << "支付宝 美团";
    QTest::newRow("Alipay after October 2025: the new company in the separator, one preamble line fewer")
        << gb18030(alipayApp2023(alipayRow("2025-11-02 10:00:00", "交通出行", "一卡通", "一卡通充值", "支出", "50.00", "交易成功", "B1"),
                                 QStringLiteral("支付宝支付科技有限公司")).remove(QStringLiteral("姓名：某某\n")))
        << "支付宝" << "GB18030" << 1 << qint64(500000) << "一卡通充值" << "交通费用" << "支付宝 一卡通";
    QTest::newRow("Alipay 2021: data first, 交易时间 last, the preamble after it")
        << gb18030(QStringLiteral(
               "------------------------支付宝（中国）网络技术有限公司  电子客户回单------------------------\n"
               "收/支 ,交易对方 ,对方账号 ,商品说明 ,收/付款方式 ,金额 ,交易状态 ,交易分类 ,交易订单号 ,商家订单号 ,交易时间 ,\n"
               "支出 ,东莞肯德基 ,dgb@x.com ,KFC套餐 ,余额宝 ,79.00 ,交易成功 ,餐饮美食 ,123456\t,ABC\t,2020-06-14 12:43:26 ,\n"
               "其他 ,广发基金 , ,余额宝-单次转入 ,余额 ,2.00 ,交易成功 ,投资理财 ,123457\t, \t,2021-05-30 23:43:37 ,\n"
               "------------------------------------------------------------------------------------\n"
               "导出信息：\n"
               "起始时间：[2020-06-01 00:00:00] 终止时间：[2021-06-19 23:59:59]\n"
               "共2笔记录\n"))
        << "支付宝" << "GB18030" << 2 << qint64(790000) << "KFC套餐" << "食品费用" << "支付宝 东莞肯德基";
    QTest::newRow("Alipay web export, with its totals footer")
        << gb18030(QStringLiteral(
               "支付宝交易记录明细查询\n"
               "---------------------------------交易记录明细列表------------------------------------\n"
               "交易号 ,商家订单号 ,交易创建时间 ,付款时间 ,最近修改时间 ,交易来源地 ,类型 ,交易对方 ,商品名称 ,金额（元） ,收/支 ,交易状态 ,服务费（元） ,成功退款（元） ,备注 ,资金状态 ,\n"
               "111\t,S1\t,2019-09-30 13:11:25 ,2019-09-30 13:11:25 ,2019-09-30 13:11:25 ,其他 ,即时到账交易 ,麦当劳 ,麦当劳 ,27.00 ,支出 ,交易成功 ,0.00 ,0.00 , ,已支出 ,\n"
               "------------------------------------------------------------------------------------\n"
               "共1笔记录\n"
               "已支出:1笔,27元\n"))
        << "支付宝" << "GB18030" << 1 << qint64(270000) << "麦当劳" << "其他费用" << "支付宝 麦当劳";
    // The three WeChat rows net only the 28.16 purchase: the 500.00 transfer to a person waits as
    // a question and the withdrawal is no spending.
    QTest::newRow("WeChat CSV with a BOM, a quoted row with TABs after its quotes, / for empty")
        << QByteArray("\xEF\xBB\xBF")
               + utf8(wechatCsv(QStringLiteral(
                   "2024-03-26 12:45:27,\"商户消费\",\"米线店\",\"总共消费:28.16\",\"支出\",¥28.16,\"中国银行(1234)\",\"支付成功\",\"3985734\"\t,\"129847129\"\t,\"/\"\n"
                   "2024-03-22 12:34:56,转账,房东,/,支出,￥500.00,零钱通,朋友已收钱,3985735,129847130,/\n"
                   "2024-03-15 16:29:37,零钱提现,招商银行,\"/\",/,¥100.10,工商银行,提现已到账,207210715\t,/\t,\"服务费¥0.10\"\n")))
        << "微信" << "UTF-8 (BOM)" << 3 << qint64(281600) << "米线店" << "其他费用" << "微信 米线店";
    QTest::newRow("WeChat XLSX of 2025, amounts as text")
        << xlsx(wechatSheetHead(false)
                << QStringList{"2025-08-09 13:25:22", "商户消费", "美团平台商户", "美团订单-12345", "支出", "¥9.90", "工商银行", "支付成功", "W1", "M1", "/"})
        << "微信" << "XLSX" << 1 << qint64(99000) << "美团平台商户" << "其他费用" << "微信 美团平台商户";
    // The leading = makes these numeric cells; 548.58000000000004 must still be the cent 548.58,
    // and the 0.07 red packet is income, so it adds nothing.
    QTest::newRow("WeChat XLSX of 2026, numeric amounts with binary noise")
        << xlsx(wechatSheetHead(true)
                << QStringList{"2026-02-20 18:36:44", "商户消费", "超市", "/", "支出", "=548.58000000000004", "零钱", "支付成功", "W2", "M2", "/"}
                << QStringList{"2026-02-21 10:48:09", "微信红包", "朋友", "/", "收入", "=7.0000000000000007E-2", "/", "已存入零钱", "W3", "/", "/"})
        << "微信" << "XLSX" << 2 << qint64(5485800) << "超市" << "其他费用" << "微信 超市";
    QTest::newRow("JD Finance, BOM, a partial refund beside the amount")
        << QByteArray("\xEF\xBB\xBF")
               + utf8(QStringLiteral(
                   "导出信息：\n日期区间：2024-12-01 至 2024-12-31\n\n"
                   "交易时间,商户名称,交易说明,金额,收/付款方式,交易状态,收/支,交易分类,交易订单号,商家订单号,备注\n"
                   "2024-12-28 13:27:56\t,京东平台商户,卫衣 等多件,131.77(已退款89.84),信用卡,交易成功,支出,服饰内衣,J1\t,M1\t, ,\n"
                   "2024-12-28 13:28:32\t,京东平台商户,退款-卫衣,89.84,信用卡,退款成功,不计收支,网购,J1\t,M1\t, ,\n"))
        << "京东金融" << "UTF-8 (BOM)" << 2 << qint64(419300) << "卫衣 等多件" << "衣物费用" << "京东金融 京东平台商户";
    QTest::newRow("CMB debit: signed amounts with grouping, account numbers off the counterparty")
        << utf8(QStringLiteral(
               "记账日期,货币,交易金额,联机余额,交易摘要,对手信息,客户摘要\n"
               "2024-01-01,CNY,\"1,234.00\",\"1,271.66\",代发住房公积金,北京住房公积金管理中心1111111111,约定提取\n"
               "2024-01-27,CNY,-3.00,81.22,一网通支付,国网电力有限公司99999999999999,供电\n"
               "2024-01-20,CNY,\"-1,000.00\",123.45,银联ATM取款,,银联 ATM 取款\n"))
        << "招商银行" << "UTF-8" << 3 << qint64(30000) << "供电" << "其他费用" << "招商银行 国网电力有限公司";
    QTest::newRow("CMB credit: MM/DD days take the title's year, December before a January statement")
        << utf8(QStringLiteral(
               "招商银行信用卡对账单（个人消费卡账户 2024年01月）\n"
               "交易日,记账日,交易摘要,人民币金额,卡号末四位,交易地金额\n"
               ",12/30,财付通还款,-345.67,1234,-345.67\n"
               "12/29,12/30,掌上生活影票-电影票,56.78,1234,56.78\n"
               "01/05,01/07,中国移动,\"8,000.00\",1234,\"8,000.00(CN)\"\n"))
        << "招商银行信用卡" << "UTF-8" << 3 << qint64(80567800) << "掌上生活影票-电影票" << "其他费用" << "招商银行信用卡 掌上生活影票-电影票";
    // Only the 13.40 payment counts; the salary row is income, and the totals line after the blank
    // row must not be read as a row.
    QTest::newRow("ICBC debit: padded cells ending in TABs, a column per direction, - for empty")
        << utf8(QStringLiteral(
               "明细查询文件下载\n\n"
               "交易日期,摘要,交易详情,交易场所,交易国家或地区简称,钞/汇,交易金额(收入),交易金额(支出),交易币种,记账金额(收入),记账金额(支出),记账币种,余额,对方户名,对方账户\n"
               "2023-05-02 \t,\"消费 \t\",\" \t\",\"麦当劳 \t\",\"CHN \t\",钞 \t,\"- \t\",\"- \t\",- \t,\" \t\",\"13.40 \t\",人民币 \t,\"1,000.00 \t\",\"财付通 \t\",\"1234 \t\",\n"
               "2023-04-14 \t,\"工资 \t\",\" \t\",\" \t\",\"CHN \t\",钞 \t,\"- \t\",\"- \t\",- \t,\"1,234.56 \t\",\" \t\",人民币 \t,\"2,000.00 \t\",\"ABC公司 \t\",\"1234 \t\",\n"
               " \n"
               "人民币合计,,,,,,,,,\"1,234.56 \t\",\"13.40 \t\",\n"))
        << "工商银行" << "UTF-8" << 2 << qint64(134000) << "麦当劳" << "其他费用" << "工商银行 财付通";
}

void TestBills::recognisesEachLayout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, source);
    QFETCH(QString, encoding);
    QFETCH(int, rows);
    QFETCH(qint64, net);
    QFETCH(QString, firstItem);
    QFETCH(QString, firstCategory);
    QFETCH(QString, firstNote);

    // Each case holds one file, so the first file of the plan is the one under test; a valid
    // periodFrom shows a period was found in every layout.
    BillPlan plan = settled({bytes});
    QCOMPARE(billSourceName(plan.files.first().layout), source);
    QCOMPARE(plan.files.first().encoding, encoding);
    QCOMPARE(plan.files.first().rows.size(), rows);
    QVERIFY(plan.files.first().periodFrom.isValid());
    QCOMPARE(plan.netUnits(), net);
    // settled runs no category pass, so categories are filled here with the built-in guess or the
    // fallback before records() builds record texts from them.
    for (BillLine &line : plan.lines)
        line.category = builtInCategory(line).isEmpty() ? fallbackCategory() : builtInCategory(line);
    const QList<BillRecord> records = plan.records();
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.first().item, firstItem);
    QCOMPARE(records.first().category, firstCategory);
    QCOMPARE(records.first().note, firstNote);
    QCOMPARE(records.first().quantity, QStringLiteral("1"));
}

// Every bill here holds one 20.00 row, so an Add line nets 200000 units and anything else nets
// zero; reason only needs to appear somewhere in settledReason.
void TestBills::classifiesRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<BillOutcome>("outcome");
    QTest::addColumn<QString>("reason");   // part of the reason the preview shows

    const auto alipay = [](const char *kind, const char *goods, const char *direction, const char *status) {
        return gb18030(alipayApp2023(alipayRow("2023-02-12 21:32:14", kind, "对方", goods, direction, "20.00", status, "X1")));
    };
    const auto wechat = [](const char *kind, const char *direction, const char *status) {
        return utf8(wechatCsv(QStringLiteral("2024-03-02 10:00:00,%1,对方,/,%2,¥20.00,零钱,%3,X1,/,/\n").arg(kind, direction, status)));
    };
    QTest::newRow("Alipay 支出 交易成功 is spending") << alipay("日用百货", "商品", "支出", "交易成功") << BillOutcome::Add << "";
    QTest::newRow("Alipay 等待确认收货: the money has left") << alipay("日用百货", "商品", "支出", "等待确认收货") << BillOutcome::Add << "";
    QTest::newRow("Alipay 交易关闭 is not") << alipay("日用百货", "商品", "支出", "交易关闭") << BillOutcome::Skipped << "交易关闭";
    QTest::newRow("Alipay 收入") << alipay("转账红包", "转账", "收入", "交易成功") << BillOutcome::Skipped << "收入";
    QTest::newRow("Alipay 不计收支 fund sale") << alipay("投资理财", "基金-卖出至余额宝", "不计收支", "交易成功") << BillOutcome::Skipped << "不计收支";
    QTest::newRow("Alipay 2021's 其他") << alipay("投资理财", "余额宝-单次转入", "其他", "交易成功") << BillOutcome::Skipped << "不计收支";
    QTest::newRow("Alipay 支出 into a fund is still no spending") << alipay("投资理财", "某基金-买入", "支出", "交易成功") << BillOutcome::Skipped << "理财";
    QTest::newRow("Alipay unknown status keeps the money") << alipay("日用百货", "商品", "支出", "等待付款") << BillOutcome::Skipped << "等待付款";
    QTest::newRow("WeChat 已转账") << wechat("扫二维码付款", "支出", "已转账") << BillOutcome::Add << "";
    QTest::newRow("WeChat 转账 to a person asks") << wechat("转账", "支出", "对方已收钱") << BillOutcome::Ask << "转账给个人";
    QTest::newRow("Alipay car insurance: 投资理财 but 支出") << alipay("投资理财", "蚂蚁保车险服务", "支出", "交易成功") << BillOutcome::Add << "";
    QTest::newRow("Alipay power bank: 信用借还 but 支出") << alipay("信用借还", "怪兽充电宝", "支出", "交易成功") << BillOutcome::Add << "";
    QTest::newRow("Alipay move into one's own 余利宝 is no spending")
        << alipay("其他", "支付宝转入到余利宝", "支出", "交易成功") << BillOutcome::Skipped << "转入自己";
    QTest::newRow("Alipay 转账 to a person asks") << alipay("转账红包", "转账", "支出", "交易成功") << BillOutcome::Ask << "转账给个人";
    QTest::newRow("a ¥0.00 row is said for what it is, never 已全额退款")
        << gb18030(alipayApp2023(alipayRow("2023-02-12 21:32:14", "医疗健康", "医院", "医保支付(不含自费)", "支出", "0.00", "支付成功", "X1")))
        << BillOutcome::Skipped << "¥0.00";
    QTest::newRow("\"-0\" on a card is no refund")
        << utf8(QStringLiteral("记账日期,货币,交易金额,联机余额,交易摘要,对手信息,客户摘要\n2024-01-27,CNY,-0,81.22,一网通支付,商户,供电\n"))
        << BillOutcome::Skipped << "¥0.00";
    QTest::newRow("WeChat 对方已退还") << wechat("转账", "支出", "对方已退还") << BillOutcome::Skipped << "对方已退还";
    QTest::newRow("WeChat 提现失败") << wechat("零钱提现", "/", "提现失败，已退回零钱") << BillOutcome::Skipped << "不计收支";
    QTest::newRow("WeChat neutral /: 信用卡还款") << wechat("信用卡还款", "/", "支付成功") << BillOutcome::Skipped << "不计收支";
    QTest::newRow("WeChat 零钱充值") << wechat("零钱充值", "/", "充值完成") << BillOutcome::Skipped << "零钱充值";
    QTest::newRow("WeChat 收入 红包") << wechat("微信红包", "收入", "已存入零钱") << BillOutcome::Skipped << "收入";
}

void TestBills::classifiesRows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(BillOutcome, outcome);
    QFETCH(QString, reason);
    const BillPlan plan = settled({bytes});
    // One row in, one line out: classification neither splits nor drops a row.
    QCOMPARE(plan.lines.size(), 1);
    QCOMPARE(plan.lines.first().outcome, outcome);
    QVERIFY2(plan.lines.first().settledReason.contains(reason), qPrintable(plan.lines.first().settledReason));
    // A reason may speak of a refund only where the expected reason itself mentions one, which
    // keeps a 0.00 row from being explained as a refund.
    QVERIFY(!plan.lines.first().settledReason.contains(QStringLiteral("退款")) || reason.contains(QStringLiteral("退")));
    QCOMPARE(plan.netUnits(), outcome == BillOutcome::Add ? qint64(200000) : qint64(0));
    // The plan is copied before ticking, so the unticked checks above keep their own plan.
    if (outcome == BillOutcome::Ask) {
        // Ticked, a person's transfer is spending after all.
        BillPlan ticked = plan;
        ticked.lines.first().take = true;
        ticked.settle();
        QCOMPARE(ticked.netUnits(), qint64(200000));
    }
}

// Worked nets: 100.00 paid less 30.00 refunded is 70.00, or 700000 units, in one record. The web
// export's 3000.00 less 2725.42 is 274.58, or 2745800, whether the refund shows in the payment's
// column or as its own row. WeChat's 80.00 less 20.00 is 60.00.
void TestBills::refundsLowerSpendingOnce_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<int>("records");
    QTest::addColumn<qint64>("net");

    const QByteArray paidAndRefunded = gb18030(alipayApp2023(
        alipayRow("2023-02-04 18:21:04", "退款", "超市", "退款-牛奶", "不计收支", "30.00", "退款成功", "P1_R1")
        + alipayRow("2023-02-01 10:00:00", "餐饮美食", "超市", "牛奶", "支出", "100.00", "交易成功", "P1")));
    QTest::newRow("payment and refund in one file: one netted record") << QList<QByteArray>{paidAndRefunded} << 1 << qint64(700000);
    QTest::newRow("refund alone: a negative record")
        << QList<QByteArray>{gb18030(alipayApp2023(alipayRow("2023-02-04 18:21:04", "退款", "超市", "退款-牛奶", "不计收支", "30.00", "退款成功", "P9_R1")))}
        << 1 << qint64(-300000);
    QTest::newRow("refund of a closed payment: neither counts")
        << QList<QByteArray>{gb18030(alipayApp2023(
               alipayRow("2023-01-09 18:22:28", "退款", "一卡通", "退款-一卡通充值", "不计收支", "50.00", "退款成功", "C1_R1")
               + alipayRow("2023-01-09 18:21:50", "交通出行", "一卡通", "一卡通充值", "支出", "50.00", "交易关闭", "C1")))}
        << 0 << qint64(0);
    QTest::newRow("the same refund exported twice (其他 and 收入) never passes the payment")
        << QList<QByteArray>{gb18030(alipayApp2023(
               alipayRow("2023-02-01 10:00:00", "日用百货", "店", "消毒液", "支出", "109.90", "交易成功", "D1")
               + alipayRow("2023-02-01 10:13:56", "退款", "店", "退款-消毒液", "其他", "109.90", "退款成功", "D1")
               + alipayRow("2023-02-01 10:13:56", "退款", "店", "退款-消毒液", "收入", "109.90", "退款成功", "D1")))}
        << 0 << qint64(0);
    QTest::newRow("Alipay web: 成功退款 on the payment and the refund row are one refund")
        << QList<QByteArray>{gb18030(QStringLiteral(
               "交易号 ,商家订单号 ,交易创建时间 ,付款时间 ,最近修改时间 ,交易来源地 ,类型 ,交易对方 ,商品名称 ,金额（元） ,收/支 ,交易状态 ,服务费（元） ,成功退款（元） ,备注 ,资金状态 ,\n"
               "987654_321\t,S1\t,2021-02-06 14:53:31 , ,2021-02-06 14:53:31 ,其他 ,即时到账交易 ,医院 ,退款-住院预交金 ,2725.42 , ,退款成功 ,0.00 ,0.00 , ,已收入 ,\n"
               "987654\t,S1\t,2021-02-06 10:01:39 ,2021-02-06 10:01:43 ,2021-02-06 14:53:30 ,其他 ,即时到账交易 ,医院 ,住院预交金 ,3000.00 ,支出 ,交易成功 ,0.00 ,2725.42 , ,已支出 ,\n"))}
        << 1 << qint64(2745800);
    QTest::newRow("WeChat -退款 row nets its payment")
        << QList<QByteArray>{utf8(wechatCsv(QStringLiteral(
               "2024-03-02 10:00:00,商户消费,奶茶店,奶茶,支出,¥18.00,零钱,支付成功,T1,M1,/\n"
               "2024-03-03 09:00:00,商户消费-退款,奶茶店,奶茶,收入,¥18.00,零钱,已全额退款,T1R,M1,/\n")))}
        << 0 << qint64(0);
    QTest::newRow("WeChat partial refund: 已退款(￥x) row")
        << QList<QByteArray>{utf8(wechatCsv(QStringLiteral(
               "2024-03-02 10:00:00,商户消费,超市,/,支出,¥80.00,零钱,支付成功,T2,M2,/\n"
               "2024-03-04 09:00:00,商户消费-退款,超市,/,收入,¥20.00,零钱,已退款(￥20.00),T2R,M2,/\n")))}
        << 1 << qint64(600000);
    QTest::newRow("a refund in a later month's bill of the same import nets too")
        << QList<QByteArray>{gb18030(alipayApp2023(alipayRow("2023-02-01 10:00:00", "餐饮美食", "超市", "牛奶", "支出", "100.00", "交易成功", "P1"))),
                             gb18030(alipayApp2023(alipayRow("2023-03-04 18:21:04", "退款", "超市", "退款-牛奶", "不计收支", "30.00", "退款成功", "P1_R1")))}
        << 1 << qint64(700000);
    // J1 is 448.32 less 70.48, which is 377.84 or 3778400, and its refund row is the same 70.48,
    // not a second one. J2 is refunded in full and is 不计收支, so neither it nor its 397.84 refund
    // row adds a record.
    QTest::newRow("JD: the payment's own 已退款 nets it; its refund rows are that refund")
        << QList<QByteArray>{utf8(QStringLiteral(
               "交易时间,商户名称,交易说明,金额,收/付款方式,交易状态,收/支,交易分类,交易订单号,商家订单号,备注\n"
               "2024-12-24 22:43:08\t,京东平台商户,软壳裤 等多件,448.32(已退款70.48),信用卡,交易成功,支出,运动户外,J1\t,M\t, ,\n"
               "2024-12-24 22:43:31\t,京东平台商户,退款-夹克,70.48,信用卡,退款成功,不计收支,网购,J1\t,M\t, ,\n"
               "2024-12-24 22:33:07\t,京东平台商户,长裤 等多件,468.32(已全额退款),信用卡,交易成功,不计收支,服饰内衣,J2\t,M\t, ,\n"
               "2024-12-24 22:33:54\t,京东平台商户,退款-长裤,397.84,信用卡,退款成功,不计收支,网购,J2\t,M\t, ,\n"))}
        << 1 << qint64(3778400);

    // Real WeChat exports: the payment's status already says the refund, and the refund row has
    // its own 交易单号 and an empty 商户单号 (or the payment's 商户单号 as its own number).
    const auto wechat = [](const char *rows) { return QList<QByteArray>{utf8(wechatCsv(QString::fromUtf8(rows)))}; };
    // 100.00 less 39.93 is 60.07, or 600700 units, even though the refund row carries its own
    // order number and no merchant number.
    QTest::newRow("WeChat ¥100 prepayment with ¥39.93 back: ¥60.07 once")
        << wechat("2023-11-01 18:14:00,商户消费,浙江能源科技有限公司,充电预支付,支出,￥100.00,零钱,已退款(￥39.93),T1,P26989,/\n"
                  "2023-11-01 20:03:00,浙江能源科技有限公司-退款,浙江能源科技有限公司,浙江能源科技有限公司,收入,￥39.93,零钱,已退款￥39.93,R1,/,/\n")
        << 1 << qint64(600700);
    QTest::newRow("WeChat order refunded in full: nothing, not −¥40.10")
        << wechat("2023-12-01 19:37:44,商户消费,炸鸡优惠点餐,商品付款,支出,¥40.10,零钱,已全额退款,T2,22141373482,/\n"
                  "2023-12-01 19:38:55,炸鸡优惠点餐-退款,炸鸡优惠点餐,炸鸡优惠点餐,收入,¥40.10,零钱,已全额退款,R2,/,/\n")
        << 0 << qint64(0);
    QTest::newRow("WeChat transfer 对方已退还 with its ¥700 return row: nothing")
        << wechat("2023-09-01 14:22:00,转账,测试用户,转账备注:微信转账,支出,￥700.00,零钱,对方已退还,T3,1000050001,/\n"
                  "2023-09-01 14:22:00,转账-退款,/,转账备注:微信转账,收入,￥700.00,零钱,已全额退款,1000050001,/,/\n")
        << 0 << qint64(0);
    // The 50.00 refund cannot net against a 10.00 payment, so it becomes a question and only the
    // payment's 10.00, or 100000, is counted until it is ticked.
    QTest::newRow("a refund larger than its payment asks, the payment stays")
        << QList<QByteArray>{gb18030(alipayApp2023(
               alipayRow("2023-02-01 10:00:00", "日用百货", "店", "杯子", "支出", "10.00", "交易成功", "L1")
               + alipayRow("2023-02-02 10:00:00", "退款", "店", "退款-杯子", "不计收支", "50.00", "退款成功", "L1_R1")))}
        << 1 << qint64(100000);
}

void TestBills::refundsLowerSpendingOnce()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(int, records);
    QFETCH(qint64, net);
    const BillPlan plan = settled(files);
    QCOMPARE(plan.records().size(), records);
    QCOMPARE(plan.netUnits(), net);
    // Ticking a question must move the net by exactly that line's units, on a copy so that the
    // unticked plan is left as it was.
    for (int i = 0; i < plan.lines.size(); ++i) {
        if (plan.lines.at(i).outcome == BillOutcome::Ask) {
            QVERIFY2(plan.lines.at(i).settledReason.contains(QStringLiteral("要计入请勾选")), qPrintable(plan.lines.at(i).settledReason));
            BillPlan ticked = plan;
            ticked.lines[i].take = true;   // ticked: booked as the user says
            ticked.settle();
            QCOMPARE(ticked.netUnits(), net + plan.lines.at(i).units);
        }
    }
    // The records' units must sum to the net, so netUnits and records() cannot disagree about what
    // is booked.
    qint64 recordSum = 0;
    for (const BillRecord &record : plan.records())
        recordSum += record.units;
    QCOMPARE(recordSum, net);
}

void TestBills::overlappingBillsAddEachPaymentOnce()
{
    // January and February overlap by one row; an anonymised export repeats an order number.
    const QString shared = alipayRow("2023-01-31 12:00:00", "餐饮美食", "面馆", "牛肉面", "支出", "25.00", "交易成功", "O2");
    // January holds O1 twice and O2; February repeats O2 and adds O3, so both files together give
    // 25.00 + 25.00 + 25.00 + 12.00, which is 87.00 or 870000, with February's O2 marked InLedger.
    const QByteArray january = gb18030(alipayApp2023(
        alipayRow("2023-01-30 12:00:00", "餐饮美食", "面馆", "牛肉面", "支出", "25.00", "交易成功", "O1")
        + alipayRow("2023-01-30 12:00:00", "餐饮美食", "面馆", "牛肉面", "支出", "25.00", "交易成功", "O1") + shared));
    const QByteArray february = gb18030(alipayApp2023(shared + alipayRow("2023-02-01 12:00:00", "餐饮美食", "面馆", "凉皮", "支出", "12.00", "交易成功", "O3")));

    BillPlan both = settled({january, february});
    QCOMPARE(both.records().size(), 4);   // O1 twice (two rows of one file), O2 once, O3
    QCOMPARE(both.netUnits(), qint64(870000));
    QCOMPARE(both.count(BillOutcome::InLedger), 1);

    // February again after January is in the ledger: only O3 is new.
    BillPlan again = settled({february}, [&](const BillLine &line) { return line.orderNo == u"O2" ? 1 : 0; });
    QCOMPARE(again.records().size(), 1);
    QCOMPARE(again.records().first().item, QStringLiteral("凉皮"));
    // January again: both O1 rows are held already, none is new.
    BillPlan repeat = settled({january}, [](const BillLine &line) { return line.orderNo == u"O1" ? 2 : 1; });
    QCOMPARE(repeat.records().size(), 0);
    QCOMPARE(repeat.count(BillOutcome::InLedger), 3);
}

void TestBills::bankRowPairsWithWalletPayment()
{
    // The wallet's 10.14 and the bank's 10.14 to the same counterparty a day later are one
    // payment; the other 10.14 bank row goes to another shop and stays spending, so the net is 2 ×
    // 10.14.
    const QByteArray wallet = gb18030(alipayApp2023(alipayRow("2024-01-22 23:10:00", "日用百货", "抖音电商", "洗衣液", "支出", "10.14", "交易成功", "Q1")));
    const QByteArray bank = utf8(QStringLiteral(
        "记账日期,货币,交易金额,联机余额,交易摘要,对手信息,客户摘要\n"
        "2024-01-23,CNY,-10.14,\"1,218.24\",快捷支付,抖音电商商家888888888,抖音支付\n"
        "2024-01-26,CNY,-10.14,\"1,208.10\",快捷支付,便利店,便利店\n"));
    BillPlan plan = settled({wallet, bank});
    QCOMPARE(plan.count(BillOutcome::Paired), 1);
    QCOMPARE(plan.netUnits(), qint64(202800));   // the wallet payment and the bank row three days later

    // Ticked, the paired bank row is added as well.
    for (BillLine &line : plan.lines)
        line.take = line.outcome == BillOutcome::Paired;
    plan.settle();
    QCOMPARE(plan.count(BillOutcome::Paired), 0);
    QCOMPARE(plan.netUnits(), qint64(304200));
}

void TestBills::refusesHostileFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // A valid workbook is the base for the damaged cases, so each case fails only for the damage
    // it adds.
    const QByteArray good = xlsx(wechatSheetHead(false) << QStringList{"2025-08-09 13:25:22", "商户消费", "店", "/", "支出", "¥9.90", "零钱", "支付成功", "W1", "M1", "/"});
    QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10) << "二进制";
    QTest::newRow("a truncated zip") << good.left(good.size() / 2) << "XLSX";
    QTest::newRow("a huge shared-strings table")
        << xlsx(wechatSheetHead(false), QStringLiteral("<sst uniqueCount=\"50000000\"><si><t>x</t></si></sst>")) << "共享字符串表过大";
    QTest::newRow("a zip bomb") << xlsx(wechatSheetHead(false), QStringLiteral("<sst>") + QString(20 * 1024 * 1024, u' ') + QStringLiteral("</sst>"))
                                << "过大";
    QTest::newRow("a text file that is no bill says which bills are expected")
        << utf8(QStringLiteral("日期,金额\n2024-01-01,5\n")) << "支付宝（App 导出的交易明细";
    // The edited date sits on the file's sixth line, counting the preamble wechatCsv writes, and
    // the message must point there.
    QTest::newRow("an edited row of a known bill")
        << utf8(wechatCsv(QStringLiteral("昨天,商户消费,店,/,支出,¥9.90,零钱,支付成功,W1,M1,/\n"))) << "第 6 行";
}

void TestBills::refusesHostileFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // readBillBytes must throw a StoreError whose message gives the cause and also the file's
    // name, so the user knows which file to check.
    try {
        readBillBytes(bytes, QStringLiteral("hostile"));
        QFAIL("the file was taken");
    } catch (const StoreError &error) {
        QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        QVERIFY(error.message().contains(QStringLiteral("hostile")));
    }
}

void TestBills::totalsRefuseRatherThanWrap()
{
    BillPlan plan;
    BillLine line;
    line.action = BillAction::Payment;
    // Integer division makes this 2^62, and two of them make 2^63, one past the largest qint64:
    // settle still adds both lines, but netUnits must throw rather than wrap to a negative sum.
    line.units = std::numeric_limits<qint64>::max() / 2 + 1;
    plan.lines = {line, line};
    plan.settle();
    QCOMPARE(plan.count(BillOutcome::Add), 2);
    QVERIFY_THROWS_EXCEPTION(StoreError, plan.netUnits());
    plan.lines.removeLast();
    QCOMPARE(plan.netUnits(), line.units);
}

void TestBills::importAddsEachPaymentOnceAndUndoes()
{
    QFETCH(Location::Kind, engine);
    ENGINE_LEDGER(ledger, engine);
    // The hand-written 5.00 record goes into the file first; a server ledger starts empty, so the
    // file is copied into it to give both engines the same starting ledger.
    ledger.file().add("手写的", "1", 5, "2023-01-01", "其他费用", "");
    if (ledger.onServer()) {
        copyLedger(*LedgerStore::open(Location::file(ledger.file().file()), LedgerStore::Hearing::None),
                   *LedgerStore::open(ledger.location(), LedgerStore::Hearing::None));
    }
    // The qian table's schema is kept so the test can show that the import's side tables leave the
    // records table unchanged.
    const QString layout =
        ledger.file().query(QStringLiteral("select sql from sqlite_master where name='qian'")).first().first().toString();
    const QString january = writeBill(QStringLiteral("january.csv"), gb18030(alipayApp2023(
        alipayRow(January, "餐饮美食", "面馆", "牛肉面", "支出", "25.50", "交易成功", "O1")
        + alipayRow(January, "餐饮美食", "面馆", "牛肉面", "支出", "25.50", "交易成功", "O1")
        + alipayRow("2023-01-31 12:00:00", "交通出行", "地铁", "/", "支出", "4.00", "交易成功", "O2"))));
    const QString february = writeBill(QStringLiteral("february.csv"), gb18030(alipayApp2023(
        alipayRow("2023-01-31 12:00:00", "交通出行", "地铁", "/", "支出", "4.00", "交易成功", "O2")
        + alipayRow("2023-02-01 12:00:00", "餐饮美食", "面馆", "凉皮", "支出", "12.00", "交易成功", "O3"))));

    // A ledger without the side tables previews and imports; the import makes them.
    BillPlan first = ledger.preview({january});
    // Both O1 rows are real payments from one file, so with O2 there are three records, 25.50 +
    // 25.50 + 4.00, which is 55.00 or 550000.
    QCOMPARE(first.records().size(), 3);
    const BillImport added = ledger.import(first);
    QCOMPARE(added.count(), 3);
    QCOMPARE(added.units, qint64(550000));
    // The same records and totals on either engine.
    QCOMPARE(ledger.records(), (QStringList{
        "手写的|1|5.00|2023-01-01|其他费用|",
        "牛肉面|1|25.50|2023-01-15|食品费用|支付宝 面馆",
        "牛肉面|1|25.50|2023-01-15|食品费用|支付宝 面馆",
        "地铁|1|4.00|2023-01-31|交通费用|支付宝 地铁"}));
    // 5.00 written by hand plus the 55.00 imported.
    QCOMPARE(ledger.totals().sum.decimal(), QStringLiteral("60.00"));
    QCOMPARE(ledger.file().query(QStringLiteral("select sql from sqlite_master where name='qian'")).first().first().toString(), layout);

    // The same bill again adds nothing; the overlapping one only its new row.
    QCOMPARE(ledger.preview({january}).records().size(), 0);
    // February repeats O2, which is now remembered, so only O3 is added, leaving five records.
    BillPlan overlap = ledger.preview({february});
    QCOMPARE(overlap.count(BillOutcome::InLedger), 1);
    QCOMPARE(overlap.records().size(), 1);
    ledger.import(overlap);
    QCOMPARE(ledger.totals().count, 5);
    QCOMPARE(ledger.preview({january, february}).records().size(), 0);

    // Undone, the import's records and its memory of them are gone: the bill imports again.
    QCOMPARE(ledger.previewUndo(added).asImported, qint64(3));
    QCOMPARE(ledger.undo(added).asImported, qint64(3));
    QCOMPARE(ledger.records(), (QStringList{"手写的|1|5.00|2023-01-01|其他费用|", "凉皮|1|12.00|2023-02-01|食品费用|支付宝 面馆"}));
    QCOMPARE(ledger.totals().sum.decimal(), QStringLiteral("17.00"));
    QCOMPARE(ledger.preview({january}).records().size(), 3);

    // A record the user deleted may come back with the next import; so may O2, which left with the undo.
    ledger.removeItem(QStringLiteral("凉皮"));
    QCOMPARE(ledger.preview({february}).records().size(), 2);
    // The remaining checks make a new ledger file directly, which has no server counterpart.
    if (ledger.onServer())
        return;

    // A new ledger has the side tables from the start (ledgerine-init adds them after making it).
    QDir().mkdir(QStringLiteral("fresh"));
    // hasTables is false before addBillTables and true after, so making a ledger alone does not
    // add the side tables.
    makeLedger(QStringLiteral("fresh/qian.mdb"), false);
    const QString fresh = QFileInfo(QStringLiteral("fresh/qian.mdb")).absoluteFilePath();
    QCOMPARE(BillLedgerReader(fresh).hasTables(), false);
    addBillTables(fresh);
    QCOMPARE(BillLedgerReader(fresh).hasTables(), true);
}

void TestBills::refundOfAnImportedPaymentTakesItsCategory()
{
    TestLedger ledger;
    StoreConnection con1;
    // The preview reads qian.mdb in the current folder, the same file TestLedger and con1 use.
    BillPlan january = preview({writeBill(QStringLiteral("january.csv"), gb18030(alipayApp2023(
        alipayRow(January, "日用百货", "超市", "牛奶", "支出", "100.00", "交易成功", "P1"))))});
    // A chosen category takes effect only after assignCategories (here with no rules) and settle,
    // and only then is the plan imported.
    january.lines.first().chosenCategory = QStringLiteral("食品费用");
    january.assignCategories({});
    january.settle();
    BillStore(con1).importPlan(january);

    // The user files the milk elsewhere; February's bill (with January's again) brings the refund.
    ledger.exec(QStringLiteral("update qian set 消费类别='人情往来'"));
    // This later record gives the counterparty another category; the refund must still follow the
    // record its payment became rather than the counterparty's history.
    ledger.add("别的", "1", 1, "2023-01-20", "家用电器", "支付宝 超市");   // the counterparty's latest record says otherwise
    const QString refund = alipayRow("2023-02-04 18:21:04", "退款", "超市", "退款-牛奶", "不计收支", "30.00", "退款成功", "P1_R1");
    // January's file comes along again; its payment is InLedger, so only the refund becomes a
    // record, at -30.00 and in the category the milk was moved to.
    const BillPlan february = preview({QFileInfo(QStringLiteral("january.csv")).absoluteFilePath(),
                                       writeBill(QStringLiteral("february.csv"), gb18030(alipayApp2023(refund)))});
    QCOMPARE(february.records().size(), 1);
    QCOMPARE(february.records().first().units, qint64(-300000));
    QCOMPARE(february.records().first().category, QStringLiteral("人情往来"));
    BillStore(con1).importPlan(february);
    // 100.00 less 30.00 plus the 1.00 record added by hand is 71.0.
    QCOMPARE(ledger.query(QStringLiteral("select sum(消费价格) from qian")).first().first().toDouble(), 71.0);
    // The refund is remembered too: the same bill again lowers nothing twice.
    QCOMPARE(preview({QFileInfo(QStringLiteral("february.csv")).absoluteFilePath()}).records().size(), 0);
}

// From lowest to highest: the export's class, the ledger's history, a built-in merchant keyword, a
// rule, the user's choice; origin tells which of them decided.
void TestBills::categoriesLearn_data()
{
    QTest::addColumn<QString>("party");     // the bill's counterparty (交易分类 餐饮美食)
    QTest::addColumn<QString>("history");   // a record's category with this counterparty's note, or none
    QTest::addColumn<bool>("rule");         // a rule 交易对方含 <party> -> 游玩费用
    QTest::addColumn<QString>("chosen");    // the user's choice in the preview
    QTest::addColumn<QString>("category");
    QTest::addColumn<CategoryOrigin>("origin");
    QTest::newRow("the export's 交易分类 when nothing else knows") << "张记" << "" << false << "" << "食品费用" << CategoryOrigin::BuiltIn;
    QTest::newRow("the ledger's history beats the export") << "张记" << "人情往来" << false << "" << "人情往来" << CategoryOrigin::History;
    QTest::newRow("a merchant keyword beats the history") << "美团" << "人情往来" << false << "" << "食品费用" << CategoryOrigin::Merchant;
    QTest::newRow("a rule beats the history") << "张记" << "人情往来" << true << "" << "游玩费用" << CategoryOrigin::Rule;
    QTest::newRow("a rule on a built-in keyword overrides it") << "美团" << "" << true << "" << "游玩费用" << CategoryOrigin::Rule;
    QTest::newRow("the user's choice beats everything") << "美团" << "人情往来" << true << "家用电器" << "家用电器" << CategoryOrigin::Chosen;
}

void TestBills::categoriesLearn()
{
    QFETCH(QString, party);
    QFETCH(QString, history);
    QFETCH(bool, rule);
    QFETCH(QString, chosen);
    QFETCH(QString, category);
    QFETCH(CategoryOrigin, origin);
    TestLedger ledger;
    StoreConnection con1;
    if (!history.isEmpty())
        ledger.add("别的", "1", 30, "2022-12-01", history, "支付宝 " + party);
    // The rule is stored before the preview, so previewBills reads it from the ledger.
    if (rule)
        BillStore(con1).addRule({0, RuleField::Counterparty, party, QStringLiteral("游玩费用")});
    BillPlan plan = preview({writeBill(QStringLiteral("bill.csv"), gb18030(alipayApp2023(
        alipayRow(January, "餐饮美食", party, "套餐", "支出", "30.00", "交易成功", "F1"))))});
    // Only a choice needs a second category pass; it is run with the rules read back from the
    // ledger, so a rule cannot win over the choice.
    if (!chosen.isEmpty()) {
        plan.lines.first().chosenCategory = chosen;
        plan.assignCategories(BillStore(con1).rules());
    }
    QCOMPARE(plan.lines.first().category, category);
    QCOMPARE(plan.lines.first().origin, origin);
}

// An empty item means the bill names nothing bought; billItemText drops fillers and order numbers,
// and the last two rows show a two-class JD kind picking the class that fits the item, or none.
void TestBills::itemsAndCategoriesMakeSense_data()
{
    QTest::addColumn<QString>("goods");
    QTest::addColumn<QString>("kind");       // the export's classification
    QTest::addColumn<QString>("item");       // empty: the bill names nothing bought
    QTest::addColumn<QString>("category");   // builtInCategory of a row with this item
    QTest::newRow("a QR payment's filler") << "收款方备注:二维码收款" << "" << "" << "";
    QTest::newRow("the payer's message after the filler is the item") << "收款方备注:二维码收款付款方留言:饮料" << "" << "饮料" << "";
    QTest::newRow("a transfer's filler") << "转账备注:微信转账" << "" << "" << "";
    QTest::newRow("a transfer's own note") << "转账备注:房租" << "" << "房租" << "";
    QTest::newRow("WeChat's total") << "总共消费:28.16" << "" << "" << "";
    QTest::newRow("an order number is no item") << "美团订单-12345" << "" << "" << "";
    QTest::newRow("a shop with its order number") << "温粥人（温州店）-美团外卖App-25011911100400001306945043921800" << ""
                                                  << "温粥人（温州店）-美团外卖App" << "";
    QTest::newRow("a bare item") << "牛奶" << "" << "牛奶" << "";
    QTest::newRow("JD with two classes takes the item's") << "休闲长裤" << "食品酒饮 服饰内衣" << "休闲长裤" << "衣物费用";
    QTest::newRow("JD with two classes and an item of neither takes none") << "礼品卡" << "食品酒饮 服饰内衣" << "礼品卡" << "";
}

void TestBills::itemsAndCategoriesMakeSense()
{
    QFETCH(QString, goods);
    QFETCH(QString, kind);
    QFETCH(QString, item);
    QFETCH(QString, category);
    QCOMPARE(billItemText(goods), item);
    BillLine line;
    line.item = goods;
    line.billKind = kind;
    QCOMPARE(builtInCategory(line), category);
}

// The filler item and its 食品费用 record must not be learned for every QR payment, so the two QR
// payments below fall back to 其他费用.
void TestBills::merchantTableFillsWhatAnEmptyLedgerLacks()
{
    // An empty ledger: the merchants a household pays most land in their categories, and rent
    // paid to a landlord is never a gift; filler never stands for what was bought.
    TestLedger ledger;
    // An earlier release kept WeChat's filler as the item: a category chosen for one QR payment
    // is not learned for every other.
    ledger.add("收款方备注:二维码收款", "1", 12, "2024-02-01", "食品费用", "微信 早餐店");
    const BillPlan plan = preview({writeBill(QStringLiteral("march.csv"), utf8(wechatCsv(QStringLiteral(
        "2024-03-01 10:00:00,商户消费,美团,先骑后付,支出,¥2.00,零钱,支付成功,W1,/,/\n"
        "2024-03-01 11:00:00,商户消费,滴滴出行,快车,支出,¥23.50,零钱,支付成功,W2,/,/\n"
        "2024-03-01 12:00:00,商户消费,瑞幸咖啡,生椰拿铁,支出,¥9.90,零钱,支付成功,W3,/,/\n"
        "2024-03-01 13:00:00,商户消费,永辉超市,/,支出,¥58.00,零钱,支付成功,W4,/,/\n"
        "2024-03-01 14:00:00,商户消费,中国石化,/,支出,¥300.00,零钱,支付成功,W5,/,/\n"
        "2024-03-01 15:00:00,商户消费,国家电网,电费,支出,¥100.00,零钱,支付成功,W6,/,/\n"
        "2024-03-01 16:00:00,扫二维码付款,某某大药房,收款方备注:二维码收款,支出,¥30.00,零钱,已转账,W7,/,/\n"
        "2024-03-01 16:30:00,扫二维码付款,小卖部,收款方备注:二维码收款,支出,¥5.00,零钱,已转账,W9,/,/\n"
        "2024-03-01 17:00:00,转账,房东,转账备注:房租,支出,¥2125.00,零钱,对方已收钱,W8,/,/\n"))))});
    QStringList got;
    for (const BillLine &line : plan.lines)
        got.append(line.item + u'|' + line.category);
    // Each line's item and category follow plan order; the rent, though filed under 水电网费, is a
    // transfer to a person and still asks.
    QCOMPARE(got, (QStringList{"先骑后付|食品费用", "快车|交通费用", "生椰拿铁|食品费用", "永辉超市|生活用品", "中国石化|交通费用",
                               "电费|水电网费", "某某大药房|其他费用", "小卖部|其他费用", "房租|水电网费"}));
    QCOMPARE(plan.lines.last().outcome, BillOutcome::Ask);
}

// Each case runs once per engine: a payment and its refund arrive in two separate imports, and the
// expected total is what the ledger holds after both.
void TestBills::refundsAcrossImports_data()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::addColumn<QByteArray>("first");    // imported first
    QTest::addColumn<QByteArray>("second");   // then this, a later (or earlier) export
    QTest::addColumn<int>("records");
    QTest::addColumn<double>("total");        // what the ledger holds in the end
    // Each case on both engines: the server remembers what was taken off each payment as the file does.
    const auto add = [](const char *name, const QByteArray &first, const QByteArray &second, int records, double total) {
        for (const Location::Kind engine : {Location::File, Location::Server})
            QTest::addRow("%s: %s", engine == Location::File ? "file" : "server", name)
                << engine << first << second << records << total;
    };

    const auto wechat = [](const char *rows) { return utf8(wechatCsv(QString::fromUtf8(rows))); };
    // 23.50 with 3.50 already off is booked as 20.00; the refund row next month is recognised as
    // that 3.50 and adds nothing.
    add("payment with its refund status, the refund row next month",
        wechat("2024-03-10 08:00:00,商户消费,滴滴出行,快车,支出,¥23.50,零钱,已退款(￥3.50),T1,M1,/\n"),
        wechat("2024-04-02 09:00:00,滴滴出行-退款,滴滴出行,快车,收入,¥3.50,零钱,已退款(￥3.50),R1,/,/\n"), 1, 20.0);
    // The refund arrives first as −40.00; the payment then still adds its 40.00, so there are two
    // records netting 0.00.
    add("the refund row first, then the payment's export saying 已全额退款",
        wechat("2024-04-02 09:00:00,炸鸡店-退款,炸鸡店,炸鸡,收入,¥40.00,零钱,已全额退款,R2,/,/\n"),
        wechat("2024-03-28 19:00:00,商户消费,炸鸡店,炸鸡,支出,¥40.00,零钱,已全额退款,T2,M2,/\n"), 2, 0.0);
    // The first import books 50.00; the later export's refund row adds −10.00 once, leaving 40.00
    // in two records.
    add("the same payment, a later export reporting a refund the first did not",
        wechat("2024-03-10 08:00:00,商户消费,超市,/,支出,¥50.00,零钱,支付成功,T3,M3,/\n"),
        wechat("2024-03-10 08:00:00,商户消费,超市,/,支出,¥50.00,零钱,已退款(￥10.00),T3,M3,/\n"
               "2024-03-12 08:00:00,商户消费-退款,超市,/,收入,¥10.00,零钱,已退款(￥10.00),R3,M3,/\n"), 2, 40.0);
    add("Alipay 交易关闭, then 退款成功 in the next export",
        gb18030(alipayApp2023(alipayRow("2023-01-30 10:00:00", "日用百货", "店", "台灯", "支出", "100.00", "交易关闭", "C1"))),
        gb18030(alipayApp2023(alipayRow("2023-02-02 10:00:00", "退款", "店", "退款-台灯", "不计收支", "100.00", "退款成功", "C1_R1"))),
        0, 0.0);
    // The payment booked at 100.00 is later shown closed with its refund, so a −100.00 record
    // cancels it.
    add("Alipay paid, then the next export shows it closed with its refund",
        gb18030(alipayApp2023(alipayRow("2023-01-30 10:00:00", "日用百货", "店", "台灯", "支出", "100.00", "交易成功", "C2"))),
        gb18030(alipayApp2023(alipayRow("2023-01-30 10:00:00", "日用百货", "店", "台灯", "支出", "100.00", "交易关闭", "C2")
                              + alipayRow("2023-02-02 10:00:00", "退款", "店", "退款-台灯", "不计收支", "100.00", "退款成功", "C2_R1"))),
        2, 0.0);
    const QByteArray listedTwice = gb18030(alipayApp2023(
        alipayRow("2023-02-01 10:00:00", "日用百货", "店", "消毒液", "支出", "109.90", "交易成功", "D1")
        + alipayRow("2023-02-01 10:13:56", "退款", "店", "退款-消毒液", "其他", "50.00", "退款成功", "D1")
        + alipayRow("2023-02-01 10:13:56", "退款", "店", "退款-消毒液", "收入", "50.00", "退款成功", "D1")));
    // 109.90 less the 50.00 refund listed twice, once in each direction, is 59.90, and the second
    // import of the same export adds nothing.
    add("a refund an export lists twice, the export imported twice", listedTwice, listedTwice, 1, 59.9);
}

void TestBills::refundsAcrossImports()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, records);
    QFETCH(double, total);
    QFETCH(Location::Kind, engine);
    ENGINE_LEDGER(ledger, engine);
    const QString one = writeBill(QStringLiteral("one.csv"), first);
    const QString two = writeBill(QStringLiteral("two.csv"), second);
    ledger.import(ledger.preview({one}));
    ledger.import(ledger.preview({two}));
    QCOMPARE(ledger.totals().count, records);
    // The double expected total is rounded to units and printed as a decimal, so 59.9 is compared
    // as 59.90 text rather than as a float.
    QCOMPARE(ledger.totals().sum.decimal(), Amount::fromUnits(qRound64(total * Amount::Scale)).decimal());
    // Either export again, or both, changes nothing.
    QCOMPARE(ledger.preview({one, two}).records().size(), 0);
    QCOMPARE(ledger.preview({two}).records().size(), 0);
    QCOMPARE(ledger.preview({one, two}).count(BillOutcome::Ask), 0);
}

void TestBills::twoProgramsImportABillOnce()
{
    QFETCH(Location::Kind, engine);
    ENGINE_LEDGER(ledger, engine);
    const QString bill = writeBill(QStringLiteral("bill.csv"), gb18030(alipayApp2023(
        alipayRow(January, "餐饮美食", "面馆", "牛肉面", "支出", "25.50", "交易成功", "O1")
        + alipayRow("2023-01-31 12:00:00", "交通出行", "地铁", "/", "支出", "4.00", "交易成功", "O2"))));
    // Two programs (each with its own connection) preview the same bill before either imports.
    const BillPlan seenByWindow = ledger.preview({bill});
    const BillPlan seenByCommandLine = ledger.preview({bill});
    QCOMPARE(seenByWindow.records().size(), 2);
    // The third store's write holds the side rows of bill_payments for 500 ms while both threads
    // start and open their own stores; the joins come after the write ends, so both imports
    // overlap the lock and then run against each other.
    if (ledger.onServer()) {
        // Two members import it at the same moment: a third holds the memory of imported rows
        // until both have begun, so their transactions overlap.
        BillImport added[2];
        QString failures[2];
        std::thread members[2];
        LedgerStore::open(ledger.location(), LedgerStore::Hearing::None)->write([&](WriteTx &tx) {
            tx.lockedSideRows(QStringLiteral("bill_payments"));
            for (int i = 0; i < 2; ++i) {
                // Each thread writes only its own slot, and the arrays outlive the threads because
                // they are joined before the checks.
                members[i] = std::thread([&, i] {
                    try {
                        const auto member = LedgerStore::open(ledger.location(), LedgerStore::Hearing::None);
                        added[i] = BillStore::importPlan(*member, i == 0 ? seenByWindow : seenByCommandLine);
                    } catch (const StoreError &failure) {
                        failures[i] = failure.detail();
                    }
                });
            }
            QThread::msleep(500);
        });
        for (std::thread &member : members)
            member.join();
        QCOMPARE(failures[0] + failures[1], QString());
        QCOMPARE(added[0].count() + added[1].count(), 2);
        // Between them the two imports add the two rows once, and the one that finds them already
        // booked counts them as alreadyImported.
        QCOMPARE(added[0].alreadyImported + added[1].alreadyImported, 2);   // the later one says so
        QCOMPARE(ledger.records(), (QStringList{"牛肉面|1|25.50|2023-01-15|食品费用|支付宝 面馆",
                                                "地铁|1|4.00|2023-01-31|交通费用|支付宝 地铁"}));
        QCOMPARE(ledger.preview({bill}).count(BillOutcome::InLedger), 2);
        return;
    }
    // A second named connection on the same file stands for a second program importing its stale
    // plan.
    StoreConnection commandLine(QStringLiteral("con2"));
    const BillImport first = ledger.import(seenByWindow);
    QCOMPARE(first.count(), 2);
    QCOMPARE(first.alreadyImported, 0);
    const BillImport second = BillStore(commandLine).importPlan(seenByCommandLine);
    QCOMPARE(second.count(), 0);
    QCOMPARE(second.alreadyImported, 2);   // it says so
    QCOMPARE(ledger.file().count(), 2);
    // The key is unique in the file itself: a row cannot be remembered twice.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(qPrintable(ledger.file().file()), &db), SQLITE_OK);
    const int copied = sqlite3_exec(db, "insert into bill_payments (source, order_no, day, units, wallet, batch) "
                                        "select source, order_no, day, units, wallet, batch from bill_payments limit 1",
                                    nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(copied, SQLITE_CONSTRAINT);
}

void TestBills::numberlessRowsAreKnownByWhatTheySay()
{
    TestLedger ledger;
    StoreConnection con1;
    // Two purchases of a day with no 交易单号, one in each file; and the first again in the second.
    const QString noodles = QStringLiteral("2024-03-02 12:00:00,商户消费,面馆,牛肉面,支出,¥20.00,零钱,支付成功,,,/\n");
    const QString one = writeBill(QStringLiteral("one.csv"), utf8(wechatCsv(noodles)));
    const QString two = writeBill(QStringLiteral("two.csv"), utf8(wechatCsv(
        noodles + QStringLiteral("2024-03-02 18:30:00,商户消费,超市,牛奶,支出,¥20.00,零钱,支付成功,,,/\n"))));
    BillStore(con1).importPlan(preview({one}));
    const BillPlan second = preview({two});
    QCOMPARE(second.count(BillOutcome::InLedger), 1);
    QCOMPARE(second.records().size(), 1);
    QCOMPARE(second.records().first().item, QStringLiteral("牛奶"));
    BillStore(con1).importPlan(second);
    QCOMPARE(ledger.count(), 2);
}

void TestBills::earlierLedgerIsUpgradedInPlace()
{
    TestLedger ledger;
    // A ledger of an earlier release: its tables without the refund memory, a ¥23.50 payment
    // stored as ¥20.00 (its status said ¥3.50 back).
    for (const QString &statement : BillStatements::CreateTables)
        ledger.exec(statement);
    // This record and its bill_payments row stand for a 23.50 payment already booked as 20.00;
    // 235000 is the 23.50 paid.
    const qint64 id = ledger.add("快车", "1", 20, "2024-03-10", "交通费用", "微信 滴滴出行");
    ledger.exec(QStringLiteral("insert into bill_payments values ('微信', 'T1', '2024-03-10', 235000, 1, %1, 1)").arg(id));
    StoreConnection con1;
    // The refund row arrives next month: the ledger had already taken it off.
    const QString april = writeBill(QStringLiteral("april.csv"), utf8(wechatCsv(QStringLiteral(
        "2024-03-10 08:00:00,商户消费,滴滴出行,快车,支出,¥23.50,零钱,已退款(￥3.50),T1,M1,/\n"
        "2024-04-02 09:00:00,滴滴出行-退款,滴滴出行,快车,收入,¥3.50,零钱,已退款(￥3.50),R1,M1,/\n"))));
    // The refund row must be matched to the 3.50 already taken off, so nothing new is added, the
    // sum stays 20.0 and took records 35000, which is 3.50.
    BillStore(con1).importPlan(preview({april}));
    QCOMPARE(ledger.count(), 1);
    QCOMPARE(ledger.query(QStringLiteral("select sum(消费价格) from qian")).first().first().toDouble(), 20.0);
    QCOMPARE(ledger.query(QStringLiteral("select took from bill_payments where order_no='T1'")).first().first().toLongLong(), qint64(35000));
    // Once: the upgrade again changes nothing.
    BillStore(con1).createTables();
    addBillTables(ledger.file());
    QCOMPARE(ledger.query(QStringLiteral("select count(*) from pragma_table_info('bill_payments') where name='took'")).first().first().toInt(), 1);
}

void TestBills::bankRowPairsWithImportedWalletRecord()
{
    TestLedger ledger;
    StoreConnection con1;
    BillStore(con1).importPlan(preview({writeBill(QStringLiteral("alipay.csv"), gb18030(alipayApp2023(
        alipayRow("2024-01-22 23:10:00", "日用百货", "抖音电商", "洗衣液", "支出", "10.14", "交易成功", "Q1"))))}));
    const BillPlan bank = preview({writeBill(QStringLiteral("cmb.csv"), utf8(QStringLiteral(
        "记账日期,货币,交易金额,联机余额,交易摘要,对手信息,客户摘要\n"
        "2024-01-23,CNY,-10.14,\"1,218.24\",快捷支付,抖音电商商家888888888,抖音支付\n"
        "2024-01-25,CNY,-10.14,\"1,208.10\",快捷支付,便利店,便利店\n")))});
    // The bank row is paired with the wallet record already in the ledger, and its reason quotes
    // that record's note; the other bank row, to another shop, is spending.
    QCOMPARE(bank.lines.at(0).outcome, BillOutcome::Paired);
    QVERIFY(bank.lines.at(0).settledReason.contains(QStringLiteral("支付宝 抖音电商")));
    QCOMPARE(bank.lines.at(1).outcome, BillOutcome::Add);
}

void TestBills::importIsAllOrNothing()
{
    TestLedger ledger;
    // The trigger aborts inserts whose 消费类型 is 坏, which the second row of the bill produces, so
    // the import fails partway through.
    ledger.exec(QStringLiteral("create trigger refuse before insert on qian when new.消费类型='坏' "
                               "begin select raise(abort, 'refused by the test'); end"));
    StoreConnection con1;
    const BillPlan plan = preview({writeBill(QStringLiteral("bill.csv"), gb18030(alipayApp2023(
        alipayRow(January, "餐饮美食", "面馆", "好", "支出", "1.00", "交易成功", "G1")
        + alipayRow(January, "餐饮美食", "面馆", "坏", "支出", "2.00", "交易成功", "G2"))))});
    // The failure must roll back the first row's record and its remembered payment too.
    QVERIFY_THROWS_EXCEPTION(StoreError, BillStore(con1).importPlan(plan));
    QCOMPARE(ledger.count(), 0);
    QCOMPARE(ledger.query(QStringLiteral("select count(*) from bill_payments")).first().first().toInt(), 0);
}

void TestBills::rulesLiveInTheLedger()
{
    QFETCH(Location::Kind, engine);
    ENGINE_LEDGER(ledger, engine);
    // The pattern's surrounding spaces are trimmed on storing; ids grow, so the second rule sorts
    // after the first.
    const qint64 id = ledger.addRule({0, RuleField::Counterparty, QStringLiteral(" 美团 "), QStringLiteral("食品费用")});
    const qint64 film = ledger.addRule({0, RuleField::Item, QStringLiteral("电影票"), QStringLiteral("游玩费用")});
    QVERIFY(film > id);
    // The update replaces field, pattern and category of the rule with that id.
    ledger.updateRule({id, RuleField::Counterparty, QStringLiteral("美团"), QStringLiteral("其他费用")});
    const auto held = [&ledger] {
        QStringList rules;
        for (const BillRule &rule : ledger.rules())
            rules.append(QStringList{QString::number(rule.id), rule.field, rule.pattern, rule.category}.join(u'|'));
        return rules;
    };
    QCOMPARE(held(), (QStringList{QStringLiteral("%1|交易对方|美团|其他费用").arg(id),
                                  QStringLiteral("%1|商品说明|电影票|游玩费用").arg(film)}));
    if (!ledger.onServer()) {
        // The file stores the field as its Chinese label, one row per rule in id order.
        QCOMPARE(ledger.file().query(QStringLiteral("select field, pattern, category from bill_rules order by id")),
                 (QList<QVariantList>{{"交易对方", "美团", "其他费用"}, {"商品说明", "电影票", "游玩费用"}}));
    }
    // A preview on the ledger places a bill's row by them.
    const BillPlan plan = ledger.preview({writeBill(QStringLiteral("film.csv"), gb18030(alipayApp2023(
        alipayRow(January, "文化休闲", "影城", "电影票", "支出", "40.00", "交易成功", "F1"))))});
    QCOMPARE(plan.lines.first().category, QStringLiteral("游玩费用"));
    QCOMPARE(plan.lines.first().origin, CategoryOrigin::Rule);
    ledger.deleteRule(id);
    QCOMPARE(held(), QStringList{QStringLiteral("%1|商品说明|电影票|游玩费用").arg(film)});
    // A blank pattern and an unknown field are refused with StoreError, and neither is stored.
    QVERIFY_THROWS_EXCEPTION(StoreError, ledger.addRule({0, RuleField::Item, QStringLiteral("  "), QStringLiteral("食品费用")}));
    QVERIFY_THROWS_EXCEPTION(StoreError, ledger.addRule({0, QStringLiteral("金额"), QStringLiteral("1"), QStringLiteral("食品费用")}));
    QCOMPARE(ledger.rules().size(), 1);
}

// Each file's expected figures were worked by hand; ticked minus net is the sum of the questions,
// for example 500.00 in wechat-2024: 29045100 − 24045100 = 5000000.
void TestBills::realBillsNetAsWorkedByHand_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("records");   // with every question left unticked
    QTest::addColumn<qint64>("net");
    QTest::addColumn<int>("asks");      // transfers to a person
    QTest::addColumn<qint64>("ticked"); // the net with every question ticked

    // Worked out from the files by hand: spending is a paid 支出 row (banks: money out) that is
    // no move between one's own pockets; a refund nets its payment once, by status or by row.
    // 支出 6.51 + 87.90 + 79.00 + 31.00 + 7.50; 滴露 109.90 closed, its refund (listed twice) with it.
    QTest::newRow("alipay-app-2021") << "alipay-app-2021-gbk.csv" << 5 << qint64(2119100) << 0 << qint64(2119100);
    // 49.74 + 20.00 (等待确认收货) + 9.90 + 82.00, and −16.03 退款-亲情卡 whose payment is not in the
    // file; 一卡通 50.00 closed with its refund; 82.00 不计收支 closed.
    QTest::newRow("alipay-app-2023") << "alipay-app-2023-gbk.csv" << 5 << qint64(1456100) << 0 << qint64(1456100);
    // SOURCES.md: 78 records, 18,822.80 with 数字人民币转账 17.00 as spending and the 余利宝 move not;
    // of them ¥500.00 转账 to Charon(测试用户) is a transfer to a person; ¥0.00 rows are no records.
    QTest::newRow("alipay-app-2025-padded") << "alipay-app-2025-padded-gbk.csv" << 77 << qint64(183228000) << 1 << qint64(188228000);
    // SOURCES.md: 60 records, 9,194.24, car insurance (投资理财) and the power bank (信用借还) included.
    QTest::newRow("alipay-app-2026-categories") << "alipay-app-2026-categories-gbk.csv" << 60 << qint64(91942400) << 0 << qint64(91942400);
    // 27.00 + 27.00, and 住院预交金 3000.00 less its 2725.42 refund (成功退款 and the refund row, once);
    // the 83.00 voucher closed with its refund.
    QTest::newRow("alipay-web-2019") << "alipay-web-2019-gbk.csv" << 3 << qint64(3285800) << 0 << qint64(3285800);
    // 28.16 + 12.00 + 2243.46 (亲属卡) + 12.00 + 12.00 + 36.99 (赞赏码) + 9.90 + 50.00; 500.00 to 房东 asks.
    QTest::newRow("wechat-2024") << "wechat-2024-utf8.csv" << 8 << qint64(24045100) << 1 << qint64(29045100);
    // The same rows, and 分分捐 0.01 and an unknown kind's 0.01 支出.
    QTest::newRow("wechat-2025-quoted-tabs") << "wechat-2025-utf8-quoted-tabs.csv" << 10 << qint64(24045300) << 1 << qint64(29045300);
    QTest::newRow("wechat-2025-09 workbook") << "wechat-2025-09.xlsx" << 10 << qint64(24045300) << 1 << qint64(29045300);
    QTest::newRow("wechat-2026-03 workbook") << "wechat-2026-03.xlsx" << 10 << qint64(24045300) << 1 << qint64(29045300);
    // SOURCES.md: 6 records, −120.12: 20.00 + 150.58 + 21.40 + 9.90 and the 同程旅行 refund −742.00
    // without its payment; 420.00 to 用户a。 is a transfer to a person.
    QTest::newRow("wechat-2020-exceldates") << "wechat-2020-exceldates-utf8bom.csv" << 5 << qint64(-5401200) << 1 << qint64(-1201200);
    // SOURCES.md: 17 records, 2,886.36: the ¥100 prepayment is 60.07, the 40.10 order, the 100.00
    // red packet, the 3.00 and 700.00 transfers come back whole; 2125.00 rent to a person asks.
    QTest::newRow("wechat-refunds-12col") << "wechat-refunds-12col-utf8.csv" << 16 << qint64(7613600) << 1 << qint64(28863600);
    // SOURCES.md: 12 records, 4,955.12: 物美 50.71 less its 0.11 refund once, the 拼多多 20.00
    // refunded in full (its refund row shares a placeholder number); 500.00 and 2000.00 to people ask.
    QTest::newRow("wechat-2019-textamounts") << "wechat-2019-textamounts.xlsx" << 10 << qint64(24551200) << 2 << qint64(49551200);
    // 1000.00 转账汇款 + 3.00 + 10.14; the ATM withdrawal is no spending.
    QTest::newRow("cmb-debit") << "cmb-debit-utf8.csv" << 3 << qint64(10131400) << 0 << qint64(10131400);
    // 56.78 + 8000.00, and −3.90 (a credit that is no repayment); three repayments.
    QTest::newRow("cmb-credit") << "cmb-credit-utf8.csv" << 3 << qint64(80528800) << 0 << qint64(80528800);
    // 13.40 + 500.00 + 1234.56 + 24.00 and the 1.04 退款; two card repayments are no spending.
    QTest::newRow("icbc-debit") << "icbc-debit-v2-utf8.csv" << 5 << qint64(17709200) << 0 << qint64(17709200);
    // The 16 支出 rows (2277.70) less their own 已退款 (89.84 + 70.48 + 233.45 + 235.50): JD's own
    // 支出 total in the preamble, 1648.43. The fully refunded 468.32 order is 不计收支.
    QTest::newRow("jd-finance") << "jd-finance-utf8bom.csv" << 16 << qint64(16484300) << 0 << qint64(16484300);
}

void TestBills::realBillsNetAsWorkedByHand()
{
    QFETCH(QString, file);
    QFETCH(int, records);
    QFETCH(qint64, net);
    QFETCH(int, asks);
    QFETCH(qint64, ticked);
    // The shared bills come from the folder the build passes in; REQUIRE_SHARED_BILL is called
    // before any file is read.
    const QString path = QStringLiteral(LEDGERINE_SHARED_BILLS "/") + file;
    REQUIRE_SHARED_BILL(path);
    BillPlan plan = settled({readBillFile(path)});
    QCOMPARE(plan.records().size(), records);
    QCOMPARE(plan.netUnits(), net);
    QCOMPARE(plan.count(BillOutcome::Ask), asks);
    // Every question is ticked and nothing else, so records grow by exactly the question count.
    for (BillLine &line : plan.lines)
        line.take = line.outcome == BillOutcome::Ask;
    plan.settle();
    QCOMPARE(plan.records().size(), records + asks);
    QCOMPARE(plan.netUnits(), ticked);
}

// Every real export, imported one after another (the wallets' overlapping months, refunds of
// payments an earlier file brought, bank rows pairing with wallet records), lands the same
// on a server as in a file: the same records, totals and memory, and an undo takes the same back.
void TestBills::realBillsImportAlikeOnBothEngines()
{
    const QDir shared(QStringLiteral(LEDGERINE_SHARED_BILLS));
    REQUIRE_SHARED_BILL(shared.filePath(QStringLiteral("wechat-2024-utf8.csv")));
    // The server's first: the file's folder is then the current one, as the program's connection wants.
    EngineLedger server(Location::Server);
    if (!server.ready())
        QSKIP("no PostgreSQL test cluster (run through ctest)");
    EngineLedger file(Location::File);
    QStringList paths;
    // Files are sorted by name, so both engines import them in the same order.
    for (const QString &name : shared.entryList({QStringLiteral("*.csv"), QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name))
        paths.append(shared.filePath(name));
    BillImport lastOnFile;
    BillImport lastOnServer;
    for (const QString &path : std::as_const(paths)) {
        const BillPlan onFile = file.preview({path});
        const BillPlan onServer = server.preview({path});
        QStringList outcomes[2];
        // Outcome, category and paired record are compared line by line before each import, so a
        // difference shows at the first file where the engines part.
        for (const BillLine &line : onFile.lines)
            outcomes[0].append(QString::number(int(line.outcome)) + u'|' + line.category + u'|' + line.pairedInLedger);
        for (const BillLine &line : onServer.lines)
            outcomes[1].append(QString::number(int(line.outcome)) + u'|' + line.category + u'|' + line.pairedInLedger);
        QCOMPARE(outcomes[1], outcomes[0]);
        lastOnFile = file.import(onFile);
        lastOnServer = server.import(onServer);
        QCOMPARE(lastOnServer.units, lastOnFile.units);
    }
    // The engines must agree on records, totals and, with every file previewed again, on nothing
    // left to add.
    QCOMPARE(server.records(), file.records());
    QCOMPARE(server.totals().sum, file.totals().sum);
    QVERIFY(file.totals().count > 100);
    QCOMPARE(server.preview(paths).records().size(), 0);
    // Undoing the last import on each engine must take the same number of records and leave the
    // same ledgers behind.
    QCOMPARE(server.undo(lastOnServer).asImported, file.undo(lastOnFile).asImported);
    QCOMPARE(server.records(), file.records());
    QCOMPARE(server.preview({paths.last()}).records().size(), file.preview({paths.last()}).records().size());
}

// An undo after a member edited one imported record: the others go with their memory, the
// edited one stays and its payment stays known, on either engine.
void TestBills::undoKeepsWhatWasEditedAndItsMemory()
{
    QFETCH(Location::Kind, engine);
    ENGINE_LEDGER(ledger, engine);
    const QString bill = writeBill(QStringLiteral("bill.csv"), gb18030(alipayApp2023(
        alipayRow(January, "餐饮美食", "面馆", "牛肉面", "支出", "25.50", "交易成功", "O1")
        + alipayRow("2023-01-20 12:00:00", "日用百货", "超市", "纸巾", "支出", "20.00", "交易成功", "O2")
        + alipayRow("2023-01-21 09:00:00", "退款", "超市", "退款-纸巾", "不计收支", "5.00", "退款成功", "O2_R")
        + alipayRow("2023-01-31 12:00:00", "交通出行", "地铁", "/", "支出", "4.00", "交易成功", "O3"))));
    // Three records: 25.50, the tissue at 20.00 less 5.00 (15.00), and 4.00.
    const BillImport added = ledger.import(ledger.preview({bill}));
    QCOMPARE(added.count(), 3);
    // The edit moves only the tissue to another category, so the undo counts it as changed and
    // keeps it.
    ledger.editItem(QStringLiteral("纸巾"), QStringLiteral("其他费用"));
    const ImportUndo::Preview done = ledger.undo(added);
    QCOMPARE(done.asImported, 2);
    QCOMPARE(done.changed, 1);
    QCOMPARE(ledger.records(), QStringList{"纸巾|1|15.00|2023-01-20|其他费用|支付宝 超市"});
    // The tissue and its refund stay known; the meal and the ride may come again.
    const BillPlan again = ledger.preview({bill});
    // The tissue's payment and its refund stay InLedger; the meal and the ride come back, 25.50 +
    // 4.00 being 29.50 or 295000.
    QCOMPARE(again.count(BillOutcome::InLedger), 2);
    QStringList items;
    for (const BillRecord &record : again.records())
        items.append(record.item);
    QCOMPARE(items, (QStringList{"牛肉面", "地铁"}));
    QCOMPARE(again.netUnits(), qint64(295000));
}

// The tests need no widgets, so QTest starts without a GUI application.
QTEST_GUILESS_MAIN(TestBills)
#include "tst_bills.moc"
