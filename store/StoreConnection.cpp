#include "store/StoreConnection.h"

#include "store/BackupKeeper.h"
#include "store/ExpenseRecord.h"
#include "store/Statements.h"
#include "store/StoreError.h"
#include "store/SqlSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <sqlite3.h>

namespace {

QSqlDatabase database(const QString &name)
{
    return QSqlDatabase::database(name, false);
}

QSqlError damagedFile(const QString &engineText)
{
    return QSqlError(QString(), engineText, QSqlError::ConnectionError, QString::number(SQLITE_CORRUPT));
}

// What is wrong with a ledger that opened, if anything. A damaged page would
// otherwise show up much later as missing rows or wrong totals; a household
// ledger is small enough to look over whole at every opening.
QSqlError damage(QSqlQuery &check, const QString &fileName)
{
    // A file cut short (a copy that stopped half way) can still read as sound:
    // its header says how long it should be.
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray header = file.read(100);
        if (header.size() == 100 && header.startsWith(QByteArray("SQLite format 3\0", 16))) {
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
        }
    }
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
    // The engine will not close a connection that a backup still reads.
    BackupKeeper::abandon(*this);
    if (QSqlDatabase::contains(m_connectionName))
        database(m_connectionName).close();
    m_open = false;
}

void StoreConnection::ensureOpen()
{
    if (m_open)
        return;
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
        ? database(m_connectionName)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // mode=rw: SQLite would otherwise create a missing file.
    db.setDatabaseName(QStringLiteral("file:%1?mode=%2")
                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_fileName, "/")),
                                m_access == ReadOnly ? QStringLiteral("ro") : QStringLiteral("rw")));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000")
                         + (m_access == ReadOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    if (!db.open())
        throwStoreFailure(db.lastError(), m_fileName);

    // A stray double quote must never turn a text into a column name.
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3 *native = *static_cast<sqlite3 *const *>(handle.constData())) {
            sqlite3_db_config(native, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
            sqlite3_db_config(native, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        }
    }

    QSqlQuery check(db);
    // One read transaction: its first read rolls back a write that a crash
    // interrupted, and no other program's commit changes the file while it is
    // looked over.
    QSqlError failure;
    if (!check.exec(QStringLiteral("BEGIN")) || !check.exec(Statements::CheckLayout))
        failure = check.lastError();
    else
        failure = damage(check, m_fileName);
    check.finish();
    if (failure.isValid()) {
        db.close();
        throwStoreFailure(failure, m_fileName);
    }
    check.exec(QStringLiteral("COMMIT"));
    if (m_access == ReadOnly) {
        check.finish();
        m_open = true;
        return;
    }
    // The file alone is the ledger a user copies as a backup: the rollback
    // journal (DELETE) keeps every committed record inside qian.mdb, where a
    // write-ahead log would hold recent ones in a side file; a file another
    // tool left in that mode is brought back. synchronous=FULL: each change is
    // on disk before the action reports it done, and a killed or crashed
    // program leaves a journal that the next opening rolls back.
    check.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
    check.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    check.finish();
    m_open = true;
}

QVariant StoreConnection::firstValue(const QString &statement, const QVariantMap &parameters)
{
    ensureOpen();
    QSqlQuery query(database(m_connectionName));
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

double StoreConnection::total(const QString &statement, const QVariantMap &parameters)
{
    // The total statements never give null: nothing spent is 0.
    return firstValue(statement, parameters).toDouble();
}
