// CSV export and import timed through the program's own store code
// (CsvStore on a StoreConnection) beside the sqlite3 shell doing the same work.
#include "FeatureBench.h"

#include "store/csv/CsvStore.h"
#include "store/csv/ImportPlan.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QDir>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <sqlite3.h>
#include <vector>

namespace {

using FeatureBench::medianOf;
using FeatureBench::msSince;
using FeatureBench::rawValue;

// The shell's run in ms, or -1 when it failed or is not installed.
double shell(const QString &ledger, const QString &script, const QString &output = QString())
{
    QProcess process;
    if (!output.isEmpty())
        process.setStandardOutputFile(output);
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral("sqlite3"), {ledger});
    if (!process.waitForStarted())
        return -1;
    process.write(script.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return msSince(start);
}

// Peak resident memory of this process in KiB since the last resetPeak().
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

qint64 planTotal(const ImportPlan &plan)
{
    qint64 total = 0;
    for (const ImportRow &row : plan.rows)
        total += row.amount;
    return total;
}

} // namespace

static FeatureBench::Registration csvBench(QStringLiteral("csv"), [](FeatureBench::Context &bench) {
    const int runs = std::min(bench.runs, 5);
    const int writeRuns = std::min(bench.writeRuns, 5);
    QTemporaryDir work;
    const QString ledger = QDir(bench.folder).filePath(QStringLiteral("qian.mdb"));
    sqlite3 *raw = bench.openRaw();
    const qint64 exactSum = rawValue(raw, "SELECT coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian");
    FeatureBench::Context::closeRaw(raw);

    try {
        // Export of every record, as the user's "导出 CSV…" writes it: header, exact amounts, QSaveFile.
        StoreConnection connection(QStringLiteral("csv-bench"), ledger);
        CsvStore store(connection);
        const QString exported = work.filePath(QStringLiteral("all.csv"));
        auto exportAll = [&] {
            QSaveFile file(exported);
            if (!file.open(QIODevice::WriteOnly) || !store.exportRows(Statements::ListAll, {}, file, {}) || !file.commit())
                bench.fail(QStringLiteral("CSV 导出失败：%1").arg(file.errorString()));
        };
        const QString shellExport = work.filePath(QStringLiteral("shell.csv"));
        std::vector<double> ours, floor;
        exportAll();
        for (int run = 0; run < runs; ++run) {
            auto start = std::chrono::steady_clock::now();
            exportAll();
            ours.push_back(msSince(start));
            floor.push_back(shell(ledger, QStringLiteral(".headers on\n.mode csv\nselect * from qian;\n"), shellExport));
        }
        // The file reads back through the import: every record, nothing refused, the same exact total.
        const ImportPlan all = readImportFile(exported);
        const bool exportOk = all.rows.size() == bench.records && all.refused.isEmpty() && planTotal(all) == exactSum;
        const bool shellRan = *std::min_element(floor.begin(), floor.end()) >= 0;
        bench.report({QStringLiteral("CSV export, all records"), medianOf(ours), shellRan ? medianOf(floor) : 0,
                      QStringLiteral("sqlite3 shell .mode csv"), runs,
                      QStringLiteral("%1 rows, %2").arg(all.rows.size()).arg(planTotal(all)),
                      QStringLiteral("%1 rows, %2").arg(bench.records).arg(exactSum), exportOk});
        if (!exportOk)
            bench.fail(QStringLiteral("导出的 CSV 读回后与账本不符"));

        // A file of the first 100,000 records (fewer on a small ledger) for the import.
        const qint64 importRows = std::min<qint64>(100000, bench.records);
        const QString sample = work.filePath(QStringLiteral("sample.csv"));
        {
            QSaveFile file(sample);
            if (!file.open(QIODevice::WriteOnly)
                || !store.exportRows(QStringLiteral("Select * From qian limit %1").arg(importRows), {}, file, {})
                || !file.commit())
                bench.fail(QStringLiteral("无法写出导入用的 CSV"));
        }
        QFile shellSample(work.filePath(QStringLiteral("sample-nobom.csv")));
        {
            QFile source(sample);
            source.open(QIODevice::ReadOnly);
            shellSample.open(QIODevice::WriteOnly);
            shellSample.write(source.readAll().mid(3));
            shellSample.close();
        }
        connection.close();

        // The import adds to a copy of its own, so the other features' answers stay right.
        QTemporaryDir copyFolder;
        const QString copy = copyFolder.filePath(QStringLiteral("qian.mdb"));
        if (!QFile::copy(ledger, copy)) {
            bench.fail(QStringLiteral("无法复制账本用于导入"));
            return;
        }
        StoreConnection target(QStringLiteral("csv-bench-import"), copy);
        CsvStore importer(target);
        auto start = std::chrono::steady_clock::now();
        ImportPlan plan = readImportFile(sample);
        importer.markDuplicates(plan);
        const double previewMs = msSince(start);
        sqlite3 *check = nullptr;
        sqlite3_open_v2(copy.toUtf8().constData(), &check, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(check, 5000);
        const qint64 before = rawValue(check, "SELECT count(*) FROM qian");
        const qint64 maxBefore = rawValue(check, "SELECT max(编号) FROM qian");
        const QString shellScript = QStringLiteral(
            ".import --csv --schema temp %1 imp\n"
            "BEGIN;\n"
            "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
            "SELECT 消费类型,消费数量,消费价格,消费时间,消费类别,消费备注 FROM temp.imp;\n"
            "COMMIT;\n").arg(shellSample.fileName());
        const QByteArray removeAdded = QStringLiteral("DELETE FROM qian WHERE 编号 > %1").arg(maxBefore).toUtf8();
        ours.clear();
        floor.clear();
        bool importOk = true;
        qint64 addedTotal = 0;
        for (int run = 0; run < writeRuns; ++run) {
            start = std::chrono::steady_clock::now();
            const std::optional<CsvStore::Added> added = importer.addRows(plan, false, {});
            ours.push_back(msSince(start));
            const QByteArray sum = QStringLiteral("SELECT coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian "
                                                  "WHERE 编号 > %1").arg(maxBefore).toUtf8();
            addedTotal = rawValue(check, sum.constData());
            importOk = importOk && added && added->count() == importRows
                && rawValue(check, "SELECT count(*) FROM qian") == before + importRows && addedTotal == planTotal(plan);
            sqlite3_exec(check, removeAdded.constData(), nullptr, nullptr, nullptr);
            floor.push_back(shell(copy, shellScript));
            importOk = importOk && rawValue(check, "SELECT count(*) FROM qian") == before + importRows;
            sqlite3_exec(check, removeAdded.constData(), nullptr, nullptr, nullptr);
        }
        sqlite3_close(check);
        target.close();
        const bool shellImported = *std::min_element(floor.begin(), floor.end()) >= 0;
        bench.report({QStringLiteral("CSV import preview, %1 rows (read, check, duplicates)").arg(importRows), previewMs, 0,
                      QString(), 1, QStringLiteral("%1 rows, %2 held").arg(plan.rows.size()).arg(plan.duplicates),
                      QStringLiteral("%1 rows, %1 held").arg(importRows),
                      plan.rows.size() == importRows && plan.duplicates == importRows});
        bench.report({QStringLiteral("CSV import, %1 rows after the preview").arg(importRows), medianOf(ours),
                      shellImported ? medianOf(floor) : 0, QStringLiteral("sqlite3 shell .import + insert"), writeRuns,
                      QStringLiteral("%1 added, %2").arg(importRows).arg(addedTotal),
                      QStringLiteral("%1 added, %2").arg(importRows).arg(planTotal(plan)), importOk});
        if (!importOk)
            bench.fail(QStringLiteral("CSV 导入后账本中的记录不对"));

        // The preview of a large file (2,000,000 rows on a ledger of a million
        // records, twice the records on a small one), as the window's reader
        // does it: read, checked and compared with the ledger; time and the
        // process's peak memory while it runs.
        const qint64 largeRows = std::min<qint64>(2000000, 2 * bench.records);
        const QString large = work.filePath(QStringLiteral("large.csv"));
        {
            QFile file(large);
            if (!file.open(QIODevice::WriteOnly))
                bench.fail(QStringLiteral("无法写出大文件"));
            QByteArray chunk = "\xEF\xBB\xBF编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注\r\n";
            for (qint64 row = 0; row < largeRows; ++row) {
                chunk += QByteArray::number(row + 1) + ",红烧肉" + QByteArray::number(row % 997) + ",2斤,"
                    + QByteArray::number(row % 5000) + "." + QByteArray::number(10 + row % 90) + ","
                    + QDate(2006, 1, 1).addDays(row / 20).toString(Qt::ISODate).toLatin1()
                    + ",食品费用,和朋友一起吃的晚饭，味道不错\r\n";
                if (chunk.size() > (1 << 20)) {
                    file.write(chunk);
                    chunk.clear();
                }
            }
            file.write(chunk);
        }
        const qint64 largeBytes = QFileInfo(large).size();
        resetPeak();
        const qint64 base = peakKiB();
        start = std::chrono::steady_clock::now();
        ImportPlan largePlan = readImportFile(large, [](qint64, qint64) { return true; });
        {
            StoreConnection reader(QStringLiteral("csv-bench-large"), ledger);
            CsvStore(reader).markDuplicates(largePlan);
        }
        const double largeMs = msSince(start);
        const qint64 peak = peakKiB();
        bench.report({QStringLiteral("CSV import preview, %1 rows (%2 MB file; peak memory %3 MiB above %4 MiB)")
                          .arg(largeRows).arg(largeBytes / 1000000).arg((peak - base) / 1024).arg(base / 1024),
                      largeMs, 0, QString(), 1, QStringLiteral("%1 rows").arg(largePlan.rows.size()),
                      QStringLiteral("%1 rows").arg(largeRows), largePlan.rows.size() == largeRows});
    } catch (const StoreError &failure) {
        bench.fail(QStringLiteral("CSV: %1").arg(failure.message()));
    }
});
