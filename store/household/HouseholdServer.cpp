/*
 * Sets up and runs a household ledger's PostgreSQL server inside one folder, and manages its
 * members and backups. init builds the cluster: the owner's password file, initdb, a self-made
 * certificate, pg_hba.conf and appended postgresql.conf settings, then server.ini with the listen
 * address and port. After that it starts the server to create the ledger database and schema and
 * grant member rights, and stops it again. Every later call finds the server through where(),
 * which reads server.ini and fails when no cluster is there. addMember, removeMember and backup
 * also need it running. Server tools run through runTool, and under runuser as the postgres
 * account when this program runs as root.
 */
#include "store/household/HouseholdServer.h"

#include "store/api/LedgerStore.h"
#include "store/api/StoreError.h"
#include "store/backup/LedgerBackups.h"
#include "store/postgres/PgHousehold.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <pwd.h>
#include <unistd.h>

namespace HouseholdServer {
namespace {

// Debian's server binaries of the one version this program sets up.
const QString ServerBinaries = QStringLiteral("/usr/lib/postgresql/15/bin");
// The system account that owns the cluster's files and runs its tools when this program runs as
// root.
const QString ServerAccount = QStringLiteral("postgres");

// Every path is built from the absolute form of the folder given, so a relative folder gives the
// same files wherever tools later run.
struct Folder {
    explicit Folder(const QString &path) : root(QDir(path).absolutePath()) {}
    QString root;
    QString file(const QString &name) const { return root + u'/' + name; }
    QString data() const { return file(QStringLiteral("data")); }
    QString passwordFile() const { return file(QStringLiteral("owner.pgpass")); }
    QString settings() const { return file(QStringLiteral("server.ini")); }
    QString log() const { return file(QStringLiteral("server.log")); }
    QString backups() const { return file(QStringLiteral("backups")); }
    QString shown() const { return QDir::toNativeSeparators(root); }
};

// Every failure here is a StoreError of kind Other, with the user's text and any tool output as
// detail.
[[noreturn]] void fail(const QString &text, const QString &detail = QString())
{
    throw StoreError(text, StoreError::Other, detail);
}

bool asRoot()
{
    return ::geteuid() == 0;
}

// The account the server runs as: the postgres account under root, else whoever runs this.
void giveToServer(const QString &path)
{
    // Run as an ordinary account, files already belong to the account that runs the server.
    if (!asRoot())
        return;
    const passwd *account = ::getpwnam(ServerAccount.toLatin1().constData());
    if (!account)
        fail(QStringLiteral("以 root 运行时服务器要用系统账户 postgres 运行，但这台机器上没有这个账户。"
                            "请安装软件包 postgresql，或换一个普通账户运行。"));
    // Both owner and group are set to the postgres account's.
    if (::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) != 0)
        fail(QStringLiteral("无法把 %1 交给 postgres 账户。").arg(QDir::toNativeSeparators(path)));
}

struct Ran {
    bool ok = false;
    QString output;
};

// A server tool, as the server's account; never through a shell, every argument fixed or checked.
Ran runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    // Errors are merged into the output, so failure details include what the tool wrote on stderr.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    if (asRoot()) {
        tool.setProgram(QStringLiteral("runuser"));
        // E.g. pg_ctl becomes runuser -u postgres -- pg_ctl followed by its arguments.
        tool.setArguments(QStringList{QStringLiteral("-u"), ServerAccount, QStringLiteral("--"), program} + arguments);
    } else {
        tool.setProgram(program);
        tool.setArguments(arguments);
    }
    tool.start();
    Ran ran;
    // A tool that fails to start within ten seconds gives its error text and ok false.
    if (!tool.waitForStarted(10000)) {
        ran.output = tool.errorString();
        return ran;
    }
    // Closing stdin means a tool that reads input gets end of file instead of waiting.
    tool.closeWriteChannel();
    tool.waitForFinished(120000);
    ran.output = QString::fromLocal8Bit(tool.readAll()).trimmed();
    // Success needs a normal exit with code 0.
    ran.ok = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return ran;
}

