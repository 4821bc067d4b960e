/*
 * Stores a family ledger on a PostgreSQL server reached by URL. Every statement goes through run()
 * on the working connection: prepared once per connection, its parameters text from Params, a
 * failure made a StoreError whose kind comes from the SQLSTATE, and a broken connection marked
 * lost. Writes happen inside write(), one transaction at a time, through Tx, which queues put()
 * records in m_puts for multi-row inserts and gathers the touched days in m_pending to emit as one
 * changed() after the commit. With Hearing::Changes a second connection listens and hear() turns
 * other connections' notices into changed(); after a loss, a timer reconnects both without
 * blocking and then reports every day as changed.
 */
#include "store/postgres/PgLedgerStore.h"

#include "store/postgres/PgSchema.h"
#include "store/postgres/PgStatements.h"

#include <algorithm>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <libpq-fe.h>
#include <poll.h>

namespace {

// Records a put() statement carries: few round trips for a move, well under the server's 65,535 parameters.
constexpr qsizetype PutBatch = 1000;

// A connection attempt gives up after this long; a lost one is tried again this often.
constexpr int ConnectTimeoutMs = 10000;
// While the store is lost, retry() runs every RetryPollMs and starts a new attempt at most once
// per RetryEveryMs: after a refused attempt the next begins about ten ticks after the last one
// began.
constexpr int RetryEveryMs = 1000;
constexpr int RetryPollMs = 100;

// Exact codes first, then whole classes by their first two characters: 23505, a duplicate, gives
// Refused, 08006 gives Lost, 42P01 gives Damaged, and a code such as XX000 falls through to Other.
StoreError::Kind kindOfState(const QByteArray &state)
{
    if (state == "40001" || state == "40P01" || state == "55P03" || state == "55006" || state == "53300")
        return StoreError::Busy;   // serialization, deadlock, lock wait, in use, too many connections
    if (state == "53100")
        return StoreError::Full;
    if (state.startsWith("23") || state.startsWith("22"))
        return StoreError::Refused;   // a check, a null, a duplicate 编号, a value out of range
    if (state.startsWith("28") || state == "42501")
        return StoreError::Denied;
    if (state == "3D000")
        return StoreError::Missing;
    if (state.startsWith("08") || state.startsWith("57P"))
        return StoreError::Lost;
    if (state == "42P01" || state == "42703")
        return StoreError::Damaged;   // a table or column of the ledger is gone
    return StoreError::Other;
}

// A failed connection's message, asked for verbosely so that it carries the
// server's SQLSTATE (libpq has no field for it before a connection exists).
StoreError connectionError(const QString &verbose)
{
    // The verbose form reads like "FATAL:  28P01: password authentication failed", the code after
    // the severity's two spaces.
    static const QRegularExpression stateCode(QStringLiteral(":  ([0-9A-Z]{5}): "));
    static const QRegularExpression location(QStringLiteral("\\n?LOCATION:[^\\n]*"));
    const QRegularExpressionMatch match = stateCode.match(verbose);
    QString detail = verbose;
    // The LOCATION line gives the server's own source position and is dropped from the detail.
    detail.remove(location);
    StoreError::Kind kind = StoreError::Lost;   // no answer from a server at all
    if (match.hasMatch()) {
        // Removes the five-character code and the ": " after it, seven characters, leaving "FATAL:
        // password authentication failed".
        detail.replace(match.capturedStart(1), match.capturedLength(1) + 2, QString());
        const StoreError::Kind said = kindOfState(match.captured(1).toLatin1());
        // A code kindOfState does not know leaves the kind Lost.
        if (said != StoreError::Other)
            kind = said;
    }
    return StoreError(QString(), kind, detail.trimmed());
}

// Starts a connection without waiting for it; null or a bad connection when the URL is no use.
PGconn *startConnection(const QString &url, const char *application)
{
    const QByteArray dbname = url.toUtf8();
    // Later keywords override earlier ones: the URL may ask for GSS encryption, which a family's
    // server seldom offers and whose probe costs every connection a Kerberos lookup; the rest is ours.
    const char *const keywords[] = {"gssencmode", "dbname",          "client_encoding",     "application_name",
                                    "options",    "keepalives",      "keepalives_idle",     "keepalives_interval",
                                    "keepalives_count", nullptr};
    // Keepalives: 20 seconds idle, then a probe every 5 seconds, three unanswered, so a silent
    // server is noticed after about 20 + 3 × 5 = 35 seconds.
    const char *const values[] = {"disable", dbname.constData(), "UTF8", application, PgStatements::SessionOptions,
                                  "1", "20", "5", "3", nullptr};
    // expand_dbname is 1: libpq parses the URL given as dbname, so its host, user and the rest
    // apply.
    PGconn *conn = PQconnectStartParams(keywords, values, 1);
    if (conn) {
        // Verbose, so that connectionError() finds the SQLSTATE in the message.
        PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
        // The server's notices and a dying connection's last words reach the user through StoreError, not stderr.
        PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    }
    return conn;
}

// Waits up to `ms` for the socket to be ready for what the last poll asked; true when it is.
bool socketReady(PGconn *conn, PostgresPollingStatusType wanted, int ms)
{
    // A READING poll waits for input, any other for room to write; poll() returning -1 also counts
    // as ready, leaving PQconnectPoll to report.
    pollfd watched{PQsocket(conn), short(wanted == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (watched.fd < 0)
        return true;   // let PQconnectPoll say what went wrong
    return ::poll(&watched, 1, ms) != 0;
}

// Connects and waits for it; throws the failure with its kind.
PGconn *connectNow(const QString &url, const char *application)
{
    char *parseError = nullptr;
    // The URL is parsed first only so that a malformed one is refused with libpq's reason before
    // any connection is tried; without a reason the URL itself is the detail.
    PQconninfoOption *parsed = PQconninfoParse(url.toUtf8().constData(), &parseError);
    if (!parsed) {
        const QString detail = parseError ? QString::fromUtf8(parseError).trimmed() : url;
        PQfreemem(parseError);
        throw StoreError(QString(), StoreError::Refused, detail);
    }
    PQconninfoFree(parsed);
    PGconn *conn = startConnection(url, application);
    if (!conn)
        throw StoreError(QString(), StoreError::Other, QStringLiteral("out of memory"));
    // One deadline for the whole handshake, not each step: each wait gets what is left, and once
    // it has run out a wait of 0 that finds the socket not ready gives up.
    const QDeadlineTimer deadline(ConnectTimeoutMs);
    // libpq's handshake starts as if the last poll had said writing.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        if (!socketReady(conn, status, int(qMax<qint64>(deadline.remainingTime(), 0)))) {
            PQfinish(conn);
            throw StoreError(QString(), StoreError::Lost,
                             QStringLiteral("timeout expired connecting to %1").arg(Location{Location::Server, url}.shown()));
        }
        status = PQconnectPoll(conn);
    }
    if (status == PGRES_POLLING_OK && PQstatus(conn) == CONNECTION_OK)
        return conn;
    // Read before PQfinish, which frees the message along with the connection.
    const StoreError failure = connectionError(QString::fromUtf8(PQerrorMessage(conn)));
    PQfinish(conn);
    throw failure;
}

void clearResult(PGresult *result)
{
    PQclear(result);
}

QString textAt(const PGresult *result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return QString();
    QString text = QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
    if (text.isNull())
        text = QLatin1String("");   // an empty text is not a missing one
    return text;
}

Amount amountAt(const PGresult *result, int row, int column)
{
    // Text that Amount::fromDecimal cannot read is reported as Damaged, with the text as detail.
    const auto amount = Amount::fromDecimal(textAt(result, row, column));
    if (!amount)
        throw StoreError(QString(), StoreError::Damaged, textAt(result, row, column));
    return *amount;
}

QDate dayAt(const PGresult *result, int row, int column)
{
    return QDate::fromString(textAt(result, row, column), Qt::ISODate);
}

qint64 integerAt(const PGresult *result, int row, int column)
{
    // A NULL or non-numeric field reads as 0, as QByteArray::toLongLong gives on failure.
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

Record recordAt(const PGresult *result, int row)
{
    Record record;
    // Every statement read through recordAt must select id, item, quantity, amount, day, category
    // and note as its first seven columns.
    record.id = integerAt(result, row, 0);
    record.item = textAt(result, row, 1);
    record.quantity = textAt(result, row, 2);
    record.amount = amountAt(result, row, 3);
    record.day = dayAt(result, row, 4);
    record.category = textAt(result, row, 5);
    record.note = textAt(result, row, 6);
    return record;
}

// The six fields, in the order the statements number them.
void addFields(PgLedgerStore::Params &params, const Record &record)
{
    params.text(record.item);
    params.text(record.quantity);
    params.amount(record.amount);
    params.day(record.day);
    params.text(record.category);
    params.text(record.note);
}

// The pattern of a text found anywhere: \ % _ as themselves, A-Z folded as the statement folds the columns.
QString findPattern(const QString &text)
{
    // "A_b" becomes "%a\_b%": the underscore escaped, the capital folded, wildcards on both sides;
    // letters outside A to Z are left alone.
    QString pattern = QStringLiteral("%");
    for (QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            pattern += u'\\';
        pattern += (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + (u'a' - u'A')) : c;
    }
    return pattern + u'%';
}

QByteArray filterWhere(const Filter &filter, PgLedgerStore::Params &params, const QList<QByteArray> &more = {})
{
    // Conditions and their parameters are added in step, so numbered() gives each "$?" the right
    // number: a from day and a text give the day as $1 and the pattern as $2 and $3. Fragments in
    // `more` come last, their parameters added by the caller after this returns.
    QList<QByteArray> fragments;
    if (filter.from.isValid()) {
        fragments.append(PgStatements::FromDay);
        params.day(filter.from);
    }
    if (filter.to.isValid()) {
        fragments.append(PgStatements::ToDay);
        params.day(filter.to);
    }
    if (filter.category) {
        fragments.append(PgStatements::Category);
        // A category asked for but null is sent as the empty text, as the note is below.
        params.text(filter.category->isNull() ? QLatin1String("") : *filter.category);
    }
    if (filter.note) {
        fragments.append(PgStatements::Note);
        params.text(filter.note->isNull() ? QLatin1String("") : *filter.note);   // the empty note, never NULL
    }
    if (filter.afterId > 0) {
        fragments.append(PgStatements::AfterId);
        params.id(filter.afterId);
    }
    if (filter.throughId > 0) {
        fragments.append(PgStatements::ThroughId);
        params.id(filter.throughId);
    }
    if (!filter.text.isEmpty()) {
        // Text holding any ASCII letter takes the Text fragment, other text TextUnfolded: "KFC"
        // takes the first, "午饭" the second.
        const bool latin = std::any_of(filter.text.cbegin(), filter.text.cend(), [](QChar c) {
            return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        });
        fragments.append(latin ? PgStatements::Text : PgStatements::TextUnfolded);
        // The same pattern fills two placeholders in a row of the chosen fragment.
        params.text(findPattern(filter.text));
        params.text(findPattern(filter.text));
    }
    if (filter.low) {
        fragments.append(PgStatements::LowAmount);
        params.amount(*filter.low);
    }
    if (filter.high) {
        fragments.append(PgStatements::HighAmount);
        params.amount(*filter.high);
    }
    fragments.append(more);
    // With no condition at all the head runs unfiltered.
    return fragments.isEmpty() ? QByteArray() : " where " + fragments.join(" and ");
}

const SideTable::Table &sideTable(const QString &name)
{
    // Only a name from SideTable::all() gives a table; anything else is refused, so each table
    // name put into a statement comes from that list.
    for (const SideTable::Table &table : SideTable::all()) {
        if (name == QLatin1String(table.name))
            return table;
    }
    throw StoreError(QString(), StoreError::Refused, name);
}

QByteArray quoted(const char *name)
{
    // Wrapped in double quotes as it stands, so the server keeps its case.
    return '"' + QByteArray(name) + '"';
}

void addDays(LedgerChange &change, const QString &days)
{
    // A notice's day list: "*" means every day, anything else is read as an ISO day, an unreadable
    // one giving an invalid QDate.
    for (const QString &day : days.split(u' ', Qt::SkipEmptyParts)) {
        if (day == u'*')
            change.allDays = true;
        else
            change.days.insert(QDate::fromString(day, Qt::ISODate));
    }
}

} // namespace

// Parameters ------------------------------------------------------------------

void PgLedgerStore::Params::add(const QByteArray &value)
{
    // values and nulls grow together, one entry each per parameter, so index i names the same
    // parameter in both.
    values.append(value);
    nulls.append(false);
}

void PgLedgerStore::Params::text(const QString &value)
{
    if (value.isNull()) {
        null();
        return;
    }
    // The server keeps no NUL in a text and no half of a surrogate pair: refused, never cut or replaced.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A high surrogate followed by a low one, as an emoji is held, passes and its low half is
        // skipped; a NUL or a lone half of either kind is refused.
        const bool pair = c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate();
        if (c.isNull() || (c.isSurrogate() && !pair))
            throw StoreError(QString(), StoreError::Refused, value);
        if (pair)
            ++i;
    }
    add(value.toUtf8());
}

