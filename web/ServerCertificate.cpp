/*
 * Fetches a PostgreSQL server's certificate by speaking the start of its protocol by hand:
 * connect, send the SSLRequest, read the one-byte answer, then run a TLS handshake that verifies
 * nothing and take the peer certificate. Each failing step fills failure with a Chinese message
 * naming host:port and, where there is one, the socket's error text, and returns with pem and
 * fingerprint left empty.
 */
#include "web/ServerCertificate.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtEndian>

ServerCertificate ServerCertificate::fetch(const QString &host, quint16 port, int timeoutMs)
{
    ServerCertificate fetched;
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    if (!QSslSocket::supportsSsl()) {
        fetched.failure = QStringLiteral("这台机器上的程序无法建立加密连接（缺少 TLS 支持），无法核对家庭账本服务器的证书。");
        return fetched;
    }
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    // The fingerprint from the household's owner is the trust: no authority vouches for a home server.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(configuration);
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(timeoutMs)) {
        fetched.failure = QStringLiteral("连不上家庭账本服务器 %1。请确认服务器已启动、地址和端口没有抄错。（%2）")
                              .arg(where, socket.errorString());
        return fetched;
    }
    // SSLRequest: length 8, then the code 1234.5679.
    QByteArray request(8, '\0');
    qToBigEndian<quint32>(8, request.data());
    qToBigEndian<quint32>(80877103, request.data() + 4);
    socket.write(request);
    // The server answers with a single byte; waiting for readyRead is skipped when that byte
    // already arrived during the write.
    if (!socket.waitForBytesWritten(timeoutMs) || (!socket.bytesAvailable() && !socket.waitForReadyRead(timeoutMs))) {
        fetched.failure = QStringLiteral("家庭账本服务器 %1 没有回答加密连接的请求。（%2）").arg(where, socket.errorString());
        return fetched;
    }
    char answer = 0;
    // Any byte other than 'S', or none at all, means the server will not switch to TLS.
    if (!socket.getChar(&answer) || answer != 'S') {
        fetched.failure = QStringLiteral("%1 上的服务器不提供加密连接，无法核对它的证书。"
                                         "请向管理家庭账本服务器的家人要一行新的地址。")
                              .arg(where);
        return fetched;
    }
    socket.startClientEncryption();
    if (!socket.waitForEncrypted(timeoutMs)) {
        fetched.failure = QStringLiteral("与家庭账本服务器 %1 的加密连接没有建立。（%2）").arg(where, socket.errorString());
        return fetched;
    }
    const QSslCertificate certificate = socket.peerCertificate();
    // Aborted right after the handshake, so no startup message or credentials ever reach the
    // server.
    socket.abort();
    if (certificate.isNull()) {
        fetched.failure = QStringLiteral("家庭账本服务器 %1 没有出示证书。").arg(where);
        return fetched;
    }
    fetched.pem = certificate.toPem();
    // Upper-case hex of the SHA-256 of the DER bytes, colon-separated, after a sha256: prefix.
    fetched.fingerprint = QStringLiteral("sha256:")
        + QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    return fetched;
}
