/*
 * Implements the ledger interface over one file by calling the engine's C API directly. The
 * constructor opens the file and checks its layout, and prepare keeps each distinct SQL text
 * compiled in a cache for as long as the store lives. SqlitePrepared wraps one use of a cached
 * statement and resets it afterwards. Reads build their criteria from a Filter through whereOf,
 * while writes go through write, which opens an immediate transaction, brings an older schema up
 * to SchemaVersion, hands a Tx to the caller's work and emits changed only once the commit has
 * succeeded. m_inTransaction stops writes from nesting and lets readSnapshot reuse a transaction
 * that is already open.
 */
#include "store/sqlite/SqliteLedgerStore.h"

#include "store/sqlite/NewLedger.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

// The file engine of the ledger interface. Amounts sit in the file as REAL
// (the records table's layout); they cross into the program as whole
// ten-thousandths, rounded half away from zero as every sum rounds them.

namespace {

// Passed to sqlite3_busy_timeout: while another connection holds a lock, the engine retries for up
// to this many milliseconds before failing with SQLITE_BUSY, which kindOf reports as
// StoreError::Busy.
constexpr int BusyWaitMs = 2000;

StoreError::Kind kindOf(int code)
{
    // Masking with 0xff reduces an extended result code to its primary code, so extended variants
    // such as a specific constraint failure map to the same kind as their primary code.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreError::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreError::Damaged;
    case SQLITE_FULL:
        return StoreError::Full;
    case SQLITE_CONSTRAINT:
    case SQLITE_READONLY:
        return StoreError::Refused;
    case SQLITE_CANTOPEN:
        return StoreError::Missing;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return StoreError::Denied;
    default:
        return StoreError::Other;
    }
}

