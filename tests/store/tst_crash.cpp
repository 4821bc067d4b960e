#include "support/TestLedger.h"

#include "store/grid/ListQuery.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <csignal>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Every record the child reported: key -> id.
using Returned = QHash<qint64, qint64>;

// What a raw connection to one file says: integrity, and where each returned
// record is. Empty when all is well, else what is wrong.
QString checkFile(const QString &file, const Returned &returned)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open %1").arg(file);
    }
    QString problem;
    auto rows = [&](const QByteArray &sql) {
        QList<QList<QByteArray>> result;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            problem = QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(sqlite3_errmsg(db)));
            return result;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QList<QByteArray> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                row.append(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, column))));
            result.append(row);
        }
        sqlite3_finalize(statement);
        return result;
    };
    const auto integrity = rows("PRAGMA integrity_check");
    if (problem.isEmpty() && (integrity.size() != 1 || integrity[0][0] != "ok"))
        problem = QStringLiteral("integrity_check: %1").arg(QString::fromUtf8(integrity.value(0).value(0)));
    QHash<qint64, QList<qint64>> stored;
    for (const auto &row : rows("SELECT 消费类型, 编号 FROM qian WHERE 消费类型 LIKE 'crash-%'"))
        stored[row[0].mid(6).toLongLong()].append(row[1].toLongLong());
    for (auto it = stored.cbegin(); problem.isEmpty() && it != stored.cend(); ++it) {
        if (it.value().size() != 1)
            problem = QStringLiteral("record %1 is stored %2 times").arg(it.key()).arg(it.value().size());
    }
    for (auto it = returned.cbegin(); problem.isEmpty() && it != returned.cend(); ++it) {
        if (stored.value(it.key()) != QList<qint64>{it.value()})
            problem = QStringLiteral("record %1 (id %2) returned but not stored").arg(it.key()).arg(it.value());
    }
    sqlite3_close(db);
    return problem;
}

} // namespace

class CrashTest : public QObject
{
    Q_OBJECT

private slots:
    void ledgerIsOneFileWrittenThrough();
    void everyReturnedInsertSurvivesAKill();
};

// The file alone is the ledger a user copies: no write-ahead side file, and
// every commit on disk before the action reports it done.
void CrashTest::ledgerIsOneFileWrittenThrough()
{
    TestLedger ledger;
    // A ledger left in write-ahead mode by another tool is brought back to one file.
    ledger.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    StoreConnection con1;
    QCOMPARE(con1.firstValue(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
    QCOMPARE(con1.firstValue(QStringLiteral("PRAGMA synchronous")).toInt(), 2);   // FULL
    QVERIFY(!QFile::exists(ledger.file() + QStringLiteral("-wal")));
}

void CrashTest::everyReturnedInsertSurvivesAKill()
{
    const quint32 seed = qEnvironmentVariableIsSet("LEDGERINE_CRASH_SEED")
        ? quint32(qEnvironmentVariableIntValue("LEDGERINE_CRASH_SEED"))
        : 20090711u;
    QRandomGenerator random(seed);
    const int kills = 60;

    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    Returned returned;
    int insideWrite = 0;
    for (int kill = 0; kill < kills; ++kill) {
        QProcess child;
        child.setWorkingDirectory(ledger.folder());
        // Keys of each run start far apart: a record stored but killed before it was reported never collides.
        child.start(QStringLiteral(CRASH_CHILD), {QString::number(qint64(kill + 1) * 1000000)});
        QVERIFY(child.waitForStarted());
        // Kill at a random moment once it is adding records.
        while (!child.canReadLine() && child.state() == QProcess::Running)
            child.waitForReadyRead(5000);
        QVERIFY2(child.state() == QProcess::Running, child.readAllStandardError().constData());
        usleep(random.bounded(1u, 30000u));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        if (QFile::exists(ledger.file() + QStringLiteral("-journal")))
            ++insideWrite;
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        // The last piece is a line cut short by the kill, or empty.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].split(' ');
            QCOMPARE(fields.size(), 2);
            returned.insert(fields[1].toLongLong(), fields[0].toLongLong());
        }

        // The program opens and lists it (rolling back a write the kill interrupted)...
        StoreConnection con1(QStringLiteral("after-kill"));
        ListQuery qry1(QStringLiteral("qry1"), con1);
        qry1.clearText();
        qry1.addLine(Statements::ListAll);
        qry1.open();
        QVERIFY(qry1.isOpen());
        // ...and, while it has the ledger open, a copy of the file alone is a whole ledger.
        const QString copy = QDir(ledger.folder()).filePath(QStringLiteral("copy.mdb"));
        QFile::remove(copy);
        QVERIFY(QFile::copy(ledger.file(), copy));
        QString problem = checkFile(copy, returned);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after kill %1, the copied file: %2").arg(kill + 1).arg(problem)));
        // The grid reads a long list as it is scrolled: scroll to its end.
        while (qry1.model()->canFetchMore(QModelIndex()))
            qry1.model()->fetchMore(QModelIndex());
        const int listed = qry1.rowCount();
        qry1.close();
        con1.close();
        problem = checkFile(ledger.file(), returned);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after kill %1: %2").arg(kill + 1).arg(problem)));
        QCOMPARE(listed, ledger.count());
    }
    qInfo("seed %u: %d kills survived, %d of them inside a write, %lld returned inserts all kept",
          seed, kills, insideWrite, qint64(returned.size()));
    // Without kills inside a write the test would prove nothing.
    QVERIFY(insideWrite > 0);
}

QTEST_GUILESS_MAIN(CrashTest)
#include "tst_crash.moc"
