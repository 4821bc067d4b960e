// Reading bill files: amounts and text as the ledger's CSV import checks them, one encoding
// per file, only regular files and bounded workbooks, 取消 inside a read, the two further
// layouts (CMB's older web export, Meituan), and the command line's output and recovery.
#include "BillFixtures.h"

#include "support/TestLedger.h"

#include "store/bills/BillPlan.h"
#include "store/bills/BillReader.h"
#include "store/bills/BillStore.h"
#include "store/bills/BillText.h"
#include "store/csv/CsvStore.h"
#include "store/csv/ImportPlan.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QBuffer>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace BillFixtures;

namespace {

// The address space a child reading a hostile file may use: the program's own mappings and
// a bounded reading fit; the 16 GB that an unbounded workbook asked for does not.
constexpr rlim_t ChildAddressSpace = 512ull * 1024 * 1024;

BillPlan settled(const QList<BillFile> &files)
{
    BillPlan plan = BillPlan::classify(files);
    plan.markDuplicates([](const BillLine &) { return 0; });
    plan.pairBankLines();
    plan.settle();
    return plan;
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(name));
    return QFileInfo(file).absoluteFilePath();
}

QString wechatRow(const QString &amount)
{
    return QStringLiteral("2024-03-02 10:00:00,商户消费,店,/,支出,\"%1\",零钱,支付成功,X1,/,/\n").arg(amount);
}

QString meituanBill(const QString &rows)
{
    return QStringLiteral(
               "美团交易账单明细\n"
               "起始时间：[2025-02-01] 终止时间：[2025-02-28]\n"
               "\"\"\n"
               "【美团交易账单明细列表】\n"
               "交易创建时间,交易成功时间,交易类型,订单标题,收/支,支付方式,订单金额,实付金额,交易单号,商家单号,备注\n")
        + rows;
}

// A workbook whose sheets all point at one part; the part's rows are `row` repeated.
QByteArray sharedPartWorkbook(int sheets, int rows, const QByteArray &row)
{
    QByteArray sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    sheet.reserve(sheet.size() + qsizetype(rows) * row.size() + 64);
    for (int r = 0; r < rows; ++r)
        sheet += row;
    sheet += "</sheetData></worksheet>";
    QByteArray workbook = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    for (int s = 1; s <= sheets; ++s)
        workbook += QStringLiteral("<sheet name=\"S%1\" sheetId=\"%1\" r:id=\"rId1\"/>").arg(s).toUtf8();
    workbook += "</sheets></workbook>";
    const QList<QPair<QString, QByteArray>> parts = {
        {QStringLiteral("xl/workbook.xml"), workbook},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"), sheet},
    };
    return zipParts(parts);
}

// The workbook of the report: 15 KB, nine sheets pointing at one part of 199,000 rows with a cell in column IV.
QByteArray amplifyingWorkbook()
{
    return sharedPartWorkbook(9, 199000, "<row><c r=\"IV1\" t=\"inlineStr\"><is><t>x</t></is></c></row>");
}

// Runs this executable as a child that reads one file under the address-space bound.
struct ChildRead {
    bool finished = false;   // ended by itself, neither hanging nor killed by a signal
    int exitCode = -1;       // 0 refused, 1 taken, 2 another failure (bad_alloc)
    QString output;
};

ChildRead readInBoundedChild(const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read-bill-bounded"), path});
    ChildRead result;
    if (!child.waitForStarted())
        return result;
    // Far beyond any honest reading; a reading that waits on a FIFO or never ends is stopped here.
    result.finished = child.waitForFinished(30000) && child.exitStatus() == QProcess::NormalExit;
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    result.exitCode = child.exitCode();
    result.output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    return result;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runImport(const QStringList &arguments)
{
    QProcess import;
    import.start(QStringLiteral(LEDGERINE_IMPORT), arguments);
    if (!import.waitForFinished(60000))
        import.kill();
    import.waitForFinished();
    return {import.exitStatus() == QProcess::NormalExit ? import.exitCode() : -1,
            QString::fromUtf8(import.readAllStandardOutput()), QString::fromUtf8(import.readAllStandardError())};
}

bool hasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f);
    });
}

} // namespace

