#include "store/sqlite/StoreConnection.h"

#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/EngineHooks.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"
#include "store/sqlite/SqlSupport.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/SqliteNative.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

QSqlDatabase registered(const QString &name)
{
    return QSqlDatabase::database(name, false);
}

QSqlError damagedFile(const QString &engineText)
{
    return QSqlError(QString(), engineText, QSqlError::ConnectionError, QString::number(SQLITE_CORRUPT));
}

// A file cut short (a copy that stopped half way) can still read as sound:
// its header says how long it should be. Reading the header costs nothing
// at any size, so it is done at every opening.
QSqlError cutShort(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QSqlError();
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return QSqlError();
    auto number = [&header](int at, int bytes) {
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | uchar(header[at + i]);
        return value;
    };
    const quint64 pageSize = number(16, 2) == 1 ? 65536 : number(16, 2);
    const quint64 length = pageSize * number(28, 4);
    // The header's page count holds only when it was written with the last change.
    if (number(24, 4) == number(92, 4) && quint64(file.size()) < length)
        return damagedFile(QStringLiteral("file is %1 bytes, its header says %2").arg(file.size()).arg(length));
    return QSqlError();
}

// Every page looked over: a damaged page would otherwise show up much later
// as missing rows or wrong totals. It grows with the file, so it runs after
// the first rows show, not at opening.
QSqlError damagedPages(QSqlQuery &check)
{
    // A row another program wrote past the table's rules is no damage: the
    // ledger still opens, and the rest of its records with it.
    check.exec(QStringLiteral("PRAGMA ignore_check_constraints=ON"));
    const bool checked = check.exec(QStringLiteral("PRAGMA quick_check"));
    const QSqlError failure = check.lastError();
    const QString verdict = checked && check.next() ? check.value(0).toString() : QString();
    check.finish();
    check.exec(QStringLiteral("PRAGMA ignore_check_constraints=OFF"));
    if (!checked)
        return failure;
    if (verdict != QLatin1String("ok"))
        return damagedFile(verdict);
    return QSqlError();
}

std::atomic<int> &checksBegun()
{
    static std::atomic<int> count{0};
    return count;
}

// The file's identity (device and inode), or false when nothing is there.
bool identity(const QString &fileName, quint64 &device, quint64 &inode)
{
    struct stat status {};
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0)
        return false;
    device = quint64(status.st_dev);
    inode = quint64(status.st_ino);
    return true;
}

// A setting of the connection that did not take: the ledger is not used in a
// mode we did not choose.
[[noreturn]] void refuseOpening(const QString &message, const QString &engineText)
{
    throw StoreError(engineText.isEmpty() ? message : message + QStringLiteral("\n(%1)").arg(engineText));
}

} // namespace

StoreConnection::StoreConnection(const QString &connectionName, const QString &fileName, Access access)
    : m_connectionName(connectionName), m_fileName(fileName), m_access(access)
{
}