// With a connection, sqlite3_errmsg gives the message of its last failure; without one, only the
// generic text for the code is available.
[[noreturn]] void failWith(sqlite3 *db, int code)
{
    throw StoreError(QString(), kindOf(code), QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

// Scales the stored REAL to units and rounds half away from zero, matching round() in the SQL
// sums. For example, with a Scale of 10000, a stored 12.34565 becomes 123456.5 units and rounds to
// 123457.
qint64 unitsOf(double stored)
{
    return std::llround(stored * Amount::Scale);
}

// The reverse of unitsOf, used when binding amounts for writes; the result is the value written
// into the REAL column.
double storedOf(Amount amount)
{
    return double(amount.units()) / Amount::Scale;
}

// The criteria of a filter as SQL and the values for its ?NNN marks, in one place for every operation.
struct Where {
    // Criteria joined by AND, each marked with an explicit ?N numbered from 1 in the order the
    // values were added.
    QByteArray sql;
    // values.at(i) binds to ?(i+1); scan numbers its own marks after the last of these.
    QVariantList values;
};

// With a from date and a category set, the result is "消费时间 >= ?1 AND 消费类别 = ?2" with values [from,
// category]. With no criteria at all, the SQL is "1", which matches every row.
Where whereOf(const Filter &filter)
{
    QList<QByteArray> parts;
    Where where;
    auto add = [&](const char *fragment, const QVariant &value) {
        where.values.append(value);
        // The mark takes the number of the value just appended, so the placeholder and its value
        // always line up, whichever optional criteria are present.
        parts.append(QByteArray(fragment).replace("?", "?" + QByteArray::number(where.values.size())));
    };
    // Days are stored as ISO text, and ISO dates order the same way as strings, so plain text
    // comparison selects the range. Both ends are inclusive.
    if (filter.from.isValid())
        add("消费时间 >= ?", filter.from.toString(Qt::ISODate));
    if (filter.to.isValid())
        add("消费时间 <= ?", filter.to.toString(Qt::ISODate));
    if (filter.category)
        add("消费类别 = ?", *filter.category);
    if (filter.note)
        add("消费备注 = ?", *filter.note);
    if (filter.afterId > 0)
        add("编号 > ?", filter.afterId);
    if (filter.throughId > 0)
        add("编号 <= ?", filter.throughId);
    // Escapes the LIKE wildcards and the escape character itself, so the text matches literally
    // anywhere in the column. For example, "5%" becomes the pattern "%5\%%".
    if (!filter.text.isEmpty()) {
        QString pattern;
        for (const QChar c : filter.text) {
            if (c == u'\\' || c == u'%' || c == u'_')
                pattern.append(u'\\');
            pattern.append(c);
        }
        pattern = u'%' + pattern + u'%';
        // The one value twice: both columns' LIKE take it.
        add("(消费类型 LIKE ? ESCAPE '\\'", pattern);
        // Reuses the number of the value just added, so both columns share a single bound pattern
        // rather than needing a second copy of it.
        parts.last().append(" OR 消费备注 LIKE ?" + QByteArray::number(where.values.size()) + " ESCAPE '\\')");
    }
    // Compares in whole units, rounded the same way as unitsOf, so a bound taken from an Amount
    // matches exactly the rows whose stored REAL reads back as that amount.
    if (filter.low)
        add("cast(round(消费价格*10000) as integer) >= ?", filter.low->units());
    if (filter.high)
        add("cast(round(消费价格*10000) as integer) <= ?", filter.high->units());
    where.sql = parts.isEmpty() ? QByteArray("1") : parts.join(" AND ");
    return where;
}

// Callers splice table and column names into SQL, so names are accepted only from the catalogue;
// any other name is refused with StoreError::Refused, and the returned pointer refers into that
// catalogue.
const SideTable::Table *sideTable(const QString &name)
{
    for (const SideTable::Table &table : SideTable::all()) {
        if (name == QLatin1String(table.name))
            return &table;
    }
    throw StoreError(QString(), StoreError::Refused, name);
}

// record() reads columns by position and put binds ?7 first, so both depend on this order.
constexpr const char *RecordColumns = "编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注";

} // namespace

// A prepared statement of the cache: reset and unbound on the way out, kept for the next call.
class SqlitePrepared
{
public:
    // Borrows a statement owned by the store's cache; it does not finalize it. Two live wrappers
    // over the same SQL text would share one statement, so each wrapper must end before the same
    // text is prepared again.
    SqlitePrepared(sqlite3 *db, sqlite3_stmt *statement) : m_db(db), m_statement(statement) {}
    ~SqlitePrepared()
    {
        // Resetting and clearing the bindings returns the cached statement to a fresh state, so
        // the next caller never sees a half-stepped cursor or values left over from this use.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    SqlitePrepared &bind(int index, const QVariant &value)
    {
        // Integers and booleans bind as INTEGER, doubles as REAL, and any other type as its string
        // form in UTF-8. SQLITE_TRANSIENT makes the engine copy the bytes before the local
        // QByteArray is destroyed.
        int rc = SQLITE_OK;
        if (value.isNull()) {
            rc = sqlite3_bind_null(m_statement, index);
        } else if (value.typeId() == QMetaType::Double) {
            rc = sqlite3_bind_double(m_statement, index, value.toDouble());
        } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int
                   || value.typeId() == QMetaType::Bool) {
            rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
        } else {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(m_statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            failWith(m_db, rc);
        return *this;
    }
    // Binds values in order starting at position first, so a Where's values land on ?1..?n by
    // default.
    SqlitePrepared &bindAll(const QVariantList &values, int first = 1)
    {
        for (int i = 0; i < values.size(); ++i)
            bind(first + i, values.at(i));
        return *this;
    }
    bool next()
    {
        // A failed step throws; SQLITE_DONE returns false, so a caller's while loop ends cleanly
        // on the last row.
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            failWith(m_db, rc);
        return false;
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    QString text(int column) const
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        // A NULL column yields a null QString rather than an empty one.
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column)) : QString();
    }
    QVariant value(int column, bool integer) const
    {
        // A NULL cell becomes an invalid QVariant; otherwise the catalogue's integer flag decides
        // whether the value is read as INTEGER or as text.
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
            return QVariant();
        return integer ? QVariant(this->integer(column)) : QVariant(text(column));
    }
    // Expects the column order of RecordColumns. A day that is not ISO text yields an invalid
    // QDate.
    Record record() const
    {
        Record r;
        r.id = integer(0);
        r.item = text(1);
        r.quantity = text(2);
        r.amount = Amount::fromUnits(unitsOf(real(3)));
        r.day = QDate::fromString(text(4), Qt::ISODate);
        r.category = text(5);
        r.note = text(6);
        return r;
    }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement;
};

struct SqliteLedgerStore::Cache {
    // Keyed by the exact SQL bytes, so each distinct combination of filter criteria gets its own
    // compiled statement, and a repeated combination reuses it. Every statement stays until
    // closeAll finalizes it.
    QHash<QByteArray, sqlite3_stmt *> statements;
};

SqliteLedgerStore::SqliteLedgerStore(const Location &location)
    : m_location(location), m_cache(std::make_unique<Cache>())
{
    // Checked first so that a missing path is reported as Missing with the path itself, rather
    // than with the engine's own open message.
    if (!QFile::exists(location.path))
        throw StoreError(QString(), StoreError::Missing, location.path);
    // By URI with the path encoded, so no character of a file name adds a parameter.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(location.path, "/") + "?mode=rw";
    // mode=rw never creates the file. SQLITE_OPEN_URI makes the engine read the query part as
    // parameters.
    const int rc = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        // The engine can hand back a handle even when the open fails, so the message is read from
        // it and the handle is closed before throwing.
        const QString detail = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError(QString(), kindOf(rc), detail);
    }
    sqlite3_busy_timeout(m_db, BusyWaitMs);
    try {
        // synchronous=FULL makes the engine sync to disk at each commit.
        exec("PRAGMA foreign_keys=OFF; PRAGMA synchronous=FULL");
        if (schemaVersion() > SchemaVersion)
            throw StoreError(QString(), StoreError::Newer, location.path);
        // Preparing this fails when the table qian or any of its expected columns is missing, so a
        // file with the wrong layout is refused at open. With LIMIT 0, the step returns no row.
        SqlitePrepared layout = prepare(QByteArray("SELECT ") + RecordColumns + " FROM qian LIMIT 0");
        layout.next();
    } catch (...) {
        // A constructor that throws never runs the destructor, so the cached statements and the
        // connection are released here before the error is rethrown.
        closeAll();
        throw;
    }
}

