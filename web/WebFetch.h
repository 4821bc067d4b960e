#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <functional>

// Fetches web pages as text without blocking the window thread: each answer
// comes back through the event loop, on the thread that asked.
class WebFetch : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 10000;

    explicit WebFetch(QObject *parent = nullptr);

    // Asks for url and calls done once with the body of a 200 or 302 reply,
    // or with the empty text for any other status or any failure.
    // Nothing is called after this object is gone.
    void FetchUrlText(const QUrl &url, std::function<void(const QString &text)> done);

    // How long one request may go without traffic before it is given up.
    void setTimeout(int milliseconds);

private:
    QNetworkAccessManager m_manager;
    int m_timeoutMs = DefaultTimeoutMs;
};