StoreConnection::~StoreConnection()
{
    close();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

bool StoreConnection::isOpen() const
{
    return m_open;
}

void StoreConnection::close()
{
    // The day's copy under way is named before the connection goes, whatever closes it.
    BackupKeeper::finish(*this);
    if (QSqlDatabase::contains(m_connectionName))
        registered(m_connectionName).close();
    m_open = false;
    m_integrityCheckDue = false;
    m_integrityCheckRunning = QFuture<IntegrityVerdict>();
}

QSqlDatabase StoreConnection::database() const
{
    return registered(m_connectionName);
}

Sqlite::Db *StoreConnection::nativeHandle() const
{
    if (!m_open)
        return nullptr;
    const QVariant handle = database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return Sqlite::handleOf(*static_cast<sqlite3 *const *>(handle.constData()));
}

bool StoreConnection::stillAtPath() const
{
    quint64 device = 0;
    quint64 inode = 0;
    return identity(m_fileName, device, inode) && device == m_device && inode == m_inode;
}

void StoreConnection::ensureOpen()
{
    // One stat a statement: a ledger moved, deleted or replaced while the
    // program runs is let go, and the file now at the path is opened (or the
    // missing-ledger message given). The engine would otherwise go on reading
    // the detached file and refuse every change as read-only.
    if (m_open && stillAtPath())
        return;
    // No file behind it: the open ledger is on a server, and what asked for the file has no server form yet.
    if (m_fileName.isEmpty())
        throw StoreError(QString(), StoreError::Unsupported);
    close();
    open();
}

void StoreConnection::ensureWritable()
{
    ensureOpen();
    checkIntegrity();
    awaitOwnReads();
}

void StoreConnection::addOwnRead(const QFuture<void> &read)
{
    m_ownReads.removeIf([](const QFuture<void> &done) { return done.isFinished(); });
    m_ownReads.append(read);
}

void StoreConnection::awaitOwnReads()
{
    // Inside a transaction of this connection nothing else may run before the change.
    Sqlite::Db *native = nativeHandle();
    if (!native || Sqlite::inTransaction(native))
        return;
    // A read may begin another while waited for (a build asked again).
    while (!m_ownReads.isEmpty()) {
        const QFuture<void> read = m_ownReads.takeFirst();
        try {
            awaitWorker(read);
        } catch (...) {
            // A failed read is its owner's to judge.
        }
    }
}

void StoreConnection::open()
{
    const QFileInfo file(m_fileName);
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    if (file.isDir())
        throw StoreError(QStringLiteral("%1 是一个文件夹，不是账本文件（文件夹 %2）。请移走它，再用 ledgerine-init 新建账本。")
                             .arg(m_fileName, folder));
    if (!file.exists())
        throw StoreError(QStringLiteral("在文件夹 %1 中找不到账本文件 %2。请先在这个文件夹中运行 ledgerine-init 新建账本"
                                        "（加 --demo 可带示例记录），然后重新打开本程序。")
                             .arg(folder, m_fileName));

    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
        ? registered(m_connectionName)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // mode=rw: SQLite would otherwise create a missing file.
    db.setDatabaseName(QStringLiteral("file:%1?mode=%2")
                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_fileName, "/")),
                                m_access == ReadOnly ? QStringLiteral("ro") : QStringLiteral("rw")));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000")
                         + (m_access == ReadOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    if (!db.open())
        throwStoreFailure(db.lastError(), m_fileName);
    if (!identity(m_fileName, m_device, m_inode)) {
        db.close();
        throw StoreError(QStringLiteral("在文件夹 %1 中找不到账本文件 %2。请把账本文件放回这个文件夹后再试。")
                             .arg(folder, m_fileName));
    }
    m_open = true;

    try {
        QSqlQuery check(db);
        // One read transaction: its first read rolls back a write that a crash
        // interrupted, and no other program's commit changes the file while it
        // is looked at.
        QSqlError failure;
        if (!check.exec(QStringLiteral("BEGIN")) || !check.exec(Statements::CheckLayout))
            failure = check.lastError();
        else
            failure = cutShort(m_fileName);
        check.finish();
        if (failure.isValid())
            throwStoreFailure(failure, m_fileName);
        // Side tables the program cannot use refuse the ledger now, naming the table, rather than
        // showing absurd figures or failing later changes with words about something else.
        const QString refusal =
            m_access == ReadWrite ? EngineHooks::installed().openingCheck(nativeHandle(), m_fileName) : QString();
        check.exec(QStringLiteral("COMMIT"));
        check.finish();
        if (!refusal.isEmpty())
            throw StoreError(refusal);
        if (m_access == ReadWrite)
            applySettings();
        m_integrityCheckDue = true;
        // A file read only to be copied is looked over whole before anything reads it.
        if (m_access == ReadOnly)
            checkIntegrity();
    } catch (...) {
        close();
        throw;
    }
    ++m_generation;
    // Any opening after the first may hold another file: every figure shown is stale.
    if (m_generation > 1)
        noteChange(LedgerChange{LedgerChange::Replaced, {}, true, 0});
}

