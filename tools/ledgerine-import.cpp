// Imports Alipay, WeChat Pay, bank and JD Finance bills, and the program's own CSV files,
// into the ledger without a window: the same recognition, rules, duplicate look-up and
// transaction as the 数据 menu's imports. The ledger is a file or a server's URL.
#include "store/document/StoreFeatures.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/sqlite/BackupKeeper.h"
#include "store/backup/SideTables.h"
#include "store/api/LedgerStore.h"
#include "store/bills/BillReader.h"
#include "store/bills/BillStore.h"
#include "store/csv/CsvStore.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Workers.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"
#include "texts/StoreFailureText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

// Bills and file names may hold control characters (ESC, BEL, a direction override): the
// terminal gets them as visible escapes, never raw.
QString terminalSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\n') || (u >= 0x7f && u <= 0x9f) || (u >= 0x202a && u <= 0x202e)
            || (u >= 0x2066 && u <= 0x2069);
        if (control)
            safe += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}

void print(const QString &text, FILE *stream = stdout)
{
    std::fputs(terminalSafe(text).toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// A rollback journal with content beside the ledger: a write that did not finish (an import
// killed halfway), which the first opening for writing rolls back.
bool hasJournal(const QString &ledgerPath)
{
    const QFileInfo journal(ledgerPath + QStringLiteral("-journal"));
    return journal.exists() && journal.size() > 0;
}

QString money(qint64 units)
{
    return moneyText(double(units) / AmountScale);
}

int usage()
{
    std::fprintf(stderr, "用法: ledgerine-import [--dry-run] [--ledger 账本文件或服务器地址] 文件...\n"
                         "  把支付宝、微信支付、招商银行、工商银行或京东金融导出的账单，或本程序导出的 CSV 文件，\n"
                         "  导入账本（默认是当前文件夹的 qian.mdb；postgresql:// 开头的地址是服务器上的家庭账本）。\n"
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

// The program's own CSV files, read whole before anything is written; empty when any file is no such CSV.
QList<ImportPlan> readCsvFiles(const QStringList &paths)
{
    QList<ImportPlan> plans;
    for (const QString &path : paths) {
        try {
            plans.append(readImportFile(path));
        } catch (const StoreError &) {
            return {};
        }
    }
    return plans;
}

// One plan of every file's rows, so the duplicates are counted across them as one import counts them.
ImportPlan merged(const QList<ImportPlan> &plans)
{
    ImportPlan all;
    for (const ImportPlan &plan : plans)
        all.rows.append(plan.rows);
    return all;
}

void reportCsv(const QList<ImportPlan> &plans, const ImportPlan &all)
{
    qsizetype at = 0;
    for (const ImportPlan &plan : plans) {
        print(QStringLiteral("%1：本程序导出的 CSV，%2 编码，%3 行")
                  .arg(plan.fileName, plan.encoding)
                  .arg(plan.rows.size() + plan.refused.size()));
        qint64 added = 0, units = 0, held = 0;
        for (qsizetype row = 0; row < plan.rows.size(); ++row, ++at) {
            const ImportRow &line = all.rows.at(at);
            print(QStringLiteral("  %1 第%2行 %3 %4 %5 [%6] %7")
                      .arg(line.duplicate ? QStringLiteral("已有") : QStringLiteral("添加"))
                      .arg(line.line)
                      .arg(ledgerDateText(line.day), money(line.amount), line.item, line.category, line.note));
            if (line.duplicate) {
                ++held;
            } else {
                ++added;
                units += line.amount;
            }
        }
        for (const RefusedRow &refused : plan.refused)
            print(QStringLiteral("  拒绝 第%1行 （%2）").arg(refused.line).arg(refused.reason));
        print(QStringLiteral("  小计：添加 %1 条，账本中已有 %2 条，拒绝 %3 行；账本增加 %4")
                  .arg(added)
                  .arg(held)
                  .arg(plan.refused.size())
                  .arg(money(units)));
    }
}

qint64 unitsToAdd(const ImportPlan &all)
{
    qint64 units = 0;
    for (const ImportRow &row : all.rows)
        units += row.duplicate ? 0 : row.amount;
    return units;
}

// The bills' report; with --dry-run also what an import would add, and true: nothing more is done.
bool billsReportedOnly(const BillPlan &plan, bool dryRun)
{
    report(plan);
    if (dryRun) {
        print(QStringLiteral("合计：将添加 %1 条记录，账本增加 %2（--dry-run：账本没有改动）")
                  .arg(plan.records().size())
                  .arg(money(plan.netUnits())));
    }
    return dryRun;
}

// What an import of bills added; `span` names its 编号, which only a file gives consecutively.
void reportBillsAdded(const BillImport &added, bool span)
{
    if (added.alreadyImported > 0)
        print(QStringLiteral("另有 %1 笔在预览之后已由另一个程序导入，没有重复添加。").arg(added.alreadyImported));
    if (added.record.isEmpty())
        print(QStringLiteral("合计：没有新的记录，账本没有改动。"));
    else if (span)
        print(QStringLiteral("合计：已添加 %1 条记录（编号 %2 到 %3），账本增加 %4")
                  .arg(added.record.records.size())
                  .arg(added.first)
                  .arg(added.last)
                  .arg(money(added.units)));
    else
        print(QStringLiteral("合计：已添加 %1 条记录，账本增加 %2").arg(added.record.records.size()).arg(money(added.units)));
}

// Bills into a family's ledger on a server: the same preview, report and one transaction as into a file.
int importBillsToServer(const Location &ledger, const QStringList &paths, bool dryRun)
{
    const BillPlan plan = *previewBills(paths, ledger);
    if (billsReportedOnly(plan, dryRun))
        return 0;
    const std::unique_ptr<LedgerStore> store = LedgerStore::open(ledger, LedgerStore::Hearing::None);
    reportBillsAdded(BillStore::importPlan(*store, plan), false);
    return 0;
}

// What the files hold, duplicates marked; with --dry-run also what an import would add,
// and true: nothing more is done.
bool reportedOnly(const QList<ImportPlan> &plans, const ImportPlan &all, bool dryRun)
{
    reportCsv(plans, all);
    if (dryRun) {
        print(QStringLiteral("合计：将添加 %1 条记录，账本增加 %2（--dry-run：账本没有改动）")
                  .arg(all.toAdd(true))
                  .arg(money(unitsToAdd(all))));
    }
    return dryRun;
}

// CSV files into a family's ledger on a server: the same rows, duplicates and one transaction as into a file.
int importCsvToServer(const Location &ledger, const QList<ImportPlan> &plans, bool dryRun)
{
    const std::unique_ptr<LedgerStore> store = LedgerStore::open(ledger, LedgerStore::Hearing::None);
    ImportPlan all = merged(plans);
    CsvStore::markDuplicates(all, *store);
    if (reportedOnly(plans, all, dryRun))
        return 0;
    WorkerCounters counters;
    const std::optional<CsvStore::Added> added = CsvStore::addRows(*store, all, true, counters);
    print(QStringLiteral("合计：已添加 %1 条记录，账本增加 %2").arg(added->count()).arg(money(unitsToAdd(all))));
    return 0;
}

int importCsvToFile(const QString &ledgerPath, StoreConnection *connection, const QList<ImportPlan> &plans, bool dryRun)
{
    ImportPlan all = merged(plans);
    if (connection) {
        CsvStore(*connection).markDuplicates(all);
    } else {
        const Sqlite::File opened(ledgerPath, Sqlite::File::ReadOnly);
        CsvStore::markDuplicates(all, opened.handle(), ledgerPath);
    }
    if (reportedOnly(plans, all, dryRun))
        return 0;
    const std::optional<CsvStore::Added> added = CsvStore(*connection).addRows(all, true, {});
    BackupKeeper::finish(*connection);
    print(QStringLiteral("合计：已添加 %1 条记录（编号 %2 到 %3），账本增加 %4")
              .arg(added->count())
              .arg(added->first)
              .arg(added->last)
              .arg(money(unitsToAdd(all))));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    installStoreFeatures();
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
        QStringList paths;
        for (const QString &file : std::as_const(files))
            paths.append(QFileInfo(file).absoluteFilePath());
        const QList<ImportPlan> csv = readCsvFiles(paths);
        const Location location = Location::parse(ledger);
        if (location.kind == Location::Server) {
            if (csv.isEmpty())
                return importBillsToServer(location, paths, dryRun);
            return importCsvToServer(location, csv, dryRun);
        }
        if (!QFileInfo::exists(ledger))
            throw StoreError(QStringLiteral("找不到账本文件 %1。请用 --ledger 指明账本，或先用 ledgerine-init 新建一个。")
                                 .arg(QDir::toNativeSeparators(ledger)));
        const QString ledgerPath = QFileInfo(ledger).absoluteFilePath();
        // The program's own connection to the ledger, with its checks and the day's backup. Its opening
        // rolls back what a killed import left, as the window's does; the read-only preview could not.
        QDir::setCurrent(QFileInfo(ledgerPath).absolutePath());
        std::unique_ptr<StoreConnection> connection;
        const bool interrupted = hasJournal(ledgerPath);
        if (!dryRun || interrupted) {
            BackupKeeper::setNotifier([](const QString &text) { print(QStringLiteral("ledgerine-import: ") + text, stderr); });
            connection = std::make_unique<StoreConnection>(QStringLiteral("import"), QFileInfo(ledgerPath).fileName());
            connection->ensureOpen();
            if (interrupted && !hasJournal(ledgerPath))
                print(QStringLiteral("ledgerine-import: 账本 %1 上次有一次写入没有完成（例如导入时程序被中止），"
                                     "已撤回到那次写入之前的状态：那次写入的记录都不在账本里，其余记录不受影响。")
                          .arg(QDir::toNativeSeparators(ledgerPath)),
                      stderr);
        }
        SideTables::checkFile(ledgerPath);
        if (!csv.isEmpty())
            return importCsvToFile(ledgerPath, connection.get(), csv, dryRun);
        const BillPlan plan = *previewBills(paths, ledgerPath);
        if (billsReportedOnly(plan, dryRun))
            return 0;
        const BillImport added = BillStore(*connection).importPlan(plan);
        // The day's copy is synced and named on a worker: the program ends only once it is in place.
        BackupKeeper::finish(*connection);
        reportBillsAdded(added, true);
    } catch (const StoreError &failure) {
        print(QStringLiteral("ledgerine-import: ") + storeFailureText(failure), stderr);
        return 1;
    }
    return 0;
}
