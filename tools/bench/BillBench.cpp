// The bill import timed through the program's own code: a year of bills (5,000 rows,
// Alipay and WeChat Pay) previewed (read, recognised, classified, each row's duplicate
// look-up, pairs, history, rules) and imported in one transaction beside the bench's ledger.
#include "FeatureBench.h"

#include "ledger/ExpenseRecord.h"
#include "store/bills/BillReader.h"
#include "store/bills/BillStatements.h"
#include "store/bills/BillStore.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <chrono>
#include <sqlite3.h>
#include <vector>

namespace {

constexpr int BillRows = 5000;

using FeatureBench::medianOf;
using FeatureBench::msSince;
using FeatureBench::rawValue;

QString rawText(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *statement = nullptr;
    QString text;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            text += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 3))) + u';';
    }
    sqlite3_finalize(statement);
    return text;
}

// A hostile workbook: nine sheets that all point at one part of 199,000 rows with a cell in
// column IV, a few KB that a reader counting each part once would expand to 4.6 billion cells.
QByteArray amplifyingWorkbook()
{
    QByteArray sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int row = 0; row < 199000; ++row)
        sheet += "<row><c r=\"IV1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
    sheet += "</sheetData></worksheet>";
    QByteArray workbook = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    for (int s = 1; s <= 9; ++s)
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
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    for (const auto &[name, data] : parts) {
        QuaZipFile part(&zip);
        part.open(QIODevice::WriteOnly, QuaZipNewInfo(name));
        part.write(data);
        part.close();
    }
    zip.close();
    return bytes;
}

struct Bills {
    QStringList paths;
    int records = 0;     // what the import should add
    qint64 net = 0;      // and the ledger's gain, in ten-thousandths
};

// A year of bills: every 10th Alipay payment refunded in part, every 7th row income, every
// 13th closed, WeChat's neutral rows among its payments. Amounts 1.00 to 300.99.
Bills writeBills(const QString &folder)
{
    Bills bills;
    QString alipay = QStringLiteral(
        "导出信息：\n起始时间：[2025-01-01 00:00:00] 终止时间：[2025-12-31 23:59:59]\n"
        "------------------------支付宝（中国）网络技术有限公司  电子客户回单------------------------\n"
        "交易时间,交易分类,交易对方,对方账号,商品说明,收/支,金额,收/付款方式,交易状态,交易订单号,商家订单号,备注,\n");
    QString wechat = QStringLiteral(
        "微信支付账单明细,,,,,,,,,,\n----------------------微信支付账单明细列表--------------------,,,,,,,,,,\n"
        "交易时间,交易类型,交易对方,商品,收/支,金额(元),支付方式,当前状态,交易单号,商户单号,备注\n");
    static const char *kinds[] = {"餐饮美食", "交通出行", "日用百货", "服饰装扮", "休闲娱乐", "充值缴费"};
    static const char *parties[] = {"美团", "滴滴出行", "超市", "服装店", "电影院", "中国移动", "面馆", "便利店"};
    const QDate first(2025, 1, 1);
    for (int i = 0; i < BillRows / 2; ++i) {
        const QString time = QStringLiteral("%1 %2:%3:00")
                                 .arg(ledgerDateText(first.addDays(i * 365 / (BillRows / 2))))
                                 .arg(8 + i % 12, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'));
        const qint64 cents = 100 + (i * 7919) % 30000;
        const QString amount = QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
        const QString party = QString::fromUtf8(parties[i % 8]);
        const QString order = QStringLiteral("2025%1").arg(i, 8, 10, QLatin1Char('0'));
        // Alipay.
        if (i % 7 == 3) {
            alipay += QStringLiteral("%1,转账红包,%2,/,转账,收入,%3,余额,交易成功,%4\t,\t,,\n").arg(time, party, amount, order);
        } else if (i % 13 == 5) {
            alipay += QStringLiteral("%1,%2,%3,/,商品%4,支出,%5,余额,交易关闭,%6\t,\t,,\n")
                          .arg(time, QString::fromUtf8(kinds[i % 6]), party).arg(i).arg(amount, order);
        } else {
            alipay += QStringLiteral("%1,%2,%3,/,商品%4,支出,%5,余额,交易成功,%6\t,M%6\t,,\n")
                          .arg(time, QString::fromUtf8(kinds[i % 6]), party).arg(i).arg(amount, order);
            ++bills.records;
            bills.net += cents * 100;
            if (i % 10 == 0) {   // a tenth of it comes back the next day, netted in this import
                const qint64 back = cents / 10;
                alipay += QStringLiteral("%1,退款,%2,/,退款-商品%3,不计收支,%4.%5,余额,退款成功,%6_R\t,\t,,\n")
                              .arg(time, party)
                              .arg(i)
                              .arg(back / 100)
                              .arg(back % 100, 2, 10, QLatin1Char('0'))
                              .arg(order);
                bills.net -= back * 100;
            }
        }
        // WeChat Pay.
        if (i % 9 == 4) {
            wechat += QStringLiteral("%1,零钱提现,招商银行,/,/,¥%2,零钱,提现已到账,W%3,/,/\n").arg(time, amount).arg(i);
        } else {
            wechat += QStringLiteral("%1,商户消费,%2,/,支出,¥%3,零钱,支付成功,W%4,/,/\n").arg(time, party, amount).arg(i);
            ++bills.records;
            bills.net += cents * 100;
        }
    }
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(QDir(folder).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        bills.paths.append(file.fileName());
    };
    QStringEncoder gbk("GB18030");
    write(QStringLiteral("alipay.csv"), gbk.encode(alipay));
    write(QStringLiteral("wechat.csv"), wechat.toUtf8());
    return bills;
}

} // namespace