SqliteLedgerStore::~SqliteLedgerStore()
{
    closeAll();
}

void SqliteLedgerStore::closeAll()
{
    // Returns at once when there is no cache, so there is nothing to finalize or close.
    if (!m_cache)
        return;
    // Statements are finalized before the close, because the engine will not fully close a
    // connection that still has statements open.
    for (sqlite3_stmt *statement : std::as_const(m_cache->statements))
        sqlite3_finalize(statement);
    m_cache->statements.clear();
    sqlite3_close(m_db);
    m_db = nullptr;
}

SqlitePrepared SqliteLedgerStore::prepare(const QByteArray &sql)
{
    // The reference points to a hash slot, which is created null for new text; the statement is
    // compiled only while that slot is still empty.
    sqlite3_stmt *&statement = m_cache->statements[sql];
    if (!statement) {
        // SQLITE_PREPARE_PERSISTENT tells the engine this statement will be kept and reused, which
        // suits a cache that lasts as long as the store.
        const int rc = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                          &statement, nullptr);
        if (rc != SQLITE_OK) {
            // Removes the null slot, so a failed text is compiled again on its next use instead of
            // being treated as cached.
            m_cache->statements.remove(sql);
            failWith(m_db, rc);
        }
    }
    return SqlitePrepared(m_db, statement);
}

void SqliteLedgerStore::exec(const char *sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        failWith(m_db, rc);
}

