#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The one way the store speaks to the engine directly (where QtSql's extra
// copies cost too much, or a file other than the ledger is read): a file
// opened by URI, a prepared statement that is always finalized, values bound
// by name, and failures turned into StoreError by throwStoreFailure's words.
// Nothing here names the engine's own types: the features hold its handles
// opaque, and only store/sqlite looks inside them (SqliteNative.h).
namespace Sqlite {

// The engine's connection, as code outside the engine holds it.
class Db;
// The engine's prepared statement, likewise.
class Stmt;
// The engine's copy of one open file into another, page by page, likewise.
class Backup;

// Throws StoreError for the engine's last failure on db, naming fileName.
[[noreturn]] void fail(Db *db, const QString &fileName);
// The same for a result code with no connection to ask (an opening that failed).
[[noreturn]] void fail(int code, const QString &engineText, const QString &fileName);

// "file:<path>?mode=..." with the path percent-encoded, so no character of a
// file name can add a URI parameter.
QByteArray uriOf(const QString &fileName, const char *mode);

// Runs statements without results on any connection; throws StoreError.
void exec(Db *db, const char *sql, const QString &fileName);
// Ends an open transaction on a way out that is already failing: never throws.
void rollback(Db *db);
// A transaction is open on db (BEGIN without its COMMIT or ROLLBACK yet).
bool inTransaction(Db *db);
// The 编号 (rowid) of the last row db inserted.
qint64 lastInsertId(Db *db);
// The last failure on db was the values' fault (a rule of the table, a value
// too big, a value of the wrong type), not the file's.
bool failedOnValue(Db *db);
// Asks `ask` every `steps` steps of the engine's work on db; a non-zero answer
// stops that work (it fails as interrupted). A null `ask` asks nothing.
void askEvery(Db *db, int steps, int (*ask)(void *context), void *context);

// A connection of its own to a file: closed on every way out.
class File
{
public:
    enum Mode {
        ReadOnly,    // mode=ro: reads; a missing file is not created
        ReadWrite,   // mode=rw: a missing file is not created
        Immutable,   // ro and immutable=1: reads a file that nothing may write, never creates anything beside it
        Memory,      // a database of its own in memory, named fileName for the messages; nothing on disk
        Create,      // mode=rwc: reads and writes, making the file when it is missing (a file of the program's own)
    };
    File(const QString &fileName, Mode mode);
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    Db *handle() const { return m_db; }
    QString fileName() const { return m_fileName; }
    // Runs statements without results (BEGIN, COMMIT, PRAGMA ...); throws StoreError.
    void exec(const char *sql);

private:
    Db *m_db = nullptr;
    QString m_fileName;
};

// A prepared statement, finalized on every way out.
class Statement
{
public:
    Statement(Db *db, const QString &sql, const QString &fileName);
    Statement(Db *db, const QByteArray &utf8, const QString &fileName);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // A text of blanks only prepares no statement: it has no columns and no rows.
    bool isEmpty() const { return !m_statement; }

    // Named values (":name" in the statement, "name" in the map); names the map
    // lacks stay null. Refuses texts the engine cannot keep (StoreError).
    Statement &bind(const QVariantMap &parameters);
    Statement &bind(const char *name, const QVariant &value);
    // The position of ":name" (with its colon), 0 when the statement has none.
    int parameterIndex(const char *name) const;
    // Binds one value at a position (from 1): integers, reals, bytes, text; null for a null value.
    void bindAt(int index, const QVariant &value);
    void bindInteger(int index, qint64 value);
    // Binds bytes as the engine's text, exactly as they are (no check that they are UTF-8).
    void bindBytes(const char *name, const QByteArray &utf8);
    // Steps once: true with a row, false when done; throws StoreError on failure.
    bool next();
    // Runs to the end; the rows it changed.
    int run();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    // Where a column of the result comes from; null members for an expression.
    struct Origin {
        const char *database = nullptr;
        const char *table = nullptr;
        const char *column = nullptr;
    };
    Origin origin(int column) const;

    enum Type { Integer, Real, Text, Blob, Null };
    Type type(int column) const;
    // A column of the current row as the engine holds it.
    QVariant value(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The column's text as the engine holds its bytes, valid until the next step
    // or reset; a null view for a null value.
    QByteArrayView utf8(int column) const;
    bool isNull(int column) const;

private:
    Db *m_db;
    Stmt *m_statement = nullptr;
    QString m_fileName;
};

} // namespace Sqlite
