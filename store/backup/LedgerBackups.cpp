/*
 * Makes backup copies of the open ledger, whether it is a local file or a ledger on a server. For
 * a server ledger, saveServerLedger copies one snapshot into a fresh ".part" file, syncs it and
 * renames it into place, and removes the part on any failure. copy then prunes expired copies when
 * the target sits in the ledger's backup folder. For a file ledger, copy drives LedgerCopy in
 * timed slices and reports page progress to the stop callback before syncing and publishing.
 * folder and isLedgerItself let the caller choose and validate a target.
 */
#include "store/backup/LedgerBackups.h"

#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/LedgerCopy.h"
#include "store/sqlite/NewLedger.h"
#include "store/api/StoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LedgerBackups {

namespace {

bool onServer(const WorkerLedger &ledger)
{
    return ledger.location().kind == Location::Server;
}

} // namespace

void saveServerLedger(const Location &server, const QString &target, const LedgerRestore::Stop &stop)
{
    // Any leftover part from a killed run is removed first, so the copy always starts on a new
    // file and the target name appears only at the rename.
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    try {
        LedgerStore::create(Location::file(part));
        {
            // The inner block closes both stores before the sync and rename, so nothing is still
            // written through the file's connection when it is published.
            const auto from = LedgerStore::open(server, LedgerStore::Hearing::None);
            const auto file = LedgerStore::open(Location::file(part), LedgerStore::Hearing::None);
            copyLedger(*from, *file);
        }
        // The snapshot copy gives no progress, so stop is asked once as (1, 1). A true answer
        // throws with an empty message, and the catch removes the part.
        if (stop && stop(1, 1))
            throw StoreError(QString());
        if (!LedgerCopy::syncPath(part, false))
            throw StoreError(QStringLiteral("无法把备份 %1 写入磁盘，没有备份。请检查磁盘空间。")
                                 .arg(QDir::toNativeSeparators(target)));
        LedgerCopy::rename(part, target);
    } catch (...) {
        QFile::remove(part);
        throw;
    }
}

QString folder(const WorkerLedger &ledger)
{
    // A server ledger has no file: its copies go where the current folder's file ledger keeps them.
    return BackupKeeper::folderOf(onServer(ledger) ? QDir::current().absoluteFilePath(LedgerFileName)
                                                   : ledger.location().path);
}

bool isLedgerItself(const WorkerLedger &ledger, const QString &target)
{
    return !onServer(ledger)
        && QFileInfo(target).absoluteFilePath() == QFileInfo(ledger.location().path).absoluteFilePath();
}

static void copyFromServer(const WorkerLedger &ledger, const QString &target, const LedgerRestore::Stop &stop)
{
    saveServerLedger(ledger.location(), target, stop);
    const QString where = QFileInfo(target).absolutePath();
    if (where == folder(ledger))
        BackupKeeper::removeExpired(where, BackupKeeper::now().date(), target);
}

void copy(const WorkerLedger &ledger, const QString &target, const LedgerRestore::Stop &stop)
{
    if (onServer(ledger)) {
        copyFromServer(ledger, target, stop);
        return;
    }
    LedgerCopy copy(ledger.location().path, target + QStringLiteral(".part"));
    // stepFor returns true once the copy is done. Progress is pages copied out of the total: with
    // 1000 pages and 250 remaining, stop sees (750, 1000).
    while (!copy.stepFor(BackupKeeper::SliceMilliseconds)) {
        if (stop(copy.pageCount() - copy.remainingPages(), copy.pageCount()))
            throw StoreError(QString());   // the unfinished copy is removed with it
    }
    copy.sync();
    copy.publish(target);
}

} // namespace LedgerBackups
