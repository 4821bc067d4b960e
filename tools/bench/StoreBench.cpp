// The ledger interface on both engines: the bench's ledger as a file, and the
// same records moved into a server database (LEDGERINE_BENCH_SERVER, the URL of
// a cluster the bench may make databases on). Each operation beside a floor of
// the same question asked without the program: raw SQLite, or libpq.

#include "FeatureBench.h"

#include "store/api/LedgerStore.h"
#include "store/grid/ServerRows.h"
#include "store/sqlite/NewLedger.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace {

constexpr int ScreenRows = 50;

// A libpq connection for the floor, with the few calls it needs.
class RawServer
{
public:
    explicit RawServer(const QString &url) : m_conn(PQconnectdb(url.toUtf8().constData())) {}
    ~RawServer() { PQfinish(m_conn); }
    bool ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    QString error() const { return QString::fromUtf8(PQerrorMessage(m_conn)); }
    // Runs the statement with text parameters; the rows' fields as text.
    QList<QStringList> rows(const char *sql, const QList<QByteArray> &parameters = {})
    {
        std::vector<const char *> values;
        for (const QByteArray &p : parameters)
            values.push_back(p.constData());
        PGresult *result = PQexecParams(m_conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        QList<QStringList> out;
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            m_failed = QString::fromUtf8(PQresultErrorMessage(result));
        for (int r = 0; r < PQntuples(result); ++r) {
            QStringList row;
            for (int c = 0; c < PQnfields(result); ++c)
                row.append(QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
            out.append(row);
        }
        PQclear(result);
        return out;
    }
    QString failed() const { return m_failed; }

private:
    PGconn *m_conn;
    QString m_failed;
};

QString textOf(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// The raw SQLite floor: one statement, its rows' fields read as text; the first row's first two fields.
QStringList rawSqlite(sqlite3 *db, const char *sql, const QList<QByteArray> &parameters)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    for (int i = 0; i < parameters.size(); ++i)
        sqlite3_bind_text(statement, i + 1, parameters[i].constData(), int(parameters[i].size()), SQLITE_TRANSIENT);
    QStringList first;
    qint64 touched = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const QString text = textOf(statement, c);
            touched += text.size();
            if (first.size() < 2 && c < 2)
                first.append(text);
        }
    }
    sqlite3_finalize(statement);
    return first;
}

struct Question {
    const char *name;
    const char *sqlite;   // the floor's SQL on each engine, parameters in the Filter's order
    const char *server;
    std::function<QString(LedgerStore &)> ours;
    QList<QByteArray> parameters;
};

QString totalsAnswer(const Totals &totals)
{
    return QStringLiteral("%1 %2").arg(totals.count).arg(totals.sum.units());
}

