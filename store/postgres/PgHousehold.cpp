/*
 * Speaks to the household server as its owner over one libpq connection, opened in the constructor
 * from the socket folder, port, role and password file and closed in the destructor. Every
 * statement goes through single(), which sends the text with its parameters and gives back the
 * first field of the first row, or nothing; run() drops that answer. Role and database names
 * cannot be parameters, so identifier() quotes them with the server's own quoting and withName()
 * puts them where a statement says "%1" and "%2". Failures become StoreError with the server's
 * message as detail.
 */
#include "store/postgres/PgHousehold.h"

#include "store/api/StoreError.h"
#include "store/postgres/PgHouseholdStatements.h"

#include <QList>
#include <QRegularExpression>
#include <QUrl>
#include <cstring>
#include <libpq-fe.h>
#include <memory>

namespace S = PgHouseholdStatements;

namespace {

QString engineText(const PGconn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// The second name goes in only when one is given: the default argument is a null QByteArray.
QByteArray withName(const char *statement, const QByteArray &name, const QByteArray &second = {})
{
    QByteArray text(statement);
    text.replace("%1", name);
    if (!second.isNull())
        text.replace("%2", second);
    return text;
}

} // namespace

QString PgHousehold::Owner::url(const QString &database) const
{
    // A socket folder /srv/h/data goes into the URL as host=%2Fsrv%2Fh%2Fdata, its slashes
    // percent-encoded.
    const auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // Put together, not through arg(): the percent-encoded parts hold "%2F" and the like.
    return QStringLiteral("postgresql://") + encoded(role) + QStringLiteral("@/") + encoded(database)
        + QStringLiteral("?host=") + encoded(socketFolder) + QStringLiteral("&port=") + QString::number(port)
        + QStringLiteral("&passfile=") + encoded(passwordFile);
}

PgHousehold::PgHousehold(const Owner &owner, const QString &database) : m_owner(owner)
{
    const QByteArray host = owner.socketFolder.toUtf8();
    const QByteArray port = QByteArray::number(owner.port);
    const QByteArray user = owner.role.toUtf8();
    const QByteArray passfile = owner.passwordFile.toUtf8();
    const QByteArray dbname = database.toUtf8();
    // expand_dbname is 0, so the database name is taken as it stands, never parsed as a connection
    // string; connect_timeout counts seconds.
    const char *const keywords[] = {"host", "port", "user", "passfile", "dbname", "client_encoding", "connect_timeout",
                                    nullptr};
    const char *const values[] = {host.constData(), port.constData(), user.constData(), passfile.constData(),
                                  dbname.constData(), "UTF8", "10", nullptr};
    m_conn = PQconnectdbParams(keywords, values, 0);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        const QString detail = m_conn ? engineText(m_conn) : QString();
        PQfinish(m_conn);
        m_conn = nullptr;
        throw StoreError(QStringLiteral("连不上家庭账本服务器（%1）。服务器没有运行时先运行 ledgerine-server start。")
                             .arg(owner.socketFolder),
                         StoreError::Lost, detail);
    }
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
}

PgHousehold::~PgHousehold()
{
    PQfinish(m_conn);
}

void PgHousehold::run(const QByteArray &statement, const QList<QByteArray> &parameters)
{
    single(statement, parameters);
}

QByteArray PgHousehold::single(const QByteArray &statement, const QList<QByteArray> &parameters)
{
    QList<const char *> values;
    for (const QByteArray &parameter : parameters)
        values.append(parameter.constData());
    // PQclear runs on every way out, the throw included; parameter types are left to the server
    // and the answer comes back as text.
    std::unique_ptr<PGresult, void (*)(PGresult *)> result(
        PQexecParams(m_conn, statement.constData(), int(values.size()), nullptr, values.constData(), nullptr, nullptr, 0),
        PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw StoreError(QStringLiteral("家庭账本服务器拒绝了这一步，没有完成。"), StoreError::Refused,
                         engineText(m_conn));
    }
    // IsMember answers "t" or "f", MemberCount a number such as "3"; a command gives an empty
    // array, which toInt() reads as 0.
    if (status == PGRES_TUPLES_OK && PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0)
        return QByteArray(PQgetvalue(result.get(), 0, 0));
    return QByteArray();
}

