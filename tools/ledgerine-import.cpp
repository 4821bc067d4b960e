// Imports Alipay, WeChat Pay, bank and JD Finance bills into the ledger without a window:
// the same recognition, rules, duplicate look-up and transaction as the 数据 menu's import.
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/bills/BillStore.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace {

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

QString money(qint64 units)
{
    return moneyText(double(units) / AmountScale);
}

int usage()
{
    std::fprintf(stderr, "用法: ledgerine-import [--dry-run] [--ledger 账本文件] 账单文件...\n"
                         "  把支付宝、微信支付、招商银行、工商银行或京东金融导出的账单导入账本（默认是当前文件夹的 qian.mdb）。\n"
                         "  --dry-run  只列出将添加和跳过的记录，不改动账本。\n");
    return 2;
}

QString outcomeText(const BillLine &line)
{
    switch (line.outcome) {
    case BillOutcome::Add:
        return QStringLiteral("添加");
    case BillOutcome::Netted:
        return QStringLiteral("相抵");
    case BillOutcome::InLedger:
        return QStringLiteral("已有");
    case BillOutcome::Paired:
        return QStringLiteral("重复？");
    case BillOutcome::Ask:
        return QStringLiteral("需确认");
    case BillOutcome::Skipped:
        break;
    }
    return QStringLiteral("跳过");
}

void report(const BillPlan &plan)
{
    for (int f = 0; f < plan.files.size(); ++f) {
        const BillFile &file = plan.files.at(f);
        print(QStringLiteral("%1：%2账单，%3 至 %4，%5，%6 行")
                  .arg(file.fileName, billSourceName(file.layout), ledgerDateText(file.periodFrom),
                       ledgerDateText(file.periodTo), billFormatText(file))
                  .arg(file.rows.size()));
        for (const BillLine &line : plan.lines) {
            if (line.file != f)
                continue;
            QString text = QStringLiteral("  %1 第%2行 %3 %4 %5")
                               .arg(outcomeText(line))
                               .arg(line.lineNumber)
                               .arg(ledgerDateText(line.day), money(line.outcome == BillOutcome::Add ? line.recordUnits : line.units),
                                    line.item);
            if (line.outcome == BillOutcome::Add)
                text += QStringLiteral(" [%1] %2").arg(line.category, line.note());
            if (!line.settledReason.isEmpty())
                text += QStringLiteral(" （%1）").arg(line.settledReason);
            print(text);
        }
        print(QStringLiteral("  小计：添加 %1 条，相抵 %2 条，跳过 %3 条，账本中已有 %4 条，可能与另一来源重复 %5 条；账本增加 %6")
                  .arg(plan.count(BillOutcome::Add, f))
                  .arg(plan.count(BillOutcome::Netted, f))
                  .arg(plan.count(BillOutcome::Skipped, f))
                  .arg(plan.count(BillOutcome::InLedger, f))
                  .arg(plan.count(BillOutcome::Paired, f))
                  .arg(money(plan.netUnits(f))));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    bool dryRun = false;
    QString ledger = QStringLiteral("qian.mdb");
    QStringList files;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--dry-run")
            dryRun = true;
        else if (argument == u"--ledger" && i + 1 < arguments.size())
            ledger = arguments.at(++i);
        else if (argument.startsWith(u'-'))
            return usage();
        else
            files.append(argument);
    }
    if (files.isEmpty())
        return usage();

    try {
        if (!QFileInfo::exists(ledger))
            throw StoreError(QStringLiteral("找不到账本文件 %1。请用 --ledger 指明账本，或先用 ledgerine-init 新建一个。")
                                 .arg(QDir::toNativeSeparators(ledger)));
        const QString ledgerPath = QFileInfo(ledger).absoluteFilePath();
        const BillPlan plan = *previewBills(files, ledgerPath);
        report(plan);
        if (dryRun) {
            print(QStringLiteral("合计：将添加 %1 条记录，账本增加 %2（--dry-run：账本没有改动）")
                      .arg(plan.records().size())
                      .arg(money(plan.netUnits())));
            return 0;
        }
        // The program's own connection to the ledger, with its checks and the day's backup.
        QDir::setCurrent(QFileInfo(ledgerPath).absolutePath());
        StoreConnection connection(QStringLiteral("import"), QFileInfo(ledgerPath).fileName());
        const BillImport added = BillStore(connection).importPlan(plan);
        if (added.record.isEmpty())
            print(QStringLiteral("合计：没有新的记录，账本没有改动。"));
        else
            print(QStringLiteral("合计：已添加 %1 条记录（编号 %2 到 %3），账本增加 %4")
                      .arg(added.record.records.size())
                      .arg(added.first)
                      .arg(added.last)
                      .arg(money(added.units)));
    } catch (const StoreError &failure) {
        std::fprintf(stderr, "ledgerine-import: %s\n", failure.what());
        return 1;
    }
    return 0;
}
