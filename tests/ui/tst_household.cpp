/*
 * Drives the server tool as a child process against a scratch folder and checks what a member can
 * then do through the ledger it serves. initTestCase creates and starts a server on a free
 * loopback port and adds the member mum, keeping her printed line and password in fields that the
 * later slots read. Qt Test runs the slots in declaration order, and they depend on it.
 * joiningChecksTheFingerprint stores mum's joined address in m_joined, which memberRights, the
 * backup test and the stop test reuse. stopEndsTheServer must stay last because it shuts the
 * server down. Without the PostgreSQL 15 binaries m_line stays empty, so every server test skips,
 * or fails under CI.
 */
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "store/household/HouseholdServer.h"
#include "ui/family/HouseholdJoin.h"
#include "ui/family/OpenFamilyLedgerWindow.h"
#include "ui_OpenFamilyLedgerWindow.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <libpq-fe.h>

// ledgerine-server end to end in a folder of the test's own (init, start,
// members, rights, backup, stop), and joining its ledger with the line it
// prints: the certificate checked against the fingerprint before anything is sent.
class HouseholdTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void statusWhileRunning();
    void commandsRefuse_data();
    void commandsRefuse();
    void joiningChecksTheFingerprint_data();
    void joiningChecksTheFingerprint();
    void memberRights_data();
    void memberRights();
    void removedMemberIsCutOffAtOnce();
    void backupKeepsFourteenDays();
    void timerRunsTheBackup();
    void stopEndsTheServer();

private:
    // Result of one run of the tool. code is -1 unless the process exited normally, and stdout and
    // stderr are kept apart so checks can look at either.
    struct Ran {
        int code = -1;
        QString out;
        QString err;
    };
    // Appends --dir to every call. An empty folder means m_folder, so only commandsRefuse points
    // the tool elsewhere.
    Ran server(const QStringList &arguments, const QString &folder = {});
    // The address line and the password add-member printed.
    QPair<QString, QString> addMember(const QString &name);
    void skipWithoutServer();

    // Temporary root that is removed with the test object. It holds the server folder, the
    // never-created "nothing here" folder, the units folder and the oddly named folder.
    QTemporaryDir m_root;
    QString m_folder;
    // Stays 0 until initTestCase picks a port.
    int m_port = 0;
    QString m_line;       // mum's line
    QString m_password;   // mum's password
    QString m_joined;     // mum's address once joined
};

