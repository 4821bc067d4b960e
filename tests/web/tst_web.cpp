/*
 * Tests WebFetch::FetchUrlText against a local HTTP server. It checks that the text passed to the
 * callback is the body of a 200 or 302 reply, and that an error status, an empty or cut-short
 * body, a timeout or a closed port give an empty string. It also checks that every fetch reaches
 * the server with its own headers. The fetch helper starts one request and spins the event loop
 * until the callback has run.
 */
#include "support/LocalHttpServer.h"

#include "web/WebFetch.h"

#include <QTest>

class WebTest : public QObject
{
    Q_OBJECT

private slots:
    void fetchesTheBodyOrNothing_data();
    void fetchesTheBodyOrNothing();
    void asksTheServerItselfAsInetUrl();
    void givesNothingFromAClosedPort();
};

namespace {

// Runs one fetch to its end and returns its text.
QString fetch(WebFetch &web, const QUrl &url)
{
    // The marker is returned if the callback never runs, so it cannot be mistaken for an empty
    // answer.
    QString text = QStringLiteral("(no answer)");
    bool done = false;
    web.FetchUrlText(url, [&](const QString &got) {
        text = got;
        done = true;
    });
    // QTRY macros return from the enclosing function when they fail, which does not compile in one
    // that returns a QString, so a void lambda wraps the macro.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 30000); }();
    return text;
}

} // namespace

void WebTest::fetchesTheBodyOrNothing_data()
{
    QTest::addColumn<QByteArray>("answer");   // empty: the server never answers
    QTest::addColumn<QString>("text");

    // Each repeat is 22 UTF-8 bytes, so the body is 8800 bytes, well over 4095.
    const QByteArray longBody = QByteArray("记帐本 ledger line\n").repeated(400);   // several thousand bytes
    QTest::newRow("a 200 reply gives its body as it is")
        << LocalHttpServer::reply(200, "  1.4\r\n") << QStringLiteral("  1.4\r\n");
    QTest::newRow("a 302 reply gives its own body, not the page it points to")
        << LocalHttpServer::reply(302, "moved", "Location: /elsewhere\r\n") << QStringLiteral("moved");
    QTest::newRow("a 404 reply gives nothing even with a body")
        << LocalHttpServer::reply(404, "not here") << QString();
    QTest::newRow("a 500 reply gives nothing")
        << LocalHttpServer::reply(500, "broken") << QString();
    QTest::newRow("an empty 200 reply gives nothing") << LocalHttpServer::reply(200, "") << QString();
    QTest::newRow("a body over 4095 bytes comes back whole, as UTF-8")
        << LocalHttpServer::reply(200, longBody) << QString::fromUtf8(longBody);
    QTest::newRow("a zero byte ends the text")
        << LocalHttpServer::reply(200, QByteArray("1.3\0junk", 8)) << QStringLiteral("1.3");
    QTest::newRow("a body cut short is a failure")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n1.4") << QString();
    QTest::newRow("a server that never answers gives nothing once the time is up") << QByteArray() << QString();
}

void WebTest::fetchesTheBodyOrNothing()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    LocalHttpServer server;
    server.answer("/elsewhere", LocalHttpServer::reply(200, "the other page"));
    if (!answer.isEmpty())
        server.answer("/page", answer);
    WebFetch web;
    // A short timeout keeps the never-answering row quick.
    web.setTimeout(300);

    QCOMPARE(fetch(web, server.url("/page")), text);
    // Exactly one request to "/page": no redirect is followed and no retry is made.
    QCOMPARE(server.paths(), QList<QByteArray>{"/page"});
}

void WebTest::asksTheServerItselfAsInetUrl()
{
    LocalHttpServer server;
    server.answer("/page", LocalHttpServer::reply(200, "1.4"));
    WebFetch web;

    QCOMPARE(fetch(web, server.url("/page")), QStringLiteral("1.4"));
    QCOMPARE(fetch(web, server.url("/page")), QStringLiteral("1.4"));
    // Two requests, so the second answer was not served from a cache.
    QCOMPARE(server.requests.size(), 2);   // the second one too reached the server
    const QByteArray head = server.requests.last().head;
    QVERIFY2(head.contains("\r\nUser-Agent: InetURL:/1.0\r\n"), head);
    QVERIFY2(head.contains("\r\nCache-Control: no-cache\r\n"), head);
}

void WebTest::givesNothingFromAClosedPort()
{
    // Listening and then closing gives a port that nothing is listening on.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/page").arg(closed.serverPort()));
    closed.close();
    WebFetch web;

    QCOMPARE(fetch(web, url), QString());
}

QTEST_GUILESS_MAIN(WebTest)
#include "tst_web.moc"