static FeatureBench::Registration billBench(QStringLiteral("bills"), [](FeatureBench::Context &bench) {
    const int runs = std::min(bench.runs, 9);
    const int writeRuns = std::min(bench.writeRuns, 9);
    QTemporaryDir work;
    const Bills bills = writeBills(work.path());
    // The import adds to a copy of its own, so the other features' answers stay right.
    if (!bench.copyTo(work.path(), QStringLiteral("bills")))
        return;
    const QString copy = work.filePath(QStringLiteral("qian.mdb"));
    try {
        StoreConnection connection(QStringLiteral("bill-bench"), copy);
        BillStore store(connection);
        store.createTables();
        store.addRule({0, RuleField::Counterparty, QStringLiteral("滴滴"), QStringLiteral("交通费用")});

        std::vector<double> previews;
        std::optional<BillPlan> plan;
        plan = previewBills(bills.paths, copy);   // warm-up
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            plan = previewBills(bills.paths, copy);
            previews.push_back(msSince(start));
        }
        const bool previewOk = plan && plan->records().size() == bills.records && plan->netUnits() == bills.net;
        bench.report({QStringLiteral("bill preview, %1 rows of two bills (read, classify, duplicates, pairs, categories)").arg(BillRows),
                      medianOf(previews), 0, QString(), runs,
                      QStringLiteral("%1 records, %2").arg(plan ? plan->records().size() : -1).arg(plan ? plan->netUnits() : -1),
                      QStringLiteral("%1 records, %2").arg(bills.records).arg(bills.net), previewOk});
        if (!previewOk)
            bench.fail(QStringLiteral("账单预览的记录数或金额不对"));

        // Each run imports the year after its preview and takes it back, as the undo does.
        sqlite3 *check = bench.openRaw();
        sqlite3_close(check);
        sqlite3_open_v2(copy.toUtf8().constData(), &check, SQLITE_OPEN_READONLY, nullptr);
        const qint64 before = rawValue(check, "SELECT count(*) FROM qian");
        std::vector<double> imports;
        double overlapping = 0;
        bool importOk = true;
        qint64 gained = 0;
        for (int run = 0; run <= writeRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const BillImport added = store.importPlan(*plan);
            if (run > 0)   // the first run made the journal and caches warm
                imports.push_back(msSince(start));
            gained = rawValue(check, "SELECT coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian WHERE 编号 >= "
                                     "(SELECT min(record_id) FROM bill_payments)");
            importOk = importOk && added.count() == bills.records && gained == bills.net
                && rawValue(check, "SELECT count(*) FROM bill_payments") > 0;
            // Re-reading now finds every row held: nothing would be added twice. This is the monthly
            // routine's case, an export that overlaps what the ledger holds.
            if (run == 0) {
                const auto again = std::chrono::steady_clock::now();
                importOk = importOk && previewBills(bills.paths, copy)->records().isEmpty();
                overlapping = msSince(again);
            }
            store.undoImport(added);
            importOk = importOk && rawValue(check, "SELECT count(*) FROM qian") == before;
            // An import follows its own preview (untimed): the undo changed what the ledger remembers.
            plan = previewBills(bills.paths, copy);
        }
        // The duplicate look-up is one index seek per row, whatever the ledger's size.
        const QString plan2 = rawText(check, "EXPLAIN QUERY PLAN " + BillStatements::CountImported.toUtf8());
        sqlite3_close(check);
        // Either index on the key's columns is a seek (the unique one covers the same four first).
        const bool seek = (plan2.contains(QStringLiteral("USING INDEX bill_payments_order"))
                           || plan2.contains(QStringLiteral("USING INDEX bill_payments_once")))
            && plan2.contains(QStringLiteral("INTEGER PRIMARY KEY"));
        bench.report({QStringLiteral("bill import, %1 records in one transaction (after the preview)").arg(bills.records),
                      medianOf(imports), 0, QString(), writeRuns,
                      QStringLiteral("%1 added, %2%3").arg(importOk ? bills.records : -1).arg(gained).arg(seek ? ", seek" : ", scan"),
                      QStringLiteral("%1 added, %2, seek").arg(bills.records).arg(bills.net), importOk && seek});
        bench.report({QStringLiteral("bill preview again, every one of %1 rows already held (one run)").arg(BillRows),
                      overlapping, 0, QString(), 1, QStringLiteral("%1").arg(importOk ? 0 : -1), QStringLiteral("0"), importOk});
        if (!importOk || !seek)
            bench.fail(QStringLiteral("账单导入后账本中的记录不对，或查重不是按索引查找：%1").arg(plan2));
        connection.close();

        // The hostile workbook is refused, quickly, whatever its sheets would expand to.
        const QString hostile = work.filePath(QStringLiteral("hostile.xlsx"));
        QFile out(hostile);
        out.open(QIODevice::WriteOnly);
        out.write(amplifyingWorkbook());
        out.close();
        std::vector<double> refusals;
        bool refused = true;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            try {
                readBillFile(hostile);
                refused = false;
            } catch (const StoreError &) {
            }
            refusals.push_back(msSince(start));
        }
        bench.report({QStringLiteral("hostile workbook refused (nine sheets sharing one part of 199,000 rows)"),
                      medianOf(refusals), 0, QString(), runs, refused ? QStringLiteral("refused") : QStringLiteral("taken"),
                      QStringLiteral("refused"), refused});
        if (!refused)
            bench.fail(QStringLiteral("账单: 恶意的 XLSX 文件没有被拒绝"));
    } catch (const StoreError &failure) {
        bench.fail(QStringLiteral("账单: %1").arg(failure.message()));
    }
});
