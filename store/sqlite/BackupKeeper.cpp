#include "store/sqlite/BackupKeeper.h"

#include "ledger/Period.h"

#include "store/sqlite/LedgerCopy.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStorageInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <future>
#include <memory>

namespace BackupKeeper {

namespace {


Notifier &notifier()
{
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
    static const QRegularExpression pattern(
        QStringLiteral("^qian-(\\d{4}-\\d{2}-\\d{2}-\\d{6})(-restore|-now)?\\.mdb$"));
    return pattern;
}

const QString TimeFormat = QStringLiteral("yyyy-MM-dd-HHmmss");

FreeSpace &freeSpaceProbe()
{
    static FreeSpace instance;
    return instance;
}

qint64 freeBytes(const QString &folder)
{
    if (freeSpaceProbe())
        return freeSpaceProbe()(folder);
    QStorageInfo disk(folder);
    return disk.isValid() ? disk.bytesAvailable() : -1;
}

// One backup being synced and named, for one connection: the copy itself is
// already whole in its .part file.
struct Job {
    QString folder;
    QString part;
    QString target;
    QDate day;
    QTimer *timer = nullptr;
    std::future<void> publishing;
};

struct State {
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
    return std::any_of(names.cbegin(), names.cend(), [](const QString &name) {
        return backupName().match(name).hasMatch() && kindOf(name) == Kind::BeforeFirstChange;
    });
}

void endJob(const QString &name)
{
    Job *job = state().jobs.take(name);
    if (!job)
        return;
    job->timer->stop();
    job->timer->deleteLater();
    if (job->publishing.valid())
        job->publishing.wait();
    QFile::remove(job->part);   // nothing when it was named
    delete job;
}

void said(QDate day, const QString &folder, const QString &text)
{
    state().failedDay.insert(folder, day);
    say(text);
}

void failed(const QString &name, QDate day, QString folder, const QString &why)
{
    endJob(name);
    said(day, folder, QStringLiteral("今天的自动备份没有做成。\n%1\n备份文件夹：%2")
                          .arg(why, QDir::toNativeSeparators(folder)));
}

// Started only once the change is done, so the change's own sync never
// queues behind the whole copy's. Syncing a large file, and removing old
// copies, can take a while: off the window's thread.
void publish(Job &job)
{
    job.publishing = std::async(std::launch::async, [part = job.part, target = job.target, folder = job.folder,
                                                     day = job.day] {
        LedgerCopy::rename(part, target);
        // Older copies go only now that the new one is complete; the new one stays whatever the others' names say.
        removeExpired(folder, day, target);
    });
}

void tick(const QString &name)
{
    Job *job = state().jobs.value(name);
    if (!job)
        return;
    if (!job->publishing.valid()) {
        publish(*job);
        return;
    }
    if (job->publishing.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    try {
        job->publishing.get();
        state().doneDay.insert(job->folder, job->day);
        endJob(name);
    } catch (const StoreError &failure) {
        failed(name, job->day, job->folder, failure.message());
    }
}

// The ledger's bytes as they stand, under a read lock of the program's own
// connection: no change can land between this copy and the change that
// asked for it, and nothing is waited for but the copy itself.
void snapshot(StoreConnection &connection, const QString &part)
{
    Sqlite::Db *db = connection.nativeHandle();
    if (!db)
        throw StoreError(QStringLiteral("无法复制账本：没有打开的账本连接。"));
    // Inside a caller's own transaction the lock is already held.
    const bool ownTransaction = !Sqlite::inTransaction(db);
    if (ownTransaction)
        Sqlite::exec(db, "BEGIN", connection.fileName());
    try {
        // The first read takes the shared lock (rolling back what a killed writer left).
        Sqlite::Statement(db, QStringLiteral("select count(*) from sqlite_schema"), connection.fileName()).next();
        LedgerCopy::copyFileOf(db, part, connection.fileName());
    } catch (...) {
        if (ownTransaction)
            Sqlite::rollback(db);
        throw;
    }
    // COMMIT, not ROLLBACK: a rollback would abort the grid's rows still being read.
    if (ownTransaction)
        Sqlite::exec(db, "COMMIT", connection.fileName());
}

} // namespace

void setClock(std::function<QDateTime()> clock_)
{
    Clock::set(std::move(clock_));
    // A different day may have begun.
    state().doneDay.clear();
    state().failedDay.clear();
}

QDateTime now()
{
    return Clock::now();
}

void setFreeSpace(FreeSpace freeSpace)
{
    freeSpaceProbe() = std::move(freeSpace);
}

void setNotifier(Notifier notifier_)
{
    notifier() = std::move(notifier_);
}

QString folderOf(const QString &ledgerFile)
{
    return QDir(QFileInfo(ledgerFile).absolutePath()).filePath(FolderName);
}

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::BeforeRestore:
        return QStringLiteral("恢复前保存");
    case Kind::Manual:
        return QStringLiteral("立即备份");
    case Kind::BeforeFirstChange:
        break;
    }
    return QStringLiteral("当天第一次修改前");
}