class TestBillFiles : public QObject
{
    Q_OBJECT

private slots:
    void amountsAreCheckedWithTheirLine_data();
    void amountsAreCheckedWithTheirLine();
    void textIsCleanedAndSurvivesTheCsvRoundTrip();
    void oneEncodingPerFile_data();
    void oneEncodingPerFile();
    void sheetsCountEachTimeTheyAreRead_data();
    void sheetsCountEachTimeTheyAreRead();
    void hostileFilesAreRefusedAtOnceAndBounded_data();
    void hostileFilesAreRefusedAtOnceAndBounded();
    void stopEndsTheReadingOfAWorkbook();

    void realBills_data();
    void realBills();
    void cmbOldWebExportIsReadExactly();
    void meituanPaysWhatWasPaidAndRefundsOnce();
    void meituanOrderPaidThroughWalletOrCardIsAddedOnce();

    void commandLineNeverPrintsControlCharacters();
    void commandLineRollsBackAKilledImport();
};

void TestBillFiles::amountsAreCheckedWithTheirLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("units");        // the first row's, when taken
    QTest::addColumn<bool>("negativeZero");
    QTest::addColumn<QString>("refusal");     // what the message says, with the line, when refused

    const auto wechat = [](const char *amount) { return wechatCsv(wechatRow(QString::fromUtf8(amount))).toUtf8(); };
    // The CSV import's rules: a comma is a group of three before a point, never a decimal comma.
    QTest::newRow("a decimal comma") << wechat("12,5") << qint64(0) << false << "第 6 行：金额“12,5”无法确定";
    QTest::newRow("a point before a comma") << wechat("1.234,56") << qint64(0) << false << "第 6 行：金额“1.234,56”";
    QTest::newRow("groups that are not of three") << wechat("1,2,3,4.5") << qint64(0) << false << "第 6 行：金额“1,2,3,4.5”";
    QTest::newRow("one group and no point could be either reading") << wechat("¥1,234") << qint64(0) << false << "第 6 行";
    QTest::newRow("groups of three with a point") << wechat("¥1,234.50") << qint64(12345000) << false << "";
    QTest::newRow("two groups without a point") << wechat("1,234,567") << qint64(12345670000) << false << "";
    // A household's bound for one row; beyond it the totals of a few thousand rows would overflow.
    QTest::newRow("the bound itself") << wechat("¥100000000.00") << qint64(1000000000000) << false << "";
    QTest::newRow("a cent over the bound") << wechat("¥100,000,000.01") << qint64(0) << false << "第 6 行：金额“¥100,000,000.01”超过了一笔 1 亿元";
    QTest::newRow("the amount that overflowed the totals") << wechat("¥99,999,999,999.99") << qint64(0) << false << "1 亿元";
    QTest::newRow("an exponent far over the bound") << wechat("1e11") << qint64(0) << false << "第 6 行：金额“1e11”超过";
    QTest::newRow("minus zero stays known as such") << wechat("-0") << qint64(0) << true << "";
    QTest::newRow("a zero is only a zero") << wechat("¥0.00") << qint64(0) << false << "";
    QTest::newRow("a bank's amount with a decimal comma, on the bank's line")
        << QStringLiteral("记账日期,货币,交易金额,联机余额,交易摘要,对手信息,客户摘要\n"
                          "2024-01-27,CNY,-3.00,81.22,一网通支付,国网电力有限公司,供电\n"
                          "2024-01-28,CNY,\"-12,5\",81.22,一网通支付,国网电力有限公司,供电\n")
               .toUtf8()
        << qint64(0) << false << "第 3 行：金额“-12,5”";
}

