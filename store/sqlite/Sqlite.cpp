#include "store/sqlite/Sqlite.h"

#include "store/sqlite/SqlSupport.h"

#include <QSqlError>
#include <QUrl>
#include <sqlite3.h>

namespace Sqlite {

void fail(sqlite3 *db, const QString &fileName)
{
    throwStoreFailure(QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(db)), QSqlError::StatementError,
                                QString::number(sqlite3_extended_errcode(db))),
                      fileName);
}

void fail(int code, const QString &engineText, const QString &fileName)
{
    throwStoreFailure(QSqlError(QString(), engineText, QSqlError::ConnectionError, QString::number(code)), fileName);
}

QByteArray uriOf(const QString &fileName, const char *mode)
{
    return "file:" + QUrl::toPercentEncoding(fileName, "/") + "?mode=" + mode;
}

void exec(sqlite3 *db, const char *sql, const QString &fileName)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, fileName);
}

void rollback(sqlite3 *db)
{
    if (db && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

File::File(const QString &fileName, Mode mode) : m_fileName(fileName)
{
    const QByteArray uri = mode == ReadWrite ? uriOf(fileName, "rw")
        : mode == Immutable                  ? uriOf(fileName, "ro") + "&immutable=1"
                                             : uriOf(fileName, "ro");
    const int flags = (mode == ReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_URI;
    const int code = sqlite3_open_v2(uri.constData(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) {
        const QString text = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
        sqlite3_close(m_db);
        m_db = nullptr;
        fail(code, text, fileName);
    }
    // Another writer is waited for as long as the program's own connection waits.
    sqlite3_busy_timeout(m_db, 2000);
    // A stray double quote must never turn a text into a column name.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

File::~File()
{
    sqlite3_close_v2(m_db);
}

void File::exec(const char *sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(m_db, m_fileName);
}

Statement::Statement(sqlite3 *db, const QString &sql, const QString &fileName) : Statement(db, sql.toUtf8(), fileName) {}

Statement::Statement(sqlite3 *db, const QByteArray &utf8, const QString &fileName) : m_db(db), m_fileName(fileName)
{
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_statement, nullptr) != SQLITE_OK)
        fail(db, fileName);
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void bindValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    if (value.isNull()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(statement, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }
    }
}

void bindNamed(sqlite3_stmt *statement, const QVariantMap &parameters)
{
    refuseUnsavableTexts(parameters);
    const int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        const char *name = sqlite3_bind_parameter_name(statement, index);
        if (!name || !*name)
            continue;
        const auto found = parameters.constFind(QString::fromUtf8(name + 1));
        if (found != parameters.cend())
            bindValue(statement, index, *found);
    }
}

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    }
}

Statement &Statement::bind(const QVariantMap &parameters)
{
    bindNamed(m_statement, parameters);
    return *this;
}

Statement &Statement::bind(const char *name, const QVariant &value)
{
    refuseUnsavableTexts({{QStringLiteral("value"), value}});
    const int index = sqlite3_bind_parameter_index(m_statement, name);
    if (index > 0)
        bindValue(m_statement, index, value);
    return *this;
}

bool Statement::next()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code != SQLITE_DONE)
        fail(m_db, m_fileName);
    return false;
}

int Statement::run()
{
    while (next()) {
    }
    return sqlite3_changes(m_db);
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
}

QVariant Statement::value(int column) const
{
    return columnValue(m_statement, column);
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString Statement::text(int column) const
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)),
                             sqlite3_column_bytes(m_statement, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

} // namespace Sqlite
