// A family ledger live: how soon another member's change is in this member's
// grid, and how long the outbox takes to send what was saved with the server
// away. On the cluster of LEDGERINE_BENCH_SERVER; nothing without it.

#include "FeatureBench.h"

#include "store/api/LedgerStore.h"
#include "store/document/LedgerDocument.h"
#include "store/grid/ListQuery.h"
#include "store/outbox/Outbox.h"
#include "support/TcpRelay.h"

#include <QAbstractItemModel>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <libpq-fe.h>

#include <algorithm>

namespace {

constexpr int SeenRuns = 200;
constexpr int OutboxRecords = 1000;
constexpr int WaitAtMostMs = 30000;
constexpr int FarMs = 200;
// The bench's busy day: the grids list it with the records it already holds.
QDate benchDay(2026, 12, 14);

// A new empty ledger database on the cluster; its location, or none.
std::optional<Location> freshDatabase(FeatureBench::Context &bench, const QString &cluster, const char *name)
{
    PGconn *admin = PQconnectdb(cluster.toUtf8().constData());
    const bool ok = PQstatus(admin) == CONNECTION_OK;
    if (ok) {
        PQclear(PQexec(admin, (QByteArray("DROP DATABASE IF EXISTS ") + name).constData()));
        PQclear(PQexec(admin, (QByteArray("CREATE DATABASE ") + name).constData()));
    } else {
        bench.fail(QStringLiteral("LEDGERINE_BENCH_SERVER: ") + QString::fromUtf8(PQerrorMessage(admin)));
    }
    PQfinish(admin);
    if (!ok)
        return std::nullopt;
    QUrl url(cluster);
    url.setPath(QLatin1Char('/') + QLatin1String(name));
    const Location location = Location::parse(url.toString());
    LedgerStore::create(location);
    return location;
}

// The same, holding the bench's ledger: the figures are taken at its size.
std::optional<Location> filledDatabase(FeatureBench::Context &bench, const QString &cluster, const char *name)
{
    const std::optional<Location> location = freshDatabase(bench, cluster, name);
    if (location) {
        const auto from = LedgerStore::open(Location::file(QDir(bench.folder).filePath(QStringLiteral("qian.mdb"))),
                                            LedgerStore::Hearing::None);
        const auto to = LedgerStore::open(*location, LedgerStore::Hearing::None);
        copyLedger(*from, *to);
    }
    return location;
}

// Runs the event loop until `done` or the wait runs out; whether it was done.
bool waitFor(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QTimer giveUp;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(0);
    giveUp.start(WaitAtMostMs);
    loop.exec();
    return done();
}

Record benchRecord(int n)
{
    Record record;
    record.item = QStringLiteral("测%1").arg(n);
    record.quantity = QStringLiteral("1");
    record.amount = Amount::fromUnits(12300 + n);
    record.day = benchDay;
    record.category = QStringLiteral("食品费用");
    return record;
}

} // namespace

static FeatureBench::Registration liveBench(QStringLiteral("family ledger live"), [](FeatureBench::Context &bench) {
    const QString cluster = qEnvironmentVariable("LEDGERINE_BENCH_SERVER");
    if (cluster.isEmpty())
        return;
    benchDay = QDate::fromString(bench.day, Qt::ISODate);

    // Another member adds a record; this member's grid, listing that day, shows it.
    if (const std::optional<Location> location = filledDatabase(bench, cluster, "ledgerine_live_bench")) {
        const auto theirs = LedgerStore::open(*location, LedgerStore::Hearing::None);
        LedgerDocument mine(*location);
        ListQuery grid(QStringLiteral("qry1"), mine);
        grid.open(Filter::days(benchRecord(0).day, benchRecord(0).day));
        bool ok = waitFor([&] { return !grid.waiting(); });
        const int shownBefore = grid.model()->rowCount();
        std::vector<double> seen;
        for (int run = 0; ok && run < SeenRuns; ++run) {
            const int before = grid.model()->rowCount();
            const auto start = std::chrono::steady_clock::now();
            theirs->write([&](WriteTx &tx) { tx.add(benchRecord(run)); });
            ok = waitFor([&] { return grid.model()->rowCount() == before + 1; });
            seen.push_back(FeatureBench::msSince(start));
        }
        std::sort(seen.begin(), seen.end());
        FeatureBench::Figure median;
        median.name = QStringLiteral("server: another member's record in this grid (median)");
        median.runs = int(seen.size());
        median.ours = FeatureBench::medianOf(seen);
        median.answer = QString::number(grid.model()->rowCount() - shownBefore);
        median.expected = QString::number(SeenRuns);
        median.ok = ok && grid.model()->rowCount() - shownBefore == SeenRuns;
        bench.report(median);
        FeatureBench::Figure p99 = median;
        p99.name = QStringLiteral("server: another member's record in this grid (p99)");
        p99.ours = seen.empty() ? 0 : seen.at(std::min(seen.size() - 1, size_t(seen.size() * 0.99)));
        bench.report(p99);
        if (!median.ok)
            bench.fail(QStringLiteral("another member's records did not all reach the grid"));
    }

    // The server 200 ms away each way: the window's longest wait while a record is
    // saved and a day listed (the saving waits with the window painting; the list's rows land when read).
    if (const std::optional<Location> location = filledDatabase(bench, cluster, "ledgerine_far_bench")) {
        const QUrl url(location->path);
        TcpRelay relay(url.host(), quint16(url.port(5432)), FarMs);
        LedgerDocument far(Location::parse(TcpRelay::through(location->path, relay.port())));
        waitFor([&] { return far.unsentCount() == 0; });
        ListQuery grid(QStringLiteral("qry1"), far);
        FeatureBench::Figure wait;
        wait.name = QStringLiteral("server 200 ms away: the window's longest wait saving and listing");
        wait.runs = 1;
        FeatureBench::StallWatch watch;
        const qint64 id = far.save(benchRecord(0)).id;
        grid.open(Filter::days(benchRecord(0).day, benchRecord(0).day));
        const bool listed = waitFor([&] { return !grid.waiting() && grid.model()->rowCount() >= 1; });
        wait.ours = watch.longestMs();
        wait.answer = QString::number(listed && id > 0);
        wait.expected = QStringLiteral("1");
        wait.ok = listed && id > 0;
        bench.report(wait);
        if (!wait.ok)
            bench.fail(QStringLiteral("saving and listing through the far server did not finish"));
    }

    // 1,000 saves waiting in the outbox, sent when the ledger opens.
    if (const std::optional<Location> location = freshDatabase(bench, cluster, "ledgerine_outbox_bench")) {
        const Outbox outbox(*location);
        QFile::remove(outbox.path());
        for (int n = 0; n < OutboxRecords; ++n)
            outbox.add(Outbox::newSaveId(), benchRecord(n));
        FeatureBench::Figure send;
        send.name = QStringLiteral("server: the outbox sends 1,000 saves");
        send.runs = 1;
        const auto start = std::chrono::steady_clock::now();
        {
            LedgerDocument opened(*location);   // sends on opening
            waitFor([&] { return opened.unsentCount() == 0; });
            send.ours = FeatureBench::msSince(start);
        }
        const qint64 landed = LedgerStore::open(*location, LedgerStore::Hearing::None)->totals({}).count;
        send.answer = QString::number(landed);
        send.expected = QString::number(OutboxRecords);
        send.ok = landed == OutboxRecords && outbox.count() == 0;
        bench.report(send);
        if (!send.ok)
            bench.fail(QStringLiteral("the outbox did not send each save once"));
    }
});
