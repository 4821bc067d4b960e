#pragma once
#include <QString>
#include <QStringList>

// The private PostgreSQL cluster a test run starts (the pg fixture of ctest).
namespace TestServer {
// The cluster's URL; empty when this run has none.
QString clusterUrl();
// A new empty database on it, named after the test, and its URL; empty when there is no cluster.
QString freshLedgerUrl();
// Drops the databases freshLedgerUrl made (a suite's cleanup(), after each test function), even
// with connections still open, so runs leave no databases behind in the cluster.
void dropFreshLedgers();
// Runs SQL on a database through the server's own client; the rows as text, tab-separated fields.
QStringList psql(const QString &url, const QString &sql);
}

// In a test: the server's URL, or the test ends here — a failure in CI (where
// the cluster must be there), a skip on a machine without one.
#define LEDGERINE_SERVER_OR_END(url)                                                                   \
    const QString url = TestServer::freshLedgerUrl();                                                  \
    if (url.isEmpty()) {                                                                               \
        if (qgetenv("CI") == "true")                                                                   \
            QFAIL("no PostgreSQL test cluster: the pg_cluster_start fixture did not run");             \
        QSKIP("no PostgreSQL test cluster (run through ctest)");                                       \
    }