void PgLedgerStore::Params::null()
{
    values.append(QByteArray());
    nulls.append(true);
}

void PgLedgerStore::Params::day(const QDate &day)
{
    // Only years 1 to 9999 are sent; other days, and an invalid one, are refused with their ISO
    // text.
    if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        throw StoreError(QString(), StoreError::Refused, day.toString(Qt::ISODate));
    add(day.toString(Qt::ISODate).toLatin1());
}

void PgLedgerStore::Params::amount(const Amount &amount)
{
    add(amount.decimal().toLatin1());
}

void PgLedgerStore::Params::id(qint64 id)
{
    add(QByteArray::number(id));
}

QByteArray PgLedgerStore::numbered(const QByteArray &statement)
{
    // Gives each "$?" the next number: "a = $? and b = $?" becomes "a = $1 and b = $2"; a "$" not
    // followed by "?" is kept.
    QByteArray result;
    int next = 1;
    for (qsizetype i = 0; i < statement.size(); ++i) {
        if (statement.at(i) == '$' && i + 1 < statement.size() && statement.at(i + 1) == '?') {
            result += '$' + QByteArray::number(next++);
            ++i;
        } else {
            result += statement.at(i);
        }
    }
    return result;
}

// Opening and creating ------------------------------------------------------------

PgLedgerStore::PgLedgerStore(const Location &location, Hearing hearing) : m_location(location), m_hearing(hearing)
{
    // The timer stays idle until lost() starts it.
    m_retryTimer = new QTimer(this);
    connect(m_retryTimer, &QTimer::timeout, this, &PgLedgerStore::retry);
    // A failure here throws before the try, when there is nothing to drop yet.
    m_conn = connectNow(location.path, "ledgerine");
    try {
        Result present = run(PgStatements::SchemaPresent);
        if (textAt(present.get(), 0, 0) != QLatin1String("t")) {
            // An empty database is no ledger yet; one with tables of its own is not ours to use.
            throw StoreError(QString(), textAt(present.get(), 0, 1) == QLatin1String("t") ? StoreError::Refused
                                                                                           : StoreError::Missing,
                             location.shown());
        }
        // A newer schema is refused; an older one is upgraded in place below.
        const int version = schemaVersion();
        if (version > SchemaVersion)
            throw StoreError(QString(), StoreError::Newer, QString::number(version));
        if (version < SchemaVersion) {
            // Inside one transaction: LockSchemaVersion first, then the version is read again
            // rather than taken from above, so a store that waited for another's upgrade starts
            // where that one left off, and each step from version n to n+1 runs in order.
            write([&](WriteTx &) {
                command(PgStatements::LockSchemaVersion);
                for (int from = schemaVersion(); from < SchemaVersion; ++from) {
                    for (const QByteArray &statement : PgSchema::upgradeFrom(from))
                        command(statement.constData());
                }
                Params params;
                params.add(QByteArray::number(SchemaVersion));
                run(PgStatements::SetSchemaVersion, params);
            });
        }
        if (m_hearing == Hearing::Changes) {
            // The listening connection is made only when changes are to be heard.
            m_listener = connectNow(location.path, "ledgerine-listen");
            listen();
        }
    } catch (...) {
        // Either connection made so far is closed before the failure goes on.
        dropConnections();
        throw;
    }
}

