/*
 * A dialog that lists a ledger's dated backup copies, fills in each row's record count, total and
 * last day from a worker thread that a 30 ms timer polls, and restores a chosen copy or any picked
 * file. Restoring goes through LedgerRestore, whose check and swap steps run on workers via
 * onWorker while a local event loop keeps the window painting. m_paths and m_moments run parallel
 * to the table rows, and the Summaries object is shared between the reading worker and the timer
 * under its mutex. refresh always stops the previous reading run before it rebuilds the rows, so a
 * stale worker never writes into new ones.
 */
#include "ui/backup/BackupWindow.h"
#include "ui_BackupWindow.h"

#include "ui/common/Boxes.h"
#include "ui/common/SaveFile.h"
#include "ledger/Money.h"
#include "ui/common/Shell.h"
#include "store/sqlite/BackupKeeper.h"
#include "store/backup/LedgerBackups.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLocale>
#include <QMutex>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent>

#include <atomic>
#include <optional>

namespace {

// Column indices of the table, used by refresh when it creates the cells and by showSummaries when
// it fills them in.
enum Column { When, Records, Total, LastDay, Kind, Size };

QString momentText(const QDateTime &when)
{
    // Minute precision, used both in the list and in the restore's wording.
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A copy as the restore's words name it: two copies of one minute apart by name and kind.
QString copyText(const QString &file, const QDateTime &when)
{
    const QString name = QFileInfo(file).fileName();
    // Names that BackupKeeper recognises get their moment, name and kind; any other file is named
    // by its full native path and modification time.
    if (BackupKeeper::whenOf(name).isValid())
        return QStringLiteral(" %1 的备份 %2（%3）")
            .arg(momentText(when), name, BackupKeeper::kindText(BackupKeeper::kindOf(name)));
    return QStringLiteral("文件 %1（修改于 %2）").arg(QDir::toNativeSeparators(file), momentText(when));
}

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

// Work for a worker thread, waited for under a progress box: the window keeps
// painting and answering meanwhile (the box is modal, so nothing else starts).
// `work` gets a Stop to ask between pieces; with `cancellable` the box has
// 取消, and a cancelled work ends in a notice. Its StoreError comes back here.
template <typename Result>
Result onWorker(QWidget *owner, const QString &label, bool cancellable,
                const std::function<Result(const LedgerRestore::Stop &stop)> &work)
{
    // Held by shared_ptr because both the stop callback and the worker lambda keep copies of it.
    struct Shared {
        std::atomic<bool> cancelled{false};
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
        // The worker's StoreError, carried here by hand: a future only carries QException.
        std::optional<StoreError> failure;
    };
    auto shared = std::make_shared<Shared>();
    // The worker reports progress through this call; a true return is its cue to end the work.
    const LedgerRestore::Stop stop = [shared](qint64 done, qint64 total) {
        shared->done = done;
        shared->total = total;
        return shared->cancelled.load();
    };
    // On a StoreError the worker returns Result(), so every Result used here must be
    // default-constructible.
    QFuture<Result> future = QtConcurrent::run(ledgerWorkers(), [work, stop, shared]() -> Result {
        try {
            return work(stop);
        } catch (const StoreError &failure) {
            shared->failure = failure;
            return Result();
        }
    });
    // A 0..0 range shows a busy indicator until the work first reports a total.
    QProgressDialog progress(label, cancellable ? QStringLiteral("取消") : QString(), 0, 0, owner);
    progress.setWindowModality(Qt::ApplicationModal);
    // Quick work finishes before 400 ms and never shows the box.
    progress.setMinimumDuration(400);
    if (!cancellable)
        progress.setCancelButton(nullptr);
    QFutureWatcher<Result> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<Result>::finished, &loop, &QEventLoop::quit);
    QTimer ticker;
    // Every 50 ms the worker's counts become a per-mille value, e.g. 3 done of 7 gives 428; a
    // pressed 取消 is handed to the worker at its next stop call.
    QObject::connect(&ticker, &QTimer::timeout, &progress, [&] {
        if (shared->total > 0) {
            progress.setMaximum(1000);
            progress.setValue(int(1000 * shared->done / shared->total));
        }
        if (progress.wasCanceled())
            shared->cancelled = true;
    });
    watcher.setFuture(future);
    // An already finished future skips the timer and the loop.
    if (!future.isFinished()) {
        ticker.start(50);
        loop.exec();
    }
    ticker.stop();
    progress.reset();
    // With a failure this is the default Result, and it is discarded by the throw below.
    const Result result = future.result();
    if (shared->failure) {
        // A cancel that ended the work in a StoreError with no message is shown as a plain notice;
        // otherwise the worker's StoreError is rethrown.
        if (shared->cancelled && shared->failure->message().isEmpty())
            stopWithNotice(QStringLiteral("已取消，什么也没有改变。"));
        throw *shared->failure;   // whole, with its kind
    }
    return result;
}

} // namespace