void SqliteLedgerStore::create(const Location &location)
{
    // A file ledger is made whole, side tables and all, as every new ledger is.
    makeNewLedger(location.path, false);
}

int SqliteLedgerStore::schemaVersion()
{
    SqlitePrepared version = prepare("PRAGMA user_version");
    version.next();
    return int(version.integer(0));
}

Totals SqliteLedgerStore::totals(const Filter &filter)
{
    const Where where = whereOf(filter);
    // The sum runs in whole units over each rounded amount, so it equals the total of the amounts
    // record() returns. coalesce makes an empty match sum to 0.
    SqlitePrepared sum = prepare("SELECT count(*), coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian WHERE "
                           + where.sql);
    sum.bindAll(where.values).next();
    return {sum.integer(0), Amount::fromUnits(sum.integer(1))};
}

void SqliteLedgerStore::scan(const Filter &filter, Order order, int pageSize, const PageVisitor &visitor)
{
    const Where where = whereOf(filter);
    // The keyset marks follow the filter's values. With two values, the last row's key binds to ?3
    // and ?4, and the page size to ?5.
    const int after = int(where.values.size()) + 1;
    const QByteArray a = "?" + QByteArray::number(after);
    const QByteArray b = "?" + QByteArray::number(after + 1);
    const QByteArray limit = " LIMIT ?" + QByteArray::number(after + 2);
    QByteArray first = QByteArray("SELECT ") + RecordColumns + " FROM qian WHERE " + where.sql;
    QByteArray next = first;
    // Keyset pages: each page starts after the last row of the one before, never at an offset.
    switch (order) {
    case Order::ById:
        first += " ORDER BY 编号" + limit;
        next += " AND 编号 > " + a + " ORDER BY 编号" + limit;
        break;
    case Order::ByDay:
        first += " ORDER BY 消费时间, 编号" + limit;
        // Compares row values as tuples, so rows sharing a day are ordered by 编号, and each page
        // resumes exactly after the previous page's last row.
        next += " AND (消费时间, 编号) > (" + a + ", " + b + ") ORDER BY 消费时间, 编号" + limit;
        break;
    case Order::ByDayDescending:
        first += " ORDER BY 消费时间 DESC, 编号 DESC" + limit;
        next += " AND (消费时间, 编号) < (" + a + ", " + b + ") ORDER BY 消费时间 DESC, 编号 DESC" + limit;
        break;
    }
    QList<Record> page;
    page.reserve(pageSize);
    bool started = false;
    qint64 lastId = 0;
    QString lastDay;
    for (;;) {
        page.clear();
        {
            SqlitePrepared rows = prepare(started ? next : first);
            rows.bindAll(where.values);
            if (started) {
                // In ById order only ?after appears in the text and takes the last 编号; the extra
                // bind at after + 1 is unused there. The positions are still valid because the
                // LIMIT mark after + 2 is the highest number in the text.
                rows.bind(after, order == Order::ById ? QVariant(lastId) : QVariant(lastDay));
                rows.bind(after + 1, lastId);
            } else {
                // The first page's text never uses these positions, but they lie within its
                // parameter count, and binding them keeps the two paths alike.
                rows.bind(after, qint64(0));
                rows.bind(after + 1, qint64(0));
            }
            rows.bind(after + 2, pageSize);
            while (rows.next())
                page.append(rows.record());
        }
        if (page.isEmpty())
            return;
        started = true;
        lastId = page.last().id;
        lastDay = page.last().day.toString(Qt::ISODate);
        // A short page means the rows have run out, so no further query is made. When the last
        // page is exactly full, one more query returns empty and ends the loop.
        const bool more = page.size() == pageSize;
        if (!visitor(page) || !more)
            return;
    }
}

Record SqliteLedgerStore::record(qint64 id)
{
    SqlitePrepared one = prepare(QByteArray("SELECT ") + RecordColumns + " FROM qian WHERE 编号 = ?1");
    one.bind(1, id);
    // When no row has this 编号, the result is a default Record, and callers test for an id of 0.
    return one.next() ? one.record() : Record();
}