// Each setting is read back: one that did not take stops the opening.
void StoreConnection::applySettings()
{
    // A stray double quote must never turn a text into a column name.
    sqlite3 *native = Sqlite::native(nativeHandle());
    int dml = 1;
    int ddl = 1;
    if (!native || sqlite3_db_config(native, SQLITE_DBCONFIG_DQS_DML, 0, &dml) != SQLITE_OK
        || sqlite3_db_config(native, SQLITE_DBCONFIG_DQS_DDL, 0, &ddl) != SQLITE_OK || dml != 0 || ddl != 0)
        refuseOpening(QStringLiteral("无法为账本文件 %1 关闭双引号文字，没有打开它，以免输入的文字被当作字段名。"
                                     "请确认系统的 SQLite 库不低于 3.29 版。")
                          .arg(m_fileName),
                      native ? QString::fromUtf8(sqlite3_errmsg(native)) : QString());

    // The file alone is the ledger a user copies as a backup: the rollback
    // journal (DELETE) keeps every committed record inside qian.mdb, where a
    // write-ahead log would hold recent ones in a side file; a file another
    // tool left in that mode is brought back (which fails while that tool
    // still has it open). synchronous=FULL: each change is on disk before the
    // action reports it done, and a killed or crashed program leaves a
    // journal that the next opening rolls back.
    QSqlQuery setting(database());
    const bool journalSet = setting.exec(QStringLiteral("PRAGMA journal_mode=DELETE")) && setting.next();
    const QString journal = journalSet ? setting.value(0).toString() : QString();
    const QString journalError = setting.lastError().databaseText();
    setting.finish();
    if (journal.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        refuseOpening(QStringLiteral("账本文件 %1 无法改用本程序的写入方式（回滚日志），没有打开它。"
                                     "可能另一个程序正以预写日志（WAL）方式使用它：请关闭那个程序后重新列出记录。")
                          .arg(m_fileName),
                      journalError.isEmpty() ? journal : journalError);

    const bool synchronousSet = setting.exec(QStringLiteral("PRAGMA synchronous=FULL"))
        && setting.exec(QStringLiteral("PRAGMA synchronous")) && setting.next();
    const int synchronous = synchronousSet ? setting.value(0).toInt() : -1;
    const QString synchronousError = setting.lastError().databaseText();
    setting.finish();
    if (synchronous != 2)
        refuseOpening(QStringLiteral("无法为账本文件 %1 设置完全同步写入，没有打开它，以免已保存的记录在断电时丢失。")
                          .arg(m_fileName),
                      synchronousError);
}

void StoreConnection::checkIntegrity()
{
    if (!integrityCheckDue())
        return;
    if (m_integrityCheckRunning.isValid() && m_integrityCheckRunningGeneration == m_generation) {
        // The worker is already reading every page: its verdict is waited for (the windows painting
        // meanwhile), not a second check made beside it.
        // Its verdict is this change's to take: a damaged file then fails this change, once, instead
        // of being let go by the document while the change goes on to write.
        const QFuture<IntegrityVerdict> underWay = m_integrityCheckRunning;
        const quint64 generation = m_generation;
        const bool awaited = m_verdictAwaited;
        m_verdictAwaited = true;
        awaitWorker(QFuture<void>(underWay));
        m_verdictAwaited = awaited;
        m_integrityCheckRunning = QFuture<IntegrityVerdict>();
        // A change begun while waiting took it already.
        if (!integrityCheckDue())
            return;
        const IntegrityVerdict verdict = underWay.result();
        const int primary = verdict.code & 0xff;
        // A verdict on the pages is taken; a check the file was too busy for is made again here.
        if (verdict.code == SQLITE_OK || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            takeIntegrityVerdict(generation, verdict);
        if (!integrityCheckDue())
            return;
    }
    checksBegun().fetch_add(1);
    QSqlQuery check(database());
    const QSqlError failure = damagedPages(check);
    if (failure.isValid()) {
        // A busy file keeps the check due; a damaged one is let go, so nothing is written to it.
        if ((failure.nativeErrorCode().toInt() & 0xff) == SQLITE_CORRUPT
            || (failure.nativeErrorCode().toInt() & 0xff) == SQLITE_NOTADB)
            close();
        throwStoreFailure(failure, m_fileName);
    }
    m_integrityCheckDue = false;
}

StoreConnection::IntegrityVerdict StoreConnection::runIntegrityCheck(const QString &fileName)
{
    checksBegun().fetch_add(1);
    IntegrityVerdict verdict;
    sqlite3 *db = nullptr;
    const QByteArray uri = Sqlite::uriOf(fileName, "ro");
    verdict.code = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (verdict.code == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        // A row another program wrote past the table's rules is no damage.
        sqlite3_exec(db, "PRAGMA ignore_check_constraints=ON", nullptr, nullptr, nullptr);
        sqlite3_stmt *check = nullptr;
        verdict.code = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
        if (verdict.code == SQLITE_OK) {
            verdict.code = sqlite3_step(check);
            if (verdict.code == SQLITE_ROW) {
                verdict.verdict = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)));
                verdict.code = verdict.verdict == QLatin1String("ok") ? SQLITE_OK : SQLITE_CORRUPT;
            }
        }
        if (verdict.code != SQLITE_OK && verdict.verdict.isEmpty())
            verdict.verdict = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(check);
    } else {
        verdict.verdict = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(verdict.code));
    }
    sqlite3_close(db);
    if (verdict.code == SQLITE_OK)
        verdict.verdict.clear();
    return verdict;
}

