#pragma once

#include "store/api/LedgerStore.h"

#include <QString>

// Joining a household server with the line its owner's ledgerine-server
// printed (postgresql://member@host:port/ledger?fingerprint=sha256:…): the
// server's certificate is fetched and compared before anything is sent to it;
// once it matches it is kept in the program's data folder and the address
// asks libpq to check it on every connection (sslmode=verify-ca). Passwords
// go to a libpq password file of the program's (mode 0600), named in the
// address, never to the settings or a command line.
namespace HouseholdJoin {

// The address libpq can use: without a fingerprint, the address as it is
// (a loopback test server); with one, the verified address. Blocks on the
// network for up to timeoutMs: run it off the window's thread. Throws
// StoreError saying in Chinese what a refusal means.
Location verified(const Location &pasted, int timeoutMs = 5000);

// Keeps the member's password for this address (its host, port, database and
// member) in the program's password file and returns the address naming that file.
Location withKeptPassword(const Location &ledger, const QString &password);

// The program's password file and kept certificates (AppLocalDataLocation).
QString passwordFile();
QString certificateFolder();

} // namespace HouseholdJoin
