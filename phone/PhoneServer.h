#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QUrl>

class PhoneApi;
class QTcpServer;
class QTcpSocket;

// The small web server of the phone page: listens on one address only, hands
// each request to the API and writes its answer. Off until started.
class PhoneServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit PhoneServer(PhoneApi &api, QObject *parent = nullptr);
    ~PhoneServer() override;

    // Listens there (port 0: any free one); false when the address or port cannot be had.
    bool start(const QHostAddress &address, quint16 port);
    // Stops listening and drops every connection.
    void stop();
    bool isListening() const;
    // The page's address, "http://192.168.1.5:8765"; empty when off.
    QUrl url() const;
    // The address a phone opens to pair: the page's with the current code.
    QUrl pairingUrl() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    PhoneApi &m_api;
    QPointer<QTcpServer> m_listener;
    QHostAddress m_address;
    quint16 m_port = 0;
};