void TestBillFiles::amountsAreCheckedWithTheirLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, units);
    QFETCH(bool, negativeZero);
    QFETCH(QString, refusal);
    try {
        const BillFile file = readBillBytes(bytes, QStringLiteral("bill.csv"));
        QVERIFY2(refusal.isEmpty(), "the amount was taken");
        QCOMPARE(file.rows.first().units, units);
        QCOMPARE(file.rows.first().negativeZero, negativeZero);
    } catch (const StoreError &error) {
        QVERIFY2(!refusal.isEmpty(), qPrintable(error.message()));
        QVERIFY2(error.message().contains(refusal), qPrintable(error.message()));
        QVERIFY(error.message().contains(QStringLiteral("bill.csv")));
    }
}

void TestBillFiles::textIsCleanedAndSurvivesTheCsvRoundTrip()
{
    TestLedger ledger;
    // ESC and BEL (a terminal's colour and bell), DEL, a C1 control, TABs and a line break
    // inside quotes, and an item of 200,000 characters.
    const QString party = QStringLiteral("店\x1b[31m红\x07\x7f");
    const QString goods = QStringLiteral("奶茶\t大杯\n少冰") + QChar(0x85) + QString(200000, u'甜');
    const QString bill = wechatCsv(QStringLiteral("2024-03-02 10:00:00,商户消费,\"%1\",\"%2\",支出,¥18.00,零钱,支付成功,X1,/,/\n"
                                                  "2024-03-02 11:00:00,商户消费,\"%1\",\"=1+1\",支出,¥2.00,零钱,支付成功,X2,/,/\n")
                                       .arg(party, goods));
    const QString path = writeFile(QStringLiteral("bill.csv"), bill.toUtf8());
    const BillFile file = readBillFile(path);
    const BillRow &row = file.rows.first();
    QCOMPARE(row.counterparty, QStringLiteral("店[31m红"));
    QVERIFY(row.goods.startsWith(QStringLiteral("奶茶 大杯 少冰甜")));
    QVERIFY(!hasControl(row.goods));
    QVERIFY(row.goods.size() <= 500);

    // What the ledger keeps, its own export gives back, and its own import takes whole.
    StoreConnection con1;
    const BillImport added = BillStore(con1).importPlan(*previewBills({path}, ledger.file()));
    QCOMPARE(added.count(), qint64(2));
    QByteArray exported;
    QBuffer out(&exported);
    out.open(QIODevice::WriteOnly);
    QVERIFY(CsvStore(con1).exportRows(Statements::ListAll, {}, out, {}));
    const ImportPlan back = readImportBytes(exported, QStringLiteral("export.csv"));
    QVERIFY2(back.refused.isEmpty(), qPrintable(back.refused.value(0).reason));
    QCOMPARE(back.rows.size(), 2);
    QCOMPARE(back.rows.at(0).item, added.record.records.at(0).item);
    QCOMPARE(back.rows.at(0).note, QStringLiteral("微信 店[31m红"));
    QCOMPARE(back.rows.at(1).item, QStringLiteral("=1+1"));
}

void TestBillFiles::oneEncodingPerFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");

    const QString head = wechatCsv(QString());   // five lines: the data start on line 6
    const QByteArray gbPayment = gb18030(QStringLiteral("2024-03-02 10:00:00,商户消费,超市,牛奶,支出,¥20.00,零钱,支付成功,G1,/,/\n"));
    const QByteArray utf8Payment = QStringLiteral("2024-03-03 10:00:00,商户消费,面馆,拉面,支出,¥4.00,零钱,支付成功,U1,/,/\n").toUtf8();
    QTest::newRow("a UTF-8 line in a GB18030 file (its ¥4.00 would be lost as mojibake)")
        << gb18030(head) + gbPayment + utf8Payment + gbPayment << "第 7 行是 UTF-8 编码的";
    QTest::newRow("a GB18030 line in a file that says UTF-8 with its mark")
        << QByteArray("\xEF\xBB\xBF") + head.toUtf8() + utf8Payment + gbPayment << "第 7 行不是 UTF-8";
    QTest::newRow("a GB18030 line among UTF-8 lines")
        << head.toUtf8() + gbPayment + utf8Payment + utf8Payment << "第 6 行不是 UTF-8";
}

