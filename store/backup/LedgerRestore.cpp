#include "store/backup/LedgerRestore.h"

#include "store/backup/BackupKeeper.h"
#include "store/backup/LedgerCopy.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreError.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace LedgerRestore {

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// The ledger held for the program alone while it is replaced: an exclusive
// lock taken through the engine, which first rolls back any write another
// program left half done, so no journal is left to be played onto the copy.
class ExclusiveHold
{
public:
    explicit ExclusiveHold(const QString &ledger)
    {
        const QByteArray uri = "file:" + QUrl::toPercentEncoding(ledger, "/") + "?mode=rw";
        int code = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
        if (code == SQLITE_OK) {
            sqlite3_busy_timeout(m_db, 2000);
            code = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        }
        if (code != SQLITE_OK) {
            const QString engineText = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_close(m_db);
            m_db = nullptr;
            throw StoreError(QStringLiteral("账本文件 %1 正被其他程序占用或无法写入，没有恢复，账本保持原样。请关闭占用它的程序后再试。\n(%2)")
                                 .arg(shown(ledger), engineText));
        }
    }
    ~ExclusiveHold()
    {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    ExclusiveHold(const ExclusiveHold &) = delete;
    ExclusiveHold &operator=(const ExclusiveHold &) = delete;

private:
    sqlite3 *m_db = nullptr;
};

// The header's change counter: any commit to the file changes it.
QByteArray changeCounter(const QString &file)
{
    QFile ledger(file);
    if (!ledger.open(QIODevice::ReadOnly) || !ledger.seek(24))
        return QByteArray();
    return ledger.read(4);
}

// Whether a hard link can join the ledger's folder to the backup folder.
bool linksWork(const QString &fileInLedgerFolder, const QString &backupFolder)
{
    const QString probe = QDir(backupFolder).filePath(QStringLiteral("link-probe.part"));
    QFile::remove(probe);
    const bool linked = ::link(QFile::encodeName(fileInLedgerFolder).constData(), QFile::encodeName(probe).constData()) == 0;
    QFile::remove(probe);
    return linked;
}

} // namespace

Summary summary(const QString &file)
{
    sqlite3 *db = nullptr;
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(QFileInfo(file).absoluteFilePath(), "/") + "?mode=ro";
    Summary result;
    QString problem;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        problem = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        sqlite3_busy_timeout(db, 2000);
        auto read = [&](const QString &statement, auto take) {
            sqlite3_stmt *query = nullptr;
            if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &query, nullptr) == SQLITE_OK
                && sqlite3_step(query) == SQLITE_ROW)
                take(query);
            else if (problem.isEmpty())
                problem = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(query);
        };
        read(Statements::CountAll, [&](sqlite3_stmt *query) { result.records = sqlite3_column_int64(query, 0); });
        read(Statements::SumAll, [&](sqlite3_stmt *query) { result.total = sqlite3_column_double(query, 0); });
    }
    sqlite3_close(db);
    if (!problem.isEmpty())
        throw StoreError(QStringLiteral("无法读取 %1。\n(%2)").arg(shown(file), problem));
    return result;
}

namespace {

void refuseTheLedgerItself(const QString &file, const QString &ledgerFile)
{
    if (QFileInfo::exists(file) && QFileInfo(file).canonicalFilePath() == QFileInfo(ledgerFile).canonicalFilePath())
        throw StoreError(QStringLiteral("%1 就是正在使用的账本，不需要恢复。").arg(shown(file)));
}

} // namespace

Summary check(const QString &file, const QString &ledgerFile)
{
    refuseTheLedgerItself(file, ledgerFile);
    static QAtomicInt serial;
    StoreConnection copy(QStringLiteral("restore-check-%1").arg(serial.fetchAndAddRelaxed(1)), file, StoreConnection::ReadOnly);
    Summary result;
    try {
        copy.ensureOpen();
        result.records = copy.firstValue(Statements::CountAll).toLongLong();
        result.total = copy.total(Statements::SumAll);
    } catch (const StoreError &failure) {
        throw StoreError(QStringLiteral("文件 %1 不能用来恢复，账本保持原样。\n%2").arg(shown(file), failure.message()));
    }
    return result;
}

QString restore(StoreConnection &connection, const QString &file)
{
    const QString ledger = QFileInfo(connection.fileName()).absoluteFilePath();
    refuseTheLedgerItself(file, ledger);
    const QString folder = BackupKeeper::folderOf(ledger);
    if (!QDir().mkpath(folder))
        throw StoreError(QStringLiteral("无法建立备份文件夹 %1，没有恢复，账本保持原样。请检查账本所在文件夹的写入权限。").arg(shown(folder)));
    BackupKeeper::abandon(connection);

    // The copy that will become the ledger, whole and on disk before anything else changes.
    LedgerCopy incoming(file, ledger + QStringLiteral(".restoring"));
    if (!incoming.step(-1))
        throw StoreError(QStringLiteral("文件 %1 正被其他程序占用，没有恢复，账本保持原样。").arg(shown(file)));
    incoming.sync();

    // The current ledger is kept first: a hard link to it when the folders
    // allow, else a copy made through the connection, which is only good if
    // nobody changed the ledger before it is held.
    const QString kept = BackupKeeper::freePath(folder, BackupKeeper::now());
    const bool linking = linksWork(incoming.partFile(), folder);
    std::unique_ptr<LedgerCopy> keptCopy;
    QByteArray counter;
    if (!linking) {
        counter = changeCounter(ledger);
        keptCopy = std::make_unique<LedgerCopy>(connection, kept + QStringLiteral(".part"));
        if (!keptCopy->step(-1))
            throw StoreError(QStringLiteral("账本文件 %1 正被其他程序占用，没有恢复，账本保持原样。").arg(shown(ledger)));
        keptCopy->sync();
    }
    connection.close();

    ExclusiveHold hold(ledger);
    if (QFile::exists(ledger + QStringLiteral("-journal")) || QFile::exists(ledger + QStringLiteral("-wal")))
        throw StoreError(QStringLiteral("账本文件 %1 旁边有其他程序未完成的写入记录，没有恢复，账本保持原样。").arg(shown(ledger)));
    if (linking) {
        if (::link(QFile::encodeName(ledger).constData(), QFile::encodeName(kept).constData()) != 0)
            throw StoreError(QStringLiteral("无法在 %1 保存当前账本（%2），没有恢复，账本保持原样。")
                                 .arg(shown(folder), QString::fromLocal8Bit(strerror(errno))));
        LedgerCopy::syncPath(folder, true);
    } else {
        if (changeCounter(ledger) != counter)
            throw StoreError(QStringLiteral("账本文件 %1 刚被其他程序修改过，没有恢复，账本保持原样。请再试一次。").arg(shown(ledger)));
        keptCopy->publish(kept);
    }
    incoming.publish(ledger);
    BackupKeeper::removeExpired(folder, BackupKeeper::now().date());
    return kept;
}

} // namespace LedgerRestore
