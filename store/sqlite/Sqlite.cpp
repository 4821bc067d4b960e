/*
 * Wraps the SQLite C API for the engine's direct use. File opens a connection from a mode turned
 * into a URI and open flags, with a busy timeout and double-quoted strings turned off, and closes
 * it on destruction. Statement prepares SQL on such a handle, binds by name or index, steps rows
 * and reads columns, and finalizes on destruction. Every failure goes through fail, which builds a
 * QSqlError with the extended code so throwStoreFailure produces the StoreError.
 */
#include "store/sqlite/Sqlite.h"

#include "store/sqlite/SqlSupport.h"
#include "store/sqlite/SqliteNative.h"

#include <QSqlError>
#include <QUrl>
#include <sqlite3.h>

namespace Sqlite {

namespace {

// A null QVariant binds NULL whatever its type. Integral and bool values bind as 64-bit integers
// (true as 1), floating values as doubles, byte arrays as blobs; anything else binds as its UTF-8
// string form. SQLITE_TRANSIENT makes the engine copy the bytes, which are local to this call.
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

// Walks the statement's parameters rather than the map: a map key with no parameter is ignored,
// and a parameter missing from the map keeps its earlier binding (NULL after prepare). name + 1
// skips the one-character prefix such as ':', so map keys carry no prefix; nameless "?" parameters
// are skipped.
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

// Integers come back as qint64, NULL as an invalid QVariant, blobs as bytes; the remaining case,
// text, is read as UTF-8 with its exact byte length.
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

} // namespace

// Passes the extended code; throwStoreFailure keeps only its low byte.
void fail(Db *handle, const QString &fileName)
{
    sqlite3 *db = native(handle);
    throwStoreFailure(QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(db)), QSqlError::StatementError,
                                QString::number(sqlite3_extended_errcode(db))),
                      fileName);
}

// For failures with no usable handle, such as a failed open, given a code and text directly.
void fail(int code, const QString &engineText, const QString &fileName)
{
    throwStoreFailure(QSqlError(QString(), engineText, QSqlError::ConnectionError, QString::number(code)), fileName);
}

// Percent-encodes everything but '/', so "/tmp/a b.mdb" with "ro" becomes
// "file:/tmp/a%20b.mdb?mode=ro", and a '?' or '#' in a name cannot start the query part.
QByteArray uriOf(const QString &fileName, const char *mode)
{
    return "file:" + QUrl::toPercentEncoding(fileName, "/") + "?mode=" + mode;
}

