#include "store/backup/LedgerRestore.h"

#include "store/backup/LedgerBackups.h"
#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/LedgerCopy.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Statements.h"
#include "store/backup/BackupStatements.h"
#include "store/backup/SideTables.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LedgerRestore {

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString systemText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whitespace and "IF NOT EXISTS" aside, the statement that made an object.
QString normalized(QString sql)
{
    sql.replace(QRegularExpression(QStringLiteral("(?i)\\bIF NOT EXISTS\\s+")), QString());
    return sql.simplified().remove(QLatin1Char(' '));
}

// The objects the program makes on qian, as it makes them.
const QHash<QString, QString> &programIndexes()
{
    static const QHash<QString, QString> indexes{
        {QStringLiteral("qian_day"), normalized(Statements::CreateDayIndex)},
        {QStringLiteral("qian_category_day"), normalized(Statements::CreateCategoryDayIndex)},
        {QStringLiteral("qian_note"), normalized(Statements::CreateNoteIndex)},
        {QStringLiteral("qian_item"), normalized(Statements::CreateItemIndex)},
    };
    return indexes;
}

[[noreturn]] void refuse(const QString &file, const QString &why)
{
    throw StoreError(QStringLiteral("文件 %1 不能用来恢复，账本保持原样。\n%2").arg(shown(file), why));
}

// The chosen file's bytes into `copy`, read only.
void copyBytes(const QString &file, const QString &copy, const Stop &stop)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        refuse(file, QStringLiteral("无法读取它（%1）。").arg(in.errorString()));
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw StoreError(QStringLiteral("无法在账本所在的文件夹建立 %1（%2），没有恢复，账本保持原样。请检查那个文件夹的写入权限和磁盘空间。")
                             .arg(shown(copy), out.errorString()));
    const qint64 total = in.size();
    qint64 done = 0;
    QByteArray piece;
    while (!(piece = in.read(1 << 20)).isEmpty()) {
        if (out.write(piece) != piece.size())
            throw StoreError(QStringLiteral("无法写入 %1（%2），没有恢复，账本保持原样。").arg(shown(copy), out.errorString()));
        done += piece.size();
        if (stop && stop(done, total))
            throw StoreError(QString());
    }
    if (in.error() != QFileDevice::NoError)
        refuse(file, QStringLiteral("读取它时出错（%1）。").arg(in.errorString()));
    if (!out.flush())
        throw StoreError(QStringLiteral("无法写入 %1（%2），没有恢复，账本保持原样。").arg(shown(copy), out.errorString()));
}

// The header of the private copy: a file cut short is refused, and one left
// in write-ahead-log mode is turned into the ledger's own mode (its log, if
// any, stays with the chosen file and was refused before).
void mendHeader(const QString &file, const QString &copy)
{
    QFile bytes(copy);
    if (!bytes.open(QIODevice::ReadWrite))
        throw StoreError(QStringLiteral("无法读取 %1（%2），没有恢复，账本保持原样。").arg(shown(copy), bytes.errorString()));
    const QByteArray header = bytes.read(100);
    if (header.isEmpty())
        refuse(file, QStringLiteral("它是一个空文件，不是账本。"));
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        refuse(file, QStringLiteral("它不是账本文件。"));
    auto number = [&header](int at, int count) {
        quint64 value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | uchar(header[at + i]);
        return value;
    };
    const quint64 pageSize = number(16, 2) == 1 ? 65536 : number(16, 2);
    if (number(24, 4) == number(92, 4) && quint64(bytes.size()) < pageSize * number(28, 4))
        refuse(file, QStringLiteral("它不完整（文件被截短了），可能是没有复制完的副本。"));
    if (header[18] == 2 || header[19] == 2) {
        const QFileInfo log(file + QStringLiteral("-wal"));
        if (log.exists() && log.size() > 0)
            refuse(file, QStringLiteral("它旁边有预写日志 %1，最近的记录可能还在日志里。请先关闭正在使用它的程序，再恢复。")
                             .arg(shown(log.filePath())));
        bytes.seek(18);
        bytes.write(QByteArray("\x01\x01", 2));
    }
}

// 取消 reaches the engine's long reads too: asked every few thousand steps.
struct Asking {
    const Stop *stop = nullptr;
    bool stopped = false;
};