void TestBillFiles::oneEncodingPerFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    try {
        readBillBytes(bytes, QStringLiteral("mixed.csv"));
        QFAIL("a file of two encodings was read");
    } catch (const StoreError &error) {
        QVERIFY2(error.message().contains(refusal), qPrintable(error.message()));
    }
}

void TestBillFiles::sheetsCountEachTimeTheyAreRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");
    // Each sheet alone is well inside the limits; nine readings of the one part are not.
    QTest::newRow("rows of a part shared by nine sheets")
        << sharedPartWorkbook(9, 30000, "<row><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>") << "行数过多";
    QTest::newRow("the empty cells before a cell far to the right")
        << sharedPartWorkbook(1, 5000, "<row><c r=\"IV1\" t=\"inlineStr\"><is><t>x</t></is></c></row>") << "单元格过多";
    QTest::newRow("a long text in every cell") << sharedPartWorkbook(9, 2000, "<row><c r=\"A1\" t=\"inlineStr\"><is><t>"
                                                                             + QByteArray(1000, 'x') + "</t></is></c></row>")
                                               << "文字过多";
}

void TestBillFiles::sheetsCountEachTimeTheyAreRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    try {
        readBillBytes(bytes, QStringLiteral("book.xlsx"));
        QFAIL("the workbook was read");
    } catch (const StoreError &error) {
        QVERIFY2(error.message().contains(refusal), qPrintable(error.message()));
    }
}

void TestBillFiles::hostileFilesAreRefusedAtOnceAndBounded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("a FIFO nobody writes to") << "fifo" << "不是普通文件";
    QTest::newRow("a socket") << "socket" << "不是普通文件";
    QTest::newRow("/dev/zero") << "/dev/zero" << "不是普通文件";
    QTest::newRow("/dev/urandom") << "/dev/urandom" << "不是普通文件";
    QTest::newRow("the amplifying workbook") << "amplifying" << "过多";
    QTest::newRow("a text of fifteen million empty cells") << "commas" << "单元格超过";
    QTest::newRow("a file over the size bound") << "huge" << "超过 16 MB";
}

void TestBillFiles::hostileFilesAreRefusedAtOnceAndBounded()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("bill.csv"));
    if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"socket") {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::listen(listener, 1);
        ::close(listener);   // the socket's file stays
    } else if (kind.startsWith(u'/')) {
        path = kind;
    } else if (kind == u"amplifying") {
        path = writeFile(dir.filePath(QStringLiteral("bill.xlsx")), amplifyingWorkbook());
    } else if (kind == u"commas") {
        path = writeFile(path, QByteArray(15 * 1000 * 1000, ','));
    } else {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(MaxBillFileBytes + 1));   // sparse: no time, no disk
    }
    const ChildRead read = readInBoundedChild(path);
    QVERIFY2(read.finished, qPrintable(QStringLiteral("the reading hung or was killed: %1").arg(read.output)));
    QVERIFY2(read.exitCode == 0, qPrintable(QStringLiteral("exit %1: %2").arg(read.exitCode).arg(read.output)));
    QVERIFY2(read.output.contains(refusal), qPrintable(read.output));
}

void TestBillFiles::stopEndsTheReadingOfAWorkbook()
{
    TestLedger ledger;
    QList<QStringList> rows = wechatSheetHead(true);
    for (int i = 0; i < 40000; ++i)
        rows.append({QStringLiteral("2026-02-20 18:36:44"), QStringLiteral("商户消费"), QStringLiteral("超市%1").arg(i),
                     QStringLiteral("/"), QStringLiteral("支出"), QStringLiteral("=1.5"), QStringLiteral("零钱"),
                     QStringLiteral("支付成功"), QStringLiteral("W%1").arg(i), QStringLiteral("/"), QStringLiteral("/")});
    const QString path = writeFile(QStringLiteral("big.xlsx"), xlsx(rows));
    // 取消 is pressed as soon as the reading of the first file has begun.
    QList<int> asked;
    const std::optional<BillPlan> plan = previewBills({path}, ledger.file(), [&](int done, int) {
        asked.append(done);
        return asked.size() < 2;
    });
    QVERIFY(!plan);
    // Heard inside the file's reading (done is still 0), not once the whole workbook was read.
    QCOMPARE(asked.last(), 0);
}