namespace {

// Runs SQL on a fresh connection; "" when it went, else the SQLSTATE (or the connection's refusal).
QString tryAs(const QString &url, const QString &sql)
{
    // PQconnectdb returns a connection object even when connecting fails, so it is finished on
    // both paths. A refusal is returned with a "refused: " prefix so it can never be mistaken for
    // a SQLSTATE.
    PGconn *conn = PQconnectdb(url.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString said = QString::fromUtf8(PQerrorMessage(conn));
        PQfinish(conn);
        return QStringLiteral("refused: ") + said;
    }
    PGresult *result = PQexec(conn, sql.toUtf8().constData());
    QString state;
    // Statements such as insert or delete end in COMMAND_OK and select ends in TUPLES_OK. Anything
    // else reports its five-character SQLSTATE.
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
        state = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
    PQclear(result);
    PQfinish(conn);
    return state;
}

// Only the path changes. User, host, port and the TLS query items are kept, so the same member's
// credentials are tried against another database, for example …/ledger?… becoming …/template1?….
QString withDatabase(const QString &url, const QString &database)
{
    QUrl changed(url);
    changed.setPath(u'/' + database);
    return changed.toString();
}

// Listening on port 0 lets the system choose a free port. The probe closes when it returns, so the
// port is only likely to be free when init binds it.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

HouseholdTest::Ran HouseholdTest::server(const QStringList &arguments, const QString &folder)
{
    QProcess tool;
    tool.start(QStringLiteral(SERVER_TOOL),
               arguments + QStringList{QStringLiteral("--dir"), folder.isEmpty() ? m_folder : folder});
    // Waits up to three minutes for the tool. Output is read only after it finishes.
    tool.waitForFinished(180000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

QPair<QString, QString> HouseholdTest::addMember(const QString &name)
{
    const Ran added = server({QStringLiteral("add-member"), name});
    // A failure is only logged. The caller then receives empty strings, which initTestCase's
    // checks reject.
    if (added.code != 0)
        qWarning("%s", qPrintable(added.err));
    QString line;
    QString password;
    // Each label is two characters plus a full-width colon, so mid(3) keeps just the value. A
    // label that never appears leaves its string empty.
    for (const QString &text : added.out.split(u'\n')) {
        if (text.startsWith(QStringLiteral("地址：")))
            line = text.mid(3);
        if (text.startsWith(QStringLiteral("密码：")))
            password = text.mid(3);
    }
    return {line, password};
}

void HouseholdTest::skipWithoutServer()
{
    if (m_line.isEmpty()) {
        // Under CI ("CI" set to "true") missing binaries count as a failure instead of a skip.
        if (qgetenv("CI") == "true")
            QFAIL("ledgerine-server did not set up its server");
        QSKIP("no PostgreSQL 15 server binaries here");
    }
}

void HouseholdTest::initTestCase()
{
    // Test mode redirects the standard locations before the settings, password file and
    // certificate folder are wiped, so a previous run's join cannot leak into this one.
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    QFile::remove(HouseholdJoin::passwordFile());
    QDir(HouseholdJoin::certificateFolder()).removeRecursively();
    // Without initdb this returns early and leaves m_folder and m_line empty. Every server test
    // then skips, and cleanupTestCase sends no stop.
    if (!QFileInfo::exists(QStringLiteral("/usr/lib/postgresql/15/bin/initdb")))
        return;
    // Run as root, the server's account must reach the folder.
    QFile::setPermissions(m_root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // The folder name contains a space, so every --dir argument the tool receives has one in it.
    m_folder = m_root.filePath(QStringLiteral("household server"));
    m_port = freePort();
    const Ran made = server({QStringLiteral("init"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("--port"), QString::number(m_port)});
    QVERIFY2(made.code == 0, qPrintable(made.out + made.err));
    const QFileInfo ownerPassword(m_folder + QStringLiteral("/owner.pgpass"));
    // Qt reports the file owner's bits as both Owner and User. Masking those four out must leave
    // nothing, so no group, other or execute bit is set on the owner's password file.
    QCOMPARE(ownerPassword.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                             | QFileDevice::WriteUser),
             QFileDevice::Permissions());
    const Ran started = server({QStringLiteral("start")});
    QVERIFY2(started.code == 0, qPrintable(started.out + started.err));
    // mum stays the only member, which the one-member count in statusWhileRunning depends on.
    std::tie(m_line, m_password) = addMember(QStringLiteral("mum"));
    QVERIFY2(m_line.startsWith(QStringLiteral("postgresql://mum@127.0.0.1:%1/ledger?fingerprint=sha256:").arg(m_port)),
             qPrintable(m_line));
    QVERIFY(m_password.size() >= 16);
}

void HouseholdTest::cleanupTestCase()
{
    // An empty m_folder means init was never attempted, so there is nothing to stop.
    if (!m_folder.isEmpty())
        server({QStringLiteral("stop")});
}

void HouseholdTest::statusWhileRunning()
{
    skipWithoutServer();
    const Ran status = server({QStringLiteral("status")});
    QCOMPARE(status.code, 0);
    QVERIFY2(status.out.contains(QStringLiteral("正在运行，监听 127.0.0.1 的端口 %1，有 1 位成员").arg(m_port)),
             qPrintable(status.out));
}

void HouseholdTest::commandsRefuse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("elsewhere");   // a folder with no server
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    const QString add = QStringLiteral("add-member");
    const QString remove = QStringLiteral("remove-member");
    // Each row must end with the given exit code and a refusal on stderr. Names are refused for
    // carrying SQL, for upper case, and for clashing with the owner or a server role, and a
    // duplicate member is refused too. Wrong usage exits with 2 instead of 1.
    QTest::newRow("SQL in a name is no member name")
        << QStringList{add, QStringLiteral("x\"; drop role mum; --")} << false << 1 << "不能用作成员名";
    QTest::newRow("upper case is no member name") << QStringList{add, QStringLiteral("Mum")} << false << 1 << "不能用作成员名";
    QTest::newRow("the owner is no member") << QStringList{add, QStringLiteral("ledgerine")} << false << 1 << "不能用作成员名";
    QTest::newRow("a server role is no member") << QStringList{add, QStringLiteral("pg_monitor")} << false << 1
                                                << "不能用作成员名";
    QTest::newRow("a member twice") << QStringList{add, QStringLiteral("mum")} << false << 1 << "已经有一位成员";
    QTest::newRow("the owner cannot be removed") << QStringList{remove, QStringLiteral("ledgerine")} << false << 1
                                                 << "不能用作成员名";
    QTest::newRow("removing who is no member") << QStringList{remove, QStringLiteral("dad")} << false << 1
                                               << "没有叫 dad 的成员";
    QTest::newRow("init over a server") << QStringList{QStringLiteral("init"), QStringLiteral("--listen"),
                                                       QStringLiteral("127.0.0.1")}
                                        << false << 1 << "已经有一个家庭账本服务器";
    QTest::newRow("a listen address with a second one") << QStringList{QStringLiteral("init"), QStringLiteral("--listen"),
                                                                       QStringLiteral("127.0.0.1,0.0.0.0")}
                                                        << true << 1 << "监听地址";
    QTest::newRow("a folder with no server") << QStringList{QStringLiteral("status")} << true << 1 << "没有家庭账本服务器";
    QTest::newRow("a member without a name") << QStringList{add} << false << 2 << "用法";
}

void HouseholdTest::commandsRefuse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, elsewhere);
    QFETCH(int, code);
    QFETCH(QString, said);
    skipWithoutServer();

    // The "nothing here" folder is never created. The check after the comparison makes sure no
    // refused command, including init with two listen addresses, leaves a data folder behind.
    const Ran ran = server(arguments, elsewhere ? m_root.filePath(QStringLiteral("nothing here")) : QString());
    QCOMPARE(ran.code, code);
    QVERIFY2(ran.err.contains(said), qPrintable(ran.err));
    QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("nothing here/data"))));
}