QString serverTool(const QString &name)
{
    const QString path = ServerBinaries + u'/' + name;
    if (!QFileInfo(path).isExecutable())
        fail(QStringLiteral("找不到 PostgreSQL 15 的服务器程序 %1。请先安装软件包 postgresql-15。").arg(path));
    return path;
}

// Written whole with the mode given before any byte is in it.
void writePrivate(const QString &path, const QByteArray &content, bool forServer)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("无法写入 %1。请检查文件夹的权限。").arg(QDir::toNativeSeparators(path)), file.errorString());
    // Owner-only read and write is set before any content goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
    if (!file.commit())
        fail(QStringLiteral("无法写入 %1。请检查磁盘空间。").arg(QDir::toNativeSeparators(path)), file.errorString());
    // Handed to the server's account only after the file is whole.
    if (forServer)
        giveToServer(path);
}

QString randomPassword()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 24; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return password;
}

// A value inside single quotes of postgresql.conf.
QString confQuoted(const QString &value)
{
    // Single quotes are doubled, e.g. it's becomes 'it''s'.
    return u'\'' + QString(value).replace(u'\'', QStringLiteral("''")) + u'\'';
}

bool isLoopback(const QString &listen)
{
    // Any 127. prefix counts, as do localhost and ::1; this picks the networks pg_hba.conf admits.
    return listen == QLatin1String("localhost") || listen.startsWith(QLatin1String("127.")) || listen == QLatin1String("::1");
}

struct Where {
    QString listen;
    int port = 0;
};

Where where(const Folder &folder)
{
    // Both the cluster's PG_VERSION and server.ini must exist, so a folder init never finished is
    // refused.
    if (!QFileInfo::exists(folder.file(QStringLiteral("data/PG_VERSION"))) || !QFileInfo::exists(folder.settings()))
        fail(QStringLiteral("文件夹 %1 里没有家庭账本服务器。先用 ledgerine-server init 建立它（或用 --dir 指出它所在的文件夹）。")
                 .arg(folder.shown()));
    QSettings settings(folder.settings(), QSettings::IniFormat);
    // A missing port reads as 0.
    return {settings.value(QStringLiteral("listen")).toString(), settings.value(QStringLiteral("port")).toInt()};
}

PgHousehold::Owner owner(const Folder &folder, const Where &at)
{
    // The folder root doubles as the socket directory set in postgresql.conf, which is where the
    // owner may sign in.
    return {folder.root, at.port, OwnerRole, folder.passwordFile()};
}

bool running(const Folder &folder)
{
    // pg_ctl status exits with 0 only while a server runs on this data folder.
    return runTool(serverTool(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), folder.data(), QStringLiteral("status")}).ok;
}