void TestBillFiles::realBills_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("records");
    QTest::addColumn<qint64>("net");   // ten-thousandths

    // 59 支出 rows of ¥52,244.75 (the footer's own sum), less the ten that move money between
    // the holder's own pockets: the card repayment 信用卡还款 ¥3,092.06, four fund purchases
    // through 蚂蚁基金 (3,600 + 3,600 + 1,800 + 2,000 = ¥11,000), four 支付宝 - 理财
    // (2,000 + 3,600 + 3,600 + 1,600 = ¥10,800) and the currency purchase 结售汇即时售汇
    // ¥8,434.00: 52,244.75 − 33,326.06 = ¥18,918.69 in 49 records. The nine 收入 rows
    // (salary, redemptions, transfers in) are income.
    QTest::newRow("CMB's older web export") << "cmb-debit-2022-oldweb-utf8.csv" << 49 << qint64(189186900);
    // 22 支付 rows; the ledger keeps 实付金额, what was paid (¥1,175.68 together, the preamble's
    // 支出 figure; 订单金额 would say ¥1,227.79). The 还款 row (¥48.12 off a 美团月付 bill) is no
    // spending: its orders were counted when made. Six 退款 rows give back ¥209.73: three
    // find their order in the file by title (葡式蛋挞 ¥20.00, the two 代金券 ¥11.77 and ¥10.06),
    // which then nets to nothing; three (魅KTV ¥68.00, 星聚会KTV ¥88.00, 瑞幸 ¥11.90) were
    // paid before February and stay negative records. 22 − 3 + 3 = 22 records,
    // 1,175.68 − 209.73 = ¥965.95.
    QTest::newRow("Meituan, February 2025") << "meituan-2025-utf8bom.csv" << 22 << qint64(9659500);
}

void TestBillFiles::realBills()
{
    QFETCH(QString, file);
    QFETCH(int, records);
    QFETCH(qint64, net);
    const QDir folder(QStringLiteral(BILLS_DIR));
    REQUIRE_SHARED_BILL(folder.filePath(file));
    const BillPlan plan = settled({readBillFile(folder.filePath(file))});
    QCOMPARE(plan.records().size(), records);
    QCOMPARE(plan.netUnits(), net);
}

void TestBillFiles::cmbOldWebExportIsReadExactly()
{
    // The export's own form: a preamble of "#" lines, TAB-prefixed quoted cells, CRLF, its totals after the rows.
    const QByteArray bytes = QStringLiteral(
        "# 招商银行交易记录\r\n"
        "# 起始日期: [20220408]   终止日期: [20220508]\r\n"
        "\r\n"
        "交易日期,交易时间,收入,支出,余额,交易类型,交易备注\r\n"
        "\"\t20220508\",\"\t21:50:12\",\"177.57\",\"\",\"249871.21\",\"\t朝朝宝赎回\",\"\t8924|20220508047700359834\"\r\n"
        "\"\t20220508\",\"\t09:27:54\",\"\",\"1,011.00\",\"250422.14\",\"\tU1PY\",\"\t财付通 - 微信支付 - 扫二维码付款\"\r\n"
        "\"\t20220505\",\"\t13:47:18\",\"\",\"8434.00\",\"108492.89\",\"\t结售汇即时售汇\",\"\t\"\r\n"
        "\"\t20220410\",\"\t13:21:13\",\"\",\"3092.06\",\"138710.25\",\"\tPLHK\",\"\t信用卡还款 3722\"\r\n"
        "\r\n"
        "# 收入合计: 1 笔，共 177.57 元\r\n"
        "# 支出合计: 3 笔，共 12537.06 元\r\n")
                                 .toUtf8();
    const BillFile file = readBillBytes(bytes, QStringLiteral("CMB.csv"));
    QCOMPARE(billSourceName(file.layout), QStringLiteral("招商银行"));
    QCOMPARE(file.periodFrom, QDate(2022, 4, 8));
    QCOMPARE(file.periodTo, QDate(2022, 5, 8));
    QCOMPARE(file.rows.size(), 4);
    const BillRow &paid = file.rows.at(1);
    QCOMPARE(paid.time, QDateTime(QDate(2022, 5, 8), QTime(9, 27, 54)));
    QCOMPARE(paid.direction, QStringLiteral("支出"));
    QCOMPARE(paid.units, qint64(10110000));
    QCOMPARE(paid.counterparty, QStringLiteral("财付通 - 微信支付 - 扫二维码付款"));
    QCOMPARE(file.rows.at(0).direction, QStringLiteral("收入"));

    // Only the QR payment is spending: the redemption is income, the currency purchase and the repayment move money.
    const BillPlan plan = settled({file});
    QCOMPARE(plan.records().size(), 1);
    QCOMPARE(plan.netUnits(), qint64(10110000));
    QCOMPARE(plan.lines.at(2).outcome, BillOutcome::Skipped);
    QCOMPARE(plan.lines.at(3).outcome, BillOutcome::Skipped);
}

