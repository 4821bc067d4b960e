#include "store/backup/LedgerBackups.h"

#include "store/backup/BackupKeeper.h"
#include "store/backup/LedgerCopy.h"
#include "store/engine/StoreError.h"

#include <QFile>
#include <QFileInfo>

namespace LedgerBackups {

QString folder(const WorkerLedger &ledger)
{
    return BackupKeeper::folderOf(ledger.location().path);
}

bool isLedgerItself(const WorkerLedger &ledger, const QString &target)
{
    return QFileInfo(target).absoluteFilePath() == QFileInfo(ledger.location().path).absoluteFilePath();
}

void copy(const WorkerLedger &ledger, const QString &target, const LedgerRestore::Stop &stop)
{
    LedgerCopy copy(ledger.location().path, target + QStringLiteral(".part"));
    while (!copy.stepFor(BackupKeeper::SliceMilliseconds)) {
        if (stop(copy.pageCount() - copy.remainingPages(), copy.pageCount()))
            throw StoreError(QString());   // the unfinished copy is removed with it
    }
    copy.sync();
    copy.publish(target);
}

LedgerRestore::Summary check(const WorkerLedger &ledger, const QString &file, const LedgerRestore::Stop &stop)
{
    return LedgerRestore::check(file, ledger.location().path, stop);
}

void dropChecked(const WorkerLedger &ledger)
{
    QFile::remove(LedgerRestore::incomingOf(ledger.location().path));
}

QString swapIn(const WorkerLedger &ledger)
{
    return LedgerRestore::swapIn(ledger.location().path);
}

} // namespace LedgerBackups
