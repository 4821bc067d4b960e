#include "store/backup/LedgerBackups.h"

#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/LedgerCopy.h"
#include "store/api/StoreError.h"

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

} // namespace LedgerBackups
