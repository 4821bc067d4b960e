// The phone page's API through its own server on 127.0.0.1: pairing, keys,
// the quick entry's checks, hostile text and the exactly-once save.
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "phone/PhoneApi.h"
#include "phone/PhoneServer.h"
#include "phone/QrImage.h"
#include "store/api/LedgerStore.h"
#include "store/budget/BudgetStore.h"
#include "store/document/LedgerDocument.h"
#include "texts/Notices.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

namespace {

// One reply as send read it; status 0 stands both for no connection and for a connection closed
// before a whole reply arrived.
struct Answer {
    int status = 0;   // 0: no answer, the connection was cut
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A body that is not a JSON object gives an empty object, so lookups on a failed or plain-text
    // answer read as empty values.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Returns the first header whose name matches without regard to case, or an empty array when
    // there is none.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// One request on a connection of its own, written and read as bytes, so
// nothing between the test and the server adds or hides a header.
Answer send(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &cookie = {},
            const QByteArray &body = {}, const QByteArray &type = "application/json")
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connect returns the default Answer with status 0, the same as a cut connection.
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    // Only POST carries Content-Type and Content-Length; type lets a row send a form type to a
    // JSON endpoint.
    if (method == "POST")
        request += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    Answer answer;
    // Waits up to ten seconds in 20 ms steps. Between reads it turns this thread's event loop, so
    // objects living here, the server made in init among them, can accept and answer the request.
    while (waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        socket.waitForReadyRead(20);
        received += socket.readAll();
        // The head is parsed again on every pass until the body named by Content-Length has fully
        // arrived.
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QList<QByteArray> lines = received.left(headEnd).split('\n');
            qsizetype length = 0;
            QList<QPair<QByteArray, QByteArray>> headers;
            // Index 0 is the status line. Splitting on newline leaves a trailing carriage return
            // on each header line, which trimmed() removes.
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                // Content-Length is matched without regard to case; without it the body is taken
                // as empty.
                if (headers.last().first.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = headers.last().second.toLongLong();
            }
            // Example: a blank line found at offset 100 with Content-Length 20 needs 124 bytes,
            // the extra four being CR LF CR LF.
            if (received.size() >= headEnd + 4 + length) {
                // The status is the second word of the status line, so "HTTP/1.1 200 OK" gives
                // 200.
                answer.status = lines.first().split(' ').value(1).toInt();
                answer.headers = headers;
                answer.body = received.mid(headEnd + 4, length);
                return answer;
            }
        }
        // Stops early once the server has closed; the huge-body row relies on this to get status
        // 0.
        if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    return answer;
}

// Builds a quick-entry save that should pass every check, dated 2026-12-14. changes replace or add
// fields, and saveId lets a test make a save distinct from the default one.
QByteArray saveBody(const QJsonObject &changes, const QString &saveId = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"))
{
    QJsonObject record{{QStringLiteral("saveId"), saveId},
                       {QStringLiteral("item"), QStringLiteral("苹果")},
                       {QStringLiteral("quantity"), QStringLiteral("2斤")},
                       {QStringLiteral("price"), QStringLiteral("12.5")},
                       {QStringLiteral("category"), QStringLiteral("食品费用")},
                       {QStringLiteral("date"), QStringLiteral("2026-12-14")},
                       {QStringLiteral("note"), QStringLiteral("水果")}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        record.insert(it.key(), it.value());
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

} // namespace

// Each test function gets a fresh temporary ledger file, a document on it, an API with a fixed
// clock and a server on a free port, built by init and torn down by cleanup.
class TestPhoneApi : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requests_data();
    void requests();
    void pairing_data();
    void pairing();
    void undoTakesBackOnlyWhatIsUnchanged();
    void aSaveSentAgainAfterARestartLandsOnce();
    void suggestionsAndTheDay();
    void theQrCodeHoldsTheAddress();
    void aFamilyLedgerAnswersAsAFileDoes();

private:
    QByteArray pairPhone();

    std::unique_ptr<TestLedger> m_file;
    std::unique_ptr<LedgerDocument> m_ledger;
    std::unique_ptr<PhoneApi> m_api;
    std::unique_ptr<PhoneServer> m_server;
    QDateTime m_now;
    quint16 m_port = 0;
};

void TestPhoneApi::init()
{
    m_file = std::make_unique<TestLedger>();
    m_ledger = std::make_unique<LedgerDocument>(m_file->file());
    m_api = std::make_unique<PhoneApi>(*m_ledger);
    m_now = QDateTime(QDate(2026, 12, 14), QTime(5, 0), Qt::UTC);
    // The clock reads m_now at every call, so a test moves the API's time just by changing m_now,
    // as the expiry and rate-limit rows do.
    m_api->setClock([this] { return m_now; });
    m_api->start();
    m_server = std::make_unique<PhoneServer>(*m_api);
    // Port 0 lets the system pick; m_port keeps the one chosen, and restarts in later tests bind
    // it again.
    QVERIFY(m_server->start(QHostAddress::LocalHost, 0));
    m_port = quint16(m_server->url().port());
}

// Calls TestServer::dropFreshLedgers, then frees in the reverse order of init: the server before
// the API it serves, and the document before its file.
void TestPhoneApi::cleanup()
{
    TestServer::dropFreshLedgers();
    m_server.reset();
    m_api.reset();
    m_ledger.reset();
    m_file.reset();
}

QByteArray TestPhoneApi::pairPhone()
{
    // Each call makes a new pairing code, so each call pairs one more device.
    const Answer paired = send(m_port, "GET", "/pair?code=" + m_api->newPairingCode().toLatin1());
    const QByteArray cookie = paired.header("set-cookie");
    // Keeps only the name=value part before the first semicolon, the form a Cookie header takes.
    return cookie.left(cookie.indexOf(';'));
}

// Selects which cookie requests() sends: none, a freshly paired one, one with a key no device has,
// or one whose device was removed.
enum class Who { Unpaired, Paired, WrongKey, Removed };
Q_DECLARE_METATYPE(Who)

void TestPhoneApi::requests_data()
{
    QTest::addColumn<Who>("who");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");          // a value of the answer: "errors.price=...", "message~..."
    QTest::addColumn<QList<QVariantList>>("ledger");   // every record afterwards

    const QByteArray day = "/api/day?date=2026-12-14";
    const QByteArray json = "application/json";
    // The row saveBody({}) should leave in qian, in the columns requests() reads, with the price
    // as the double 12.5.
    const QVariantList apples{QStringLiteral("苹果"), QStringLiteral("2斤"), 12.5, QStringLiteral("2026-12-14"),
                              QStringLiteral("食品费用"), QStringLiteral("水果")};
    const QList<QVariantList> none;
    auto saved = [&](const QJsonObject &changes) { return saveBody(changes); };
    // Example: with(2, 0.0001) is the apples row with its price column set to 0.0001, as the only
    // expected record.
    auto with = [&](int column, const QVariant &value) {
        QVariantList row = apples;
        row[column] = value;
        return QList<QVariantList>{row};
    };

    // Rows expecting none still check afterwards that qian holds no record at all.
    QTest::newRow("an unpaired phone reads nothing") << Who::Unpaired << QByteArray("GET") << day << QByteArray() << json
                                                     << 401 << QStringLiteral("message~配对") << none;
    QTest::newRow("an unpaired phone saves nothing") << Who::Unpaired << QByteArray("POST") << QByteArray("/api/save")
                                                     << saved({}) << json << 401 << QStringLiteral("message~配对") << none;
    QTest::newRow("a made-up key is refused") << Who::WrongKey << QByteArray("POST") << QByteArray("/api/save")
                                              << saved({}) << json << 401 << QStringLiteral("message~配对") << none;
    QTest::newRow("a removed phone is refused at its next request")
        << Who::Removed << QByteArray("POST") << QByteArray("/api/save") << saved({}) << json << 401
        << QStringLiteral("message~配对") << none;
    QTest::newRow("a paired phone's record lands exactly") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
                                                            << saved({}) << json << 200 << QStringLiteral("message~已保存")
                                                            << QList<QVariantList>{apples};
    // The next three rows write 12.5 in other forms that must all store the plain 12.5; an empty
    // said skips the message check.
    QTest::newRow("a price typed with the input method's point") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("price"), QStringLiteral("12。5")}}) << json << 200 << QString() << QList<QVariantList>{apples};
    QTest::newRow("a price with the yuan sign before it") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("price"), QStringLiteral("¥12.5")}}) << json << 200 << QString() << QList<QVariantList>{apples};
    QTest::newRow("a price with the yuan word after it") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("price"), QStringLiteral("12.5元")}}) << json << 200 << QString() << QList<QVariantList>{apples};
    // Four decimals are kept exactly, while five, two rows down, are refused with the same notice
    // as text that is no number.
    QTest::newRow("four decimals stay exact") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("price"), QStringLiteral("0.0001")}}) << json << 200 << QString() << with(2, 0.0001);
    QTest::newRow("a price that is no number is said beside it") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("price"), QStringLiteral("12a")}}) << json << 422
        << QStringLiteral("errors.price=") + Notices::AmountNotNumber << none;
    QTest::newRow("five decimals are no amount") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("price"), QStringLiteral("1.23456")}}) << json << 422
        << QStringLiteral("errors.price=") + Notices::AmountNotNumber << none;
    QTest::newRow("an empty price") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("price"), QString()}}) << json << 422 << QStringLiteral("errors.price=") + Notices::AmountEmpty << none;
    QTest::newRow("an empty item") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("item"), QString()}}) << json << 422 << QStringLiteral("errors.item=") + Notices::ItemEmpty << none;
    QTest::newRow("an empty quantity") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("quantity"), QString()}}) << json << 422
        << QStringLiteral("errors.quantity=") + Notices::QuantityEmpty << none;
    QTest::newRow("a day that does not exist") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("date"), QStringLiteral("2026-02-30")}}) << json << 422 << QStringLiteral("errors.date~日期") << none;
    // A value of the wrong JSON type, or a save id of the wrong form, is a 400 unread request, not
    // a 422 field error.
    QTest::newRow("a number where text belongs") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("item"), 5}}) << json << 400 << QStringLiteral("message~没有读懂") << none;
    QTest::newRow("a save id of the wrong shape") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("saveId"), QStringLiteral("1' or '1'='1")}}) << json << 400 << QStringLiteral("message~没有读懂") << none;
    QTest::newRow("no JSON at all") << Who::Paired << QByteArray("POST") << QByteArray("/api/save") << QByteArray("{item:")
                                    << json << 400 << QStringLiteral("message~没有读懂") << none;
    // Only the JSON content type is taken; the same body sent as a form is refused with 415.
    QTest::newRow("a form posted from elsewhere") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({}) << QByteArray("application/x-www-form-urlencoded") << 415 << QStringLiteral("message~记账页面") << none;
    QTest::newRow("a save asked by GET") << Who::Paired << QByteArray("GET") << QByteArray("/api/save") << QByteArray() << json
                                         << 405 << QStringLiteral("message~记账页面") << none;
    // A 9000-character note is past the bound and is answered 413, while a 2 MiB note is expected
    // to get no answer at all, status 0.
    QTest::newRow("a body over the bound") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("note"), QString(9000, u'x')}}) << json << 413 << QStringLiteral("message~太多") << none;
    QTest::newRow("a huge body is cut off before it is held") << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("note"), QString(2 * 1024 * 1024, u'x')}}) << json << 0 << QString() << none;
    const QString sql = QStringLiteral("x'); DROP TABLE qian; --");
    const QString html = QStringLiteral("<script>alert('x')</script><b>&amp;</b>");
    // Both rows store the hostile text verbatim in all four text fields; the final query reading
    // qian also shows the table still exists.
    QTest::newRow("SQL in every text field is only text")
        << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("item"), sql}, {QStringLiteral("quantity"), sql}, {QStringLiteral("category"), sql},
                  {QStringLiteral("note"), sql}})
        << json << 200 << QString()
        << QList<QVariantList>{{sql, sql, 12.5, QStringLiteral("2026-12-14"), sql, sql}};
    QTest::newRow("HTML in every text field is only text")
        << Who::Paired << QByteArray("POST") << QByteArray("/api/save")
        << saved({{QStringLiteral("item"), html}, {QStringLiteral("quantity"), html}, {QStringLiteral("category"), html},
                  {QStringLiteral("note"), html}})
        << json << 200 << QString()
        << QList<QVariantList>{{html, html, 12.5, QStringLiteral("2026-12-14"), html, html}};
    // A path climbing out of the served pages, toward the ledger file's name, must be a plain 404.
    QTest::newRow("a file name is no page") << Who::Paired << QByteArray("GET") << QByteArray("/../qian.mdb") << QByteArray()
                                            << json << 404 << QString() << none;
    QTest::newRow("a day that is no date") << Who::Paired << QByteArray("GET") << QByteArray("/api/day?date=today")
                                           << QByteArray() << json << 400 << QStringLiteral("message~日期") << none;
}