void HouseholdTest::joiningChecksTheFingerprint_data()
{
    QTest::addColumn<QString>("change");   // what is done to the printed line
    QTest::addColumn<QString>("said");     // a part of the refusal, or empty when it opens

    QTest::newRow("another server's fingerprint is refused") << "other" << "指纹不符";
    QTest::newRow("a fingerprint cut short is refused") << "short" << "指纹不完整";
    QTest::newRow("a server without TLS is refused") << "plain" << "不提供加密连接";
    QTest::newRow("the line as printed opens the ledger") << "" << "";
}

void HouseholdTest::joiningChecksTheFingerprint()
{
    QFETCH(QString, change);
    QFETCH(QString, said);
    skipWithoutServer();

    QString line = m_line;
    // "other" keeps the line up to and including "sha256:" (7 characters) and appends 31 "AB:" and
    // one "AB", which gives 32 well-formed byte groups that match no real certificate. "short"
    // chops the last three characters, so the fingerprint is incomplete.
    if (change == QLatin1String("other"))
        line = line.left(line.indexOf(QStringLiteral("sha256:")) + 7) + QStringLiteral("AB:").repeated(31) + QStringLiteral("AB");
    else if (change == QLatin1String("short"))
        line.chop(3);
    else if (change == QLatin1String("plain")) {
        // The ctest fixture's cluster speaks no TLS.
        const QUrl cluster(TestServer::clusterUrl());
        if (cluster.isEmpty())
            QSKIP("no PostgreSQL test cluster (run through ctest)");
        // Only the port changes, so the fingerprint stays valid while the address now leads to the
        // cluster that offers no TLS.
        QUrl plain(line);
        plain.setPort(cluster.port());
        line = plain.toString();
    }

    BoxRecorder boxes;
    QList<Location> opened;
    // Records every ledger the window asks to open and accepts it. An empty list therefore means
    // the window refused before opening anything.
    OpenFamilyLedgerWindow window(nullptr, [&opened](const Location &ledger) {
        opened.append(ledger);
        return true;
    });
    window.ui->cbbAddress->setEditText(line);
    window.ui->edtPassword->setText(m_password);
    window.ui->btnsAnswer->button(QDialogButtonBox::Open)->click();

    // A refusal must produce no opened ledger, exactly one message box with the expected text, and
    // no password file written.
    if (!said.isEmpty()) {
        QCOMPARE(opened.size(), 0);
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes.first().text.contains(said), qPrintable(boxes.boxes.first().text));
        QVERIFY(!QFileInfo::exists(HouseholdJoin::passwordFile()));
        return;
    }
    QCOMPARE(boxes.texts(), QStringList{});
    QCOMPARE(opened.size(), 1);
    // Only the last row sets m_joined, and memberRights and the later slots need it.
    m_joined = opened.first().path;
    const QUrlQuery query{QUrl(m_joined)};
    // The joined address replaces the fingerprint with certificate pinning: verify-ca against a
    // saved certificate whose fingerprint equals that of the server's own data/server.crt.
    QCOMPARE(query.queryItemValue(QStringLiteral("sslmode")), QStringLiteral("verify-ca"));
    QVERIFY(!query.hasQueryItem(QStringLiteral("fingerprint")));
    QFile kept(query.queryItemValue(QStringLiteral("sslrootcert")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QFile certificate(m_folder + QStringLiteral("/data/server.crt"));
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    QCOMPARE(HouseholdServer::fingerprint(kept.readAll()), HouseholdServer::fingerprint(certificate.readAll()));
    // The password: in the password file only, readable by its owner only.
    QFile passwords(HouseholdJoin::passwordFile());
    QVERIFY(passwords.open(QIODevice::ReadOnly));
    QVERIFY(passwords.readAll().contains(m_password.toUtf8()));
    // Neither group nor others may read the password file, and neither the address nor any
    // settings value may contain the password.
    QCOMPARE(passwords.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QVERIFY(!m_joined.contains(m_password));
    for (const QString &key : QSettings().allKeys())
        QVERIFY(!QSettings().value(key).toString().contains(m_password));
}

void HouseholdTest::memberRights_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("outcome");   // "" done, a SQLSTATE, or "refused" for the connection

    // Rows cover rights the member has (insert, select, delete on a side table) and rights denied
    // with a privilege error. The postgres and template1 databases must refuse the connection
    // itself.
    QTest::newRow("adds a record") << "ledger"
                                   << "insert into qian (消费类型, 消费价格, 消费时间) values ('米', 12.5, '2026-12-14')" << "";
    QTest::newRow("reads the records") << "ledger" << "select count(*) from qian" << "";
    QTest::newRow("writes a side table") << "ledger" << "delete from bill_rules" << "";
    QTest::newRow("cannot make a table") << "ledger" << "create table mine (x int)" << "42501";
    QTest::newRow("cannot drop the records") << "ledger" << "drop table qian" << "42501";
    QTest::newRow("cannot empty the records at a stroke") << "ledger" << "truncate qian" << "42501";
    QTest::newRow("cannot make a role") << "ledger" << "create role helper login" << "42501";
    QTest::newRow("cannot reach the postgres database") << "postgres" << "select 1" << "refused";
    QTest::newRow("cannot reach a template") << "template1" << "select 1" << "refused";
}

void HouseholdTest::memberRights()
{
    QFETCH(QString, database);
    QFETCH(QString, sql);
    QFETCH(QString, outcome);
    skipWithoutServer();
    // Relies on joiningChecksTheFingerprint having set m_joined earlier.
    QVERIFY2(!m_joined.isEmpty(), "mum has not joined");

    const QString said = tryAs(withDatabase(m_joined, database), sql);
    if (outcome == QLatin1String("refused"))
        QVERIFY2(said.startsWith(QStringLiteral("refused: ")), qPrintable(said));
    else
        QCOMPARE(said, outcome);
}

void HouseholdTest::removedMemberIsCutOffAtOnce()
{
    skipWithoutServer();
    // dad joins through HouseholdJoin directly, without the window, and his connection is used
    // once before removal.
    const auto [line, password] = addMember(QStringLiteral("dad"));
    const Location joined =
        HouseholdJoin::withKeptPassword(HouseholdJoin::verified(Location::parse(line)), password);
    PGconn *open = PQconnectdb(joined.path.toUtf8().constData());
    QCOMPARE(PQstatus(open), CONNECTION_OK);
    PQclear(PQexec(open, "select 1"));

    const Ran removed = server({QStringLiteral("remove-member"), QStringLiteral("dad")});
    QVERIFY2(removed.code == 0, qPrintable(removed.err));
    // The connection opened before remove-member must fail its next query, so removal ends live
    // sessions as well as new logins.
    PGresult *next = PQexec(open, "select count(*) from qian");
    QVERIFY(PQresultStatus(next) != PGRES_TUPLES_OK);
    PQclear(next);
    PQfinish(open);
    QVERIFY(tryAs(joined.path, QStringLiteral("select 1")).startsWith(QStringLiteral("refused: ")));
    // mum keeps her access.
    QCOMPARE(tryAs(m_joined, QStringLiteral("select 1")), QString());
}

void HouseholdTest::backupKeepsFourteenDays()
{
    skipWithoutServer();
    QVERIFY2(!m_joined.isEmpty(), "mum has not joined");
    // A record is written first so the copy has a nonzero count and sum to compare.
    const auto ledger = LedgerStore::open(Location::parse(m_joined), LedgerStore::Hearing::None);
    ledger->write([](WriteTx &tx) {
        Record record;
        record.item = QStringLiteral("电费");
        record.amount = Amount::fromUnits(1234500);
        record.day = QDate(2026, 12, 1);
        tx.add(record);
    });
    const Totals onServer = ledger->totals({});

    // Fifteen earlier days' copies and a file of the household's own.
    const QString backups = m_folder + QStringLiteral("/backups");
    QDir().mkpath(backups);
    const QDate today = QDate::currentDate();
    QStringList expected{QStringLiteral("notes.txt"), QStringLiteral("qian-%1.mdb").arg(today.toString(Qt::ISODate))};
    // Fifteen earlier daily copies are made. Only days 1 to 13 are expected to stay, which
    // together with today's new copy keeps fourteen dated files, so the copies from 14 and 15 days
    // back must go. notes.txt does not match the copy pattern and must survive.
    for (int back = 1; back <= 15; ++back) {
        const QString name = QStringLiteral("qian-%1.mdb").arg(today.addDays(-back).toString(Qt::ISODate));
        QFile old(backups + u'/' + name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        if (back <= 13)
            expected.append(name);
    }
    QFile notes(backups + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    const Ran ran = server({QStringLiteral("backup")});
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QStringList left = QDir(backups).entryList(QDir::Files);
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
    // Opens today's copy as a file ledger and compares its count and sum with the server's.
    const auto copy = LedgerStore::open(Location::file(backups + QStringLiteral("/qian-%1.mdb").arg(today.toString(Qt::ISODate))),
                                        LedgerStore::Hearing::None);
    const Totals saved = copy->totals({});
    QCOMPARE(saved.count, onServer.count);
    QCOMPARE(saved.sum.units(), onServer.sum.units());
    QVERIFY(saved.count >= 1);
}

void HouseholdTest::timerRunsTheBackup()
{
    // Needs no running server. The folder name holds a percent sign and double quotes, so the
    // unit's quoting is tested.
    const QString units = m_root.filePath(QStringLiteral("units"));
    const QString folder = m_root.filePath(QStringLiteral("a 100% \"odd\" folder"));
    HouseholdServer::installTimer(folder, QStringLiteral("/usr/bin/ledgerine-server"), units);
    QFile service(units + QStringLiteral("/ledgerine-backup.service"));
    QVERIFY(service.open(QIODevice::ReadOnly));
    // The expected ExecStart quotes the tool and the folder, doubles the percent sign and
    // backslash-escapes the inner quotes. The timer must run daily.
    QVERIFY2(service.readAll().contains(
                 "ExecStart=\"/usr/bin/ledgerine-server\" backup --dir \"" + m_root.path().toUtf8()
                 + "/a 100%% \\\"odd\\\" folder\"\n"),
             "the service runs backup on the folder, quoted for systemd");
    QFile timer(units + QStringLiteral("/ledgerine-backup.timer"));
    QVERIFY(timer.open(QIODevice::ReadOnly));
    QVERIFY(timer.readAll().contains("OnCalendar=daily"));
}

void HouseholdTest::stopEndsTheServer()
{
    skipWithoutServer();
    // After stop, status exits with 3 and reports that the server is not running, and mum's
    // connection is refused.
    QCOMPARE(server({QStringLiteral("stop")}).code, 0);
    const Ran status = server({QStringLiteral("status")});
    QCOMPARE(status.code, 3);
    QVERIFY2(status.out.contains(QStringLiteral("没有运行")), qPrintable(status.out));
    QVERIFY(tryAs(m_joined, QStringLiteral("select 1")).startsWith(QStringLiteral("refused: ")));
}

QTEST_MAIN(HouseholdTest)
#include "tst_household.moc"
