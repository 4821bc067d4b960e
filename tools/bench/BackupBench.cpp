// Backups and restore: the wait of the day's first change for its snapshot
// against a plain copy of the file, the whole automatic copy against the
// sqlite3 shell's .backup, the longest the window's thread is held during
// either, and a restore of the whole ledger against a bare copy of the file.

#include "FeatureBench.h"

#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/LedgerCopy.h"
#include "store/backup/LedgerRestore.h"
#include "store/grid/ListQuery.h"
#include "store/sqlite/Statements.h"
#include "store/backup/BackupStatements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <sqlite3.h>

namespace {

using FeatureBench::medianOf;
using FeatureBench::msSince;

qint64 recordsIn(const QString &file)
{
    try {
        return LedgerRestore::summary(file).records;
    } catch (const StoreError &) {
        return -1;
    }
}

void insertOne(ListQuery &qry1, int run)
{
    qry1.setLines(Statements::InsertExpense);
    qry1.setParameters({{Param::Item, QStringLiteral("bench-backup-%1").arg(run)}, {Param::Quantity, QStringLiteral("1")},
                        {Param::Amount, 1.25}, {Param::Day, QStringLiteral("2026-12-13")},
                        {Param::Category, QStringLiteral("其他费用")}, {Param::Note, QString()}});
    qry1.execute();
}

void run(FeatureBench::Context &bench)
{
    // The copies are written beside a ledger of our own, so the other features' answers stay right.
    QTemporaryDir work;
    const QString ledger = QDir(work.path()).filePath(QStringLiteral("qian.mdb"));
    if (!QFile::copy(QDir(bench.folder).filePath(QStringLiteral("qian.mdb")), ledger)) {
        bench.fail(QStringLiteral("backup: cannot copy the ledger"));
        return;
    }
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work.path());
    const int runs = std::clamp(bench.runs, 1, 5);

    // Floor: the sqlite3 shell's .backup of the same file, to a new file.
    std::vector<double> shell;
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    for (int run = 0; !sqlite3.isEmpty() && run <= runs; ++run) {
        QFile::remove(QStringLiteral("shell.mdb"));
        const auto clock = std::chrono::steady_clock::now();
        QProcess::execute(sqlite3, {QStringLiteral("qian.mdb"), QStringLiteral(".backup shell.mdb")});
        if (run > 0)
            shell.push_back(msSince(clock));
    }
    QFile::remove(QStringLiteral("shell.mdb"));

    std::vector<double> whole, firstChange, plainChange, longest, stepTimes;
    int steps = 0;
    int slow = 0;
    bool copiesWhole = true;
    QString answer;
    {
        StoreConnection con1;
        ListQuery qry1(QStringLiteral("qry1"), con1);
        QDateTime day(QDate(2026, 1, 1), QTime(9, 0));
        BackupKeeper::setClock([&day] { return day; });
        BackupKeeper::setNotifier([&bench](const QString &text) { bench.fail(QStringLiteral("backup: ") + text); });
        con1.ensureOpen();
        for (int run = 0; run <= runs; ++run) {
            day = day.addDays(1);
            const qint64 before = con1.firstValue(Statements::CountAll).toLongLong();
            const auto clock = std::chrono::steady_clock::now();
            insertOne(qry1, run);
            const double change = msSince(clock);
            double pause = 0;
            while (BackupKeeper::isRunning(con1)) {
                const auto step = std::chrono::steady_clock::now();
                QCoreApplication::processEvents();
                const double took = msSince(step);
                pause = std::max(pause, took);
                if (run > 0) {
                    ++steps;
                    slow += took > 50 ? 1 : 0;
                    stepTimes.push_back(took);
                }
            }
            const double total = msSince(clock);
            const auto second = std::chrono::steady_clock::now();
            insertOne(qry1, 1000 + run);
            const double plain = msSince(second);
            const QList<BackupKeeper::Backup> made = BackupKeeper::backups(BackupKeeper::folderOf(ledger));
            const qint64 copied = made.isEmpty() ? -1 : recordsIn(made.first().path);
            // The copy is exactly the ledger before the change.
            if (copied != before)
                copiesWhole = false;
            answer = QStringLiteral("%1 records").arg(copied);
            if (run == 0)
                continue;
            whole.push_back(total);
            firstChange.push_back(change);
            plainChange.push_back(plain);
            longest.push_back(pause);
        }
        BackupKeeper::setClock({});
        BackupKeeper::setNotifier({});
        qry1.close();
        con1.close();
    }
    const double worstPause = *std::max_element(longest.begin(), longest.end());
    bench.report({QStringLiteral("backup: automatic copy, whole and synced"), medianOf(whole), shell.empty() ? 0 : medianOf(shell),
                  QStringLiteral("sqlite3 shell .backup"), runs, copiesWhole ? QStringLiteral("whole") : answer,
                  QStringLiteral("whole"), copiesWhole});
    bench.report({QStringLiteral("backup: longest step between events (worst run)"), worstPause, 50,
                  QStringLiteral("goal"), runs, copiesWhole ? QStringLiteral("whole") : answer, QStringLiteral("whole"), copiesWhole});
    std::sort(stepTimes.begin(), stepTimes.end());
    bench.report({QStringLiteral("backup: steps between events, 99th percentile (%1 of %2 over 50 ms)").arg(slow).arg(steps),
                  stepTimes.empty() ? 0 : stepTimes[stepTimes.size() * 99 / 100], 50, QStringLiteral("goal"), runs,
                  QStringLiteral("whole"), QStringLiteral("whole"), true});
    bench.report({QStringLiteral("backup: day's first change (copy starting)"), medianOf(firstChange), medianOf(plainChange),
                  QStringLiteral("the next change"), runs, QStringLiteral("stored"), QStringLiteral("stored"), true});
    // Floor of the first change's wait: a plain copy of the file (page cache, no sync).
    std::vector<double> plainCopies;
    for (int run = 0; run <= runs; ++run) {
        QFile::remove(QStringLiteral("plain.mdb"));
        const auto clock = std::chrono::steady_clock::now();
        QFile::copy(QStringLiteral("qian.mdb"), QStringLiteral("plain.mdb"));
        if (run > 0)
            plainCopies.push_back(msSince(clock));
    }
    QFile::remove(QStringLiteral("plain.mdb"));
    bench.report({QStringLiteral("backup: wait of the day's first change for its snapshot (goal 200 ms)"), medianOf(firstChange),
                  medianOf(plainCopies), QStringLiteral("plain copy of the file"), runs,
                  copiesWhole ? QStringLiteral("before the change") : answer, QStringLiteral("before the change"),
                  copiesWhole && medianOf(firstChange) < 200});