PgLedgerStore::~PgLedgerStore()
{
    dropConnections();
}

void PgLedgerStore::create(const Location &location)
{
    // Runs on a connection of its own, apart from any store.
    PGconn *conn = connectNow(location.path, "ledgerine-init");
    // fail frees the result and the connection before throwing, so every failing way out closes
    // it: Lost when the connection itself broke, otherwise the kind its SQLSTATE gives.
    const auto fail = [&](PGresult *result) {
        const QString detail = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        const StoreError failure(QString(),
                                 PQstatus(conn) == CONNECTION_BAD
                                     ? StoreError::Lost
                                     : kindOfState(QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE))),
                                 detail.isEmpty() ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : detail);
        PQclear(result);
        PQfinish(conn);
        throw failure;
    };
    const auto exec = [&](const char *statement) {
        PGresult *result = PQexec(conn, statement);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(result);
        return result;
    };
    // The lock, the emptiness check and the whole schema run in one transaction; a failure closes
    // the connection before the commit.
    PQclear(exec(PgStatements::Begin));
    PQclear(exec(PgStatements::LockCreate));
    PGresult *relations = exec(PgStatements::PublicRelations);
    // The count comes back as text; only "0" counts as empty.
    const bool empty = QByteArray(PQgetvalue(relations, 0, 0)) == "0";
    PQclear(relations);
    // A database with anything in schema public is refused; closing the connection ends the open
    // transaction.
    if (!empty) {
        PQfinish(conn);
        throw StoreError(QString(), StoreError::Refused, location.shown());
    }
    for (const QByteArray &statement : PgSchema::create())
        PQclear(exec(statement.constData()));
    PQclear(exec(PgStatements::Commit));
    PQfinish(conn);
}