QString nameFor(const QDateTime &when, Kind kind)
{
    const QString suffix = kind == Kind::BeforeRestore ? QStringLiteral("-restore")
        : kind == Kind::Manual                         ? QStringLiteral("-now")
                                                       : QString();
    return QStringLiteral("qian-%1%2.mdb").arg(when.toString(TimeFormat), suffix);
}

QDateTime whenOf(const QString &fileName)
{
    const QRegularExpressionMatch match = backupName().match(fileName);
    return match.hasMatch() ? QDateTime::fromString(match.captured(1), TimeFormat) : QDateTime();
}

Kind kindOf(const QString &fileName)
{
    const QString suffix = backupName().match(fileName).captured(2);
    return suffix == QLatin1String("-restore") ? Kind::BeforeRestore
        : suffix == QLatin1String("-now")      ? Kind::Manual
                                               : Kind::BeforeFirstChange;
}

QString freePath(const QString &folder, const QDateTime &when, Kind kind)
{
    QDateTime moment = when;
    // Any kind at that moment takes the name's moment: two copies never share one.
    auto taken = [&folder](const QDateTime &at) {
        for (Kind other : {Kind::BeforeFirstChange, Kind::BeforeRestore, Kind::Manual}) {
            if (QFileInfo::exists(QDir(folder).filePath(nameFor(at, other))))
                return true;
        }
        return false;
    };
    while (taken(moment))
        moment = moment.addSecs(1);
    return QDir(folder).filePath(nameFor(moment, kind));
}

QList<Backup> backups(const QString &folder)
{
    QList<Backup> result;
    const QDate today = now().date();
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("qian-*.mdb")}, QDir::Files);
    for (const QFileInfo &file : files) {
        const QDateTime when = whenOf(file.fileName());
        if (when.isValid())
            result.append({file.absoluteFilePath(), when, file.size(), kindOf(file.fileName()), when.date() > today});
    }
    std::sort(result.begin(), result.end(), [](const Backup &a, const Backup &b) {
        return a.future != b.future ? !a.future : a.when > b.when;
    });
    return result;
}