int askToStop(void *context)
{
    auto *asking = static_cast<Asking *>(context);
    if (*asking->stop && (*asking->stop)(0, 0))
        asking->stopped = true;
    return asking->stopped ? 1 : 0;
}

// The private copy looked over as a ledger the program can keep writing to.
Summary lookOver(const QString &file, const QString &copy, const Stop &stop)
{
    Asking asking{&stop};
    try {
        Sqlite::File db(copy, Sqlite::File::ReadOnly);
        Sqlite::askEvery(db.handle(), 20000, askToStop, &asking);
        {
            Sqlite::Statement check(db.handle(), QStringLiteral("PRAGMA quick_check"), copy);
            if (!check.next() || check.text(0) != QLatin1String("ok"))
                refuse(file, QStringLiteral("它已损坏（%1）。").arg(check.text(0)));
        }
        bool table = false;
        Sqlite::Statement objects(db.handle(), Statements::SchemaObjects, copy);
        while (objects.next()) {
            const QString type = objects.text(0);
            const QString name = objects.text(1);
            const QString owner = objects.text(2);
            if (type == QLatin1String("view") || type == QLatin1String("trigger"))
                refuse(file, QStringLiteral("它含有本程序不会建立的%1“%2”，恢复后添加或修改记录可能失败或被悄悄改掉。")
                                 .arg(type == QLatin1String("view") ? QStringLiteral("视图") : QStringLiteral("触发器"), name));
            if (name.compare(QLatin1String("qian"), Qt::CaseInsensitive) == 0) {
                if (type != QLatin1String("table") || normalized(objects.text(3)) != normalized(Statements::CreateTable))
                    refuse(file, QStringLiteral("它的消费记录表 qian 不是本程序建立的样子（字段或账本自己的检查规则不同），"
                                                "恢复后的更改可能失败或存进无法计算的金额和日期。"));
                table = true;
            } else if (type == QLatin1String("index") && owner.compare(QLatin1String("qian"), Qt::CaseInsensitive) == 0
                       && programIndexes().value(name) != normalized(objects.text(3))) {
                refuse(file, QStringLiteral("它的消费记录表 qian 上有本程序不会建立的索引“%1”，恢复后添加记录可能失败。").arg(name));
            }
        }
        if (!table)
            refuse(file, QStringLiteral("它没有消费记录表 qian，不是本程序的账本。"));
        const QString sideProblem = SideTables::problem(db.handle(), copy);
        if (!sideProblem.isEmpty())
            refuse(file, QStringLiteral("它的%1，恢复后无法使用。").arg(sideProblem));
        Sqlite::Statement breaking(db.handle(), Statements::RecordsBreakingChecks, copy);
        breaking.next();
        if (breaking.integer(0) > 0)
            refuse(file, QStringLiteral("它有 %1 条记录的金额或日期不合账本的规则（例如金额不是数字、日期不是日历上的日子）。")
                             .arg(breaking.integer(0)));
        Sqlite::Statement totals(db.handle(), Statements::BackupSummary, copy);
        totals.next();
        return {totals.integer(0), totals.real(1), QDate::fromString(totals.text(2), Qt::ISODate)};
    } catch (const StoreError &failure) {
        if (asking.stopped)
            throw StoreError(QString());
        if (failure.message().startsWith(QStringLiteral("文件 ")))
            throw;
        refuse(file, failure.message());
    }
}

} // namespace

QString incomingOf(const QString &ledgerFile)
{
    return QFileInfo(ledgerFile).absoluteFilePath() + QStringLiteral(".restoring");
}

Summary summary(const QString &file, const Stop &)
{
    // Immutable: a copy in the backup folder is never written, and reading it
    // must not leave a journal or log beside it.
    Sqlite::File db(file, Sqlite::File::Immutable);
    Sqlite::Statement totals(db.handle(), Statements::BackupSummary, file);
    totals.next();
    return {totals.integer(0), totals.real(1), QDate::fromString(totals.text(2), Qt::ISODate)};
}