void TestBillFiles::meituanPaysWhatWasPaidAndRefundsOnce()
{
    const BillFile file = readBillBytes(
        ("\xEF\xBB\xBF"
         + meituanBill(QStringLiteral(
             "2025-02-27 07:04:17,2025-02-27 07:04:18,退款,【爆款回归】葡式蛋挞6只,收入,中国银行信用卡(1875),¥20.00,¥20.00,\"R1\t\",\"MR1\t\",/\n"
             "2025-02-22 00:50:05,2025-02-22 00:50:15,支付,纯味斑鱼府代金券,支出,中国银行信用卡(1875),¥50.00,¥49.56,\"P1\t\",\"MP1\t\",/\n"
             "2025-02-22 01:42:03,2025-02-22 01:42:06,支付,【爆款回归】葡式蛋挞6只,支出,中国银行信用卡(1875),¥20.00,¥20.00,\"P2\t\",\"MP2\t\",/\n"
             "2025-02-21 01:42:03,2025-02-21 01:42:06,支付,【爆款回归】葡式蛋挞6只,支出,美团月付,¥20.00,¥20.00,\"P3\t\",\"MP3\t\",/\n"
             "2025-02-19 07:51:36,2025-02-19 07:51:44,退款,魅KTV（世纪大道百联世纪店）,收入,微信支付,¥68.00,¥68.00,\"R2\t\",\"MR2\t\",/\n"
             "2025-02-28 20:35:13,2025-02-28 20:35:25,支付,喜茶（北京大兴万科广场店） 订单详情,支出,美团月付,¥22.30,¥21.17,\"P4\t\",\"0_1\t\",/\n"
             "2025-02-12 20:59:12,2025-02-12 20:59:20,还款,【美团月付】主动还款2025年3月账单,支出,中国银行储蓄卡(3147),¥48.14,¥48.12,\"P5\t\",\"MP5\t\",/\n"
             "2025-02-13 20:59:12,,支付,未完成的订单,支出,微信支付,¥9.00,¥9.00,\"P6\t\",\"MP6\t\",/\n"
             "2025-02-12 19:09:15,2025-02-12 19:09:21,支付,美团商家代金券-289893092226646356,支出,美团月付,¥11.90,¥11.77,\"P7\t\",\"MP7\t\",/\n"
             "2025-02-12 19:08:24,2025-02-12 19:08:54,支付,美团商家代金券-289893081774554007,支出,美团月付,¥11.90,¥11.77,\"P8\t\",\"MP8\t\",/\n"
             "2025-02-20 14:08:11,2025-02-20 14:08:15,退款,美团商家代金券-289893081774554007,收入,美团月付,¥11.90,¥11.77,\"R3\t\",\"MR3\t\",/\n")))
            .toUtf8(),
        QStringLiteral("美团账单.csv"));
    QCOMPARE(billSourceName(file.layout), QStringLiteral("美团"));
    QCOMPARE(file.rows.size(), 11);
    QCOMPARE(file.rows.at(1).units, qint64(495600));   // 实付金额, not 订单金额
    QCOMPARE(file.rows.at(5).goods, QStringLiteral("喜茶（北京大兴万科广场店）"));
    // The refund belongs to the later of the two orders of its title, the one paid before it.
    QCOMPARE(file.rows.at(0).refundFor, QStringLiteral("P2"));
    QVERIFY(file.rows.at(4).refundFor.isEmpty());
    // A voucher's refund finds its voucher by the number, which then leaves the item.
    QCOMPARE(file.rows.at(10).refundFor, QStringLiteral("P8"));
    QCOMPARE(file.rows.at(8).goods, QStringLiteral("美团商家代金券"));

    const BillPlan plan = settled({file});
    // 49.56 + (20.00 − 20.00) + 20.00 − 68.00 + 21.17 + 11.77 + (11.77 − 11.77); the repayment and
    // the order never completed count for nothing.
    QCOMPARE(plan.netUnits(), qint64(345000));
    QCOMPARE(plan.records().size(), 5);
    QCOMPARE(plan.lines.at(6).outcome, BillOutcome::Skipped);
    QCOMPARE(plan.lines.at(7).outcome, BillOutcome::Skipped);
}

