#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct pg_conn;

// The household server's roles, spoken by its owner over the server's own
// socket: the ledger's database locked to the members' group, members added
// and removed. Throws StoreError (Chinese) with the server's words as detail.
class PgHousehold
{
public:
    // How the owner reaches the server: its socket folder, port, role and libpq password file.
    struct Owner {
        QString socketFolder;
        int port = 0;
        QString role;
        QString passwordFile;
        // The URL of a database for LedgerStore (the password stays in its file).
        QString url(const QString &database) const;
    };

    PgHousehold(const Owner &owner, const QString &database);
    ~PgHousehold();
    PgHousehold(const PgHousehold &) = delete;
    PgHousehold &operator=(const PgHousehold &) = delete;

    // On any database: makes the ledger's database, owned by the owner, and
    // the members' group; every database refuses a connection it does not grant.
    void makeLedgerDatabase(const QString &ledger);
    // On the ledger's database: the members may use its tables and sequences,
    // those there now and those the owner makes later, and make nothing.
    void grantMembers();

    // A name a member role may take: lower-case letters, digits and "_",
    // starting with a letter, at most 32 characters, and none of the server's own.
    static bool isMemberName(const QString &name);
    bool isMember(const QString &name);
    bool roleExists(const QString &name);
    int memberCount();
    void addMember(const QString &name, const QString &password);
    // Ends the member's access at once: no login, no rights, open sessions ended, the role dropped.
    void removeMember(const QString &name);

private:
    void run(const QByteArray &statement, const QList<QByteArray> &parameters = {});
    QByteArray single(const QByteArray &statement, const QList<QByteArray> &parameters = {});
    QByteArray identifier(const QString &name);

    pg_conn *m_conn = nullptr;
    Owner m_owner;
};