// What each listed copy holds, filled in by the worker, read by the window's timer.
struct BackupWindow::Summaries {
    // results and ready are indexed by row and read or written only under this mutex; stop is read
    // by the worker before each copy.
    QMutex mutex;
    QList<std::optional<LedgerRestore::Summary>> results;
    QList<bool> ready;
    std::atomic<bool> stop{false};
};

BackupWindow::BackupWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::BackupWindow), m_ledger(ledger)
{
    ui->setupUi(this);
    // A family ledger makes no copy of the day by itself: only 立即备份 writes one.
    if (ledger.onServer())
        ui->lblRule->setText(QStringLiteral("家庭账本不会自动备份：请用“立即备份”保存一份；保留最近 14 份，以及最近 12 个月每月的第一份。"
                                            "“记录截至”是备份中最晚一条记录的日期；日期在未来的备份（电脑时钟曾经不准）排在最后，不计入 14 份。"));
    ui->tblBackups->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->tblBackups->horizontalHeader()->setStretchLastSection(true);
    // The poll interval at which read summaries reach their rows.
    m_summaries.setInterval(30);
    connect(&m_summaries, &QTimer::timeout, this, &BackupWindow::showSummaries);
    connectAction(ui->btnRestore, &QPushButton::clicked, this, &BackupWindow::btnRestoreClick);
    connectAction(ui->btnPickFile, &QPushButton::clicked, this, &BackupWindow::btnPickFileClick);
    connectAction(ui->btnOpenFolder, &QPushButton::clicked, this, &BackupWindow::openFolder);
    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
    // A double-click on a row restores it, going through runAction like the buttons do.
    connect(ui->tblBackups, &QTableWidget::cellDoubleClicked, this,
            [this] { runAction([this] { btnRestoreClick(); }); });
}

BackupWindow::~BackupWindow()
{
    // Waits for the reading worker before the window's parts are deleted.
    stopSummaries();
    delete ui;
}

QString BackupWindow::backupFolder() const
{
    return LedgerBackups::folder(WorkerLedger(m_ledger));
}

void BackupWindow::showEvent(QShowEvent *event)
{
    // Relisted on every show, so copies made while the window was closed appear.
    refresh();
    QDialog::showEvent(event);
}

void BackupWindow::stopSummaries()
{
    // The timer goes first, so showSummaries cannot run while the work is torn down; then the stop
    // flag, the wait and the release, in that order.
    m_summaries.stop();
    if (m_summaryWork)
        m_summaryWork->stop = true;
    // At most the copy being read is waited for.
    m_summaryRun.waitForFinished();
    m_summaryWork.reset();
}

