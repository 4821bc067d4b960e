#pragma once

#include <QByteArray>
#include <QString>

// The certificate a PostgreSQL server shows, fetched before anything is sent
// to it: the protocol's SSLRequest, then a TLS handshake that trusts nothing
// (the caller compares the fingerprint), then the connection closed. Blocks
// for at most timeoutMs: run it off the window's thread.
struct ServerCertificate {
    QByteArray pem;         // empty when none was fetched
    QString fingerprint;    // "sha256:AB:CD:…" of its DER bytes
    QString failure;        // why none was fetched (Chinese), with the network's words
    static ServerCertificate fetch(const QString &host, quint16 port, int timeoutMs);
};