void StoreConnection::setIntegrityCheckRunning(quint64 generation, const QFuture<IntegrityVerdict> &check)
{
    m_integrityCheckRunningGeneration = generation;
    m_integrityCheckRunning = check;
}

int StoreConnection::integrityChecksBegun()
{
    return checksBegun().load();
}

void StoreConnection::acceptIntegrityCheck(quint64 generation, const IntegrityVerdict &verdict)
{
    // A change waiting for this verdict takes it itself.
    if (m_verdictAwaited)
        return;
    takeIntegrityVerdict(generation, verdict);
}

void StoreConnection::takeIntegrityVerdict(quint64 generation, const IntegrityVerdict &verdict)
{
    // A check of a file this connection no longer holds says nothing of the one it holds.
    if (!integrityCheckDue() || generation != m_generation || !stillAtPath())
        return;
    if (verdict.code == SQLITE_OK) {
        m_integrityCheckDue = false;
        return;
    }
    const int primary = verdict.code & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        close();
    throwStoreFailure(QSqlError(QString(), verdict.verdict, QSqlError::ConnectionError, QString::number(verdict.code)),
                      m_fileName);
}

QVariant StoreConnection::firstValue(const QString &statement, const QVariantMap &parameters)
{
    ensureOpen();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throwStoreFailure(query.lastError(), m_fileName);
    bindAll(query, parameters);
    if (!query.exec())
        throwStoreFailure(query.lastError(), m_fileName);
    QVariant value;
    if (query.next())
        value = query.value(0);
    if (query.lastError().isValid())
        throwStoreFailure(query.lastError(), m_fileName);
    return value;
}

int StoreConnection::change(const QString &statement, const QVariantMap &parameters)
{
    // Nothing is written before the whole file has been looked over.
    ensureWritable();
    // Every change passes here: the day's first one starts the day's backup.
    BackupKeeper::beforeChange(*this);
    LedgerChange note;
    const QString verb = statement.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
    note.kinds = verb == QLatin1String("insert") ? LedgerChange::Added
        : verb == QLatin1String("delete")        ? LedgerChange::Removed
                                                 : LedgerChange::Changed;
    // A record named by its 编号 had its day before the change; the values give the new one.
    if (parameters.contains(Param::Id)) {
        const QDate before = dateFromLedgerText(firstValue(Statements::DayOfRecord, {{Param::Id, parameters.value(Param::Id)}}).toString());
        if (before.isValid())
            note.days.insert(before);
    } else if (note.kinds != LedgerChange::Added) {
        note.allDays = true;
    }
    if (parameters.contains(Param::Day))
        note.days.insert(dateFromLedgerText(parameters.value(Param::Day).toString()));

    QSqlQuery query(database());
    if (!query.prepare(statement))
        throwStoreFailure(query.lastError(), m_fileName);
    bindAll(query, parameters);
    if (!query.exec())
        throwStoreFailure(query.lastError(), m_fileName);
    const int rows = query.numRowsAffected();
    if (rows > 0)
        noteChange(note);
    return rows;
}

void StoreConnection::noteChange(LedgerChange change)
{
    change.generation = m_generation;
    if (m_changeListener && !change.isEmpty())
        m_changeListener(change);
}

double StoreConnection::total(const QString &statement, const QVariantMap &parameters)
{
    // The total statements never give null: nothing spent is 0.
    return firstValue(statement, parameters).toDouble();
}
