/*
 * Makes one dated copy of a ledger file per day, started before the day's first change.
 * beforeChange checks the per-folder done and failed days and any backup file already there. If
 * none is found, it creates a Job whose LedgerCopy writes to a ".part" file, gives it a first
 * slice, and starts a zero-interval timer. Each tick steps the copy until stepFor reports success,
 * then runs sync, publish and removeExpired on another thread and polls that future. When the
 * future is ready, tick records the day as done and ends the job. Jobs are keyed by connection
 * name in a function-local State, and a failure is reported through the notifier once per folder
 * and day.
 */
#include "store/backup/BackupKeeper.h"

#include "ledger/Period.h"

#include "store/backup/LedgerCopy.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreError.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <future>
#include <memory>

namespace BackupKeeper {

namespace {


Notifier &notifier()
{
    // Stays empty until setNotifier fills it. say then falls back to qWarning.
    static Notifier instance;
    return instance;
}

void say(const QString &text)
{
    if (notifier())
        notifier()(text);
    else
        qWarning("%s", qPrintable(text));
}

const QRegularExpression &backupName()
{
    // The $ anchor keeps ".part" pieces from counting as backups. Group 1 is exactly what
    // TimeFormat parses.
    static const QRegularExpression pattern(QStringLiteral("^qian-(\\d{4}-\\d{2}-\\d{2}-\\d{6})\\.mdb$"));
    return pattern;
}

const QString TimeFormat = QStringLiteral("yyyy-MM-dd-HHmmss");

// One backup under way, for one connection.
struct Job {
    std::unique_ptr<LedgerCopy> copy;
    QString folder;
    QString target;
    QDate day;
    QTimer *timer = nullptr;
    std::future<void> syncing;
    bool syncStarted = false;
};

struct State {
    // Owns its Job pointers; only endJob takes them out and deletes them.
    QHash<QString, Job *> jobs;        // by connection name
    QHash<QString, QDate> doneDay;     // by backup folder: today's backup exists
    QHash<QString, QDate> failedDay;   // by backup folder: today's backup failed and was said
};

State &state()
{
    static State instance;
    return instance;
}

bool hasBackupOf(const QString &folder, const QDate &day)
{
    const QString prefix = QStringLiteral("qian-%1-").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
    const QStringList names = QDir(folder).entryList({prefix + QStringLiteral("*.mdb")}, QDir::Files);
    // The glob only narrows the listing. A name that fits the glob but not the pattern, such as
    // one with letters in place of the time, does not count as today's backup.
    return std::any_of(names.cbegin(), names.cend(), [](const QString &name) { return backupName().match(name).hasMatch(); });
}

// Pieces of copies a killed program left; an hour gives any copy under way time to end.
void removeLeftPieces(const QString &folder)
{
    const QFileInfoList pieces = QDir(folder).entryInfoList({QStringLiteral("qian-*.mdb.part")}, QDir::Files);
    for (const QFileInfo &piece : pieces) {
        // Uses the modification time: a piece untouched for more than 3600 seconds is removed, and
        // newer ones stay.
        if (piece.lastModified().secsTo(QDateTime::currentDateTime()) > 3600)
            QFile::remove(piece.absoluteFilePath());
    }
}

void endJob(const QString &name)
{
    // Taking the job out first means a timer event already queued finds nothing in tick and
    // returns.
    Job *job = state().jobs.take(name);
    if (!job)
        return;
    job->timer->stop();
    job->timer->deleteLater();
    // The worker captured the raw copy pointer, so the job must outlive it; deleting first would
    // free the copy under the running sync.
    if (job->syncing.valid())
        job->syncing.wait();
    delete job;   // an unpublished copy is removed with it
}

void failed(const QString &name, QDate day, QString folder, const QString &why)
{
    // Recorded before anything else, so beforeChange makes no new attempt in this folder for the
    // rest of the day.
    state().failedDay.insert(folder, day);
    endJob(name);
    say(QStringLiteral("今天的自动备份没有做成，你的更改照常保存了。\n%1\n备份文件夹：%2")
            .arg(why, QDir::toNativeSeparators(folder)));
}

void tick(const QString &name)
{
    Job *job = state().jobs.value(name);
    if (!job)
        return;
    try {
        if (!job->copy->isCopied()) {
            // When stepFor returns false, tick returns, and the timer calls it again on its next
            // firing.
            if (!job->copy->stepFor(SliceMilliseconds))
                return;
        }
        if (!job->syncStarted) {
            // Syncing a large file, and removing old ones, can take a while:
            // off the window's thread, which only waits for the end.
            job->syncStarted = true;
            // Captures by value everything but the copy, which the job owns until endJob waits for
            // this future.
            job->syncing = std::async(std::launch::async, [copy = job->copy.get(), target = job->target,
                                                           folder = job->folder, day = job->day] {
                copy->sync();
                copy->publish(target);
                // Older copies go only now that the new one is complete.
                removeExpired(folder, day);
            });
            // From here the timer only polls the future, every 5 ms instead of on every idle pass.
            job->timer->setInterval(5);
            return;
        }
        // A zero wait checks without blocking the window's thread.
        if (job->syncing.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        // get rethrows whatever the worker threw, so a StoreError from sync, publish or
        // removeExpired reaches the catch below.
        job->syncing.get();
        state().doneDay.insert(job->folder, job->day);
        endJob(name);
    } catch (const StoreError &failure) {
        failed(name, job->day, job->folder, failure.message());
    }
}

} // namespace

void setClock(std::function<QDateTime()> clock_)
{
    Clock::set(std::move(clock_));
    // A different day may have begun.
    state().doneDay.clear();
    // Both maps are keyed by folder with a day, so clearing them makes the next beforeChange look
    // at the folder afresh under the new clock.
    state().failedDay.clear();
}

QDateTime now()
{
    return Clock::now();
}

void setNotifier(Notifier notifier_)
{
    notifier() = std::move(notifier_);
}

QString folderOf(const QString &ledgerFile)
{
    // Uses the ledger file's absolute folder, so a relative "qian.mdb" gives the backups folder
    // inside the current directory.
    return QDir(QFileInfo(ledgerFile).absolutePath()).filePath(FolderName);
}

QString nameFor(const QDateTime &when)
{
    // For a time of 14:05:07, the time part is written as 140507, with no separators.
    return QStringLiteral("qian-%1.mdb").arg(when.toString(TimeFormat));
}

QDateTime whenOf(const QString &fileName)
{
    const QRegularExpressionMatch match = backupName().match(fileName);
    // The pattern only checks for digits, so an impossible time such as 256000 still matches but
    // parses as an invalid QDateTime, and backups() then skips the file.
    return match.hasMatch() ? QDateTime::fromString(match.captured(1), TimeFormat) : QDateTime();
}

QString freePath(const QString &folder, const QDateTime &when)
{
    QDateTime moment = when;
    // Two copies named in the same second become one second apart; each taken name pushes the
    // moment on by another second.
    while (QFileInfo::exists(QDir(folder).filePath(nameFor(moment))))
        moment = moment.addSecs(1);
    return QDir(folder).filePath(nameFor(moment));
}

QList<Backup> backups(const QString &folder)
{
    QList<Backup> result;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("qian-*.mdb")}, QDir::Files);
    for (const QFileInfo &file : files) {
        const QDateTime when = whenOf(file.fileName());
        if (when.isValid())
            result.append({file.absoluteFilePath(), when, file.size()});
    }
    std::sort(result.begin(), result.end(), [](const Backup &a, const Backup &b) { return a.when > b.when; });
    return result;
}