void startServer(const Folder &folder)
{
    // -w waits up to 60 seconds for the server to accept connections; its log goes to server.log.
    const Ran ran = runTool(serverTool(QStringLiteral("pg_ctl")),
                            {QStringLiteral("-D"), folder.data(), QStringLiteral("-l"), folder.log(), QStringLiteral("-w"),
                             QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
    if (!ran.ok)
        fail(QStringLiteral("家庭账本服务器没有启动。原因写在 %1 里（常见的是端口已被别的程序占用，或监听的地址不是本机的）。")
                 .arg(QDir::toNativeSeparators(folder.log())),
             ran.output);
}

void stopServer(const Folder &folder)
{
    // Fast mode stops the server without waiting for connected clients to leave, and -w waits
    // until it is down.
    const Ran ran = runTool(serverTool(QStringLiteral("pg_ctl")),
                            {QStringLiteral("-D"), folder.data(), QStringLiteral("-m"), QStringLiteral("fast"),
                             QStringLiteral("-w"), QStringLiteral("stop")});
    if (!ran.ok)
        fail(QStringLiteral("家庭账本服务器没有停下来。"), ran.output);
}

void requireRunning(const Folder &folder)
{
    if (!running(folder))
        fail(QStringLiteral("家庭账本服务器没有运行。先运行 ledgerine-server start --dir %1。").arg(folder.shown()));
}

void checkMemberName(const QString &name)
{
    // The owner's role name is refused even when it fits the name rules.
    if (!PgHousehold::isMemberName(name) || name == OwnerRole)
        fail(QStringLiteral("“%1”不能用作成员名。成员名只能由小写英文字母、数字和下划线组成，以字母开头，最多 32 个字符，"
                            "也不能是服务器自己的名字（%2、postgres、以 pg_ 开头的）。")
                 .arg(name, OwnerRole));
}

QString hostInUrl(const QString &listen)
{
    // IPv6 addresses are bracketed for the URL, e.g. ::1 becomes [::1].
    return listen.contains(u':') ? u'[' + listen + u']' : listen;
}

void makeCluster(const Folder &folder, const QString &listen, int port)
{
    const QString password = randomPassword();
    // The pgpass line matches any host, port and database for the owner role; this copy stays with
    // the folder's owner, not the server's account.
    writePrivate(folder.passwordFile(), "*:*:*:" + OwnerRole.toUtf8() + ':' + password.toUtf8() + '\n', false);
    // initdb reads the owner's password from a file of the server's account, gone right after.
    const QString once = folder.file(QStringLiteral("initdb.password"));
    // Given to the server's account, since initdb runs as that account and must read it.
    writePrivate(once, password.toUtf8() + '\n', true);
    const Ran made = runTool(serverTool(QStringLiteral("initdb")),
                             {QStringLiteral("-D"), folder.data(), QStringLiteral("-U"), OwnerRole,
                              QStringLiteral("--pwfile=") + once, QStringLiteral("--auth-local=scram-sha-256"),
                              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--encoding=UTF8"),
                              QStringLiteral("--locale=C.UTF-8")});
    // Removed whether initdb worked or not, so the plain password never outlives this step.
    QFile::remove(once);
    if (!made.ok)
        fail(QStringLiteral("无法在 %1 里建立服务器的数据库（initdb）。以 root 运行时，postgres 账户要能进入这个文件夹和它的上级文件夹。")
                 .arg(folder.shown()),
             made.output);

    // A certificate of its own: members check its fingerprint once, then libpq checks it on every connection.
    const QString certificate = folder.file(QStringLiteral("data/server.crt"));
    const QString key = folder.file(QStringLiteral("data/server.key"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        fail(QStringLiteral("找不到 openssl 命令，无法给服务器做证书。请先安装软件包 openssl。"));
    const Ran signed_ = runTool(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                          QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                          QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("7300"),
                                          QStringLiteral("-subj"), QStringLiteral("/CN=Ledgerine household server"),
                                          QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                          QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    // PostgreSQL refuses a key file others can read, so failing to tighten its mode counts as
    // failure.
    if (!signed_.ok || !QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(QStringLiteral("无法给服务器做证书（openssl）。"), signed_.output);

    // Members over TLS with their password, to the ledger's database only; the owner on the folder's socket.
    QByteArray hba = "# Made by ledgerine-server: the owner on this folder's socket; members over TLS, to the ledger only.\n"
                     "local   all      " + OwnerRole.toUtf8() + "  scram-sha-256\n";
    // Members come in from loopback only when the server listens on loopback; otherwise they come
    // from the server's own subnets.
    const QList<QString> networks = isLoopback(listen)
        ? QList<QString>{QStringLiteral("127.0.0.1/32"), QStringLiteral("::1/128")}
        : QList<QString>{QStringLiteral("samenet")};
    for (const QString &network : networks)
        hba += "hostssl " + LedgerDatabase.toUtf8() + "   +ledgerine_member  " + network.toUtf8() + "  scram-sha-256\n";
    writePrivate(folder.file(QStringLiteral("data/pg_hba.conf")), hba, true);

    // Appended, so these settings come after initdb's own and take precedence.
    QFile conf(folder.file(QStringLiteral("data/postgresql.conf")));
    if (!conf.open(QIODevice::Append))
        fail(QStringLiteral("无法写入服务器的设置 %1。").arg(QDir::toNativeSeparators(conf.fileName())), conf.errorString());
    conf.write(QStringLiteral("\n# ledgerine-server\nlisten_addresses = %1\nport = %2\nunix_socket_directories = %3\n"
                              "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n"
                              "ssl_min_protocol_version = 'TLSv1.2'\npassword_encryption = 'scram-sha-256'\n")
                   .arg(confQuoted(listen))
                   .arg(port)
                   .arg(confQuoted(folder.root))
                   .toUtf8());
    conf.close();

    // Written last: where() treats a folder with server.ini as set up.
    QSettings settings(folder.settings(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("listen"), listen);
    settings.setValue(QStringLiteral("port"), port);
    settings.sync();
}

void makeLedger(const Folder &folder, const Where &at)
{
    // Connects to the postgres database, since the ledger database does not exist yet.
    PgHousehold(owner(folder, at), QStringLiteral("postgres")).makeLedgerDatabase(LedgerDatabase);
    // The schema as ledgerine-init makes it, by the owner, so the members' default rights cover it.
    LedgerStore::create(Location::parse(owner(folder, at).url(LedgerDatabase)));
    // Grants come after the schema exists, so its tables are covered.
    PgHousehold(owner(folder, at), LedgerDatabase).grantMembers();
}

} // namespace

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/server");
}

QStringList init(const QString &path, const QString &listen, int port)
{
    const Folder folder(path);
    static const QRegularExpression address(QStringLiteral("^[A-Za-z0-9.:-]{1,253}$"));
    // The pattern keeps quotes, spaces and commas out of the address written into postgresql.conf;
    // * and a leading dash are refused on top.
    if (!address.match(listen).hasMatch() || listen == QLatin1String("*") || listen.startsWith(u'-'))
        fail(QStringLiteral("监听地址“%1”不对。请给一个本机的地址（例如 192.168.1.10）或 localhost。").arg(listen));
    if (port < 1 || port > 65535)
        fail(QStringLiteral("端口 %1 不对，应在 1 到 65535 之间。").arg(port));
    // An existing cluster is never touched or overwritten.
    if (QFileInfo::exists(folder.data()))
        fail(QStringLiteral("文件夹 %1 里已经有一个家庭账本服务器，没有改动它。要重新建立，请换一个文件夹。").arg(folder.shown()));
    // Checked before the folder is made, so a missing initdb leaves nothing behind.
    serverTool(QStringLiteral("initdb"));
    if (!QDir().mkpath(folder.root))
        fail(QStringLiteral("无法建立文件夹 %1。").arg(folder.shown()));
    // Owner-only access to the folder, then given to the server's account when root.
    QFile::setPermissions(folder.root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    giveToServer(folder.root);

    bool started = false;
    try {
        makeCluster(folder, listen, port);
        // Read back from the server.ini just written, which also checks the cluster exists.
        const Where at = where(folder);
        startServer(folder);
        started = true;
        makeLedger(folder, at);
        stopServer(folder);
    } catch (...) {
        // Half made is no server: the folder is left as it was, so init can be run again.
        if (started)
            runTool(serverTool(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), folder.data(), QStringLiteral("-m"),
                                                          QStringLiteral("immediate"), QStringLiteral("stop")});
        // The data folder goes with the certificate, key and configs inside it; the password file
        // and server.ini go too, while the root folder itself stays.
        QDir(folder.data()).removeRecursively();
        for (const QString &made : {folder.passwordFile(), folder.settings()})
            QFile::remove(made);
        throw;
    }
    return {QStringLiteral("已在 %1 建立家庭账本服务器：只监听 %2 的端口 %3，账本数据库 %4，加密连接，成员凭密码进入。")
                .arg(folder.shown(), listen)
                .arg(port)
                .arg(LedgerDatabase),
            QStringLiteral("用 ledgerine-server start 启动它，再用 ledgerine-server add-member 名字 为每位家人开一个成员。")};
}

QStringList installTimer(const QString &path, const QString &program, const QString &unitFolder)
{
    const Folder folder(path);
    // systemd reads "%" as a specifier and splits unquoted words.
    const auto quoted = [](const QString &text) {
        // Backslashes are escaped first so the escapes added after them are not doubled; e.g. 50%
        // becomes "50%%".
        return u'"' + QString(text).replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'%', QStringLiteral("%%")) + u'"';
    };
    const QByteArray service = "[Unit]\nDescription=Ledgerine household ledger: the day's backup\n\n"
                               "[Service]\nType=oneshot\nExecStart="
        + quoted(program).toUtf8() + " backup --dir " + quoted(folder.root).toUtf8() + '\n';
    const QByteArray timer = "[Unit]\nDescription=Ledgerine household ledger: a backup every day\n\n"
                             "[Timer]\nOnCalendar=daily\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
    if (!QDir().mkpath(unitFolder))
        fail(QStringLiteral("无法建立文件夹 %1。").arg(QDir::toNativeSeparators(unitFolder)));
    for (const auto &[name, content] : {std::pair{QStringLiteral("ledgerine-backup.service"), service},
                                        std::pair{QStringLiteral("ledgerine-backup.timer"), timer}}) {
        QSaveFile file(unitFolder + u'/' + name);
        // A short write counts as failure, and the unit file is replaced only on commit.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            fail(QStringLiteral("无法写入 %1。").arg(QDir::toNativeSeparators(file.fileName())), file.errorString());
    }
    return {QStringLiteral("已在 %1 写好每天备份一次的定时器。用 systemctl --user daemon-reload 和 "
                           "systemctl --user enable --now ledgerine-backup.timer 打开它。")
                .arg(QDir::toNativeSeparators(unitFolder))};
}

QStringList start(const QString &path)
{
    const Folder folder(path);
    const Where at = where(folder);
    // Already running: nothing is started and the schema step is skipped.
    if (running(folder))
        return {QStringLiteral("家庭账本服务器已经在运行（%1 的端口 %2）。").arg(at.listen).arg(at.port)};
    startServer(folder);
    // Members may not change the schema, so a ledger made by an earlier release
    // is brought up to this one's here, by its owner.
    LedgerStore::open(Location::parse(owner(folder, at).url(LedgerDatabase)), LedgerStore::Hearing::None);
    return {QStringLiteral("家庭账本服务器已启动，监听 %1 的端口 %2。").arg(at.listen).arg(at.port)};
}

QStringList stop(const QString &path)
{
    const Folder folder(path);
    where(folder);
    if (!running(folder))
        return {QStringLiteral("家庭账本服务器本来就没有运行。")};
    stopServer(folder);
    return {QStringLiteral("家庭账本服务器已停止。")};
}

Status status(const QString &path)
{
    const Folder folder(path);
    const Where at = where(folder);
    Status status;
    status.listen = at.listen;
    status.port = at.port;
    status.running = running(folder);
    if (!status.running) {
        status.lines = {QStringLiteral("家庭账本服务器没有运行（文件夹 %1）。").arg(folder.shown())};
        return status;
    }
    // Members are counted only while the server runs, since counting needs a connection.
    status.members = PgHousehold(owner(folder, at), LedgerDatabase).memberCount();
    status.lines = {QStringLiteral("家庭账本服务器正在运行，监听 %1 的端口 %2，有 %3 位成员。")
                        .arg(at.listen)
                        .arg(at.port)
                        .arg(status.members)};
    return status;
}

NewMember addMember(const QString &path, const QString &name)
{
    checkMemberName(name);
    const Folder folder(path);
    const Where at = where(folder);
    requireRunning(folder);
    PgHousehold household(owner(folder, at), LedgerDatabase);
    // Any existing role blocks the name, not only members.
    if (household.roleExists(name))
        fail(QStringLiteral("已经有一位成员（或服务器自己的角色）叫 %1。请换一个名字，或先用 remove-member 去掉原来的。").arg(name));
    // Read before the member is made: a member with no line to paste is no use.
    QFile certificate(folder.file(QStringLiteral("data/server.crt")));
    if (!certificate.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法读取服务器的证书 %1。").arg(QDir::toNativeSeparators(certificate.fileName())));
    // Rights on tables a newer schema added before this member came.
    household.grantMembers();
    NewMember member;
    member.password = randomPassword();
    household.addMember(name, member.password);
    // The member's line carries the certificate fingerprint that a connection checks the server
    // against.
    member.line = QStringLiteral("postgresql://%1@%2:%3/%4?fingerprint=%5")
                      .arg(name, hostInUrl(at.listen))
                      .arg(at.port)
                      .arg(LedgerDatabase, fingerprint(certificate.readAll()));
    return member;
}

void removeMember(const QString &path, const QString &name)
{
    checkMemberName(name);
    const Folder folder(path);
    const Where at = where(folder);
    requireRunning(folder);
    PgHousehold household(owner(folder, at), LedgerDatabase);
    // Only an existing member is removed; any other role of that name is refused.
    if (!household.isMember(name))
        fail(QStringLiteral("没有叫 %1 的成员，没有改动。用 ledgerine-server status 看有几位成员。").arg(name));
    household.removeMember(name);
}

QString backup(const QString &path, const QDate &today)
{
    const Folder folder(path);
    const Where at = where(folder);
    requireRunning(folder);
    if (!QDir().mkpath(folder.backups()))
        fail(QStringLiteral("无法建立备份文件夹 %1。").arg(QDir::toNativeSeparators(folder.backups())));
    // A second backup on the same day targets the same file name.
    const QString target = folder.backups() + QStringLiteral("/qian-%1.mdb").arg(today.toString(Qt::ISODate));
    LedgerBackups::saveServerLedger(Location::parse(owner(folder, at).url(LedgerDatabase)), target);
    // The names sort as their days do: the newest fourteen stay.
    static const QRegularExpression dated(QStringLiteral("^qian-\\d{4}-\\d{2}-\\d{2}\\.mdb$"));
    // Sorted by name, newest first; names not of the exact dated form are dropped below, so they
    // are never counted or deleted.
    QStringList days = QDir(folder.backups()).entryList({QStringLiteral("qian-*.mdb")}, QDir::Files, QDir::Name | QDir::Reversed);
    days.removeIf([](const QString &name) { return !dated.match(name).hasMatch(); });
    // Everything past the first KeptBackups names is removed.
    for (const QString &old : days.mid(KeptBackups))
        QFile::remove(folder.backups() + u'/' + old);
    return target;
}

QString fingerprint(const QByteArray &pem)
{
    static const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray end = "-----END CERTIFICATE-----";
    const qsizetype from = pem.indexOf(begin);
    // The end marker is searched after the begin marker; either one missing gives an empty
    // fingerprint.
    const qsizetype to = pem.indexOf(end, from + 1);
    if (from < 0 || to < 0)
        return QString();
    // The base64 body between the markers, with line breaks and spaces stripped, decodes to the
    // DER certificate that is hashed.
    const QByteArray der = QByteArray::fromBase64(pem.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', ""));
    // Uppercase hex bytes joined by colons, e.g. bytes ab 01 give sha256:AB:01.
    return QStringLiteral("sha256:")
        + QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

} // namespace HouseholdServer
