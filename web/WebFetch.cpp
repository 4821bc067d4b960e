#include "web/WebFetch.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// The system's proxy settings for this manager alone, without changing the
// whole application's proxy.
class SystemProxies : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

QString replyText(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || (status != 200 && status != 302))
        return QString();
    // The text ends at the first zero byte: "1.3\0junk" is 1.3.
    const QByteArray body = reply->readAll();
    const qsizetype end = body.indexOf('\0');
    return QString::fromUtf8(end < 0 ? body : body.left(end));
}

} // namespace

WebFetch::WebFetch(QObject *parent)
    : QObject(parent)
{
    m_manager.setProxyFactory(new SystemProxies);   // the manager owns it
}

void WebFetch::setTimeout(int milliseconds)
{
    m_timeoutMs = milliseconds;
}

void WebFetch::FetchUrlText(const QUrl &url, std::function<void(const QString &text)> done)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("InetURL:/1.0"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A 302 is answered with its own body; the page it points to is never asked for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);

    QNetworkReply *reply = m_manager.get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        done(replyText(reply));
    });
}