QByteArray PgHousehold::identifier(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    // The server's quoting wraps the name in double quotes, so ann becomes "ann"; a null answer
    // means libpq could not quote it.
    char *quoted = PQescapeIdentifier(m_conn, utf8.constData(), size_t(utf8.size()));
    if (!quoted)
        throw StoreError(QStringLiteral("名字“%1”不能用作成员名。").arg(name), StoreError::Refused);
    const QByteArray text(quoted);
    PQfreemem(quoted);
    return text;
}

void PgHousehold::makeLedgerDatabase(const QString &ledger)
{
    run(withName(S::CreateDatabase, identifier(ledger), identifier(m_owner.role)));
    run(S::CreateMemberGroup);
    // Read with PQexec, not single(), because every row is needed, not just the first.
    std::unique_ptr<PGresult, void (*)(PGresult *)> databases(PQexec(m_conn, S::AllDatabases), PQclear);
    if (PQresultStatus(databases.get()) != PGRES_TUPLES_OK)
        throw StoreError(QStringLiteral("家庭账本服务器拒绝了这一步，没有完成。"), StoreError::Refused, engineText(m_conn));
    // Connect is taken from PUBLIC on every database that allows connections, the new ledger
    // included, and only then granted back on the ledger to the members' group.
    for (int row = 0; row < PQntuples(databases.get()); ++row)
        run(withName(S::LockDatabase, identifier(QString::fromUtf8(PQgetvalue(databases.get(), row, 0)))));
    run(withName(S::MembersConnect, identifier(ledger)));
}

void PgHousehold::grantMembers()
{
    // PUBLIC loses its rights on schema public first; the group then gets usage alone, not create.
    run(S::LockSchema);
    run(S::MembersUseSchema);
    // Default privileges name the owner role because they cover only what that role creates later;
    // the two grants after them cover what is there now.
    run(withName(S::MembersUseFutureTables, identifier(m_owner.role)));
    run(withName(S::MembersUseFutureSequences, identifier(m_owner.role)));
    run(S::MembersUseTables);
    run(S::MembersUseSequences);
}

bool PgHousehold::isMemberName(const QString &name)
{
    // "ann_2" fits; "2ann", "Ann" and a 33-character name do not.
    static const QRegularExpression shape(QStringLiteral("^[a-z][a-z0-9_]{0,31}$"));
    return shape.match(name).hasMatch() && !name.startsWith(QLatin1String("pg_"))
        && name != QLatin1String(S::MemberGroup) && name != QLatin1String("postgres")
        && name != QLatin1String("public");
}

bool PgHousehold::isMember(const QString &name)
{
    return single(S::IsMember, {name.toUtf8()}) == "t";
}

bool PgHousehold::roleExists(const QString &name)
{
    return single(S::RoleExists, {name.toUtf8()}) == "t";
}

int PgHousehold::memberCount()
{
    return single(S::MemberCount).toInt();
}

void PgHousehold::addMember(const QString &name, const QString &password)
{
    // Only the verifier travels: the password itself never reaches the server, its log or its statistics.
    const QByteArray user = name.toUtf8();
    // libpq computes the SCRAM verifier from the password and the role name; it and the quoted
    // literal are libpq allocations, freed with PQfreemem.
    char *verifier = PQencryptPasswordConn(m_conn, password.toUtf8().constData(), user.constData(), "scram-sha-256");
    if (!verifier)
        throw StoreError(QStringLiteral("无法为成员 %1 设置密码。").arg(name), StoreError::Other, engineText(m_conn));
    char *literal = PQescapeLiteral(m_conn, verifier, strlen(verifier));
    PQfreemem(verifier);
    if (!literal)
        throw StoreError(QStringLiteral("无法为成员 %1 设置密码。").arg(name), StoreError::Other, engineText(m_conn));
    const QByteArray quotedVerifier(literal);
    PQfreemem(literal);
    run(withName(S::CreateMember, identifier(name), quotedVerifier));
}

void PgHousehold::removeMember(const QString &name)
{
    // No login first, so a session ended below cannot be opened again; then the rights go, the
    // open sessions end, and the role is dropped last.
    const QByteArray role = identifier(name);
    run(withName(S::NoLogin, role));
    run(withName(S::LeaveGroup, role));
    run(S::EndSessions, {name.toUtf8()});
    run(withName(S::DropRole, role));
}