void BackupWindow::refresh()
{
    stopSummaries();
    const QString folder = backupFolder();
    ui->lblWhere->setText(QStringLiteral("备份保存在：%1").arg(QDir::toNativeSeparators(folder)));
    const QList<BackupKeeper::Backup> backups = BackupKeeper::backups(folder);
    m_paths.clear();
    m_moments.clear();
    ui->tblBackups->setRowCount(0);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    for (const BackupKeeper::Backup &backup : backups) {
        const int row = ui->tblBackups->rowCount();
        ui->tblBackups->insertRow(row);
        QTableWidgetItem *when = cell(momentText(backup.when));
        // A copy dated in the future keeps its place but is tagged and explained in a tooltip.
        if (backup.future) {
            when->setText(when->text() + QStringLiteral("（未来日期）"));
            when->setToolTip(QStringLiteral("这份备份的名字是一个还没到的日子，多半是电脑时钟曾经不准时做的。它不计入最近的 14 份，也不会被自动删除。"));
        }
        ui->tblBackups->setItem(row, When, when);
        ui->tblBackups->setItem(row, Records, cell(QStringLiteral("…"), right));
        ui->tblBackups->setItem(row, Total, cell(QStringLiteral("…"), right));
        ui->tblBackups->setItem(row, LastDay, cell(QStringLiteral("…")));
        ui->tblBackups->setItem(row, Kind, cell(BackupKeeper::kindText(backup.kind)));
        ui->tblBackups->setItem(row, Size, cell(QLocale().formattedDataSize(backup.bytes), right));
        m_paths.append(backup.path);
        m_moments.append(backup.when);
    }
    // The first row starts selected, so 恢复 has a choice without a click.
    if (!backups.isEmpty())
        ui->tblBackups->selectRow(0);
    // Reading what each copy holds grows with the copies: on a worker, each
    // row filled in as it is read.
    auto work = std::make_shared<Summaries>();
    // Sized before the worker starts; the worker gets its own copy of the paths, so later changes
    // to m_paths cannot reach it.
    work->results.resize(m_paths.size());
    work->ready.fill(false, m_paths.size());
    m_summaryWork = work;
    m_summaryRun = QtConcurrent::run(ledgerWorkers(), [work, paths = m_paths] {
        // A copy that cannot be read leaves nullopt, shown as 无法读取; the stop flag is checked only
        // between copies.
        for (qsizetype row = 0; row < paths.size() && !work->stop; ++row) {
            std::optional<LedgerRestore::Summary> summary;
            try {
                summary = LedgerRestore::summary(paths[row]);
            } catch (const StoreError &) {
            }
            // The lock is held only for the write, not for the slow read.
            QMutexLocker lock(&work->mutex);
            work->results[row] = summary;
            work->ready[row] = true;
        }
    });
    m_summaries.start();
}

void BackupWindow::showSummaries()
{
    if (!m_summaryWork)
        return;
    QMutexLocker lock(&m_summaryWork->mutex);
    bool all = true;
    // Bounded by both sizes; rows whose Records cell no longer shows "…" are already done and are
    // skipped.
    for (qsizetype row = 0; row < m_summaryWork->ready.size() && row < ui->tblBackups->rowCount(); ++row) {
        if (!m_summaryWork->ready[row]) {
            all = false;
            continue;
        }
        QTableWidgetItem *records = ui->tblBackups->item(int(row), Records);
        if (records->text() != QStringLiteral("…"))
            continue;
        const std::optional<LedgerRestore::Summary> &summary = m_summaryWork->results[row];
        if (summary) {
            records->setText(QLocale().toString(summary->records));
            ui->tblBackups->item(int(row), Total)->setText(moneyText(summary->total));
            ui->tblBackups->item(int(row), LastDay)->setText(
                summary->lastDay.isValid() ? summary->lastDay.toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("（没有记录）"));
        } else {
            records->setText(QStringLiteral("无法读取"));
            ui->tblBackups->item(int(row), Total)->setText(QString());
            ui->tblBackups->item(int(row), LastDay)->setText(QString());
        }
    }
    // all stays true only when every row is ready; with no rows the timer stops on its first tick.
    if (all)
        m_summaries.stop();
}

void BackupWindow::btnRestoreClick()
{
    const int row = ui->tblBackups->currentRow();
    // A missing or out-of-range selection gets a notice instead of a restore.
    if (row < 0 || row >= m_paths.size())
        stopWithNotice(QStringLiteral("请先在列表中选中一份备份。"));
    restoreFrom(m_paths[row], m_moments[row]);
}

void BackupWindow::btnPickFileClick()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("选择要恢复的账本文件"), backupFolder(),
                                                      QStringLiteral("账本文件 (*.mdb *.db *.sqlite);;所有文件 (*)"));
    // An empty name means the dialog was cancelled, and nothing happens.
    if (file.isEmpty())
        return;
    // A picked file's modification time stands in for the moment of a dated copy.
    restoreFrom(file, QFileInfo(file).lastModified());
}