// Running statements ------------------------------------------------------------------

PgLedgerStore::Result PgLedgerStore::run(const char *statement, const Params &params)
{
    // A lost store fails at once without touching libpq; reconnecting is retry()'s work.
    if (m_lost || !m_conn)
        throw StoreError(QString(), StoreError::Lost, m_location.shown());
    // Records put and not sent yet go first: whatever runs next sees them.
    if (!m_puts.isEmpty())
        flushPuts();
    const QByteArray text(statement);
    // Each statement is prepared once per connection, under a name of its own.
    QByteArray name = m_prepared.value(text);
    if (name.isEmpty()) {
        const QByteArray fresh = "ledgerine_" + QByteArray::number(m_prepared.size() + 1);
        // Only the parameters' count is given; their types are left to the server.
        Result prepared(PQprepare(m_conn, fresh.constData(), statement, int(params.values.size()), nullptr),
                        clearResult);
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
            const QString detail = QString::fromUtf8(PQresultErrorField(prepared.get(), PG_DIAG_MESSAGE_PRIMARY));
            // A broken connection marks the store lost before the error goes out, so later calls
            // fail at once and reconnecting begins.
            if (PQstatus(m_conn) == CONNECTION_BAD) {
                const QString said = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
                lost(said);
                throw StoreError(QString(), StoreError::Lost, said);
            }
            throw StoreError(QString(), kindOfState(QByteArray(PQresultErrorField(prepared.get(), PG_DIAG_SQLSTATE))),
                             detail);
        }
        m_prepared.insert(text, fresh);
        name = fresh;
    }
    QList<const char *> values;
    for (qsizetype i = 0; i < params.values.size(); ++i)
        values.append(params.nulls.at(i) ? nullptr : params.values.at(i).constData());
    // Parameters and results both travel as text.
    Result result(PQexecPrepared(m_conn, name.constData(), int(values.size()), values.constData(), nullptr, nullptr, 0),
                  clearResult);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        const QString detail = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        lost(detail);
        throw StoreError(QString(), StoreError::Lost, detail);
    }
    const QString detail = QString::fromUtf8(PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY));
    // The primary message is the detail; when the server gave none, libpq's whole message stands
    // in.
    throw StoreError(QString(), kindOfState(QByteArray(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE))),
                     detail.isEmpty() ? QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed() : detail);
}

void PgLedgerStore::command(const char *statement)
{
    run(statement);
}

// Reading ---------------------------------------------------------------------------------

int PgLedgerStore::schemaVersion()
{
    Result result = run(PgStatements::SchemaVersion);
    // An empty answer reads as version 0.
    return textAt(result.get(), 0, 0).toInt();
}

Totals PgLedgerStore::totals(const Filter &filter)
{
    Params params;
    const QByteArray statement = numbered(PgStatements::TotalsHead + filterWhere(filter, params));
    Result result = run(statement.constData(), params);
    return {integerAt(result.get(), 0, 0), amountAt(result.get(), 0, 1)};
}

void PgLedgerStore::scan(const Filter &filter, Order order, int pageSize, const PageVisitor &visitor)
{
    // Keyset paging: each page after the first starts past the last record of the one before, by
    // its day and id (id alone for ById), never by offset. With pageSize 100 and 250 matching
    // records the pages hold 100, 100 and 50, and the short last page ends the scan.
    pageSize = qMax(pageSize, 1);
    const char *after = order == Order::ById ? PgStatements::AfterId
        : order == Order::ByDay              ? PgStatements::AfterDay
                                             : PgStatements::BeforeDay;
    const char *tail = order == Order::ById ? PgStatements::OrderById
        : order == Order::ByDay             ? PgStatements::OrderByDay
                                            : PgStatements::OrderByDayDescending;
    std::optional<Record> last;
    for (;;) {
        Params params;
        QByteArray where;
        if (last) {
            where = filterWhere(filter, params, {after});
            // These two follow the filter's own parameters because the after fragment was added
            // last.
            if (order != Order::ById)
                params.day(last->day);
            params.id(last->id);
        } else {
            where = filterWhere(filter, params);
        }
        // The page size fills the tail's placeholder, the last one.
        params.add(QByteArray::number(pageSize));
        const QByteArray statement = numbered(PgStatements::ScanHead + where + tail);
        Result result = run(statement.constData(), params);
        const int rows = PQntuples(result.get());
        QList<Record> page;
        page.reserve(rows);
        for (int row = 0; row < rows; ++row)
            page.append(recordAt(result.get(), row));
        // Freed before the visitor runs, so the result is not held while the page is used.
        result.reset();
        if (page.isEmpty())
            return;
        last = page.constLast();
        // A visitor answering false stops the scan.
        if (!visitor(page) || rows < pageSize)
            return;
    }
}

Record PgLedgerStore::record(qint64 id)
{
    Params params;
    params.id(id);
    Result result = run(PgStatements::Record, params);
    // No record with that id gives a default Record.
    return PQntuples(result.get()) ? recordAt(result.get(), 0) : Record();
}

