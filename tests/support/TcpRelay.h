#pragma once

#include <QString>

class QThread;
class RelayWorker;

// A TCP relay on 127.0.0.1 in front of a server, on a thread of its own: each
// byte is passed on after `delayMs` in either direction (a server far away),
// and down() cuts every connection and refuses new ones until up() (a server
// gone away and back, without touching the server itself).
class TcpRelay
{
public:
    TcpRelay(const QString &host, quint16 port, int delayMs = 0);
    ~TcpRelay();
    quint16 port() const { return m_port; }
    // The URL given with the relay's address in place of the server's.
    static QString through(const QString &url, quint16 port);
    void down();
    void up();

private:
    QThread *m_thread;
    RelayWorker *m_worker;
    quint16 m_port = 0;
};
