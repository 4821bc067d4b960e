#include "phone/PhoneServer.h"

#include "phone/PhoneApi.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// What one connection may send before it has had its answer: a request's
// head and the largest body the API takes, with room to spare. More is cut
// off here, before it is held in memory at all.
constexpr qint64 MaxUnanswered = 4 * PhoneApi::MaxBody + 16 * 1024;

// Counts what each connection sends between two answers.
class BoundedListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto unanswered = std::make_shared<qint64>(0);
        // Connected before the HTTP server's own reader, so it sees each piece first.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, unanswered] {
            if (*unanswered >= 0)
                *unanswered += socket->bytesAvailable();
            if (*unanswered > MaxUnanswered || *unanswered < 0) {
                // Dropped unread, and the connection closed once the HTTP server's reader has had its turn.
                socket->readAll();
                if (*unanswered >= 0)
                    QTimer::singleShot(0, socket, &QTcpSocket::abort);
                *unanswered = -1;
            }
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, [unanswered] {
            if (*unanswered > 0)
                *unanswered = 0;
        });
        addPendingConnection(socket);
    }
};

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    default:
        return "OTHER";
    }
}

} // namespace

PhoneServer::PhoneServer(PhoneApi &api, QObject *parent) : QAbstractHttpServer(parent), m_api(api)
{
}

PhoneServer::~PhoneServer()
{
    stop();
}

bool PhoneServer::start(const QHostAddress &address, quint16 port)
{
    stop();
    auto *listener = new BoundedListener(this);
    if (!listener->listen(address, port)) {
        delete listener;
        return false;
    }
    m_listener = listener;
    m_address = address;
    m_port = listener->serverPort();
    bind(listener);
    return true;
}

void PhoneServer::stop()
{
    if (!m_listener)
        return;
    m_listener->close();
    // Every connection goes with it: a phone must see the server gone, not a request left hanging.
    for (QTcpSocket *socket : m_listener->findChildren<QTcpSocket *>())
        socket->abort();
    m_listener->deleteLater();
    m_listener = nullptr;
    m_port = 0;
}

bool PhoneServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

QUrl PhoneServer::url() const
{
    if (!isListening())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_address.toString());
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    return url;
}

QUrl PhoneServer::pairingUrl() const
{
    QUrl pairing = url();
    if (pairing.isEmpty())
        return {};
    pairing.setPath(QStringLiteral("/pair"));
    pairing.setQuery(QStringLiteral("code=") + m_api.pairingCode());
    return pairing;
}

bool PhoneServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    PhoneRequest asked;
    asked.method = methodName(request.method());
    asked.path = request.url().path();
    asked.query = request.query();
    asked.headers = request.headers();
    asked.body = request.body();
    asked.from = request.remoteAddress();
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    QPointer<QTcpSocket> alive(socket);
    m_api.handle(asked).then(this, [responder, alive](const PhoneReply &reply) {
        if (!alive || alive->state() != QAbstractSocket::ConnectedState)
            return;   // the phone went away, or the server was stopped
        QHttpServerResponse response(reply.type, reply.body, QHttpServerResponder::StatusCode(reply.status));
        for (const auto &[name, value] : reply.headers)
            response.addHeader(name, value);
        response.addHeader("X-Content-Type-Options", "nosniff");
        response.addHeader("Cache-Control", "no-store");
        // The pairing code is in the address: no other site is ever told it.
        response.addHeader("Referrer-Policy", "no-referrer");
        response.addHeader("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        response.write(std::move(*responder));
    });
    return true;
}

void PhoneServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    socket->abort();
}