QList<MonthCell> PgLedgerStore::monthCells(const QDate &from, const QDate &to)
{
    const Filter range = Filter::days(from, to);
    Params params;
    const QByteArray statement =
        numbered(PgStatements::MonthCellsHead + filterWhere(range, params) + PgStatements::MonthCellsTail);
    Result result = run(statement.constData(), params);
    QList<MonthCell> cells;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        cells.append({textAt(result.get(), row, 0), textAt(result.get(), row, 1), amountAt(result.get(), row, 2),
                      integerAt(result.get(), row, 3)});
    }
    return cells;
}

QList<DayTotal> PgLedgerStore::dayTotals(const QDate &from, const QDate &to)
{
    const Filter range = Filter::days(from, to);
    Params params;
    const QByteArray statement =
        numbered(PgStatements::DayTotalsHead + filterWhere(range, params) + PgStatements::DayTotalsTail);
    Result result = run(statement.constData(), params);
    QList<DayTotal> days;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        days.append({dayAt(result.get(), row, 0), {integerAt(result.get(), row, 1), amountAt(result.get(), row, 2)}});
    return days;
}

QStringList PgLedgerStore::categories()
{
    Result result = run(PgStatements::Categories);
    QStringList categories;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        categories.append(textAt(result.get(), row, 0));
    return categories;
}

QList<SideRow> PgLedgerStore::sideRows(const QString &name)
{
    const SideTable::Table &table = sideTable(name);
    QList<QByteArray> columns;
    for (const SideTable::Column &column : table.columns)
        columns.append(quoted(column.name));
    // Columns are listed in the table's own order so that index column below is that column of the
    // table; rows come back in _row order.
    const QByteArray statement = "select " + columns.join(", ") + " from " + quoted(table.name) + " order by _row";
    Result result = run(statement.constData());
    QList<SideRow> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        SideRow values;
        for (int column = 0; column < table.columns.size(); ++column) {
            if (PQgetisnull(result.get(), row, column))
                values.append(QVariant());
            else if (table.columns.at(column).integer)
                values.append(QVariant(qlonglong(integerAt(result.get(), row, column))));
            else
                values.append(QVariant(textAt(result.get(), row, column)));
        }
        rows.append(values);
    }
    return rows;
}

// Writing ------------------------------------------------------------------------------