void runEngine(FeatureBench::Context &bench, LedgerStore &store, const QString &engine,
               const std::function<QString(const Question &)> &floorRun, const QString &floorWhat)
{
    const QDate monthStart = QDate::fromString(bench.month + QStringLiteral("-01"), Qt::ISODate);
    const QByteArray from = monthStart.toString(Qt::ISODate).toUtf8();
    const QByteArray to = monthStart.addMonths(1).addDays(-1).toString(Qt::ISODate).toUtf8();
    const QString note = bench.note;
    const QList<Question> questions{
        {"totals of a month",
         "SELECT count(*), coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian WHERE 消费时间 >= ?1 AND 消费时间 <= ?2",
         "SELECT count(*), coalesce(sum(消费价格),0) FROM qian WHERE 消费时间 >= $1 AND 消费时间 <= $2",
         [&](LedgerStore &s) {
             Filter f;
             f.from = monthStart;
             f.to = monthStart.addMonths(1).addDays(-1);
             return totalsAnswer(s.totals(f));
         },
         {from, to}},
        {"totals of all time", "SELECT count(*), coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian",
         "SELECT count(*), coalesce(sum(消费价格),0) FROM qian", [](LedgerStore &s) { return totalsAnswer(s.totals({})); },
         {}},
        {"first screen, newest first",
         "SELECT 编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注 FROM qian ORDER BY 消费时间 DESC, 编号 DESC LIMIT 50",
         "SELECT 编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注 FROM qian ORDER BY 消费时间 DESC, 编号 DESC LIMIT 50",
         [](LedgerStore &s) {
             QString first;
             s.scan({}, Order::ByDayDescending, ScreenRows, [&](const QList<Record> &page) {
                 first = QString::number(page.first().id) + QLatin1Char(' ') + page.first().item;
                 return false;
             });
             return first;
         },
         {}},
        {"the grid's first page on a server ledger (by 编号)",
         "SELECT 编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注 FROM qian ORDER BY 编号 LIMIT 256",
         "SELECT 编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注 FROM qian ORDER BY 编号 LIMIT 256",
         [](LedgerStore &s) {
             QString first;
             s.scan({}, Order::ById, ServerRows::PageRows, [&](const QList<Record> &page) {
                 first = QString::number(page.first().id) + QLatin1Char(' ') + page.first().item;
                 return false;
             });
             return first;
         },
         {}},
        {"a month by day (the report's days)",
         "SELECT 消费时间, count(*) FROM qian WHERE 消费时间 >= ?1 AND 消费时间 <= ?2 GROUP BY 1 ORDER BY 1",
         "SELECT to_char(消费时间, 'YYYY-MM-DD'), count(*) FROM qian WHERE 消费时间 >= $1 AND 消费时间 <= $2 GROUP BY 1 ORDER BY 1",
         [&](LedgerStore &s) {
             const QList<DayTotal> days = s.dayTotals(monthStart, monthStart.addMonths(1).addDays(-1));
             return days.first().day.toString(Qt::ISODate) + QLatin1Char(' ') + QString::number(days.first().totals.count);
         },
         {from, to}},
        {"item suggestions (each item with its uses)",
         "SELECT count(*), 0 FROM (SELECT 消费类型 FROM qian WHERE 消费类型 <> '' GROUP BY 消费类型)",
         "SELECT count(*), 0 FROM (SELECT 消费类型 FROM qian WHERE 消费类型 <> '' GROUP BY 消费类型) t",
         [](LedgerStore &s) {
             return QString::number(s.textUses(LedgerStore::TextColumn::Item).size()) + QStringLiteral(" 0");
         },
         {}},
        {"report of all time (month × category)",
         "SELECT substr(消费时间,1,7), 消费类别, count(*), sum(cast(round(消费价格*10000) as integer)) FROM qian GROUP BY 1, 2 ORDER BY 1, 2",
         "SELECT to_char(消费时间, 'YYYY-MM'), 消费类别, count(*), sum(消费价格) FROM qian GROUP BY 1, 2 ORDER BY 1, 2",
         [](LedgerStore &s) {
             const QList<MonthCell> cells = s.monthCells({}, {});
             return cells.first().month + QLatin1Char(' ') + cells.first().category;
         },
         {}},
        {"text find (item or note)",
         "SELECT count(*), coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian WHERE 消费类型 LIKE ?1 OR 消费备注 LIKE ?1",
         "SELECT count(*), coalesce(sum(消费价格),0) FROM qian WHERE 消费类型 LIKE $1 OR 消费备注 LIKE $1",
         [note](LedgerStore &s) {
             Filter f;
             f.text = note;
             return totalsAnswer(s.totals(f));
         },
         {(QLatin1Char('%') + note + QLatin1Char('%')).toUtf8()}},
    };
    for (const Question &question : questions) {
        FeatureBench::Figure figure;
        figure.name = engine + QStringLiteral(": ") + QString::fromUtf8(question.name);
        figure.runs = bench.runs;
        figure.ours = FeatureBench::Context::time(bench.runs, [&] { figure.answer = question.ours(store); });
        figure.floor = FeatureBench::Context::time(bench.runs, [&] { figure.expected = floorRun(question); });
        figure.floorWhat = floorWhat;
        // The floor's answer is its first row's first two fields, the same words as ours.
        figure.ok = !figure.answer.isEmpty() && figure.answer == figure.expected;
        if (!figure.ok)
            bench.fail(figure.name + QStringLiteral(": ") + figure.answer + QStringLiteral(" ≠ ") + figure.expected);
        bench.report(figure);
    }
    FeatureBench::Figure insert;
    insert.name = engine + QStringLiteral(": committed insert");
    insert.runs = bench.writeRuns;
    Record record;
    record.item = QStringLiteral("bench");
    record.quantity = QStringLiteral("1");
    record.amount = Amount::fromUnits(12345);
    record.day = monthStart;
    qint64 last = 0;
    insert.ours = FeatureBench::Context::time(bench.writeRuns, [&] {
        store.write([&](WriteTx &tx) { last = tx.add(record); });
    });
    insert.answer = insert.expected = QString::number(last > 0);
    insert.ok = last > 0;
    bench.report(insert);
}

} // namespace