void TestBillFiles::meituanOrderPaidThroughWalletOrCardIsAddedOnce()
{
    // The same order seen by Meituan and by the wallet that paid it; another seen by Meituan and the card's bank.
    const QByteArray meituan = meituanBill(QStringLiteral(
        "2025-02-22 01:55:58,2025-02-22 01:56:07,支付,【全天通用】沪小胖单人牛羊肉畅吃,支出,微信支付,¥218.00,¥218.00,\"P1\t\",\"M1\t\",/\n"
        "2025-02-23 18:36:01,2025-02-23 18:36:06,支付,特惠|云南米线单人餐,支出,招商银行信用卡(1234),¥19.90,¥19.90,\"P2\t\",\"M2\t\",/\n"))
                                   .toUtf8();
    const QByteArray wechat = wechatCsv(QStringLiteral(
        "2025-02-22 01:56:07,商户消费,美团,美团订单,支出,¥218.00,零钱,支付成功,W1,M1,/\n")).toUtf8();
    const QByteArray card = QStringLiteral(
        "招商银行信用卡对账单（个人消费卡账户 2025年02月）\n"
        "交易日,记账日,交易摘要,人民币金额,卡号末四位,交易地金额\n"
        "02/23,02/24,美团支付-美团,19.90,1234,19.90\n").toUtf8();
    BillPlan plan = settled({readBillBytes(wechat, QStringLiteral("wechat.csv")), readBillBytes(meituan, QStringLiteral("meituan.csv")),
                             readBillBytes(card, QStringLiteral("card.csv"))});
    QCOMPARE(plan.count(BillOutcome::Paired), 2);
    QCOMPARE(plan.netUnits(), qint64(2379000));   // 218.00 once and 19.90 once
    QCOMPARE(plan.lines.at(1).outcome, BillOutcome::Paired);   // Meituan's row of the wallet's payment
    QCOMPARE(plan.lines.at(2).outcome, BillOutcome::Add);      // Meituan's row of the card's payment
    QCOMPARE(plan.lines.at(3).outcome, BillOutcome::Paired);   // the card's row of it

    // The same when the bills come in different imports: Meituan's first, the wallet's after it.
    TestLedger ledger;
    StoreConnection con1;
    BillStore(con1).importPlan(*previewBills({writeFile(QStringLiteral("meituan.csv"), meituan)}, ledger.file()));
    const BillPlan later = *previewBills({writeFile(QStringLiteral("wechat.csv"), wechat)}, ledger.file());
    QCOMPARE(later.lines.first().outcome, BillOutcome::Paired);
    QVERIFY(later.records().isEmpty());
}

