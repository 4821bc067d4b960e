#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMultiHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A small HTTP server of the test's own on 127.0.0.1: it answers each path
// with canned bytes (a path with none is never answered) and logs every request.
class LocalHttpServer
{
public:
    struct Request {
        QByteArray path;
        QByteArray head;   // request line and headers
    };

    LocalHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        });
    }

    static QByteArray reply(int status, const QByteArray &body, const QByteArray &extraHeaders = {})
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n" + extraHeaders
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    // Requests of that path already waiting get their answer now.
    void answer(const QByteArray &path, const QByteArray &bytes)
    {
        m_answers.insert(path, bytes);
        for (const QPointer<QTcpSocket> &socket : m_waiting.values(path)) {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                respond(socket, bytes);
        }
        m_waiting.remove(path);
    }
    QUrl site() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
    QUrl url(const QByteArray &path) const { return site().resolved(QUrl(QString::fromLatin1(path))); }
    QList<QByteArray> paths() const
    {
        QList<QByteArray> result;
        for (const Request &request : requests)
            result.append(request.path);
        return result;
    }

    QList<Request> requests;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &head = m_heads[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        const QByteArray path = head.split(' ').value(1);
        requests.append({path, head});
        m_heads.remove(socket);
        if (!m_answers.contains(path)) {
            m_waiting.insert(path, socket);   // answered if the test gives this path an answer later
            return;
        }
        respond(socket, m_answers.value(path));
    }

    static void respond(QTcpSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_answers;
    QHash<QTcpSocket *, QByteArray> m_heads;
    QMultiHash<QByteArray, QPointer<QTcpSocket>> m_waiting;
};
