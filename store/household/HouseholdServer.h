#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// A household's own server for its family ledger (ledgerine-server): a
// private PostgreSQL cluster in one folder, reached by the members over TLS
// with a password each, its owner on the folder's socket. The folder holds
// data/ (the cluster, its certificate and key), owner.pgpass (the owner's
// password, mode 0600, in libpq's password file format), server.ini (where it
// listens), server.log and backups/. Run as root, the server runs as the
// postgres account, which then owns the folder. Every failure is a
// StoreError whose message says in Chinese what to do.
namespace HouseholdServer {

inline const QString LedgerDatabase = QStringLiteral("ledger");
inline const QString OwnerRole = QStringLiteral("ledgerine");
inline constexpr int KeptBackups = 14;

// AppLocalDataLocation/server: the folder when none is given.
QString defaultFolder();

// Makes the server in an empty folder: the cluster, its certificate, the
// ledger's database with its schema, and the members' rights. It listens on
// `listen` only (one address, or localhost); the server is left stopped.
// Returns what to tell the user.
QStringList init(const QString &folder, const QString &listen, int port);
// A systemd user timer that runs `program backup --dir folder` every day (the unit files only).
QStringList installTimer(const QString &folder, const QString &program, const QString &unitFolder);

QStringList start(const QString &folder);
QStringList stop(const QString &folder);
struct Status {
    bool running = false;
    QString listen;
    int port = 0;
    int members = 0;
    QStringList lines;
};
Status status(const QString &folder);

struct NewMember {
    QString password;   // said once, kept nowhere
    QString line;       // what the member pastes into 打开家庭账本…
};
// A login role in the members' group with a random password.
NewMember addMember(const QString &folder, const QString &name);
// Ends the member's access at once, open sessions included.
void removeMember(const QString &folder, const QString &name);

// The day's snapshot backups/qian-YYYY-MM-DD.mdb (the day's earlier one
// replaced); of those, the newest fourteen days are kept. Returns the file.
QString backup(const QString &folder, const QDate &today);

// "sha256:AB:CD:…" of a PEM certificate's DER bytes; empty when it holds none.
QString fingerprint(const QByteArray &pem);

} // namespace HouseholdServer