QList<QDateTime> survivors(const QList<QDateTime> &existing, const QDate &today)
{
    QList<QDateTime> sorted = existing;
    std::sort(sorted.begin(), sorted.end());
    // Keeps the 14 newest; with fewer than 14 backups, the start index clamps to 0 and all of them
    // are kept.
    QList<QDateTime> kept = sorted.mid(std::max<qsizetype>(0, sorted.size() - KeepLatest));
    for (int back = 0; back < KeepMonths; ++back) {
        // back 0 is today's month; addMonths moves across year ends.
        const QDate month = QDate(today.year(), today.month(), 1).addMonths(-back);
        const auto first = std::find_if(sorted.cbegin(), sorted.cend(), [&month](const QDateTime &when) {
            return when.date().year() == month.year() && when.date().month() == month.month();
        });
        // The earliest backup of each month is added unless it is already among the newest. For
        // example, 20 backups all in this month keep 15: the 14 newest plus the month's first.
        if (first != sorted.cend() && !kept.contains(*first))
            kept.append(*first);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

void removeExpired(const QString &folder, const QDate &today)
{
    const QList<Backup> all = backups(folder);
    QList<QDateTime> moments;
    for (const Backup &backup : all)
        moments.append(backup.when);
    const QList<QDateTime> kept = survivors(moments, today);
    bool removed = false;
    for (const Backup &backup : all) {
        if (!kept.contains(backup.when))
            removed = QFile::remove(backup.path) || removed;
    }
    if (removed)
        LedgerCopy::syncPath(folder, true);
}

void beforeChange(StoreConnection &connection)
{
    const QString name = connection.connectionName();
    const QDateTime moment = now();
    const QDate today = moment.date();
    State &s = state();
    const QString folder = folderOf(connection.fileName());
    // This cheap path needs no disk access: the day is done, it already failed, or this connection
    // has a job under way.
    if (s.doneDay.value(folder) == today || s.failedDay.value(folder) == today || s.jobs.contains(name))
        return;
    // A file from an earlier run of the program also counts, and is remembered so later changes
    // skip the disk check.
    if (hasBackupOf(folder, today)) {
        s.doneDay.insert(folder, today);
        return;
    }
    try {
        if (!QDir().mkpath(folder))
            throw StoreError(QStringLiteral("无法建立备份文件夹，请检查账本所在文件夹的写入权限。"));
        removeLeftPieces(folder);
        auto job = std::make_unique<Job>();
        job->folder = folder;
        job->day = today;
        job->target = freePath(folder, moment);
        // The copy writes to target plus ".part"; publish receives the final target later.
        job->copy = std::make_unique<LedgerCopy>(connection, job->target + QStringLiteral(".part"));
        // A household ledger is copied whole in this first slice, before the
        // change; a larger one goes on between events and takes in the
        // changes made meanwhile.
        job->copy->stepFor(FirstSliceMilliseconds);
        // Has no parent; endJob stops it and schedules its deletion.
        job->timer = new QTimer;
        job->timer->setInterval(0);
        // Captures the name, not the job, so a tick that fires after endJob looks the job up,
        // finds none and does nothing.
        QObject::connect(job->timer, &QTimer::timeout, [name] { tick(name); });
        job->timer->start();
        // From here the job belongs to State, and only endJob frees it.
        s.jobs.insert(name, job.release());
    } catch (const StoreError &failure) {
        failed(name, today, folder, failure.message());
    }
}

bool isRunning(const StoreConnection &connection)
{
    return state().jobs.contains(connection.connectionName());
}

void abandon(const StoreConnection &connection)
{
    // Waits for any sync already running before the job and its unpublished copy are freed.
    endJob(connection.connectionName());
}

} // namespace BackupKeeper