QList<QDateTime> survivors(const QList<QDateTime> &existing, const QDate &today)
{
    QList<QDateTime> sorted;
    QList<QDateTime> kept;
    for (const QDateTime &when : existing) {
        // A name from a clock that ran ahead says nothing about age: kept, never counted.
        if (when.date() > today)
            kept.append(when);
        else
            sorted.append(when);
    }
    std::sort(sorted.begin(), sorted.end());
    const qsizetype count = sorted.size();
    auto keepLatestBefore = [&](qsizetype end) {
        kept += sorted.mid(std::max<qsizetype>(0, end - KeepLatest), std::min<qsizetype>(end, KeepLatest));
    };
    auto keepMonthsBackFrom = [&](const QDate &day) {
        for (int back = 0; back < KeepMonths; ++back) {
            const QDate month = QDate(day.year(), day.month(), 1).addMonths(-back);
            const auto first = std::find_if(sorted.cbegin(), sorted.cend(), [&month](const QDateTime &when) {
                return when.date().year() == month.year() && when.date().month() == month.month();
            });
            if (first != sorted.cend())
                kept.append(*first);
        }
    };
    keepLatestBefore(count);
    keepMonthsBackFrom(today);
    // The clock alone never dates a copy out: what the rule keeps on the day of
    // any of the latest copies stays too, so a clock that ran ahead for fewer
    // than fourteen copies leaves every copy the rule keeps once it is right again.
    for (qsizetype i = std::max<qsizetype>(0, count - KeepLatest); i < count; ++i) {
        keepMonthsBackFrom(sorted.at(i).date());
        // A copy dated far past the one before it (a clock ahead, or a long
        // pause) takes no place among the fourteen of those before it.
        if (i > 0 && sorted.at(i - 1).date().daysTo(sorted.at(i).date()) > JumpDays)
            keepLatestBefore(i);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

void removeExpired(const QString &folder, const QDate &today, const QString &justMade)
{
    const QList<Backup> all = backups(folder);
    QList<QDateTime> moments;
    for (const Backup &backup : all)
        moments.append(backup.when);
    const QList<QDateTime> kept = survivors(moments, today);
    const QString keep = justMade.isEmpty() ? QString() : QFileInfo(justMade).absoluteFilePath();
    bool removed = false;
    for (const Backup &backup : all) {
        if (!kept.contains(backup.when) && backup.path != keep)
            removed = QFile::remove(backup.path) || removed;
    }
    if (removed)
        LedgerCopy::syncPath(folder, true);
}

void removeLeftPieces(const QString &folder)
{
    const QFileInfoList pieces = QDir(folder).entryInfoList({QStringLiteral("qian-*.mdb.part")}, QDir::Files);
    for (const QFileInfo &piece : pieces)
        QFile::remove(piece.absoluteFilePath());
}

void beforeChange(StoreConnection &connection)
{
    const QString name = connection.connectionName();
    const QDateTime moment = now();
    const QDate today = moment.date();
    State &s = state();
    const QString folder = folderOf(connection.fileName());
    if (s.doneDay.value(folder) == today || s.failedDay.value(folder) == today || s.jobs.contains(name))
        return;
    if (hasBackupOf(folder, today)) {
        s.doneDay.insert(folder, today);
        return;
    }
    try {
        if (!QDir().mkpath(folder))
            throw StoreError(QStringLiteral("无法建立备份文件夹，请检查账本所在文件夹的写入权限。"));
        // The copy must leave room for the change and the ones after it:
        // when it would not, the day goes without a copy rather than the
        // change failing for want of space.
        const qint64 ledgerBytes = QFileInfo(connection.fileName()).size();
        const qint64 free = freeBytes(folder);
        if (free >= 0 && free - ledgerBytes < ledgerBytes + SpaceMargin) {
            const QLocale locale;
            said(today, folder,
                 QStringLiteral("今天没有做自动备份：备份文件夹所在的磁盘只剩 %1 可用空间，复制账本（%2）后会所剩无几。"
                                "请腾出磁盘空间，明天第一次修改前会再试。\n备份文件夹：%3")
                     .arg(locale.formattedDataSize(free), locale.formattedDataSize(ledgerBytes),
                          QDir::toNativeSeparators(folder)));
            return;
        }
        auto job = std::make_unique<Job>();
        job->folder = folder;
        job->day = today;
        job->target = freePath(folder, moment);
        job->part = job->target + QStringLiteral(".part");
        snapshot(connection, job->part);
        job->timer = new QTimer;
        job->timer->setInterval(5);
        QObject::connect(job->timer, &QTimer::timeout, [name] { tick(name); });
        job->timer->start();
        s.jobs.insert(name, job.release());
    } catch (const StoreError &failure) {
        failed(name, today, folder, failure.message());
    }
}

bool isRunning(const StoreConnection &connection)
{
    return state().jobs.contains(connection.connectionName());
}

void finish(const StoreConnection &connection)
{
    const QString name = connection.connectionName();
    Job *job = state().jobs.value(name);
    if (!job)
        return;
    if (!job->publishing.valid())
        publish(*job);
    job->publishing.wait();
    tick(name);
}

} // namespace BackupKeeper