void exec(Db *db, const char *sql, const QString &fileName)
{
    if (sqlite3_exec(native(db), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, fileName);
}

// Does nothing on a null handle or when no transaction is open, so it can follow a COMMIT or a
// failed BEGIN.
void rollback(Db *db)
{
    if (db && !sqlite3_get_autocommit(native(db)))
        sqlite3_exec(native(db), "ROLLBACK", nullptr, nullptr, nullptr);
}

bool inTransaction(Db *db)
{
    return !sqlite3_get_autocommit(native(db));
}

qint64 lastInsertId(Db *db)
{
    return sqlite3_last_insert_rowid(native(db));
}

// Masks the extended code to its primary one, then matches the constraint, too-big and mismatch
// codes.
bool failedOnValue(Db *db)
{
    const int code = sqlite3_extended_errcode(native(db)) & 0xff;
    return code == SQLITE_CONSTRAINT || code == SQLITE_TOOBIG || code == SQLITE_MISMATCH;
}

// The engine calls ask about every `steps` virtual machine instructions; a nonzero return
// interrupts the running statement.
void askEvery(Db *db, int steps, int (*ask)(void *context), void *context)
{
    sqlite3_progress_handler(native(db), steps, ask, context);
}

// ReadWrite opens an existing file for writing, Create may make it, Memory uses an in-memory
// database, Immutable and the default open read-only; the URI mode and the flags are chosen
// together, and URI parsing is always on.
File::File(const QString &fileName, Mode mode) : m_fileName(fileName)
{
    const QByteArray uri = mode == ReadWrite ? uriOf(fileName, "rw")
        : mode == Create                     ? uriOf(fileName, "rwc")
        : mode == Immutable                  ? uriOf(fileName, "ro") + "&immutable=1"
        : mode == Memory                     ? uriOf(fileName, "memory")
                                             : uriOf(fileName, "ro");
    const int flags = (mode == ReadWrite ? SQLITE_OPEN_READWRITE
                       : mode == Memory  ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                       : mode == Create  ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                         : SQLITE_OPEN_READONLY)
        | SQLITE_OPEN_URI;
    sqlite3 *db = nullptr;
    const int code = sqlite3_open_v2(uri.constData(), &db, flags, nullptr);
    // A failed open can still return a handle; its message is taken before closing it, and closing
    // a null handle does nothing.
    if (code != SQLITE_OK) {
        const QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        sqlite3_close(db);
        fail(code, text, fileName);
    }
    m_db = handleOf(db);
    // Another writer is waited for as long as the program's own connection waits.
    sqlite3_busy_timeout(db, 2000);
    // A stray double quote must never turn a text into a column name.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

File::~File()
{
    // close_v2 lets the engine finish closing once any statements still open on this handle are
    // finalized.
    sqlite3_close_v2(native(m_db));
}

void File::exec(const char *sql)
{
    Sqlite::exec(m_db, sql, m_fileName);
}

Statement::Statement(Db *db, const QString &sql, const QString &fileName) : Statement(db, sql.toUtf8(), fileName) {}

// Only the first statement in utf8 is prepared; any text after it is ignored.
Statement::Statement(Db *db, const QByteArray &utf8, const QString &fileName) : m_db(db), m_fileName(fileName)
{
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(native(db), utf8.constData(), int(utf8.size()), &prepared, nullptr) != SQLITE_OK)
        fail(db, fileName);
    m_statement = reinterpret_cast<Stmt *>(prepared);
}

Statement::~Statement()
{
    sqlite3_finalize(native(m_statement));
}

Statement &Statement::bind(const QVariantMap &parameters)
{
    bindNamed(native(m_statement), parameters);
    return *this;
}

// The name must include its prefix, such as ":day"; a name the statement lacks gives index 0 and
// binds nothing. The text check wraps the value in a one-entry map.
Statement &Statement::bind(const char *name, const QVariant &value)
{
    refuseUnsavableTexts({{QStringLiteral("value"), value}});
    const int index = sqlite3_bind_parameter_index(native(m_statement), name);
    if (index > 0)
        bindValue(native(m_statement), index, value);
    return *this;
}

int Statement::parameterIndex(const char *name) const
{
    return sqlite3_bind_parameter_index(native(m_statement), name);
}

void Statement::bindAt(int index, const QVariant &value)
{
    bindValue(native(m_statement), index, value);
}

void Statement::bindInteger(int index, qint64 value)
{
    sqlite3_bind_int64(native(m_statement), index, value);
}

// The bytes go in as text exactly as given, with no surrogate check.
void Statement::bindBytes(const char *name, const QByteArray &utf8)
{
    sqlite3_stmt *statement = native(m_statement);
    sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, name), utf8.constData(), int(utf8.size()),
                      SQLITE_TRANSIENT);
}

// True for each row; false once the statement is done; any other result throws.
bool Statement::next()
{
    const int code = sqlite3_step(native(m_statement));
    if (code == SQLITE_ROW)
        return true;
    if (code != SQLITE_DONE)
        fail(m_db, m_fileName);
    return false;
}

// Steps to the end; sqlite3_changes reports the rows changed by the connection's latest insert,
// update or delete, so a SELECT returns an earlier statement's count.
int Statement::run()
{
    while (next()) {
    }
    return sqlite3_changes(native(m_db));
}

// Reset keeps the current bindings, so only changed parameters need binding again.
void Statement::reset()
{
    sqlite3_reset(native(m_statement));
}

int Statement::columnCount() const
{
    return sqlite3_column_count(native(m_statement));
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(native(m_statement), column));
}

// Database, table and original column of a result column; the engine gives null names for an
// expression column.
Statement::Origin Statement::origin(int column) const
{
    sqlite3_stmt *statement = native(m_statement);
    return {sqlite3_column_database_name(statement, column), sqlite3_column_table_name(statement, column),
            sqlite3_column_origin_name(statement, column)};
}

// The type of the value in the current row, which can differ from row to row.
Statement::Type Statement::type(int column) const
{
    switch (sqlite3_column_type(native(m_statement), column)) {
    case SQLITE_INTEGER:
        return Integer;
    case SQLITE_FLOAT:
        return Real;
    case SQLITE_NULL:
        return Null;
    case SQLITE_BLOB:
        return Blob;
    default:
        return Text;
    }
}

QVariant Statement::value(int column) const
{
    return columnValue(native(m_statement), column);
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(native(m_statement), column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(native(m_statement), column);
}

QString Statement::text(int column) const
{
    sqlite3_stmt *statement = native(m_statement);
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// A view into the engine's memory, valid until the next step, reset or finalize; a NULL value
// gives an empty view with a null pointer.
QByteArrayView Statement::utf8(int column) const
{
    sqlite3_stmt *statement = native(m_statement);
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QByteArrayView(text, text ? sqlite3_column_bytes(statement, column) : 0);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(native(m_statement), column) == SQLITE_NULL;
}

} // namespace Sqlite
