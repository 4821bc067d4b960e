// The phone page on a copy of the bench's ledger, through its own server on
// 127.0.0.1 as a phone on the home network asks it: the page's first load (the
// page, its script and style, the day's records), one suggestion request, and
// one save until the record is in the day's list.

#include "FeatureBench.h"

#include "phone/PhoneApi.h"
#include "phone/PhoneServer.h"
#include "store/document/LedgerDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <chrono>
#include <limits>

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
};

// One request on a kept connection, the event loop turning meanwhile (the server lives on this thread).
Answer ask(QTcpSocket &socket, const QByteArray &method, const QByteArray &target, const QByteArray &cookie,
           const QByteArray &body = {})
{
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000 && socket.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        received += socket.readAll();
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        const QByteArray head = received.left(headEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        if (received.size() >= headEnd + 4 + length)
            return {received.split(' ').value(1).toInt(), received.mid(headEnd + 4, length)};
    }
    return {};
}

void run(FeatureBench::Context &bench)
{
    QTemporaryDir own;
    const std::optional<FeatureBench::Context> mine = bench.copyTo(own.path(), QStringLiteral("phone"));
    if (!mine)
        return;
    LedgerDocument ledger(Location::file(QDir(own.path()).filePath(QStringLiteral("qian.mdb"))));
    PhoneApi api(ledger);
    // The timed requests all come from one address, more than a phone's limit allows.
    api.setRequestsPerMinute(std::numeric_limits<int>::max());
    api.start();
    PhoneServer server(api);
    if (!server.start(QHostAddress::LocalHost, 0)) {
        bench.fail(QStringLiteral("phone: 无法在 127.0.0.1 上开启"));
        return;
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(server.url().port()));
    socket.waitForConnected(5000);
    QByteArray cookie;
    {
        QTcpSocket pairing;
        pairing.connectToHost(QHostAddress::LocalHost, quint16(server.url().port()));
        pairing.waitForConnected(5000);
        pairing.write("GET /pair?code=" + api.newPairingCode().toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray head;
        QElapsedTimer waited;
        waited.start();
        while (!head.contains("\r\n\r\n") && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            head += pairing.readAll();
        }
        const qsizetype at = head.indexOf("Set-Cookie: ");
        cookie = head.mid(at + 12, head.indexOf(';', at) - at - 12);
    }
    const QByteArray day = "/api/day?date=" + bench.day.toLatin1() + "&category=" + QUrl::toPercentEncoding(bench.category);

    // The first load: what a phone asks for when the page opens.
    int loaded = 0;
    FeatureBench::Figure load;
    load.name = QStringLiteral("phone page: first load (page, script, style, the day)");
    load.ours = FeatureBench::Context::time(bench.runs, [&] {
        loaded = 0;
        for (const QByteArray &target : {QByteArray("/"), QByteArray("/phone.js"), QByteArray("/phone.css"), day})
            loaded += ask(socket, "GET", target, cookie).status == 200;
    });
    load.runs = bench.runs;
    load.answer = QString::number(loaded);
    load.expected = QStringLiteral("4");
    load.ok = load.answer == load.expected;
    bench.report(load);

    // One suggestion request for the first character of an item of the day, once the suggestions are read.
    const QJsonArray dayRecords = QJsonDocument::fromJson(ask(socket, "GET", day, cookie).body)
                                      .object().value(QStringLiteral("records")).toArray();
    const QString typed = dayRecords.isEmpty() ? QStringLiteral("a")
                                               : dayRecords.first().toObject().value(QStringLiteral("item")).toString().left(1);
    const QByteArray suggestion = "/api/suggest?q=" + QUrl::toPercentEncoding(typed);
    QElapsedTimer reading;
    reading.start();
    QJsonArray items;
    while (items.isEmpty() && reading.elapsed() < 60000) {
        QThread::msleep(20);
        items = QJsonDocument::fromJson(ask(socket, "GET", suggestion, cookie).body)
                    .object()
                    .value(QStringLiteral("items"))
                    .toArray();
    }
    FeatureBench::Figure suggest;
    suggest.name = QStringLiteral("phone page: suggestions, 1 request");
    suggest.ours = FeatureBench::Context::time(bench.runs, [&] {
        items = QJsonDocument::fromJson(ask(socket, "GET", suggestion, cookie).body)
                    .object()
                    .value(QStringLiteral("items"))
                    .toArray();
    });
    suggest.runs = bench.runs;
    suggest.answer = QStringLiteral("offered %1").arg(!items.isEmpty());
    suggest.expected = QStringLiteral("offered 1");
    suggest.ok = suggest.answer == suggest.expected;
    bench.report(suggest);

    // One save until the day's list holds it.
    int listed = 0;
    // The page's server answers on the windows' thread: what it holds that thread up is the window's stall.
    FeatureBench::StallWatch watch;
    FeatureBench::Figure save;
    save.name = QStringLiteral("phone page: save until in the day list");
    save.ours = FeatureBench::Context::time(bench.writeRuns, [&] {
        const QString id = QUuid::createUuid().toString(QUuid::Id128);
        const QJsonObject record{{QStringLiteral("saveId"), id}, {QStringLiteral("item"), QStringLiteral("测试物品")},
                                 {QStringLiteral("quantity"), QStringLiteral("2个")}, {QStringLiteral("price"), QStringLiteral("12.34")},
                                 {QStringLiteral("category"), bench.category}, {QStringLiteral("date"), bench.day},
                                 {QStringLiteral("note"), QString()}};
        const QJsonObject saved = QJsonDocument::fromJson(
            ask(socket, "POST", "/api/save", cookie, QJsonDocument(record).toJson(QJsonDocument::Compact)).body).object();
        const QJsonArray records = QJsonDocument::fromJson(ask(socket, "GET", day, cookie).body)
                                       .object().value(QStringLiteral("records")).toArray();
        listed += !records.isEmpty()
            && records.first().toObject().value(QStringLiteral("id")) == saved.value(QStringLiteral("id"));
    });
    save.runs = bench.writeRuns;
    save.answer = QStringLiteral("listed %1 of %2").arg(listed).arg(bench.writeRuns + 1);
    save.expected = QStringLiteral("listed %1 of %1").arg(bench.writeRuns + 1);
    save.ok = listed == bench.writeRuns + 1;
    bench.report(save);
    FeatureBench::Figure stall;
    stall.name = QStringLiteral("phone page: the window's longest stall while the phone saves");
    stall.ours = watch.longestMs();
    stall.runs = 1;
    stall.answer = save.answer;
    stall.expected = save.expected;
    stall.ok = save.ok;
    bench.report(stall);
    if (!load.ok || !suggest.ok || !save.ok)
        bench.fail(QStringLiteral("phone: 手机记账页面的回答不对"));
}

} // namespace

const FeatureBench::Registration phone(QStringLiteral("phone"), run);