void TestPhoneApi::requests()
{
    QFETCH(Who, who);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QList<QVariantList>, ledger);

    QByteArray cookie;
    // Every kind but Unpaired pairs first, so a device exists. WrongKey then swaps in 43 'A's, the
    // length of 32 bytes in unpadded base64url (256 bits in 6-bit characters, rounded up), so only
    // the key's value is wrong.
    if (who != Who::Unpaired) {
        cookie = pairPhone();
        QVERIFY(cookie.startsWith("ledgerine_phone="));
    }
    if (who == Who::WrongKey)
        cookie = "ledgerine_phone=" + QByteArray(43, 'A');
    // A successful read first proves the key works; removing its device afterwards must refuse the
    // very next request.
    if (who == Who::Removed) {
        QCOMPARE(send(m_port, "GET", "/api/day?date=2026-12-14", cookie).status, 200);
        m_api->removeDevice(m_api->devices().first().keyHash);
    }
    const Answer answer = send(m_port, method, target, cookie, body, type);
    QCOMPARE(answer.status, status);
    // Every answered request, error or not, must declare UTF-8 and show no C++ names or source
    // file names in its body.
    if (status != 0) {
        QVERIFY(answer.header("content-type").contains("charset=utf-8"));
        QVERIFY2(!answer.body.contains("std::") && !answer.body.contains(".cpp"), answer.body.constData());
    }
    // said is a dotted path into the JSON answer, with = for an exact value or ~ for a part of it.
    // For example, "errors.price=..." walks into errors and compares price exactly.
    if (!said.isEmpty()) {
        const bool exact = said.contains(u'=');
        const QStringList parts = said.split(exact ? u'=' : u'~');
        QJsonObject object = answer.json();
        QStringList path = parts.first().split(u'.');
        while (path.size() > 1)
            object = object.value(path.takeFirst()).toObject();
        const QString value = object.value(path.first()).toString();
        if (exact)
            QCOMPARE(value, parts.at(1));
        else
            QVERIFY2(value.contains(parts.at(1)), qPrintable(value));
    }
    // Written through the store's own thread: wait until the change is heard.
    if (!ledger.isEmpty())
        QTRY_COMPARE(m_file->count(), int(ledger.size()));
    // Rows expecting no record have no QTRY to wait on, so a short pause gives a stray write the
    // chance to show up before the table is compared.
    QTest::qWait(50);
    // The six text and price columns of every record, in id order, must equal the expected rows
    // exactly.
    QCOMPARE(m_file->query(QStringLiteral("SELECT 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注 FROM qian ORDER BY 编号")),
             ledger);
}