Summary check(const QString &file, const QString &ledgerFile, const Stop &stop)
{
    if (!QFileInfo::exists(file))
        refuse(file, QStringLiteral("找不到这个文件。"));
    if (sameFile(file, ledgerFile))
        throw StoreError(QStringLiteral("%1 就是正在使用的账本，不需要恢复。").arg(shown(file)));
    const QString copy = incomingOf(ledgerFile);
    try {
        copyBytes(file, copy, stop);
        mendHeader(file, copy);
        return lookOver(file, copy, stop);
    } catch (...) {
        QFile::remove(copy);
        throw;
    }
}

// The one restore sequence. What holds at every instant, whatever kills the
// program:
//  1. The path of the ledger names a whole ledger: the old one until one
//     rename() puts the restored copy, whole and synced, in its place.
//  2. The old ledger is kept as a copy of its bytes, never a link (a link
//     would be the live file and change with it), read under an exclusive
//     lock through the engine's own handle: no other descriptor of the
//     ledger is opened or closed meanwhile, since closing one drops every
//     lock the process holds on the file.
//  3. Nothing under a backup's name is partial: .part, synced, renamed, the
//     folder synced (checked).
//  4. What a killed restore leaves (.restoring, .part) goes at the next start.
QString swapIn(const QString &ledgerFile)
{
    const QString ledger = QFileInfo(ledgerFile).absoluteFilePath();
    const QString incoming = incomingOf(ledger);
    const QString folder = BackupKeeper::folderOf(ledger);
    if (!QDir().mkpath(folder)) {
        QFile::remove(incoming);
        throw StoreError(QStringLiteral("无法建立备份文件夹 %1，没有恢复，账本保持原样。请检查账本所在文件夹的写入权限。").arg(shown(folder)));
    }
    const QString kept = BackupKeeper::freePath(folder, BackupKeeper::now(), BackupKeeper::Kind::BeforeRestore);
    const QString keptPart = kept + QStringLiteral(".part");
    try {
        // The restored copy is on disk before the old ledger is touched.
        if (!LedgerCopy::syncPath(incoming, false))
            throw StoreError(QStringLiteral("无法把 %1 写入磁盘（%2）。").arg(shown(incoming), systemText()));

        // BEGIN EXCLUSIVE first rolls back a write another program left half
        // done, then keeps every other writer and reader out until the swap.
        Sqlite::File hold(ledger, Sqlite::File::ReadWrite);
        hold.exec("BEGIN EXCLUSIVE");
        Sqlite::Statement(hold.handle(), QStringLiteral("select count(*) from sqlite_schema"), ledger).next();
        LedgerCopy::copyFileOf(hold.handle(), keptPart, ledger);
        LedgerCopy::rename(keptPart, kept);

        // The swap: one rename, then the folder synced.
        if (std::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(ledger).constData()) != 0)
            throw StoreError(QStringLiteral("无法把恢复的文件改名为 %1（%2）。").arg(shown(ledger), systemText()));
        if (!LedgerCopy::syncPath(QFileInfo(ledger).absolutePath(), true))
            throw StoreError(QStringLiteral("账本 %1 已经换成了恢复的文件，但系统没能确认它已写入磁盘（%2），断电后可能变回原来的账本。"
                                            "恢复前的账本保存在 %3。")
                                 .arg(shown(ledger), systemText(), shown(kept)));
        Sqlite::rollback(hold.handle());
    } catch (const StoreError &failure) {
        QFile::remove(keptPart);
        if (QFileInfo::exists(incoming)) {
            // Not swapped: the ledger is the old one.
            QFile::remove(incoming);
            throw StoreError(QStringLiteral("没有恢复，账本 %1 保持原样。\n%2").arg(shown(ledger), failure.message()));
        }
        throw;
    }
    BackupKeeper::removeExpired(folder, BackupKeeper::now().date(), kept);
    return kept;
}