static FeatureBench::Registration storeBench(QStringLiteral("ledger store"), [](FeatureBench::Context &bench) {
    // A copy of its own: the inserts would change the other features' answers.
    const QString folder = QDir(bench.folder).filePath(QStringLiteral("store-bench"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    std::optional<FeatureBench::Context> copy = bench.copyTo(folder, QStringLiteral("ledger store"));
    if (!copy)
        return;
    const QString file = QDir(folder).filePath(QStringLiteral("qian.mdb"));
    {
        const auto store = LedgerStore::open(Location::file(file));
        sqlite3 *db = copy->openRaw();
        runEngine(*copy, *store, QStringLiteral("file"),
                  [db](const Question &q) { return rawSqlite(db, q.sqlite, q.parameters).join(QLatin1Char(' ')); },
                  QStringLiteral("raw SQLite, same question"));
        FeatureBench::Context::closeRaw(db);
    }

    const QString cluster = qEnvironmentVariable("LEDGERINE_BENCH_SERVER");
    if (cluster.isEmpty())
        return;
    RawServer admin(cluster);
    if (!admin.ok()) {
        bench.fail(QStringLiteral("LEDGERINE_BENCH_SERVER: ") + admin.error());
        return;
    }
    admin.rows("DROP DATABASE IF EXISTS ledgerine_bench");
    admin.rows("CREATE DATABASE ledgerine_bench");
    QUrl url(cluster);
    url.setPath(QStringLiteral("/ledgerine_bench"));
    const Location server = Location::parse(url.toString());
    LedgerStore::create(server);

    // The move in and out: once each, a million records are slow enough to time alone.
    auto timeOnce = [](const std::function<void()> &work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    FeatureBench::Figure moveIn;
    moveIn.name = QStringLiteral("server: move the file's ledger in");
    moveIn.runs = 1;
    Totals moved;
    {
        const auto from = LedgerStore::open(Location::file(file));
        const auto to = LedgerStore::open(server);
        moveIn.ours = timeOnce([&] { moved = copyLedger(*from, *to); });
    }
    moveIn.answer = moveIn.expected = QString::number(moved.count);
    moveIn.ok = moved.count > 0;
    bench.report(moveIn);

    RawServer raw(url.toString());
    {
        const auto store = LedgerStore::open(server);
        runEngine(*copy, *store, QStringLiteral("server"),
                  [&raw](const Question &q) {
                      QList<QStringList> rows = raw.rows(q.server, q.parameters);
                      if (rows.isEmpty())
                          return QString();
                      // A sum comes back as the server's decimal: the same ten-thousandths as ours.
                      const std::optional<Amount> sum = Amount::fromDecimal(rows.first().value(1));
                      if (rows.first().value(1).contains(QLatin1Char('.')) && sum)
                          rows.first()[1] = QString::number(sum->units());
                      return rows.first().mid(0, 2).join(QLatin1Char(' '));
                  },
                  QStringLiteral("libpq, same question"));
    }
    if (!raw.failed().isEmpty())
        bench.fail(QStringLiteral("the server floor: ") + raw.failed());

    FeatureBench::Figure moveOut;
    moveOut.name = QStringLiteral("server: save the ledger as a file");
    moveOut.runs = 1;
    const QString outFile = QDir(folder).filePath(QStringLiteral("out.mdb"));
    QFile::remove(outFile);
    {
        makeNewLedger(outFile, false);
        const auto from = LedgerStore::open(server);
        const auto to = LedgerStore::open(Location::file(outFile));
        moveOut.ours = timeOnce([&] { moved = copyLedger(*from, *to); });
    }
    moveOut.answer = moveOut.expected = QString::number(moved.count);
    moveOut.ok = moved.count > 0;
    bench.report(moveOut);
    QFile::remove(outFile);
});
