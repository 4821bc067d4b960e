#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

struct sqlite3;
struct sqlite3_stmt;

// The one way the store speaks to the engine directly (where QtSql's extra
// copies cost too much, or a file other than the ledger is read): a file
// opened by URI, a prepared statement that is always finalized, values bound
// by name, and failures turned into StoreError by throwStoreFailure's words.
namespace Sqlite {

// Throws StoreError for the engine's last failure on db, naming fileName.
[[noreturn]] void fail(sqlite3 *db, const QString &fileName);
// The same for a result code with no connection to ask (an opening that failed).
[[noreturn]] void fail(int code, const QString &engineText, const QString &fileName);

// "file:<path>?mode=..." with the path percent-encoded, so no character of a
// file name can add a URI parameter.
QByteArray uriOf(const QString &fileName, const char *mode);

// Runs statements without results on any connection; throws StoreError.
void exec(sqlite3 *db, const char *sql, const QString &fileName);
// Ends an open transaction on a way out that is already failing: never throws.
void rollback(sqlite3 *db);

// A connection of its own to a file: closed on every way out.
class File
{
public:
    enum Mode {
        ReadOnly,    // mode=ro: reads; a missing file is not created
        ReadWrite,   // mode=rw: a missing file is not created
        Immutable,   // ro and immutable=1: reads a file that nothing may write, never creates anything beside it
    };
    File(const QString &fileName, Mode mode);
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    sqlite3 *handle() const { return m_db; }
    QString fileName() const { return m_fileName; }
    // Runs statements without results (BEGIN, COMMIT, PRAGMA ...); throws StoreError.
    void exec(const char *sql);

private:
    sqlite3 *m_db = nullptr;
    QString m_fileName;
};

// A prepared statement, finalized on every way out.
class Statement
{
public:
    Statement(sqlite3 *db, const QString &sql, const QString &fileName);
    Statement(sqlite3 *db, const QByteArray &utf8, const QString &fileName);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    sqlite3_stmt *get() const { return m_statement; }
    // Named values (":name" in the statement, "name" in the map); names the map
    // lacks stay null. Refuses texts the engine cannot keep (StoreError).
    Statement &bind(const QVariantMap &parameters);
    Statement &bind(const char *name, const QVariant &value);
    // Steps once: true with a row, false when done; throws StoreError on failure.
    bool next();
    // Runs to the end; the rows it changed.
    int run();
    void reset();

    QVariant value(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    QString m_fileName;
};

// Binds one value at a position: integers, reals, bytes, text; null for a null value.
void bindValue(sqlite3_stmt *statement, int index, const QVariant &value);
// Binds named values (":name" in the statement, "name" in the map), after refuseUnsavableTexts.
void bindNamed(sqlite3_stmt *statement, const QVariantMap &parameters);
// A column of the current row as the engine holds it.
QVariant columnValue(sqlite3_stmt *statement, int column);

} // namespace Sqlite