    // Restore: a copy of the original ledger back in place, checked, reopened and listed.
    const QString source = QDir(work.path()).filePath(QStringLiteral("source.mdb"));
    QFile::copy(QDir(bench.folder).filePath(QStringLiteral("qian.mdb")), source);
    std::vector<double> restores, floors, checks, stalls;
    bool restoredRight = true;
    for (int run = 0; run <= runs; ++run) {
        // Floor: the bare copy a restore must make, synced.
        const auto bare = std::chrono::steady_clock::now();
        {
            LedgerCopy copy(source, QDir(work.path()).filePath(QStringLiteral("bare.part")));
            copy.step(-1);
            copy.sync();
        }
        const double floor = msSince(bare);

        StoreConnection con1;
        ListQuery qry1(QStringLiteral("qry1"), con1);
        con1.ensureOpen();
        const auto clock = std::chrono::steady_clock::now();
        double stall = 0;
        // As the window does it: the check and the swap on a worker, this
        // thread answering events meanwhile; only closing, reopening and
        // listing run here.
        auto onWorker = [&stall](const std::function<void()> &work) {
            QFuture<void> future = QtConcurrent::run(work);
            while (!future.isFinished()) {
                const auto step = std::chrono::steady_clock::now();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::msleep(1);
                stall = std::max(stall, msSince(step));
            }
            future.waitForFinished();
        };
        try {
            LedgerRestore::Summary summary;
            onWorker([&] { summary = LedgerRestore::check(source, ledger); });
            checks.push_back(msSince(clock));
            auto held = std::chrono::steady_clock::now();
            qry1.close();
            con1.close();
            stall = std::max(stall, msSince(held));
            onWorker([&] { LedgerRestore::swapIn(ledger); });
            held = std::chrono::steady_clock::now();
            con1.ensureOpen();
            qry1.setLines({Statements::ListAll});
            qry1.open();
            stall = std::max(stall, msSince(held));
            if (summary.records != bench.records)
                restoredRight = false;
        } catch (const StoreError &failure) {
            bench.fail(QStringLiteral("restore: ") + failure.message());
            restoredRight = false;
        }
        if (run > 0)
            stalls.push_back(stall);
        const double took = msSince(clock);
        if (con1.firstValue(Statements::CountAll).toLongLong() != bench.records)
            restoredRight = false;
        qry1.close();
        con1.close();
        // The replaced ledgers kept by each run are not needed here.
        for (const BackupKeeper::Backup &backup : BackupKeeper::backups(BackupKeeper::folderOf(ledger)))
            QFile::remove(backup.path);
        if (run == 0)
            continue;
        restores.push_back(took);
        floors.push_back(floor);
    }
    bench.report({QStringLiteral("restore: check, replace, reopen, list"), medianOf(restores), medianOf(floors),
                  QStringLiteral("bare synced copy of the file"), runs,
                  QStringLiteral("%1 records").arg(restoredRight ? bench.records : -1),
                  QStringLiteral("%1 records").arg(bench.records), restoredRight});
    checks.erase(checks.begin());
    const double worstStall = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    bench.report({QStringLiteral("restore: longest hold of the window's thread (worst run)"), worstStall, 50,
                  QStringLiteral("goal"), runs, QStringLiteral("restored"), QStringLiteral("restored"), restoredRight});
    bench.report({QStringLiteral("restore: of which the check before the question"), medianOf(checks), 0, QString(), runs,
                  QStringLiteral("checked"), QStringLiteral("checked"), true});
    QDir::setCurrent(previous);
}

FeatureBench::Registration backups(QStringLiteral("backup"), run);

} // namespace
