/*
 * Manages throwaway databases on the test run's PostgreSQL cluster. The cluster URL comes from a
 * file named by an environment variable. freshLedgerUrl creates uniquely named databases and
 * records them, and dropFreshLedgers drops those. All SQL goes through the psql client, and any
 * failure there ends the run.
 */
#include "TestServer.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <signal.h>

namespace TestServer {

namespace {
QStringList &madeDatabases()
{
    static QStringList names;
    return names;
}

// Drops the databases of test runs that ended without their cleanup (a crash, a kill), so they
// do not pile up in the cluster: names end in the maker's pid and a count, and that pid is gone.
void dropAbandoned(const QString &cluster)
{
    // The underscore is escaped so that LIKE matches it literally.
    const QStringList names =
        psql(cluster, QStringLiteral("SELECT datname FROM pg_database WHERE datname LIKE 't\\_%'"));
    for (const QString &name : names) {
        const QStringList parts = name.split(QLatin1Char('_'));
        // The pid is the second-to-last part, so t_suite_4321_0 gives 4321. kill with signal 0
        // only probes, and ESRCH means no such process exists.
        const qint64 pid = parts.size() >= 3 ? parts.at(parts.size() - 2).toLongLong() : 0;
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            psql(cluster, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    }
}
} // namespace

QString clusterUrl()
{
    const QString urlFile = qEnvironmentVariable("LEDGERINE_PG_URL_FILE");
    QFile file(urlFile);
    if (urlFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

QStringList psql(const QString &url, const QString &sql)
{
    QProcess client;
    // -X skips the user's startup file, and -A, -t and the tab separator print bare tab-separated
    // rows. ON_ERROR_STOP makes a failing statement give a nonzero exit.
    client.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                          QStringLiteral("-t"), QStringLiteral("-F\t"),
                                          QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                          QStringLiteral("-d"), url, QStringLiteral("-c"), sql});
    if (!client.waitForFinished(60000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        qFatal("psql failed: %s", client.readAllStandardError().constData());
    return QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString freshLedgerUrl()
{
    const QString cluster = clusterUrl();
    if (cluster.isEmpty())
        return {};
    static bool swept = false;
    // The sweep runs once per process, when the first fresh database is made.
    if (!swept) {
        swept = true;
        dropAbandoned(cluster);
    }
    static QAtomicInt counter;
    // Dashes are removed from the lowercased application name, and the atomic counter keeps names
    // distinct within one process.
    const QString name = QStringLiteral("t_%1_%2_%3")
                             .arg(QCoreApplication::applicationName().toLower().remove(QLatin1Char('-')))
                             .arg(QCoreApplication::applicationPid())
                             .arg(counter.fetchAndAddRelaxed(1));
    psql(cluster, QStringLiteral("CREATE DATABASE %1").arg(name));
    madeDatabases().append(name);
    QUrl url(cluster);
    url.setPath(QLatin1Char('/') + name);
    return url.toString();
}

void dropFreshLedgers()
{
    const QString cluster = clusterUrl();
    for (const QString &name : std::as_const(madeDatabases()))
        psql(cluster, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    // The list is emptied so the next test starts with nothing to drop.
    madeDatabases().clear();
}

} // namespace TestServer
