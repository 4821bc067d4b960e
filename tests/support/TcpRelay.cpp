/*
 * A delaying TCP relay for tests. TcpRelay owns a thread and a RelayWorker moved onto it, and
 * every call into the worker goes to that thread through invokeMethod, so sockets are created,
 * used and deleted there. Each accepted client is paired with a new upstream socket to the target,
 * and pipe wires both directions, holding bytes that arrive before the upstream connects. The down
 * flag makes the worker abort new clients, and when set it also aborts every socket still alive.
 */
#include "support/TcpRelay.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

class RelayWorker : public QObject
{
public:
    RelayWorker(const QString &host, quint16 port, int delayMs) : m_host(host), m_port(port), m_delayMs(delayMs) {}

    quint16 listen()
    {
        // Port 0 lets the system pick a free port; serverPort then reports it, or 0 if listening
        // failed.
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, &RelayWorker::accept);
        return m_server->serverPort();
    }
    void setDown(bool down)
    {
        m_down = down;
        if (!down)
            return;
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
        m_sockets.clear();
    }
    void stop()
    {
        setDown(true);
        delete m_server;
        m_server = nullptr;
    }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            if (m_down) {
                client->abort();
                client->deleteLater();
                continue;
            }
            auto *upstream = new QTcpSocket(this);
            // Reparented to the worker, so both sockets of a pair are deleted with it at the
            // latest.
            client->setParent(this);
            m_sockets << client << upstream;
            pipe(client, upstream);
            pipe(upstream, client);
            upstream->connectToHost(m_host, m_port);
        }
    }
    // What `from` reads reaches `to` after the delay, in order; either side closing closes both.
    void pipe(QTcpSocket *from, QTcpSocket *to)
    {
        QPointer<QTcpSocket> target(to);
        connect(from, &QTcpSocket::readyRead, this, [this, from, target] {
            const QByteArray bytes = from->readAll();
            // The bytes are captured by value, and target is checked because the socket may be
            // gone by the time the timer fires.
            QTimer::singleShot(m_delayMs, this, [this, target, bytes] {
                if (!target)
                    return;
                if (target->state() == QAbstractSocket::ConnectedState)
                    target->write(bytes);
                else
                    m_waiting[target.data()] += bytes;   // the server side still connecting
            });
        });
        connect(from, &QTcpSocket::connected, this, [this, from] {
            const QByteArray held = m_waiting.take(from);
            if (!held.isEmpty())
                from->write(held);
        });
        connect(from, &QTcpSocket::disconnected, this, [this, from, target] {
            QTimer::singleShot(m_delayMs, this, [target] {
                if (target)
                    target->disconnectFromHost();
            });
            // Deleting a socket nulls its QPointer entries in m_sockets, so setDown skips it.
            from->deleteLater();
        });
        connect(from, &QTcpSocket::errorOccurred, this, [from, target] {
            if (target)
                target->abort();
            from->abort();
        });
    }

    QString m_host;
    quint16 m_port;
    int m_delayMs;
    bool m_down = false;
    QTcpServer *m_server = nullptr;
    QList<QPointer<QTcpSocket>> m_sockets;
    QHash<QTcpSocket *, QByteArray> m_waiting;
};

TcpRelay::TcpRelay(const QString &host, quint16 port, int delayMs)
    : m_thread(new QThread), m_worker(new RelayWorker(host, port, delayMs))
{
    m_worker->moveToThread(m_thread);
    m_thread->start();
    // Blocks until listen has run on the relay thread and stores its result in m_port. The thread
    // is started first; otherwise this call would never return.
    QMetaObject::invokeMethod(m_worker, [this] { return m_worker->listen(); }, Qt::BlockingQueuedConnection, &m_port);
}

TcpRelay::~TcpRelay()
{
    // The worker is stopped and deleted on its own thread, which then quits; wait returns once
    // that has run.
    QMetaObject::invokeMethod(m_worker, [this] {
        m_worker->stop();
        delete m_worker;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_thread;
}

QString TcpRelay::through(const QString &url, quint16 port)
{
    QUrl relayed(url);
    relayed.setHost(QStringLiteral("127.0.0.1"));
    relayed.setPort(port);
    return relayed.toString();
}

void TcpRelay::down()
{
    QMetaObject::invokeMethod(m_worker, [this] { m_worker->setDown(true); }, Qt::BlockingQueuedConnection);
}

void TcpRelay::up()
{
    QMetaObject::invokeMethod(m_worker, [this] { m_worker->setDown(false); }, Qt::BlockingQueuedConnection);
}