void TestBillFiles::commandLineNeverPrintsControlCharacters()
{
    TestLedger ledger;
    // A file name may hold anything but "/" and NUL: here a terminal's title sequence.
    const QString name = QStringLiteral("账单\x1b]0;owned\x07.csv");
    writeFile(name, gb18030(alipayApp2023(alipayRow("2023-02-12 21:32:14", "餐饮美食", "美团", "外卖", "支出", "9.90", "交易成功", "A1"))));
    const Run listed = runImport({QStringLiteral("--dry-run"), name});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(!hasControl(QString(listed.out).remove(u'\n')), qPrintable(listed.out));
    QVERIFY2(listed.out.contains(QStringLiteral("账单\\u001b]0;owned\\u0007.csv")), qPrintable(listed.out));

    const Run missing = runImport({QStringLiteral("缺\x1b[2J.csv")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(!hasControl(QString(missing.err).remove(u'\n')), qPrintable(missing.err));
    QVERIFY2(missing.err.contains(QStringLiteral("缺\\u001b[2J.csv")), qPrintable(missing.err));
}

void TestBillFiles::commandLineRollsBackAKilledImport()
{
    TestLedger ledger;
    ledger.add("手写的", "1", 5, "2023-01-01", "其他费用", "");
    ledger.reopen();   // the fixture's connection would roll the journal back itself
    // A writer killed in the middle of its transaction, with pages already spilled into the file.
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--kill-in-write"), ledger.file()});
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    const QFileInfo journal(ledger.file() + QStringLiteral("-journal"));
    QVERIFY2(journal.exists() && journal.size() > 0, "the killed writer left no journal");

    writeFile(QStringLiteral("bill.csv"),
              gb18030(alipayApp2023(alipayRow("2023-02-12 21:32:14", "餐饮美食", "美团", "外卖", "支出", "9.90", "交易成功", "A1"))));
    const Run run = runImport({QStringLiteral("bill.csv")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("上次有一次写入没有完成")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(ledger.file() + QStringLiteral("-journal")));
    // The killed write left nothing; the ledger's record and the import's are there.
    QCOMPARE(ledger.query(QStringLiteral("select 消费类型 from qian order by 编号")),
             (QList<QVariantList>{{QStringLiteral("手写的")}, {QStringLiteral("外卖")}}));
}

namespace {

// Child: reads one file with the address space bounded; says what happened on stdout.
int readBounded(const char *path)
{
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves terabytes of shadow address space: there the plain build's run
    // holds the bound, and this one still shows that nothing hangs or is taken.
    const rlimit limit{ChildAddressSpace, ChildAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
#endif
    try {
        const BillFile file = readBillFile(QFile::decodeName(path));
        std::printf("taken: %lld rows\n", static_cast<long long>(file.rows.size()));
        return 1;
    } catch (const StoreError &error) {
        std::printf("%s\n", error.what());
        return 0;
    } catch (const std::exception &error) {
        std::printf("failed: %s\n", error.what());
        return 2;
    }
}

// Child: begins a write with a cache too small to hold it, so the engine spills pages into
// the file after journaling them, then dies as a killed import would.
int killInWrite(const char *path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 2;
    sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const QByteArray insert = QStringLiteral("insert into qian(消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注) "
                                             "values('半途', '1', 1, '2023-01-02', '其他费用', hex(randomblob(400)))")
                                  .toUtf8();
    for (int i = 0; i < 3000; ++i)
        sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr);
    std::raise(SIGKILL);
    return 3;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--read-bill-bounded") == 0)
        return readBounded(argv[2]);
    if (argc == 3 && qstrcmp(argv[1], "--kill-in-write") == 0)
        return killInWrite(argv[2]);
    QCoreApplication app(argc, argv);
    TestBillFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_billfiles.moc"