QList<MonthCell> SqliteLedgerStore::monthCells(const QDate &from, const QDate &to)
{
    const Where where = whereOf(Filter::days(from, to));
    // substr(…,1,7) takes the "YYYY-MM" part of an ISO day. A NULL category is grouped as ''.
    SqlitePrepared cells = prepare("SELECT substr(消费时间,1,7), coalesce(消费类别,''), count(*), "
                             "coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian WHERE "
                             + where.sql + " GROUP BY 1, 2 ORDER BY 1, 2");
    cells.bindAll(where.values);
    QList<MonthCell> result;
    while (cells.next())
        result.append({cells.text(0), cells.text(1), Amount::fromUnits(cells.integer(3)), cells.integer(2)});
    return result;
}

QList<DayTotal> SqliteLedgerStore::dayTotals(const QDate &from, const QDate &to)
{
    const Where where = whereOf(Filter::days(from, to));
    SqlitePrepared days = prepare("SELECT 消费时间, count(*), coalesce(sum(cast(round(消费价格*10000) as integer)),0) "
                                  "FROM qian WHERE " + where.sql + " GROUP BY 1 ORDER BY 1");
    days.bindAll(where.values);
    QList<DayTotal> result;
    while (days.next())
        result.append({QDate::fromString(days.text(0), Qt::ISODate), {days.integer(1), Amount::fromUnits(days.integer(2))}});
    return result;
}

QStringList SqliteLedgerStore::categories()
{
    // The <> '' test excludes both empty and NULL categories, since a comparison with NULL is
    // never true.
    SqlitePrepared list = prepare("SELECT DISTINCT 消费类别 FROM qian WHERE 消费类别 <> '' ORDER BY 1");
    QStringList result;
    while (list.next())
        result.append(list.text(0));
    return result;
}

QList<SideRow> SqliteLedgerStore::sideRows(const QString &name)
{
    const SideTable::Table &table = *sideTable(name);
    // A ledger that has not yet had its first write may lack this table, because the upgrade that
    // creates it runs inside write. Such a ledger reads as having no side rows.
    SqlitePrepared present = prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1");
    present.bind(1, name).next();
    if (present.integer(0) == 0)
        return {};
    QByteArrayList columns;
    for (const SideTable::Column &column : table.columns)
        columns.append(column.name);
    // The names come from the catalogue above, never from the caller.
    SqlitePrepared rows = prepare("SELECT " + columns.join(", ") + " FROM " + table.name + " ORDER BY rowid");
    QList<SideRow> result;
    while (rows.next()) {
        SideRow row;
        for (int i = 0; i < table.columns.size(); ++i)
            row.append(rows.value(i, table.columns.at(i).integer));
        result.append(row);
    }
    return result;
}

class SqliteLedgerStore::Tx : public WriteTx
{
public:
    explicit Tx(SqliteLedgerStore &store) : m_store(store) {}