namespace {

// One text of an array literal: quoted, its quotes and backslashes escaped; a null text is an empty one.
QString arrayElement(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Each operation runs on the store's connection inside the transaction write() opened; touched()
// gathers kinds and days into the store's m_pending, which write() emits only after the commit.
class PgLedgerStore::Tx : public WriteTx
{
public:
    explicit Tx(PgLedgerStore &store) : m_store(store) {}

    qint64 add(const Record &record) override
    {
        // An add after a put numbers after it.
        m_store.moveIdentity();
        Params params;
        addFields(params, record);
        Result result = m_store.run(PgStatements::Insert, params);
        touched(LedgerChange::Added, record.day);
        // Insert answers the new record's id in its first column.
        return integerAt(result.get(), 0, 0);
    }

    bool change(const Record &record, const Record *asShown) override
    {
        Params lock;
        lock.id(record.id);
        // The stored row is read first, its day in column 0, so the day the record leaves is
        // known; no row means it is gone and nothing changes.
        Result before = m_store.run(PgStatements::LockRecord, lock);
        if (PQntuples(before.get()) == 0)
            return false;
        Params params;
        params.id(record.id);
        addFields(params, record);
        // With asShown the update takes six more parameters, the fields as shown; a row count
        // other than 1 then means nothing was updated, and false comes back.
        if (asShown)
            addFields(params, *asShown);
        Result result = m_store.run(asShown ? PgStatements::UpdateAsShown : PgStatements::Update, params);
        if (QByteArray(PQcmdTuples(result.get())) != "1")
            return false;
        // Both days are touched: a record moved to another day changes the day it left and the day
        // it reached.
        touched(LedgerChange::Changed, dayAt(before.get(), 0, 0));
        touched(LedgerChange::Changed, record.day);
        return true;
    }

    bool remove(qint64 id, const Record *asShown) override
    {
        Params params;
        params.id(id);
        if (asShown)
            addFields(params, *asShown);
        // The delete answers the removed record's day; no row means nothing matched, and false
        // comes back.
        Result result = m_store.run(asShown ? PgStatements::DeleteAsShown : PgStatements::Delete, params);
        if (PQntuples(result.get()) == 0)
            return false;
        touched(LedgerChange::Removed, dayAt(result.get(), 0, 0));
        return true;
    }

    void put(const Record &record) override
    {
        // A put carries its own id, so it must be positive.
        if (record.id <= 0)
            throw StoreError(QString(), StoreError::Refused, QString::number(record.id));
        m_store.m_puts.append(record);
        // The flag is what moveIdentity() checks before the next add(), addOnce() or the commit.
        m_store.m_putPending = true;
        touched(LedgerChange::Added, record.day);
        // Queued puts go out 1000 at a time; run() sends any left before its next statement.
        if (m_store.m_puts.size() >= PutBatch)
            m_store.flushPuts();
    }

    void replaceSideRows(const QString &name, const QList<SideRow> &rows) override
    {
        // The delete and the inserts share one transaction, so others never see the table emptied.
        m_store.command(("delete from " + quoted(sideTable(name).name)).constData());
        appendSideRows(name, rows);
        // Changed is said even with no rows to add, since the old ones are gone; no days are
        // named.
        m_store.m_pending.kinds |= LedgerChange::Changed;
    }

    void appendSideRows(const QString &name, const QList<SideRow> &rows) override
    {
        const SideTable::Table &table = sideTable(name);
        const qsizetype width = table.columns.size();
        QByteArray columns;
        QByteArray placeholders;
        for (const SideTable::Column &column : table.columns) {
            columns += (columns.isEmpty() ? "" : ", ") + quoted(column.name);
            // For an integer and a text column the placeholders read "($?::bigint, $?::text)": the
            // casts give the text parameters their types.
            placeholders += QByteArray(placeholders.isEmpty() ? "(" : ", ") + (column.integer ? "$?::bigint" : "$?::text");
        }
        placeholders += ')';
        // Many rows a statement, in their order (the _row identity keeps it).
        const qsizetype batch = 500;
        // 1200 rows go as statements of 500, 500 and 200 rows.
        for (qsizetype first = 0; first < rows.size(); first += batch) {
            const qsizetype count = qMin(batch, rows.size() - first);
            Params params;
            QList<QByteArray> tuples;
            for (qsizetype i = first; i < first + count; ++i) {
                const SideRow &row = rows.at(i);
                // A row of the wrong width refuses the whole call; batches already sent go with
                // the rollback write() then makes.
                if (row.size() != width)
                    throw StoreError(QString(), StoreError::Refused, name);
                for (qsizetype c = 0; c < width; ++c) {
                    const QVariant &value = row.at(c);
                    if (value.isNull()) {
                        params.null();
                    } else if (table.columns.at(c).integer) {
                        bool ok = false;
                        // Anything QVariant turns into a number is taken, such as the text "12";
                        // "x" is refused.
                        const qlonglong number = value.toLongLong(&ok);
                        if (!ok)
                            throw StoreError(QString(), StoreError::Refused, value.toString());
                        params.add(QByteArray::number(number));
                    } else {
                        params.text(value.toString());
                    }
                }
                tuples.append(placeholders);
            }
            const QByteArray statement =
                numbered("insert into " + quoted(table.name) + " (" + columns + ") values " + tuples.join(", "));
            m_store.run(statement.constData(), params);
        }
        if (!rows.isEmpty())
            m_store.m_pending.kinds |= LedgerChange::Changed;
    }

    QList<qint64> addAll(const QList<Record> &records) override
    {
        if (records.isEmpty())
            return {};
        // The sequence's own numbers, so another member's adds meanwhile never take one of them.
        Params count;
        count.add(QByteArray::number(records.size()));
        // One reserved id per record, given in the records' order; these puts leave m_putPending
        // as it was, their ids having come from the sequence itself.
        Result reserved = m_store.run(PgStatements::ReserveIds, count);
        QList<qint64> ids;
        for (int row = 0; row < PQntuples(reserved.get()); ++row)
            ids.append(integerAt(reserved.get(), row, 0));
        for (qsizetype at = 0; at < records.size(); ++at) {
            Record record = records.at(at);
            record.id = ids.at(at);
            m_store.m_puts.append(record);
            touched(LedgerChange::Added, record.day);
            if (m_store.m_puts.size() >= PutBatch)
                m_store.flushPuts();
        }
        return ids;
    }

    qint64 removeAll(const QList<Record> &asShown) override
    {
        qint64 removed = 0;
        // Records go 1000 at a time, each column as one array parameter, ids like {4,9} and texts
        // like {"a","b"}, so one statement handles the batch.
        for (qsizetype first = 0; first < asShown.size(); first += PutBatch) {
            const QList<Record> batch = asShown.mid(first, PutBatch);
            QStringList ids, items, quantities, amounts, days, categories, notes;
            for (const Record &record : batch) {
                ids.append(QString::number(record.id));
                items.append(arrayElement(record.item));
                quantities.append(arrayElement(record.quantity));
                amounts.append(record.amount.decimal());
                days.append(record.day.toString(Qt::ISODate));
                categories.append(arrayElement(record.category));
                notes.append(arrayElement(record.note));
            }
            Params params;
            for (const QStringList *column : {&ids, &items, &quantities, &amounts, &days, &categories, &notes})
                params.text(QLatin1Char('{') + column->join(QLatin1Char(',')) + QLatin1Char('}'));
            Result result = m_store.run(PgStatements::DeleteAllAsShown, params);
            for (int row = 0; row < PQntuples(result.get()); ++row)
                touched(LedgerChange::Removed, dayAt(result.get(), row, 0));
            // The count is of rows the statement returned, not of records asked for.
            removed += PQntuples(result.get());
        }
        return removed;
    }

    QList<SideRow> lockedSideRows(const QString &name) override
    {
        // Conflicts with itself and with every insert, update and delete, never with a reader.
        m_store.command(("lock table " + quoted(sideTable(name).name) + " in share row exclusive mode").constData());
        return m_store.sideRows(name);
    }

    void removeEverything() override
    {
        // Exclusive: readers go on seeing the ledger as it was until the
        // commit, while no one adds a record or a side row the restore
        // would leave beside its own.
        m_store.command(PgStatements::LockRecords);
        for (const SideTable::Table &table : SideTable::all())
            m_store.command(("lock table " + quoted(table.name) + " in exclusive mode").constData());
        m_store.command(PgStatements::DeleteEverything);
        for (const SideTable::Table &table : SideTable::all())
            m_store.command(("delete from " + quoted(table.name)).constData());
        // The delete names at most a few hundred days; the others hear every day.
        m_store.command(PgStatements::NoticeEveryDay);
        m_store.m_pending.kinds |= LedgerChange::Removed | LedgerChange::Changed;
        m_store.m_pending.allDays = true;
    }

    // Added for saves sent more than once.
    qint64 addOnce(const QString &saveId, const Record &record) override
    {
        if (saveId.isEmpty())
            throw StoreError(QString(), StoreError::Refused, saveId);
        m_store.moveIdentity();   // the claimed 编号 comes after any put in this transaction
        Params id;
        id.text(saveId);
        // ClaimSave answers a number only for a save id not claimed before; otherwise ReceivedSave
        // finds the id given earlier, and the record is not added again.
        Result claimed = m_store.run(PgStatements::ClaimSave, id);
        if (PQntuples(claimed.get()) == 0) {
            Result earlier = m_store.run(PgStatements::ReceivedSave, id);
            if (PQntuples(earlier.get()) == 0)
                throw StoreError(QString(), StoreError::Busy, saveId);   // not seen at read-committed: try again
            return integerAt(earlier.get(), 0, 0);
        }
        const qint64 number = integerAt(claimed.get(), 0, 0);
        Params params;
        params.id(number);
        addFields(params, record);
        m_store.run(PgStatements::InsertWithId, params);
        touched(LedgerChange::Added, record.day);
        return number;
    }

private:
    void touched(LedgerChange::Kind kind, const QDate &day)
    {
        m_store.m_pending.kinds |= kind;
        // Days gather in a set, so many records on one day name it once.
        m_store.m_pending.days.insert(day);
    }

    PgLedgerStore &m_store;
};

void PgLedgerStore::flushPuts()
{
    if (m_puts.isEmpty())
        return;
    // Taken first: the statement below runs through run(), which flushes what is left.
    const QList<Record> batch = std::exchange(m_puts, {});
    Params params;
    // For 3 records the statement is PutHead and three PutRow, numbered $1 to $21, seven per
    // record: the id and the six fields; 1000 records make 7000 parameters.
    QByteArray statement = PgStatements::PutHead;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const Record &record = batch.at(i);
        params.id(record.id);
        addFields(params, record);
        statement += (i ? ", " : "") + QByteArray(PgStatements::PutRow);
    }
    run(numbered(statement).constData(), params);
}

void PgLedgerStore::moveIdentity()
{
    if (!m_putPending)
        return;
    // Runs at most once per stretch of puts: put() sets the flag, this clears it.
    command(PgStatements::MoveIdentity);
    m_putPending = false;
}

void PgLedgerStore::write(const std::function<void(WriteTx &)> &work)
{
    // One transaction at a time, as in the file engine; never a write inside a read-only snapshot.
    if (m_state != State::Idle)
        throw StoreError(QString(), StoreError::Refused, m_location.shown());
    Tx tx(*this);
    command(PgStatements::Begin);
    m_state = State::Writing;
    // Each write starts with no change gathered and no put pending.
    m_pending = LedgerChange();
    m_putPending = false;
    try {
        work(tx);
        // Puts that ended the work still move the identity before the commit.
        moveIdentity();
        command(PgStatements::Commit);
    } catch (...) {
        m_state = State::Idle;
        m_putPending = false;
        m_puts.clear();
        if (!m_lost && m_conn)
            PQclear(PQexec(m_conn, PgStatements::Rollback));
        throw;
    }
    m_state = State::Idle;
    const LedgerChange change = m_pending;
    m_pending = LedgerChange();
    // changed() comes only after the commit, and only when something was touched.
    if (!change.isEmpty())
        emit changed(change);
}

void PgLedgerStore::readSnapshot(const Snapshot &reader)
{
    if (m_state != State::Idle) {
        reader(*this);   // already inside one transaction
        return;
    }
    command(PgStatements::BeginSnapshot);
    m_state = State::Snapshot;
    try {
        reader(*this);
        command(PgStatements::Commit);
    } catch (...) {
        m_state = State::Idle;
        if (!m_lost && m_conn)
            PQclear(PQexec(m_conn, PgStatements::Rollback));
        throw;
    }
    m_state = State::Idle;
}

// Hearing others, losing the server and finding it again --------------------------------

void PgLedgerStore::listen()
{
    Result result(PQexec(m_listener, PgStatements::Listen), clearResult);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw StoreError(QString(), StoreError::Lost, QString::fromUtf8(PQerrorMessage(m_listener)).trimmed());
    // retry() calls listen() again for each new listening connection, so each gets its own
    // notifier.
    m_notifier = new QSocketNotifier(PQsocket(m_listener), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PgLedgerStore::hear);
}

void PgLedgerStore::hear()
{
    if (!m_listener)
        return;
    // PQconsumeInput reads what arrived; a failure or a broken connection marks the store lost.
    if (!PQconsumeInput(m_listener) || PQstatus(m_listener) == CONNECTION_BAD) {
        lost(QString::fromUtf8(PQerrorMessage(m_listener)).trimmed());
        return;
    }
    const int ownPid = m_conn ? PQbackendPID(m_conn) : 0;
    LedgerChange change;
    while (PGnotify *notice = PQnotifies(m_listener)) {
        // A payload reads "pid kind days", as "4711 a YYYY-MM-DD": another backend added a record
        // on that day; a gives Added, r Removed, s side tables, any other letter Changed.
        const QStringList parts = QString::fromUtf8(notice->extra).split(u' ', Qt::SkipEmptyParts);
        PQfreemem(notice);
        // This store's own writes are said by write(), after its commit.
        if (parts.size() < 2 || parts.at(0).toInt() == ownPid)
            continue;
        const QString &what = parts.at(1);
        if (what == u's') {
            // Another's budgets, rules or recurring expenses name no days: whatever shows them reads them again.
            change.kinds |= LedgerChange::Changed;
            change.allDays = true;
            continue;
        }
        change.kinds |= what == u'a' ? LedgerChange::Added : what == u'r' ? LedgerChange::Removed : LedgerChange::Changed;
        addDays(change, parts.mid(2).join(u' '));
    }
    if (change.isEmpty())
        return;
    // Marked foreign: the change came from other connections.
    change.foreign = true;
    emit changed(change);
}

void PgLedgerStore::dropConnections()
{
    if (m_notifier) {
        // Maybe inside its own signal (hear() found the connection gone): deleted once that returns.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    // The four include a reconnection under way; prepared names go with the connection that knew
    // them.
    for (PGconn **conn : {&m_conn, &m_listener, &m_nextConn, &m_nextListener}) {
        if (*conn)
            PQfinish(*conn);
        *conn = nullptr;
    }
    m_prepared.clear();
}

void PgLedgerStore::lost(const QString &detail)
{
    // A second loss before reconnecting changes nothing.
    if (m_lost)
        return;
    m_lost = true;
    dropConnections();
    if (m_hearing == Hearing::None)
        return;   // a worker's connection: its work fails, and the next work makes a new one
    // An invalid timer makes the first tick start an attempt at once.
    m_attempt.invalidate();
    m_retryTimer->start(RetryPollMs);
    // Said after the failing call has returned: a slot that asks the store again hears "lost", not a half-closed state.
    QMetaObject::invokeMethod(this, [this, detail] { emit connectionLost(detail); }, Qt::QueuedConnection);
}

void PgLedgerStore::retry()
{
    // Both connections are made without blocking, a step each tick; the window stays responsive meanwhile.
    if (!m_nextConn) {
        // A new attempt waits until RetryEveryMs have passed since the last one began.
        if (m_attempt.isValid() && m_attempt.elapsed() < RetryEveryMs)
            return;
        m_attempt.start();
        m_nextConn = startConnection(m_location.path, "ledgerine");
        m_nextListener = startConnection(m_location.path, "ledgerine-listen");
        m_nextConnPoll = m_nextListenerPoll = PGRES_POLLING_WRITING;
    }
    bool failed = false;
    for (auto [conn, poll] : {std::pair{m_nextConn, &m_nextConnPoll}, std::pair{m_nextListener, &m_nextListenerPoll}}) {
        if (!conn || PQstatus(conn) == CONNECTION_BAD || *poll == PGRES_POLLING_FAILED) {
            failed = true;
            continue;
        }
        // Each connection takes a step only when its socket is ready, waiting 0 ms, so a tick
        // never blocks.
        if (*poll != PGRES_POLLING_OK && socketReady(conn, PostgresPollingStatusType(*poll), 0))
            *poll = PQconnectPoll(conn);
        failed = failed || *poll == PGRES_POLLING_FAILED;
    }
    // A failed or over-long attempt is discarded whole, both connections; m_attempt still times
    // from its start, so the next begins RetryEveryMs after that.
    if (failed || m_attempt.elapsed() > ConnectTimeoutMs) {
        for (PGconn **conn : {&m_nextConn, &m_nextListener}) {
            if (*conn)
                PQfinish(*conn);
            *conn = nullptr;
        }
        return;
    }
    // Both must be up before either is used.
    if (m_nextConnPoll != PGRES_POLLING_OK || m_nextListenerPoll != PGRES_POLLING_OK)
        return;
    m_conn = m_nextConn;
    m_listener = m_nextListener;
    m_nextConn = m_nextListener = nullptr;
    try {
        // If listen() fails both are dropped again; the timer keeps running and the store stays
        // lost.
        listen();
    } catch (const StoreError &) {
        dropConnections();
        return;
    }
    m_retryTimer->stop();
    m_lost = false;
    emit connectionBack();
    // What others wrote meanwhile was never heard: every figure may have moved.
    LedgerChange missed;
    missed.kinds = LedgerChange::Changed;
    missed.allDays = true;
    missed.foreign = true;
    emit changed(missed);
}

// The quick entry's suggestions ---------------------------------------------------------

QList<LedgerStore::TextUse> PgLedgerStore::textUses(TextColumn column, const std::optional<QStringList> &only)
{
    Params params;
    // Empty texts are left out; if none remain the answer is empty without asking the server.
    if (only) {
        QStringList quoted;
        for (const QString &text : *only) {
            if (!text.isEmpty())
                quoted.append(arrayElement(text));
        }
        if (quoted.isEmpty())
            return {};
        params.text(QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}'));
    }
    const bool items = column == TextColumn::Item;
    const char *statement = items ? (only ? PgStatements::ItemUsesOf : PgStatements::ItemUses)
        : column == TextColumn::Category ? (only ? PgStatements::CategoryUsesOf : PgStatements::CategoryUses)
                                         : (only ? PgStatements::NoteUsesOf : PgStatements::NoteUses);
    Result result = run(statement, params);
    QList<TextUse> uses;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        if (items) {
            const Record latest = recordAt(result.get(), row);
            // Item rows carry the newest record in columns 0 to 6 and its use count in column 7.
            uses.append({latest.item, integerAt(result.get(), row, 7), latest});
        } else {
            uses.append({textAt(result.get(), row, 0), integerAt(result.get(), row, 1), Record()});
        }
    }
    // Sorted here, not by the server's collation, so both engines give one order.
    std::sort(uses.begin(), uses.end(), [](const TextUse &a, const TextUse &b) { return a.text < b.text; });
    return uses;
}

// The bill import's reads ----------------------------------------------------------------

QList<Record> PgLedgerStore::records(const QList<qint64> &ids)
{
    if (ids.isEmpty())
        return {};
    QStringList numbers;
    for (const qint64 id : ids)
        numbers.append(QString::number(id));
    Params params;
    // The ids go as one array text such as "{3,8,15}".
    params.text(QLatin1Char('{') + numbers.join(QLatin1Char(',')) + QLatin1Char('}'));
    Result result = run(PgStatements::RecordsOf, params);
    QList<Record> found;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        found.append(recordAt(result.get(), row));
    return found;
}

QList<Record> PgLedgerStore::newestWith(TextColumn column, const QStringList &texts)
{
    QStringList quoted;
    for (const QString &text : texts) {
        if (!text.isEmpty())
            quoted.append(arrayElement(text));
    }
    // With no text left after dropping empty ones, nothing is asked.
    if (quoted.isEmpty())
        return {};
    Params params;
    params.text(QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}'));
    Result result = run(column == TextColumn::Item       ? PgStatements::NewestWithItem
                            : column == TextColumn::Category ? PgStatements::NewestWithCategory
                                                             : PgStatements::NewestWithNote,
                        params);
    QList<Record> found;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        found.append(recordAt(result.get(), row));
    return found;
}