void BackupWindow::restoreFrom(QString file, QDateTime when)
{
    const QString copy = copyText(file, when);
    LedgerRestore::Steps steps;
    // A damaged, foreign or unusable file is refused by the check, before anything changes.
    steps.runCheck = [&](const std::function<LedgerRestore::Summary(const LedgerRestore::Stop &)> &check) {
        // The check runs on a worker with 取消 offered.
        return onWorker<LedgerRestore::Summary>(this, QStringLiteral("正在检查 %1…").arg(QDir::toNativeSeparators(file)),
                                                true, check);
    };
    steps.confirm = [&](const LedgerRestore::Summary &summary) {
        const QString lastDay = summary.lastDay.isValid()
            ? QStringLiteral("，最后一条记录在 %1").arg(summary.lastDay.toString(QStringLiteral("yyyy-MM-dd")))
            : QString();
        return confirm(QStringLiteral("要把账本恢复成%1吗？\n它有 %2 条记录，合计 %3%4。\n"
                                      "当前的账本会先保存到备份文件夹 %5。")
                           .arg(copy, QLocale().toString(summary.records), moneyText(summary.total), lastDay,
                                QDir::toNativeSeparators(backupFolder())),
                       this);
    };
    // Set once the ledger's list has been cleared for the swap; a failure after that point refills
    // the list and relists the backups.
    bool left = false;
    steps.leaving = [&] {
        left = true;
        m_ledger.clearList();
    };
    // The swap has no 取消: the box shows no cancel button.
    steps.runSwap = [&](const std::function<QString()> &swap) {
        return onWorker<QString>(this, QStringLiteral("正在恢复账本…"), false,
                                 [swap](const LedgerRestore::Stop &) { return swap(); });
    };
    LedgerRestore::Outcome outcome;
    try {
        // A server ledger is restored through a WorkerLedger, a file ledger through its
        // connection.
        outcome = m_ledger.onServer() ? LedgerRestore::restore(WorkerLedger(m_ledger), file, steps)
                                      : LedgerRestore::restore(m_ledger.connection(), file, steps);
    } catch (...) {
        if (left) {
            // The message says which ledger is in place; show it before saying why.
            runAction([this] { m_ledger.listAll(); });
            refresh();
        }
        throw;
    }
    // A declined confirmation changes nothing and says nothing.
    if (!outcome.restored)
        return;
    // Relisted because the ledger as it was before the restore now sits in the backup folder.
    refresh();
    m_ledger.listAll();
    showNotice(QStringLiteral("账本已恢复成%1，共 %2 条记录。\n恢复前的账本保存在 %3。")
                   .arg(copy, QLocale().toString(outcome.summary.records), QDir::toNativeSeparators(outcome.kept)));
}

void BackupWindow::backUpNow()
{
    // Offered in the backup folder under a name the list shows as 立即备份; any other place may be chosen.
    const QString folder = backupFolder();
    SaveFileQuestion question;
    question.title = QStringLiteral("备份账本");
    // If the backup folder cannot be made, the dialog starts in Documents with a dated qian-…mdb
    // name instead.
    if (QDir().mkpath(folder)) {
        question.folder = folder;
        question.fileName = QFileInfo(BackupKeeper::freePath(folder, BackupKeeper::now(), BackupKeeper::Kind::Manual)).fileName();
    } else {
        question.folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        question.fileName = QStringLiteral("qian-%1.mdb").arg(BackupKeeper::now().toString(QStringLiteral("yyyy-MM-dd")));
    }
    question.filter = QStringLiteral("账本文件 (*.mdb)");
    const QString target = askSaveFile(this, question).fileName;
    if (target.isEmpty())
        return;
    const WorkerLedger ledger(m_ledger);
    // A target that is the ledger itself is refused before any copying starts.
    if (LedgerBackups::isLedgerItself(ledger, target))
        stopWithNotice(QStringLiteral("不能把账本备份到它自己上面，请换一个文件名。"));
    // The bool only gives onWorker a result type; the copy runs cancellably on a worker.
    onWorker<bool>(this, QStringLiteral("正在备份账本…"), true, [ledger, target](const LedgerRestore::Stop &stop) {
        LedgerBackups::copy(ledger, target, stop);
        return true;
    });
    // The list is refreshed only when the copy landed directly in the backup folder, compared as
    // path strings.
    if (QFileInfo(target).absolutePath() == folder)
        refresh();
    showNotice(QStringLiteral("账本已备份到 %1。").arg(QDir::toNativeSeparators(target)));
}

void BackupWindow::openFolder()
{
    const QString folder = backupFolder();
    // The folder is made first, so the file manager always has something to open.
    if (!QDir().mkpath(folder))
        stopWithNotice(QStringLiteral("无法建立备份文件夹 %1，请检查账本所在文件夹的写入权限。").arg(QDir::toNativeSeparators(folder)));
    openInBrowser(QUrl::fromLocalFile(folder));
}