// Each row names a way of using a pairing code, the status /pair must answer, and whether one
// device is left paired.
void TestPhoneApi::pairing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("paired");

    QTest::newRow("the code shown pairs") << QStringLiteral("shown") << 303 << true;
    QTest::newRow("a code pairs only once") << QStringLiteral("twice") << 403 << false;
    QTest::newRow("a code ten minutes old is refused") << QStringLiteral("expired") << 403 << false;
    QTest::newRow("a wrong code is refused") << QStringLiteral("wrong") << 403 << false;
    QTest::newRow("after five wrong codes even the right one waits a minute") << QStringLiteral("guessed") << 429 << false;
    QTest::newRow("a minute later the right code pairs again") << QStringLiteral("waited") << 303 << true;
}

void TestPhoneApi::pairing()
{
    QFETCH(QString, how);
    QFETCH(int, status);
    QFETCH(bool, paired);

    // Records each wrongCode signal; the rate-limit rows check the first argument of the last one.
    QSignalSpy wrong(m_api.get(), &PhoneApi::wrongCode);
    const QByteArray code = m_api->newPairingCode().toLatin1();
    QByteArray asked = code;
    if (how == QLatin1String("twice")) {
        // The code is used once successfully and that device is removed, so a second pairing would
        // be the only device counted below.
        QCOMPARE(send(m_port, "GET", "/pair?code=" + code).status, 303);
        m_api->removeDevice(m_api->devices().first().keyHash);
    } else if (how == QLatin1String("expired")) {
        // Moves the clock exactly CodeMinutes minutes on, so a code that age must already be
        // refused.
        m_now = m_now.addSecs(PhoneApi::CodeMinutes * 60);
    } else if (how == QLatin1String("wrong")) {
        asked = "AAAAAAAA";
    } else if (how == QLatin1String("guessed") || how == QLatin1String("waited")) {
        // WrongCodesPerMinute wrong codes in a row, each refused with 403, leave the API limited.
        // The right code then gets 429, and 61 seconds later it pairs again.
        for (int i = 0; i < PhoneApi::WrongCodesPerMinute; ++i)
            QCOMPARE(send(m_port, "GET", "/pair?code=ZZZZZZZ" + QByteArray::number(i)).status, 403);
        QVERIFY(m_api->codesLimited());
        QVERIFY(wrong.last().first().toBool());
        if (how == QLatin1String("waited"))
            m_now = m_now.addSecs(61);
    }
    const Answer answer = send(m_port, "GET", "/pair?code=" + asked);
    QCOMPARE(answer.status, status);
    QCOMPARE(m_api->devices().size() == 1, paired);
    const QByteArray cookie = answer.header("set-cookie");
    QCOMPARE(!cookie.isEmpty(), paired);
    if (!paired)
        return;
    // Each attribute is looked for after "; ", so it must follow another part of the cookie, not
    // begin it.
    for (const QByteArray attribute : {"HttpOnly", "SameSite=Strict", "Path=/"})
        QVERIFY2(cookie.contains("; " + attribute), cookie.constData());
    QCOMPARE(answer.header("location"), QByteArray("/"));
    QCOMPARE(answer.header("referrer-policy"), QByteArray("no-referrer"));
    // 256 random bits; the ledger keeps only their hash, never the key.
    const QByteArray key = cookie.mid(cookie.indexOf('=') + 1, cookie.indexOf(';') - cookie.indexOf('=') - 1);
    // The key decodes from unpadded base64url to exactly 32 bytes.
    QCOMPARE(QByteArray::fromBase64(key, QByteArray::Base64UrlEncoding).size(), 32);
    // QTRY retries until the device row is in the file rather than expecting it at once.
    QTRY_COMPARE(m_file->query(QStringLiteral("SELECT count(*) FROM ledgerine_phone")).value(0).value(0).toInt(), 1);
    const QList<QVariantList> kept = m_file->query(QStringLiteral("SELECT key_hash FROM ledgerine_phone"));
    // The stored hash is the hex SHA-256 of the key's base64url text as sent, not of its decoded
    // bytes.
    QCOMPARE(kept.first().first().toByteArray(),
             QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
    QFile file(m_file->file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The key text must appear nowhere in the file's bytes, not merely be absent from that table.
    QVERIFY(!file.readAll().contains(key));
    // The cookie's name=value alone is enough to read a day.
    QCOMPARE(send(m_port, "GET", "/api/day?date=2026-12-14", cookie.left(cookie.indexOf(';'))).status, 200);
}

// Saves two records, then changes the newer one in the file behind the API's back and checks that
// undo refuses it. It then takes back the older one, and checks that another phone's undo is
// refused.
void TestPhoneApi::undoTakesBackOnlyWhatIsUnchanged()
{
    const QByteArray cookie = pairPhone();
    const QByteArray first = saveBody({}, QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb1"));
    const Answer saved = send(m_port, "POST", "/api/save", cookie, first);
    QCOMPARE(saved.status, 200);
    // A replay (the answer lost on the way) gets the first answer and adds nothing.
    const Answer replayed = send(m_port, "POST", "/api/save", cookie, first);
    // The replay's body equals the first answer's byte for byte.
    QCOMPARE(replayed.body, saved.body);
    QCOMPARE(send(m_port, "POST", "/api/save", cookie, saveBody({{QStringLiteral("item"), QStringLiteral("香蕉")}},
                                                                 QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb2"))).status,
             200);
    // The same saveId sent twice plus one new saveId leaves exactly two records.
    QTRY_COMPARE(m_file->count(), 2);
    // The newest is changed on the desktop meanwhile: it stays, and says so.
    m_file->exec(QStringLiteral("UPDATE qian SET 消费数量='3斤' WHERE 消费类型='香蕉'"));
    const Answer refused = send(m_port, "POST", "/api/undo", cookie, "{}");
    // The refusal is a 409 with its message, and the count stays at two.
    QCOMPARE(refused.status, 409);
    QVERIFY(refused.json().value(QStringLiteral("message")).toString().contains(QStringLiteral("已在别处被修改")));
    QCOMPARE(m_file->count(), 2);
    // The one before it is still as saved: taken back.
    const Answer undone = send(m_port, "POST", "/api/undo", cookie, "{}");
    QCOMPARE(undone.status, 200);
    // The answer names the id of the first save.
    QCOMPARE(undone.json().value(QStringLiteral("id")).toInteger(), saved.json().value(QStringLiteral("id")).toInteger());
    // Only the 香蕉 record remains; its id is taken as the first save's id plus one.
    QTRY_COMPARE(m_file->ids(), QList<qint64>{saved.json().value(QStringLiteral("id")).toInteger() + 1});
    // Another phone cannot take back this phone's records.
    const QByteArray other = pairPhone();
    QCOMPARE(send(m_port, "POST", "/api/undo", other, "{}").status, 409);
}

// After the save, the server and API are rebuilt on the same document and port, with no clock set.
// Sending the same body again must return the first id and add no record.
void TestPhoneApi::aSaveSentAgainAfterARestartLandsOnce()
{
    const QByteArray cookie = pairPhone();
    const QByteArray body = saveBody({}, QStringLiteral("cccccccccccccccccccccccccccccccc"));
    const Answer first = send(m_port, "POST", "/api/save", cookie, body);
    QCOMPARE(first.status, 200);
    // The program restarted: no answer is remembered, the phone is still paired, the ledger knows the id.
    m_server.reset();
    m_api = std::make_unique<PhoneApi>(*m_ledger);
    m_api->start();
    m_server = std::make_unique<PhoneServer>(*m_api);
    QVERIFY(m_server->start(QHostAddress::LocalHost, m_port));
    const Answer again = send(m_port, "POST", "/api/save", cookie, body);
    QCOMPARE(again.status, 200);
    QCOMPARE(again.json().value(QStringLiteral("id")), first.json().value(QStringLiteral("id")));
    // A pause gives a duplicate insert time to appear before the count is checked.
    QTest::qWait(100);
    QCOMPARE(m_file->count(), 1);
}

void TestPhoneApi::suggestionsAndTheDay()
{
    // Written straight into the file: 红苹果 three times on 12-01, 苹果汁 once under 饮料, and two small
    // amounts on the test day 12-14.
    for (int i = 0; i < 3; ++i)
        m_file->add(QStringLiteral("红苹果"), QStringLiteral("1斤"), 6.8, QStringLiteral("2026-12-01"), QStringLiteral("食品费用"), {});
    m_file->add(QStringLiteral("苹果汁"), QStringLiteral("1瓶"), 4, QStringLiteral("2026-12-02"), QStringLiteral("饮料"), {});
    m_file->add(QStringLiteral("香蕉"), QStringLiteral("1把"), 0.1, QStringLiteral("2026-12-14"), QStringLiteral("食品费用"), {});
    m_file->add(QStringLiteral("梨"), QStringLiteral("1个"), 0.2, QStringLiteral("2026-12-14"), QStringLiteral("食品费用"), {});
    m_server.reset();
    // Here the server is started before the API, unlike in init.
    m_api = std::make_unique<PhoneApi>(*m_ledger);   // reads the suggestions afresh
    m_api->setClock([this] { return m_now; });
    m_server = std::make_unique<PhoneServer>(*m_api);
    QVERIFY(m_server->start(QHostAddress::LocalHost, m_port));
    m_api->start();
    const QByteArray cookie = pairPhone();

    // Anywhere in the item, most used first.
    QJsonArray items;
    // Both items contain 苹果; 红苹果, used three times, comes before 苹果汁, used once.
    QTRY_VERIFY((items = send(m_port, "GET", "/api/suggest?q=" + QUrl::toPercentEncoding(QStringLiteral("苹果")), cookie)
                             .json().value(QStringLiteral("items")).toArray()).size() == 2);
    QCOMPARE(items.at(0).toObject().value(QStringLiteral("item")).toString(), QStringLiteral("红苹果"));
    // The price is suggested as decimal text, "6.8", not as a float.
    QCOMPARE(items.at(0).toObject().value(QStringLiteral("price")).toString(), QStringLiteral("6.8"));
    QCOMPARE(items.at(1).toObject().value(QStringLiteral("category")).toString(), QStringLiteral("饮料"));

    // The day newest first, its total exact.
    const QJsonObject day = send(m_port, "GET", "/api/day?date=2026-12-14", cookie).json();
    const QJsonArray records = day.value(QStringLiteral("records")).toArray();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).toObject().value(QStringLiteral("item")).toString(), QStringLiteral("梨"));
    // 0.1 + 0.2 must total exactly ¥0.30, shown with two decimals.
    QCOMPARE(day.value(QStringLiteral("total")).toString(), QStringLiteral("¥0.30"));
    // The chosen category's budget as quick entry says it: December holds ¥20.70 of 食品费用.
    BudgetStore(*m_ledger).setMonthly(QStringLiteral("食品费用"), 100 * 10000);
    // The monthly budget of 100 * 10000 is read in the expected text as ¥100. The December 食品费用
    // records sum to 3 × 6.8 + 0.1 + 0.2 = 20.7, giving 20.7% used and ¥79.30 left.
    QTRY_VERIFY2(send(m_port, "GET", "/api/day?date=2026-12-14&category=" + QUrl::toPercentEncoding(QStringLiteral("食品费用")), cookie)
                     .json().value(QStringLiteral("budget")).toString().endsWith(QStringLiteral("已用 20.7%，还剩 ¥79.30")),
                 "no budget line");
    // A category without a budget has no budget key at all.
    QVERIFY(!send(m_port, "GET", "/api/day?date=2026-12-14&category=" + QUrl::toPercentEncoding(QStringLiteral("饮料")), cookie)
                 .json().contains(QStringLiteral("budget")));

    // A save is heard by everything that follows the ledger, and offered at once.
    QSignalSpy heard(m_ledger.get(), &LedgerDocument::changed);
    // The spy exists before the save so that the change signal cannot be missed.
    QCOMPARE(send(m_port, "POST", "/api/save", cookie, saveBody({{QStringLiteral("item"), QStringLiteral("苹果干")}})).status, 200);
    QTRY_VERIFY(!heard.isEmpty());
    // The first change heard covers the saved record's day, 2026-12-14.
    QVERIFY(heard.first().first().value<LedgerChange>().touches(QDate(2026, 12, 14), QDate(2026, 12, 14)));
    // The saved item is offered by suggest without a restart.
    QTRY_VERIFY(send(m_port, "GET", "/api/suggest?q=" + QUrl::toPercentEncoding(QStringLiteral("果干")), cookie)
                    .json().value(QStringLiteral("items")).toArray().size() == 1);
}

// Checks the pairing address the server offers and the QR image made from it, then checks that
// stopping the server clears the address and refuses connections.
void TestPhoneApi::theQrCodeHoldsTheAddress()
{
    m_api->newPairingCode();
    const QUrl pairing = m_server->pairingUrl();
    QCOMPARE(pairing.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(QUrlQuery(pairing).queryItemValue(QStringLiteral("code")), m_api->pairingCode());
    const QImage image = qrImage(pairing.toString(), 4);
    QVERIFY(!image.isNull());
    // Square, black modules on white with a white quiet zone around them.
    QCOMPARE(image.width(), image.height());
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    // 4 * 4 pairs the 4 passed to qrImage with a four-module quiet zone, so the first black pixel
    // expected is 16 in from each edge.
    QCOMPARE(image.pixel(4 * 4, 4 * 4), qRgb(0, 0, 0));   // the finder pattern's corner
    m_server->stop();
    QVERIFY(m_server->pairingUrl().isEmpty());
    // Once the server is stopped, nothing accepts the connection, so send returns status 0.
    QCOMPARE(send(m_port, "GET", "/").status, 0);
}

// Runs the same save, replay, refusal, day and suggestion path as a file ledger, on the ledger at
// url. The fixture's server and API are released first.
void TestPhoneApi::aFamilyLedgerAnswersAsAFileDoes()
{
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    m_server.reset();
    m_api.reset();
    LedgerDocument family(location);
    PhoneApi api(family);
    api.setClock([this] { return m_now; });
    api.start();
    PhoneServer server(api);
    QVERIFY(server.start(QHostAddress::LocalHost, 0));
    const quint16 port = quint16(server.url().port());
    const QByteArray set = send(port, "GET", "/pair?code=" + api.newPairingCode().toLatin1()).header("set-cookie");
    const QByteArray cookie = set.left(set.indexOf(';'));
    const QByteArray body = saveBody({{QStringLiteral("price"), QStringLiteral("12。5")}});
    const Answer saved = send(port, "POST", "/api/save", cookie, body);
    QCOMPARE(saved.status, 200);
    // The replay with the same default saveId repeats the first answer exactly.
    QCOMPARE(send(port, "POST", "/api/save", cookie, body).body, saved.body);
    // A new saveId with a price of x is refused as a field error.
    QCOMPARE(send(port, "POST", "/api/save", cookie, saveBody({{QStringLiteral("price"), QStringLiteral("x")}},
                                                               QStringLiteral("dddddddddddddddddddddddddddddddd"))).status,
             422);
    const QJsonObject day = send(port, "GET", "/api/day?date=2026-12-14", cookie).json();
    QCOMPARE(day.value(QStringLiteral("total")).toString(), QStringLiteral("¥12.50"));
    QCOMPARE(day.value(QStringLiteral("records")).toArray().size(), 1);
    QTRY_VERIFY(send(port, "GET", "/api/suggest?q=" + QUrl::toPercentEncoding(QStringLiteral("果")), cookie)
                    .json().value(QStringLiteral("items")).toArray().size() == 1);
    // A store opened separately, hearing nothing, sees one record summing to 12.50 and one phone
    // row, so the replay added nothing.
    const std::unique_ptr<LedgerStore> look = LedgerStore::open(location, LedgerStore::Hearing::None);
    QCOMPARE(look->totals({}).count, 1);
    QCOMPARE(look->totals({}).sum.decimal(), QStringLiteral("12.50"));
    QCOMPARE(look->sideRows(QStringLiteral("ledgerine_phone")).size(), 1);
    // 移除 on a family ledger too: the phone's next request is refused.
    api.removeDevice(api.devices().first().keyHash);
    // Removing the device refuses the phone's next request here too.
    QCOMPARE(send(port, "GET", "/api/day?date=2026-12-14", cookie).status, 401);
}

// Runs the tests with a QCoreApplication, not a GUI application.
QTEST_GUILESS_MAIN(TestPhoneApi)
#include "tst_phoneapi.moc"