Outcome restore(StoreConnection &connection, const QString &file, const Steps &steps)
{
    const QString ledger = QFileInfo(connection.fileName()).absoluteFilePath();
    const auto checkIt = [&](const Stop &stop) { return check(file, ledger, stop); };
    Outcome outcome;
    outcome.summary = steps.runCheck ? steps.runCheck(checkIt) : checkIt({});
    if (steps.confirm && !steps.confirm(outcome.summary)) {
        QFile::remove(incomingOf(ledger));
        return outcome;
    }
    if (steps.leaving)
        steps.leaving();
    // The program's own connection lets go of the old file; the swap holds it alone.
    connection.close();
    const auto swapIt = [&] { return swapIn(ledger); };
    outcome.kept = steps.runSwap ? steps.runSwap(swapIt) : swapIt();
    outcome.restored = true;
    try {
        // The file under the ledger's name is a new one: open it afresh.
        connection.close();
        connection.ensureOpen();
    } catch (const StoreError &failure) {
        throw StoreError(QStringLiteral("账本 %1 已经恢复，但重新打开它时出错。恢复前的账本保存在 %2。\n%3")
                             .arg(shown(ledger), shown(outcome.kept), failure.message()));
    }
    return outcome;
}

namespace {

// The checked private copy opened as a ledger: one of a newer release is refused here, before the question.
std::unique_ptr<LedgerStore> openChecked(const QString &file, const QString &copy)
{
    try {
        return LedgerStore::open(Location::file(copy), LedgerStore::Hearing::None);
    } catch (const StoreError &failure) {
        if (failure.kind() == StoreError::Newer)
            refuse(file, QStringLiteral("它是更新版本的程序做的账本，请先把本程序升级到最新版本再恢复。"));
        refuse(file, failure.message().isEmpty() ? failure.detail() : failure.message());
    }
}

// The server's records and side tables become the copy's, in one transaction.
void replaceOnServer(const Location &server, LedgerStore &from)
{
    const auto to = LedgerStore::open(server, LedgerStore::Hearing::None);
    try {
        copyLedger(from, *to, CopyInto::Replace);
    } catch (const StoreError &failure) {
        if (failure.kind() != StoreError::Conflict)
            throw;
        // Compared before the commit: a difference leaves the server's ledger as it was.
        throw StoreError(QStringLiteral("恢复后的记录与备份核对不一致（%1），没有恢复，账本保持原样。").arg(failure.detail()),
                         StoreError::Conflict);
    }
}

} // namespace

Outcome restore(const WorkerLedger &ledger, const QString &file, const Steps &steps)
{
    // The private copy lives in a folder of its own, gone with this call whatever happens.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw StoreError(QStringLiteral("无法建立临时文件夹（%1），没有恢复，账本保持原样。").arg(scratch.errorString()));
    const QString stand = scratch.filePath(QStringLiteral("qian.mdb"));
    const QString copy = incomingOf(stand);
    const auto checkIt = [&](const Stop &stop) {
        const Summary summary = check(file, stand, stop);
        openChecked(file, copy);
        return summary;
    };
    Outcome outcome;
    outcome.summary = steps.runCheck ? steps.runCheck(checkIt) : checkIt({});
    if (steps.confirm && !steps.confirm(outcome.summary))
        return outcome;
    const auto replaceIt = [&] {
        const QString folder = LedgerBackups::folder(ledger);
        if (!QDir().mkpath(folder))
            throw StoreError(QStringLiteral("无法建立备份文件夹 %1，没有恢复，账本保持原样。请检查那个文件夹的写入权限。")
                                 .arg(shown(folder)));
        // The ledger before the restore, as one snapshot, kept like a file ledger's.
        const QString kept = BackupKeeper::freePath(folder, BackupKeeper::now(), BackupKeeper::Kind::BeforeRestore);
        try {
            LedgerBackups::copy(ledger, kept, {});
        } catch (const StoreError &failure) {
            throw StoreError(QStringLiteral("没能先保存当前的账本，没有恢复，账本保持原样。\n%1").arg(failure.message()),
                             failure.kind(), failure.detail());
        }
        try {
            replaceOnServer(ledger.location(), *openChecked(file, copy));
        } catch (...) {
            QFile::remove(kept);   // nothing was restored: no copy says it was
            throw;
        }
        return kept;
    };
    outcome.kept = steps.runSwap ? steps.runSwap(replaceIt) : replaceIt();
    outcome.restored = true;
    return outcome;
}

void removeLeftovers(const QString &ledgerFile)
{
    QFile::remove(incomingOf(ledgerFile));
    BackupKeeper::removeLeftPieces(BackupKeeper::folderOf(ledgerFile));
}

} // namespace LedgerRestore