    qint64 add(const Record &record) override
    {
        SqlitePrepared insert = m_store.prepare("INSERT INTO qian (消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注) "
                                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        bindFields(insert, record, 1).next();
        touched(LedgerChange::Added, record.day);
        // The 编号 the engine gave the new row on this connection.
        return sqlite3_last_insert_rowid(m_store.m_db);
    }

    void put(const Record &record) override
    {
        // Writes the record under its own 编号, which ?7 supplies for the first column. A 编号 that is
        // already taken fails as a constraint and reaches the caller as StoreError::Refused.
        SqlitePrepared insert = m_store.prepare(QByteArray("INSERT INTO qian (") + RecordColumns
                                          + ") VALUES (?7, ?1, ?2, ?3, ?4, ?5, ?6)");
        bindFields(insert, record, 1).bind(7, record.id).next();
        touched(LedgerChange::Added, record.day);
    }

    bool change(const Record &record, const Record *asShown) override
    {
        const Record before = m_store.record(record.id);
        // A missing row, or one that no longer equals what the caller was shown, is left alone,
        // and false is returned so the caller can reread.
        if (before.id == 0 || (asShown && !(before == *asShown)))
            return false;
        SqlitePrepared update = m_store.prepare("UPDATE qian SET 消费类型=?1, 消费数量=?2, 消费价格=?3, 消费时间=?4, "
                                          "消费类别=?5, 消费备注=?6 WHERE 编号=?7");
        bindFields(update, record, 1).bind(7, record.id).next();
        // Both days are reported, because a change of day alters the totals of the old day and of
        // the new one.
        touched(LedgerChange::Changed, before.day);
        touched(LedgerChange::Changed, record.day);
        return true;
    }

    bool remove(qint64 id, const Record *asShown) override
    {
        const Record before = m_store.record(id);
        if (before.id == 0 || (asShown && !(before == *asShown)))
            return false;
        SqlitePrepared gone = m_store.prepare("DELETE FROM qian WHERE 编号=?1");
        gone.bind(1, id).next();
        touched(LedgerChange::Removed, before.day);
        return true;
    }

    void replaceSideRows(const QString &name, const QList<SideRow> &rows) override
    {
        const SideTable::Table &table = *sideTable(name);
        // Existing rows are deleted and the new ones appended in the same transaction, so readers
        // see either all the old rows or all the new ones.
        m_store.exec(QByteArray(QByteArray("DELETE FROM ") + table.name).constData());
        appendSideRows(name, rows);
        // Marked Changed even when rows is empty, since clearing the table is itself a change.
        m_change.kinds |= LedgerChange::Changed;
    }

    QList<SideRow> lockedSideRows(const QString &name) override
    {
        // The write began immediate: it already holds every other writer off.
        return m_store.sideRows(name);
    }

    void removeEverything() override
    {
        // The write began immediate: no other writer until the commit.
        m_store.exec("DELETE FROM qian");
        for (const SideTable::Table &table : SideTable::all())
            m_store.exec(QByteArray(QByteArray("DELETE FROM ") + table.name).constData());
        m_change.kinds |= LedgerChange::Removed | LedgerChange::Changed;
        // No set of days could name every affected day here, so the change covers all of them.
        m_change.allDays = true;
    }

    void appendSideRows(const QString &name, const QList<SideRow> &rows) override
    {
        const SideTable::Table &table = *sideTable(name);
        QByteArrayList columns;
        QByteArrayList marks;
        for (int i = 0; i < table.columns.size(); ++i) {
            columns.append(table.columns.at(i).name);
            marks.append("?" + QByteArray::number(i + 1));
        }
        for (const SideRow &row : rows) {
            // A row of the wrong width throws, and inTransaction then rolls back every row already
            // inserted in this write.
            if (row.size() != table.columns.size())
                throw StoreError(QString(), StoreError::Refused, name);
            // The same text for every row, so the cache compiles the insert once and only rebinds
            // it.
            SqlitePrepared insert = m_store.prepare(QByteArray("INSERT INTO ") + table.name + " (" + columns.join(", ")
                                              + ") VALUES (" + marks.join(", ") + ")");
            insert.bindAll(row).next();
        }
        if (!rows.isEmpty())
            m_change.kinds |= LedgerChange::Changed;
    }

    // Added for saves sent more than once.
    qint64 addOnce(const QString &saveId, const Record &record) override
    {
        // An empty id could never tell one save from another, so it is refused.
        if (saveId.isEmpty())
            throw StoreError(QString(), StoreError::Refused, saveId);
        // The write began immediate: no other writer can claim the id between the look and the insert.
        {
            SqlitePrepared seen = m_store.prepare("SELECT record_id FROM received_saves WHERE save_id = ?1");
            if (seen.bind(1, saveId).next())
                return seen.integer(0);
        }
        // The record and its claim are written in the same transaction, so either both are
        // committed or neither is. received_saves exists because write upgrades the schema before
        // it calls the work.
        const qint64 id = add(record);
        SqlitePrepared claim = m_store.prepare("INSERT INTO received_saves (save_id, record_id) VALUES (?1, ?2)");
        claim.bind(1, saveId).bind(2, id).next();
        return id;
    }

    LedgerChange m_change;

private:
    // Binds the six record fields at first…first + 5, in the column order shared by the insert and
    // the update.
    SqlitePrepared &bindFields(SqlitePrepared &statement, const Record &record, int first)
    {
        return statement.bind(first, record.item)
            .bind(first + 1, record.quantity)
            .bind(first + 2, storedOf(record.amount))
            .bind(first + 3, record.day.toString(Qt::ISODate))
            .bind(first + 4, record.category)
            .bind(first + 5, record.note);
    }
    void touched(LedgerChange::Kind kind, const QDate &day)
    {
        m_change.kinds |= kind;
        m_change.days.insert(day);
    }
    SqliteLedgerStore &m_store;
};

void SqliteLedgerStore::inTransaction(const char *begin, const std::function<void()> &body)
{
    // If BEGIN itself fails, it throws before the flag is set, so no rollback is attempted.
    exec(begin);
    m_inTransaction = true;
    try {
        body();
        exec("COMMIT");
    } catch (...) {
        // The raw call cannot throw, so a failed rollback never replaces the error already on its
        // way out.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_inTransaction = false;
        throw;
    }
    m_inTransaction = false;
}

// Schema steps, each taking a ledger from `version` to version + 1 inside the first write's transaction.
void SqliteLedgerStore::upgradeFrom(int version)
{
    // Each step moves the schema from version to version + 1, and write runs them in order. With a
    // file at 1 and a SchemaVersion of 3, it calls upgradeFrom(1) and then upgradeFrom(2).
    switch (version) {
    case 1:
        upgradeReceivedSaves();
        break;
    case 2:
        upgradePhones();
        break;
    default:
        break;   // 0 → 1: the interface's first release changed no table
    }
}

// 1 → 2: the save ids addOnce received, each with the 编号 its record got.
void SqliteLedgerStore::upgradeReceivedSaves()
{
    // IF NOT EXISTS lets the step run harmlessly on a file that already has the table.
    exec("CREATE TABLE IF NOT EXISTS received_saves (save_id TEXT PRIMARY KEY NOT NULL, record_id INTEGER NOT NULL)");
}

// 2 → 3: the paired phones' side table, as the catalogue of side tables lists it.
void SqliteLedgerStore::upgradePhones()
{
    const SideTable::Table &table = *sideTable(QStringLiteral("ledgerine_phone"));
    QByteArrayList columns;
    for (const SideTable::Column &column : table.columns)
        columns.append(QByteArray(column.name) + (column.integer ? " INTEGER" : " TEXT") + (column.nullable ? "" : " NOT NULL"));
    exec(QByteArray(QByteArray("CREATE TABLE IF NOT EXISTS ") + table.name + " (" + columns.join(", ") + ")").constData());
}

void SqliteLedgerStore::write(const std::function<void(WriteTx &)> &work)
{
    // The engine cannot nest BEGIN, so a write begun from inside another write or a snapshot is
    // refused.
    if (m_inTransaction)
        throw StoreError(QString(), StoreError::Refused, m_location.path);
    Tx tx(*this);
    // BEGIN IMMEDIATE takes the write lock at once, so the upgrade and the reads made inside the
    // work all see data that no other writer can change before the commit.
    inTransaction("BEGIN IMMEDIATE", [&] {
        // A ledger of an earlier release takes this release's version, and its steps, with its first change.
        const int version = schemaVersion();
        if (version < SchemaVersion) {
            for (int from = version; from < SchemaVersion; ++from)
                upgradeFrom(from);
            // The version is set inside the same transaction, so a failed step also leaves the old
            // version in place.
            exec(QByteArray("PRAGMA user_version=" + QByteArray::number(SchemaVersion)).constData());
        }
        work(tx);
    });
    // Only reached after COMMIT has succeeded, so listeners never hear of a change that was rolled
    // back.
    if (!tx.m_change.isEmpty())
        emit changed(tx.m_change);
}

void SqliteLedgerStore::readSnapshot(const Snapshot &reader)
{
    // Inside an open transaction the reader already sees a single moment, and a second BEGIN would
    // fail.
    if (m_inTransaction) {
        reader(*this);
        return;
    }
    // One read transaction: every call of the reader sees the same moment.
    inTransaction("BEGIN", [&] { reader(*this); });
}

// The quick entry's suggestions ---------------------------------------------------------

QList<LedgerStore::TextUse> SqliteLedgerStore::textUses(TextColumn column, const std::optional<QStringList> &only)
{
    const QByteArray name = column == TextColumn::Item ? "消费类型" : column == TextColumn::Category ? "消费类别" : "消费备注";
    // With only, each listed text is matched exactly through ?1; without it, every non-empty value
    // is grouped.
    const QByteArray which = only ? name + " = ?1" : name + " <> ''";
    QList<TextUse> uses;
    // Without only, the loop runs once with a null text that is never bound.
    const QStringList asked = only.value_or(QStringList{QString()});
    for (const QString &text : asked) {
        if (only && text.isEmpty())
            continue;
        if (column == TextColumn::Item) {
            // Each item's count, then its newest record by the 编号 the count found.
            SqlitePrepared items = prepare(QByteArray("SELECT ") + RecordColumns + ", g.uses FROM (SELECT count(*) AS uses, "
                                           "max(编号) AS latest FROM qian WHERE " + which + " GROUP BY " + name
                                           + ") g JOIN qian ON 编号 = g.latest");
            if (only)
                items.bind(1, text);
            while (items.next()) {
                const Record latest = items.record();
                uses.append({latest.item, items.integer(7), latest});
            }
        } else {
            SqlitePrepared texts = prepare("SELECT " + name + ", count(*) FROM qian WHERE " + which + " GROUP BY 1");
            if (only)
                texts.bind(1, text);
            while (texts.next())
                uses.append({texts.text(0), texts.integer(1), Record()});
        }
    }
    // The uses are sorted by text, so the order is the same whichever branch produced them.
    std::sort(uses.begin(), uses.end(), [](const TextUse &a, const TextUse &b) { return a.text < b.text; });
    return uses;
}

QList<Record> SqliteLedgerStore::records(const QList<qint64> &ids)
{
    // A seek each: the file is at hand, one statement per 编号 costs no round trip.
    QList<qint64> sorted = ids;
    // Sorting and removing duplicates means each 编号 is read once, and the records come back in
    // ascending 编号 order. Ids with no row are skipped.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<Record> found;
    for (const qint64 id : sorted) {
        const Record one = record(id);
        if (one.id != 0)
            found.append(one);
    }
    return found;
}

QList<Record> SqliteLedgerStore::newestWith(TextColumn column, const QStringList &texts)
{
    const QByteArray name = column == TextColumn::Item ? "消费类型" : column == TextColumn::Category ? "消费类别" : "消费备注";
    QList<Record> found;
    QSet<QString> asked;
    for (const QString &text : texts) {
        // Empty texts and texts already asked are skipped, so each text costs one query at most.
        if (text.isEmpty() || asked.contains(text))
            continue;
        asked.insert(text);
        SqlitePrepared newest = prepare(QByteArray("SELECT ") + RecordColumns + " FROM qian WHERE " + name
                                        + " = ?1 ORDER BY 编号 DESC LIMIT 1");
        newest.bind(1, text);
        if (newest.next())
            found.append(newest.record());
    }
    // The result is in ascending 编号 order, whatever order the texts were given in.
    std::sort(found.begin(), found.end(), [](const Record &a, const Record &b) { return a.id < b.id; });
    found.erase(std::unique(found.begin(), found.end(), [](const Record &a, const Record &b) { return a.id == b.id; }),
                found.end());
    return found;
}
