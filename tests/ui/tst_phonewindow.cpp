// 手机记账: switched on at an address, the QR code of the pairing address, the paired phones and 移除.
#include "support/TestLedger.h"

#include "phone/PhoneApi.h"
#include "phone/PhoneServer.h"
#include "store/document/LedgerDocument.h"
#include "ui/phone/PhoneWindow.h"
#include "ui_PhoneWindow.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// The status line of a GET, and its Set-Cookie's name=value.
std::pair<int, QByteArray> get(const QUrl &url, const QByteArray &cookie = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    // Status 0 means no connection, which the tests read as the server being off.
    if (!socket.waitForConnected(5000))
        return {0, {}};
    // Sends only the path and query, plus a Cookie header when one is given.
    socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 + (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") + "\r\n");
    QByteArray head;
    // Polls in 20 ms steps up to 250 times, about five seconds, until the blank line ending the
    // headers arrives.
    for (int waited = 0; waited < 250 && !head.contains("\r\n\r\n"); ++waited) {
        QTest::qWait(20);
        head += socket.readAll();
    }
    // The status is the second space-separated field, e.g. 303 from "HTTP/1.1 303 See Other".
    const int status = head.split(' ').value(1).toInt();
    const qsizetype at = head.indexOf("Set-Cookie: ");
    // 12 is the length of "Set-Cookie: "; the name=value runs to the first ';' after it.
    const QByteArray set = at < 0 ? QByteArray() : head.mid(at + 12, head.indexOf(';', at) - at - 12);
    return {status, set};
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose one; it is released when probe is destroyed on return, before
    // the window binds it.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestPhoneWindow : public QObject
{
    Q_OBJECT

private slots:
    void pairsAndRemovesAPhone();
    void aPortInUseIsSaidAndLeftOff();
};

void TestPhoneWindow::pairsAndRemovesAPhone()
{
    TestLedger file;
    LedgerDocument ledger(file.file());
    PhoneWindow window(ledger);
    window.show();
    QVERIFY(!window.server().isListening());   // off until switched on
    // The last address offered is the loopback one, which get connects to.
    QCOMPARE(window.ui->addressBox->itemText(window.ui->addressBox->count() - 1), QStringLiteral("127.0.0.1"));
    window.ui->addressBox->setCurrentIndex(window.ui->addressBox->count() - 1);
    window.ui->portBox->setValue(freePort());
    window.ui->switchButton->click();
    QVERIFY(window.server().isListening());
    QVERIFY(!window.ui->qrLabel->pixmap().isNull());
    const QUrl pairing(window.ui->urlLabel->text());
    QCOMPARE(pairing.path(), QStringLiteral("/pair"));
    QCOMPARE(pairing.port(), window.ui->portBox->value());

    // Visiting the pairing address must redirect, add the phone to the list and hand back the
    // session cookie.
    const auto [status, cookie] = get(pairing);
    QCOMPARE(status, 303);
    QCOMPARE(window.ui->deviceList->rowCount(), 1);
    // The code shown was used: a new one is shown in its place.
    QVERIFY(window.ui->urlLabel->text() != pairing.toString());
    QUrl day = pairing;
    day.setPath(QStringLiteral("/api/day"));
    day.setQuery(QStringLiteral("date=2026-12-14"));
    // With the cookie the API answers 200; after removal it answers 401, and after switching off
    // it gives 0 as no connection.
    QCOMPARE(get(day, cookie).first, 200);

    window.ui->deviceList->selectRow(0);
    window.ui->removeButton->click();
    QCOMPARE(window.ui->deviceList->rowCount(), 0);
    QCOMPARE(get(day, cookie).first, 401);

    window.ui->switchButton->click();
    QVERIFY(!window.server().isListening());
    QVERIFY(window.ui->qrLabel->pixmap().isNull());
    QCOMPARE(get(day, cookie).first, 0);
}

void TestPhoneWindow::aPortInUseIsSaidAndLeftOff()
{
    TestLedger file;
    LedgerDocument ledger(file.file());
    QTcpServer other;
    // Holds a port first, so switching on at that port must fail.
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    PhoneWindow window(ledger);
    window.ui->addressBox->setCurrentIndex(window.ui->addressBox->count() - 1);
    window.ui->portBox->setValue(other.serverPort());
    window.ui->switchButton->click();
    QVERIFY(!window.server().isListening());
    // The failed start leaves the switch unchecked, and the state label must name the conflict.
    QVERIFY(!window.ui->switchButton->isChecked());
    QVERIFY2(window.ui->stateLabel->text().contains(QStringLiteral("占用")), qPrintable(window.ui->stateLabel->text()));
}

QTEST_MAIN(TestPhoneWindow)
#include "tst_phonewindow.moc"
