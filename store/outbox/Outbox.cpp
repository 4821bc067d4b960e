#include "store/outbox/Outbox.h"

#include "store/outbox/OutboxStatements.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <sqlite3.h>

namespace {

constexpr int BusyWaitMs = 5000;

// One connection for one call: opened, used, closed.
class Connection
{
public:
    explicit Connection(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr)
            != SQLITE_OK)
            fail();
        sqlite3_busy_timeout(m_db, BusyWaitMs);
        exec(OutboxStatements::Create);
    }
    ~Connection()
    {
        sqlite3_finalize(m_statement);
        sqlite3_close(m_db);
    }
    void exec(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }
    Connection &prepare(const char *sql)
    {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            fail();
        return *this;
    }
    Connection &bind(int index, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        if (sqlite3_bind_text(m_statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail();
        return *this;
    }
    Connection &bind(int index, qint64 number)
    {
        if (sqlite3_bind_int64(m_statement, index, number) != SQLITE_OK)
            fail();
        return *this;
    }
    bool next()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    QString text(int column) const
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column)) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    [[noreturn]] void fail()
    {
        const int code = m_db ? sqlite3_errcode(m_db) : SQLITE_CANTOPEN;
        const StoreError::Kind kind = (code & 0xff) == SQLITE_FULL ? StoreError::Full
            : (code & 0xff) == SQLITE_BUSY                         ? StoreError::Busy
                                                                   : StoreError::Other;
        throw StoreError(QStringLiteral("没有能在本机保存待发送的记录（%1）。请检查磁盘空间和程序数据文件夹的权限。")
                             .arg(m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString()),
                         kind);
    }
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

Outbox::Outbox(const Location &ledger) : m_path(pathFor(ledger))
{
}

QString Outbox::pathFor(const Location &ledger)
{
    // The member, the server and the database name the file; the digest keeps the name safe whatever they hold.
    const QUrl url(ledger.path);
    const QString named = url.userName() + u'@' + url.host() + u':' + QString::number(url.port(5432)) + url.path();
    const QByteArray digest = QCryptographicHash::hash(named.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("outbox/%1.sqlite").arg(QString::fromLatin1(digest)));
}

QString Outbox::newSaveId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words, 4);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

void Outbox::add(const QString &saveId, const Record &record) const
{
    Connection db(m_path);
    db.prepare(OutboxStatements::Add)
        .bind(1, saveId)
        .bind(2, record.item)
        .bind(3, record.quantity)
        .bind(4, record.amount.units())
        .bind(5, record.day.toString(Qt::ISODate))
        .bind(6, record.category)
        .bind(7, record.note)
        .next();
}

QList<Outbox::Entry> Outbox::pending() const
{
    if (!QFile::exists(m_path))
        return {};
    Connection db(m_path);
    db.prepare(OutboxStatements::Pending);
    QList<Entry> entries;
    while (db.next()) {
        Record record;
        record.item = db.text(1);
        record.quantity = db.text(2);
        record.amount = Amount::fromUnits(db.integer(3));
        record.day = QDate::fromString(db.text(4), Qt::ISODate);
        record.category = db.text(5);
        record.note = db.text(6);
        entries.append({db.text(0), record});
    }
    return entries;
}

int Outbox::count() const
{
    if (!QFile::exists(m_path))
        return 0;
    Connection db(m_path);
    db.prepare(OutboxStatements::Count).next();
    return int(db.integer(0));
}

void Outbox::sent(const QString &saveId) const
{
    Connection db(m_path);
    db.prepare(OutboxStatements::Sent).bind(1, saveId).next();
}
